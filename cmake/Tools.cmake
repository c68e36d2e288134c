# Installed, the tools live in lib/tolvane/Tools: bin/tolvane looks there when
# no Tools folder sits beside it.
set(TOLVANE_INSTALL_TOOLS_DIR lib/tolvane/Tools)

# Architecture suffix of the tools shipped in the Tools folder.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(TOLVANE_ARCH "arm64")
else()
  set(TOLVANE_ARCH "x86_64")
endif()

# Creates Tools/ffmpeg-<arch> as a link to the system's ffmpeg.
function(tolvane_link_ffmpeg_tool)
  find_program(TOLVANE_SYSTEM_FFMPEG ffmpeg)
  file(MAKE_DIRECTORY "${TOLVANE_TOOLS_DIR}")
  if(TOLVANE_SYSTEM_FFMPEG)
    file(CREATE_LINK "${TOLVANE_SYSTEM_FFMPEG}" "${TOLVANE_TOOLS_DIR}/ffmpeg-${TOLVANE_ARCH}" SYMBOLIC)
    # Installed as the same link to the system's ffmpeg.
    install(FILES "${TOLVANE_TOOLS_DIR}/ffmpeg-${TOLVANE_ARCH}" DESTINATION ${TOLVANE_INSTALL_TOOLS_DIR})
  else()
    message(WARNING "ffmpeg not found: Tools/ffmpeg-${TOLVANE_ARCH} is not created")
  endif()
endfunction()

# Builds one of the project's own tools into Tools/<name>-<arch>.
function(tolvane_add_tool name)
  add_executable(${name} ${ARGN})
  target_link_options(${name} PRIVATE "LINKER:--as-needed")
  set_target_properties(${name} PROPERTIES
    OUTPUT_NAME "${name}-${TOLVANE_ARCH}"
    RUNTIME_OUTPUT_DIRECTORY "${TOLVANE_TOOLS_DIR}")
  set_property(GLOBAL APPEND PROPERTY TOLVANE_TOOL_TARGETS ${name})
  install(TARGETS ${name} RUNTIME DESTINATION ${TOLVANE_INSTALL_TOOLS_DIR})
endfunction()

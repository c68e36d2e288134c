# The layers of src/: one static library per top-level folder.
#
#   tolvane_layer(<name> [USES <layer>...] [EXCLUDE <regex>...])
#
# makes tolvane_<name> from every .cpp and .h under src/<name>/ (subfolders
# included, found again at each configure), linked PUBLIC to tolvane_<layer>
# for each layer it uses. A layer may use what it names and everything those
# may use; the list is kept for the include check below.
set(TOLVANE_LAYERS "")

function(tolvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "USES;EXCLUDE")
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
       "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp" "${CMAKE_SOURCE_DIR}/src/${name}/*.h")
  foreach(rx IN LISTS arg_EXCLUDE)
    list(FILTER _src EXCLUDE REGEX "${rx}")
  endforeach()
  add_library(tolvane_${name} STATIC ${_src})
  set(_allowed "")
  foreach(used IN LISTS arg_USES)
    if(NOT TARGET tolvane_${used})
      message(FATAL_ERROR "Layer ${name} uses ${used}, which is not declared beneath it")
    endif()
    target_link_libraries(tolvane_${name} PUBLIC tolvane_${used})
    list(APPEND _allowed ${used} ${TOLVANE_LAYER_${used}_MAY_USE})
  endforeach()
  list(REMOVE_DUPLICATES _allowed)
  set(TOLVANE_LAYER_${name}_MAY_USE "${_allowed}" PARENT_SCOPE)
  set(TOLVANE_LAYERS ${TOLVANE_LAYERS} ${name} PARENT_SCOPE)
endfunction()

# The layer_includes test: scans the #include lines of src/** and fails on any
# include of a header from a layer the including file's layer may not use, and
# on any top-level folder of src/ that is not a declared layer.
function(tolvane_add_layer_check)
  set(_rules "")
  foreach(layer IN LISTS TOLVANE_LAYERS)
    string(JOIN "," _uses ${TOLVANE_LAYER_${layer}_MAY_USE})
    list(APPEND _rules "${layer}:${_uses}")
  endforeach()
  string(JOIN ";" _rules_arg ${_rules})
  add_test(NAME layer_includes
           COMMAND ${CMAKE_COMMAND} "-DSOURCE_DIR=${CMAKE_SOURCE_DIR}/src" "-DLAYER_RULES=${_rules_arg}"
                   -P "${CMAKE_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake")
endfunction()

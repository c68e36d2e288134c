# Installs the build into a fresh prefix, checks the layout and starts the
# installed application offscreen: --version, then a short run that quits.
# cmake -DBUILD_DIR=... -DPREFIX=... -DARCH=... -DVERSION=... [-DVALIDATE=...] -P InstallTest.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f bin/tolvane
          lib/tolvane/Tools/mp4tags-${ARCH} lib/tolvane/Tools/mp4art-${ARCH} lib/tolvane/Tools/mp4chaps-${ARCH}
          lib/tolvane/Tools/ffmpeg-${ARCH}
          share/tolvane/Sounds/Glass.aiff
          share/applications/tolvane.desktop
          share/metainfo/com.merrowin.Tolvane.metainfo.xml
          share/icons/hicolor/scalable/apps/tolvane.svg
          share/icons/hicolor/48x48/apps/tolvane.png
          share/icons/hicolor/256x256/apps/tolvane.png)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

if(VALIDATE)
  execute_process(COMMAND "${VALIDATE}" "${PREFIX}/share/applications/tolvane.desktop" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the installed desktop entry does not validate")
  endif()
endif()

set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{XDG_DATA_HOME} "${PREFIX}/home/data")
set(ENV{XDG_CONFIG_HOME} "${PREFIX}/home/config")
set(ENV{XDG_CACHE_HOME} "${PREFIX}/home/cache")
set(ENV{TOLVANE_TOOLS_DIR} "")
execute_process(COMMAND "${PREFIX}/bin/tolvane" --version
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT out MATCHES "^Tolvane ${VERSION} \\(")
  message(FATAL_ERROR "installed tolvane --version: exit ${rc}, output '${out}', errors '${err}'")
endif()

set(ENV{TOLVANE_AUTOQUIT_MS} 500)
set(ENV{QT_LOGGING_RULES} "com.merrowin.Tolvane.*=true")
execute_process(COMMAND "${PREFIX}/bin/tolvane"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT err MATCHES "Startup: app launched")
  message(FATAL_ERROR "installed tolvane did not start and quit: exit ${rc}, errors '${err}'")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed application runs from ${PREFIX}")

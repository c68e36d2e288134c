# cmake -DSOURCE_DIR=<src> -DLAYER_RULES="<layer>:<may use>,<may use>;..." -P CheckLayerIncludes.cmake
#
# Fails (and names every offending line) when a file under <src>/<layer>/
# includes "<other>/..." for a layer <other> that <layer> may not use, or when
# <src> holds a top-level folder that is no declared layer. Includes without a
# folder ("Foo.h") stay in the including file's folder; includes whose first
# folder is no layer (system and library headers) are not checked.
cmake_minimum_required(VERSION 3.25)

set(_layers "")
foreach(rule IN LISTS LAYER_RULES)
  string(REPLACE ":" ";" _parts "${rule}")
  list(GET _parts 0 _layer)
  list(LENGTH _parts _n)
  set(_uses "")
  if(_n GREATER 1)
    list(GET _parts 1 _uses)
    string(REPLACE "," ";" _uses "${_uses}")
  endif()
  list(APPEND _layers ${_layer})
  set(_may_use_${_layer} ${_layer} ${_uses})
endforeach()

set(_errors "")
file(GLOB _top LIST_DIRECTORIES true RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
foreach(entry IN LISTS _top)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}" AND NOT entry IN_LIST _layers)
    string(APPEND _errors "src/${entry}/ is not a declared layer (cmake/Layers.cmake, CMakeLists.txt)\n")
  endif()
endforeach()

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
list(SORT _files)
foreach(f IN LISTS _files)
  string(REGEX MATCH "^[^/]+" _layer "${f}")
  if(NOT _layer IN_LIST _layers)
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${f}" _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" _header "${line}")
    if(NOT _header MATCHES "/")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" _target "${_header}")
    if(NOT _target IN_LIST _layers)
      continue()
    endif()
    if(NOT _target IN_LIST _may_use_${_layer})
      string(APPEND _errors "src/${f}: includes \"${_header}\": layer ${_layer} may not use ${_target}\n")
    endif()
  endforeach()
endforeach()

if(_errors)
  message(FATAL_ERROR "Includes against the layer order:\n${_errors}")
endif()
list(LENGTH _files _count)
message(STATUS "Layer includes: ${_count} files checked")

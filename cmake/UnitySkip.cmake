# Sources compiled on their own in unity builds (paths relative to the source root):
# files whose file-local names clash with a neighbour's in the same batch.
set(TOLVANE_UNITY_SKIP
  tests/titles/RepeatedTitleTextTest.cpp
  tests/import/SidecarValidationTest.cpp
  tests/import/MetadataTextRepairTest.cpp
  tests/import/MetadataTextParsingTest.cpp
  tests/import/MetadataSanitizerTest.cpp
  tests/import/MetadataMappingTest.cpp
  tests/import/MetadataLanguageTablesTest.cpp
  tests/import/MetadataExtractionTest.cpp
  src/media/FFprobeInspector.cpp
  src/media/FFmpegWrapper.cpp
  src/library/LibraryPersistenceError.cpp
  src/import/tags/TagEncodingRepair.cpp
  src/import/tags/SortForms.cpp
  src/import/tags/MetadataSanitizer.cpp
  src/import/tags/BookMetadataMappingService.cpp
  src/import/sidecar/MkvXMLChaptersParser.cpp
  # Coroutines whose frames hold lambdas: GCC reports those frames as types
  # without linkage when the file is not the main file of its batch.
  src/export/queue/LibraryQueueBookSource.cpp
  src/export/queue/QueueRunJob.cpp
  src/export/queue/QueueRunLoop.cpp
  src/export/queue/QueueService.cpp
)
# The tests folder is only a build directory when tests are built.
set(_unity_dirs "${CMAKE_SOURCE_DIR}")
if(BUILD_TESTING)
  list(APPEND _unity_dirs "${CMAKE_SOURCE_DIR}/tests")
endif()
foreach(f IN LISTS TOLVANE_UNITY_SKIP)
  set_source_files_properties("${CMAKE_SOURCE_DIR}/${f}"
    DIRECTORY ${_unity_dirs}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()

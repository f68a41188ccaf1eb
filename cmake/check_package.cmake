# cmake -DBUILD_DIR=<mingw build> -DPREFIX=<empty folder> -P check_package.cmake
# Installs the build into PREFIX and fails unless it holds exactly a station's files.
set(expected
  Heron.dll
  Marlin.exe
  Plover.dll
  include/Heron.h
  include/Plover.h
  include/cstring_class.h
  lib/libHeron.dll.a
  lib/libPlover.dll.a
  stand-ins/TestEngine.dll
  stand-ins/nvscmd.exe
  stand-ins/visa64.dll
)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed: ${status}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
file(REMOVE_RECURSE ${PREFIX})
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed_text "${installed}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "the package holds\n  ${installed_text}\nnot\n  ${expected_text}")
endif()
list(LENGTH installed count)
message(STATUS "the package holds the station's ${count} files")

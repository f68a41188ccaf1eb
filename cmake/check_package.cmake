# cmake -DBUILD_DIR=<mingw build> -DPREFIX=<empty folder> -P check_package.cmake
# Installs the build into PREFIX and fails unless it holds exactly a station's files, and
# the VISA library among them carries no simulated tester.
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
  stand-ins/simvisa_instruments.dll
  visa64.dll
)

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed: ${status}")
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
set(simulator_check ${CMAKE_CURRENT_LIST_DIR}/check_simulated_tester.cmake)
foreach(library_check "visa64.dll;absent" "stand-ins/simvisa_instruments.dll;present")
  list(GET library_check 0 library)
  list(GET library_check 1 expect)
  if(EXISTS ${PREFIX}/${library})
    execute_process(COMMAND ${CMAKE_COMMAND} -DFILE=${PREFIX}/${library} -DEXPECT=${expect}
                            -P ${simulator_check}
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE_RECURSE ${PREFIX})
      message(FATAL_ERROR "the packaged ${library}: the simulated tester is not ${expect}")
    endif()
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
if(NOT installed STREQUAL expected)
  string(REPLACE ";" "\n  " installed_text "${installed}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "the package holds\n  ${installed_text}\nnot\n  ${expected_text}")
endif()
list(LENGTH installed count)
message(STATUS "the package holds the station's ${count} files")

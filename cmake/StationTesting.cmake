# GoogleTest for every build. The native build uses Debian's packaged libraries; the
# MinGW build compiles the sources Debian ships under /usr/src/googletest.
if(NOT BUILD_TESTING)
  return()
endif()

if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
  set(STATION_GTEST_MAIN gtest_main)
  set(STATION_GTEST gtest)
  set(STATION_GMOCK gmock)
else()
  find_package(GTest REQUIRED)
  set(STATION_GTEST_MAIN GTest::gtest_main)
  set(STATION_GTEST GTest::gtest)
  set(STATION_GMOCK GTest::gmock)
endif()
include(GoogleTest)

# station_add_test(name SOURCES a.cpp b.cpp LIBS x y)
function(station_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${STATION_GMOCK} ${STATION_GTEST_MAIN})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    PROPERTIES ENVIRONMENT "STATION_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# The emulator of the MinGW build's tests starts a program again only when wine did not
# start it; checked on the build machine with a stand-in for wine.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME wine_run_restarts_only_an_unstarted_program
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_run_test.sh)
endif()

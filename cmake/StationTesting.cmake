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

# Every test program of the tree is registered here, so that each runs from the build's
# bin/ folder (beside the libraries and programs it loads by name) and finds that folder
# in STATION_BIN_DIR.
#
# station_add_test(name SOURCES a.cpp b.cpp LIBS x y
#                  [OWN_MAIN]                the sources bring their own main(); no gtest_main
#                  [WHOLE_PROGRAM]           one ctest test named `name` for the whole program
#                                            instead of one per GoogleTest case
#                  [LAUNCHER cmd args...]    WHOLE_PROGRAM only: the program is run as
#                                            `cmd args... <program> ARGS...`
#                  [ARGS args...]            WHOLE_PROGRAM only: arguments after the program
#                  [ENVIRONMENT "A=1" "B=x;y"]  WHOLE_PROGRAM only: more settings for its
#                                            run, one argument each (a value may hold ';'))
#                  [OWN_WINE_PREFIX]         WHOLE_PROGRAM only, MinGW build: the launcher
#                                            gives its programs a wine prefix and server of
#                                            their own, a copy of the build's prefix template
#                                            (STATION_WINE_PREFIX_TEMPLATE)
# Discovered cases run with STATION_BIN_DIR alone: the discovery script splits any list
# of settings it is given.
function(station_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "OWN_MAIN;WHOLE_PROGRAM;OWN_WINE_PREFIX" "" "SOURCES;LIBS;LAUNCHER;ARGS;ENVIRONMENT")
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "station_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_WHOLE_PROGRAM AND (T_LAUNCHER OR T_ARGS OR T_ENVIRONMENT OR T_OWN_WINE_PREFIX))
    message(FATAL_ERROR "station_add_test(${name}): LAUNCHER, ARGS, ENVIRONMENT and OWN_WINE_PREFIX need WHOLE_PROGRAM")
  endif()
  if(T_OWN_WINE_PREFIX AND NOT CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "station_add_test(${name}): OWN_WINE_PREFIX is for the MinGW build's tests")
  endif()
  if(T_OWN_MAIN)
    set(main ${STATION_GTEST})
  else()
    set(main ${STATION_GTEST_MAIN})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${STATION_GMOCK} ${main})
  set(bin_dir "STATION_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  if(NOT T_WHOLE_PROGRAM)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
      PROPERTIES ENVIRONMENT "${bin_dir}")
    return()
  endif()
  if(T_LAUNCHER)
    # A launcher is a host program: it is given the emulator itself where it needs one.
    add_test(NAME ${name} COMMAND ${T_LAUNCHER} $<TARGET_FILE:${name}> ${T_ARGS})
  else()
    add_test(NAME ${name} COMMAND ${name} ${T_ARGS})
  endif()
  set(environment "${bin_dir}")
  if(T_ENVIRONMENT)
    string(APPEND environment ";${T_ENVIRONMENT}")
  endif()
  if(T_OWN_WINE_PREFIX)
    string(APPEND environment ";STATION_WINE_PREFIX_TEMPLATE=${STATION_WINE_PREFIX_TEMPLATE}")
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix_template)
  endif()
  set_tests_properties(${name} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
    ENVIRONMENT "${environment}")
endfunction()

# The wine prefix that the tests with a wine server of their own copy: made once per
# build folder, before the first of them runs, and never run in (cmake/wine_prefix_template.sh).
if(CMAKE_CROSSCOMPILING)
  set(STATION_WINE_PREFIX_TEMPLATE ${CMAKE_BINARY_DIR}/wine-prefix-template)
  add_test(NAME wine_prefix_template
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine_prefix_template.sh ${STATION_WINE_PREFIX_TEMPLATE})
  set_tests_properties(wine_prefix_template PROPERTIES FIXTURES_SETUP wine_prefix_template)
endif()

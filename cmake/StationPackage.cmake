# The packaged station: what `cmake --install build/mingw --prefix <folder>` (or the ZIP
# from `cpack`) lays out for a station PC.
#
#   Marlin.exe Plover.dll Heron.dll   the deliverables, side by side
#   visa64.dll  our VISA library (no simulator in it), beside Heron, which binds to it
#   lib/        the import libraries of Plover and Heron, for station programs
#   include/    Plover.h and Heron.h, and cstring_class.h, the string class both take
#   stand-ins/  our simulated TestEngine.dll and nvscmd.exe, and simvisa_instruments.dll,
#               the simulated tester, a backend library that visa64.dll loads when
#               VISA_BACKEND_LIBRARIES names it (stand-ins\simvisa_instruments.dll, from
#               visa64.dll's folder) and SIM_VISA_TESTER names its resources; for trying
#               the station without the vendors' software, and never beside the
#               deliverables, so that nothing of ours is mistaken for the vendor's files
if(NOT WIN32)
  return()
endif()
# A build of some folders only (STATION_ONLY) makes no station.
foreach(target Marlin Plover Heron TestEngine nvscmd visa simvisa_instruments)
  if(NOT TARGET ${target})
    return()
  endif()
endforeach()

install(TARGETS Marlin RUNTIME DESTINATION .)
install(TARGETS Plover Heron RUNTIME DESTINATION . ARCHIVE DESTINATION lib)
install(PROGRAMS $<TARGET_FILE:visa> DESTINATION .)
install(FILES
  ${PROJECT_SOURCE_DIR}/chiptest/Plover.h
  ${PROJECT_SOURCE_DIR}/rftester/Heron.h
  ${PROJECT_SOURCE_DIR}/platform/cstring_class.h
  DESTINATION include)
# The stand-ins' files alone: their import libraries are no part of a station.
install(PROGRAMS $<TARGET_FILE:TestEngine> $<TARGET_FILE:nvscmd> $<TARGET_FILE:simvisa_instruments>
        DESTINATION stand-ins)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME HeadsetStation)
set(CPACK_PACKAGE_FILE_NAME HeadsetStation-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
include(CPack)

if(BUILD_TESTING)
  add_test(NAME station_package
    COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/package-check
            -P ${CMAKE_CURRENT_LIST_DIR}/check_package.cmake)
endif()

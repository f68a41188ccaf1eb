# cmake -DFILE=<library> -DEXPECT=absent|present -P check_simulated_tester.cmake
# Whether a library carries the simulated tester: the names of its code (namespace
# simtester, kept in the type information of its classes) stand in the file or not. The
# VISA library must not carry it; the simulated instruments' library is checked for it
# too, so that the check itself is seen to find what it looks for. Nor may the VISA
# library name a simulator to load (the simulated instruments' library or their setting):
# its backend libraries come from VISA_BACKEND_LIBRARIES alone.
file(STRINGS ${FILE} found REGEX "simtester" LIMIT_COUNT 1)
file(STRINGS ${FILE} named REGEX "simvisa|SIM_VISA" LIMIT_COUNT 1)
if(EXPECT STREQUAL "absent" AND found)
  message(FATAL_ERROR "${FILE} carries the simulated tester")
elseif(EXPECT STREQUAL "absent" AND named)
  message(FATAL_ERROR "${FILE} names a simulator to load: ${named}")
elseif(EXPECT STREQUAL "present" AND NOT found)
  message(FATAL_ERROR "${FILE} does not carry the simulated tester")
elseif(NOT EXPECT MATCHES "^(absent|present)$")
  message(FATAL_ERROR "EXPECT must be absent or present, not '${EXPECT}'")
endif()
message(STATUS "${FILE}: the simulated tester is ${EXPECT}")

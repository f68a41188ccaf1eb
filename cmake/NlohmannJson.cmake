# nlohmann/json, the JSON library of the station programs' records, is header-only
# (Debian's nlohmann-json3-dev). Target nlohmann_json_headers carries its include folder.
#
# As for CLI11 (Cli11.cmake), the MinGW build takes the headers from the build machine
# through a folder that holds them and nothing else, never the host's include folder.
if(TARGET nlohmann_json_headers)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  find_path(NLOHMANN_JSON_HOST_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(nlohmann_only ${CMAKE_BINARY_DIR}/header-only/nlohmann-json)
  file(MAKE_DIRECTORY ${nlohmann_only})
  file(CREATE_LINK ${NLOHMANN_JSON_HOST_INCLUDE_DIR}/nlohmann ${nlohmann_only}/nlohmann SYMBOLIC)
  set(NLOHMANN_JSON_INCLUDE_DIR ${nlohmann_only})
else()
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
endif()
add_library(nlohmann_json_headers INTERFACE)
target_include_directories(nlohmann_json_headers SYSTEM INTERFACE ${NLOHMANN_JSON_INCLUDE_DIR})

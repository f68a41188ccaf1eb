# nlohmann/json, the JSON library of the station programs, is header-only (Debian's
# nlohmann-json3-dev). NLOHMANN_JSON_INCLUDE_DIR is the folder a target adds to its
# include path. The MinGW build gets a folder of its own that holds only those headers,
# as cmake/Cli11.cmake explains for CLI11.
if(CMAKE_CROSSCOMPILING)
  find_path(NLOHMANN_JSON_HOST_INCLUDE_DIR nlohmann/json.hpp NO_CMAKE_FIND_ROOT_PATH)
  if(NLOHMANN_JSON_HOST_INCLUDE_DIR)
    set(nlohmann_only ${CMAKE_BINARY_DIR}/header-only/nlohmann-json)
    file(MAKE_DIRECTORY ${nlohmann_only})
    file(CREATE_LINK ${NLOHMANN_JSON_HOST_INCLUDE_DIR}/nlohmann ${nlohmann_only}/nlohmann SYMBOLIC)
    set(NLOHMANN_JSON_INCLUDE_DIR ${nlohmann_only})
  endif()
else()
  find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp)
endif()

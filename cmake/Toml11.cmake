# toml11, the reader of the station programs' configuration files, is header-only
# (Debian's libtoml11-dev: toml.hpp and its toml/ folder). TOML11_INCLUDE_DIR is the
# folder a program adds to its include path.
#
# The MinGW build takes it from the build machine through a folder that holds toml11's
# headers and nothing else, as cmake/Cli11.cmake does for CLI11: the host's include
# folder itself would put Linux's C library headers before MinGW's.
if(TOML11_INCLUDE_DIR)
  return()
endif()
if(CMAKE_CROSSCOMPILING)
  find_path(TOML11_HOST_INCLUDE_DIR toml.hpp NO_CMAKE_FIND_ROOT_PATH)
  if(TOML11_HOST_INCLUDE_DIR AND EXISTS ${TOML11_HOST_INCLUDE_DIR}/toml)
    set(toml11_only ${CMAKE_BINARY_DIR}/header-only/toml11)
    file(MAKE_DIRECTORY ${toml11_only})
    file(CREATE_LINK ${TOML11_HOST_INCLUDE_DIR}/toml.hpp ${toml11_only}/toml.hpp SYMBOLIC)
    file(CREATE_LINK ${TOML11_HOST_INCLUDE_DIR}/toml ${toml11_only}/toml SYMBOLIC)
    set(TOML11_INCLUDE_DIR ${toml11_only})
  endif()
else()
  find_path(TOML11_INCLUDE_DIR toml.hpp)
endif()

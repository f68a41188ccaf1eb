# CLI11, the command-line parser of the project's tools, is header-only (Debian's
# libcli11-dev). CLI11_INCLUDE_DIR is the folder a tool adds to its include path.
#
# The MinGW build looks for headers under its own root only, so there CLI11 is taken
# from the build machine. Never through the host's include folder itself: added to the
# include path, its C library headers (Linux's) would come before MinGW's own. The build
# gets a folder that holds CLI11's headers and nothing else.
if(CMAKE_CROSSCOMPILING)
  find_path(CLI11_HOST_INCLUDE_DIR CLI/CLI.hpp NO_CMAKE_FIND_ROOT_PATH)
  if(CLI11_HOST_INCLUDE_DIR)
    set(cli11_only ${CMAKE_BINARY_DIR}/header-only/cli11)
    file(MAKE_DIRECTORY ${cli11_only})
    file(CREATE_LINK ${CLI11_HOST_INCLUDE_DIR}/CLI ${cli11_only}/CLI SYMBOLIC)
    set(CLI11_INCLUDE_DIR ${cli11_only})
  endif()
else()
  find_path(CLI11_INCLUDE_DIR CLI/CLI.hpp)
endif()

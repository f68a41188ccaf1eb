// Loading a shared library by file name at run time, as a station program does. One
// implementation per platform (library_loader_posix.cpp, library_loader_win32.cpp).
#pragma once

#include <string>

namespace stationtest {

// The file name of library `base` on this platform: libX.so or X.dll.
std::string SharedLibraryFileName(const std::string& base);

// nullptr when the library does not load; LoadError then tells why.
void* OpenSharedLibrary(const std::string& path);
std::string LoadError();
void* FindExport(void* library, const char* name);
void CloseSharedLibrary(void* library);

}  // namespace stationtest

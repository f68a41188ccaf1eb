// Loading a shared library by file name at run time, as a station program does.
#pragma once

#include <string>

namespace plovertest {

// The file name of library `base` on this platform: libX.so or X.dll.
std::string SharedLibraryFileName(const std::string& base);

void* OpenSharedLibrary(const std::string& path);
void* FindExport(void* library, const char* name);
void CloseSharedLibrary(void* library);

}  // namespace plovertest

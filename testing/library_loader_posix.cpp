/*
 * Maps the shared-library helpers onto dlopen, dlsym and dlclose, naming a library base "x" as
 * "libx.so".
 */
#include <dlfcn.h>

#include "library_loader.h"

namespace stationtest {

std::string SharedLibraryFileName(const std::string& base) { return "lib" + base + ".so"; }

void* OpenSharedLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

std::string LoadError()
{
    const char* text = dlerror();
    // dlerror gives null when no error is pending, which becomes an empty string.
    return text ? text : "";
}

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseSharedLibrary(void* library) { dlclose(library); }

}  // namespace stationtest

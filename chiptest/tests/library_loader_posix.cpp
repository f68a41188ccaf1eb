/*
 * Maps the loader functions onto the POSIX dynamic linker: lib-prefixed .so names, dlopen
 * resolving every symbol at once and keeping them local, then dlsym and dlclose.
 */
#include <dlfcn.h>

#include "library_loader.h"

namespace plovertest {

std::string SharedLibraryFileName(const std::string& base) { return "lib" + base + ".so"; }

void* OpenSharedLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

void* FindExport(void* library, const char* name) { return dlsym(library, name); }

void CloseSharedLibrary(void* library) { dlclose(library); }

}  // namespace plovertest

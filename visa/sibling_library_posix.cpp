/*
 * Finds this library's own file with dladdr, joins a relative name to that file's folder, and
 * loads the result without ever unloading it.
 */
#include <dlfcn.h>

#include "sibling_library.h"

namespace visa {

void* LibraryEntry(const std::string& file, const char* entry, std::string& error)
{
    std::string path = file;
    if (path.empty() || path[0] != '/') {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&LibraryEntry), &self) == 0 || self.dli_fname == nullptr) {
            error = "the VISA library's own file is unknown";
            return nullptr;
        }
        std::string own = self.dli_fname;
        size_t slash = own.rfind('/');
        path = (slash == std::string::npos ? std::string() : own.substr(0, slash + 1)) + file;
    }
    // A path with a slash is never looked for on the library path.
    if (path.find('/') == std::string::npos) path = "./" + path;
    // RTLD_NOW resolves every symbol at load so that a missing one fails here, and RTLD_LOCAL
    // keeps the companion's symbols from serving later loads.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : path + " not loaded";
        return nullptr;
    }
    void* address = dlsym(library, entry);
    if (address == nullptr) error = path + " has no " + entry;
    return address;
}

}  // namespace visa

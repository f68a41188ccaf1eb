#include <dlfcn.h>

#include "sibling_library.h"

namespace visa {

void* SiblingLibraryEntry(const char* name, const char* entry, std::string& error)
{
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&SiblingLibraryEntry), &self) == 0 || self.dli_fname == nullptr) {
        error = "the VISA library's own file is unknown";
        return nullptr;
    }
    std::string path = self.dli_fname;
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "lib" + name + ".so";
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

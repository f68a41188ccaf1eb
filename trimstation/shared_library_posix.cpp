/*
 * Loads a shared library with dlopen and resolves its exports with dlsym. The handle lives in
 * m_library from a successful Load until the destructor closes it, and Find gives nullptr while no
 * handle is held.
 */
#include <dlfcn.h>

#include "platform.h"
#include "shared_library.h"

namespace trimstation {

namespace {

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

SharedLibrary::~SharedLibrary()
{
    if (m_library) dlclose(m_library);
}

bool SharedLibrary::Load(const std::string& base, const std::string& folder, std::string& why)
{
    const std::string file = "lib" + base + ".so";
    const std::string beside = (folder.empty() ? FolderOf(platform::ExecutablePath()) : folder) + "/" + file;
    m_library = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    // A load that fails beside the program falls back to the bare file name only when no folder
    // was given; dlopen then searches the system's library path.
    if (!m_library && folder.empty()) m_library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* error = dlerror();
        why = file + " does not load: " + (error ? error : "no reason given");
        return false;
    }
    return true;
}

void* SharedLibrary::Find(const char* name) const { return m_library ? dlsym(m_library, name) : nullptr; }

}  // namespace trimstation

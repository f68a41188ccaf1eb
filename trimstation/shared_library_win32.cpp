/*
 * Loads a DLL with LoadLibraryA and resolves its exports with GetProcAddress, keeping the module
 * handle as a void pointer that the destructor frees.
 */
#include <windows.h>

#include "platform.h"
#include "shared_library.h"

namespace trimstation {

SharedLibrary::~SharedLibrary()
{
    if (m_library) FreeLibrary(static_cast<HMODULE>(m_library));
}

bool SharedLibrary::Load(const std::string& base, const std::string& folder, std::string& why)
{
    const std::string file = base + ".dll";
    // Without a folder the system's own order applies, which starts with the program's folder.
    const std::string path = folder.empty() ? file : folder + "\\" + file;
    m_library = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!m_library) {
        // GetLastError is read straight after the failed load, before another call can replace its
        // code.
        why = file + " does not load: system error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

void* SharedLibrary::Find(const char* name) const
{
    return m_library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_library), name)) : nullptr;
}

}  // namespace trimstation

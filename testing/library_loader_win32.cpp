/*
 * Maps the shared-library helpers onto LoadLibraryA, GetProcAddress and FreeLibrary, naming a
 * library base "x" as "x.dll".
 */
#include <windows.h>

#include "library_loader.h"

namespace stationtest {

std::string SharedLibraryFileName(const std::string& base) { return base + ".dll"; }

void* OpenSharedLibrary(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }

// Only the calling thread's last numeric error code is reported, so this must follow the failing
// call directly.
std::string LoadError() { return "system error " + std::to_string(GetLastError()); }

void* FindExport(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace stationtest

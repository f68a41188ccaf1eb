#include <windows.h>

#include <string>

#include "sibling_library.h"

namespace visa {

void* SiblingLibraryEntry(const char* name, const char* entry, std::string& error)
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&SiblingLibraryEntry), &self)) {
        error = "the VISA library's own file is unknown";
        return nullptr;
    }
    // Long enough for any path Windows gives a module; a longer one is cut, and fails.
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) {
        error = "the VISA library's own file is unknown";
        return nullptr;
    }
    path.resize(length);
    size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    std::string file = std::string(name) + ".dll";
    path.append(file.begin(), file.end());  // the name is ASCII
    HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) {
        error = file + " not loaded from the VISA library's folder (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    FARPROC address = GetProcAddress(library, entry);
    if (address == nullptr) error = file + " has no " + entry;
    return reinterpret_cast<void*>(address);
}

}  // namespace visa

#include <windows.h>

#include <string>

#include "sibling_library.h"

namespace visa {

namespace {

// A drive ("C:\", "C:/") or a UNC or rooted path ("\\server", "\dir", "/dir").
bool IsAbsolute(const std::string& path)
{
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
    return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

}  // namespace

void* LibraryEntry(const std::string& file, const char* entry, std::string& error)
{
    std::wstring path;
    if (!IsAbsolute(file)) {
        HMODULE self = nullptr;
        if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR>(&LibraryEntry), &self))
        {
            error = "the VISA library's own file is unknown";
            return nullptr;
        }
        // Long enough for any path Windows gives a module; a longer one is cut, and fails.
        path.assign(32768, L'\0');
        DWORD length = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0 || length >= path.size()) {
            error = "the VISA library's own file is unknown";
            return nullptr;
        }
        path.resize(length);
        size_t slash = path.find_last_of(L"\\/");
        path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    }
    // The setting is text of the ANSI code page, as every text of the station.
    int wide = MultiByteToWideChar(CP_ACP, 0, file.data(), static_cast<int>(file.size()), nullptr, 0);
    if (file.empty() || wide <= 0) {
        error = "not a file name";
        return nullptr;
    }
    std::wstring name(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, file.data(), static_cast<int>(file.size()), &name[0], wide);
    path += name;
    HMODULE library = LoadLibraryW(path.c_str());
    if (library == nullptr) {
        error = "not loaded (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    FARPROC address = GetProcAddress(library, entry);
    if (address == nullptr) error = "it has no " + std::string(entry);
    return reinterpret_cast<void*>(address);
}

}  // namespace visa

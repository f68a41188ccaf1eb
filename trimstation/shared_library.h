// Loading Plover and Heron by name at run time, as a station program that is not built
// with them does. One implementation per platform (shared_library_posix.cpp,
// shared_library_win32.cpp).
#pragma once

#include <string>

namespace trimstation {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads library `base` (Plover: libPlover.so or Plover.dll) from `folder` when one is
    // given, else from the program's own folder, else wherever the system looks.
    bool Load(const std::string& base, const std::string& folder, std::string& why);
    // The export's address, or nullptr.
    void* Find(const char* name) const;

private:
    void* m_library = nullptr;
};

}  // namespace trimstation

// Plover loaded from the build's bin folder by file name, as a station program loads
// it, with its flat exports found by name. The library's one engine object lives from
// Load to the destructor, which closes the device first as a station does.
#pragma once

#include <string>

#include "library_loader.h"
#include "platform.h"

namespace stationtest {

class PloverByName {
public:
    PloverByName() = default;
    PloverByName(const PloverByName&) = delete;
    PloverByName& operator=(const PloverByName&) = delete;
    ~PloverByName()
    {
        if (!m_library) return;
        if (auto close = Export<int (*)()>("EX_CSR_CloseDevice")) close();
        CloseSharedLibrary(m_library);
    }

    // False, with the reason in `why`, when the library does not load.
    bool Load(std::string& why)
    {
        const std::string path = platform::GetEnv("STATION_BIN_DIR") + platform::kPathSeparator +
                                 SharedLibraryFileName("Plover");
        m_library = OpenSharedLibrary(path);
        if (!m_library) why = path + ": " + LoadError();
        return m_library != nullptr;
    }

    // The export of that name, or null.
    template <typename Function>
    Function Export(const char* name) const
    {
        return m_library ? reinterpret_cast<Function>(FindExport(m_library, name)) : nullptr;
    }

private:
    void* m_library = nullptr;
};

}  // namespace stationtest

/*
 * Keeps the list of added backends, always followed by the VXI-11 backend, behind a mutex. It also
 * loads the backend libraries that the setting names and calls the entry of each.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "resource_backend.h"
#include "sibling_library.h"
#include "vxi11_backend.h"

namespace visa {
namespace {

struct AddedBackends {
    std::mutex mutex;
    std::vector<ResourceBackend*> backends;
};

AddedBackends& Added()
{
    static AddedBackends added;
    return added;
}

}  // namespace

void AddResourceBackend(ResourceBackend& backend)
{
    AddedBackends& added = Added();
    std::lock_guard<std::mutex> guard(added.mutex);
    // Backends are compared by address, so adding the same object twice keeps only its first
    // place.
    if (std::find(added.backends.begin(), added.backends.end(), &backend) == added.backends.end())
        added.backends.push_back(&backend);
}

std::vector<ResourceBackend*> ResourceBackends()
{
    std::vector<ResourceBackend*> backends;
    {
        AddedBackends& added = Added();
        std::lock_guard<std::mutex> guard(added.mutex);
        // The list is copied under the lock, so callers walk it without holding the lock.
        backends = added.backends;
    }
    backends.push_back(&Vxi11Backend());
    return backends;
}

void LoadBackendLibraries()
{
    const char* setting = std::getenv(kBackendLibrariesSetting);
    if (setting == nullptr) return;
    const std::string list = setting;
    size_t start = 0;
    while (start <= list.size()) {
        size_t semicolon = list.find(';', start);
        if (semicolon == std::string::npos) semicolon = list.size();
        const std::string file = list.substr(start, semicolon - start);
        start = semicolon + 1;
        // Empty entries from ";;" or a trailing ';' are skipped.
        if (file.empty()) continue;
        std::string error;
        void* entry = LibraryEntry(file, kAddBackendsEntry, error);
        if (entry == nullptr) {
            // The station runs on without it: the LAN and the other backends remain.
            std::fprintf(stderr, "visa: the backend library %s is not used: %s\n", file.c_str(), error.c_str());
            continue;
        }
        // The entry runs with no lock held, which it needs because it calls AddResourceBackend.
        reinterpret_cast<void (*)()>(entry)();
    }
}

}  // namespace visa

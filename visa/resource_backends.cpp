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

// The simulated instruments' library and the function it serves SIM_VISA_TESTER with.
constexpr char kSimulatedInstrumentsLibrary[] = "simvisa_instruments";
constexpr char kServeEntry[] = "ServeTestersFromEnvironment";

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
    if (std::find(added.backends.begin(), added.backends.end(), &backend) == added.backends.end())
        added.backends.push_back(&backend);
}

std::vector<ResourceBackend*> ResourceBackends()
{
    std::vector<ResourceBackend*> backends;
    {
        AddedBackends& added = Added();
        std::lock_guard<std::mutex> guard(added.mutex);
        backends = added.backends;
    }
    backends.push_back(&Vxi11Backend());
    return backends;
}

void ServeSimulatedTestersWhenAsked()
{
    const char* list = std::getenv("SIM_VISA_TESTER");
    if (list == nullptr || *list == '\0') return;
    std::string error;
    void* entry = SiblingLibraryEntry(kSimulatedInstrumentsLibrary, kServeEntry, error);
    if (entry == nullptr) {
        // The station runs on, with only the LAN: a real tester may answer there.
        std::fprintf(stderr, "visa: SIM_VISA_TESTER is set, but no simulated tester is served: %s\n", error.c_str());
        return;
    }
    reinterpret_cast<void (*)()>(entry)();
}

}  // namespace visa

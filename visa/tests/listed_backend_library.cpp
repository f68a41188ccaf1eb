// A backend library as VISA_BACKEND_LIBRARIES names one: its entry adds a backend that
// lists one resource, LISTED_RESOURCE, given by the build, and opens none.
#include <memory>
#include <string>
#include <vector>

#include "resource_backend.h"

namespace {

class ListedBackend : public visa::ResourceBackend {
public:
    ViStatus Open(const visa::ResourceName&, ViUInt32, std::unique_ptr<visa::Link>&) override
    {
        return VI_ERROR_RSRC_NFOUND;
    }
    std::vector<std::string> List() override { return {LISTED_RESOURCE}; }
};

}  // namespace

extern "C" BACKEND_EXPORT void AddVisaBackends()
{
    static ListedBackend backend;
    visa::AddResourceBackend(backend);
}

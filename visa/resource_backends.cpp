#include "in_process_backend.h"
#include "resource_backend.h"
#include "vxi11_backend.h"

namespace simvisa {

std::vector<ResourceBackend*> ResourceBackends()
{
    // A device model registered in this process answers before the network is asked.
    return {&InProcessBackend(), &Vxi11Backend()};
}

}  // namespace simvisa

/*
 * The in-process backend is the only backend asked for resources.
 */
#include "in_process_backend.h"
#include "resource_backend.h"

namespace simvisa {

std::vector<ResourceBackend*> ResourceBackends()
{
    return {&InProcessBackend()};
}

}  // namespace simvisa

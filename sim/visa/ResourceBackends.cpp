/*
 * The in-process backend is the only backend asked for resources.
 */
#include "InProcessBackend.h"
#include "ResourceBackend.h"

namespace simvisa {

std::vector<ResourceBackend*> ResourceBackends()
{
    return {&InProcessBackend()};
}

}  // namespace simvisa

// The seam between VISA sessions and whatever serves a resource. A session keeps the
// VISA rules (attributes, time-out, termination, byte counts); a backend only opens a
// resource and carries bytes: the in-process backend hands them to a registered device
// model, a network backend would put them on the wire.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "resource_name.h"
#include "visa.h"

namespace simvisa {

// One open connection to one resource.
class Link {
public:
    virtual ~Link() = default;

    // One whole message from the client, terminator included as written.
    virtual ViStatus Send(const std::string& bytes, ViUInt32 timeoutMs) = 0;

    // The next piece of the instrument's output. `end` is set when the piece closes a
    // message (the bus's END). VI_ERROR_TMO when nothing arrived in time.
    virtual ViStatus Receive(std::string& bytes, bool& end, ViUInt32 timeoutMs) = 0;
};

class ResourceBackend {
public:
    virtual ~ResourceBackend() = default;

    // VI_SUCCESS with `link` set, VI_ERROR_RSRC_NFOUND when this backend does not serve
    // the resource, or another error of the open.
    virtual ViStatus Open(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Link>& link) = 0;

    // Canonical names of the resources this backend can open now.
    virtual std::vector<std::string> List() = 0;
};

// The backends asked, in order, when a resource is opened or searched.
std::vector<ResourceBackend*> ResourceBackends();

}  // namespace simvisa

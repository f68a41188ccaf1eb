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

// What one read asks of the instrument: at most `maxBytes`, within the session's
// time-out, ending early at the termination character when it is enabled.
struct ReadRequest {
    ViUInt32 maxBytes;
    ViUInt32 timeoutMs;
    bool termCharEnabled;
    ViByte termChar;
};

// One open connection to one resource.
class Link {
public:
    virtual ~Link() = default;

    // One whole message from the client, terminator included as written.
    virtual ViStatus Send(const std::string& bytes, ViUInt32 timeoutMs) = 0;

    // The next piece of the instrument's output. `end` is set when the piece closes a
    // message (the bus's END). VI_ERROR_TMO when nothing arrived in time. A piece may be
    // longer than asked for; the session keeps the rest for the next read.
    virtual ViStatus Receive(std::string& bytes, bool& end, const ReadRequest& request) = 0;

    // Device clear: the instrument drops its input and output buffers.
    virtual ViStatus Clear(ViUInt32 timeoutMs) = 0;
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

// The seam between VISA sessions and whatever serves a resource. A session keeps the
// VISA rules (attributes, time-out, termination, byte counts); a backend only opens a
// resource and carries bytes. The library's own backend puts them on the VXI-11 core
// channel (vxi11_backend.h); a program may add backends of its own, or have the library
// load them: the libraries that VISA_BACKEND_LIBRARIES names (LoadBackendLibraries).
// The library chooses none itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "resource_name.h"
#include "visa.h"
#include "visa_export.h"

namespace visa {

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

// Adds `backend` to those asked, ahead of the network: a resource that an added backend
// serves is never looked for on the LAN. Added once (a second call changes nothing) and
// for the life of the process; the backend must outlive every session.
VISA_EXPORT void AddResourceBackend(ResourceBackend& backend);

// The backends asked, in order, when a resource is opened or searched: the added ones
// in the order they were added, then VXI-11.
std::vector<ResourceBackend*> ResourceBackends();

// The setting that names the backend libraries, a ';'-separated list of library files:
// a path that is not absolute is taken from this library's own folder, so that a bare
// file name ("libmodels.so", "models.dll") finds a library installed beside it.
constexpr char kBackendLibrariesSetting[] = "VISA_BACKEND_LIBRARIES";
// What each of them exports: extern "C" void AddVisaBackends(void), which adds its
// backends through AddResourceBackend.
constexpr char kAddBackendsEntry[] = "AddVisaBackends";

// Loads each library of the setting, in its order, for the life of the process and calls
// its entry. One that cannot be loaded, or lacks the entry, is named on the standard
// error and left out; the others load all the same, and the LAN stays. Without the
// setting nothing is loaded. Called once, at the first viOpenDefaultRM of the process.
void LoadBackendLibraries();

}  // namespace visa

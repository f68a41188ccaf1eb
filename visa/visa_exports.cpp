// The VISA calls of the library. Each is a C export that catches everything: an
// exception never crosses into the caller, it becomes VI_ERROR_SYSTEM_ERROR.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "find_expression.h"
#include "instrument_session.h"
#include "io_trace.h"
#include "resource_backend.h"
#include "resource_name.h"
#include "session_table.h"
#include "visa.h"

namespace visa {
namespace {

// viOpen access modes the library accepts: no lock, exclusive lock, load configuration.
// Locks have no meaning without other processes on the same resource, so they are
// accepted and ignored.
constexpr ViAccessMode kKnownAccessModes = 0x1 | 0x4;

// Returns the body's status, or VI_ERROR_SYSTEM_ERROR for any exception; outputs the body wrote
// before throwing keep their values.
template <typename Body>
ViStatus Guarded(Body body)
{
    try {
        return body();
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// Concatenates each backend's List() in ResourceBackends() order, keeping any name listed by more
// than one backend.
std::vector<std::string> AllResources()
{
    std::vector<std::string> names;
    for (ResourceBackend* backend : ResourceBackends())
        for (std::string& name : backend->List()) names.push_back(std::move(name));
    return names;
}

}  // namespace
}  // namespace visa

using namespace visa;

extern "C" {

ViStatus VI_CALL viOpenDefaultRM(ViPSession defaultRM)
{
    return Guarded([&]() -> ViStatus {
        // The output is cleared only after the pointer check, so any later failure leaves VI_NULL
        // there.
        if (defaultRM == nullptr) return VI_ERROR_USER_BUF;
        *defaultRM = VI_NULL;
        static std::once_flag backendsLoaded;
        // Loads the backends once per process, even across concurrent first calls. If
        // LoadBackendLibraries throws, call_once counts it as not done, so a later call tries
        // again.
        std::call_once(backendsLoaded, LoadBackendLibraries);
        ViObject rm = SessionTable::Instance().OpenResourceManager();
        if (rm == VI_NULL) return VI_ERROR_SYSTEM_ERROR;
        *defaultRM = rm;
        return VI_SUCCESS;
    });
}

ViStatus VI_CALL viOpen(ViSession rm, ViConstRsrc resource, ViAccessMode mode, ViUInt32 openTimeout, ViPSession session)
{
    ViStatus status = Guarded([&]() -> ViStatus {
        // Cleared before any check, so every failure below leaves VI_NULL in a caller's non-null
        // pointer.
        if (session != nullptr) *session = VI_NULL;
        SessionTable& table = SessionTable::Instance();
        // Check order decides the status when several things are wrong: a bad manager comes before
        // a null output, which comes before a bad mode or name.
        if (!table.IsResourceManager(rm)) return VI_ERROR_INV_OBJECT;
        if (session == nullptr) return VI_ERROR_USER_BUF;
        if (mode & ~kKnownAccessModes) return VI_ERROR_INV_ACC_MODE;
        ResourceName name;
        if (resource == nullptr || !ParseResourceName(resource, name)) return VI_ERROR_INV_RSRC_NAME;
        // Backends are tried in order; VI_ERROR_RSRC_NFOUND passes to the next one, any other
        // failure ends the call, and the first success wins.
        for (ResourceBackend* backend : ResourceBackends()) {
            std::unique_ptr<Link> link;
            ViStatus status = backend->Open(name, openTimeout, link);
            if (status == VI_ERROR_RSRC_NFOUND) continue;
            if (status < VI_SUCCESS) return status;
            ViObject number =
                table.AddInstrument(rm, std::make_shared<InstrumentSession>(std::move(link), name.canonical));
            if (number == VI_NULL) return VI_ERROR_SYSTEM_ERROR;
            *session = number;
            return VI_SUCCESS;
        }
        return VI_ERROR_RSRC_NFOUND;
    });
    // Traced after Guarded so that failures and exceptions are logged too; the session shown is
    // VI_NULL on failure.
    Trace(session != nullptr ? *session : VI_NULL, "viOpen", resource != nullptr ? resource : "", status);
    return status;
}

ViStatus VI_CALL viFindRsrc(ViSession rm, ViConstString expression, ViPFindList list, ViPUInt32 count,
                            ViChar description[])
{
    return Guarded([&]() -> ViStatus {
        // Outputs cleared first, so a failure leaves no stale list or count.
        if (list != nullptr) *list = VI_NULL;
        if (count != nullptr) *count = 0;
        SessionTable& table = SessionTable::Instance();
        if (!table.IsResourceManager(rm)) return VI_ERROR_INV_OBJECT;
        if (expression == nullptr || !FindExpressionValid(expression)) return VI_ERROR_INV_EXPR;
        std::vector<std::string> matches;
        for (std::string& name : AllResources())
            if (FindExpressionMatches(expression, name)) matches.push_back(std::move(name));
        if (matches.empty()) return VI_ERROR_RSRC_NFOUND;
        // Truncated to VI_FIND_BUFLEN - 1 characters plus the terminator. The count covers all
        // matches, and the find list keeps them all, including this first one.
        if (description != nullptr) std::snprintf(description, VI_FIND_BUFLEN, "%s", matches.front().c_str());
        if (count != nullptr) *count = static_cast<ViUInt32>(matches.size());
        if (list != nullptr) {
            ViObject number = table.AddFindList(rm, std::move(matches));
            if (number == VI_NULL) return VI_ERROR_SYSTEM_ERROR;
            *list = number;
        }
        return VI_SUCCESS;
    });
}

ViStatus VI_CALL viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value)
{
    // The attribute is traced in hex and the value in decimal, and the 64-byte buffer truncates
    // any longer text.
    ViStatus status = Guarded([&]() -> ViStatus {
        SessionTable& table = SessionTable::Instance();
        std::shared_ptr<InstrumentSession> session = table.Instrument(object);
        if (session) return session->SetAttribute(attribute, value);
        // Resource managers and find lists exist but have none of these attributes.
        if (table.IsResourceManager(object)) return VI_ERROR_NSUP_ATTR;
        return VI_ERROR_INV_OBJECT;
    });
    if (TraceEnabled()) {
        char what[64];
        std::snprintf(what, sizeof what, "viSetAttribute 0x%08X=%llu", static_cast<unsigned>(attribute),
                      static_cast<unsigned long long>(value));
        Trace(object, what, "", status);
    }
    return status;
}

ViStatus VI_CALL viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViPUInt32 written)
{
    return Guarded([&]() -> ViStatus {
        if (written != nullptr) *written = 0;
        std::shared_ptr<InstrumentSession> session = SessionTable::Instance().Instrument(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        ViUInt32 done = 0;
        ViStatus status = session->Write(buffer, count, done);
        // Reported even when the status is a failure, so the caller sees how much went out before
        // the error.
        if (written != nullptr) *written = done;
        if (TraceEnabled() && buffer != nullptr)
            Trace(vi, "viWrite", std::string(reinterpret_cast<const char*>(buffer), count), status);
        return status;
    });
}

ViStatus VI_CALL viRead(ViSession vi, ViBuf buffer, ViUInt32 count, ViPUInt32 received)
{
    return Guarded([&]() -> ViStatus {
        if (received != nullptr) *received = 0;
        std::shared_ptr<InstrumentSession> session = SessionTable::Instance().Instrument(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        ViUInt32 done = 0;
        ViStatus status = session->Read(buffer, count, done);
        if (received != nullptr) *received = done;
        if (TraceEnabled() && buffer != nullptr)
            Trace(vi, "viRead", std::string(reinterpret_cast<const char*>(buffer), done), status);
        return status;
    });
}

ViStatus VI_CALL viClear(ViSession vi)
{
    ViStatus status = Guarded([&]() -> ViStatus {
        std::shared_ptr<InstrumentSession> session = SessionTable::Instance().Instrument(vi);
        if (!session) return VI_ERROR_INV_OBJECT;
        return session->Clear();
    });
    Trace(vi, "viClear", "", status);
    return status;
}

ViStatus VI_CALL viClose(ViObject object)
{
    ViStatus status = Guarded([&]() -> ViStatus {
        // A null handle is a warning, not an error; any other handle's validity is decided by the
        // table.
        if (object == VI_NULL) return VI_WARN_NULL_OBJECT;
        return SessionTable::Instance().Close(object);
    });
    Trace(object, "viClose", "", status);
    return status;
}

}  // extern "C"

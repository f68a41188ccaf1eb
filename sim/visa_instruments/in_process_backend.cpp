/*
 * Serves resources from device models registered in this process. A registry guarded by a mutex
 * maps canonical resource names to shared instruments and acts as a ResourceBackend; each open
 * creates a link with its own reply queue. The free functions canonicalize the name before they
 * touch the registry, and the first use of the registry adds it to the VISA library's backends. A
 * link's writes go to the model's OnWrite, its reads return the oldest queued reply as a whole
 * message, and Clear empties the queue.
 */
#include "in_process_backend.h"

#include <deque>
#include <mutex>
#include <utility>

#include "sim_visa_control.h"

namespace simvisainstruments {
namespace {

using siminstrument::Instrument;
using siminstrument::IoResult;

ViStatus VisaStatusOf(IoResult result)
{
    switch (result) {
    case IoResult::kDone: return VI_SUCCESS;
    case IoResult::kTimedOut: return VI_ERROR_TMO;
    case IoResult::kConnectionLost: return VI_ERROR_CONN_LOST;
    case IoResult::kDeviceError: return VI_ERROR_IO;
    }
    // An IoResult outside the listed cases falls through to VI_ERROR_SYSTEM_ERROR.
    return VI_ERROR_SYSTEM_ERROR;
}

class InProcessLink : public visa::Link {
public:
    // The link shares ownership of the model, so an open session keeps using it after the name is
    // unregistered.
    explicit InProcessLink(std::shared_ptr<Instrument> instrument) : m_instrument(std::move(instrument)) {}

    // The time-out is not used; the model is called directly.
    ViStatus Send(const std::string& bytes, ViUInt32) override
    {
        std::vector<std::string> replies;
        ViStatus status = VisaStatusOf(m_instrument->OnWrite(bytes, replies));
        // Replies caused by a write that failed still came out of the instrument.
        for (std::string& reply : replies) m_replies.push_back(std::move(reply));
        return status;
    }

    ViStatus Receive(std::string& bytes, bool& end, const visa::ReadRequest&) override
    {
        // A model answers at once or not at all, so the time-out is never waited out
        // here; a model that wants a real delay sleeps in OnReadWithNothingPending.
        if (m_replies.empty()) {
            std::string late;
            ViStatus status = VisaStatusOf(m_instrument->OnReadWithNothingPending(late));
            // On an error nothing is queued, and bytes and end are left untouched.
            if (status < VI_SUCCESS) return status;
            m_replies.push_back(std::move(late));
        }
        bytes = std::move(m_replies.front());
        m_replies.pop_front();
        // Each queued reply is a whole message, so every piece returned ends a message.
        end = true;
        return VI_SUCCESS;
    }

    ViStatus Clear(ViUInt32) override
    {
        // Only this link's pending replies are dropped; the model itself is not called.
        m_replies.clear();
        return VI_SUCCESS;
    }

private:
    std::shared_ptr<Instrument> m_instrument;
    // Each link has its own queue, so two sessions on one resource never see each other's replies.
    std::deque<std::string> m_replies;
};

class Registry : public visa::ResourceBackend {
public:
    // Registering a name that is already present replaces its model in place. New names are
    // appended, so List returns names in first-registration order.
    void Register(const std::string& canonical, std::shared_ptr<Instrument> instrument)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto& entry : m_entries) {
            if (entry.first == canonical) {
                entry.second = std::move(instrument);
                return;
            }
        }
        m_entries.emplace_back(canonical, std::move(instrument));
    }

    // A name that is not registered is ignored.
    void Unregister(const std::string& canonical)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->first == canonical) {
                m_entries.erase(it);
                return;
            }
        }
    }

    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.clear();
    }

    ViStatus Open(const visa::ResourceName& name, ViUInt32, std::unique_ptr<visa::Link>& link) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& entry : m_entries) {
            if (entry.first == name.canonical && entry.second) {
                link = std::make_unique<InProcessLink>(entry.second);
                return VI_SUCCESS;
            }
        }
        return VI_ERROR_RSRC_NFOUND;
    }

    std::vector<std::string> List() override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> names;
        for (const auto& entry : m_entries) names.push_back(entry.first);
        return names;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::shared_ptr<Instrument>>> m_entries;
};

Registry& TheRegistry()
{
    // Handed to the VISA library when first used, so that what is registered is found
    // before the network is asked.
    static Registry& registry = []() -> Registry& {
        static Registry instance;
        visa::AddResourceBackend(instance);
        return instance;
    }();
    return registry;
}

}  // namespace

visa::ResourceBackend& InProcessBackend() { return TheRegistry(); }

void RegisterInstrument(const std::string& resource, std::shared_ptr<Instrument> instrument)
{
    std::string canonical = visa::CanonicalResourceName(resource);
    // A name that does not canonicalize, or a null instrument, is silently ignored.
    if (canonical.empty() || !instrument) return;
    TheRegistry().Register(canonical, std::move(instrument));
}

void UnregisterInstrument(const std::string& resource)
{
    std::string canonical = visa::CanonicalResourceName(resource);
    if (!canonical.empty()) TheRegistry().Unregister(canonical);
}

void UnregisterAllInstruments() { TheRegistry().Clear(); }

std::vector<std::string> RegisteredResources() { return TheRegistry().List(); }

}  // namespace simvisainstruments

/*
 * Keeps every open VISA object number in one process-wide map, and each lookup or change takes its
 * mutex. Add hands out numbers from a counter that only grows, and the typed Add calls store what
 * each kind needs. Instrument and IsResourceManager look a number up by kind. Close removes an
 * entry and, for a resource manager, also every entry whose owner it is.
 */
#include "session_table.h"

#include <algorithm>
#include <utility>

#include "resource_name.h"
#include "visa_library.h"

namespace visa {

SessionTable& SessionTable::Instance()
{
    // A function-local static, built once on first use even when threads reach it together.
    static SessionTable table;
    return table;
}

ViObject SessionTable::Add(Entry entry)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // 0 is VI_NULL; after 2^32 - 1 objects the count runs out and opens fail.
    if (m_lastNumber == 0xFFFFFFFFu) return VI_NULL;
    ViObject number = ++m_lastNumber;
    m_entries.emplace(number, std::move(entry));
    return number;
}

ViObject SessionTable::OpenResourceManager() { return Add(Entry{Kind::kResourceManager, VI_NULL, nullptr, {}}); }

bool SessionTable::IsResourceManager(ViObject object)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(object);
    return it != m_entries.end() && it->second.kind == Kind::kResourceManager;
}

ViObject SessionTable::AddInstrument(ViObject resourceManager, std::shared_ptr<InstrumentSession> session)
{
    return Add(Entry{Kind::kInstrument, resourceManager, std::move(session), {}});
}

ViObject SessionTable::AddFindList(ViObject resourceManager, std::vector<std::string> matches)
{
    return Add(Entry{Kind::kFindList, resourceManager, nullptr, std::move(matches)});
}

std::shared_ptr<InstrumentSession> SessionTable::Instrument(ViObject object)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(object);
    if (it == m_entries.end() || it->second.kind != Kind::kInstrument) return nullptr;
    return it->second.session;
}

ViStatus SessionTable::Close(ViObject object)
{
    std::vector<std::shared_ptr<InstrumentSession>> released;  // destroyed outside the lock
    std::lock_guard<std::mutex> guard(m_mutex);
    auto it = m_entries.find(object);
    if (it == m_entries.end()) return VI_ERROR_INV_OBJECT;
    if (it->second.kind == Kind::kResourceManager) {
        // Children are found by owner: the instrument sessions and find lists opened through this
        // manager. A manager's own owner is VI_NULL and no open number is 0, so this loop never
        // erases the manager itself.
        for (auto child = m_entries.begin(); child != m_entries.end();) {
            if (child->second.owner == object) {
                released.push_back(std::move(child->second.session));
                child = m_entries.erase(child);
            } else {
                ++child;
            }
        }
        it = m_entries.find(object);
    }
    released.push_back(std::move(it->second.session));
    m_entries.erase(it);
    return VI_SUCCESS;
}

size_t SessionTable::OpenCount()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_entries.size();
}

size_t OpenSessionCount() { return SessionTable::Instance().OpenCount(); }

std::vector<ViUInt32> OpenSessionTimeouts(const std::string& resource)
{
    ResourceName name;
    // A text that does not parse names no resource and gets no time-outs; any accepted spelling is
    // matched through its canonical form.
    if (!ParseResourceName(resource, name)) return {};
    return SessionTable::Instance().TimeoutsOf(name.canonical);
}

std::vector<ViUInt32> SessionTable::TimeoutsOf(const std::string& canonical)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::vector<std::pair<ViObject, ViUInt32>> found;
    for (const auto& entry : m_entries)
        if (entry.second.kind == Kind::kInstrument && entry.second.session->Resource() == canonical)
            found.emplace_back(entry.first, entry.second.session->TimeoutMs());
    // Numbers grow with each open, so sorting the pairs by number puts the oldest session's
    // time-out first.
    std::sort(found.begin(), found.end());
    std::vector<ViUInt32> timeouts;
    for (const auto& session : found) timeouts.push_back(session.second);
    return timeouts;
}

}  // namespace visa

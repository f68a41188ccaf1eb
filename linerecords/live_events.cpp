/*
 * Keeps a mutex-guarded queue of numbered JSON events: Add stamps each with the next id and drops
 * the oldest past the cap, and Since copies every kept event above a given id.
 */
#include "live_events.h"

#include <ctime>

namespace linerecords {

namespace {

// What the page can ask for since it last looked: the newest events, no more.
constexpr size_t kMaxEvents = 1000;

}  // namespace

std::string UtcStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

void EventLog::Add(nlohmann::json event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    event["id"] = m_next++;
    m_events.push_back(std::move(event));
    if (m_events.size() > kMaxEvents) m_events.pop_front();
}

nlohmann::json EventLog::Since(long long after)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // "next" is the last id handed out, 0 before any Add, so a page that passes it back gets only
    // later events.
    nlohmann::json answer = {{"events", nlohmann::json::array()}, {"next", m_next - 1}};
    for (const nlohmann::json& event : m_events)
        if (event["id"].get<long long>() > after) answer["events"].push_back(event);
    return answer;
}

}  // namespace linerecords

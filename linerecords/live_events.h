// What the line server's open pages are shown: new records and alerts as numbered
// events, the newest kept, each asked for by the number after the page's last.
//
//   EventLog events;
//   events.Add({{"type", "record"}, ...});
//   nlohmann::json answer = events.Since(lastSeen);   // {"events":[...],"next":N}
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace linerecords {

// The time now in UTC, "YYYY-MM-DDTHH:MM:SSZ", as the server's log and alerts write it.
std::string UtcStamp();

// The events the open pages are shown: new records and alerts, numbered.
class EventLog {
public:
    void Add(nlohmann::json event);
    nlohmann::json Since(long long after);

private:
    std::mutex m_mutex;
    std::deque<nlohmann::json> m_events;
    long long m_next = 1;
};

}  // namespace linerecords

// The line server's ingest: every station's folders read as records arrive (inotify on
// local folders, a look every poll_seconds on shares and where inotify is missing, and
// every station now and then whatever the events say), trim-station's records folders
// too, and the alerts that new records raise (line_alerts.h). Each station's new
// records are shown to the open pages (live_events.h) as soon as that station is read.
//
//   LiveIngest ingest(config, db, events, log);   // throws for a database it cannot use
//   ingest.Run(stop);                              // until `stop` is set
#pragma once

#include <atomic>
#include <memory>
#include <ostream>

#include "database.h"
#include "line_config.h"
#include "live_events.h"

namespace linerecords {

class LiveIngest {
public:
    LiveIngest(const LineConfig& config, Database& db, EventLog& events, std::ostream& log);
    ~LiveIngest();
    LiveIngest(const LiveIngest&) = delete;
    LiveIngest& operator=(const LiveIngest&) = delete;

    // Throws the database's errors; the batch in hand is rolled back.
    void Run(const std::atomic<bool>& stop);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace linerecords

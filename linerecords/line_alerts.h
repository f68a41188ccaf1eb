// The line server's alerts: each kept once in the database by its key, shown on the open
// pages at once and handed to the user's command once (its text as the last argument,
// its JSON on standard input, no shell), never again after a restart.
//
//   Alerts alerts(db, config.alerts, events, log);
//   alerts.HandLeftOver();                      // at the start
//   alerts.Raise(key, "blank", "st1", "a PASS of a blank address ...", {{"path", path}});
#pragma once

#include <ostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "database.h"
#include "line_config.h"
#include "live_events.h"

namespace linerecords {

class Alerts {
public:
    Alerts(Database& db, const AlertConfig& config, EventLog& events, std::ostream& log);

    // Raises the alert unless its key was raised before (by this run or an earlier one).
    void Raise(const std::string& key, const std::string& kind, const std::string& station, const std::string& message,
               nlohmann::json detail);

    // Alerts raised but not handed (the server stopped between the two) go now.
    void HandLeftOver();

    void ReapCommands();

private:
    void Hand(long long id, const std::string& message, const std::string& detail);

    // The command with the alert's text as its last argument and its JSON on standard
    // input, started without a shell.
    bool RunCommand(const std::string& message, const std::string& detail);

    Database& m_db;
    const AlertConfig& m_config;
    EventLog& m_events;
    std::ostream& m_log;
    std::set<long long> m_shown;
};

}  // namespace linerecords

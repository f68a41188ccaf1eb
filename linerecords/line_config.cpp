/*
 * Reads the line server's TOML settings file into a LineConfig and turns every problem into a
 * ConfigError that points at the offending value. Unknown keys are refused at the top level, in
 * each station entry and in the alerts table; database and the station array must be present,
 * while optional settings keep LineConfig's defaults when absent. Each value is range-checked as
 * it is read, and errors thrown by toml11 itself are caught at the end and rethrown as ConfigError
 * with their own text.
 */
#include "line_config.h"

#include <set>

#include <toml.hpp>

namespace linerecords {

namespace {

int MinuteOfDay(const toml::value& value, const std::string& path)
{
    // toml::get throws when the value is not a string; that error becomes a ConfigError at the end
    // of ReadLineConfig.
    const std::string text = toml::get<std::string>(value);
    int hour = -1, minute = -1;
    char colon = 0;
    size_t used = 0;
    // Five characters with a colon between two numbers: "07:30" gives 450 and "24:00" gives 1440,
    // the one accepted time with hour 24, since "24:30" fails the last test.
    if (text.size() == 5 && std::sscanf(text.c_str(), "%2d%c%2d%zn", &hour, &colon, &minute, &used) == 3 &&
        colon == ':' && hour >= 0 && hour <= 24 && minute >= 0 && minute < 60 && hour * 60 + minute <= 24 * 60)
        return hour * 60 + minute;
    throw ConfigError(toml::format_error("[error] " + path + ": not a time of day written HH:MM", value, "here"));
}

void RequireKnownKeys(const toml::value& table, const std::set<std::string>& keys, const std::string& path)
{
    // A value that is not a table makes toml::get throw here.
    for (const auto& [key, value] : toml::get<toml::table>(table))
        if (!keys.count(key))
            throw ConfigError(toml::format_error("[error] " + path + ": unknown setting " + key, value, "here"));
}

}  // namespace

LineConfig ReadLineConfig(const std::string& path)
{
    LineConfig config;
    try {
        const toml::value file = toml::parse(path);
        RequireKnownKeys(file, {"database", "listen", "poll_seconds", "shifts", "station", "alerts"}, path);
        config.database = toml::find<std::string>(file, "database");
        if (file.contains("listen")) {
            const toml::value& listen = toml::find(file, "listen");
            const std::string text = toml::get<std::string>(listen);
            // The last colon splits, so a host that holds colons keeps them.
            size_t colon = text.rfind(':');
            int port = -1;
            size_t used = 0;
            if (colon != std::string::npos && colon > 0 && colon + 1 < text.size() && colon + 6 >= text.size()) {
                try {
                    port = std::stoi(text.substr(colon + 1), &used);
                } catch (const std::exception&) {
                    port = -1;
                }
            }
            // stoi stops at the first non-digit, so for "host:80x" used is 2 against 3 characters
            // and the value is refused.
            if (port < 0 || port > 65535 || used != text.size() - colon - 1)
                throw ConfigError(
                    toml::format_error("[error] " + path + ": listen is written HOST:PORT", listen, "here"));
            config.listenHost = text.substr(0, colon);
            config.listenPort = port;
        }
        if (file.contains("poll_seconds")) {
            const toml::value& poll = toml::find(file, "poll_seconds");
            config.pollSeconds = static_cast<int>(toml::get<toml::integer>(poll));
            if (config.pollSeconds < 1 || config.pollSeconds > 3600)
                throw ConfigError(toml::format_error("[error] " + path + ": poll_seconds is 1 to 3600", poll, "here"));
        }
        if (file.contains("shifts")) {
            const toml::value& shifts = toml::find(file, "shifts");
            try {
                // The ShiftError is rewrapped so that its message points at the shifts value in
                // the file.
                config.shifts = ParseShifts(toml::get<std::string>(shifts));
            } catch (const ShiftError& error) {
                throw ConfigError(toml::format_error("[error] " + path + ": " + error.what(), shifts, "here"));
            }
        }
        std::set<std::string> names;
        // toml::find throws when there is no station key; an empty array gives a configuration
        // with no stations.
        for (const toml::value& entry : toml::find<toml::array>(file, "station")) {
            RequireKnownKeys(entry, {"name", "folders", "trim_folders", "poll"}, path);
            StationConfig station;
            station.name = toml::find<std::string>(entry, "name");
            // Found when present, so that a value of the wrong type is an error at its line.
            if (entry.contains("folders")) station.folders = toml::find<std::vector<std::string>>(entry, "folders");
            if (entry.contains("trim_folders"))
                station.trimFolders = toml::find<std::vector<std::string>>(entry, "trim_folders");
            station.poll = toml::find_or<bool>(entry, "poll", false);
            // insert returns false for a name already seen, so names must differ; a station needs
            // folders or trim_folders, either one being enough.
            if (station.name.empty() || (station.folders.empty() && station.trimFolders.empty()) ||
                !names.insert(station.name).second)
                throw ConfigError(toml::format_error("[error] " + path +
                                                         ": a station needs a name of its own and at least one folder",
                                                     entry, "here"));
            config.stations.push_back(std::move(station));
        }
        if (file.contains("alerts")) {
            const toml::value& alerts = toml::find(file, "alerts");
            RequireKnownKeys(alerts, {"command", "fail_streak", "silent_minutes", "shift", "cpk_below", "cpk_records"},
                             path);
            // An empty command leaves alerts marked handed without running anything.
            config.alerts.command = toml::find_or<std::vector<std::string>>(alerts, "command", {});
            config.alerts.failStreak = static_cast<int>(toml::find_or<toml::integer>(alerts, "fail_streak", 0));
            config.alerts.silentMinutes = static_cast<int>(toml::find_or<toml::integer>(alerts, "silent_minutes", 0));
            if (config.alerts.failStreak < 0 || config.alerts.silentMinutes < 0)
                throw ConfigError(
                    toml::format_error("[error] " + path + ": alert bounds are 0 (off) or more", alerts, "here"));
            if (alerts.contains("cpk_below")) {
                const toml::value& bound = toml::find(alerts, "cpk_below");
                // Accepts an integer or a float: cpk_below = 1 becomes 1.0.
                config.alerts.cpkBelow = bound.is_integer() ? static_cast<double>(toml::get<toml::integer>(bound))
                                                            : toml::get<double>(bound);
                // Written as a negation so that NaN is refused as well.
                if (!(config.alerts.cpkBelow >= 0.0 && config.alerts.cpkBelow < 100.0))
                    throw ConfigError(
                        toml::format_error("[error] " + path + ": cpk_below is 0 (off) or a bound below 100", bound,
                                           "here"));
            }
            if (alerts.contains("cpk_records")) {
                const toml::value& records = toml::find(alerts, "cpk_records");
                const toml::integer count = toml::get<toml::integer>(records);
                if (count < 2 || count > 10000)
                    throw ConfigError(
                        toml::format_error("[error] " + path + ": cpk_records is 2 to 10000", records, "here"));
                config.alerts.cpkRecords = static_cast<int>(count);
            }
            if (alerts.contains("shift")) {
                const toml::value& shift = toml::find(alerts, "shift");
                const toml::array& ends = toml::get<toml::array>(shift);
                if (ends.size() != 2)
                    throw ConfigError(
                        toml::format_error("[error] " + path + ": shift is [\"HH:MM\", \"HH:MM\"]", shift, "here"));
                // No order between the two ends is required here, so ["22:00", "06:00"] is
                // accepted.
                config.alerts.shiftStartMinute = MinuteOfDay(ends[0], path);
                config.alerts.shiftEndMinute = MinuteOfDay(ends[1], path);
            }
        }
    } catch (const ConfigError&) {
        // A ConfigError passes on unchanged rather than being wrapped again by the general handler
        // below.
        throw;
    } catch (const std::exception& error) {
        // toml11's texts name the file, the line and the column.
        throw ConfigError(error.what());
    }
    return config;
}

}  // namespace linerecords

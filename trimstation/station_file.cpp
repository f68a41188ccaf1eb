/*
 * Turns the text of a TOML station file into StationOptions plus a list of error messages.
 * ReadStationFile reads at most 1 MiB and passes the text to ReadStationText, which parses it with
 * toml11 and rewrites a syntax error into one name:line:column message. FileReader then walks the
 * parsed tree: each table maps its keys to lambdas that check type and range and write into a copy
 * of the options. Faults are recorded with their position instead of stopping the walk. Report
 * puts the faults in file order, and the caller's options are replaced only when no fault was
 * found.
 */
#include "station_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include <toml.hpp>

namespace trimstation {

namespace {

// The one carrier a headset's radio test transmits: the engine starts it at 2441 MHz.
constexpr double kRadioTestCarrierMHz = 2441.0;
// Runs are capped at one per RF port of a tester.
constexpr int kMostParallel = kRfPorts;
// A station file is a page of settings; anything far larger is not one.
constexpr std::streamsize kLargestFile = 1 << 20;

// Holds references to the file's name, the options being filled and the caller's error list, so
// all three must outlive the reader. Faults gather in m_found and reach m_errors only through
// Report, so Read must be called before Report.
class FileReader {
public:
    FileReader(const std::string& name, StationOptions& options, std::vector<std::string>& errors)
        : m_name(name), m_options(options), m_errors(errors)
    {}

    // Keys absent from the file leave the options as they were. Every [[bay]] arrives under the
    // single key "bay" as an array of tables, which Bays walks.
    void Read(const toml::value& root)
    {
        Table(root, "",
              {
                  {"station", [&](const toml::value& v) { Text(v, m_options.station); }},
                  {"records", [&](const toml::value& v) { Text(v, m_options.recordsFolder); }},
                  {"library_dir", [&](const toml::value& v) { Text(v, m_options.libraryFolder); }},
                  {"parallel", [&](const toml::value& v) { Integer(v, 1, kMostParallel, m_options.parallel); }},
                  {"tester", [&](const toml::value& v) { Tester(v); }},
                  {"calibration", [&](const toml::value& v) { Calibration(v); }},
                  {"golden", [&](const toml::value& v) { Golden(v); }},
                  {"chip", [&](const toml::value& v) { Chip(v); }},
                  {"bay", [&](const toml::value& v) { Bays(v); }},
              });
    }

    // The fault is stored at the value's own source position, so both its message and its sort key
    // in Report point at the same place.
    void Error(const toml::value& at, const std::string& message)
    {
        const toml::source_location where = at.location();
        m_found.push_back({where.line(), where.column(), Where(at) + ": " + message});
    }

    // The errors in the order of the file: a table's keys come in no order of their own.
    void Report()
    {
        // The sort is stable, so two faults at one position keep the order they were found in. An
        // example is a bay lacking both device and rf_port: both faults are reported at the bay
        // table.
        std::stable_sort(m_found.begin(), m_found.end(), [](const Found& a, const Found& b) {
            return a.line != b.line ? a.line < b.line : a.column < b.column;
        });
        for (const Found& found : m_found) m_errors.push_back(found.message);
    }

private:
    using Keys = std::map<std::string, std::function<void(const toml::value&)>>;

    // Gives name:line:column, e.g. "station.toml:12:9". A bay keeps this as its origin, so later
    // checks in CheckStationOptions can point back into the file.
    std::string Where(const toml::value& at) const
    {
        const toml::source_location where = at.location();
        return m_name + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
    }

    // Calls each key's reader; a key the table does not know is an error, with the list
    // of those it knows.
    void Table(const toml::value& table, const std::string& tableName, const Keys& keys)
    {
        // A value that is not a table gives one error and none of its keys is read. Bays relies on
        // this for a [[bay]] entry that is not a table.
        if (!table.is_table()) return Error(table, "[" + tableName + "] is not a table");
        for (const auto& entry : table.as_table()) {
            const auto key = keys.find(entry.first);
            if (key != keys.end()) {
                key->second(entry.second);
                continue;
            }
            std::string known;
            // The known keys come out in std::map order, that is alphabetically, e.g. "(address,
            // cw_level_dbm, frequency_mhz, ...)".
            for (const auto& k : keys) known += (known.empty() ? "" : ", ") + k.first;
            Error(entry.second, "unknown key '" + entry.first + "'" +
                                    (tableName.empty() ? "" : " in [" + tableName + "]") + " (" + known + ")");
        }
    }

    // On a value that is not a string, `to` is left untouched and false lets the caller skip its
    // own further checks.
    bool Text(const toml::value& v, std::string& to)
    {
        // The comma operator lets the void Error call and the false result share one return
        // statement.
        if (!v.is_string()) return Error(v, "a text in double quotes is needed here"), false;
        to = v.as_string().str;
        return true;
    }

    // TOML integers and floats are both accepted, so 2441 and 2441.0 read alike. NaN, infinities
    // and out-of-range values are refused, and `to` then keeps its earlier value.
    bool Number(const toml::value& v, double least, double most, double& to)
    {
        double read = 0.0;
        if (v.is_integer()) {
            read = static_cast<double>(v.as_integer());
        } else if (v.is_floating()) {
            read = v.as_floating();
        } else {
            return Error(v, "a number is needed here"), false;
        }
        if (!std::isfinite(read) || read < least || read > most)
            return Error(v, Decimal(read) + " is not within " + Decimal(least) + " to " + Decimal(most)), false;
        to = read;
        return true;
    }

    // The range check runs in double before the value is narrowed, so a float field holds the
    // nearest float to the file's value.
    bool Number(const toml::value& v, double least, double most, float& to)
    {
        double read = 0.0;
        if (!Number(v, least, most, read)) return false;
        to = static_cast<float>(read);
        return true;
    }

    // Only a TOML integer passes, so 3.0 is refused. The range check runs on the 64-bit value
    // before it is narrowed to int.
    bool Integer(const toml::value& v, long long least, long long most, int& to)
    {
        if (!v.is_integer()) return Error(v, "a whole number is needed here"), false;
        const long long read = v.as_integer();
        if (read < least || read > most)
            return Error(v, std::to_string(read) + " is not within " + std::to_string(least) + " to " +
                                std::to_string(most)),
                   false;
        to = static_cast<int>(read);
        return true;
    }

    // Uses default stream formatting with six significant digits, so 1e6 prints as "1e+06" and
    // 2483.5 as "2483.5".
    static std::string Decimal(double value)
    {
        std::ostringstream text;
        text << value;
        return text.str();
    }

    void Tester(const toml::value& table)
    {
        TesterSettings& tester = m_options.tester;
        Table(table, "tester",
              {
                  {"address", [&](const toml::value& v) { Address(v, tester.address); }},
                  {"shared",
                   [&](const toml::value& v) {
                       if (!v.is_boolean()) return Error(v, "true or false is needed here");
                       tester.shared = v.as_boolean();
                   }},
                  {"frequency_mhz",
                   [&](const toml::value& v) {
                       double mhz = 0.0;
                       // The band check runs first, then the carrier check. For example, 2500 gets
                       // the range message, while 2402 passes the range and gets the 2441 message.
                       if (!Number(v, 2400.0, 2483.5, mhz)) return;
                       if (mhz != kRadioTestCarrierMHz)
                           return Error(v, "the headsets' radio test transmits at 2441 MHz only");
                       tester.carrierMHz = static_cast<float>(mhz);
                   }},
                  {"cw_level_dbm", [&](const toml::value& v) { Number(v, -70.0, 30.0, tester.cwLevelDbm); }},
                  {"lock_wait_s", [&](const toml::value& v) { Number(v, 0.0, 600.0, tester.lockWaitSeconds); }},
                  {"loss_db", [&](const toml::value& v) { Loss(v); }},
              });
    }

    // A single number fills every port's loss. A list needs exactly kRfPorts entries, each checked
    // on its own, so one bad entry leaves the others set.
    void Loss(const toml::value& v)
    {
        constexpr double kLeast = -10.0, kMost = 60.0;
        float all = 0.0f;
        if (v.is_integer() || v.is_floating()) {
            if (Number(v, kLeast, kMost, all)) m_options.portLossDb.fill(all);
            return;
        }
        if (!v.is_array() || v.as_array().size() != static_cast<size_t>(kRfPorts))
            return Error(v, "loss_db is one number for every RF port or a list of 4, for RF ports 1 to 4");
        for (size_t port = 0; port < m_options.portLossDb.size(); ++port)
            Number(v.as_array()[port], kLeast, kMost, m_options.portLossDb[port]);
    }

    void Calibration(const toml::value& table)
    {
        SearchSettings& search = m_options.calibration.search;
        // The order of the bounds is checked here only when both were read and passed. A file that
        // sets only trim_max leaves the comparison with the default minimum to
        // CheckStationOptions.
        bool haveMin = false, haveMax = false;
        Table(table, "calibration",
              {
                  {"limit_hz", [&](const toml::value& v) { Number(v, 1.0, 1e6, search.limitHz); }},
                  {"trim_min", [&](const toml::value& v) { haveMin = Integer(v, -32768, 65535, search.range.min); }},
                  {"trim_max", [&](const toml::value& v) { haveMax = Integer(v, -32768, 65535, search.range.max); }},
                  {"probe_steps", [&](const toml::value& v) { Integer(v, 1, 1000, search.probeSteps); }},
                  {"repeatability_hz",
                   [&](const toml::value& v) { Number(v, 0.0, 1e6, m_options.calibration.repeatabilityHz); }},
                  {"guard_band_hz",
                   [&](const toml::value& v) { Number(v, 0.0, 1e6, m_options.calibration.guardBandHz); }},
                  {"repeats", [&](const toml::value& v) { Integer(v, 1, 15, m_options.calibration.repeats); }},
                  {"centring",
                   [&](const toml::value& v) {
                       if (!v.is_boolean()) return Error(v, "true or false is needed here");
                       search.centre = v.as_boolean();
                   }},
              });
        if (haveMin && haveMax && search.range.max < search.range.min) Error(table, "trim_max is below trim_min");
    }

    void Chip(const toml::value& table)
    {
        ChipSettings& chip = m_options.chip;
        Table(table, "chip",
              {
                  {"config_db",
                   [&](const toml::value& v) {
                       // Text must succeed before the ':' check. A value without ':' is stored and
                       // its error recorded, and any error discards the whole read.
                       if (Text(v, chip.configDatabase) && chip.configDatabase.find(':') == std::string::npos)
                           Error(v, "config_db is FILE:SET, the database and its configuration set");
                   }},
                  {"steps_by_reset",
                   [&](const toml::value& v) {
                       if (!v.is_boolean()) return Error(v, "true or false is needed here");
                       chip.stepsByReset = v.as_boolean();
                   }},
              });
    }

    void Golden(const toml::value& table)
    {
        GoldenSettings& golden = m_options.goldenSettings;
        Table(table, "golden",
              {
                  {"reference_hz",
                   [&](const toml::value& v) {
                       // The flag follows Number's result, so a reference out of range leaves it
                       // false. CheckStationOptions requires the flag whenever a golden bay
                       // exists.
                       m_options.goldenReferenceGiven = Number(v, -1e6, 1e6, golden.referenceHz);
                   }},
                  {"drift_limit_hz", [&](const toml::value& v) { Number(v, 1.0, 1e6, golden.driftLimitHz); }},
                  {"every_hours", [&](const toml::value& v) { Number(v, 0.01, 24.0 * 366, golden.everyHours); }},
              });
    }

    void Bays(const toml::value& bays)
    {
        if (!bays.is_array()) return Error(bays, "bays are given as [[bay]] tables");
        // Bays are counted from 1 for their default label: the third becomes "bay3" unless a name
        // key replaces it.
        int index = 0;
        for (const toml::value& bay : bays.as_array()) {
            ++index;
            HeadsetSpec spec;
            spec.label = "bay" + std::to_string(index);
            spec.origin = Where(bay);
            // These flags are set only when the value parsed. A bay whose device or port is bad
            // already has its own error, and it is dropped rather than stored half filled.
            bool haveDevice = false, haveRfPort = false;
            Table(bay, "bay",
                  {
                      {"name",
                       [&](const toml::value& v) {
                           if (!Text(v, spec.label)) return;
                           if (!ValidHeadsetLabel(spec.label))
                               Error(v, "a bay's name is 1 to 32 letters, digits, '-', '_' or '.'");
                       }},
                      {"device",
                       [&](const toml::value& v) {
                           std::string why;
                           if (!Text(v, spec.deviceText)) return;
                           if (!ParseDeviceAddress(spec.deviceText, spec.device, why)) return Error(v, why);
                           haveDevice = true;
                       }},
                      {"rf_port", [&](const toml::value& v) { haveRfPort = Integer(v, 1, kRfPorts, spec.rfPort); }},
                      {"tester", [&](const toml::value& v) { Address(v, spec.tester); }},
                      {"env", [&](const toml::value& v) { Environment(v, spec); }},
                  });
            // A bay that is not a table was already reported by Table, so the key checks below do
            // not apply to it.
            if (!bay.is_table()) continue;
            // Presence is checked on the table itself, apart from the flags, so an absent key and
            // a bad value give different messages.
            if (!bay.contains("device")) Error(bay, "the bay " + spec.label + " has no device");
            if (!bay.contains("rf_port")) Error(bay, "the bay " + spec.label + " has no rf_port");
            if (!haveDevice || !haveRfPort) continue;
            // The bay named kGoldenHeadsetName is kept apart from the headsets list in its own
            // field.
            if (spec.label == kGoldenHeadsetName) {
                m_options.haveGolden = true;
                m_options.golden = spec;
            } else {
                m_options.headsets.push_back(spec);
            }
        }
    }

    // A headset's process is given its settings as one text of comma-separated fields.
    void Address(const toml::value& v, std::string& to)
    {
        std::string read;
        if (!Text(v, read)) return;
        if (read.empty() || read.find(',') != std::string::npos)
            return Error(v, "a tester address is not empty and holds no comma");
        to = read;
    }

    // Each entry must be text. A name holding '=' or ',' or a value holding ',' would break the
    // comma-separated settings text. Such an entry gets its own error and is skipped.
    void Environment(const toml::value& v, HeadsetSpec& spec)
    {
        if (!v.is_table()) return Error(v, "env is a table of NAME = \"VALUE\"");
        for (const auto& variable : v.as_table()) {
            std::string value;
            if (!Text(variable.second, value)) continue;
            if (variable.first.find_first_of("=,") != std::string::npos || value.find(',') != std::string::npos) {
                Error(variable.second, "an environment variable's name holds no '=' or ',', and its value no ','");
                continue;
            }
            spec.environment.emplace_back(variable.first, value);
        }
    }

    // Line and column are kept beside the message so Report can sort the faults by position.
    struct Found {
        unsigned line;
        unsigned column;
        std::string message;
    };

    const std::string& m_name;
    StationOptions& m_options;
    std::vector<std::string>& m_errors;
    std::vector<Found> m_found;
};

// toml11 reports a syntax error as a block of text that points at the fault with a caret
// under the line it quotes; the exception's own column is the line's start.
std::string SyntaxError(const toml::syntax_error& error, const std::string& name)
{
    const std::string text = error.what();
    const unsigned line = error.location().line();
    unsigned column = error.location().column();
    // Only the first line of toml11's text forms the message. A leading "[error] " and a
    // "toml::...: " scope are removed, so "[error] toml::parse_key: bad key" becomes "bad key".
    std::string message = text.substr(0, text.find('\n'));
    const std::string errorMark = "[error] ";
    if (message.compare(0, errorMark.size(), errorMark) == 0) message.erase(0, errorMark.size());
    const size_t scope = message.find(": ");
    if (message.compare(0, 6, "toml::") == 0 && scope != std::string::npos) message.erase(0, scope + 2);

    std::istringstream lines(text);
    std::string quoted, below;
    // A quoted source line reads "  12 | text", with the number padded by spaces. Only a line
    // whose first non-space is this mark counts, so source text that happens to hold "12 | " is
    // skipped.
    const std::string lineMark = std::to_string(line) + " | ";
    bool found = false;
    while (!found && std::getline(lines, quoted)) {
        const size_t at = quoted.find(lineMark);
        if (at == std::string::npos || quoted.find_first_not_of(' ') != at) continue;
        if (!std::getline(lines, below)) break;
        // bar is the position of the '|' after the number, and the line below must have its own
        // '|' there. The column is counted from two past it: with bar 3 and the caret at 9, the
        // column is 9 − 5 + 1 = 5.
        const size_t bar = at + lineMark.size() - 2;
        const size_t caret = below.find('^');
        if (below.size() > bar && below[bar] == '|' && caret != std::string::npos && caret > bar + 1) {
            column = static_cast<unsigned>(caret - (bar + 2) + 1);
            // Text after the run of carets and dashes is a hint, added in parentheses unless it is
            // just "here".
            const size_t hint = below.find_first_not_of("^-", caret);
            const size_t hintStart = hint == std::string::npos ? hint : below.find_first_not_of(' ', hint);
            if (hintStart != std::string::npos && below.compare(hintStart, std::string::npos, "here") != 0)
                message += " (" + below.substr(hintStart) + ")";
            found = true;
        }
    }
    // When no quoted line matched, the exception's own line and column are used.
    return name + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

}  // namespace

bool ReadStationText(const std::string& text, const std::string& name, StationOptions& options,
                     std::vector<std::string>& errors)
{
    // Only errors added after this point decide failure, so the caller's list may already hold
    // messages.
    const size_t before = errors.size();
    toml::value root;
    try {
        std::istringstream stream(text);
        root = toml::parse(stream, name);
    } catch (const toml::syntax_error& error) {
        errors.push_back(SyntaxError(error, name));
        return false;
    } catch (const std::exception& error) {
        errors.push_back(name + ": " + error.what());
        return false;
    }
    // Reading into a copy keeps `options` unchanged on any fault. Headsets and the golden flag
    // start empty, so the file's bays replace earlier ones instead of adding to them.
    StationOptions read = options;
    read.headsets.clear();
    read.haveGolden = false;
    FileReader reader(name, read, errors);
    reader.Read(root);
    reader.Report();
    if (errors.size() != before) return false;
    options = read;
    return true;
}

bool ReadStationFile(const std::string& path, StationOptions& options, std::vector<std::string>& errors)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        errors.push_back(path + ": the station file cannot be read");
        return false;
    }
    // One byte past the limit is requested, so a file larger than kLargestFile shows itself
    // without being read in full. A shorter file only reaches end of file, which bad() does not
    // count.
    std::string text(static_cast<size_t>(kLargestFile) + 1, '\0');
    file.read(&text[0], kLargestFile + 1);
    if (file.bad()) {
        errors.push_back(path + ": the station file cannot be read");
        return false;
    }
    // gcount is the number of bytes that arrived, e.g. 300 for a 300-byte file, so the buffer
    // shrinks to the real text.
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > static_cast<size_t>(kLargestFile)) {
        errors.push_back(path + ": larger than a station file can be (1 MiB)");
        return false;
    }
    return ReadStationText(text, path, options, errors);
}

}  // namespace trimstation

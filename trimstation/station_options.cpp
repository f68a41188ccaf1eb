#include "station_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>

namespace trimstation {

namespace {

constexpr int kMostParallelHeadsets = 4;  // one per RF port of a tester

std::string Decimal(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

bool ParseStationOptions(int argc, char** argv, StationOptions& options, std::string& message, int& status)
{
    CLI::App app{"trim-station: calibrates the crystal trim of headsets on an RF tester"};
    std::vector<std::string> headsets;
    SearchSettings& search = options.calibration.search;
    bool exclusive = false;
    app.add_option("--headset", headsets,
                   "a headset: name=LABEL,device=usb:T[:NAME]|spi|usbspi:P|port:NAME,rf=1-4,tester=ADDR,env=NAME=VALUE")
        ->required();
    app.add_option("--tester", options.tester.address, "the tester's address: GPIB digits or an IP address");
    app.add_option("--station", options.station, "this station's name in the records");
    app.add_option("--limit", search.limitHz, "largest carrier offset that passes, Hz")->check(CLI::Range(1.0, 1e6));
    app.add_option("--trim-min", search.range.min, "smallest trim");
    app.add_option("--trim-max", search.range.max, "largest trim");
    app.add_option("--probe-steps", search.probeSteps, "trim steps between the first two measurements")
        ->check(CLI::Range(1, 1000));
    app.add_option("--loss", options.tester.lossDb, "external loss between the headset and the tester, dB");
    app.add_option("--cw-level", options.tester.cwLevelDbm, "analyser reference level for the carrier, dBm");
    app.add_flag("--exclusive", exclusive, "the tester serves this station alone (no user locks)");
    app.add_option("--config-db", options.chip.configDatabase,
                   "configuration database of QCC chips, FILE:SET (default: hydracore_config.sdb:QCC514X_CONFIG "
                   "in the current directory)");
    app.add_flag("--steps-by-reset", options.chip.stepsByReset,
                 "QCC chips: store each search step's trim and reset, instead of the live trim (slower)");
    app.add_option("--records", options.recordsFolder, "folder that receives one record file per headset");
    app.add_option("--library-dir", options.libraryFolder, "folder of Plover and Heron (default: beside this program)");
    app.add_flag("--json", options.json, "one JSON object per headset on standard output");
    app.add_option("--parallel", options.parallel, "headsets calibrated at once, each in a process of its own")
        ->check(CLI::Range(1, kMostParallelHeadsets));
    app.add_flag("--child", options.child, "")->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        message = error.get_exit_code() == 0 ? app.help() : std::string(error.what()) + "\n" + app.help();
        status = error.get_exit_code() == 0 ? kExitAllPassed : kExitUsage;
        return false;
    }
    options.tester.shared = !exclusive;
    if (search.range.max < search.range.min) {
        message = "--trim-max is below --trim-min";
        status = kExitUsage;
        return false;
    }
    for (size_t i = 0; i < headsets.size(); ++i) {
        HeadsetSpec spec;
        std::string why;
        if (!ParseHeadsetSpec(headsets[i], static_cast<int>(i + 1), spec, why)) {
            message = "--headset " + headsets[i] + ": " + why;
            status = kExitUsage;
            return false;
        }
        for (const HeadsetSpec& other : options.headsets) {
            if (other.label == spec.label) {
                message = "two headsets are named " + spec.label;
                status = kExitUsage;
                return false;
            }
        }
        if (spec.tester.empty() && options.tester.address.empty()) {
            message = "headset " + spec.label + " has no tester: give --tester or tester= in its --headset";
            status = kExitUsage;
            return false;
        }
        options.headsets.push_back(spec);
    }
    if (options.child && options.headsets.size() != 1) {
        message = "--child takes one headset";
        status = kExitUsage;
        return false;
    }
    return true;
}

std::vector<std::string> ChildArguments(const StationOptions& options, size_t index)
{
    const SearchSettings& search = options.calibration.search;
    std::vector<std::string> arguments{"--child", "--headset", HeadsetSpecText(options.headsets[index]),
                                       "--station", options.station,
                                       "--limit", Decimal(search.limitHz),
                                       "--trim-min", std::to_string(search.range.min),
                                       "--trim-max", std::to_string(search.range.max),
                                       "--probe-steps", std::to_string(search.probeSteps),
                                       "--loss", Decimal(options.tester.lossDb),
                                       "--cw-level", Decimal(options.tester.cwLevelDbm)};
    if (!options.tester.address.empty()) arguments.insert(arguments.end(), {"--tester", options.tester.address});
    if (!options.tester.shared) arguments.push_back("--exclusive");
    if (!options.chip.configDatabase.empty())
        arguments.insert(arguments.end(), {"--config-db", options.chip.configDatabase});
    if (options.chip.stepsByReset) arguments.push_back("--steps-by-reset");
    if (!options.recordsFolder.empty()) arguments.insert(arguments.end(), {"--records", options.recordsFolder});
    if (!options.libraryFolder.empty()) arguments.insert(arguments.end(), {"--library-dir", options.libraryFolder});
    if (options.json) arguments.push_back("--json");
    return arguments;
}

}  // namespace trimstation

/*
 * Builds StationOptions from the command line and an optional station file, checks them, and turns
 * one headset's settings back into arguments for a child process. ParseStationOptions first reads
 * the arguments with CLI11 into a separate StationOptions. It then reads the station file over
 * fresh defaults and applies only the options that actually appeared. The precedence is therefore
 * defaults, then file, then command line. CheckStationOptions catches combinations that no single
 * field check sees, and ChildArguments writes the merged settings out as flags that a --child run
 * parses again.
 */
#include "station_options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>

#include "station_file.h"

namespace trimstation {

namespace {

constexpr int kMostParallelHeadsets = kRfPorts;  // one per RF port of a tester

// %.9g keeps nine significant digits, enough for a float to read back as the same float in the
// child. For example, 1.2f prints as 1.20000005.
std::string Decimal(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// An empty origin gives no prefix at all.
std::string At(const HeadsetSpec& headset) { return headset.origin.empty() ? std::string() : headset.origin + ": "; }

// A headset's own tester wins over the station's. If both are empty, the headset has no tester.
std::string TesterOf(const HeadsetSpec& headset, const StationOptions& options)
{
    return headset.tester.empty() ? options.tester.address : headset.tester;
}

}  // namespace

// Returns at the first fault found, with a single message in why.
bool CheckStationOptions(const StationOptions& options, std::string& why)
{
    if (options.headsets.empty()) {
        why = "no headset to calibrate: give --headset or [[bay]] tables in the station file";
        return false;
    }
    const SearchSettings& search = options.calibration.search;
    if (search.range.max < search.range.min) {
        why = "the largest trim " + std::to_string(search.range.max) + " is below the smallest " +
              std::to_string(search.range.min);
        return false;
    }
    // The negated comparison also rejects a NaN threshold, not only zero or a negative one.
    if (!(options.calibration.ThresholdHz() > 0)) {
        why = "the guard band (" + Decimal(options.calibration.GuardBandHz()) + " Hz) leaves nothing of the limit (" +
              Decimal(search.limitHz) + " Hz)";
        return false;
    }
    // The golden unit joins the list, so its name, tester and port are checked against every
    // headset too.
    std::vector<const HeadsetSpec*> all;
    for (const HeadsetSpec& headset : options.headsets) all.push_back(&headset);
    if (options.haveGolden) all.push_back(&options.golden);
    for (size_t i = 0; i < all.size(); ++i) {
        const HeadsetSpec& headset = *all[i];
        if (TesterOf(headset, options).empty()) {
            why = At(headset) + "headset " + headset.label +
                  " has no tester: give --tester, the station file's [tester] address or the headset's own";
            return false;
        }
        // Each pair is compared once (j < i). The message names the later headset, whose origin
        // gives its file position or --headset number.
        for (size_t j = 0; j < i; ++j) {
            const HeadsetSpec& other = *all[j];
            if (other.label == headset.label) {
                why = At(headset) + "two headsets are named " + headset.label;
                return false;
            }
            // One coupler per RF port: two headsets on one port would each read the
            // other's carrier.
            if (other.rfPort == headset.rfPort && TesterOf(other, options) == TesterOf(headset, options)) {
                // Ports may repeat on different testers, since the comparison uses each headset's
                // resolved tester.
                why = At(headset) + "headsets " + other.label + " and " + headset.label + " are both on RF port " +
                      std::to_string(headset.rfPort) + " of tester " + TesterOf(headset, options);
                return false;
            }
        }
    }
    // Without the user locks nothing keeps one station's measurement apart from another's
    // carrier, so an unshared tester measures one headset at a time.
    if (!options.tester.shared && options.parallel > 1 && options.headsets.size() > 1) {
        why = "an unshared tester (--exclusive, or shared = false) measures one headset at a time: --parallel " +
              std::to_string(options.parallel) +
              " would let each station read the others' carriers; use --parallel 1 or shared mode";
        return false;
    }
    // The golden unit and its reference reading must come as a pair; either one without the other
    // is refused.
    if (options.haveGolden && !options.goldenReferenceGiven) {
        why = At(options.golden) +
              "the golden unit has no reference reading: give [golden] reference_hz or --golden-reference";
        return false;
    }
    if (!options.haveGolden && options.goldenReferenceGiven) {
        why = "a golden reference reading is set, but no headset is named " + std::string(kGoldenHeadsetName);
        return false;
    }
    return true;
}

bool ParseStationOptions(int argc, char** argv, StationOptions& options, std::string& message, int& status)
{
    CLI::App app{"trim-station: calibrates the crystal trim of headsets on an RF tester"};
    // The command line is read into `given`; the station file then fills `options`, and
    // each option the command line holds overrides what the file set.
    StationOptions given;
    // --headset may be repeated. Its texts are parsed only after the station file is read, so they
    // can replace the file's bays.
    std::vector<std::string> headsets;
    SearchSettings& search = given.calibration.search;
    bool exclusive = false;
    bool noCentring = false;
    // --loss is one number for every port, spread by fill when its override runs.
    float loss = 0.0f;
    // Each entry pairs a CLI option with the assignment that copies its value into the final
    // options. An entry runs only if its option appeared, so a default never overwrites a value
    // from the file.
    std::vector<std::pair<CLI::Option*, std::function<void()>>> overrides;
    auto over = [&](CLI::Option* option, std::function<void()> apply) {
        overrides.emplace_back(option, std::move(apply));
    };

    app.add_option("--config", given.stationFile, "the station file (TOML); options given here override it");
    app.add_flag("--check-config", given.checkOnly, "check the station file and the options, then stop");
    app.add_option("--headset", headsets,
                   "a headset: name=LABEL,device=usb:T[:NAME]|spi|usbspi:P|port:NAME,rf=1-4,tester=ADDR,env=NAME=VALUE "
                   "(replaces the station file's bays)");
    over(app.add_option("--tester", given.tester.address, "the tester's address: GPIB digits or an IP address"),
         [&] { options.tester.address = given.tester.address; });
    over(app.add_option("--station", given.station, "this station's name in the records"),
         [&] { options.station = given.station; });
    over(app.add_option("--limit", search.limitHz, "largest carrier offset that passes, Hz")
             ->check(CLI::Range(1.0, 1e6)),
         [&] { options.calibration.search.limitHz = search.limitHz; });
    over(app.add_option("--trim-min", search.range.min, "smallest trim"),
         [&] { options.calibration.search.range.min = search.range.min; });
    over(app.add_option("--trim-max", search.range.max, "largest trim"),
         [&] { options.calibration.search.range.max = search.range.max; });
    over(app.add_option("--probe-steps", search.probeSteps, "trim steps between the first two measurements")
             ->check(CLI::Range(1, 1000)),
         [&] { options.calibration.search.probeSteps = search.probeSteps; });
    over(app.add_option("--repeatability", given.calibration.repeatabilityHz,
                        "one CW reading's standard deviation on this tester and cable, Hz")
             ->check(CLI::Range(0.0, 1e6)),
         [&] { options.calibration.repeatabilityHz = given.calibration.repeatabilityHz; });
    over(app.add_option("--guard-band", given.calibration.guardBandHz,
                        "the verify passes within the limit less this, Hz (default: three repeatabilities)")
             ->check(CLI::Range(0.0, 1e6)),
         [&] { options.calibration.guardBandHz = given.calibration.guardBandHz; });
    over(app.add_option("--repeats", given.calibration.repeats,
                        "readings of a verify that falls near the limit; the median decides")
             ->check(CLI::Range(1, 15)),
         [&] { options.calibration.repeats = given.calibration.repeats; });
    over(app.add_flag("--no-centring", noCentring,
                      "keep the first trim found within the limit, untried against its neighbour"),
         [&] { options.calibration.search.centre = !noCentring; });
    over(app.add_option("--loss", loss, "external loss between the headset and the tester, dB, on every RF port"),
         [&] { options.portLossDb.fill(loss); });
    over(app.add_option("--cw-level", given.tester.cwLevelDbm, "analyser reference level for the carrier, dBm"),
         [&] { options.tester.cwLevelDbm = given.tester.cwLevelDbm; });
    over(app.add_option("--lock-wait", given.tester.lockWaitSeconds,
                        "seconds a request for the tester's RF lock may be refused before the headset fails")
             ->check(CLI::Range(0.0, 600.0)),
         [&] { options.tester.lockWaitSeconds = given.tester.lockWaitSeconds; });
    over(app.add_flag("--exclusive", exclusive, "the tester serves this station alone (no user locks)"),
         [&] { options.tester.shared = !exclusive; });
    over(app.add_option("--records", given.recordsFolder, "folder that receives one record file per headset"),
         [&] { options.recordsFolder = given.recordsFolder; });
    over(app.add_option("--library-dir", given.libraryFolder,
                        "folder of Plover and Heron (default: beside this program)"),
         [&] { options.libraryFolder = given.libraryFolder; });
    over(app.add_flag("--json", given.json, "one JSON object per headset on standard output"),
         [&] { options.json = given.json; });
    over(app.add_option("--parallel", given.parallel, "headsets calibrated at once, each in a process of its own")
             ->check(CLI::Range(1, kMostParallelHeadsets)),
         [&] { options.parallel = given.parallel; });
    over(app.add_option("--golden-reference", given.goldenSettings.referenceHz,
                        "the golden unit's reference carrier offset, Hz"),
         [&] {
             options.goldenSettings.referenceHz = given.goldenSettings.referenceHz;
             options.goldenReferenceGiven = true;
         });
    over(app.add_option("--golden-drift", given.goldenSettings.driftLimitHz,
                        "largest drift of the golden unit's reading from its reference, Hz")
             ->check(CLI::Range(1.0, 1e6)),
         [&] { options.goldenSettings.driftLimitHz = given.goldenSettings.driftLimitHz; });
    over(app.add_option("--golden-hours", given.goldenSettings.everyHours,
                        "hours between two measurements of the golden unit")
             ->check(CLI::Range(0.01, 24.0 * 366)),
         [&] { options.goldenSettings.everyHours = given.goldenSettings.everyHours; });
    over(app.add_option("--config-db", given.chip.configDatabase,
                        "configuration database of QCC chips, FILE:SET (default: hydracore_config.sdb:QCC514X_CONFIG "
                        "in the current directory)"),
         [&] { options.chip.configDatabase = given.chip.configDatabase; });
    over(app.add_flag("--steps-by-reset", given.chip.stepsByReset,
                      "QCC chips: store each search step's trim and reset, instead of the live trim (slower)"),
         [&] { options.chip.stepsByReset = given.chip.stepsByReset; });
    app.add_flag("--child", given.child, "")->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help with exit code 0, which gives the help text and a success status.
        // Any other parse error puts its message above the help.
        message = error.get_exit_code() == 0 ? app.help() : std::string(error.what()) + "\n" + app.help();
        status = error.get_exit_code() == 0 ? kExitAllPassed : kExitUsage;
        return false;
    }

    // The options restart from defaults. Only these three fields are copied across before the file
    // is read, since no override entry carries them.
    options = StationOptions();
    options.stationFile = given.stationFile;
    options.checkOnly = given.checkOnly;
    options.child = given.child;
    if (!options.stationFile.empty()) {
        std::vector<std::string> errors;
        if (!ReadStationFile(options.stationFile, options, errors)) {
            for (const std::string& error : errors) message += (message.empty() ? "" : "\n") + error;
            status = kExitUsage;
            return false;
        }
    }
    // count() above zero means the option appeared on the command line. Flags count too, so
    // --exclusive turns shared off even when the file set it on.
    for (const auto& option : overrides)
        if (option.first->count() > 0) option.second();

    // Headsets on the command line replace the file's bays; the file's golden unit stays
    // unless the command line names one of its own.
    if (!headsets.empty()) options.headsets.clear();
    // goldenGiven catches a second golden among the --headset values. One golden from the command
    // line replaces the file's golden.
    bool goldenGiven = false;
    for (size_t i = 0; i < headsets.size(); ++i) {
        HeadsetSpec spec;
        std::string why;
        if (!ParseHeadsetSpec(headsets[i], static_cast<int>(i + 1), spec, why)) {
            message = "--headset " + headsets[i] + ": " + why;
            status = kExitUsage;
            return false;
        }
        // The origin names the headset's place among the --headset values, e.g. the second becomes
        // "--headset 2".
        spec.origin = "--headset " + std::to_string(i + 1);
        // In a child process a golden-named headset stays in headsets, so the single-headset check
        // below counts it.
        if (spec.label == kGoldenHeadsetName && !options.child) {
            if (goldenGiven) {
                message = spec.origin + ": two headsets are named " + spec.label;
                status = kExitUsage;
                return false;
            }
            goldenGiven = true;
            options.haveGolden = true;
            options.golden = spec;
        } else {
            options.headsets.push_back(spec);
        }
    }
    std::string why;
    if (!CheckStationOptions(options, why)) {
        message = why;
        status = kExitUsage;
        return false;
    }
    // This check comes after CheckStationOptions, so a child still gets the tester, port and name
    // checks.
    if (options.child && options.headsets.size() != 1) {
        message = "--child takes one headset";
        status = kExitUsage;
        return false;
    }
    // --check-config ends here with a success status and a summary such as "station.toml: good, 3
    // headsets and the golden unit". Returning false tells the caller not to go on.
    if (options.checkOnly) {
        message = (options.stationFile.empty() ? std::string("the options") : options.stationFile) + ": good, " +
                  std::to_string(options.headsets.size()) + (options.headsets.size() == 1 ? " headset" : " headsets") +
                  (options.haveGolden ? " and the golden unit" : "");
        status = kExitAllPassed;
        return false;
    }
    return true;
}

std::vector<std::string> ChildArguments(const StationOptions& options, size_t index)
{
    const SearchSettings& search = options.calibration.search;
    // index must be within headsets. The loss passed is the one for the headset's own RF port:
    // rfPort 2 takes portLossDb[1].
    const HeadsetSpec& headset = options.headsets[index];
    std::vector<std::string> arguments{"--child",
                                       "--headset",
                                       HeadsetSpecText(headset),
                                       "--station",
                                       options.station,
                                       "--limit",
                                       Decimal(search.limitHz),
                                       "--trim-min",
                                       std::to_string(search.range.min),
                                       "--trim-max",
                                       std::to_string(search.range.max),
                                       "--probe-steps",
                                       std::to_string(search.probeSteps),
                                       "--loss",
                                       Decimal(options.portLossDb[headset.rfPort - 1]),
                                       "--cw-level",
                                       Decimal(options.tester.cwLevelDbm),
                                       "--lock-wait",
                                       Decimal(options.tester.lockWaitSeconds),
                                       "--repeatability",
                                       Decimal(options.calibration.repeatabilityHz),
                                       "--repeats",
                                       std::to_string(options.calibration.repeats)};
    // A negative guard band is not passed, so the child keeps its own default for it.
    if (options.calibration.guardBandHz >= 0)
        arguments.insert(arguments.end(), {"--guard-band", Decimal(options.calibration.guardBandHz)});
    if (!search.centre) arguments.push_back("--no-centring");
    // Empty texts and false flags are left out, so the child's own defaults stand for them.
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

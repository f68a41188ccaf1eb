// heron-cli: Heron from a terminal, for bringing up a station without writing a program.
// It connects (address, port, shared), runs one of the measurement exports with its
// arguments given as options (as often as --repeat says), prints the results or the
// failure text (as JSON with --json) and disconnects. Exit status 0 when every call
// returned 0, else 1.
//
//   heron-cli --address 192.168.0.10 --port 2 --shared bt-power --frequency 2441
//   heron-cli --address 14 connect
//   heron-cli --address 192.168.0.10 --port 2 --shared --lock-wait 4000 bt-offset
// After a measurement that failed or read 999, it prints what MT8870A_fnLastFault
// reports: the kind of fault and the tester's error queue.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Heron.h"
#include "json_text.h"

namespace heroncli {
namespace {

// The exports return 0 on success, so each call's status is compared with this value.
constexpr int kOk = 0;
// The process exit status when the connect, any run or the disconnect returned something other
// than 0.
constexpr int kExitFailed = 1;

// One result of a call: its name and value as printed.
using Results = std::vector<std::pair<std::string, double>>;

// One export call as printed: the results are shown only when status is kOk, the failure text only
// when it is not. testerErrors is filled only from MT8870A_fnLastFault.
struct Outcome {
    int status = kOk;
    Results results;
    std::string failure;
    std::string testerErrors;  // the tester's error queue, when the call reads it
};

using platform::JsonString;

// Prints one line per call. With json it builds an object of call, run and status, then either a
// results object or a failure string. Without json it prints "name: ok k=v ..." or "name: failed:
// text". Values use %.6g, so 2402.0 prints as 2402 and 0.0000001 as 1e-07.
void Print(const std::string& call, int run, const Outcome& outcome, bool json)
{
    if (json) {
        std::string line = "{\"call\":" + JsonString(call) + ",\"run\":" + std::to_string(run) +
                           ",\"status\":" + std::to_string(outcome.status);
        if (outcome.status == kOk) {
            line += ",\"results\":{";
            for (size_t i = 0; i < outcome.results.size(); ++i) {
                char value[64];
                std::snprintf(value, sizeof value, "%.6g", outcome.results[i].second);
                // The first result gets no leading comma, so two results give {"a":1,"b":2}.
                line += (i ? "," : "") + JsonString(outcome.results[i].first) + ":" + value;
            }
            line += "}";
            // Tester errors appear only on the success branch; a fault report that read its queue
            // has status 0.
            if (!outcome.testerErrors.empty()) line += ",\"tester\":" + JsonString(outcome.testerErrors);
        } else {
            line += ",\"failure\":" + JsonString(outcome.failure);
        }
        // The object's closing brace is added here, so both branches end with a single "}".
        std::printf("%s}\n", line.c_str());
        return;
    }
    if (outcome.status != kOk) {
        std::printf("%s: failed: %s\n", call.c_str(), outcome.failure.c_str());
        return;
    }
    std::printf("%s: ok", call.c_str());
    for (const auto& result : outcome.results) std::printf(" %s=%.6g", result.first.c_str(), result.second);
    if (!outcome.testerErrors.empty()) std::printf(" tester: %s", outcome.testerErrors.c_str());
    std::printf("\n");
}

// The arguments of every export. The defaults fit the simulated device under test
// (DH5 packets of 339 bytes of PRBS9 from 001122334455 on 2402 MHz, 802.11n on the same
// channel), so that a run against mt8870a-sim passes as it is (WLAN transmitter tests
// need the device on a WLAN channel: mt8870a-sim --device-carrier 2437, --frequency 2437).
struct Arguments {
    int mode = 0;
    double frequencyMHz = 2402;
    int packetType = 2;
    int payloadLength = 339;
    int pattern = 2;
    std::string bdAddress = "001122334455";
    double lossDb = 0;
    double cwLevelDbm = 0;
    double cwFrequencyMHz = 2402;
    std::string waveform = "BT_DH1_PRBS9";
    // How often the tester's sequence plays the waveform within one call; this is separate from
    // --repeat, which repeats the whole export call.
    int repeatCount = 100;
    double levelDbm = -70;
    int standard = 2;
    // These choose which WLAN results to measure; the results not chosen come back as 999 from the
    // export.
    bool power = true, evm = true, evmToo = false, spectrum = true, fullPacket = false;
};

}  // namespace
}  // namespace heroncli

using namespace heroncli;

int main(int argc, char** argv)
{
    std::string address;
    int port = 1;
    bool shared = false;
    bool json = false;
    int repeat = 1;
    // -1 means no lock bound and selects MT8870A_fnConnet; any value from --lock-wait (0 or more)
    // selects the lock-wait export.
    int lockWaitMs = -1;
    // Every subcommand binds its options to this one record, so the options that share a name
    // write to the same field.
    Arguments a;

    CLI::App app{"Heron from the command line: connect, measure, disconnect"};
    app.add_option("--address", address, "tester address: GPIB primary address digits or an IP address")->required();
    app.add_option("--port", port, "the station's RF port on the tester, 1 to 4");
    app.add_flag("--shared", shared, "shared tester: user locks, own LAN instance per port");
    // NonNegativeNumber allows 0, so the default of -1 can only stay when the option is absent.
    app.add_option("--lock-wait", lockWaitMs, "ms a user lock request may be refused before it fails")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--json", json, "one JSON object per call");
    app.add_option("--repeat", repeat, "run the measurement this many times")->check(CLI::PositiveNumber);
    // Exactly one subcommand must be given; "connect" counts as one but sets no call.
    app.require_subcommand(1);
    // The connection options may also follow the export's name.
    app.fallthrough();

    // Both Bluetooth transmitter subcommands get the same options; bt-offset adds its two CW
    // options after this.
    auto addBtTx = [&](CLI::App* c) {
        c->add_option("--mode", a.mode, "0 fixed packet analysis, 1 automatic detection");
        c->add_option("--frequency", a.frequencyMHz, "MHz");
        c->add_option("--packet-type", a.packetType, "0-8: DH1 DH3 DH5 2DH1 2DH3 2DH5 3DH1 3DH3 3DH5");
        c->add_option("--payload-length", a.payloadLength);
        c->add_option("--pattern", a.pattern, "0 10101010, 1 11110000, 2 PRBS9");
        c->add_option("--bd-address", a.bdAddress);
        c->add_option("--loss", a.lossDb, "cable loss, dB");
    };
    auto addRx = [&](CLI::App* c) {
        c->add_option("--frequency", a.frequencyMHz, "MHz");
        c->add_option("--loss", a.lossDb, "cable loss, dB");
        c->add_option("--waveform", a.waveform, "waveform file on the tester");
        c->add_option("--repeat-count", a.repeatCount, "how often the sequence plays the waveform");
        c->add_option("--level", a.levelDbm, "dBm");
    };
    // It has no options; choosing it only means that no measurement call is set, so the run
    // connects and disconnects.
    CLI::App* connect = app.add_subcommand("connect", "connect and disconnect only");
    CLI::App* btPower = app.add_subcommand("bt-power", "MT8870A_BT_fnTxMeasurePower");
    addBtTx(btPower);
    CLI::App* btOffset = app.add_subcommand("bt-offset", "MT8870A_BT_fnMeasureOffset");
    addBtTx(btOffset);
    btOffset->add_option("--cw-level", a.cwLevelDbm, "dBm");
    btOffset->add_option("--cw-frequency", a.cwFrequencyMHz, "MHz");
    CLI::App* btRx = app.add_subcommand("bt-rx", "MT8870A_BT_fnRxMeasure");
    addRx(btRx);
    CLI::App* wlanRx = app.add_subcommand("wlan-rx", "MT8870A_WLAN_fnRxMeasure");
    addRx(wlanRx);
    CLI::App* wlanTx = app.add_subcommand("wlan-tx", "MT8870A_WLAN_fnTxMeasureAll");
    wlanTx->add_option("--standard", a.standard, "0 802.11b, 1 802.11g/a, 2 802.11n, 3 802.11ac");
    wlanTx->add_option("--frequency", a.frequencyMHz, "MHz");
    wlanTx->add_option("--loss", a.lossDb, "cable loss, dB");
    // These booleans take the words true or false, while --full-packet is a flag that needs no
    // value.
    wlanTx->add_option("--power", a.power, "measure power (true/false)");
    wlanTx->add_option("--evm", a.evm, "measure EVM (true/false)");
    wlanTx->add_option("--evm-too", a.evmToo);
    wlanTx->add_option("--spectrum", a.spectrum, "measure the spectrum mask (true/false)");
    wlanTx->add_flag("--full-packet", a.fullPacket, "full packet channel estimation");
    // On a parse error, or on --help, CLI11_PARSE returns from main with CLI11's exit code, before
    // anything connects.
    CLI11_PARSE(app, argc, argv);

    // The connect exports set this to the new session even when the connect fails, so the
    // disconnect at the end still frees it.
    MT8870A_HANDLE handle = nullptr;
    Outcome connected;
    const bool bounded = lockWaitMs >= 0;
    connected.status = bounded ? MT8870A_fnConnetLockWait(address.c_str(), port, shared, lockWaitMs, &handle)
                               : MT8870A_fnConnet(address.c_str(), port, shared, &handle);
    // The connect exports give no failure text, so one is built here from the address.
    if (connected.status != kOk) connected.failure = "connect to " + address + " failed";
    Print(bounded ? "MT8870A_fnConnetLockWait" : "MT8870A_fnConnet", 1, connected, json);

    std::string name;
    std::function<Outcome()> call;
    // Only the parsed subcommand sets name and call; with "connect", call stays empty.
    if (btPower->parsed()) {
        name = "MT8870A_BT_fnTxMeasurePower";
        // The lambdas capture handle and a by reference; they run only after the connect has set
        // handle.
        call = [&] {
            Outcome o;
            double r1 = 0, r2 = 0, r3 = 0;
            CString failure;
            // Export arguments 3, 5 and 7 are passed as 0; the export stores them but nothing
            // reads them.
            o.status = MT8870A_BT_fnTxMeasurePower(handle, a.mode, 0, static_cast<float>(a.frequencyMHz), 0,
                                                   a.packetType, 0, a.payloadLength, a.pattern,
                                                   CString(a.bdAddress.c_str()), static_cast<float>(a.lossDb), &r1, &r2,
                                                   &r3, &failure);
            // The results are filled even on failure, but Print shows them only when the status is
            // 0.
            o.results = {{"result1", r1}, {"result2", r2}, {"result3", r3}};
            o.failure = failure.GetString();
            return o;
        };
    } else if (btOffset->parsed()) {
        name = "MT8870A_BT_fnMeasureOffset";
        call = [&] {
            Outcome o;
            float offset = 0;
            CString failure;
            o.status = MT8870A_BT_fnMeasureOffset(handle, a.mode, 0, static_cast<float>(a.frequencyMHz), 0,
                                                  a.packetType, 0, a.payloadLength, a.pattern,
                                                  CString(a.bdAddress.c_str()), static_cast<float>(a.lossDb),
                                                  static_cast<float>(a.cwLevelDbm),
                                                  static_cast<float>(a.cwFrequencyMHz), &offset, &failure);
            // A failed CW measurement still returns status 0, and the offset then reads 999, the
            // invalid value.
            o.results = {{"offset", offset}};
            o.failure = failure.GetString();
            return o;
        };
    } else if (btRx->parsed() || wlanRx->parsed()) {
        // bt is captured by value because it is a local of this block, which ends before the call
        // runs.
        const bool bt = btRx->parsed();
        name = bt ? "MT8870A_BT_fnRxMeasure" : "MT8870A_WLAN_fnRxMeasure";
        call = [&, bt] {
            Outcome o;
            CString failure;
            // Both receiver exports have the same signature, so one function pointer serves both.
            auto rx = bt ? MT8870A_BT_fnRxMeasure : MT8870A_WLAN_fnRxMeasure;
            o.status = rx(handle, 0, a.frequencyMHz, a.lossDb, a.waveform.c_str(), a.repeatCount, a.levelDbm, &failure);
            o.failure = failure.GetString();
            return o;
        };
    } else if (wlanTx->parsed()) {
        name = "MT8870A_WLAN_fnTxMeasureAll";
        call = [&] {
            Outcome o;
            double power = 0, evmB = 0, evmA = 0, spectrum = 0;
            CString failure;
            o.status = MT8870A_WLAN_fnTxMeasureAll(handle, a.standard, a.frequencyMHz, a.lossDb, a.power, a.evm,
                                                   a.evmToo, a.spectrum, &power, &evmB, &evmA, &spectrum, &failure,
                                                   a.fullPacket, false);
            o.results = {{"power", power}, {"evmB", evmB}, {"evmA", evmA}, {"spectrum", spectrum}};
            o.failure = failure.GetString();
            return o;
        };
    }
    (void)connect;

    bool allOk = connected.status == kOk;
    // No measurement runs when the connect failed or when no call was set.
    if (allOk && call) {
        for (int run = 1; run <= repeat; ++run) {
            // Each run calls the export again, and so sends the whole analyser or generator set-up
            // again.
            Outcome outcome = call();
            Print(name, run, outcome, json);
            allOk = allOk && outcome.status == kOk;
            // After every run the last fault is asked for. It is printed only when the query
            // failed or a fault was found, with the fault kind as a numeric result.
            Outcome fault;
            int kind = MT8870A_FAULT_NONE;
            CString errors;
            fault.status = MT8870A_fnLastFault(handle, &kind, &errors);
            // A failed query prints as failed with an empty failure text, because fault.failure is
            // never set.
            if (fault.status != kOk || kind != MT8870A_FAULT_NONE) {
                fault.results = {{"fault", kind}};
                fault.testerErrors = errors.GetString();
                Print("MT8870A_fnLastFault", run, fault, json);
            }
        }
    }
    Outcome disconnected;
    // The disconnect runs even after a failed connect; a null handle also returns 0.
    disconnected.status = MT8870A_fnDisConnet(handle);
    Print("MT8870A_fnDisConnet", 1, disconnected, json);
    // Exit 0 only if the connect, every run and the disconnect returned 0; the fault queries do
    // not count.
    return allOk && disconnected.status == kOk ? 0 : kExitFailed;
}

// mt8870a-sim: the simulated MT8870A on the network. Serves one tester box over VXI-11,
// its LAN instances inst0 to inst3 sharing one model (so stations on different RF ports
// contend for the same user locks), until SIGTERM or SIGINT.
//
//   mt8870a-sim [--listen 127.0.0.1] [--tester-faults KEYS] [--drop-at-read N]
//               [--stall-at-read N] [--stall-ms MS] [--refuse-link NAME]...
//               [--device-carrier MHZ] [--busy-polls N] [--control FILE] [--record FILE]
//               [--port-headset PORT=STATE_FILE]...
#include <CLI/CLI.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

#include "sim_tester.h"
#include "core_channel_server.h"
#include "link_faults.h"
#include "portmapper.h"

namespace {

constexpr uint32_t kCoreProgram = 0x0607AF;
constexpr uint32_t kCoreVersion = 1;
constexpr uint32_t kIpProtoTcp = 6;

struct Options {
    std::string listen = "127.0.0.1";
    std::string testerFaults;
    std::vector<std::string> linkFaults;  // key=value settings from the options
    std::string controlFile;
    std::string recordFile;
};

// What the server saw, for tests and benchmarks: the I/O time-outs the stations sent,
// the links still open when it stopped, the connections it refused and every user lock
// hold, one line each.
void WriteRecord(const std::string& path, const testerserver::CoreChannelServer& server, int openLinks,
                 const simtester::Mt8870aModel& tester)
{
    std::ofstream out(path, std::ios::trunc);
    for (uint32_t ms : server.IoTimeoutsSeen()) out << "io_timeout " << ms << "\n";
    out << "open_links " << openLinks << "\n";
    out << "refused_connections " << server.RefusedConnections() << "\n";
    out << "replaced_connections " << server.ReplacedConnections() << "\n";
    for (const simtester::LockHold& hold : tester.LockHolds())
        out << "lock_hold " << hold.instance << " " << hold.value << " " << hold.grantedAt << " " << hold.releasedAt
            << "\n";
    // The box's clock against the wall clock, to set the holds beside other records.
    const long long wallUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    out << "clock " << tester.ClockUs() << " " << wallUs << "\n";
    // The same holds on the box's clock (microseconds since it started): when each was
    // granted and released, and how long its instance had been refused before.
    for (const simtester::LockHold& hold : tester.LockHolds())
        out << "lock_timing " << hold.instance << " " << hold.value << " " << hold.grantedUs << " " << hold.releasedUs
            << " " << hold.waitedUs << "\n";
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    unsigned dropAtRead = 0, stallAtRead = 0, stallMs = 0;
    int busyPolls = -1;
    double carrierMHz = 0;
    std::vector<std::string> refused;
    std::vector<std::string> portHeadsets;
    CLI::App app{"Simulated MT8870A tester served over VXI-11"};
    app.add_option("--listen", options.listen, "IPv4 address to serve on (port 111 and the core channel)");
    app.add_option("--tester-faults", options.testerFaults,
                   "fault switches of the tester model, e.g. refuse_locks,late_query=3 (see sim/tester/README.md)");
    app.add_option("--drop-at-read", dropAtRead, "the N-th read of a link closes its connection");
    app.add_option("--stall-at-read", stallAtRead, "the reply to the N-th read of a link is held back");
    app.add_option("--stall-ms", stallMs, "how long a held reply waits (default: the client's time-out + 2 s)");
    app.add_option("--refuse-link", refused, "refuse create_link for this instrument name (repeatable)");
    app.add_option("--control", options.controlFile,
                   "file of link faults (key=value lines), read again for every new link");
    app.add_option("--device-carrier", carrierMHz,
                   "the channel (MHz) the simulated device under test transmits and listens on");
    app.add_option(
        "--busy-polls", busyPolls,
        "status queries answered busy before auto-level, a measurement, a waveform load or a sequence is done");
    app.add_option(
        "--port-headset", portHeadsets,
        "cable RF port 1 to 4 to the simulated headset of that state file, e.g. 1=headset-1.txt (repeatable)");
    app.add_option("--record", options.recordFile, "at exit, write the I/O time-outs seen and the user lock holds");
    CLI11_PARSE(app, argc, argv);

    testerserver::LinkFaults fromOptions;
    fromOptions.dropAtRead = dropAtRead;
    fromOptions.stallAtRead = stallAtRead;
    fromOptions.stallMs = stallMs;
    fromOptions.refusedNames.insert(refused.begin(), refused.end());

    simtester::TesterSettings settings;
    if (carrierMHz > 0) settings.signal.carrierMHz = carrierMHz;
    if (busyPolls >= 0) {
        settings.autoLevelPolls = settings.measurementPolls = static_cast<unsigned>(busyPolls);
        settings.waveformLoadPolls = settings.sequencePolls = static_cast<unsigned>(busyPolls);
    }
    for (const std::string& cable : portHeadsets) {
        if (!simtester::ParsePortHeadset(cable, settings.headsetPorts)) {
            std::fprintf(stderr, "mt8870a-sim: --port-headset wants PORT=STATE_FILE with a port 1 to 4: %s\n",
                         cable.c_str());
            return 2;
        }
    }
    if (!simtester::ParseFaultSettings(options.testerFaults, settings.faults)) {
        std::fprintf(stderr, "mt8870a-sim: --tester-faults not understood: %s\n", options.testerFaults.c_str());
        return 2;
    }
    std::string why;
    testerserver::LinkFaults probe = fromOptions;
    if (!options.controlFile.empty() && !testerserver::ReadControlFile(options.controlFile, probe, why)) {
        std::fprintf(stderr, "mt8870a-sim: %s: %s\n", options.controlFile.c_str(), why.c_str());
        return 2;
    }

    // Signals are taken by the main thread alone, with sigwait; every thread started
    // from here on inherits the mask. A peer that goes away is a closed socket, not a
    // SIGPIPE.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto tester = std::make_shared<simtester::Mt8870aModel>(settings);
    std::vector<std::shared_ptr<siminstrument::Instrument>> instances;
    for (unsigned n = 0; n < simtester::Mt8870aModel::kInstances; ++n) instances.push_back(tester->Instance(n));

    const std::string controlFile = options.controlFile;
    std::mutex faultsMutex;
    auto faultsForNewLink = [&]() {
        std::lock_guard<std::mutex> guard(faultsMutex);
        testerserver::LinkFaults faults = fromOptions;
        std::string problem;
        if (!controlFile.empty() && !testerserver::ReadControlFile(controlFile, faults, problem)) {
            std::fprintf(stderr, "mt8870a-sim: %s: %s (keeping the options' faults)\n", controlFile.c_str(),
                         problem.c_str());
            faults = fromOptions;
        }
        return faults;
    };
    testerserver::CoreChannelServer server(instances, faultsForNewLink);
    if (!server.Listen(options.listen, why)) {
        std::fprintf(stderr, "mt8870a-sim: %s\n", why.c_str());
        return 1;
    }

    // Register with the portmapper of this address, or be it.
    testerserver::Portmapper ownPortmapper;
    bool registered =
        testerserver::RegisterWithPortmapper(options.listen, kCoreProgram, kCoreVersion, server.Port(), why);
    if (!registered) {
        if (!ownPortmapper.Start(options.listen, why)) {
            std::fprintf(stderr, "mt8870a-sim: no portmapper to register with, and none of our own: %s\n", why.c_str());
            return 1;
        }
        ownPortmapper.Set(kCoreProgram, kCoreVersion, kIpProtoTcp, server.Port());
    }
    server.Start();
    std::printf("listening on %s\n", options.listen.c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);

    // The record is taken before the connections are cut, so that a link a station left
    // open still counts.
    const int openLinks = server.OpenLinks();
    server.Stop();
    if (registered) testerserver::UnregisterFromPortmapper(options.listen, kCoreProgram, kCoreVersion);
    ownPortmapper.Stop();
    if (!options.recordFile.empty()) WriteRecord(options.recordFile, server, openLinks, *tester);
    return 0;
}

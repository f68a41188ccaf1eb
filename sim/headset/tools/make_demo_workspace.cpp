// marlin-demo-setup DIR: a workspace for the station's demo – a simulated headset with a
// real identity attached on USB debug (at $SIM_HEADSET_STATE), a firmware image of a few
// thousand at-sign lines and the configuration database file, all in DIR.
//
// marlin-demo-setup DIR --headsets N [--seed S] [--crystal-errors E1,E2,...] [--realistic-timing]: a line of
// N headsets for the RF stage instead, DIR/headset-1.txt to headset-N.txt (each a state
// file for SIM_HEADSET_STATE or a tester's cable), with distinct addresses and crystal
// errors drawn from the spread of a line's crystals (seed S; the default draw puts the
// first six within the trim's reach and the seventh beyond it), or the
// errors given in ppm; and the configuration database. --realistic-timing gives the
// headsets a real chip's times for opening, resets, store writes and carrier starts
// (simheadset::kRealisticTiming), for benchmarks of a line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "carrier_model.h"
#include "platform.h"
#include "sim_headset_control.h"
#include "xuv_image.h"

namespace {

constexpr int kImageWords = 4096;
constexpr unsigned long kDefaultSeed = 3;
// A line is at most this many headsets: one tester's ports, several times over.
constexpr int kMaxHeadsets = 64;
// The first headset's address; the others follow in the LAP.
constexpr unsigned kFirstLap = 0x100001;
const char kAddressPrefix[] = "A4E317";
// The limit the trim station works to by default: 2 kHz at 2441 MHz.
constexpr double kDefaultLimitPpm = 2000.0 / 2441.0;

// A crystal's error as a line's crystals spread: normal, within the model's limits. The
// draw is Box-Muller over mt19937, whose sequence every standard library shares.
double DrawCrystalError(std::mt19937& random)
{
    constexpr double kTwoPi = 6.283185307179586;
    for (;;) {
        const double u1 = (random() + 1.0) / 4294967297.0;
        const double u2 = random() / 4294967296.0;
        const double error = simheadset::kCrystalErrorSpreadPpm * std::sqrt(-2.0 * std::log(u1)) *
                             std::cos(kTwoPi * u2);
        if (std::fabs(error) <= simheadset::kCrystalErrorLimitPpm) return std::round(error * 100.0) / 100.0;
    }
}

bool ParseErrors(const std::string& text, std::vector<double>& errors)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        char* end = nullptr;
        double error = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || !std::isfinite(error)) return false;
        errors.push_back(error);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

int MakeLine(const std::string& dir, int count, unsigned seed, const std::vector<double>& givenErrors,
             bool realisticTiming)
{
    std::mt19937 random(seed);
    for (int n = 1; n <= count; ++n) {
        simheadset::Identity identity;
        char address[16];
        std::snprintf(address, sizeof address, "%s%06X", kAddressPrefix, kFirstLap + static_cast<unsigned>(n - 1));
        identity.address = address;
        identity.deviceName = "Headset " + std::to_string(n);
        identity.crystalErrorPpm = n <= static_cast<int>(givenErrors.size()) ? givenErrors[n - 1]
                                                                             : DrawCrystalError(random);
        const std::string path = dir + platform::kPathSeparator + "headset-" + std::to_string(n) + ".txt";
        simheadset::HeadsetState headset = simheadset::FactoryHeadset(identity);
        if (realisticTiming) simheadset::SetTiming(headset, simheadset::kRealisticTiming);
        if (!simheadset::WriteHeadset(path, headset)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        double residual = 0;
        const int trim = simheadset::BestTrim(identity.crystalErrorPpm, &residual);
        std::printf("%s %s crystal error %+.2f ppm: best trim %d leaves %+.2f ppm%s\n", path.c_str(), address,
                    identity.crystalErrorPpm, trim, residual,
                    std::fabs(residual) > kDefaultLimitPpm ? " (out of the trim's reach)" : "");
    }
    return 0;
}

int Usage(const char* program)
{
    std::fprintf(stderr, "usage: %s DIR [--headsets N [--seed S] [--crystal-errors E1,E2,...] [--realistic-timing]]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage(argv[0]);
    std::string dir = argv[1];
    int headsets = 0;
    unsigned long seed = kDefaultSeed;
    bool seedGiven = false;
    std::vector<double> errors;
    bool realisticTiming = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--realistic-timing") {
            realisticTiming = true;
            continue;
        }
        if (i + 1 >= argc) return Usage(argv[0]);
        const std::string value = argv[++i];
        char* end = nullptr;
        if (option == "--headsets") {
            long n = std::strtol(value.c_str(), &end, 10);
            if (*end != '\0' || n < 1 || n > kMaxHeadsets) return Usage(argv[0]);
            headsets = static_cast<int>(n);
        } else if (option == "--seed") {
            seed = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0') return Usage(argv[0]);
            seedGiven = true;
        } else if (option == "--crystal-errors") {
            if (!ParseErrors(value, errors)) return Usage(argv[0]);
        } else {
            return Usage(argv[0]);
        }
    }
    if (headsets == 0 && (!errors.empty() || seedGiven || realisticTiming)) return Usage(argv[0]);

    char sep = platform::kPathSeparator;
    if (!platform::IsDirectory(dir) && !platform::MakeDirectory(dir)) {
        std::fprintf(stderr, "cannot create %s\n", dir.c_str());
        return 1;
    }
    std::ofstream(dir + sep + "hydracore_config.sdb") << "simulated configuration database\n";
    if (headsets > 0) return MakeLine(dir, headsets, static_cast<unsigned>(seed), errors, realisticTiming);

    if (!simnvscmd::WriteFirmwareImage(dir + sep + "firmware.xuv", kImageWords, "simulated firmware image")) {
        std::fprintf(stderr, "cannot write the firmware image\n");
        return 1;
    }
    if (!simheadset::AttachHeadset(simheadset::FactoryHeadset())) {
        std::fprintf(stderr, "cannot write the headset at %s\n", simheadset::StatePath().c_str());
        return 1;
    }
    std::printf("demo workspace ready in %s (headset: %s)\n", dir.c_str(), simheadset::StatePath().c_str());
    return 0;
}

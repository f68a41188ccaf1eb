// Steps to converge: trim-station's search against a plain bisection of the trim's range
// and against a sweep of every trim step, over a line's spread of crystal errors on the
// simulated headset's crystal model (its pull per step and its reading noise). Each
// benchmark calibrates the whole spread once per iteration and reports the measurements a
// headset needed (mean and most) and how many of the crystals it brought within the limit;
// the time per iteration is the search's own cost, the tester's measurements excluded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "carrier_model.h"
#include "trim_search.h"

namespace {

using namespace trimstation;

constexpr double kCarrierHz = 2441e6;
constexpr double kLimitHz = 2000.0;
constexpr int kCrystals = 2000;
constexpr double kNoiseHz = 25.0;

// A line's crystals: normally spread, as the twin's demo draws them, kept to those the trim
// can reach so that every method has a trim to find.
std::vector<double> CrystalSpread()
{
    std::mt19937 random(20261217);
    std::normal_distribution<double> spread(0.0, simheadset::kCrystalErrorSpreadPpm);
    std::vector<double> errors;
    const double low = -simheadset::TrimPullPpm(simheadset::kMinFreqTrim);
    const double high = -simheadset::TrimPullPpm(simheadset::kMaxFreqTrim);
    while (static_cast<int>(errors.size()) < kCrystals) {
        const double error = spread(random);
        if (error > std::min(low, high) + 0.2 && error < std::max(low, high) - 0.2) errors.push_back(error);
    }
    return errors;
}

class CrystalRig : public TrimRig {
public:
    CrystalRig(double errorPpm, unsigned seed) : m_errorPpm(errorPpm), m_random(seed) {}
    // With an engine, the search may ask for the simulated engine's correction.
    bool withEngine = false;
    bool EstimateCorrection(double offsetHz, int& steps) override
    {
        if (!withEngine) return false;
        const double nominalMHz = kCarrierHz / 1e6;
        steps =
            static_cast<int>(std::lround(simheadset::NominalTrimCorrection(nominalMHz, nominalMHz + offsetHz / 1e6)));
        return true;
    }
    bool ApplyTrim(int trim, std::string&) override
    {
        m_trim = trim;
        return true;
    }
    bool MeasureOffset(double& offsetHz, std::string&) override
    {
        ++measurements;
        offsetHz = kCarrierHz * (m_errorPpm + simheadset::TrimPullPpm(m_trim)) * 1e-6 + m_noise(m_random);
        return true;
    }
    int measurements = 0;

private:
    double m_errorPpm;
    int m_trim = 0;
    std::mt19937 m_random;
    std::normal_distribution<double> m_noise{0.0, kNoiseHz};
};

const TrimRange kRange{simheadset::kMinFreqTrim, simheadset::kMaxFreqTrim};

// Halves the range on the sign of the offset (a higher trim lowers the carrier) until
// a trim is within the limit or one trim is left.
bool Bisect(CrystalRig& rig)
{
    std::string why;
    int low = kRange.min, high = kRange.max;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        double offset = 0;
        rig.ApplyTrim(middle, why);
        rig.MeasureOffset(offset, why);
        if (std::fabs(offset) <= kLimitHz) return true;
        if (offset > 0) low = middle + 1;
        else high = middle - 1;
    }
    return false;
}

// Every trim step from the bottom of the range, keeping the smallest offset.
bool Sweep(CrystalRig& rig)
{
    std::string why;
    double best = 1e12;
    for (int trim = kRange.min; trim <= kRange.max; ++trim) {
        double offset = 0;
        rig.ApplyTrim(trim, why);
        rig.MeasureOffset(offset, why);
        best = std::min(best, std::fabs(offset));
    }
    return best <= kLimitHz;
}

template <typename Method>
void Calibrate(benchmark::State& state, Method method)
{
    const std::vector<double> errors = CrystalSpread();
    long long total = 0;
    int most = 0, converged = 0;
    for (auto _ : state) {
        total = 0;
        most = 0;
        converged = 0;
        for (size_t i = 0; i < errors.size(); ++i) {
            CrystalRig rig(errors[i], static_cast<unsigned>(i));
            converged += method(rig) ? 1 : 0;
            total += rig.measurements;
            most = std::max(most, rig.measurements);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["steps_mean"] = static_cast<double>(total) / errors.size();
    state.counters["steps_most"] = most;
    state.counters["converged"] = converged;
    state.counters["crystals"] = static_cast<double>(errors.size());
    state.counters["bisection_bound"] = BisectionBound(kRange);
}

void SecantSearch(benchmark::State& state)
{
    SearchSettings settings;
    settings.range = kRange;
    settings.limitHz = kLimitHz;
    Calibrate(state,
              [&](CrystalRig& rig) { return SearchTrim(rig, settings, -3).outcome == SearchOutcome::kConverged; });
}

// The same search with its second measurement where the engine's correction points.
void SecantSearchAimedByEngine(benchmark::State& state)
{
    SearchSettings settings;
    settings.range = kRange;
    settings.limitHz = kLimitHz;
    Calibrate(state, [&](CrystalRig& rig) {
        rig.withEngine = true;
        return SearchTrim(rig, settings, -3).outcome == SearchOutcome::kConverged;
    });
}

void Bisection(benchmark::State& state) { Calibrate(state, Bisect); }
void SweepEveryStep(benchmark::State& state) { Calibrate(state, Sweep); }

BENCHMARK(SecantSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(SecantSearchAimedByEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(Bisection)->Unit(benchmark::kMillisecond);
BENCHMARK(SweepEveryStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

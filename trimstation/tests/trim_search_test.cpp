#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "crystal_model.h"
#include "trim_search.h"

namespace trimstation {
namespace {

// The search's rig on a model crystal; it can fail its nth call of either kind.
class ModelRig : public TrimRig {
public:
    explicit ModelRig(const CrystalModel& crystal, uint32_t seed = 1) : m_crystal(crystal), m_noise(seed) {}

    bool ApplyTrim(int trim, std::string& why) override
    {
        ++applies;
        if (applies == failApplyAt) return why = "chip not answering", false;
        m_trim = trim;
        return true;
    }
    bool MeasureOffset(double& offsetHz, std::string& why) override
    {
        ++measures;
        if (measures == failMeasureAt) return why = "tester link dropped", false;
        offsetHz = m_crystal.Offset(m_trim, m_noise);
        return true;
    }
    // The engine's estimate from a nominal pull of its own; none while that is 0.
    bool EstimateCorrection(double offsetHz, int& steps) override
    {
        if (estimatePullHzPerStep == 0) return false;
        steps = static_cast<int>(std::lround(-offsetHz / estimatePullHzPerStep));
        return true;
    }

    double estimatePullHzPerStep = 0;
    int applies = 0;
    int measures = 0;
    int failApplyAt = 0;
    int failMeasureAt = 0;

private:
    CrystalModel m_crystal;
    uint32_t m_noise;
    int m_trim = 0;
};

SearchSettings Settings(int min = 0, int max = 63, double limitHz = 2000)
{
    SearchSettings settings;
    settings.range = {min, max};
    settings.limitHz = limitHz;
    return settings;
}

TEST(BisectionBound, CountsTheHalvingsOfTheRangeAndTheTwoProbes)
{
    EXPECT_EQ(BisectionBound({0, 0}), 2);
    EXPECT_EQ(BisectionBound({0, 1}), 3);
    EXPECT_EQ(BisectionBound({0, 63}), 8);
    EXPECT_EQ(BisectionBound({0, 64}), 9);
    EXPECT_EQ(BisectionBound({-16, 15}), 7);
}

struct CrystalCase {
    const char* name;
    double pullHzPerStep;
    double bow;
    int start;
};

// Slopes of both signs and of several sizes, bent and straight, from trims in the middle
// and at both ends of the range.
const CrystalCase kCrystals[] = {
    {"steep negative", -2400, 0.0, 32},   {"shallow negative", -500, 0.0, 32}, {"positive", 900, 0.0, 32},
    {"bent", -1200, 0.008, 32},           {"from the bottom", -900, 0.0, 0},   {"from the top", 900, 0.004, 63},
    {"from near the top", -700, 0.0, 60},
};

// The engine's estimate of the correction, as a multiple of the crystal's true pull: none,
// right, too weak and too strong by a third, the wrong way, and absurdly large.
const struct {
    const char* name;
    double ofTruePull;
} kEstimates[] = {{"no estimate", 0},        {"right estimate", 1},          {"weak estimate", 0.67},
                  {"strong estimate", 1.33}, {"estimate the wrong way", -1}, {"estimate far too large", 0.001}};

// Every crystal error that some trim of the range brings within the limit: the search
// finds such a trim, in no more measurements than a bisection would need, whatever the
// engine's estimate of the correction.
TEST(TrimSearch, ConvergesFromEveryCrystalErrorWithinReach)
{
    const SearchSettings settings = Settings();
    const int bound = SearchBound(settings);
    for (const auto& estimate : kEstimates) {
        for (const CrystalCase& c : kCrystals) {
            CrystalModel crystal;
            crystal.pullHzPerStep = c.pullHzPerStep;
            crystal.bow = c.bow;
            // The errors that the range can cancel, leaving the noise room at the ends.
            uint32_t probe = 7;
            crystal.errorHz = 0;
            crystal.noiseHz = 0;
            const double atBottom = crystal.Offset(settings.range.min, probe);
            const double atTop = crystal.Offset(settings.range.max, probe);
            const double reach = std::min(std::fabs(atBottom), std::fabs(atTop)) + settings.limitHz - 100;
            crystal.noiseHz = 30;
            for (double error = -reach; error <= reach; error += 137.0) {
                SCOPED_TRACE(std::string(c.name) + ", " + estimate.name + ", error " + std::to_string(error) + " Hz");
                crystal.errorHz = error;
                ModelRig rig(crystal, static_cast<uint32_t>(error + 100000));
                rig.estimatePullHzPerStep = estimate.ofTruePull * c.pullHzPerStep;
                const SearchResult result = SearchTrim(rig, settings, c.start);
                ASSERT_EQ(result.outcome, SearchOutcome::kConverged) << result.reason;
                EXPECT_LE(std::fabs(result.offsetHz), settings.limitHz);
                EXPECT_TRUE(settings.range.Contains(result.trim));
                EXPECT_LE(static_cast<int>(result.steps.size()), bound);
                bool measured = false;
                for (const SearchStep& step : result.steps)
                    measured = measured || (step.trim == result.trim && step.offsetHz == result.offsetHz);
                EXPECT_TRUE(measured) << "the trim found is one that was measured, with its offset";
                EXPECT_TRUE(result.reason.empty());
            }
        }
    }
}

// The second measurement goes where the estimate points, so a crystal that pulls as the
// design says is found there; an estimate of no correction, or one that the end of the
// range stops, leaves the usual probe.
TEST(TrimSearch, MeasuresSecondWhereTheEnginesEstimatePoints)
{
    const struct {
        double errorHz;
        int start;
        double estimatePull;
        int second;
    } cases[] = {
        {9000, 32, -900, 42},   // 10 steps up: found there
        {-9000, 32, -900, 22},  // 10 steps down
        {9000, 32, -9e9, 28},   // an estimate of no correction: 4 steps toward the wider side
        {9000, 63, -900, 59},   // the range ends at 63: 4 steps back
        {20000, 50, -900, 63},  // aimed beyond the end: the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.errorHz) + " from trim " + std::to_string(c.start));
        CrystalModel crystal;  // -900 Hz a step, straight
        crystal.errorHz = c.errorHz + 900.0 * (c.start - 32);
        crystal.noiseHz = 0;
        ModelRig rig(crystal);
        rig.estimatePullHzPerStep = c.estimatePull;
        const SearchResult result = SearchTrim(rig, Settings(), c.start);
        ASSERT_GE(result.steps.size(), 2u) << result.reason;
        EXPECT_EQ(result.steps[1].trim, c.second);
    }
    CrystalModel crystal;
    crystal.errorHz = 9000;
    ModelRig rig(crystal);
    rig.estimatePullHzPerStep = -900;
    const SearchResult result = SearchTrim(rig, Settings(), 32);
    EXPECT_EQ(result.outcome, SearchOutcome::kConverged);
    EXPECT_EQ(result.steps.size(), 2u);
}

TEST(TrimSearch, StaysAtTheStartingTrimWhenItIsAlreadyWithinTheLimit)
{
    CrystalModel crystal;
    crystal.errorHz = 1500;
    ModelRig rig(crystal);
    const SearchResult result = SearchTrim(rig, Settings(), 32);
    ASSERT_EQ(result.outcome, SearchOutcome::kConverged);
    EXPECT_EQ(result.trim, 32);
    EXPECT_EQ(result.steps.size(), 1u);
}

// A trim found more than half a step's pull off has its neighbour toward zero measured, and
// the nearer is kept; one found nearer, or at the end of the range, or with centring off,
// is kept as found. The pull is the search's own, or for a trim found at once the engine's
// estimate.
TEST(TrimSearch, CentresOnTheNearerOfTheTrimFoundAndItsNeighbour)
{
    const struct {
        const char* name;
        double errorHz;  // at trim 32, -900 Hz a step, no noise
        int start;
        double estimatePull;
        bool centre;
        int trim;
        size_t steps;
    } cases[] = {
        {"found at once 1.7 kHz off", 1700, 32, -900, true, 33, 2},
        {"found at once, the estimate points away", 500, 32, 900, true, 32, 2},
        {"found at once 400 Hz off", 400, 32, -900, true, 32, 1},
        {"found at once, no estimate", 1700, 32, 0, true, 32, 1},
        {"found at once, centring off", 1700, 32, -900, false, 32, 1},
        {"found at the end of the range", 1700 + 900 * 31, 63, -900, true, 63, 1},
        {"found second, the neighbour nearer", 9600, 32, -800, true, 43, 3},
        {"found second, centring off", 9600, 32, -800, false, 44, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrystalModel crystal;
        crystal.errorHz = c.errorHz;
        crystal.noiseHz = 0;
        ModelRig rig(crystal);
        rig.estimatePullHzPerStep = c.estimatePull;
        SearchSettings settings = Settings();
        settings.centre = c.centre;
        const SearchResult result = SearchTrim(rig, settings, c.start);
        ASSERT_EQ(result.outcome, SearchOutcome::kConverged) << result.reason;
        EXPECT_EQ(result.trim, c.trim);
        EXPECT_EQ(result.steps.size(), c.steps);
        EXPECT_DOUBLE_EQ(result.offsetHz, c.errorHz - 900.0 * (c.trim - 32));
    }
}

// A neighbour that cannot be measured ends the search as any failed measurement does.
TEST(TrimSearch, FailsWhenTheNeighboursMeasurementFails)
{
    CrystalModel crystal;
    crystal.errorHz = 1700;
    ModelRig rig(crystal);
    rig.estimatePullHzPerStep = -900;
    rig.failMeasureAt = 2;
    const SearchResult result = SearchTrim(rig, Settings(), 32);
    EXPECT_EQ(result.outcome, SearchOutcome::kRigFailed);
    EXPECT_NE(result.reason.find("measuring at trim 33"), std::string::npos) << result.reason;
}

TEST(TrimSearch, ReportsACrystalBeyondTheEndOfTheRangeAsOutOfReach)
{
    const struct {
        double errorHz;
        int start;
        int end;
    } cases[] = {{40000, 32, 63}, {-40000, 32, 0}, {40000, 0, 63}, {-40000, 63, 0}, {35000, 63, 63}};
    for (const auto& c : cases) {
        SCOPED_TRACE("error " + std::to_string(c.errorHz) + " from trim " + std::to_string(c.start));
        CrystalModel crystal;  // -900 Hz a step: 32 steps up cancel 28.8 kHz at most
        crystal.errorHz = c.errorHz;
        ModelRig rig(crystal);
        const SearchResult result = SearchTrim(rig, Settings(), c.start);
        EXPECT_EQ(result.outcome, SearchOutcome::kOutOfReach);
        EXPECT_NE(result.reason.find("out of the trim's reach"), std::string::npos) << result.reason;
        EXPECT_NE(result.reason.find("trim " + std::to_string(c.end)), std::string::npos) << result.reason;
        EXPECT_LE(static_cast<int>(result.steps.size()), BisectionBound(Settings().range));
        bool measuredEnd = false;
        for (const SearchStep& step : result.steps) measuredEnd = measuredEnd || step.trim == c.end;
        EXPECT_TRUE(measuredEnd) << "the end of the range is measured before the crystal is given up";
    }
}

TEST(TrimSearch, FailsWhenNoTrimLandsWithinALimitFinerThanTheStep)
{
    CrystalModel crystal;
    crystal.pullHzPerStep = -5000;
    crystal.errorHz = 2500;  // zero falls midway between two trims, 2.5 kHz from each
    crystal.noiseHz = 0;
    ModelRig rig(crystal);
    const SearchResult result = SearchTrim(rig, Settings(0, 63, 1000), 32);
    EXPECT_EQ(result.outcome, SearchOutcome::kNoTrimWithinLimit);
    EXPECT_NE(result.reason.find("trims 32 and 33"), std::string::npos) << result.reason;
}

TEST(TrimSearch, FailsWhenTheCarrierDoesNotFollowTheTrim)
{
    CrystalModel crystal;
    crystal.pullHzPerStep = 0;
    crystal.noiseHz = 0;
    crystal.errorHz = 9000;
    ModelRig rig(crystal);
    const SearchResult result = SearchTrim(rig, Settings(), 32);
    EXPECT_EQ(result.outcome, SearchOutcome::kNoPull);
    EXPECT_EQ(result.steps.size(), 2u);
}

// A failed call ends the search at once; nothing measured after it, and no value made up.
TEST(TrimSearch, StopsAtTheFirstFailureOfTheRig)
{
    for (int at = 1; at <= 3; ++at) {
        for (bool measure : {false, true}) {
            SCOPED_TRACE(std::string(measure ? "measurement " : "trim ") + std::to_string(at));
            CrystalModel crystal;
            crystal.errorHz = 20000;
            ModelRig rig(crystal);
            (measure ? rig.failMeasureAt : rig.failApplyAt) = at;
            const SearchResult result = SearchTrim(rig, Settings(), 32);
            EXPECT_EQ(result.outcome, SearchOutcome::kRigFailed);
            EXPECT_EQ(static_cast<int>(result.steps.size()), at - 1);
            EXPECT_NE(result.reason.find(measure ? "tester link dropped" : "chip not answering"), std::string::npos);
            EXPECT_EQ(rig.applies, at);
            EXPECT_EQ(rig.measures, measure ? at : at - 1);
        }
    }
}

TEST(TrimSearch, ClampsAStartOutsideTheRange)
{
    CrystalModel crystal;
    crystal.errorHz = 0;
    crystal.middleTrim = 0;
    ModelRig rig(crystal);
    const SearchResult result = SearchTrim(rig, Settings(-16, 15), 65535);
    ASSERT_EQ(result.outcome, SearchOutcome::kConverged) << result.reason;
    EXPECT_EQ(result.steps.front().trim, 15);
}

}  // namespace
}  // namespace trimstation

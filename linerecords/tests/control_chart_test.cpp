// The control chart's figures against the same figures worked out in two passes over the
// values, and its run rules over sequences that break each rule just, or just not.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control_chart.h"

namespace linerecords {
namespace {

TEST(ControlChartFigures, AgreeWithTwoPassesOverTheValues)
{
    const struct {
        std::vector<double> values;
        std::optional<double> limit;
    } cases[] = {
        {{1, 2, 3, 4}, 10.0},
        {{-412.0, 88.5, 1730.25, -1999.0, 12.0}, 2000.0},
        {{1500.0, 1600.0, 1700.0}, 2000.0},           // near the upper limit: the Cpk is the upper side's
        {{-1900.0, -1800.0, -1950.0}, 2000.0},        // and the lower side's
        {{100000.001, 100000.002, 100000.004}, 1e6},  // large values, small spread
        {{5.0}, 2000.0},                              // one value: no spread
        {{3.0, 3.0, 3.0}, 2000.0},                    // no spread
        {{1, 2}, std::nullopt},                       // no limit
        {{}, 2000.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        // Shifted by the first value, as a caller near the data would.
        const double shift = c.values.empty() ? 0.0 : c.values.front();
        double sum = 0, squares = 0;
        for (double v : c.values) {
            sum += v - shift;
            squares += (v - shift) * (v - shift);
        }
        ProcessFigures figures = FiguresOf(static_cast<long long>(c.values.size()), shift, sum, squares, c.limit);
        EXPECT_EQ(figures.count, static_cast<long long>(c.values.size()));
        if (c.values.empty()) {
            EXPECT_FALSE(figures.cpk);
            continue;
        }
        double total = 0, deviations = 0;
        for (double v : c.values) total += v;
        const double mean = total / c.values.size();
        for (double v : c.values) deviations += (v - mean) * (v - mean);
        double sigma = c.values.size() > 1 ? std::sqrt(deviations / (c.values.size() - 1)) : 0.0;
        EXPECT_NEAR(figures.mean, mean, 1e-9 * std::fabs(mean) + 1e-12);
        EXPECT_NEAR(figures.sigma, sigma, 1e-6 * sigma + 1e-6);
        if (c.limit && sigma > 1e-3) {
            ASSERT_TRUE(figures.cpk);
            double upper = (*c.limit - mean) / (3 * sigma), lower = (mean + *c.limit) / (3 * sigma);
            EXPECT_NEAR(*figures.cpk, std::min(upper, lower), 1e-6 * std::fabs(*figures.cpk));
        } else if (!c.limit || sigma == 0) {
            EXPECT_FALSE(figures.cpk);
        }
    }
}

// Each case: the values in time order (mean 0, σ 1) and, per point, the rules it breaks.
TEST(ControlChartRunRules, FlagEachRuleFromThePointThatCompletesIt)
{
    const unsigned B = kBeyondThreeSigma, E = kEightOneSide, T = kSixTrend;
    const struct {
        const char* what;
        std::vector<double> values;
        std::vector<unsigned> flags;
    } cases[] = {
        {"beyond 3 sigma on either side, not at it", {3.5, -3.01, 3.0, -3.0}, {B, B, 0, 0}},
        {"eight above, flagged from the eighth on", {.5, .5, .5, .5, .5, .5, .5, .5, .5}, {0, 0, 0, 0, 0, 0, 0, E, E}},
        {"seven above, then below", {.5, .5, .5, .5, .5, .5, .5, -.5}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a point on the mean ends a side's run", {.5, .5, .5, .5, .5, .5, .5, 0, .5}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"eight below", {-.1, -.2, -.1, -.2, -.1, -.2, -.1, -.2}, {0, 0, 0, 0, 0, 0, 0, E}},
        {"six rising across the mean", {-2.5, -2, -1.5, -1, -.5, .1, .2}, {0, 0, 0, 0, 0, T, T}},
        {"six falling", {2.9, 2, 1, .5, .2, .1}, {0, 0, 0, 0, 0, T}},
        {"an equal pair breaks a rise", {-1, -.9, -.9, -.8, -.7, -.6, -.5}, {0, 0, 0, 0, 0, 0, 0}},
        {"five rising only", {-1, -.8, -.6, -.4, -.2, -.3}, {0, 0, 0, 0, 0, 0}},
        {"rules together", {.1, .2, .3, .4, .5, .6, .7, 3.2}, {0, 0, 0, 0, 0, T, T, B | E | T}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.values.size(), c.flags.size());
        RunRules rules(0.0, 1.0);
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(c.flags[i], rules.Add(c.values[i])) << "point " << i;
    }
}

TEST(ControlChartRunRules, NoSpreadFlagsNoPointAsBeyondThreeSigma)
{
    RunRules rules(5.0, 0.0);
    EXPECT_EQ(0u, rules.Add(1e9) & kBeyondThreeSigma);
}

}  // namespace
}  // namespace linerecords

// The figures of a process from its measurements, and the run rules of a control chart
// over them in time order.
//
//   ProcessFigures figures = FiguresOf(count, shift, sum, sumOfSquares, limit);
//   RunRules rules(figures.mean, figures.sigma);
//   for (double x : residuals) if (unsigned broken = rules.Add(x)) ...;
#pragma once

#include <optional>

namespace linerecords {

// The rules a point breaks, as bits.
enum RunRule : unsigned {
    kBeyondThreeSigma = 1u,  // farther than 3σ from the mean
    kEightOneSide = 2u,      // the eighth (or later) point in a row on one side of the mean
    kSixTrend = 4u,          // the sixth (or later) point in a row rising, or falling
};
constexpr int kOneSideRun = 8;
constexpr int kTrendRun = 6;

struct ProcessFigures {
    long long count = 0;
    double mean = 0.0;
    double sigma = 0.0;         // the sample standard deviation; 0 below two points
    std::optional<double> cpk;  // against ±limit; none without a limit or a spread
};

// From the count, and the sum and sum of squares of the measurements less `shift`; a
// shift near their mean keeps the squares from cancelling when the spread is small
// beside the mean. `limit` is the largest magnitude that passes (none when not known).
ProcessFigures FiguresOf(long long count, double shift, double sum, double sumOfSquares, std::optional<double> limit);

class RunRules {
public:
    RunRules(double mean, double sigma) : m_mean(mean), m_sigma(sigma) {}
    // The next point in time order; returns the rules it breaks.
    unsigned Add(double value);

private:
    double m_mean, m_sigma;
    bool m_first = true;
    double m_previous = 0.0;
    int m_side = 0;     // +1 above, -1 below, 0 on the mean
    int m_sideRun = 0;  // points in a row on m_side
    int m_rising = 0;   // points in a row, each above the one before
    int m_falling = 0;
};

}  // namespace linerecords

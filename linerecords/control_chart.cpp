/*
 * Turns shifted running sums into a process's count, mean, sample sigma and Cpk, and checks points
 * against control-chart rules; RunRules carries run lengths between calls to Add, so points must
 * arrive in time order.
 */
#include "control_chart.h"

#include <algorithm>
#include <cmath>

namespace linerecords {

ProcessFigures FiguresOf(long long count, double shift, double sum, double sumOfSquares, std::optional<double> limit)
{
    ProcessFigures figures;
    figures.count = count;
    if (count <= 0) return figures;
    const double shiftedMean = sum / static_cast<double>(count);
    figures.mean = shift + shiftedMean;
    if (count >= 2) {
        // Squares about the mean, from the sums; rounding can leave a tiny negative.
        double squares = sumOfSquares - sum * shiftedMean;
        figures.sigma = std::sqrt(std::max(0.0, squares / static_cast<double>(count - 1)));
    }
    if (limit && *limit > 0 && figures.sigma > 0)
        figures.cpk = std::min(*limit - figures.mean, figures.mean + *limit) / (3.0 * figures.sigma);
    return figures;
}

unsigned RunRules::Add(double value)
{
    unsigned broken = 0;
    if (m_sigma > 0 && std::fabs(value - m_mean) > 3.0 * m_sigma) broken |= kBeyondThreeSigma;

    const int side = value > m_mean ? 1 : value < m_mean ? -1 : 0;
    // A point exactly on the mean ends any one-side run.
    if (side == 0) m_sideRun = 0;
    else if (side == m_side) ++m_sideRun;
    else m_sideRun = 1;
    m_side = side;
    if (m_sideRun >= kOneSideRun) broken |= kEightOneSide;

    if (m_first) {
        m_rising = m_falling = 1;
        m_first = false;
    } else {
        // An equal value resets both trend runs to 1.
        m_rising = value > m_previous ? m_rising + 1 : 1;
        m_falling = value < m_previous ? m_falling + 1 : 1;
    }
    m_previous = value;
    if (m_rising >= kTrendRun || m_falling >= kTrendRun) broken |= kSixTrend;
    return broken;
}

}  // namespace linerecords

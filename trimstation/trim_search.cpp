/*
 * Runs the trim search behind SearchTrim, one Search object per call. It measures the start trim,
 * then a second trim where the rig's estimate points or a probe away, and takes the pull from
 * those two points. It then steps by secant, or by halving the bracket of trims known to lie on
 * either side of zero, until a trim is within the limit, the bracket closes or the bisection bound
 * is spent. Every reading is appended to the result's steps, which later steps read back, and
 * Fail, Within and Centred all write the shared m_result that each exit returns.
 */
#include "trim_search.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trimstation {

namespace {

// Below this slope the carrier is taken not to follow the trim at all: a crystal pulls
// hundreds of hertz per step, measurement noise is tens.
constexpr double kLeastPullHzPerStep = 1.0;

// Formats a signed whole number of hertz: 1700.4 gives "+1700 Hz"; snprintf truncates rather than
// overruns the buffer.
std::string Hz(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.0f Hz", value);
    return text;
}

// Holds the rig and the settings by reference, so both must outlive Run.
class Search {
public:
    Search(TrimRig& rig, const SearchSettings& settings) : m_rig(rig), m_settings(settings) {}

    SearchResult Run(int start)
    {
        const TrimRange& range = m_settings.range;
        // An empty range fails before any measurement.
        if (range.max < range.min) return Fail(SearchOutcome::kNoTrimWithinLimit, "the trim's range is empty");
        const int first = range.Clamp(start);
        // Measure has already written the kRigFailed outcome and reason into m_result.
        if (!Measure(first)) return m_result;
        if (Within(first)) return Centred();

        const int second = SecondTrim(first);
        // SecondTrim only returns the first trim when the range holds that trim alone.
        if (second == first) return Fail(SearchOutcome::kNoTrimWithinLimit, "the trim's range holds one trim only");
        if (!Measure(second)) return m_result;
        const SearchStep& a = m_result.steps[0];
        const SearchStep& b = m_result.steps[1];
        // With -900 Hz a step: +9000 Hz at trim 32 and 0 Hz at 42 give (0 - 9000) / 10 = -900.
        m_pull = (b.offsetHz - a.offsetHz) / (b.trim - a.trim);
        // Checked before the no-pull test, so a second trim within the limit converges whatever
        // the pull; m_pull is already set for Centred.
        if (Within(second)) return Centred();
        // Written as a negated >= so that a NaN pull also counts as no pull.
        if (!(std::fabs(m_pull) >= kLeastPullHzPerStep))
            return Fail(SearchOutcome::kNoPull, "the carrier does not follow the trim (" + Hz(a.offsetHz) +
                                                    " at trim " + std::to_string(a.trim) + ", " + Hz(b.offsetHz) +
                                                    " at trim " + std::to_string(b.trim) + ")");
        m_rising = m_pull > 0;
        Bracket(a);
        Bracket(b);

        // The bound counts every measurement, the first two included; centring may add one more
        // after it.
        const int bound = BisectionBound(range);
        while (static_cast<int>(m_result.steps.size()) < bound) {
            // The open span excludes the bracket's own trims, which are known to be outside the
            // limit.
            const int lo = m_haveBelow ? m_below + 1 : range.min;
            const int hi = m_haveAbove ? m_above - 1 : range.max;
            // The span closes either between two neighbours on either side of zero or at the end
            // of the range; Stuck tells which.
            if (lo > hi) return Stuck();
            const int next = NextTrim(lo, hi);
            if (!Measure(next)) return m_result;
            if (Within(next)) return Centred();
            Bracket(m_result.steps.back());
        }
        return Fail(SearchOutcome::kStepLimit, "no trim within the limit after " + std::to_string(bound) + " steps");
    }

private:
    // Where the rig's estimate of the correction points, unless it has none or that is
    // where the search stands; otherwise a probe toward the wider part of the range.
    int SecondTrim(int first)
    {
        const TrimRange& range = m_settings.range;
        int correction = 0;
        if (m_rig.EstimateCorrection(m_result.steps[0].offsetHz, correction)) {
            const long long aimed = static_cast<long long>(first) + correction;  // never overflows
            // An aim clamped back onto the first trim, as at trim 63 with +10 steps, falls through
            // to the probe.
            const int second = static_cast<int>(std::clamp<long long>(aimed, range.min, range.max));
            if (second != first) return second;
        }
        // A probeSteps of zero or less is taken as 1.
        const int room = m_settings.probeSteps > 0 ? m_settings.probeSteps : 1;
        // Ties go up: from 32 in 0..63 the room above is 31 and below 32, so the probe is 28; from
        // 63 it is 59.
        return range.Clamp((range.max - first) >= (first - range.min) ? first + room : first - room);
    }

    // The trim found, or its neighbour toward zero when that measures nearer. The pull
    // comes from the search's first two points, or for a trim found at once from the rig's
    // estimate of the correction, whose steps say whether the offset is beyond half a step.
    SearchResult Centred()
    {
        // With centring off the trim is kept as found.
        if (!m_settings.centre) return m_result;
        const SearchStep found = m_result.steps.back();
        int direction = 0;
        // m_pull is still 0 for a trim found at the first measurement, which takes the estimate's
        // branch instead.
        if (std::fabs(m_pull) >= kLeastPullHzPerStep) {
            if (!(std::fabs(found.offsetHz) > std::fabs(m_pull) / 2)) return m_result;
            // With pull -900 and offset +1700, 1700 exceeds 450 and 1700 / -900 is negative, so
            // the neighbour is one trim up.
            direction = (found.offsetHz / m_pull) > 0 ? -1 : 1;
        } else {
            int steps = 0;
            if (!m_rig.EstimateCorrection(found.offsetHz, steps) || steps == 0) return m_result;
            direction = steps > 0 ? 1 : -1;
        }
        const int neighbour = found.trim + direction;
        if (!m_settings.range.Contains(neighbour)) return m_result;
        // Copied before Measure, which appends a step and on failure overwrites the outcome.
        const SearchResult kept = m_result;
        if (!Measure(neighbour)) return m_result;
        const SearchStep& other = m_result.steps.back();
        // A tie keeps the trim found.
        if (std::fabs(other.offsetHz) < std::fabs(found.offsetHz)) {
            m_result.trim = other.trim;
            m_result.offsetHz = other.offsetHz;
        } else {
            m_result.trim = kept.trim;
            m_result.offsetHz = kept.offsetHz;
        }
        return m_result;
    }

    bool Measure(int trim)
    {
        std::string why;
        if (!m_rig.ApplyTrim(trim, why)) {
            Fail(SearchOutcome::kRigFailed, "setting trim " + std::to_string(trim) + " failed: " + why);
            return false;
        }
        double offset = 0.0;
        if (!m_rig.MeasureOffset(offset, why)) {
            Fail(SearchOutcome::kRigFailed, "measuring at trim " + std::to_string(trim) + " failed: " + why);
            return false;
        }
        // Recorded only after both calls succeed, so steps hold real readings only.
        m_result.steps.push_back({trim, offset});
        return true;
    }

    bool Within(int trim)
    {
        const double offset = m_result.steps.back().offsetHz;
        // Negated so a NaN offset never counts as within the limit.
        if (!(std::fabs(offset) <= m_settings.limitHz)) return false;
        m_result.outcome = SearchOutcome::kConverged;
        m_result.trim = trim;
        m_result.offsetHz = offset;
        m_result.reason.clear();
        return true;
    }

    // Sorts a measured point to the side of zero it lies on, in the direction in which the
    // offset grows with the trim.
    void Bracket(const SearchStep& step)
    {
        // With a falling pull a positive offset needs a higher trim, so it counts as below zero;
        // the bracket keeps the highest such trim and the lowest above.
        const bool belowZero = m_rising ? step.offsetHz < 0 : step.offsetHz > 0;
        if (belowZero) {
            if (!m_haveBelow || step.trim > m_below) m_below = step.trim;
            m_haveBelow = true;
        } else {
            if (!m_haveAbove || step.trim < m_above) m_above = step.trim;
            m_haveAbove = true;
        }
    }

    int NextTrim(int lo, int hi) const
    {
        // Run measures twice before this is called, so two steps always exist.
        const SearchStep& a = m_result.steps[m_result.steps.size() - 2];
        const SearchStep& b = m_result.steps.back();
        double slope = m_pull;
        if (a.trim != b.trim) {
            const double secant = (b.offsetHz - a.offsetHz) / (b.trim - a.trim);
            // Noise can tilt a short secant the wrong way; the first estimate then serves.
            if ((secant > 0) == m_rising && std::fabs(secant) >= kLeastPullHzPerStep) slope = secant;
        }
        // Where the line crosses zero: trim 42 at +900 Hz with slope -900 aims at 43.
        const double aim = b.trim - b.offsetHz / slope;
        if (aim >= lo && aim <= hi) {
            const int next = static_cast<int>(std::lround(aim));
            return next < lo ? lo : (next > hi ? hi : next);
        }
        // Both sides known but the aim outside the span: the bracket's midpoint, as 15 between 10
        // and 20.
        if (m_haveBelow && m_haveAbove) return m_below + (m_above - m_below) / 2;
        // With one side known the search moves to the end of the span in the aim's direction, so
        // the range's end is measured before giving up.
        return aim < lo ? lo : hi;
    }

    SearchResult Stuck()
    {
        if (m_haveBelow && m_haveAbove)
            return Fail(SearchOutcome::kNoTrimWithinLimit,
                        "trims " + std::to_string(m_below < m_above ? m_below : m_above) + " and " +
                            std::to_string(m_below < m_above ? m_above : m_below) +
                            " lie on either side of the nominal frequency, both outside the limit");
        // Only one side known means the span ran out at the range's end, so that side's trim is
        // the end itself.
        const int end = m_haveBelow ? m_below : m_above;
        double offset = 0.0;
        // The last reading at that trim wins.
        for (const SearchStep& step : m_result.steps)
            if (step.trim == end) offset = step.offsetHz;
        return Fail(SearchOutcome::kOutOfReach, "crystal out of the trim's reach: " + Hz(offset) + " at trim " +
                                                    std::to_string(end) + ", the end of the trim's range");
    }

    // Keeps the steps measured so far.
    SearchResult Fail(SearchOutcome outcome, const std::string& reason)
    {
        m_result.outcome = outcome;
        m_result.reason = reason;
        return m_result;
    }

    TrimRig& m_rig;
    const SearchSettings& m_settings;
    SearchResult m_result;
    // Zero until the second measurement; Centred relies on that to tell a trim found at once.
    double m_pull = 0.0;
    bool m_rising = true;
    bool m_haveBelow = false;
    bool m_haveAbove = false;
    // Meaningful only while the matching have flag is set.
    int m_below = 0;
    int m_above = 0;
};

}  // namespace

int BisectionBound(const TrimRange& range)
{
    int halvings = 0;
    // Counts doublings of the span until it covers the range: 64 trims need 6, plus 2 gives 8; one
    // trim gives 2.
    for (long long span = 1; span < range.Count(); span *= 2) ++halvings;
    return halvings + 2;
}

int SearchBound(const SearchSettings& settings) { return BisectionBound(settings.range) + (settings.centre ? 1 : 0); }

SearchResult SearchTrim(TrimRig& rig, const SearchSettings& settings, int start)
{
    return Search(rig, settings).Run(start);
}

const char* OutcomeName(SearchOutcome outcome)
{
    switch (outcome) {
    case SearchOutcome::kConverged: return "converged";
    case SearchOutcome::kOutOfReach: return "out of reach";
    case SearchOutcome::kNoTrimWithinLimit: return "no trim within the limit";
    case SearchOutcome::kNoPull: return "no pull";
    case SearchOutcome::kStepLimit: return "step limit";
    case SearchOutcome::kRigFailed: return "rig failed";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}  // namespace trimstation

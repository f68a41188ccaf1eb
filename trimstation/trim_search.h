// The search for a crystal trim: given a rig that can set a trim and measure the
// carrier's offset from its nominal frequency, find a trim whose offset is within a
// limit in few measurements. The search knows nothing of chips or testers; the station
// runs it on a headset and a tester, the tests on a model of a crystal.
//
// How it searches: the carrier moves in proportion to the trim (the crystal's pull), with
// a slope that differs from crystal to crystal. Two measurements give the pull: the
// second where the rig's estimate of the correction points (the chip's engine knows its
// design's nominal pull), or a few steps from the first when there is none. From then on
// each step goes where the line through the last two points crosses zero (secant),
// unless that leaves the bracket of trims known to lie on either side of zero, when it
// halves the bracket instead (bisection). Every trim is clamped to the trim's range; a
// crystal that is still off at the end of the range is out of reach.
//
// The first trim within the limit need not be the best one: a limit wider than a step
// holds two or three trims. With centring on, a trim that lands more than half a step's
// pull from zero has its neighbour toward zero measured too, and the nearer of the two
// is kept.
#pragma once

#include <string>
#include <vector>

namespace trimstation {

// The frequency trim's steps: a signed word in the persistent store.
struct TrimRange {
    int min = -16;
    int max = 15;
    int Count() const { return max - min + 1; }
    bool Contains(int trim) const { return trim >= min && trim <= max; }
    int Clamp(int trim) const { return trim < min ? min : (trim > max ? max : trim); }
};

// What the search drives. Each call may fail; the reason is then in `why`, and the
// search stops at once: a failed measurement is never taken for a value.
class TrimRig {
public:
    virtual ~TrimRig() = default;
    // Makes the carrier follow `trim` (not stored: the chip forgets it at its next reset).
    virtual bool ApplyTrim(int trim, std::string& why) = 0;
    // The carrier's offset from its nominal frequency, in Hz.
    virtual bool MeasureOffset(double& offsetHz, std::string& why) = 0;
    // An estimate of the trim steps to add to cancel `offsetHz`, from the design's nominal
    // pull rather than this crystal's; false when there is none. Only a hint for where to
    // measure next: the pull is still measured, so a poor estimate costs steps, not the
    // result.
    virtual bool EstimateCorrection(double /*offsetHz*/, int& /*steps*/) { return false; }
};

struct SearchSettings {
    TrimRange range;
    double limitHz = 2000.0;
    // Distance of the second measurement from the first when the rig has no estimate of
    // the correction, the base of the first estimate of the pull: far enough that the
    // measurement noise does not spoil the slope.
    int probeSteps = 4;
    // Measure the neighbour toward zero of a trim found more than half a step's pull off.
    bool centre = true;
};

struct SearchStep {
    int trim;
    double offsetHz;
};

enum class SearchOutcome {
    kConverged,          // `trim` has an offset within the limit
    kOutOfReach,         // at the end of the range the offset still has the same sign
    kNoTrimWithinLimit,  // two neighbouring trims lie on either side of zero, both outside the limit
    kNoPull,             // the carrier does not move with the trim
    kStepLimit,          // the bound of steps was used up
    kRigFailed,          // setting the trim or measuring failed
};

struct SearchResult {
    SearchOutcome outcome = SearchOutcome::kRigFailed;
    int trim = 0;                   // kConverged: the trim found
    double offsetHz = 0.0;          // kConverged: its offset
    std::vector<SearchStep> steps;  // every measurement, in order
    std::string reason;             // empty when kConverged
};

// The most measurements a search makes over `range`: those of a bisection of the range
// (the number of halvings that leave one trim), plus the two that estimate the pull.
int BisectionBound(const TrimRange& range);
// The most measurements of a search with `settings`: the bisection's, and the centring's
// one more.
int SearchBound(const SearchSettings& settings);

// Searches from `start` (clamped into the range). Never throws beyond allocation.
SearchResult SearchTrim(TrimRig& rig, const SearchSettings& settings, int start);

const char* OutcomeName(SearchOutcome outcome);

}  // namespace trimstation

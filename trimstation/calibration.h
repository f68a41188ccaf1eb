// One headset's calibration: connect its tester port, open it, start its carrier, search
// the trim that brings the carrier within the limit, store it, reset and measure again.
// Whatever fails, the headset keeps the trim it had. The work on the chip and the tester
// goes through HeadsetBench, which the station implements over Plover and Heron
// (library_bench.h) and the tests over a model.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "trim_search.h"

namespace trimstation {

// The chip and the tester port of one headset. Each call gives false with the reason in
// `why` on failure.
class HeadsetBench {
public:
    virtual ~HeadsetBench() = default;
    virtual bool OpenHeadset(std::string& why) = 0;
    virtual void CloseHeadset() = 0;
    // Starts connecting the tester port, which may then go on while the chip opens;
    // ConnectTester waits for it (or connects, when nothing was started).
    virtual void BeginConnectTester() {}
    virtual bool ConnectTester(std::string& why) = 0;
    virtual void DisconnectTester() = 0;
    virtual bool ReadAddress(std::string& address, std::string& why) = 0;
    // Finds where the chip keeps its trim; the trim calls below then work there. `store`
    // names it for the record. False when the chip is of no family the station knows.
    virtual bool PlaceChip(std::string& store, std::string& /*why*/)
    {
        store.clear();
        return true;
    }
    // Whether the search's trims reach the store (each step stored and reset), so that a
    // failure must write the old trim back even before the found trim was stored.
    virtual bool SearchStoresTrim() const { return false; }
    // The trim in the persistent store, which the chip takes at its reset.
    virtual bool ReadStoredTrim(int& trim, std::string& why) = 0;
    // Writes the trim to the persistent store and resets the chip so that it takes it;
    // the reset also ends the radio test.
    virtual bool StoreTrim(int trim, std::string& why) = 0;
    // Resets the chip: the radio test ends and the stored trim applies again.
    virtual bool ResetHeadset(std::string& why) = 0;
    virtual bool StartCarrier(std::string& why) = 0;
    // The trim the radio test runs with, until the next reset.
    virtual bool ApplyTestTrim(int trim, std::string& why) = 0;
    virtual bool MeasureOffset(double& offsetHz, std::string& why) = 0;
    // The chip's engine's estimate of the trim steps that cancel a carrier offset; false
    // when it gives none. The search only aims its second measurement with it.
    virtual bool EstimateTrimCorrection(double /*offsetHz*/, int& /*steps*/) { return false; }
};

// A run of this headset that began changing its trim and did not end.
struct UnfinishedRun {
    std::string journal;  // the file it left
    std::string run;      // its id
    int trimBefore = 0;   // the trim the headset had before it
    std::string store;
    std::string unreadable;  // why the journal cannot be read; empty when it can
};

// Where a run notes, before it first changes a headset's trim, what undoes the change
// (run_journal.h).
class RunJournal {
public:
    virtual ~RunJournal() = default;
    // True with the unfinished run of the headset at `address`, when there is one.
    virtual bool Unfinished(const std::string& address, UnfinishedRun& run) = 0;
    // Notes the run durably; false with the reason when it cannot, and the run then
    // changes nothing.
    virtual bool Begin(const std::string& address, int trimBefore, const std::string& store, std::string& why) = 0;
};

// How far a reading is trusted. A tester's CW reading scatters by its repeatability
// (one standard deviation) about the true offset, and never by much more than three of
// them. The verify passes only a trim whose reading lies within the limit less the guard
// band, so that a headset truly outside the limit does not pass on a lucky reading; a
// reading that falls near that threshold is taken `repeats` times and the median
// decides. The search aims inside the same threshold.
struct CalibrationSettings {
    SearchSettings search;
    double repeatabilityHz = 100.0;
    // Negative: three times the repeatability, which covers a reading's scatter.
    double guardBandHz = -1.0;
    // Readings of a verify near the threshold (within three repeatabilities of it); 1
    // takes every first reading as it comes.
    int repeats = 3;

    double GuardBandHz() const { return guardBandHz >= 0 ? guardBandHz : 3 * repeatabilityHz; }
    // The largest |offset| that passes.
    double ThresholdHz() const { return search.limitHz - GuardBandHz(); }
};

struct CalibrationRecord {
    bool pass = false;
    std::string reason;   // why it failed; empty on PASS
    std::string address;  // empty when it could not be read
    std::string store;    // where the chip keeps its trim; empty when not placed
    bool haveTrimBefore = false;
    int trimBefore = 0;
    bool haveTrimAfter = false;  // false when the trim left in the store is not known
    int trimAfter = 0;
    std::vector<SearchStep> steps;  // the search's measurements
    bool verified = false;
    double residualHz = 0.0;             // the verify's reading (the median when repeated), with the stored trim
    std::vector<double> verifyReadings;  // the verify's readings, in order
    // The journal of an unfinished earlier run of this headset that this run finished.
    std::string recoveredJournal;
    std::string recoveredRun;
    // Measurements made under the tester's lock: the search's and the verify's.
    size_t Measurements() const { return steps.size() + verifyReadings.size(); }
};

// Progress of one calibration, one line per event ("step 2: trim 35, offset -812 Hz").
using ProgressSink = std::function<void(const std::string& line)>;

// With a journal, the run notes itself there before it first changes the trim, and a
// headset that an unfinished run left is calibrated from the trim it had before that run
// (which it gets back when this run fails).
CalibrationRecord Calibrate(HeadsetBench& bench, const CalibrationSettings& settings, const ProgressSink& progress,
                            RunJournal* journal = nullptr);

}  // namespace trimstation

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

struct CalibrationSettings {
    SearchSettings search;
};

struct CalibrationRecord {
    bool pass = false;
    std::string reason;          // why it failed; empty on PASS
    std::string address;         // empty when it could not be read
    std::string store;           // where the chip keeps its trim; empty when not placed
    bool haveTrimBefore = false;
    int trimBefore = 0;
    bool haveTrimAfter = false;  // false when the trim left in the store is not known
    int trimAfter = 0;
    std::vector<SearchStep> steps;  // the search's measurements
    bool verified = false;
    double residualHz = 0.0;     // the verifying measurement, with the stored trim
};

// Progress of one calibration, one line per event ("step 2: trim 35, offset -812 Hz").
using ProgressSink = std::function<void(const std::string& line)>;

CalibrationRecord Calibrate(HeadsetBench& bench, const CalibrationSettings& settings, const ProgressSink& progress);

}  // namespace trimstation

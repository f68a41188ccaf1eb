// A headset and its tester port for the calibration, in memory: the simulated headset's
// own carrier model (its crystal, the trim's pull curve and the tester's reading noise,
// drawn afresh for every reading) behind the calls the calibration makes, without the
// libraries or the tester's command set. Fast enough to calibrate a line's spread of
// crystals many thousand times over, for the tests and the benchmarks.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "calibration.h"
#include "carrier_model.h"

namespace trimstation {

class TwinCrystalBench : public HeadsetBench {
public:
    static constexpr int kChannelMHz = 2441;

    // A crystal `errorPpm` off, read with noise of `noiseHz` (one standard deviation);
    // `firstReading` numbers its first reading, so that crystals of one run draw
    // different noise.
    TwinCrystalBench(double errorPpm, double noiseHz, int storedTrim, unsigned long long firstReading)
        : m_reading(firstReading)
    {
        m_state.crystalErrorPpm = errorPpm;
        m_state.carrierNoiseHz = noiseHz;
        m_state.config["bt2:BD_ADDRESS"] = "A4E3171234AB";
        // A chip that loads key 502 at its reset and runs the radio test on the test trim.
        m_state.SetProp("chip.name", "BlueCore5-Multimedia");
        simheadset::SetStoredTrimOfBlueCore(m_state, storedTrim);
    }

    bool OpenHeadset(std::string&) override { return true; }
    void CloseHeadset() override {}
    bool ConnectTester(std::string&) override { return true; }
    void DisconnectTester() override {}
    bool ReadAddress(std::string& address, std::string&) override
    {
        address = m_state.config["bt2:BD_ADDRESS"];
        return true;
    }
    bool ReadStoredTrim(int& trim, std::string&) override
    {
        trim = simheadset::StoredTrim(m_state);
        return true;
    }
    bool StoreTrim(int trim, std::string& why) override
    {
        simheadset::SetStoredTrimOfBlueCore(m_state, trim);
        return ResetHeadset(why);
    }
    bool ResetHeadset(std::string&) override
    {
        simheadset::LoadTrimAtReset(m_state);
        m_state.SetProp("radio.mode", "");
        return true;
    }
    bool StartCarrier(std::string&) override
    {
        m_state.SetProp("radio.mode", "txstart");
        m_state.SetPropNumber("radio.frequency", kChannelMHz);
        return true;
    }
    bool ApplyTestTrim(int trim, std::string&) override
    {
        m_state.SetPropNumber("radio.xtal.ftrim", trim);
        return true;
    }
    bool MeasureOffset(double& offsetHz, std::string& why) override
    {
        const simheadset::RadioCarrier carrier = simheadset::CarrierOf(m_state, m_reading++);
        if (!carrier.transmitting) return why = "no carrier", false;
        ++measurements;
        offsetHz = carrier.frequencyHz - kChannelMHz * 1e6;
        return true;
    }
    bool EstimateTrimCorrection(double offsetHz, int& steps) override
    {
        const double measuredMHz = kChannelMHz + offsetHz / 1e6;
        steps = static_cast<int>(std::round(simheadset::NominalTrimCorrection(kChannelMHz, measuredMHz)));
        return true;
    }

    // The carrier's true offset, noise left out, with `trim` in effect.
    double TrueOffsetHz(int trim) const
    {
        return kChannelMHz * (m_state.crystalErrorPpm + simheadset::TrimPullPpm(trim));
    }

    int measurements = 0;

private:
    simheadset::HeadsetState m_state;
    unsigned long long m_reading;
};

// The calibration as it stood before the readings were trusted only so far: the first
// trim within the limit, one reading for the verify, no guard band.
inline CalibrationSettings SingleReadingSettings(CalibrationSettings settings)
{
    settings.guardBandHz = 0;
    settings.repeats = 1;
    settings.search.centre = false;
    return settings;
}

}  // namespace trimstation

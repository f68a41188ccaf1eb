#include "calibration.h"

#include <cmath>
#include <cstdio>

namespace trimstation {

namespace {

std::string Hz(double value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%+.0f Hz", value);
    return text;
}

// The search's rig on the headset: each trim is the radio test's, so nothing reaches the
// persistent store until the search has found its trim.
class BenchRig : public TrimRig {
public:
    BenchRig(HeadsetBench& bench, const ProgressSink& progress) : m_bench(bench), m_progress(progress) {}

    bool ApplyTrim(int trim, std::string& why) override
    {
        m_trim = trim;
        return m_bench.ApplyTestTrim(trim, why);
    }
    bool MeasureOffset(double& offsetHz, std::string& why) override
    {
        if (!m_bench.MeasureOffset(offsetHz, why)) return false;
        ++m_steps;
        m_progress("step " + std::to_string(m_steps) + ": trim " + std::to_string(m_trim) + ", offset " + Hz(offsetHz));
        return true;
    }
    bool EstimateCorrection(double offsetHz, int& steps) override
    {
        return m_bench.EstimateTrimCorrection(offsetHz, steps);
    }

private:
    HeadsetBench& m_bench;
    const ProgressSink& m_progress;
    int m_trim = 0;
    int m_steps = 0;
};

class Calibration {
public:
    Calibration(HeadsetBench& bench, const CalibrationSettings& settings, const ProgressSink& progress)
        : m_bench(bench), m_settings(settings), m_progress(progress)
    {
    }

    CalibrationRecord Run()
    {
        // The tester first, alongside the chip's open: the two are independent waits. The
        // session's set-up calibrates the band under all of the tester's user locks, so it
        // waits until no other station measures, and a polling waiter can lose many turns
        // to stations measuring one trim after another; headsets started together set
        // their sessions up before any of them measures. A tester that does not connect is
        // reported once the headset has given its address and trim for the record.
        std::string why;
        m_bench.BeginConnectTester();
        if (!m_bench.OpenHeadset(why)) {
            m_bench.DisconnectTester();
            return Fail("the headset did not open: " + why);
        }
        Work();
        m_bench.DisconnectTester();
        m_bench.CloseHeadset();
        m_progress(m_record.pass ? "PASS" : "FAIL: " + m_record.reason);
        return m_record;
    }

private:
    // Everything between opening and closing; a failure after the trim was read restores it.
    void Work()
    {
        std::string why;
        if (!m_bench.ReadAddress(m_record.address, why)) {
            m_record.address.clear();
            Fail("the address could not be read: " + why);
            return;
        }
        // A chip that is not placed is left as it is: its trim is nowhere the station knows.
        if (!m_bench.PlaceChip(m_record.store, why)) {
            Fail("the chip could not be placed: " + why);
            return;
        }
        if (!m_bench.ReadStoredTrim(m_record.trimBefore, why)) {
            Fail("the stored trim could not be read: " + why);
            return;
        }
        m_record.haveTrimBefore = true;
        m_progress("headset " + m_record.address + (m_record.store.empty() ? "" : ", trim in " + m_record.store) +
                   ", stored trim " + std::to_string(m_record.trimBefore));
        if (!m_bench.ConnectTester(why)) return Restore("the tester did not connect: " + why);
        if (!m_bench.StartCarrier(why)) return Restore("the carrier did not start: " + why);

        BenchRig rig(m_bench, m_progress);
        m_storeTried = m_bench.SearchStoresTrim();
        SearchResult search = SearchTrim(rig, m_settings.search, m_record.trimBefore);
        m_record.steps = search.steps;
        if (search.outcome != SearchOutcome::kConverged) return Restore(search.reason);

        // A trim the store already holds is not written again; the reset alone loads it
        // for the verification.
        if (search.trim != m_record.trimBefore || m_storeTried) {
            m_storeTried = true;
            if (!m_bench.StoreTrim(search.trim, why))
                return Restore("storing trim " + std::to_string(search.trim) + " failed: " + why);
        } else if (!m_bench.ResetHeadset(why)) {
            return Restore("the reset before the verification failed: " + why);
        }
        int stored = 0;
        if (!m_bench.ReadStoredTrim(stored, why)) return Restore("the stored trim could not be read back: " + why);
        if (stored != search.trim)
            return Restore("the store holds trim " + std::to_string(stored) + " after trim " + std::to_string(search.trim) +
                           " was written");
        if (!m_bench.StartCarrier(why)) return Restore("the carrier did not start again after the reset: " + why);
        double residual = 0.0;
        if (!m_bench.MeasureOffset(residual, why)) return Restore("the verifying measurement failed: " + why);
        m_record.verified = true;
        m_record.residualHz = residual;
        m_progress("verify: stored trim " + std::to_string(stored) + ", offset " + Hz(residual));
        if (!(std::fabs(residual) <= m_settings.search.limitHz))
            return Restore("the stored trim " + std::to_string(stored) + " measures " + Hz(residual) +
                           ", outside the limit");
        // Out of the radio test, with the new trim in use.
        if (!m_bench.ResetHeadset(why)) return Restore("the reset after the calibration failed: " + why);
        m_record.pass = true;
        m_record.haveTrimAfter = true;
        m_record.trimAfter = stored;
    }

    // The headset gets back the trim it had. A store that was never written still holds
    // it, and a reset drops the radio test's trim; a store that may have been written
    // gets the old trim again, read back to be sure.
    void Restore(const std::string& reason)
    {
        Fail(reason);
        std::string why;
        if (!m_storeTried) {
            // A headset that no longer answers leaves the radio test at its next power-on.
            m_bench.ResetHeadset(why);
            m_record.haveTrimAfter = true;
            m_record.trimAfter = m_record.trimBefore;
            return;
        }
        if (!m_bench.StoreTrim(m_record.trimBefore, why)) {
            m_record.reason += "; restoring trim " + std::to_string(m_record.trimBefore) + " failed: " + why;
            return;
        }
        int stored = 0;
        if (!m_bench.ReadStoredTrim(stored, why)) {
            m_record.reason += "; the restored trim could not be read back: " + why;
            return;
        }
        m_record.haveTrimAfter = true;
        m_record.trimAfter = stored;
        if (stored != m_record.trimBefore)
            m_record.reason += "; the store holds trim " + std::to_string(stored) + ", not the old trim " +
                               std::to_string(m_record.trimBefore);
    }

    CalibrationRecord Fail(const std::string& reason)
    {
        m_record.pass = false;
        m_record.reason = reason;
        return m_record;
    }

    HeadsetBench& m_bench;
    const CalibrationSettings& m_settings;
    const ProgressSink& m_progress;
    CalibrationRecord m_record;
    bool m_storeTried = false;
};

}  // namespace

CalibrationRecord Calibrate(HeadsetBench& bench, const CalibrationSettings& settings, const ProgressSink& progress)
{
    return Calibration(bench, settings, progress).Run();
}

}  // namespace trimstation

#include "calibration.h"

#include <algorithm>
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
    Calibration(HeadsetBench& bench, const CalibrationSettings& settings, const ProgressSink& progress,
                RunJournal* journal)
        : m_bench(bench), m_settings(settings), m_progress(progress), m_journal(journal)
    {}

    CalibrationRecord Run()
    {
        if (!(m_settings.ThresholdHz() > 0)) return Fail("the guard band leaves nothing of the limit");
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
        if (m_journal && !TakeOverUnfinishedRun()) return;
        if (m_journal && !m_journal->Begin(m_record.address, m_record.trimBefore, TrimStore(), why))
            return Restore("the run's journal could not be written: " + why);
        if (!m_bench.ConnectTester(why)) return Restore("the tester did not connect: " + why);
        if (!m_bench.StartCarrier(why)) return Restore("the carrier did not start: " + why);

        BenchRig rig(m_bench, m_progress);
        // A run that takes over an unfinished one has a store to give back already.
        m_storeTried = m_storeTried || m_bench.SearchStoresTrim();
        SearchSettings aimed = m_settings.search;
        aimed.limitHz = m_settings.ThresholdHz();
        SearchResult search = SearchTrim(rig, aimed, m_record.trimBefore);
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
            return Restore("the store holds trim " + std::to_string(stored) + " after trim " +
                           std::to_string(search.trim) + " was written");
        if (!m_bench.StartCarrier(why)) return Restore("the carrier did not start again after the reset: " + why);
        double residual = 0.0;
        if (!Verify(stored, residual, why)) return Restore("the verifying measurement failed: " + why);
        m_record.verified = true;
        m_record.residualHz = residual;
        if (!(std::fabs(residual) <= m_settings.ThresholdHz()))
            return Restore("the stored trim " + std::to_string(stored) + " measures " + Hz(residual) +
                           ", outside the limit" + GuardText());
        // Out of the radio test, with the new trim in use.
        if (!m_bench.ResetHeadset(why)) return Restore("the reset after the calibration failed: " + why);
        m_record.pass = true;
        m_record.haveTrimAfter = true;
        m_record.trimAfter = stored;
    }

    // A run of this headset that did not end may have left any trim in its store. This run
    // starts from the trim the headset had before that one, and gives it back on failure.
    bool TakeOverUnfinishedRun()
    {
        UnfinishedRun earlier;
        if (!m_journal->Unfinished(m_record.address, earlier)) return true;
        m_record.recoveredJournal = earlier.journal;
        if (!earlier.unreadable.empty()) {
            Fail("an unfinished run of this headset left the journal " + earlier.journal + ", which cannot be read (" +
                 earlier.unreadable + "); its old trim is not known");
            return false;
        }
        m_record.recoveredRun = earlier.run;
        m_progress("unfinished run " + earlier.run + " (journal " + earlier.journal + "): the trim before it was " +
                   std::to_string(earlier.trimBefore) + ", the store holds " + std::to_string(m_record.trimBefore) +
                   "; calibrating again from trim " + std::to_string(earlier.trimBefore));
        m_record.trimBefore = earlier.trimBefore;
        m_storeTried = true;  // the store may hold the earlier run's trim: a failure writes the old one back
        return true;
    }

    // Where the trim is kept, for the journal: the chip's place, or the persistent store's
    // key when it has none.
    std::string TrimStore() const { return m_record.store.empty() ? "persistent store key 502" : m_record.store; }

    // The verify's reading of the stored trim: one, or the median of `repeats` when the
    // first lies within three repeatabilities of the threshold, where a reading's scatter
    // could carry it across.
    bool Verify(int stored, double& residual, std::string& why)
    {
        std::vector<double>& readings = m_record.verifyReadings;
        double reading = 0.0;
        if (!m_bench.MeasureOffset(reading, why)) return false;
        readings.push_back(reading);
        const double near = 3 * m_settings.repeatabilityHz;
        if (std::fabs(std::fabs(reading) - m_settings.ThresholdHz()) <= near) {
            while (static_cast<int>(readings.size()) < m_settings.repeats) {
                if (!m_bench.MeasureOffset(reading, why)) return false;
                readings.push_back(reading);
            }
        }
        if (readings.size() == 1) {
            residual = reading;
            m_progress("verify: stored trim " + std::to_string(stored) + ", offset " + Hz(residual));
            return true;
        }
        std::vector<double> sorted = readings;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        residual = sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
        std::string list;
        for (double value : readings) list += (list.empty() ? "" : ", ") + Hz(value);
        m_progress("verify: stored trim " + std::to_string(stored) + ", offsets " + list + ": median " + Hz(residual));
        return true;
    }

    std::string GuardText() const
    {
        const double guard = m_settings.GuardBandHz();
        if (!(guard > 0)) return std::string();
        char text[96];
        std::snprintf(text, sizeof text, " less its guard band (%.0f - %.0f Hz)", m_settings.search.limitHz, guard);
        return text;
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
    RunJournal* m_journal;
    CalibrationRecord m_record;
    bool m_storeTried = false;
};

}  // namespace

CalibrationRecord Calibrate(HeadsetBench& bench, const CalibrationSettings& settings, const ProgressSink& progress,
                            RunJournal* journal)
{
    return Calibration(bench, settings, progress, journal).Run();
}

}  // namespace trimstation

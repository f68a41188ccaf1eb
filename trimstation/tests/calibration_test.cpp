/*
 * Tests Calibrate against ModelBench, an in-memory headset and tester whose carrier offset comes
 * from CrystalModel and whose calls can be made to fail at a chosen use. The cases check that a
 * found trim is stored and verified, that each listed failure leaves trim 20 in the store with
 * neither chip nor tester open, and that a failed verify writes the old trim back. With a
 * RunJournal, they also check that the run is noted before anything changes and that an earlier
 * unfinished run's trim becomes the starting point. MemoryJournal copies the bench's call counts
 * at Begin, so the tests can see what had already happened.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "calibration.h"
#include "crystal_model.h"

namespace trimstation {
namespace {

// A headset and a tester port as the calibration sees them: a persistent store with the
// trim, a radio test whose trim lasts until the next reset, and a carrier measured
// through the crystal model. Any call can be made to fail at its nth use.
class ModelBench : public HeadsetBench {
public:
    // Open is counted like any call; if allowed, the assignment marks the chip open and also makes
    // the result true.
    bool OpenHeadset(std::string& why) override { return Call("open", why) && (open = true); }
    // True only if no counted call came earlier, which shows the tester session was begun before
    // the chip was opened.
    void BeginConnectTester() override { connectBegunFirst = uses.empty(); }
    void CloseHeadset() override { open = false; }
    bool ConnectTester(std::string& why) override
    {
        connected = true;  // a handle comes even when the connect fails
        return Call("connect", why);
    }
    void DisconnectTester() override { connected = false; }
    bool ReadAddress(std::string& address, std::string& why) override
    {
        if (!Call("address", why)) return false;
        address = "A4E3171234AB";
        return true;
    }
    // A failure at use 2 models the read-back after a new trim was stored.
    bool ReadStoredTrim(int& trim, std::string& why) override
    {
        if (!Call("read", why)) return false;
        trim = storedTrim;
        return true;
    }
    // Storing also resets the model, dropping the carrier and the test trim, so any measurement
    // after a store needs the carrier started again.
    bool StoreTrim(int trim, std::string& why) override
    {
        if (!Call("store", why)) return false;
        storedTrim = trim;
        Reset();
        return true;
    }
    bool ResetHeadset(std::string& why) override
    {
        if (!Call("reset", why)) return false;
        Reset();
        return true;
    }
    bool StartCarrier(std::string& why) override { return Call("carrier", why) && (carrier = true); }
    bool ApplyTestTrim(int trim, std::string& why) override
    {
        if (!Call("trim", why)) return false;
        testTrim = trim;
        haveTestTrim = true;
        return true;
    }
    // Uses the test trim if one was applied since the last reset, otherwise the stored trim.
    // Without a carrier the measurement fails even when the call itself is allowed.
    bool MeasureOffset(double& offsetHz, std::string& why) override
    {
        if (!Call("measure", why)) return false;
        if (!carrier) return why = "no carrier (999)", false;
        offsetHz = crystal.Offset(haveTestTrim ? testTrim : storedTrim, noise);
        return true;
    }

    CrystalModel crystal;
    int storedTrim = 20;
    // For example, failAt["measure"] = 3 lets two measurements through and fails the third.
    std::map<std::string, int> failAt;  // call name -> which use fails
    std::map<std::string, int> uses;
    bool open = false;
    bool connected = false;
    bool connectBegunFirst = false;  // before any other call

private:
    // The use is counted before the check, so uses start at 1 and a refused call still counts.
    bool Call(const std::string& name, std::string& why)
    {
        const int use = ++uses[name];
        auto fault = failAt.find(name);
        if (fault != failAt.end() && fault->second == use) {
            why = name + " refused";
            return false;
        }
        return true;
    }
    void Reset()
    {
        carrier = false;
        haveTestTrim = false;
    }

    bool carrier = false;
    bool haveTestTrim = false;
    int testTrim = 0;
    uint32_t noise = 5;
};

CalibrationSettings Settings()
{
    CalibrationSettings settings;
    settings.search.range = {0, 63};
    return settings;
}

class Calibration : public ::testing::Test {
protected:
    CalibrationRecord Run()
    {
        return Calibrate(m_bench, Settings(), [this](const std::string& line) { m_lines.push_back(line); });
    }

    ModelBench m_bench;
    std::vector<std::string> m_lines;
};

TEST_F(Calibration, StoresTheTrimItVerifiedAndLeavesNothingOpen)
{
    m_bench.crystal.errorHz = 14000;  // about 16 steps of -900 Hz above the middle
    const CalibrationRecord record = Run();
    ASSERT_TRUE(record.pass) << record.reason;
    EXPECT_TRUE(record.haveTrimBefore);
    EXPECT_EQ(record.trimBefore, 20);
    ASSERT_TRUE(record.haveTrimAfter);
    EXPECT_EQ(record.trimAfter, m_bench.storedTrim);
    EXPECT_EQ(record.trimAfter, record.steps.back().trim) << "the stored trim is the one the search ended on";
    EXPECT_TRUE(record.verified);
    EXPECT_LE(std::fabs(record.residualHz), 2000.0);
    EXPECT_EQ(record.address, "A4E3171234AB");
    EXPECT_EQ(m_bench.uses["store"], 1);
    // The tester's session set-up, with its wait for all the tester's locks, goes on
    // while the chip opens rather than after it.
    EXPECT_TRUE(m_bench.connectBegunFirst);
    EXPECT_FALSE(m_bench.open);
    EXPECT_FALSE(m_bench.connected);
    ASSERT_FALSE(m_lines.empty());
    EXPECT_EQ(m_lines.back(), "PASS");
    // m_lines[1] is the first step's line; "%+.0f" signs and rounds the offset, so 7310 shows as
    // "+7310 Hz".
    EXPECT_EQ(
        m_lines[1], "step 1: trim 20, offset " + [&] {
            char text[32];
            std::snprintf(text, sizeof text, "%+.0f Hz", record.steps[0].offsetHz);
            return std::string(text);
        }());
}

TEST_F(Calibration, KeepsTheOldTrimOfACrystalOutOfReach)
{
    // This error is beyond what the trim range can correct, so the search must end without finding
    // a trim.
    m_bench.crystal.errorHz = 60000;
    const CalibrationRecord record = Run();
    EXPECT_FALSE(record.pass);
    EXPECT_NE(record.reason.find("out of the trim's reach"), std::string::npos) << record.reason;
    EXPECT_EQ(m_bench.storedTrim, 20);
    EXPECT_EQ(m_bench.uses["store"], 0) << "nothing reaches the store before a trim is found";
    ASSERT_TRUE(record.haveTrimAfter);
    EXPECT_EQ(record.trimAfter, 20);
    EXPECT_FALSE(m_bench.open);
    EXPECT_FALSE(m_bench.connected);
}

// Every call that can fail, at the use where it hurts most: the headset keeps trim 20, the
// reason names what failed, and neither the chip nor the tester is left open.
TEST_F(Calibration, KeepsTheOldTrimWhateverFails)
{
    // Each case names a call, the use that fails and the start of the reason expected.
    const struct {
        const char* call;
        int use;
        const char* reason;
    } cases[] = {
        {"open", 1, "the headset did not open: open refused"},
        {"address", 1, "the address could not be read"},
        {"read", 1, "the stored trim could not be read"},
        {"connect", 1, "the tester did not connect"},
        {"carrier", 1, "the carrier did not start: carrier refused"},
        {"trim", 2, "setting trim"},
        {"measure", 1, "measuring at trim 20 failed: measure refused"},
        {"measure", 3, "measuring at trim"},
        {"store", 1, "storing trim"},
        {"read", 2, "the stored trim could not be read back"},
        {"carrier", 2, "the carrier did not start again after the reset"},
        {"reset", 1, "the reset after the calibration failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.use));
        ModelBench bench;
        bench.crystal.errorHz = 14000;
        // Each case gets a fresh bench with a single fault, so the failures do not add up.
        bench.failAt[c.call] = c.use;
        // The verifying measurement is the one after the search's.
        const CalibrationRecord record = Calibrate(bench, Settings(), [](const std::string&) {});
        EXPECT_FALSE(record.pass);
        // compare(0, strlen) == 0 checks only that the reason starts with the expected text,
        // leaving room for details after it.
        EXPECT_EQ(record.reason.compare(0, std::strlen(c.reason), c.reason), 0) << record.reason;
        EXPECT_EQ(bench.storedTrim, 20);
        // A failure before the stored trim was read leaves no trim before, so there is no trim
        // after to check.
        if (record.haveTrimBefore) {
            ASSERT_TRUE(record.haveTrimAfter) << record.reason;
            EXPECT_EQ(record.trimAfter, 20);
        }
        EXPECT_FALSE(bench.open);
        EXPECT_FALSE(bench.connected);
    }
}

TEST_F(Calibration, RestoresTheOldTrimWhenTheVerifyingMeasurementFails)
{
    m_bench.crystal.errorHz = 14000;
    // Find how many measurements the search makes, then fail the one after them.
    {
        ModelBench probe;
        probe.crystal.errorHz = 14000;
        const CalibrationRecord record = Calibrate(probe, Settings(), [](const std::string&) {});
        ASSERT_TRUE(record.pass);
        // Each step is one measurement, so the verify is measurement steps.size() + 1; the real
        // run uses the same error and settings, and is expected to take the same steps.
        m_bench.failAt["measure"] = static_cast<int>(record.steps.size()) + 1;
    }
    const CalibrationRecord record = Run();
    EXPECT_FALSE(record.pass);
    EXPECT_NE(record.reason.find("the verifying measurement failed"), std::string::npos) << record.reason;
    EXPECT_EQ(m_bench.storedTrim, 20);
    EXPECT_EQ(m_bench.uses["store"], 2) << "the new trim, then the old one back";
    EXPECT_EQ(record.trimAfter, 20);
}

TEST_F(Calibration, SaysSoWhenTheOldTrimCannotBeWrittenBack)
{
    m_bench.crystal.errorHz = 14000;
    m_bench.failAt["read"] = 2;   // the read-back after the new trim was stored
    m_bench.failAt["store"] = 2;  // and the restore
    const CalibrationRecord record = Run();
    EXPECT_FALSE(record.pass);
    EXPECT_NE(record.reason.find("restoring trim 20 failed"), std::string::npos) << record.reason;
    EXPECT_FALSE(record.haveTrimAfter) << "the trim left in the store is not known";
}

// The journal in memory: what the run noted, and when, counted in the bench's calls.
class MemoryJournal : public RunJournal {
public:
    // Holds the bench so it can copy the bench's call counts at the moment Begin is called.
    explicit MemoryJournal(ModelBench& bench) : m_bench(bench) {}
    // Records the address asked about, and offers the earlier run only when haveEarlier is set.
    bool Unfinished(const std::string& address, UnfinishedRun& run) override
    {
        askedFor = address;
        if (!haveEarlier) return false;
        run = earlier;
        return true;
    }
    // begun and the call counts are recorded before the refusal check, so a refused Begin is still
    // counted and timed.
    bool Begin(const std::string& address, int trimBefore, const std::string& store, std::string& why) override
    {
        ++begun;
        usesAtBegin = m_bench.uses;
        if (refuse) return why = "disk full", false;
        // Address, trim before and store text, joined by single spaces.
        noted = address + " " + std::to_string(trimBefore) + " " + store;
        return true;
    }

    bool haveEarlier = false;
    UnfinishedRun earlier;
    bool refuse = false;
    int begun = 0;
    std::string askedFor;
    std::string noted;
    std::map<std::string, int> usesAtBegin;

private:
    ModelBench& m_bench;
};

TEST_F(Calibration, NotesTheRunBeforeTheFirstChangeOfTheTrim)
{
    m_bench.crystal.errorHz = 14000;
    MemoryJournal journal(m_bench);
    const CalibrationRecord record = Calibrate(
        m_bench, Settings(), [](const std::string&) {}, &journal);
    ASSERT_TRUE(record.pass) << record.reason;
    EXPECT_EQ(journal.askedFor, "A4E3171234AB");
    EXPECT_EQ(journal.begun, 1);
    EXPECT_EQ(journal.noted, "A4E3171234AB 20 persistent store key 502");
    // Zero uses of these calls at Begin show that no carrier, test trim, store or reset came
    // before the journal.
    for (const char* change : {"carrier", "trim", "store", "reset"})
        EXPECT_EQ(journal.usesAtBegin[change], 0) << change << " came before the journal";
    // No earlier run was offered, so none is reported as recovered.
    EXPECT_TRUE(record.recoveredJournal.empty());
}

TEST_F(Calibration, ChangesNothingWhenTheJournalCannotBeWritten)
{
    m_bench.crystal.errorHz = 14000;
    MemoryJournal journal(m_bench);
    journal.refuse = true;
    const CalibrationRecord record = Calibrate(
        m_bench, Settings(), [](const std::string&) {}, &journal);
    EXPECT_FALSE(record.pass);
    EXPECT_EQ(record.reason, "the run's journal could not be written: disk full");
    // Once the journal refuses, no test trim is applied and nothing is stored.
    EXPECT_EQ(m_bench.uses["trim"], 0);
    EXPECT_EQ(m_bench.uses["store"], 0);
    EXPECT_EQ(m_bench.storedTrim, 20);
    EXPECT_FALSE(m_bench.open);
    EXPECT_FALSE(m_bench.connected);
}

// A run that died left trim 20 in the store of a headset that had 12: the next run
// calibrates from 12, notes 12 again, and on failure gives back 12, not 20. A journal that
// cannot be read stops the run before anything changes.
TEST_F(Calibration, TakesOverTheRunThatAKilledStationLeft)
{
    // The unreadable case expects 20 in the store because the run stops before the journal begins,
    // so nothing is ever stored.
    const struct {
        const char* name;
        double errorHz;
        bool readable;
        bool pass;
        int storedAfter;  // -1: the trim found
        const char* reason;
    } cases[] = {
        {"crystal in reach", 14000, true, true, -1, ""},
        {"crystal out of reach", 60000, true, false, 12, "crystal out of the trim's reach"},
        {"unreadable journal", 14000, false, false, 20, "an unfinished run of this headset left the journal /r/j.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelBench bench;
        bench.crystal.errorHz = c.errorHz;
        MemoryJournal journal(bench);
        // The earlier run says the trim before was 12, while the store holds 20.
        journal.haveEarlier = true;
        journal.earlier.journal = "/r/j.json";
        journal.earlier.run = "RF-3-1";
        journal.earlier.trimBefore = 12;
        if (!c.readable) journal.earlier.unreadable = "it is not a JSON object";
        std::vector<std::string> lines;
        const CalibrationRecord record = Calibrate(
            bench, Settings(), [&](const std::string& line) { lines.push_back(line); }, &journal);
        EXPECT_EQ(record.pass, c.pass) << record.reason;
        EXPECT_EQ(record.reason.compare(0, std::strlen(c.reason), c.reason), 0) << record.reason;
        EXPECT_EQ(record.recoveredJournal, "/r/j.json");
        // storedAfter of -1 compares the store with the trim this run found.
        EXPECT_EQ(bench.storedTrim, c.storedAfter < 0 ? record.trimAfter : c.storedAfter);
        // An unreadable journal must stop the run before Begin and before any store, so the later
        // checks do not apply.
        if (!c.readable) {
            EXPECT_EQ(journal.begun, 0);
            EXPECT_EQ(bench.uses["store"], 0);
            continue;
        }
        // A trim before of 12 shows the run started from the journal's trim, not the 20 in the
        // store.
        EXPECT_EQ(record.trimBefore, 12);
        EXPECT_EQ(journal.noted, "A4E3171234AB 12 persistent store key 502");
        bool named = false;
        // A progress line must start by naming the earlier run and its journal.
        for (const std::string& line : lines)
            named = named || line.find("unfinished run RF-3-1 (journal /r/j.json)") == 0;
        EXPECT_TRUE(named);
    }
}

}  // namespace
}  // namespace trimstation

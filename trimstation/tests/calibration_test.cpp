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
    bool OpenHeadset(std::string& why) override { return Call("open", why) && (open = true); }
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
    bool ReadStoredTrim(int& trim, std::string& why) override
    {
        if (!Call("read", why)) return false;
        trim = storedTrim;
        return true;
    }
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
    bool MeasureOffset(double& offsetHz, std::string& why) override
    {
        if (!Call("measure", why)) return false;
        if (!carrier) return why = "no carrier (999)", false;
        offsetHz = crystal.Offset(haveTestTrim ? testTrim : storedTrim, noise);
        return true;
    }

    CrystalModel crystal;
    int storedTrim = 20;
    std::map<std::string, int> failAt;  // call name -> which use fails
    std::map<std::string, int> uses;
    bool open = false;
    bool connected = false;
    bool connectBegunFirst = false;  // before any other call

private:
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
    CalibrationRecord Run() { return Calibrate(m_bench, Settings(), [this](const std::string& line) { m_lines.push_back(line); }); }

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
    EXPECT_EQ(m_lines[1], "step 1: trim 20, offset " + [&] {
        char text[32];
        std::snprintf(text, sizeof text, "%+.0f Hz", record.steps[0].offsetHz);
        return std::string(text);
    }());
}

TEST_F(Calibration, KeepsTheOldTrimOfACrystalOutOfReach)
{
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
        bench.failAt[c.call] = c.use;
        // The verifying measurement is the one after the search's.
        const CalibrationRecord record = Calibrate(bench, Settings(), [](const std::string&) {});
        EXPECT_FALSE(record.pass);
        EXPECT_EQ(record.reason.compare(0, std::strlen(c.reason), c.reason), 0) << record.reason;
        EXPECT_EQ(bench.storedTrim, 20);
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

}  // namespace
}  // namespace trimstation

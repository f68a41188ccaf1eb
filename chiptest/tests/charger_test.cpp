// Charger keys, the charger trim steps and the analogue readings.
#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Groups the charger tests; the fixture supplies the simulated headset, the key helpers and the
// journal.
class Charger : public PloverFixture {};

// Modes 0 and 1 are stored as they are, and mode 2 is stored as 99. Any other mode returns 0
// without a write. The refused cases come after the mode 2 case, so they expect the 99 it left in
// key 9633.
TEST_F(Charger, ExternalModeMapsTwoToNinetyNineAndRefusesOthers)
{
    Open();
    struct Case {
        int mode;
        int result;
        std::vector<uint16_t> key;
    } cases[] = {{0, 1, {0}}, {1, 1, {1}}, {2, 1, {99}}, {3, 0, {99}}, {-1, 0, {99}}, {100, 0, {99}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(simheadset::ClearJournal());
        EXPECT_EQ(EX_CSR_SetChargeExtMode(c.mode), c.result);
        EXPECT_EQ(Key(9633), c.key);
        // An accepted mode makes exactly one psWrite call, and a refused mode makes no call at
        // all.
        EXPECT_EQ(Calls().size(), c.result ? 1u : 0u);
    }
}

TEST_F(Charger, ChargerKeysAreOneWordEach)
{
    Open();
    // 0x10000 + 200 reaches key 923 as 200, so only the low 16 bits are stored. In the same way,
    // -1 below is stored as 0xFFFF.
    EXPECT_EQ(EX_CSR_SetChargeCurrent(0x10000 + 200), 1);
    EXPECT_EQ(EX_CSR_SetChargeTrimRTrim(3), 1);
    EXPECT_EQ(EX_CSR_SetChargeTrimBC5(9), 1);
    EXPECT_EQ(EX_CSR_SetChargeCALCVterm(-1), 1);
    EXPECT_EQ(Key(923), std::vector<uint16_t>{200});
    EXPECT_EQ(Key(9625), std::vector<uint16_t>{3});
    EXPECT_EQ(Key(951), std::vector<uint16_t>{9});
    EXPECT_EQ(Key(9654), std::vector<uint16_t>{0xFFFF});
    int current = -1;
    // GetChargeCurrent reads key 923 back as one word, so it returns the 200 written above.
    EXPECT_EQ(EX_CSR_GetChargeCurrent(&current), 1);
    EXPECT_EQ(current, 200);
    EXPECT_THAT(Calls(),
                ElementsAre("psWrite(H, 923, 1, 1) = 1", "psWrite(H, 9625, 1, 1) = 1", "psWrite(H, 951, 1, 1) = 1",
                            "psWrite(H, 9654, 1, 1) = 1", "psRead(H, 923, 1, 1) = 1"));
}

TEST_F(Charger, RefusedChargeCurrentIsAFailure)
{
    // A refused write leaves the old current: the station must see that.
    Open();
    SetKey(923, {100});
    // psWrite answering 0 makes the set fail and leaves the earlier value 100 in place.
    Fail("psWrite", 0);
    EXPECT_EQ(EX_CSR_SetChargeCurrent(200), 0);
    EXPECT_EQ(Key(923), std::vector<uint16_t>{100});
    // A failed read returns 0 and leaves the caller's variable as it was.
    Fail("psRead", 0);
    int current = -1;
    EXPECT_EQ(EX_CSR_GetChargeCurrent(&current), 0);
    EXPECT_EQ(current, -1) << "no made-up reading of 0";
}

TEST_F(Charger, ChargeCurrentWithoutAConnectionCallsTheEngineWithHandleZero)
{
    // No Open(), so the wrapper does not check for a connection and passes handle 0 on. The
    // journal is read raw because there is no handle to show as H.
    EXPECT_EQ(EX_CSR_SetChargeCurrent(200), 0);
    EXPECT_THAT(simheadset::Journal(), ElementsAre("psWrite(0, 923, 1, 1) = 0"));
}

// Writes 15 to key 951, reads it back to confirm it, and only then sends a warm reset with wait 0.
TEST_F(Charger, SetMaxWritesFifteenChecksItAndResets)
{
    Open();
    SetKey(951, {4});
    EXPECT_EQ(EX_CSR_BatteryParam_SetMax(), 1);
    EXPECT_EQ(Key(951), std::vector<uint16_t>{15});
    EXPECT_THAT(Calls(),
                ElementsAre("psWrite(H, 951, 1, 1) = 1", "psRead(H, 951, 1, 1) = 1", "bccmdSetWarmReset(H, 0) = 1"));
}

TEST_F(Charger, SetMaxSendsNoResetUnlessFifteenReadsBack)
{
    Open();
    // A refused write stops the sequence at once, with no read-back and no reset.
    Fail("psWrite", 0);
    EXPECT_EQ(EX_CSR_BatteryParam_SetMax(), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psWrite"));

    // The chip kept another trim: that is a failure, and no reset is sent.
    ASSERT_TRUE(simheadset::ClearJournal());
    ASSERT_TRUE(simheadset::ClearFaults());
    // This write answers 1 but key 951 keeps 7, so the read-back sees 7 rather than 15. That fails
    // the call before any reset is sent.
    Fail("psWrite", 1);
    SetKey(951, {7});
    EXPECT_EQ(EX_CSR_BatteryParam_SetMax(), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psWrite", "psRead"));

    ASSERT_TRUE(simheadset::ClearJournal());
    // Here the write and read-back get through to the reset, and the reset answering -1 still
    // makes the result 0.
    Fail("bccmdSetWarmReset", -1);
    EXPECT_EQ(EX_CSR_BatteryParam_SetMax(), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psWrite", "psRead", "bccmdSetWarmReset"));
}

// The step-down lowers a trim of 2 or more by one, for example 5 becomes 4. A stored 1 or 0 is
// left alone with no write. Either way it reads the key again, resets, returns 1 and reports the
// trim that is now stored.
TEST_F(Charger, StepDownStopsAtTheFloor)
{
    Open();
    struct Case {
        uint16_t stored;
        uint16_t after;
        bool writes;
    } cases[] = {{5, 4, true}, {2, 1, true}, {1, 1, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SetKey(951, {c.stored});
        ASSERT_TRUE(simheadset::ClearJournal());
        int trim = -1;
        EXPECT_EQ(EX_CSR_BatteryParam_Des(&trim), 1);
        EXPECT_EQ(trim, c.after);
        EXPECT_EQ(Key(951), std::vector<uint16_t>{c.after});
        if (c.writes) EXPECT_THAT(CallNames(), ElementsAre("psRead", "psWrite", "psRead", "bccmdSetWarmReset"));
        else EXPECT_THAT(CallNames(), ElementsAre("psRead", "psRead", "bccmdSetWarmReset"));
    }
}

// Fail(function, 0, nth) makes only the nth call to that function fail. Each case shows that the
// sequence stops right after the failing call and returns 0. The second psRead is the read-back
// that follows the write.
TEST_F(Charger, StepDownReportsEachFailedStep)
{
    Open();
    struct Case {
        const char* function;
        int nth;
        std::vector<std::string> calls;
    } cases[] = {
        {"psRead", 1, {"psRead"}},
        {"psWrite", 1, {"psRead", "psWrite"}},
        {"psRead", 2, {"psRead", "psWrite", "psRead"}},
        {"bccmdSetWarmReset", 1, {"psRead", "psWrite", "psRead", "bccmdSetWarmReset"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.nth));
        SetKey(951, {5});
        // The faults are cleared each round, so only this case's failure applies.
        ASSERT_TRUE(simheadset::ClearFaults());
        ASSERT_TRUE(simheadset::ClearJournal());
        Fail(c.function, 0, c.nth);
        int trim = -1;
        EXPECT_EQ(EX_CSR_BatteryParam_Des(&trim), 0);
        EXPECT_EQ(CallNames(), c.calls);
    }
}

// Unlike SetChargeCurrent, these two check for a connection first: they make no engine call and
// leave the output untouched.
TEST_F(Charger, TrimOperationsNeedAConnection)
{
    int trim = -1;
    EXPECT_EQ(EX_CSR_BatteryParam_SetMax(), 0);
    EXPECT_EQ(EX_CSR_BatteryParam_Des(&trim), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
    EXPECT_EQ(trim, -1);
}

TEST_F(Charger, AnalogueReadingsPassThrough)
{
    Open();
    // These properties feed the simulator's readings, and the wrappers copy each reading out
    // unchanged.
    SetProp("battery.voltage", "3700");
    SetProp("adc.2", "345");
    SetProp("adc.vref", "720");
    SetProp("adc.vref.constant", "1200");
    unsigned short voltage = 0, adc = 0, vref = 0, constant = 0;
    unsigned char extra = 0;
    EXPECT_EQ(EX_CSR_GetBC5BatteryVoltage(&voltage), 1);
    EXPECT_EQ(EX_CSR_GetAdc(2, &adc), 1);
    EXPECT_EQ(EX_CSR_GetVrefADC(&vref, &extra), 1);
    EXPECT_EQ(EX_CSR_GetVrefConstant(&constant), 1);
    EXPECT_EQ(voltage, 3700);
    EXPECT_EQ(adc, 345);
    EXPECT_EQ(vref, 720);
    // The simulator fills the second output of the Vref reading; this test sets no property for
    // it.
    EXPECT_EQ(extra, 10);
    EXPECT_EQ(constant, 1200);
    EXPECT_THAT(Calls(), ElementsAre("bccmdBC5MMGetBatteryVoltage(H, &) = 1", "bccmdGetAdc(H, 2, &) = 1",
                                     "bccmdGetVrefAdc(H, &, &) = 1", "bccmdGetVrefConstant(H, &) = 1"));
}

TEST_F(Charger, AioIsWrittenOnlyWhenTheEngineAnswered)
{
    Open();
    SetProp("aio.1", "512");
    unsigned short value = 7;
    EXPECT_EQ(EX_CSR_GetAIO(1, &value), 1);
    EXPECT_EQ(value, 512);
    value = 7;
    EXPECT_EQ(EX_CSR_GetAIO(9, &value), 0) << "no such line";
    EXPECT_EQ(value, 7);
    EXPECT_THAT(Calls(), ElementsAre("bccmdGetAio(H, 1, &, &) = 1", "bccmdGetAio(H, 9, &, &) = 0"));
}

TEST_F(Charger, ChargerSwitchPassesZeroOrOne)
{
    Open();
    // The bool reaches the engine as 1 or 0, and the simulator records it in charger.disabled.
    EXPECT_EQ(EX_CSR_ChargeDisable(true), 1);
    EXPECT_EQ(Prop("charger.disabled"), "1");
    EXPECT_EQ(EX_CSR_ChargeDisable(false), 1);
    EXPECT_THAT(Calls(), ElementsAre("bccmdChargerDisable(H, 1) = 1", "bccmdChargerDisable(H, 0) = 1"));
}

}  // namespace

// Crystal trim steps and the radio test transmissions.
#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Radio : public PloverFixture {};

TEST_F(Radio, TrimStepsWrapAtSixteenBits)
{
    Open();
    struct Case {
        uint16_t stored;
        bool up;
        uint16_t written;
    } cases[] = {{0, false, 0xFFFF}, {0xFFFF, true, 0}, {20, true, 21}, {20, false, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + (c.up ? " up" : " down"));
        // The key holds two words and is read with count 2, but only the stepped first word is
        // written back, so 0x1234 is gone afterwards.
        SetKey(502, {c.stored, 0x1234});
        ASSERT_TRUE(simheadset::ClearJournal());
        // Steps wrap as 16-bit words: 0 down gives 0xFFFF and 0xFFFF up gives 0.
        EXPECT_EQ(c.up ? EX_CSR_AddFrequency() : EX_CSR_DecFrequency(), 1);
        EXPECT_EQ(Key(502), std::vector<uint16_t>{c.written});
        EXPECT_THAT(Calls(), ElementsAre("psRead(H, 502, 1, 2) = 1", "psWrite(H, 502, 1, 1) = 1")) << "no reset";
    }
}

TEST_F(Radio, TrimStepStopsWhenTheReadFails)
{
    Open();
    SetKey(502, {20});
    // A read answering 2 already stops the step with 0 and no write, leaving the key at 20.
    Fail("psRead", 2);
    EXPECT_EQ(EX_CSR_AddFrequency(), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psRead"));
    EXPECT_EQ(Key(502), std::vector<uint16_t>{20});
}

TEST_F(Radio, TrimIsReportedAsANonNegativeWord)
{
    Open();
    SetKey(502, {0xFFF0});
    int trim = -1;
    // 0xFFF0 comes back as 65520, not as a negative value.
    EXPECT_EQ(EX_CSR_GetFrequency(&trim), 1);
    EXPECT_EQ(trim, 0xFFF0);
    Fail("psRead", 0);
    trim = -1;
    // A failed read answers 0 and leaves trim at its -1.
    EXPECT_EQ(EX_CSR_GetFrequency(&trim), 0);
    EXPECT_EQ(trim, -1);
}

TEST_F(Radio, TrimStepsAndReadsNeedAConnection)
{
    int trim = -1;
    // Without a connection all three answer 0 before any call reaches the headset.
    EXPECT_EQ(EX_CSR_GetFrequency(&trim), 0);
    EXPECT_EQ(EX_CSR_AddFrequency(), 0);
    EXPECT_EQ(EX_CSR_DecFrequency(), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
}

TEST_F(Radio, SetTrimWritesAWordThenResets)
{
    Open();
    // -1 is stored as 0xFFFF, and a warm reset with argument 100 follows the write.
    EXPECT_EQ(EX_CSR_SetCrystalTrim(-1), 1);
    EXPECT_EQ(Key(502), std::vector<uint16_t>{0xFFFF});
    EXPECT_THAT(Calls(), ElementsAre("psWrite(H, 502, 1, 1) = 1", "bccmdSetWarmReset(H, 100) = 1"));
    ASSERT_TRUE(simheadset::ClearJournal());
    Fail("psWrite", 0);
    EXPECT_EQ(EX_CSR_SetCrystalTrim(5), 0);
    EXPECT_THAT(CallNames(), ElementsAre("psWrite")) << "no reset after a failed write";
}

TEST_F(Radio, TrimOffsetHasItsOwnKey)
{
    Open();
    // The offset goes to key 9619, not 502; -2 is stored as 0xFFFE.
    EXPECT_EQ(EX_CSR_SetTrimOffset(-2), 1);
    EXPECT_EQ(Key(9619), std::vector<uint16_t>{0xFFFE});
}

TEST_F(Radio, CfgXtalFtrimCallsTheEngineEvenWithoutAConnectionButFails)
{
    // Without a connection the export still calls the engine with handle 0 and passes on its 0.
    EXPECT_EQ(EX_CSR_SetradiotestCfgxtalFtrim(4), 0);
    EXPECT_THAT(simheadset::Journal(), ElementsAre("radiotestCfgXtalFtrim(0, 4) = 0"));
    Open();
    EXPECT_EQ(EX_CSR_SetradiotestCfgxtalFtrim(4), 1);
    EXPECT_EQ(Prop("radio.xtal.ftrim"), "4");
}

TEST_F(Radio, CalcXtalOffsetNeedsNoConnectionAndWritesOnlyOnSuccess)
{
    short offset = 99;
    // A measured frequency 4 ppm above 2441 gives 4 / 0.88 ≈ 4.55, which rounds to 5.
    EXPECT_EQ(EX_CSR_CalcXtalOffset(2441.0f, 2441.0f + 2441.0f * 4e-6f, &offset), 1);
    EXPECT_EQ(offset, 5) << "the simulated engine corrects 0.88 ppm a step, rounded";
    std::vector<std::string> calls = simheadset::Journal();
    // One journal entry and no connection: the calculation runs on the engine alone.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].substr(0, 24), "radiotestCalcXtalOffset(");
    offset = 99;
    // A zero nominal frequency fails and the output keeps its 99.
    EXPECT_EQ(EX_CSR_CalcXtalOffset(0.0f, 2441.0f, &offset), 0);
    EXPECT_EQ(offset, 99);
}

TEST_F(Radio, FixedTransmissionsSitAt2441MHz)
{
    Open();
    // Both fixed transmissions use 2441 but differ in the rest: 63, 0, 1 against 50, 255, 0.
    EXPECT_EQ(EX_CSR_SetRadioTxstart(), 1);
    EXPECT_EQ(EX_CSR_SetTxStart(), 1);
    EXPECT_THAT(Calls(),
                ElementsAre("radiotestTxstart(H, 2441, 63, 0, 1) = 1", "radiotestTxstart(H, 2441, 50, 255, 0) = 1"));
}

TEST_F(Radio, PassThroughRadioCallsKeepTheirArgumentsInOrder)
{
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    // This object's handle goes into m_handle so Calls shows it as H.
    m_handle = std::to_string(engine.m_handle);
    ASSERT_TRUE(simheadset::ClearJournal());
    // teRadTxCwStart takes no arguments; the engine call gets fixed values 39 and 9.
    EXPECT_EQ(engine.CSR_teRadTxCwStart(), 1);
    EXPECT_EQ(engine.CSR_SetRadiotestPause(), 1);
    EXPECT_EQ(engine.CSR_SetRadiotestCfgPkt(4, 27), 1);
    EXPECT_EQ(engine.CSR_SetRadiotestCfgFreq(10, 20, 30), 1);
    EXPECT_EQ(engine.CSR_SetRadioTxdata1(2402, 50, 255), 1);
    EXPECT_EQ(engine.CSR_SetRadiotestBer1(2480, 1, 2, 100000ul), 1);
    unsigned long ber = 77;
    EXPECT_EQ(engine.CSR_SetRadiohqGetBer(500, &ber), 1);
    EXPECT_EQ(ber, 0ul);
    unsigned short level = 0;
    double actual = 0;
    EXPECT_EQ(engine.CSR_SetRadiorefEpGetPaLevel(2441, 0.0, &level, &actual), 1);
    EXPECT_EQ(level, 40);
    EXPECT_EQ(engine.CSR_LoadCapacitance(12), 1);
    short applied = 0;
    // -5 travels as the unsigned 65531 and comes back as the signed applied value -5.
    EXPECT_EQ(engine.CSR_SetXtalFreqTrim(static_cast<unsigned short>(-5), &applied), 1);
    EXPECT_EQ(applied, -5);
    EXPECT_THAT(Calls(),
                ElementsAre("teRadTxCwStart(H, 39, 9) = 1", "radiotestPause(H) = 1", "radiotestCfgPkt(H, 4, 27) = 1",
                            "radiotestCfgFreq(H, 10, 20, 30) = 1", "radiotestTxdata1(H, 2402, 50, 255) = 1",
                            "radiotestBer1(H, 2480, 1, 2, 100000) = 1", "hqGetBer(H, 500, &) = 1",
                            "refEpGetPaLevel(H, 2441, 0, &, &) = 1", "teMcSetXtalLoadCapacitance(H, 12) = 1",
                            "teMcSetXtalFreqTrim(H, 65531, &) = 1"));
    // The prop shows 2480, the frequency given to the BER test.
    EXPECT_EQ(Prop("radio.frequency"), "2480");
    engine.CSR_CloseDevice();
}

// The flat live trim: in effect at once on a QCC chip, refused by a BlueCore chip, which
// has none; the applied trim is written only on success.
TEST_F(Radio, FlatLiveTrimReachesTheEngineAndReportsWhatWasApplied)
{
    Open();
    short applied = 99;
    // -7 reaches the engine as 65529 and is reported back as -7.
    EXPECT_EQ(EX_CSR_SetXtalFreqTrim(static_cast<unsigned short>(-7), &applied), 1);
    EXPECT_EQ(applied, -7);
    EXPECT_EQ(Prop("xtal.freqTrim"), "-7");
    applied = 99;
    // 16 is refused and applied keeps its 99.
    EXPECT_EQ(EX_CSR_SetXtalFreqTrim(16, &applied), 0) << "beyond the trim's range";
    EXPECT_EQ(applied, 99);
    // With the chip named BlueCore the trim is refused and the earlier -7 stays in effect.
    SetProp("chip.name", "BlueCore");
    EXPECT_EQ(EX_CSR_SetXtalFreqTrim(3, &applied), 0);
    EXPECT_EQ(Prop("xtal.freqTrim"), "-7");
    EXPECT_THAT(Calls(), ElementsAre("teMcSetXtalFreqTrim(H, 65529, &) = 1", "teMcSetXtalFreqTrim(H, 16, &) = 0",
                                     "teMcSetXtalFreqTrim(H, 3, &) = 0"));
}

}  // namespace

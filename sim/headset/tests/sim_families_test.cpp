// The simulated chip's families: readings from props, state changes, refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "sim_headset_fixture.h"
#include "TestEngine.h"

using namespace simheadset;

namespace {

// Opens one USB-debug handle per test and closes it afterwards, so each test starts on a fresh
// connection; the helpers read the state file directly to see what the engine calls left in it.
class SimFamilies : public SimHeadsetFixture {
protected:
    void SetUp() override
    {
        SimHeadsetFixture::SetUp();
        m_h = openTestEngine(kTeTransportUsbDebug, "1", 0, 1000, 5000);
        // An ASSERT in SetUp stops the test body from running on a null handle.
        ASSERT_NE(m_h, 0u);
    }
    void TearDown() override
    {
        closeTestEngine(m_h);
        SimHeadsetFixture::TearDown();
    }

    void SetProp(const std::string& name, const std::string& value)
    {
        // A failed edit fails the test rather than leaving the headset unchanged without notice.
        ASSERT_TRUE(EditHeadset([&](HeadsetState& s) { s.SetProp(name, value); }));
    }
    std::string Prop(const std::string& name)
    {
        HeadsetState state;
        // The two markers keep an unset property and an unreadable file apart when a check fails.
        return ReadHeadset(state) ? state.Prop(name, "<unset>") : "<no headset>";
    }
    std::vector<uint16_t> Key(uint16_t store, uint32_t key)
    {
        HeadsetState state;
        if (!ReadHeadset(state)) return {};
        auto it = state.ps.find({store, key});
        // A missing key gives 0xDEAD and a missing file an empty vector, so neither is taken for a
        // stored value.
        return it == state.ps.end() ? std::vector<uint16_t>{0xDEAD} : it->second;
    }

    TeHandle m_h = 0;
};

TEST_F(SimFamilies, ChipIdentityComesFromTheProps)
{
    uint16_t revision = 0, version = 0;
    EXPECT_EQ(bccmdGetChipRevision(m_h, &revision), 1);
    EXPECT_EQ(revision, 0x204A);
    // The state is read on each call, so the new chip.revision shows at once.
    SetProp("chip.revision", "0x0011");
    EXPECT_EQ(bccmdGetChipRevision(m_h, &revision), 1);
    EXPECT_EQ(revision, 0x0011);
    EXPECT_EQ(bccmdGetChipVersion(m_h, &version), 1);
    EXPECT_EQ(version, 4660);
    uint32_t id = 0;
    EXPECT_EQ(teGetChipId(m_h, &id), 1);
    EXPECT_EQ(id, 305419896u);
    // The outputs start at 9, so a call that left them untouched could not pass as 0.
    uint8_t a = 9, b = 9, c = 9;
    EXPECT_EQ(bccmdGetChipAnaVer(m_h, &a, &b, &c), 1);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(c, 0);
    // Handle 0 is never an open connection.
    EXPECT_EQ(bccmdGetChipRevision(0, &revision), 0) << "no connection";
}

TEST_F(SimFamilies, DisplayNameNeedsRoomForTheWholeName)
{
    char name[16];
    // The buffer is filled with 'x' so the next check can show that the refused call wrote nothing
    // into it.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(teGetChipDisplayName(m_h, 7, name), 0) << "QCC5141 and its NUL need 8 bytes";
    EXPECT_EQ(name[0], 'x');
    // Eight bytes hold the seven characters and the NUL.
    EXPECT_EQ(teGetChipDisplayName(m_h, 8, name), 1);
    EXPECT_STREQ(name, "QCC5141");
}

TEST_F(SimFamilies, RadioModesAreRecordedAndOutOfBandFrequenciesRefused)
{
    EXPECT_EQ(radiotestTxstart(m_h, 2441, 63, 0, 1), 1);
    EXPECT_EQ(Prop("radio.mode"), "txstart");
    EXPECT_EQ(Prop("radio.frequency"), "2441");
    // 2401 and 2481 lie outside the accepted band, unlike 2441.
    EXPECT_EQ(radiotestTxstart(m_h, 2401, 63, 0, 1), 0);
    EXPECT_EQ(radiotestTxstart(m_h, 2481, 63, 0, 1), 0);
    // The carrier takes a channel, not a frequency: 2402 + 39 = 2441 is recorded, and channel 79
    // would be 2481, which is refused.
    EXPECT_EQ(teRadTxCwStart(m_h, 39, 9), 1);
    EXPECT_EQ(Prop("radio.mode"), "cw");
    EXPECT_EQ(Prop("radio.frequency"), "2441");
    EXPECT_EQ(teRadTxCwStart(m_h, 79, 9), 0);
    EXPECT_EQ(radiotestPause(m_h), 1);
    EXPECT_EQ(Prop("radio.mode"), "pause");
}

TEST_F(SimFamilies, BitErrorsAreReportedOnlyDuringABitErrorTest)
{
    uint32_t ber = 7;
    // Outside a bit error test the read fails and leaves ber at 7.
    EXPECT_EQ(hqGetBer(m_h, 1000, &ber), 0);
    EXPECT_EQ(ber, 7u);
    ASSERT_EQ(radiotestBer1(m_h, 2402, 0, 0, 10000), 1);
    // Once radiotestBer1 has started the test, the count comes from radio.ber.errors.
    SetProp("radio.ber.errors", "12");
    EXPECT_EQ(hqGetBer(m_h, 1000, &ber), 1);
    EXPECT_EQ(ber, 12u);
}

TEST_F(SimFamilies, CrystalOffsetIsTheCorrectionInTrimSteps)
{
    struct Case {
        double nominal, measured;
        TeStatus status;
        int16_t offset;
    } cases[] = {
        {2441.0, 2441.0, 1, 0},
        // 0.88 ppm a step, the pull of a step at the middle of the trim's range, rounded.
        {2441.0, 2441.0 + 2441.0 * 5e-6, 1, 6},
        {2441.0, 2441.0 - 2441.0 * 3e-6, 1, -3},
        {0.0, 2441.0, 0, 99},
        {2441.0, 5000.0, 0, 99},
    };
    // At 0.88 ppm a step, +5 ppm is 5.68 steps, rounded to 6, and -3 ppm is -3.41, rounded to -3;
    // a zero nominal or a reading far from it is refused, leaving the offset at 99.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nominal) + " -> " + std::to_string(c.measured));
        int16_t offset = 99;
        EXPECT_EQ(radiotestCalcXtalOffset(c.nominal, c.measured, &offset), c.status);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST_F(SimFamilies, CrystalSettingsKeepToTheirRanges)
{
    EXPECT_EQ(teMcSetXtalLoadCapacitance(m_h, 31), 1);
    // The refused 32 leaves the recorded capacitance at 31.
    EXPECT_EQ(teMcSetXtalLoadCapacitance(m_h, 32), 0);
    EXPECT_EQ(Prop("xtal.loadCapacitance"), "31");
    int16_t applied = 0;
    // The trim travels as a uint16_t, so negative steps are cast in; -16 is accepted, -17 and 16
    // are refused, and the refusals leave -16 recorded.
    EXPECT_EQ(teMcSetXtalFreqTrim(m_h, static_cast<uint16_t>(-16), &applied), 1);
    EXPECT_EQ(applied, -16);
    EXPECT_EQ(teMcSetXtalFreqTrim(m_h, static_cast<uint16_t>(-17), &applied), 0);
    EXPECT_EQ(teMcSetXtalFreqTrim(m_h, 16, &applied), 0);
    EXPECT_EQ(Prop("xtal.freqTrim"), "-16");
}

TEST_F(SimFamilies, PaLevelIsClampedToTheAmplifiersRange)
{
    uint16_t level = 0;
    double actual = 0;
    // A request of 4.0 maps to level 48 and is met exactly; 40.0 clamps to the top level 63, and
    // -40.0 to level 0, whose actual output is -20.0.
    EXPECT_EQ(refEpGetPaLevel(m_h, 2441, 4.0, &level, &actual), 1);
    EXPECT_EQ(level, 48);
    EXPECT_DOUBLE_EQ(actual, 4.0);
    EXPECT_EQ(refEpGetPaLevel(m_h, 2441, 40.0, &level, &actual), 1);
    EXPECT_EQ(level, 63);
    EXPECT_EQ(refEpGetPaLevel(m_h, 2441, -40.0, &level, &actual), 1);
    EXPECT_EQ(level, 0);
    EXPECT_DOUBLE_EQ(actual, -20.0);
}

TEST_F(SimFamilies, SixteenBitPortWritesOnlyTheMaskedLines)
{
    SetProp("pio.value", "0x00F0");
    // Only lines in mask 0x0011 change: from 0x00F0, bit 0 is set and bit 4 cleared, giving
    // 0x00E1, and the mask is recorded as the direction.
    ASSERT_EQ(bccmdSetPio(m_h, 0x0011, 0x0001), 1);
    uint16_t mask = 0x7FFF, value = 0;
    ASSERT_EQ(bccmdGetPio(m_h, &mask, &value), 1);
    EXPECT_EQ(mask, 0x7FFF);
    EXPECT_EQ(value, 0x00E1);
    EXPECT_EQ(Prop("pio.direction"), std::to_string(0x0011));
}

TEST_F(SimFamilies, ThirtyTwoBitPortReportsLinesTheChipLacks)
{
    uint32_t errors = 0xFFFFFFFF;
    // The top four bits name lines the chip lacks, so they come back in errors, and only bit 0
    // takes effect.
    ASSERT_EQ(bccmdSetPio32(m_h, 0xF0000001, 0xF0000001, 0xF0000001, &errors), 1);
    EXPECT_EQ(errors, 0xF0000000u);
    uint32_t direction = 0, value = 0;
    ASSERT_EQ(bccmdGetPio32(m_h, &direction, &value), 1);
    EXPECT_EQ(direction, 1u);
    EXPECT_EQ(value, 1u);
    // A map limited to the lines within 0x0FFFFFFF reports no errors.
    ASSERT_EQ(bccmdMapPio32(m_h, 0x0FFFFFFF, 0, &errors), 1);
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(tePioGet(m_h, 1, &direction, &value), 0) << "one bank only";
    // Bank 0 holds the same lines: setting bit 1 there joins the bit 0 set above, so the value
    // reads 3.
    EXPECT_EQ(tePioSet(m_h, 0, 0x2, 0x2, 0x2, &errors), 1);
    EXPECT_EQ(tePioGet(m_h, 0, &direction, &value), 1);
    EXPECT_EQ(value, 3u);
}

TEST_F(SimFamilies, LedsAreSwitchedByNumber)
{
    EXPECT_EQ(bccmdLed0Enable(m_h, 1), 1);
    EXPECT_EQ(bccmdLed1Enable(m_h, 0), 1);
    EXPECT_EQ(bccmdLedEnable(m_h, 2, 1), 1);
    // Only LEDs 0 to 2 exist, so number 3 is refused.
    EXPECT_EQ(bccmdLedEnable(m_h, 3, 1), 0);
    EXPECT_EQ(Prop("led.0"), "1");
    EXPECT_EQ(Prop("led.1"), "0");
    EXPECT_EQ(Prop("led.2"), "1");
}

TEST_F(SimFamilies, AnalogueReadingsHaveDefaultsAndFollowTheProps)
{
    uint16_t value = 0;
    uint8_t resolution = 0;
    EXPECT_EQ(bccmdBC5MMGetBatteryVoltage(m_h, &value), 1);
    // 3850 is the reading while battery.voltage is unset; once it is set, the reading follows it.
    EXPECT_EQ(value, 3850);
    SetProp("battery.voltage", "4100");
    EXPECT_EQ(bccmdBC5MMGetBatteryVoltage(m_h, &value), 1);
    EXPECT_EQ(value, 4100);
    SetProp("adc.3", "777");
    EXPECT_EQ(bccmdGetAdc(m_h, 3, &value), 1);
    EXPECT_EQ(value, 777);
    // ADC 16 is refused, while ADC 3 reads adc.3; in the same way AIO 4 is refused, while AIO 1
    // reads aio.1.
    EXPECT_EQ(bccmdGetAdc(m_h, 16, &value), 0);
    EXPECT_EQ(bccmdGetVrefAdc(m_h, &value, &resolution), 1);
    EXPECT_EQ(resolution, 10);
    EXPECT_EQ(bccmdGetVrefConstant(m_h, &value), 1);
    EXPECT_EQ(value, 1250);
    uint16_t aio = 9, aioResolution = 0;
    SetProp("aio.1", "300");
    EXPECT_EQ(bccmdGetAio(m_h, 1, &aio, &aioResolution), 1);
    EXPECT_EQ(aio, 300);
    EXPECT_EQ(bccmdGetAio(m_h, 4, &aio, &aioResolution), 0);
    // Disabling with 5 records charger.disabled as 1.
    EXPECT_EQ(bccmdChargerDisable(m_h, 5), 1);
    EXPECT_EQ(Prop("charger.disabled"), "1");
}

TEST_F(SimFamilies, AudioRoutesConnectSourcesToSinks)
{
    uint16_t source = 0, sink = 0, transform = 0;
    ASSERT_EQ(teAudioGetSource(m_h, 1, 0, 0, &source), 1);
    ASSERT_EQ(teAudioGetSink(m_h, 1, 0, 1, &sink), 1);
    // Connect needs the source first, and the swapped order is refused; the transform it returns
    // can be disconnected once only.
    EXPECT_EQ(teAudioConnect(m_h, sink, source, &transform), 0) << "source and sink swapped";
    ASSERT_EQ(teAudioConnect(m_h, source, sink, &transform), 1);
    EXPECT_EQ(teAudioDisconnect(m_h, transform), 1);
    EXPECT_EQ(teAudioDisconnect(m_h, transform), 0);
    EXPECT_EQ(teAudioGetSource(m_h, 16, 0, 0, &source), 0);
    EXPECT_EQ(teAudioMicBiasConfigure(m_h, 1, 2, 3), 1);
    EXPECT_EQ(teAudioMicBiasConfigure(m_h, 2, 2, 3), 0);
    EXPECT_EQ(radiotestStereoCodecLB(m_h, 8000, 2), 1);
    EXPECT_EQ(Prop("audio.loopback"), "codec");
    // 8000 is accepted and 8001 refused; each accepted loopback replaces the recorded kind.
    EXPECT_EQ(radiotestStereoCodecLB(m_h, 8001, 2), 0);
    EXPECT_EQ(radiotestPcmLb(m_h, 0), 1);
    EXPECT_EQ(Prop("audio.loopback"), "pcm");
}

TEST_F(SimFamilies, SpiLockNeedsAKeyAndThenRefusesANewOne)
{
    const uint32_t key[4] = {0x01234567, 0x89ABCDEF, 0x0F1E2D3C, 0x4B5A6978};
    uint16_t status = 9;
    EXPECT_EQ(bccmdGetSpiLockStatus(m_h, &status), 1);
    EXPECT_EQ(status, 0);
    // Locking needs a customer key first; once the chip is locked, a new key is refused.
    EXPECT_EQ(bccmdSpiLockInitiateLock(m_h), 0) << "no key given yet";
    ASSERT_EQ(bccmdSetSpiLockCustomerKey(m_h, key), 1);
    ASSERT_EQ(bccmdSpiLockInitiateLock(m_h), 1);
    EXPECT_EQ(bccmdGetSpiLockStatus(m_h, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(bccmdSetSpiLockCustomerKey(m_h, key), 0);

    // Neither the state nor the journal holds the key's digits.
    std::ifstream file(m_statePath);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* digits : {"1234567", "19088743", "89abcdef", "89ABCDEF", "2309737967"})
        EXPECT_EQ(text.find(digits), std::string::npos) << digits;
}

TEST_F(SimFamilies, MergeFileWritesEveryKeyOrNone)
{
    std::string good = m_dir + "/good.psr";
    // Comment lines starting with // or #, blank lines and CRLF endings are accepted; &01f6 is key
    // 502 with one word, and &0108 is key 264 with two.
    std::ofstream(good) << "// trim and name\n&01f6 = 0020\n\n&0108 = 6261 0063\r\n# end\n";
    ASSERT_EQ(psMergeFromFile(m_h, good.c_str()), 1);
    EXPECT_EQ(Key(kPsStorePersistent, 502), (std::vector<uint16_t>{0x20}));
    EXPECT_EQ(Key(kPsStorePersistent, 264), (std::vector<uint16_t>{0x6261, 0x63}));

    std::string bad = m_dir + "/bad.psr";
    // The second key is not hex, so the whole file is refused and the first line's 0021 never
    // reaches key 502.
    std::ofstream(bad) << "&01f6 = 0021\n&zz = 1\n";
    EXPECT_EQ(psMergeFromFile(m_h, bad.c_str()), 0);
    EXPECT_EQ(Key(kPsStorePersistent, 502), (std::vector<uint16_t>{0x20}));
    // A file that does not exist is refused as well.
    EXPECT_EQ(psMergeFromFile(m_h, (m_dir + "/absent.psr").c_str()), 0);
}

TEST_F(SimFamilies, AudioKeysAreAStoreOfTheirOwn)
{
    const uint16_t words[] = {1, 2, 3};
    // Reading 2 of the 3 words gives a count of 2 and leaves read[2] at 0, and the same key is not
    // found in the persistent store.
    ASSERT_EQ(tePsAudioWrite(m_h, 0x00900001, 3, words), 1);
    uint16_t read[8] = {}, count = 0;
    ASSERT_EQ(tePsAudioRead(m_h, 0x00900001, 2, read, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(read[1], 2);
    EXPECT_EQ(read[2], 0);
    EXPECT_EQ(tePsRead(m_h, 0x00900001, 8, read, &count), 0) << "not a persistent-store key";
}

}  // namespace

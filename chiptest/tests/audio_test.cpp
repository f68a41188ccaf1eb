// Audio loopbacks, the A2DP volume flags, the audio parameter key and audio routing.
#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;

namespace {

// Adds nothing to PloverFixture, so each test below starts from the fixture's own simulated
// headset and must call Open() itself before it uses the flat exports.
class Audio : public PloverFixture {};

TEST_F(Audio, LoopbacksUseTheirFixedArguments)
{
    Open();
    // Each loopback wrapper answers 1 here, and the journal shows which arguments each one passes
    // to the engine.
    EXPECT_EQ(EX_CSR_RadiotestPcmLb(), 1);
    // The argument 0x10002 has 2 in its low 16 bits; the expected call shows 8000 and 2, so the
    // raw value 65538 never reaches the engine.
    EXPECT_EQ(EX_CSR_RadiotestStereoCodecLB(0x10002), 1);
    EXPECT_THAT(Calls(), ElementsAre("radiotestPcmLb(H, 0) = 1", "radiotestStereoCodecLB(H, 8000, 2) = 1"));
    EXPECT_EQ(Prop("audio.loopback"), "codec");
}

// Only the sixth word of key 665 may change, and the first five stay 1 to 5. Switching on sets
// 0xF000, for example 0x0123 becomes 0xF123. Switching off clears only 0x5000, so 0x5FFF becomes
// 0x0FFF.
TEST_F(Audio, A2dpFlagsSetAllFourAndClearBits14And12)
{
    Open();
    struct Case {
        uint16_t before;
        bool on;
        uint16_t after;
    } cases[] = {
        {0x0123, true, 0xF123},
        {0xF123, false, 0xA123},  // bits 15 and 13 stay set
        {0x0000, false, 0x0000},
        {0x5FFF, false, 0x0FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        // The key is reset before each case and the journal is cleared after it, so Calls() shows
        // only this case's single read and single write, each of six words.
        SetKey(665, {1, 2, 3, 4, 5, c.before});
        ASSERT_TRUE(simheadset::ClearJournal());
        EXPECT_EQ(EX_CSR_SetA2DPVolume(c.on), 1);
        EXPECT_EQ(Key(665), (std::vector<uint16_t>{1, 2, 3, 4, 5, c.after}));
        EXPECT_THAT(Calls(), ElementsAre("psRead(H, 665, 1, 6) = 1", "psWrite(H, 665, 1, 6) = 1"));
    }
}

// Starting from zero, switching on gives 0xF000, and switching off then clears 0x5000, which
// leaves 0xA000.
TEST_F(Audio, A2dpOnThenOffLeavesBits15And13)
{
    Open();
    SetKey(665, {0, 0, 0, 0, 0, 0});
    ASSERT_EQ(EX_CSR_SetA2DPVolume(true), 1);
    ASSERT_EQ(EX_CSR_SetA2DPVolume(false), 1);
    EXPECT_EQ(Key(665)[5], 0xA000);
}

// With key 665 absent the read fails, so the call stops before psWrite and does not create the
// key.
TEST_F(Audio, A2dpWritesNothingWhenTheReadFails)
{
    Open();
    EXPECT_EQ(EX_CSR_SetA2DPVolume(true), 0) << "key 665 is not set";
    EXPECT_THAT(CallNames(), ElementsAre("psRead"));
    EXPECT_FALSE(HasKey(665));
}

// The tenth word is 0x0F0F in every case. The ninth word is 85 only for mode 0, and any other
// mode, negative or large, gives 54.
TEST_F(Audio, AudioParamsDependOnTheMode)
{
    Open();
    struct Case {
        int mode;
        uint16_t ninth;
    } cases[] = {{0, 85}, {1, 54}, {-7, 54}, {1000, 54}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(EX_CSR_SetAudioParam(c.mode), 1);
        EXPECT_EQ(Key(659), (std::vector<uint16_t>{15, 1, 18, 4, 12, 35, 11, 26, c.ninth, 0x0F0F}));
    }
    // Making psWrite answer 3 shows that the wrapper accepts any positive status as success rather
    // than only 1.
    Fail("psWrite", 3);
    EXPECT_EQ(EX_CSR_SetAudioParam(0), 1) << "any positive status";
}

TEST_F(Audio, RoutingCallsPassThrough)
{
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    // Stores this engine's handle as the fixture's handle text, so the expected calls below can
    // name it H.
    m_handle = std::to_string(engine.m_handle);
    ASSERT_TRUE(simheadset::ClearJournal());
    unsigned short source = 0, sink = 0, transform = 0;
    EXPECT_EQ(engine.CSR_teAudioGetSource(1, 0, 0, &source), 1);
    EXPECT_EQ(engine.CSR_teAudioGetSink(1, 0, 1, &sink), 1);
    EXPECT_EQ(engine.CSR_teAudioConnect(source, sink, &transform), 1);
    EXPECT_EQ(engine.CSR_teAudioDisconnect(transform), 1);
    // The transform is already gone, so the engine answers 0, and the wrapper passes that 0
    // straight through.
    EXPECT_EQ(engine.CSR_teAudioDisconnect(transform), 0);
    EXPECT_EQ(engine.CSR_teAudioMicBiasConfigure(0, 3, 1800ul), 1);
    // The expected calls are built from the values the engine handed back, so the test does not
    // rely on which numbers the simulator picks.
    std::string s = std::to_string(source), k = std::to_string(sink), t = std::to_string(transform);
    EXPECT_THAT(Calls(),
                ElementsAre("teAudioGetSource(H, 1, 0, 0, &) = 1", "teAudioGetSink(H, 1, 0, 1, &) = 1",
                            "teAudioConnect(H, " + s + ", " + k + ", &) = 1", "teAudioDisconnect(H, " + t + ") = 1",
                            "teAudioDisconnect(H, " + t + ") = 0", "teAudioMicBiasConfigure(H, 0, 3, 1800) = 1"));
    engine.CSR_CloseDevice();
}

}  // namespace

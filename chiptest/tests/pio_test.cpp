// Buttons, single lines on the 16- and 32-bit ports, the audio enable lines and LEDs.
#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Pio : public PloverFixture {};

// Base 0 lets stoul read the props in whichever form they were set: "0x0F08" as hex, and the plain
// decimal strings from std::to_string in the 32-bit cases.
uint32_t Number(const std::string& text) { return static_cast<uint32_t>(std::stoul(text, nullptr, 0)); }

TEST_F(Pio, ButtonStatusAndGetPio8AreOneOperation)
{
    Open();
    SetProp("pio.value", "0x0123");
    unsigned short a = 0, b = 0;
    EXPECT_EQ(EX_CSR_GetButtonStatus(&a), 1);
    EXPECT_EQ(EX_CSR_GETPIO8(&b), 1);
    EXPECT_EQ(a, 0x0123);
    EXPECT_EQ(b, 0x0123);
    // Equal addresses show the two exports are one function, which is why the same bccmdGetPio
    // entry appears for each.
    EXPECT_EQ(&EX_CSR_GETPIO8, &EX_CSR_GetButtonStatus) << "one function under two names";
    EXPECT_THAT(Calls(), ElementsAre("bccmdGetPio(H, &, &) = 1", "bccmdGetPio(H, &, &) = 1"));
    // A status of 2 still reads as success: the button read accepts any positive status, unlike
    // GetPIOPort below.
    Fail("bccmdGetPio", 2);
    EXPECT_EQ(EX_CSR_GetButtonStatus(&a), 1) << "any positive status";
}

TEST_F(Pio, PortWordIsReturnedWholeWhateverTheLinesMask)
{
    Open();
    SetProp("pio.value", "0xA5A5");
    // The argument plays no part in the read: lines in and out of range, zero and negative all
    // return the whole word 0xA5A5.
    for (int line : {5, 6, 7, 8, 9, 11, 12, 0, -3}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(EX_CSR_GetPIOPort(line), 0xA5A5);
    }
    // Failures return -1, which no 16-bit port word can equal; both status 0 and status 2 count as
    // failure.
    Fail("bccmdGetPio", 0);
    EXPECT_EQ(EX_CSR_GetPIOPort(5), -1);
    Fail("bccmdGetPio", 2);
    EXPECT_EQ(EX_CSR_GetPIOPort(5), -1) << "only a status of 1 counts";
}

TEST_F(Pio, SetPioChangesOneLineAndWritesTheOthersBackAsRead)
{
    Open();
    SetProp("pio.value", "0x0F00");
    EXPECT_EQ(EX_CSR_Set_PIO(3, 1), 1);
    EXPECT_EQ(Number(Prop("pio.value")), 0x0F08u);
    EXPECT_EQ(EX_CSR_Set_PIO(9, 0), 1);
    EXPECT_EQ(Number(Prop("pio.value")), 0x0D08u);
    EXPECT_THAT(Calls(), ElementsAre("bccmdGetPio(H, &, &) = 1", "bccmdSetPio(H, 32767, 3848) = 1",
                                     "bccmdGetPio(H, &, &) = 1", "bccmdSetPio(H, 32767, 3336) = 1"));
}

TEST_F(Pio, SetPioWritesNothingAfterAFailedRead)
{
    // Writing back an unread port would drive every other line low.
    Open();
    SetProp("pio.value", "0x0F00");
    Fail("bccmdGetPio", 0);
    EXPECT_EQ(EX_CSR_Set_PIO(3, 1), 0);
    EXPECT_THAT(CallNames(), ElementsAre("bccmdGetPio"));
    EXPECT_EQ(Number(Prop("pio.value")), 0x0F00u);
}

TEST_F(Pio, LinesOutsideThePortAreRefusedWithoutACall)
{
    Open();
    EXPECT_EQ(EX_CSR_Set_PIO(16, 1), 0);
    EXPECT_EQ(EX_CSR_Set_PIO(-1, 1), 0);
    EXPECT_EQ(EX_CSR_Set_PIO32(32, 1), 0);
    EXPECT_EQ(EX_CSR_Set_PIO32(-1, 1), 0);
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(Pio, SetPio32ChangesOnlyLines16To27)
{
    Open();
    struct Case {
        int line, on;
        uint32_t before, after;
    } cases[] = {
        {20, 0, 0x0FFF0000, 0x0FEF0000},  // clears line 20, the rest as read
        {20, 1, 0x00000000, 0x00100000}, {27, 1, 0x00000000, 0x08000000},
        {3, 1, 0x00000000, 0x00000000},  // outside the write mask: no line changes
        {3, 0, 0x0000FFFF, 0x0000FFFF},  {28, 1, 0x00000000, 0x00000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.line) + (c.on ? " on" : " off"));
        SetProp("pio.value", std::to_string(c.before));
        SetProp("pio.direction", "0x0FFF0000");
        // Clearing per case keeps the journal to this case's three calls, so calls[1] and calls[2]
        // index into them.
        ASSERT_TRUE(simheadset::ClearJournal());
        EXPECT_EQ(EX_CSR_Set_PIO32(c.line, c.on), 1);
        EXPECT_EQ(Number(Prop("pio.value")), c.after);
        EXPECT_THAT(CallNames(), ElementsAre("bccmdGetPio32", "bccmdMapPio32", "bccmdSetPio32"));
        std::vector<std::string> calls = Calls();
        // The map always asks for 0x0FFF0000 (268369920) against an all-ones word; only the start
        // of the set call is compared, which fixes its mask and the first two digits of its next
        // argument.
        EXPECT_EQ(calls[1], "bccmdMapPio32(H, 268369920, 4294967295, &) = 1");
        EXPECT_EQ(calls[2].substr(0, 30), "bccmdSetPio32(H, 268369920, 26");
    }
}

TEST_F(Pio, SetPio32StopsAfterAFailedReadButNotAfterAFailedMap)
{
    Open();
    Fail("bccmdGetPio32", 0);
    // A failed read stops at once with 0 and nothing mapped or written.
    EXPECT_EQ(EX_CSR_Set_PIO32(20, 1), 0);
    EXPECT_THAT(CallNames(), ElementsAre("bccmdGetPio32"));
    ASSERT_TRUE(simheadset::ClearJournal());
    Fail("bccmdMapPio32", 0);
    // A failed map is passed over: the set still runs and its status decides the result, so only a
    // failed set gives 0 here.
    EXPECT_EQ(EX_CSR_Set_PIO32(20, 1), 1);
    EXPECT_THAT(CallNames(), ElementsAre("bccmdGetPio32", "bccmdMapPio32", "bccmdSetPio32"));
    Fail("bccmdSetPio32", 0);
    EXPECT_EQ(EX_CSR_Set_PIO32(20, 1), 0);
}

TEST_F(Pio, GetPio32NeedsAConnectionAndPassesTheWords)
{
    // Both outputs start non-zero; without a connection the call answers 0 and makes no call, and
    // once open mask receives pio.direction and value receives pio.value.
    unsigned long mask = 1, value = 2;
    EXPECT_EQ(EX_CSR_GetPIO32(&mask, &value), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
    Open();
    SetProp("pio.value", "0x0ABCDEF1");
    SetProp("pio.direction", "0x0F0F0F0F");
    EXPECT_EQ(EX_CSR_GetPIO32(&mask, &value), 1);
    EXPECT_EQ(mask, 0x0F0F0F0Ful);
    EXPECT_EQ(value, 0x0ABCDEF1ul);
}

TEST_F(Pio, ViaLineUsesItsMaskAndValue)
{
    Open();
    // Any non-zero argument, 1 or 7 alike, sets value 512 under mask 16; zero writes 0 under the
    // same mask.
    EXPECT_EQ(EX_CSR_SETVIA(1), 1);
    EXPECT_EQ(EX_CSR_SETVIA(7), 1);
    EXPECT_EQ(EX_CSR_SETVIA(0), 1);
    EXPECT_THAT(Calls(),
                ElementsAre("bccmdSetPio(H, 16, 512) = 1", "bccmdSetPio(H, 16, 512) = 1", "bccmdSetPio(H, 16, 0) = 1"));
}

TEST_F(Pio, AudioEnableSucceedsWhenBothCallsDoOrNoLineFailed)
{
    Open();
    struct Case {
        const char* failing;
        long long status;
        const char* lines;  // the chip's lines
        int result;
    } cases[] = {
        {nullptr, 0, "0x0FFFFFFF", 1},         {"bccmdMapPio32", 0, "0x0FFFFFFF", 1},  // the set cleared the error word
        {"bccmdSetPio32", 0, "0x0FFFFFFF", 0},  // the set never ran: the map's clean word does not count
        {"bccmdMapPio32", 0, "0x00FFFFFF", 0},  // four lines missing
        {nullptr, 0, "0x00FFFFFF", 1},          // both calls answered 1
    };
    // Both calls are made in every case; the result is 1 when both answer 1, or when the set
    // answers 1 with a clean error word, so a failed set always gives 0 and a failed map gives 0
    // only when lines are missing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.failing ? c.failing : "none") + " lines " + c.lines);
        // Faults are cleared each round so a fault left unused by one case cannot hit the next.
        ASSERT_TRUE(simheadset::ClearFaults());
        SetProp("pio.lines", c.lines);
        if (c.failing) Fail(c.failing, c.status);
        ASSERT_TRUE(simheadset::ClearJournal());
        EXPECT_EQ(EX_CSR_SetAudioEnable32(), c.result);
        EXPECT_THAT(Calls(),
                    ElementsAre(testing::StartsWith("bccmdMapPio32(H, 268435455, 0, &) = "),
                                testing::StartsWith("bccmdSetPio32(H, 268435455, 252645135, 84215045, &) = ")));
    }
}

TEST_F(Pio, LedsAreOnOnlyForOne)
{
    Open();
    struct Case {
        int on;
        const char* passed;
    } cases[] = {{1, "1"}, {2, "0"}, {0, "0"}, {-1, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.on);
        ASSERT_TRUE(simheadset::ClearJournal());
        // Only 1 turns an LED on; 2, 0 and -1 all pass 0, and both exports answer 1 either way.
        EXPECT_EQ(EX_CSR_LED0(c.on), 1);
        EXPECT_EQ(EX_CSR_LED1(c.on), 1);
        EXPECT_THAT(Calls(), ElementsAre(std::string("bccmdLed0Enable(H, ") + c.passed + ") = 1",
                                         std::string("bccmdLed1Enable(H, ") + c.passed + ") = 1"));
    }
}

TEST_F(Pio, LedAndBankedCallsNeedAConnection)
{
    // A separate engine object, never opened, shows that CSR_LED and the banked calls refuse
    // without a connection, as the flat LED export does after the fixture's SetUp closed it.
    CVarro_CSRTestEngine engine;
    unsigned long direction = 0, value = 0, errors = 0;
    EXPECT_EQ(EX_CSR_LED0(1), 0);
    EXPECT_EQ(engine.CSR_LED(2, 1), 0);
    EXPECT_EQ(engine.CSR_tePioGet(0, &direction, &value), 0);
    EXPECT_EQ(engine.CSR_tePioSet(0, 1, 1, 1, &errors), 0);
    EXPECT_EQ(engine.CSR_TePIOMap(0, 1, 1, &errors), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());

    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    EXPECT_EQ(engine.CSR_LED(2, 1), 1);
    EXPECT_EQ(Prop("led.2"), "1");
    errors = 99;
    EXPECT_EQ(engine.CSR_tePioSet(0, 0x30, 0x30, 0x10, &errors), 1);
    EXPECT_EQ(errors, 0ul);
    EXPECT_EQ(engine.CSR_TePIOMap(0, 0x30000000, 0, &errors), 1);
    EXPECT_EQ(errors, 0x30000000ul) << "lines 28 and 29 do not exist";
    // The read shows the set's direction 0x30 and value 0x10 were stored.
    EXPECT_EQ(engine.CSR_tePioGet(0, &direction, &value), 1);
    EXPECT_EQ(direction, 0x30ul);
    EXPECT_EQ(value, 0x10ul);
    // This object's connection is closed here; the fixture's TearDown closes only the library's
    // own.
    engine.CSR_CloseDevice();
}

}  // namespace

/*
 * Drives the simulated test engine's C entry points against a headset held in a state file, which
 * the SimHeadsetFixture creates, edits and reads back. A handle opens only on the transport the
 * headset names, and the configuration cache must be initialised, then loaded, before items can be
 * read. Written items reach the file only on commit, every call reads the file afresh, a warm
 * reset drops the RAM store, and the journal records each call with its result. An armed fault
 * hits one chosen call, and modelled timings delay the calls they cover, clamped by TimingMs.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "sim_headset_fixture.h"
#include "TestEngine.h"

using namespace simheadset;

namespace {

class SimEngine : public SimHeadsetFixture {
protected:
    // Opens on USB debug, the transport the factory headset uses; the tests expect the null handle
    // 0 when no headset is attached there.
    TeHandle OpenUsbDebug() { return openTestEngine(kTeTransportUsbDebug, "1", 0, 1000, 5000); }

    // Gives a handle whose cache has been initialised and then loaded, the order the engine needs
    // before items can be read; a failing step is recorded as a test failure, but the handle is
    // still returned.
    TeHandle OpenLoaded()
    {
        TeHandle h = OpenUsbDebug();
        EXPECT_NE(h, 0u);
        EXPECT_EQ(teConfigCacheInit(h, ConfigPath().c_str()), 1);
        EXPECT_EQ(teConfigCacheRead(h, nullptr, 0), 1);
        return h;
    }

    // The length passed in is the buffer's full 1024 bytes; a failing status becomes the text
    // "<failed>", so a comparison with expected text fails visibly, and the raw status is handed
    // back when asked for.
    std::string ReadItem(TeHandle h, const char* key, TeStatus* status = nullptr)
    {
        char value[1024] = {};
        uint32_t length = sizeof value;
        TeStatus s = teConfigCacheReadItem(h, key, value, &length);
        if (status) *status = s;
        return s == 1 ? std::string(value) : "<failed>";
    }
};

TEST_F(SimEngine, OpensOnlyOnTheAttachedTransportAndNeverWithoutAHeadset)
{
    // TRB debug is not where the headset is attached, so the open gives 0, and the debug-port
    // opener also fails while the headset sits on USB debug.
    EXPECT_EQ(openTestEngine(kTeTransportTrbDebug, "1", 0, 1000, 5000), 0u);
    EXPECT_EQ(openTestEngineDebug(1, 0, 1), 0u);
    TeHandle h = OpenUsbDebug();
    // A real handle is above 1, not just non-zero.
    EXPECT_GT(h, 1u);
    EXPECT_EQ(closeTestEngine(h), 1);
    // Closing forgets the handle, so a second close of it fails.
    EXPECT_EQ(closeTestEngine(h), 0);

    // Once the headset's transport is "debug:2", the debug-port opener finds it.
    EditHeadset([](HeadsetState& s) { s.transport = "debug:2"; });
    EXPECT_NE(openTestEngineDebug(3, 0x8, 2), 0u);

    // With the state file gone there is no headset, and opening fails.
    DetachHeadset();
    EXPECT_EQ(OpenUsbDebug(), 0u);
}

// A BlueCore chip's configuration store shows its key 502 as the frequency-trim item:
// what a station reads there is the key, and what it commits there reaches the key.
TEST_F(SimEngine, ABlueCoreChipsTrimItemIsItsKey502)
{
    // Read as a signed 16-bit word, 0xFFFB is -5, the value the item shows below; the
    // configuration entry's 2 is not what a BlueCore chip reports.
    EditHeadset([](HeadsetState& s) {
        s.SetProp("chip.name", "BlueCore");
        s.ps[{1, 502}] = {0xFFFB};
        s.config["curator3:XtalFreqTrim"] = "2";
    });
    TeHandle h = OpenLoaded();
    EXPECT_EQ(ReadItem(h, "curator3:XtalFreqTrim"), "-5");
    // The write only stages the value; the commit on the next line puts 9 into key 502.
    EXPECT_EQ(teConfigCacheWriteItem(h, "curator3:XtalFreqTrim", "9"), 1);
    EXPECT_EQ(teConfigCacheWrite(h, nullptr, 0), 1);
    HeadsetState state;
    ASSERT_TRUE(ReadHeadset(state));
    EXPECT_EQ(state.ps[std::make_pair(uint16_t{1}, uint32_t{502})], std::vector<uint16_t>{9});
    closeTestEngine(h);

    // A QCC chip's item is its own, whatever key 502 holds.
    EditHeadset([](HeadsetState& s) { s.SetProp("chip.name", "QCC5141"); });
    h = OpenLoaded();
    // The entry reads 9 here, so the BlueCore commit above also wrote the value to the
    // configuration entry.
    EXPECT_EQ(ReadItem(h, "curator3:XtalFreqTrim"), "9");
    EXPECT_EQ(teConfigCacheWriteItem(h, "curator3:XtalFreqTrim", "4"), 1);
    EXPECT_EQ(teConfigCacheWrite(h, nullptr, 0), 1);
    ASSERT_TRUE(ReadHeadset(state));
    // Key 502 keeps its 9, because for a QCC chip the commit goes only to the configuration entry.
    EXPECT_EQ(state.ps[std::make_pair(uint16_t{1}, uint32_t{502})], std::vector<uint16_t>{9});
    EXPECT_EQ(state.config["curator3:XtalFreqTrim"], "4");
    closeTestEngine(h);
}

TEST_F(SimEngine, AMalformedStateFileMeansNoHeadset)
{
    // A line that is neither a known entry nor of the " = " form makes the whole file unreadable,
    // so the engine sees no headset.
    std::ofstream(m_statePath, std::ios::trunc) << "transport = 256\nnonsense\n";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OpenUsbDebug(), 0u);
    // Two failed opens, yet the stderr check below allows one line at most.
    EXPECT_EQ(OpenUsbDebug(), 0u);
    std::string reported = ::testing::internal::GetCapturedStderr();
    // Reported at most once per process (an earlier test may have used that already).
    EXPECT_LE(std::count(reported.begin(), reported.end(), '\n'), 1);
}

TEST_F(SimEngine, ConfigurationCacheFollowsTheEngineRules)
{
    TeHandle h = OpenUsbDebug();
    std::string missing = m_dir + "/absent.sdb:QCC514X_CONFIG";
    // Init fails for a database file that does not exist, and the load that follows shows the
    // failed init left the cache unusable.
    EXPECT_EQ(teConfigCacheInit(h, missing.c_str()), 0);
    EXPECT_EQ(teConfigCacheRead(h, nullptr, 0), 0) << "loading needs an initialised cache";
    ASSERT_EQ(teConfigCacheInit(h, ConfigPath().c_str()), 1);
    TeStatus status = 0;
    ReadItem(h, "bt2:BD_ADDRESS", &status);
    EXPECT_EQ(status, 0) << "items cannot be read before the cache is loaded";
    ASSERT_EQ(teConfigCacheRead(h, nullptr, 0), 1);
    // bt2:BD_ADDRESS and bt:PSKEY_BDADDR show one address in two forms: six octets with the last
    // first, and the LAP, UAP and NAP words.
    EXPECT_EQ(ReadItem(h, "bt2:BD_ADDRESS"), "[ AB 34 12 17 E3 A4 ]");
    // Capacitance 26 is shown as lower-case hex, the same form CapacitanceForm gives.
    EXPECT_EQ(ReadItem(h, "curator3:XtalLoadCapacitance"), "0x1a");
    EXPECT_EQ(ReadItem(h, "curator3:XtalFreqTrim"), "-3");
    EXPECT_EQ(ReadItem(h, "app5:DeviceName"), "\"Headset\"");
    EXPECT_EQ(ReadItem(h, "bt:PSKEY_BDADDR"), "{0x1234ab, 0x17, 0xa4e3}");
    ReadItem(h, "app9:NoSuchItem", &status);
    EXPECT_EQ(status, 0);
    closeTestEngine(h);
}

TEST_F(SimEngine, ReadItemReportsTheDeliveredLengthAndRefusesASmallBuffer)
{
    TeHandle h = OpenLoaded();
    char value[8] = {};
    // The length passed in is the room in the buffer: "0x1a" needs five bytes with its NUL, so a
    // length of 5 succeeds and is reported back, and a length of 4 is refused.
    uint32_t length = 5;
    EXPECT_EQ(teConfigCacheReadItem(h, "curator3:XtalLoadCapacitance", value, &length), 1);
    EXPECT_EQ(length, 5u);
    length = 4;
    EXPECT_EQ(teConfigCacheReadItem(h, "curator3:XtalLoadCapacitance", value, &length), 0);
    closeTestEngine(h);
}

TEST_F(SimEngine, WrittenItemsReachTheChipOnlyWhenCommitted)
{
    TeHandle h = OpenLoaded();
    // The address is given in store form and the capacitance as plain decimal 5, which reads back
    // as "0x05" once committed.
    ASSERT_EQ(teConfigCacheWriteItem(h, "bt2:BD_ADDRESS", "[ BC 9A 78 56 34 12 ]"), 1);
    ASSERT_EQ(teConfigCacheWriteItem(h, "curator3:XtalLoadCapacitance", "5"), 1);
    // Item reads the state file itself, so before the commit it still shows the factory address.
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ AB 34 12 17 E3 A4 ]");
    ASSERT_EQ(teConfigCacheWrite(h, nullptr, 0), 1);
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ BC 9A 78 56 34 12 ]");
    EXPECT_EQ(Item("curator3:XtalLoadCapacitance"), "0x05");

    uint32_t lap = 0;
    uint8_t uap = 0;
    uint16_t nap = 0;
    // The committed [ BC 9A 78 56 34 12 ] is the address 123456789ABC, which splits into LAP
    // 0x789ABC, UAP 0x56 and NAP 0x1234.
    ASSERT_EQ(psReadBdAddr(h, &lap, &uap, &nap), 1);
    EXPECT_EQ(lap, 0x789ABCu);
    EXPECT_EQ(uap, 0x56);
    EXPECT_EQ(nap, 0x1234);
    closeTestEngine(h);
}

TEST_F(SimEngine, MalformedValuesAndUnknownKeysAreRefused)
{
    TeHandle h = OpenLoaded();
    struct Case {
        const char* key;
        const char* value;
    } refused[] = {
        {"bt2:BD_ADDRESS", "[ BC 9A 78 56 34 ]"},
        {"bt2:BD_ADDRESS", "[ BC 9A 78 56 34 1 ]"},
        {"curator3:XtalLoadCapacitance", "32"},
        {"curator3:XtalLoadCapacitance", "x"},
        {"curator3:XtalFreqTrim", "-17"},
        {"app5:DeviceName", "no quotes"},
        {"app9:Unknown", "1"},
    };
    // Each case breaks one rule: five octets, a one-digit octet, a capacitance of 32, a
    // non-number, a trim of -17, a name without quotes, or an unknown key.
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value);
        EXPECT_EQ(teConfigCacheWriteItem(h, c.key, c.value), 0);
    }
    closeTestEngine(h);
}

TEST_F(SimEngine, EveryCallReadsTheFileAfresh)
{
    TeHandle h = OpenLoaded();
    // Another process (the flash tool) rewrites the headset while this connection is open.
    EditHeadset([](HeadsetState& s) { s.config["bt2:BD_ADDRESS"] = "[ 00 00 90 2D 6B ]"; });
    // The first edit leaves a five-octet address and the second replaces it; the load below must
    // see the file as it is now, not as it was when the handle opened.
    EditHeadset([](HeadsetState& s) { s.config["bt2:BD_ADDRESS"] = "[ 00 00 00 90 2D 6B ]"; });
    ASSERT_EQ(teConfigCacheRead(h, nullptr, 0), 1);
    EXPECT_EQ(ReadItem(h, "bt2:BD_ADDRESS"), "[ 00 00 00 90 2D 6B ]");
    // Closing the connection writes nothing back.
    closeTestEngine(h);
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ 00 00 00 90 2D 6B ]");
}

TEST_F(SimEngine, ResetLosesTheRamStoreAndEndsTestModes)
{
    TeHandle h = OpenUsbDebug();
    // Key 502 gets two words in the persistent store and one in RAM; a default-store read returns
    // the RAM word while it exists.
    const uint16_t persistent[] = {1, 2};
    const uint16_t ram[] = {9};
    ASSERT_EQ(psWrite(h, 502, kPsStorePersistent, 2, persistent), 1);
    ASSERT_EQ(psWrite(h, 502, kPsStoreRam, 1, ram), 1);
    uint16_t words[4] = {};
    uint16_t count = 0;
    ASSERT_EQ(psRead(h, 502, kPsStoreDefault, 4, words, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(words[0], 9);
    EditHeadset([](HeadsetState& s) { s.props["radio.mode"] = "cw"; });
    // After the reset, the RAM copy is gone and a default read falls back to the persistent words
    // 1 and 2.
    ASSERT_EQ(bccmdSetWarmReset(h, 100), 1);
    HeadsetState afterReset;
    ASSERT_TRUE(ReadHeadset(afterReset));
    EXPECT_EQ(afterReset.Prop("radio.mode", "<none>"), "<none>") << "a restart ends the radio test";
    ASSERT_EQ(psRead(h, 502, kPsStoreDefault, 4, words, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(words[0], 1);
    EXPECT_EQ(psRead(h, 502, kPsStoreRam, 4, words, &count), 0);
    EXPECT_EQ(psRead(h, 502, 5, 4, words, &count), 0) << "no such store";

    uint16_t version[64] = {};
    // The engine's own store read fills all 64 words of key 10193; only the first word is checked.
    ASSERT_EQ(tePsRead(h, 10193, 64, version, &count), 1);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(version[0], 0x1ABC);
    closeTestEngine(h);
}

TEST_F(SimEngine, CallsOnAClosedOrUnknownHandleFail)
{
    TeHandle h = OpenUsbDebug();
    closeTestEngine(h);
    // A closed handle counts as unknown: init on it, hciSlave on 0 and a reset on a handle never
    // issued all return 0.
    EXPECT_EQ(teConfigCacheInit(h, ConfigPath().c_str()), 0);
    EXPECT_EQ(hciSlave(0), 0);
    EXPECT_EQ(teChipReset(12345, 0), 0);
}

TEST_F(SimEngine, JournalRecordsCallsWithArgumentsAndResults)
{
    // The journal is cleared first so that it holds exactly the four calls below, each written as
    // name, arguments with strings in quotes, " = ", then the result.
    ASSERT_TRUE(ClearJournal());
    TeHandle h = OpenUsbDebug();
    teConfigCacheInit(h, ConfigPath().c_str());
    hciSlave(h);
    closeTestEngine(h);
    std::vector<std::string> journal = Journal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0], "openTestEngine(256, \"1\", 0, 1000, 5000) = " + std::to_string(h));
    EXPECT_EQ(journal[1], "teConfigCacheInit(" + std::to_string(h) + ", \"" + ConfigPath() + "\") = 1");
    EXPECT_EQ(journal[2], "hciSlave(" + std::to_string(h) + ") = 1");
    EXPECT_EQ(journal[3], "closeTestEngine(" + std::to_string(h) + ") = 1");
}

TEST_F(SimEngine, AnArmedFaultHitsExactlyTheNthCall)
{
    TeHandle h = OpenLoaded();
    // Armed for the second call with status 0: the first commit succeeds, the second returns 0,
    // and the fault is then spent, so the third succeeds again.
    ASSERT_TRUE(InjectFault("teConfigCacheWrite", 2, 0));
    EXPECT_EQ(teConfigCacheWrite(h, nullptr, 0), 1);
    EXPECT_EQ(teConfigCacheWrite(h, nullptr, 0), 0);
    EXPECT_EQ(teConfigCacheWrite(h, nullptr, 0), 1);

    // Armed on open, the first open gives 0 and the next opens normally.
    ASSERT_TRUE(InjectFault("openTestEngine", 1, 0));
    EXPECT_EQ(OpenUsbDebug(), 0u);
    EXPECT_NE(OpenUsbDebug(), 0u);
    closeTestEngine(h);
}

// A headset with a timing model returns from its slow calls only after the modelled
// time, the reset after its wait as well; the bound is a lower one only (a clock tick
// of slack for Windows' sleep).
TEST_F(SimEngine, ConfiguredTimingsAreTakenByTheCallsTheyModel)
{
    // prop names the timing property set to 100 ms before the call, and atLeastMs is the shortest
    // time the call may take.
    struct Case {
        const char* name;
        const char* prop;
        std::function<TeStatus(TeHandle)> call;
        long atLeastMs;
    };
    const uint16_t word = 7;
    const Case cases[] = {
        {"open", kPropTimingOpenMs,
         [](TeHandle) {
             // Open is timed as a whole, so its handle is closed inside the call and the result is
             // turned into a status.
             TeHandle opened = openTestEngine(kTeTransportUsbDebug, "1", 0, 1000, 5000);
             closeTestEngine(opened);
             return opened != 0 ? 1 : 0;
         },
         100},
        {"warm reset: boot plus its wait", kPropTimingResetMs, [](TeHandle h) { return bccmdSetWarmReset(h, 60); },
         160},
        {"cold reset: boot plus its wait", kPropTimingResetMs, [](TeHandle h) { return bccmdSetColdReset(h, 60); },
         160},
        {"chip reset", kPropTimingResetMs, [](TeHandle h) { return teChipReset(h, 0); }, 100},
        {"persistent-store write", kPropTimingPsWriteMs,
         [&](TeHandle h) { return psWrite(h, 502, kPsStorePersistent, 1, &word); }, 100},
        {"engine store write", kPropTimingPsWriteMs, [&](TeHandle h) { return tePsWrite(h, 502, 1, &word); }, 100},
        {"txstart", kPropTimingRadioStartMs, [](TeHandle h) { return radiotestTxstart(h, 2441, 50, 255, 0); }, 100},
        {"carrier", kPropTimingRadioStartMs, [](TeHandle h) { return teRadTxCwStart(h, 39, 0); }, 100},
        {"txdata1", kPropTimingRadioStartMs, [](TeHandle h) { return radiotestTxdata1(h, 2441, 50, 255); }, 100},
    };
    // Each call must take at least atLeastMs minus 2 ms; for the resets that is 160, the 100 ms
    // boot plus the 60 ms wait they pass.
    constexpr long kSlackMs = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handle is opened before the timing is set, so only the open case pays the open
        // delay, and it pays it inside its timed call.
        TeHandle h = OpenUsbDebug();
        ASSERT_NE(h, 0u);
        EditHeadset([&](HeadsetState& s) { s.SetPropNumber(c.prop, 100); });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(h), 1);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_GE(took.count(), c.atLeastMs - kSlackMs);
        // The property is removed so that the next case's open and close run at full speed.
        EditHeadset([&](HeadsetState& s) { s.props.erase(c.prop); });
        closeTestEngine(h);
    }
}

// A mistyped timing must neither hang the station nor turn into a huge unsigned wait.
TEST(HeadsetTiming, ValuesAreMillisecondsClampedToTheBound)
{
    // Absent, zero, negative and non-numeric texts all give 0 ms; 10000 and anything larger, even
    // a number too big for 32 bits, give kMaxTimingMs.
    const struct {
        const char* text;
        uint32_t ms;
    } cases[] = {{nullptr, 0},
                 {"0", 0},
                 {"-5", 0},
                 {"soon", 0},
                 {"250", 250},
                 {"10000", kMaxTimingMs},
                 {"10001", kMaxTimingMs},
                 {"99999999999", kMaxTimingMs}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "absent");
        HeadsetState state;
        // With no text the property is never set, which covers the absent case.
        if (c.text) state.SetProp(kPropTimingResetMs, c.text);
        EXPECT_EQ(TimingMs(state, kPropTimingResetMs), c.ms);
    }
}

}  // namespace

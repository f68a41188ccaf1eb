// Persistent-store keys by number and the pass-through key calls.
#include <fstream>

#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Pstore : public PloverFixture {};

TEST_F(Pstore, ReadCopiesTheWholeCountWithZerosWhereTheKeyIsShort)
{
    Open();
    // A two-word key read with count 4 fills words 0 to 3 with 7, 8 and two zeros, and the fifth
    // word keeps its 9.
    SetKey(600, {7, 8});
    unsigned short words[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(EX_CSR_ReadPSK(600, 4, words), 1);
    EXPECT_THAT(words, ElementsAre(7, 8, 0, 0, 9));
    // The call carries the caller's count of 4, not the key's length of 2, and reads the
    // persistent store.
    EXPECT_THAT(Calls(), ElementsAre("psRead(H, 600, 1, 4) = 1"));
}

TEST_F(Pstore, FailedReadLeavesTheCallersWords)
{
    Open();
    unsigned short words[2] = {9, 9};
    // A missing key answers 0 and the caller's buffer is not touched.
    EXPECT_EQ(EX_CSR_ReadPSK(601, 2, words), 0) << "no such key";
    EXPECT_THAT(words, ElementsAre(9, 9));
}

TEST_F(Pstore, WriteKeepsTheLow16BitsOfEachItem)
{
    Open();
    // 65537 is 0x10001, so it keeps 1; -1 keeps 0xFFFF.
    int items[] = {65537, -1};
    EXPECT_EQ(EX_CSR_WritePSK(600, 2, items), 1);
    EXPECT_EQ(Key(600), (std::vector<uint16_t>{1, 0xFFFF}));
    // 0x10000 + 600 loses its high bit and lands on key 600, replacing the two words with one.
    EXPECT_EQ(EX_CSR_WritePSK(0x10000 + 600, 1, items), 1) << "the key is cut to 16 bits too";
    EXPECT_EQ(Key(600), std::vector<uint16_t>{1});
    EXPECT_THAT(Calls(), ElementsAre("psWrite(H, 600, 1, 2) = 1", "psWrite(H, 600, 1, 1) = 1"));
}

TEST_F(Pstore, RamWriteUsesTheRamStoreAndAnswersOneOrZero)
{
    Open();
    int items[] = {5};
    // The RAM form writes store 8, as the journal shows, and no persistent copy appears.
    EXPECT_EQ(EX_CSR_RAMWritePSK(600, 1, items), 1);
    EXPECT_EQ(Key(600, kPsStoreRam), std::vector<uint16_t>{5});
    EXPECT_FALSE(HasKey(600));
    // The result looks at the low 16 bits of the status: 0x10001 gives 1, while 2 gives 0 even
    // though it is positive.
    Fail("psWrite", 0x10001);
    EXPECT_EQ(EX_CSR_RAMWritePSK(600, 1, items), 1) << "low 16 bits are 1";
    Fail("psWrite", 2);
    EXPECT_EQ(EX_CSR_RAMWritePSK(600, 1, items), 0);
    EXPECT_THAT(Calls(),
                ElementsAre("psWrite(H, 600, 8, 1) = 1", "psWrite(H, 600, 8, 1) = 65537", "psWrite(H, 600, 8, 1) = 2"));
}

TEST_F(Pstore, CountsBeyondTheBuffersOrBelowZeroAreRefusedWithoutACall)
{
    Open();
    // The 300-entry buffers exceed every count tried, so each 0 comes from the count itself: 129
    // and negatives for read and write, 256 and negatives for zeroing.
    std::vector<int> items(300, 1);
    std::vector<unsigned short> words(300, 0);
    EXPECT_EQ(EX_CSR_ReadPSK(600, 129, words.data()), 0);
    EXPECT_EQ(EX_CSR_ReadPSK(600, -1, words.data()), 0);
    EXPECT_EQ(EX_CSR_WritePSK(600, 129, items.data()), 0);
    EXPECT_EQ(EX_CSR_WritePSK(600, -1, items.data()), 0);
    EXPECT_EQ(EX_CSR_RAMWritePSK(600, 129, items.data()), 0);
    EXPECT_EQ(EX_CSR_RAMWritePSK(600, -5, items.data()), 0);
    EXPECT_EQ(EX_CSR_SetPSKZero(600, 256), 0);
    EXPECT_EQ(EX_CSR_SetPSKZero(600, -1), 0);
    // This engine object is never opened, so its 65-word tePsRead answers 0 as well; the empty
    // journal covers every refusal above.
    CVarro_CSRTestEngine engine;
    unsigned short count = 0;
    EXPECT_EQ(engine.CSR_tePsRead(10193, 65, words.data(), &count), 0);
    EXPECT_THAT(simheadset::Journal(), IsEmpty());

    // The largest counts still work.
    EXPECT_EQ(EX_CSR_WritePSK(600, 128, items.data()), 1);
    EXPECT_EQ(EX_CSR_ReadPSK(600, 128, words.data()), 1);
    // Zeroing writes a key of 255 zero words rather than removing it.
    EXPECT_EQ(EX_CSR_SetPSKZero(601, 255), 1);
    EXPECT_EQ(Key(601), std::vector<uint16_t>(255, 0));
}

TEST_F(Pstore, DeleteUsesTheDefaultStoreAndClearsBoth)
{
    Open();
    SetKey(kPsStorePersistent, 600, {1});
    SetKey(kPsStoreRam, 600, {2});
    // Store 0 removes the key from both the persistent and the RAM store with one clear.
    EXPECT_EQ(EX_CSR_DeletePSK(600), 1);
    EXPECT_FALSE(HasKey(600));
    EXPECT_FALSE(HasKey(600, kPsStoreRam));
    EXPECT_THAT(Calls(), ElementsAre("psClear(H, 600, 0) = 1"));
}

TEST_F(Pstore, MergeFileSucceedsOnAPositiveStatus)
{
    Open();
    std::string path = m_dir + "/keys.psr";
    // The merged line ends up as key 502 holding 0x21, as checked below.
    std::ofstream(path) << "&01f6 = 0021\n";
    // The export takes a non-const char*, so the path is copied into a terminated buffer.
    std::vector<char> text(path.begin(), path.end());
    text.push_back('\0');
    EXPECT_EQ(EX_CSR_MergeFile(text.data()), 1);
    EXPECT_EQ(Key(502), std::vector<uint16_t>{0x21});
    // Status 7 still succeeds and -1 fails: any positive status counts.
    Fail("psMergeFromFile", 7);
    EXPECT_EQ(EX_CSR_MergeFile(text.data()), 1);
    Fail("psMergeFromFile", -1);
    EXPECT_EQ(EX_CSR_MergeFile(text.data()), 0);
}

TEST_F(Pstore, TePsReadCopiesTheDeliveredWordsOnly)
{
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    // 0xEEEE marks words the read must leave alone: key 10193 delivers 64 words, so words[64]
    // keeps it.
    std::vector<unsigned short> words(70, 0xEEEE);
    unsigned short count = 0;
    EXPECT_EQ(engine.CSR_tePsRead(10193, 64, words.data(), &count), 1);
    EXPECT_EQ(count, 64);
    EXPECT_EQ(words[0], 0x1ABC);
    EXPECT_EQ(words[64], 0xEEEE);
    // A three-word key under a 64-word request delivers count 3 and fills only words 0 to 2.
    SetKey(0x40000, {1, 2, 3});
    std::fill(words.begin(), words.end(), 0xEEEE);
    EXPECT_EQ(engine.CSR_tePsRead(0x40000, 64, words.data(), &count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(words[2], 3);
    EXPECT_EQ(words[3], 0xEEEE);

    Fail("tePsRead", 0);
    // count starts at 99 so a failed read is seen to leave it unchanged.
    count = 99;
    EXPECT_EQ(engine.CSR_tePsRead(0x40000, 64, words.data(), &count), 0);
    EXPECT_EQ(count, 99);

    unsigned short written[] = {4, 5};
    EXPECT_EQ(engine.CSR_tePsWrite(0x40001, 2, written), 1);
    EXPECT_EQ(Key(0x40001), (std::vector<uint16_t>{4, 5}));
    // The audio pair uses its own calls; the read reports the two stored words though the buffer
    // holds four.
    EXPECT_EQ(engine.CSR_tePsAudioWrite(0x90001, 2, written), 1);
    unsigned short audio[4] = {};
    EXPECT_EQ(engine.CSR_tePsAudioRead(0x90001, 4, audio, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(audio[1], 5);
    engine.CSR_CloseDevice();
}

TEST_F(Pstore, ConfigurationCacheCallsPassThrough)
{
    CVarro_CSRTestEngine engine;
    char device[] = "1";
    ASSERT_EQ(engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    // Init with the configuration file, then Read, must come before any item can be read.
    EXPECT_EQ(engine.CSR_teConfigCacheInit(ConfigPath().c_str()), 1);
    EXPECT_EQ(engine.CSR_teConfigCacheRead(nullptr, 0), 1);
    char value[64] = {};
    // length goes in as the buffer size and comes back as 3 for the two characters of "-3", one
    // more than their count.
    unsigned long length = sizeof value;
    EXPECT_EQ(engine.CSR_teConfigCacheReadItem("curator3:XtalFreqTrim", value, &length), 1);
    EXPECT_STREQ(value, "-3");
    EXPECT_EQ(length, 3ul) << "the engine's delivered length comes back";
    // WriteItem changes only the cache; Write commits it, after which the chip's item reads 4.
    EXPECT_EQ(engine.CSR_teConfigCacheWriteItem("curator3:XtalFreqTrim", "4"), 1);
    EXPECT_EQ(engine.CSR_teConfigCacheWrite(nullptr, 0), 1);
    EXPECT_EQ(Item("curator3:XtalFreqTrim"), "4");
    engine.CSR_CloseDevice();
}

// The flat exports reach the same cache on the library's one connection: an item written
// and committed through them is the chip's, and a read before the cache was loaded fails.
TEST_F(Pstore, FlatConfigurationCacheExportsWorkOnTheOpenConnection)
{
    Open();
    char value[64] = "untouched";
    unsigned long length = sizeof value;
    // Before Init and Read the item read fails and leaves the buffer, yet the call still reaches
    // the engine, as the first journal entry shows.
    EXPECT_EQ(EX_CSR_teConfigCacheReadItem("curator3:XtalFreqTrim", value, &length), 0) << "no cache yet";
    EXPECT_STREQ(value, "untouched");
    EXPECT_EQ(EX_CSR_teConfigCacheInit(ConfigPath().c_str()), 1);
    EXPECT_EQ(EX_CSR_teConfigCacheRead(nullptr, 0), 1);
    EXPECT_EQ(EX_CSR_teConfigCacheReadItem("curator3:XtalFreqTrim", value, &length), 1);
    EXPECT_STREQ(value, "-3");
    EXPECT_EQ(length, 3ul);
    EXPECT_EQ(EX_CSR_teConfigCacheWriteItem("curator3:XtalFreqTrim", "7"), 1);
    EXPECT_EQ(Item("curator3:XtalFreqTrim"), "-3") << "nothing reaches the chip before the commit";
    EXPECT_EQ(EX_CSR_teConfigCacheWrite(nullptr, 0), 1);
    EXPECT_EQ(Item("curator3:XtalFreqTrim"), "7");
    EXPECT_EQ(EX_CSR_teConfigCacheWriteItem("curator3:XtalFreqTrim", "16"), 0) << "beyond the trim's range";
    EXPECT_THAT(CallNames(),
                ElementsAre("teConfigCacheReadItem", "teConfigCacheInit", "teConfigCacheRead", "teConfigCacheReadItem",
                            "teConfigCacheWriteItem", "teConfigCacheWrite", "teConfigCacheWriteItem"));
}

}  // namespace

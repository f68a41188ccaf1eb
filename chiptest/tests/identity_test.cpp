// The device address, the text-to-number conversion and the local name.
#include <cstring>

#include "plover_fixture.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Groups the address, number and name tests; some run with no connection at all.
class Identity : public PloverFixture {};

TEST_F(Identity, AddressTextIsWrittenAsNapUapLapAndReadBackInUpperCase)
{
    Open();
    // "00025b00a5a5" splits into NAP 0x0002, UAP 0x5B and LAP 0x00A5A5, which reach the engine as
    // 42405, 91 and 2, in LAP, UAP, NAP order.
    EXPECT_EQ(EX_CSR_SetBDAddress("00025b00a5a5"), 1);
    char text[16];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(EX_CSR_GetBDAddress(text), 1);
    EXPECT_STREQ(text, "00025B00A5A5");
    // The text and its NUL take 13 bytes, so text[13] must still hold the filler 'x'.
    EXPECT_EQ(text[13], 'x');
    EXPECT_THAT(Calls(), ElementsAre("psWriteBdAddr(H, 42405, 91, 2) = 1", "psReadBdAddr(H) = 1"));
}

TEST_F(Identity, TwelveFsSetEveryAddressBitAndNoMore)
{
    Open();
    EXPECT_EQ(EX_CSR_SetBDAddress("FFFFFFFFFFFF"), 1);
    // The LAP takes 24 bits (16777215), the UAP 8 bits (255) and the NAP 16 bits (65535).
    EXPECT_THAT(Calls(), ElementsAre("psWriteBdAddr(H, 16777215, 255, 65535) = 1"));
}

TEST_F(Identity, AddressTextOfAnyOtherLengthOrWithANonHexDigitIsRefused)
{
    Open();
    // The text must be exactly 12 hex digits. It is refused if it has 11 or 13 characters, a G, a
    // space or a 0x prefix.
    for (const char* text : {"", "00025B00A5A", "00025B00A5A5A", "00025B00A5AG", "00025B 0A5A5", "0x025B00A5A5"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(EX_CSR_SetBDAddress(text), 0);
    }
    EXPECT_EQ(EX_CSR_SetBDAddress(nullptr), 0);
    EXPECT_THAT(Calls(), IsEmpty());
    // The simulator's stored address is still its starting value, so no refused text changed it.
    EXPECT_EQ(Item("bt2:BD_ADDRESS"), "[ AB 34 12 17 E3 A4 ]");
}

TEST_F(Identity, AddressNeedsAConnection)
{
    // With no connection both calls return 0, and the buffer keeps its text.
    char text[16] = "unchanged";
    EXPECT_EQ(EX_CSR_GetBDAddress(text), 0);
    EXPECT_EQ(EX_CSR_SetBDAddress("00025B00A5A5"), 0);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
}

TEST_F(Identity, FailedAddressReadWritesNoText)
{
    Open();
    Fail("psReadBdAddr", 0);
    char text[16] = "unchanged";
    EXPECT_EQ(EX_CSR_GetBDAddress(text), 0);
    EXPECT_STREQ(text, "unchanged");
}

TEST_F(Identity, AddressWriteSucceedsOnAnyPositiveStatus)
{
    Open();
    // Status 2 counts as success and -1 as failure, so any positive status is accepted.
    Fail("psWriteBdAddr", 2);
    EXPECT_EQ(EX_CSR_SetBDAddress("00025B00A5A5"), 1);
    Fail("psWriteBdAddr", -1);
    EXPECT_EQ(EX_CSR_SetBDAddress("00025B00A5A5"), 0);
}

// Each character is uppercased in place and then added as value * 16 + digit, starting from the
// caller's value. For example, "1a" from 1 gives 1 * 16 + 1 = 17, then 17 * 16 + 10 = 282. A count
// of 0 leaves 77 unchanged.
TEST_F(Identity, TextToNumberStartsFromTheCallersValue)
{
    struct Case {
        const char* text;
        int count;
        int start;
        int result;
        int value;
        const char* textAfter;
    } cases[] = {
        {"1a", 2, 0, 1, 26, "1A"},
        {"1a", 2, 1, 1, 282, "1A"},
        {"1a", 0, 77, 1, 77, "1A"},
        {"G", 1, 0, 1, 23, "G"},
        {"f", 1, 0, 1, 15, "F"},
        {"1", 2, 0, 1, 16 - 48, "1"},           // the NUL beyond the text counts -48
        {"ffffffff", 8, 0, 1, -1, "FFFFFFFF"},  // wraps at 32 bits
        {"10", 2, 0x10000000, 1, 16, "10"},     // the high digits fall off
        {"1a", -1, 77, 0, 77, "1a"},            // a negative count is refused
        {"1a", 257, 77, 0, 77, "1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " count " + std::to_string(c.count));
        char text[16];
        std::snprintf(text, sizeof text, "%s", c.text);
        int value = c.start;
        EXPECT_EQ(EX_CSR_ASCII2Bin(text, c.count, &value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_STREQ(text, c.textAfter);
    }
}

TEST_F(Identity, TextToNumberTakesAtMost255CharactersAndCount256)
{
    std::string longest(255, '0');
    longest.back() = '7';
    int value = 0;
    // 255 characters and a count of 256 are accepted. The 254 zeros and the 7 give 7, then the NUL
    // at position 255 gives 7 * 16 - 48 = 64.
    EXPECT_EQ(EX_CSR_ASCII2Bin(&longest[0], 256, &value), 1);
    EXPECT_EQ(value, 7 * 16 - 48);
    std::string tooLong(256, '1');
    value = 5;
    // A 256-character text is refused even for count 1, so the length of the text is checked as
    // well as the count.
    EXPECT_EQ(EX_CSR_ASCII2Bin(&tooLong[0], 1, &value), 0);
    EXPECT_EQ(value, 5);
    // A null text or a null output is refused.
    EXPECT_EQ(EX_CSR_ASCII2Bin(nullptr, 1, &value), 0);
    char text[] = "1";
    EXPECT_EQ(EX_CSR_ASCII2Bin(text, 1, nullptr), 0);
}

TEST_F(Identity, LocalNamePacksTwoCharactersAWordLowByteFirst)
{
    Open();
    // Each word holds two characters, the first in the low byte: "ab" is 0x6261, and "c" with a
    // zero high byte is 0x0063. Names of 3, 2 and 0 characters write 2, 1 and 0 words, and a read
    // asks for 30 words.
    EXPECT_EQ(EX_CSR_WriteLocalName(CString("abc")), 1);
    EXPECT_EQ(Key(264), (std::vector<uint16_t>{0x6261, 0x0063}));
    char name[61];
    EXPECT_EQ(EX_CSR_ReadLocalName(name), 1);
    EXPECT_STREQ(name, "abc");
    EXPECT_EQ(EX_CSR_WriteLocalName(CString("ab")), 1);
    EXPECT_EQ(Key(264), (std::vector<uint16_t>{0x6261}));
    EXPECT_EQ(EX_CSR_WriteLocalName(CString("")), 1);
    EXPECT_EQ(Key(264), std::vector<uint16_t>{});
    EXPECT_THAT(Calls(), ElementsAre("psWrite(H, 264, 1, 2) = 1", "psRead(H, 264, 1, 30) = 1",
                                     "psWrite(H, 264, 1, 1) = 1", "psWrite(H, 264, 1, 0) = 1"));
}

TEST_F(Identity, LongNamesAreWrittenWholeAndReadBackAsSixtyCharacters)
{
    Open();
    for (int length : {60, 61, 79}) {
        SCOPED_TRACE(length);
        std::string written;
        // Builds a name that repeats A to Z up to the wanted length.
        for (int i = 0; i < length; ++i) written += static_cast<char>('A' + i % 26);
        EXPECT_EQ(EX_CSR_WriteLocalName(CString(written.c_str())), 1);
        // The whole name is stored, rounded up to words: 60, 61 and 79 characters take 30, 31 and
        // 40 words.
        EXPECT_EQ(Key(264).size(), static_cast<size_t>((length + 1) / 2));
        char name[80];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(EX_CSR_ReadLocalName(name), 1);
        // A read returns at most the first 60 characters plus a NUL, whatever the stored length.
        EXPECT_EQ(std::string(name), written.substr(0, 60));
        EXPECT_EQ(name[61], 'x') << "61 bytes at most";
    }
    std::string tooLong(80, 'n');
    // An 80-character name is refused and the stored 79-character name stays.
    EXPECT_EQ(EX_CSR_WriteLocalName(CString(tooLong.c_str())), 0);
    EXPECT_EQ(Key(264).size(), 40u) << "the 79-character name stays";
}

TEST_F(Identity, FailedNameReadLeavesTheBuffer)
{
    Open();
    char name[61] = "unchanged";
    // The key does not exist yet, so the read fails and the buffer is not touched.
    EXPECT_EQ(EX_CSR_ReadLocalName(name), 0) << "no name key yet";
    EXPECT_STREQ(name, "unchanged");
}

TEST_F(Identity, RamProductIdIsAnyProduct)
{
    Open();
    EXPECT_EQ(EX_CSR_RAMSetDUFProductID(), 1);
    // kPsStoreRam shows as store 8 in the call, and the single word written is 0xFFFF.
    EXPECT_EQ(Key(715, kPsStoreRam), std::vector<uint16_t>{0xFFFF});
    EXPECT_THAT(Calls(), ElementsAre("psWrite(H, 715, 8, 1) = 1"));
}

}  // namespace

/*
 * Checks ParseRecord against the station's layout: a day folder, then a name built from the
 * address, the unpadded date and time and an optional number, holding address, trim and result
 * joined by kSep. Each readable case must parse, then format back through FormatRecordPath and
 * FormatRecordContent to exactly the same path and bytes, so parsing loses nothing the formatter
 * needs. Each refused case must be refused with the named Refusal. ClassifyAddress and EscapeName
 * are checked on their own.
 */
#include <gtest/gtest.h>

#include "record.h"

namespace linerecords {
namespace {

// Two CR CR LF pairs. The refusal cases show that a CRLF CRLF or LF LF split is refused as the
// wrong separator rather than read.
const std::string kSep = "\r\r\n\r\r\n";

// Joins the three fields the way the station writes them, with nothing after the result.
std::string Content(const std::string& address, const std::string& trim, const std::string& result)
{
    return address + kSep + trim + kSep + result;
}

TEST(RecordReader, ReadsTheRecordsTheStationWrites)
{
    // The expected reading of each path and content. The two optional numbers are what the trim
    // yields, left empty when it yields none.
    struct Case {
        const char* path;
        std::string bytes;
        const char* address;
        const char* trim;
        bool passed;
        const char* time;
        int sequence;
        std::optional<int> capacitance, frequency;
    } cases[] = {
        {"2021-4-30/123456789ABC2021-4-30-8-12-42.txt", Content("123456789ABC", "26;-3", "PASS"), "123456789ABC",
         "26;-3", true, "2021-04-30 08:12:42", 1, 26, -3},
        {"2021-4-30/2021-4-30-8-12-42.txt", Content("", "", "FAIL"), "", "", false, "2021-04-30 08:12:42", 1,
         std::nullopt, std::nullopt},
        {"2024-2-29/6B2D900000012024-2-29-23-59-59_2.txt", Content("6B2D90000001", "0;15", "FAIL"), "6B2D90000001",
         "0;15", false, "2024-02-29 23:59:59", 2, 0, 15},
        {"2026-12-1/A4E3170012342026-12-1-0-0-0_100.txt", Content("A4E317001234", "31;0x1f", "PASS"), "A4E317001234",
         "31;0x1f", true, "2026-12-01 00:00:00", 100, 31, std::nullopt},
    };
    // The second case has no address in its name and empty address and trim fields, yet parses
    // with both numbers empty. In the last case, 31;0x1f keeps its capacitance of 31 but gives no
    // frequency, and the record is still accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ParseOutcome outcome = ParseRecord(c.path, c.bytes);
        // ASSERT stops at the first refused case, so the checks below never read an unfilled
        // record; the refusal text says why it was refused.
        ASSERT_TRUE(outcome.ok) << RefusalText(outcome.refusal);
        const Record& r = outcome.record;
        EXPECT_EQ(c.address, r.address);
        EXPECT_EQ(c.trim, r.trim);
        EXPECT_EQ(c.passed, r.passed);
        // Time() zero-pads the fields that the name leaves unpadded; for example, hour 8 becomes
        // 08.
        EXPECT_EQ(c.time, r.Time());
        // A name without a _N suffix is sequence 1; suffixes _2 and _100 give 2 and 100.
        EXPECT_EQ(c.sequence, r.sequence);
        EXPECT_EQ(c.capacitance, r.loadCapacitance);
        EXPECT_EQ(c.frequency, r.frequencyTrim);
        // Formatting must rebuild the exact path and bytes, including the suffix and the trim text
        // as written.
        EXPECT_EQ(c.path, FormatRecordPath(r));
        EXPECT_EQ(c.bytes, FormatRecordContent(r));
    }
}

TEST(RecordReader, RefusesWhatTheStationNeverWrites)
{
    // goodPath and good are accepted by the first test, so each case below changes only what it
    // names.
    const std::string goodPath = "2021-4-30/123456789ABC2021-4-30-8-12-42.txt";
    const std::string good = Content("123456789ABC", "26;-3", "PASS");
    struct Case {
        std::string path;
        std::string bytes;
        // Name cases: a missing or nested day folder, lowercase hex, a zero-padded field, an
        // uppercase or extra extension, a missing field, numbers outside 2 to 100 and a foreign
        // file. Date cases: a day the year lacks, hour 24, minute 60, month 13, and a folder that
        // differs from the name's date.
        Refusal refusal;
    } cases[] = {
        {"123456789ABC2021-4-30-8-12-42.txt", good, Refusal::kNotInDayFolder},
        {"x/2021-4-30/123456789ABC2021-4-30-8-12-42.txt", good, Refusal::kNotInDayFolder},
        {"2021-4-30/123456789abc2021-4-30-8-12-42.txt", good, Refusal::kBadName},
        {"2021-4-30/123456789ABC2021-04-30-8-12-42.txt", good, Refusal::kBadName},  // leading zero
        {"2021-4-30/123456789ABC2021-4-30-8-12-42.TXT", good, Refusal::kBadName},
        {"2021-4-30/123456789ABC2021-4-30-8-12.txt", good, Refusal::kBadName},
        {"2021-4-30/123456789ABC2021-4-30-8-12-42_1.txt", good, Refusal::kBadName},  // numbering starts at 2
        {"2021-4-30/123456789ABC2021-4-30-8-12-42_101.txt", good, Refusal::kBadName},
        {"2021-4-30/123456789ABC2021-4-30-8-12-42.txt.bak", good, Refusal::kBadName},
        {"2021-4-30/Thumbs.db", good, Refusal::kBadName},
        {"2021-2-29/123456789ABC2021-2-29-8-12-42.txt", good, Refusal::kBadDate},
        {"2021-4-30/123456789ABC2021-4-30-24-0-0.txt", good, Refusal::kBadDate},
        {"2021-4-30/123456789ABC2021-4-30-8-60-0.txt", good, Refusal::kBadDate},
        {"2021-13-1/123456789ABC2021-13-1-8-12-42.txt", good, Refusal::kBadDate},
        {"2021-4-29/123456789ABC2021-4-30-8-12-42.txt", good, Refusal::kFolderMismatch},
        {goodPath, "", Refusal::kEmpty},
        {goodPath, good + std::string(300, ' '), Refusal::kTooLarge},
        {goodPath, "123456789ABC", Refusal::kTruncated},
        {goodPath, "123456789ABC\r\r\n\r", Refusal::kTruncated},
        {goodPath, "123456789ABC" + kSep + "26;-3", Refusal::kTruncated},
        {goodPath, Content("123456789ABC", "26;-3", "PA"), Refusal::kTruncated},
        {goodPath, Content("123456789ABC", "26;-3", ""), Refusal::kTruncated},
        {goodPath, "123456789ABC\r\n\r\n26;-3\r\n\r\nPASS", Refusal::kWrongSeparator},
        {goodPath, "123456789ABC\n\n26;-3\n\nPASS", Refusal::kWrongSeparator},
        {goodPath, Content("123456789AB", "26;-3", "PASS"), Refusal::kBadAddress},
        {goodPath, Content("123456789ABC ", "26;-3", "PASS"), Refusal::kBadAddress},
        {goodPath, Content("C27A45000000", "26;-3", "PASS"), Refusal::kAddressMismatch},
        {"2021-4-30/2021-4-30-8-12-42.txt", good, Refusal::kAddressMismatch},
        {goodPath, Content("123456789ABC", "32;-3", "PASS"), Refusal::kBadTrim},
        {goodPath, Content("123456789ABC", "026;-3", "PASS"), Refusal::kBadTrim},
        {goodPath, Content("123456789ABC", "26-3", "PASS"), Refusal::kBadTrim},
        {goodPath, Content("123456789ABC", "26;", "PASS"), Refusal::kBadTrim},
        {goodPath, Content("123456789ABC", "26;- 3", "PASS"), Refusal::kBadTrim},
        {goodPath, Content("123456789ABC", "26;-3333333333333", "PASS"), Refusal::kBadTrim},
        {goodPath, Content("123456789ABC", "26;-3", "pass"), Refusal::kBadResult},
        {goodPath, Content("123456789ABC", "26;-3", "OK"), Refusal::kBadResult},
        {goodPath, Content("123456789ABC", "26;-3", "PASS\r\n"), Refusal::kTrailingBytes},
        {goodPath, Content("123456789ABC", "26;-3", "FAIL") + std::string(1, '\0'), Refusal::kTrailingBytes},
        {goodPath,
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         Refusal::kTruncated},
        {goodPath, std::string("\xff\xfe\0", 3) + kSep + "\x01" + kSep + "PASS", Refusal::kBadAddress},
    };
    // Content cases: the trim's first number takes 31 but not 32 or a leading zero, and a second
    // number too long for an int is refused. The result must be exactly PASS or FAIL with nothing
    // after it, not even CRLF or a NUL. The last case has a non-hex address and a bad trim and is
    // expected to fail on the address, so the address is checked before the trim.
    for (const Case& c : cases) {
        // EscapeName keeps binary content printable in the trace.
        SCOPED_TRACE(c.path + " [" + EscapeName(c.bytes) + "]");
        ParseOutcome outcome = ParseRecord(c.path, c.bytes);
        ASSERT_FALSE(outcome.ok);
        // Comparing the texts rather than the enum values prints readable names when the two
        // differ.
        EXPECT_EQ(RefusalText(c.refusal), std::string(RefusalText(outcome.refusal)));
    }
}

TEST(RecordReader, ClassifiesAddressesByTheStationsRules)
{
    EXPECT_EQ(AddressClass::kOrdinary, ClassifyAddress("6B2D90123456"));
    EXPECT_EQ(AddressClass::kOrdinary, ClassifyAddress("5D0C8B000000"));  // that prefix has no blank ones
    // Both an address ending in 000001 and one ending in all zeros count as blank under these
    // prefixes.
    EXPECT_EQ(AddressClass::kBlank, ClassifyAddress("A4E317000001"));
    EXPECT_EQ(AddressClass::kBlank, ClassifyAddress("C27A45000000"));
    EXPECT_EQ(AddressClass::kEmpty, ClassifyAddress(""));
    // A well-formed address under a prefix the classifier does not know is foreign, not ordinary;
    // the empty string is a class of its own.
    EXPECT_EQ(AddressClass::kForeignPrefix, ClassifyAddress("123456789ABC"));
}

TEST(RecordReader, EscapedNamesStayApartAndPrintable)
{
    // A literal backslash is doubled, so the four-character text \xFF and the single byte 0xFF
    // escape to different strings, as the inequality below requires.
    EXPECT_EQ("a\\\\xFF", EscapeName("a\\xFF"));
    EXPECT_EQ("a\\xFF", EscapeName("a\xff"));
    EXPECT_NE(EscapeName("a\\xFF"), EscapeName("a\xff"));
    // Only the newline is escaped here; angle brackets pass through unchanged.
    EXPECT_EQ("<script>\\x0A", EscapeName("<script>\n"));
}

}  // namespace
}  // namespace linerecords

/*
 * Pins CommandText's vocabulary row by row, exact spacing included. Keys with no row, such as the
 * gap at 9 and values outside the range, must give null.
 */
#include "csr_wrapper.h"

#include <gtest/gtest.h>

#include <string>

namespace flashtool {
namespace {

struct Row {
    int key;
    const char* text;
};

// Verbs and most options carry a space on each side. The two debug transports carry none, and key
// 12 only a trailing one.
const Row kRows[] = {
    {0, " burn "},
    {1, " dump "},
    {2, " erase "},
    {3, " verify "},
    {4, " identify "},
    {5, " -usb "},
    {6, " -lpt "},
    {7, "-deviceid 4 0 -usbdbg"},
    {8, "-deviceid 4 0 -trb"},
    {10, " -norun "},
    {11, " -quiet "},
    {12, "nvscmd.exe "},
    {13, "nvscmd.exe"},
};

TEST(CommandText, EveryKeyGivesItsExactTextSpacesIncluded)
{
    csrWrapper wrapper;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.key);
        // ASSERT ends the test before a null pointer is turned into a std::string on the next
        // line.
        ASSERT_NE(nullptr, wrapper.CommandText(row.key));
        EXPECT_EQ(std::string(row.text), wrapper.CommandText(row.key));
    }
}

TEST(CommandText, KeysWithoutARowGiveNull)
{
    csrWrapper wrapper;
    for (int key : {9, -1, 14, 1000}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(nullptr, wrapper.CommandText(key));
    }
}

}  // namespace
}  // namespace flashtool

/*
 * Checks that ParseToolArguments turns the command lines the flash driver builds into the expected
 * verb, file, transport, port and device id, and that each malformed line is refused with an error
 * text. The refusal cases match on a fragment of the error (for example "-usbdbg needs a port"
 * within "-usbdbg needs a port number"), so the full wording can grow without breaking them.
 */
#include "tool_arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simnvscmd {
namespace {

using Words = std::vector<std::string>;

TEST(ToolArguments, CommandLinesOfTheFlashDriverAreAccepted)
{
    struct Case {
        Words words;
        Verb verb;
        const char* file;
        Link link;
        int port;
    };
    // A file name holding a space stays one word, because the words are passed already split.
    // Erase and identify take no file, so their expected file is empty.
    const Case cases[] = {
        {{"burn", "a b.xuv", "-quiet", "-deviceid", "4", "0", "-usbdbg", "1"},
         Verb::kBurn,
         "a b.xuv",
         Link::kUsbDebug,
         1},
        {{"dump", "d.xuv", "-quiet", "-deviceid", "4", "0", "-trb", "12"}, Verb::kDump, "d.xuv", Link::kTrb, 12},
        {{"verify", "v.xuv", "-quiet", "-deviceid", "4", "0", "-trb", "1"}, Verb::kVerify, "v.xuv", Link::kTrb, 1},
        {{"erase", "-quiet", "-deviceid", "4", "0", "-usbdbg", "1"}, Verb::kErase, "", Link::kUsbDebug, 1},
        {{"identify", "-deviceid", "4", "0", "-trb", "3"}, Verb::kIdentify, "", Link::kTrb, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0]);
        ToolCommand command;
        std::string error;
        // ASSERT stops the loop at the first line that fails to parse, so the field checks below
        // never run on a half-filled command.
        ASSERT_TRUE(ParseToolArguments(c.words, command, error)) << error;
        EXPECT_EQ(c.verb, command.verb);
        EXPECT_EQ(c.file, command.file);
        EXPECT_EQ(c.link, command.link);
        EXPECT_EQ(c.port, command.port);
        // Every accepted line here uses device 4 0, so the device id is checked once for all cases
        // rather than per case.
        EXPECT_EQ(4, command.deviceId[0]);
        EXPECT_EQ(0, command.deviceId[1]);
    }
}

TEST(ToolArguments, MalformedCommandLinesAreRefusedWithAReason)
{
    struct Case {
        Words words;
        const char* reason;
    };
    // The three final checks run in a fixed order: file, then transport, then device. That is why
    // a burn with a file and a device but no transport reports "no transport", and one with a
    // transport but no device reports "no device". In the fourth "-deviceid" case the second value
    // is "-usbdbg", which is not a number, so the complaint is about -deviceid and not about a
    // missing transport.
    const Case cases[] = {
        {{}, "no command"},
        {{"flash", "-usbdbg", "1"}, "unknown command 'flash'"},
        {{"burn", "-quiet", "-deviceid", "4", "0", "-usbdbg", "1"}, "burn needs a file"},
        {{"burn", "x.xuv", "-deviceid", "4", "0"}, "no transport"},
        {{"burn", "x.xuv", "-usbdbg", "1"}, "no device"},
        {{"burn", "x.xuv", "-deviceid", "4", "-usbdbg", "1"}, "-deviceid needs two numbers"},
        {{"burn", "x.xuv", "-deviceid", "4", "0", "-usbdbg"}, "-usbdbg needs a port"},
        {{"burn", "x.xuv", "-deviceid", "4", "0", "-trb", "one"}, "-trb needs a port"},
        {{"burn", "x.xuv", "-deviceid", "4", "0", "-usb", "1"}, "transport -usb is not available"},
        {{"burn", "x.xuv", "-deviceid", "4", "0", "-lpt", "1"}, "transport -lpt is not available"},
        {{"burn", "x.xuv", "-deviceid", "4", "0", "-usbdbg", "1", "-trb", "1"}, "more than one transport"},
        {{"burn", "x.xuv", "y.xuv", "-deviceid", "4", "0", "-usbdbg", "1"}, "unexpected argument 'y.xuv'"},
        {{"erase", "x.xuv", "-deviceid", "4", "0", "-usbdbg", "1"}, "unexpected argument 'x.xuv'"},
        {{"burn", "x.xuv", "-norun", "-deviceid", "4", "0", "-usbdbg", "1"}, "unknown option '-norun'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ToolCommand command;
        std::string error;
        // Only a fragment of the error is required to appear, so full messages such as "no command
        // given; usage: ..." still match "no command".
        EXPECT_FALSE(ParseToolArguments(c.words, command, error));
        EXPECT_NE(std::string::npos, error.find(c.reason)) << error;
    }
}

}  // namespace
}  // namespace simnvscmd

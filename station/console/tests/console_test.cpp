// marlin-console on a simulated headset: each command as an operator or a station
// script runs it, its texts, its exit status, and its JSON lines read back by a JSON
// parser.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "captured_run.h"
#include "sim_flash_tool.h"
#include "sim_headset_fixture.h"
#include "console_commands.h"
#include "console_output.h"

namespace station {
namespace {

// GBK texts of the station, and what the console shows for them.
const char kWriteSucceededUtf8[] = " \xE5\x86\x99\xE5\x85\xA5\xE6\x88\x90\xE5\x8A\x9F";  // " 写入成功"
const char kRightDeviceUtf8[] =
    "\xE8\xAF\xA5\xE6\xA8\xA1\xE5\x9D\x97\xE5\xBA\x94\xE8\xAF\xA5\xE6\x98\xAF\xE5\x8F\xB3\xE8\xAE\xBE\xE5\xA4\x87"
    "\xEF\xBC\x8C\xE8\xAF\xB7\xE7\xA1\xAE\xE8\xAE\xA4!";  // "该模块应该是右设备，请确认!"
const char kUsbReadFailedUtf8[] = "USB \xE8\xAF\xBB\xE5\x8F\x96\xE5\xA4\xB1\xE8\xB4\xA5";  // "USB 读取失败"
// The UTF-8 bytes of U+FFFD, as GbkForDisplay writes them for a byte that is no GBK text.
const char kReplacement[] = "\xEF\xBF\xBD";

using stationtest::CapturedRun;
using stationtest::RunCapturingOutput;

// getline drops each '\n' but keeps a '\r'. A last line without '\n' is still returned, and no
// empty entry follows a final newline.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
bool IsUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx
        // is 4. A continuation byte, or 0xF8 and above, as lead gives 0 and fails.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        // Keeps the payload bits of the lead byte: 0xFF >> 3 is 0x1F for two bytes, then 0x0F for
        // three and 0x07 for four.
        uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // The smallest code point each length may carry. C0 80 decodes to 0, below 0x80, and is
        // refused as overlong; ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
        static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// Each line one JSON object; fails the test for a line that is not.
std::vector<Json::Value> ParseJsonLines(const std::string& text)
{
    std::vector<Json::Value> objects;
    Json::CharReaderBuilder builder;
    // Strict mode makes the reader refuse comments, duplicate keys and text after the object, so
    // each line must be exactly one JSON value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (const std::string& line : SplitLines(text)) {
        // EXPECT rather than ASSERT, so every bad line is reported. Its object is still pushed, so
        // indexes keep matching the lines.
        EXPECT_TRUE(IsUtf8(line)) << line;
        Json::Value object;
        std::string errors;
        EXPECT_TRUE(reader->parse(line.data(), line.data() + line.size(), &object, &errors)) << line << ": " << errors;
        EXPECT_TRUE(object.isObject()) << line;
        EXPECT_TRUE(object["event"].isString()) << line;
        objects.push_back(object);
    }
    return objects;
}

// The events in order, the timer's seconds apart: they must count 1, 2, 3, ... after
// the status box showed 0.
std::string Events(const std::vector<Json::Value>& objects)
{
    std::string events;
    int seconds = 0;
    for (const Json::Value& object : objects) {
        // A status that is all digits and not "0" is a tick of the timer. It is checked to count
        // on from 1 and left out of the result, so a run's length does not change the expected
        // string. For example, status 0, 1, 2, PASS gives "status(0)\nstatus(PASS)\n".
        if (object["event"] == "status" && object["text"].asString() != "0" &&
            object["text"].asString().find_first_not_of("0123456789") == std::string::npos)
        {
            EXPECT_EQ(object["text"].asString(), std::to_string(++seconds));
            continue;
        }
        events += object["event"].asString();
        // An event without text, such as press, appears bare, as "press\n".
        if (object.isMember("text")) events += "(" + object["text"].asString() + ")";
        events += "\n";
    }
    return events;
}

class Console : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        SimHeadsetFixture::SetUp();
        // Runs change the current directory; each run and TearDown come back here.
        m_startDir = platform::CurrentDirectory();
        m_image = m_dir + platform::kPathSeparator + "firmware.xuv";
        std::ofstream image(m_image, std::ios::binary);
        // This image starts with a comment line, followed by 64 address lines.
        image << "// image\n";
        for (int i = 0; i < 64; ++i) image << "@" << i << " 0000\n";
    }
    void TearDown() override
    {
        platform::ChangeDirectory(m_startDir);
        SimHeadsetFixture::TearDown();
    }

    // The console with the headset's folder as its start-up directory.
    CapturedRun Run(const std::vector<std::string>& arguments)
    {
        // --workdir comes before the case's own arguments, so those may still begin with options
        // such as --json or --transport.
        std::vector<std::string> all = {"marlin-console", "--workdir", m_dir};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunCommandLine(all);
    }

    // The console with exactly this command line, program name first.
    CapturedRun RunCommandLine(const std::vector<std::string>& commandLine)
    {
        std::vector<const char*> argv = stationtest::ArgumentPointers(commandLine);
        CapturedRun run = RunCapturingOutput([&](std::FILE* out, std::FILE* err) {
            return RunConsole(static_cast<int>(argv.size()), argv.data(), out, err, false);
        });
        // Returns to the start directory after each run, so relative paths of the next run and of
        // the fixture resolve as before.
        platform::ChangeDirectory(m_startDir);
        return run;
    }

    std::string m_startDir;
    std::string m_image;
};

// The cases run in order on one simulated headset and share its state. The write of 123456789ABC
// makes the read and the probe after it show that address, so reordering the cases changes their
// expected output.
TEST_F(Console, ManualCommandsShowTheDialogsTextsAndExitWithTheirResult)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* fault;  // engine call made to fail once, or null
        std::string out;
        int status;
    } cases[] = {
        {{"read", "--item", "address"}, nullptr, "[view] A4E3171234AB\n", kConsoleSucceeded},
        {{"read", "--item", "device name"}, nullptr, "[view] Headset\n", kConsoleSucceeded},
        {{"read", "--item", "trim"}, nullptr, "[view] 26;-3\n", kConsoleSucceeded},
        {{"read", "--item", "key"}, "teConfigCacheReadItem", "[view] read feature fail\n", kConsoleFailed},
        {{"read", "--item", "name"}, "teConfigCacheReadItem", "", kConsoleFailed},
        {{"--transport", "trb", "read"}, nullptr, "[message box]  open TRB debug fail\n", kConsoleFailed},
        {{"write", "--item", "address", "--value", "123456789ABC"},
         nullptr,
         std::string("[message box] ") + kWriteSucceededUtf8 + "\n",
         kConsoleSucceeded},
        {{"read", "--item", "address"}, nullptr, "[view] 123456789ABC\n", kConsoleSucceeded},
        {{"write", "--item", "trim", "--value", "32;0"}, nullptr, "", kConsoleFailed},
        {{"test"}, nullptr, "hciEnableDeviceUnderTestMode ok!\n", kConsoleSucceeded},
        {{"test"}, "hciSlave", "hciSlave error!\n", kConsoleFailed},
        {{"probe"},
         nullptr,
         std::string("[message box] read name success\n[name] Headset\n[address] 123456789ABC\n[message box] ") +
             kRightDeviceUtf8 + "\n",
         kConsoleSucceeded},
        {{"--transport", "trb", "probe"},
         nullptr,
         std::string("[message box] ") + kUsbReadFailedUtf8 + "\n",
         kConsoleFailed},
        {{"audioloop"}, nullptr, "", kConsoleSucceeded},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        SCOPED_TRACE(shown + (c.fault ? c.fault : ""));
        // Faults are cleared first, so a fault that one case injected but did not use cannot fail
        // the next case.
        ASSERT_TRUE(simheadset::ClearFaults());
        if (c.fault) {
            ASSERT_TRUE(simheadset::InjectFault(c.fault, 1, 0));
        }
        CapturedRun run = Run(c.arguments);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.status, c.status) << run.err;
    }
}

TEST_F(Console, UpdateAsJsonLinesCarriesEveryLineStatusAndBox)
{
    // Events checks and drops the timer ticks, so the expected list holds only the image control,
    // the update's lines and its two status changes.
    CapturedRun run = Run({"--json", "update", "--image", m_image});
    EXPECT_EQ(run.status, kConsoleSucceeded) << run.out << run.err;
    EXPECT_EQ(Events(ParseJsonLines(run.out)),
              "control(" + m_image +
                  ")\n"
                  "line(A4E3171234AB)\nline(26;-3)\nline(3F2A-91C4-77B0-E5D8)\nline(Fw size =0 M)\n"
                  "status(0)\nline(Burn firmware.......)\nline(Burn firmware ok!)\n"
                  "line(restore address ok!)\nline(restore trim ok!)\nline(restore license ok!)\n"
                  "line(update firmware success!)\nstatus(PASS)\n");

    // E1 and a second press: the box, then FAIL, for each run.
    run = Run({"--json", "--transport", "trb", "update", "--image", m_image, "--repeat", "2"});
    // The TRB transport fails to open, so each of the two presses shows the box and FAIL, and the
    // console exits failed.
    EXPECT_EQ(run.status, kConsoleFailed);
    std::vector<Json::Value> objects = ParseJsonLines(run.out);
    EXPECT_EQ(Events(objects), "control(" + m_image +
                                   ")\nmessage_box( open TRB debug fail,Try again)\nstatus(FAIL)\n"
                                   "press\nmessage_box( open TRB debug fail,Try again)\nstatus(FAIL)\n");
    // Six objects: control, box, status, press, box, status. The press carries the update button's
    // id, and the first object carries the image box's id.
    ASSERT_EQ(objects.size(), 6u);
    EXPECT_EQ(objects[3]["id"].asInt(), 1016);
    EXPECT_EQ(objects[0]["id"].asInt(), 1014);
}

TEST_F(Console, ShowAsJsonLinesListsTheVisibleControls)
{
    CapturedRun run = Run({"--json", "show"});
    EXPECT_EQ(run.status, kConsoleSucceeded);
    std::vector<Json::Value> objects = ParseJsonLines(run.out);
    // One dialog object plus eight control_state objects, one for each visible control listed
    // below.
    ASSERT_EQ(objects.size(), 9u) << run.out;
    EXPECT_EQ(objects[0]["event"], "dialog");
    EXPECT_EQ(objects[0]["caption"], "Kestrel_Update_Tools_V1.3_0330");
    std::string controls;
    for (size_t i = 1; i < objects.size(); ++i) {
        EXPECT_EQ(objects[i]["event"], "control_state");
        EXPECT_TRUE(objects[i]["enabled"].asBool());
        controls += std::to_string(objects[i]["id"].asInt()) + " " + objects[i]["kind"].asString() + " " +
                    objects[i]["text"].asString() + "\n";
    }
    EXPECT_EQ(controls,
              "1003 selector device name\n1004 edit \n1005 button Read\n1014 edit \n"
              "1015 button Load file\n1016 button update\n1019 selector USB Debug\n1020 edit \n");
}

TEST_F(Console, UpdateOutcomeGivesTheExitStatus)
{
    ASSERT_TRUE(simheadset::InjectFault("nvscmd.burn", 1, simnvscmd::kFaultFail));
    CapturedRun run = Run({"update", "--image", m_image});
    EXPECT_EQ(run.status, kConsoleFailed);
    // The failed burn's line must be followed directly by the FAIL status.
    EXPECT_NE(run.out.find("Burn firmware fail!Try again\n[status] FAIL\n"), std::string::npos) << run.out;

    // A relative image path is taken from where the console was started.
    ASSERT_TRUE(platform::ChangeDirectory(m_dir));
    std::string elsewhere = m_dir + platform::kPathSeparator + "elsewhere";
    ASSERT_TRUE(platform::MakeDirectory(elsewhere));
    std::ofstream(elsewhere + platform::kPathSeparator + "hydracore_config.sdb") << "database\n";
    CapturedRun relative =
        RunCommandLine({"marlin-console", "--workdir", elsewhere, "update", "--image", "firmware.xuv"});
    EXPECT_EQ(relative.status, kConsoleSucceeded);
    EXPECT_NE(relative.out.find("[image] " + m_image + "\n"), std::string::npos) << relative.out;
}

// Quotes, backslashes and control characters must survive JSON escaping exactly, and GBK bytes
// must come back as UTF-8. A byte that starts no GBK character, and a lead byte 0x81 cut off at
// the end, each come back as one U+FFFD.
TEST_F(Console, JsonTextsAreUtf8WithEveryCharacterEscaped)
{
    struct Case {
        std::string station;  // the station's bytes
        std::string shown;    // the text as the JSON parser gives it back
    } cases[] = {
        {"plain", "plain"},
        {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
        {"tool output\r\nnext\tline\x01\x1F\x7F", "tool output\r\nnext\tline\x01\x1F\x7F"},
        {"\xC9\xE8\xB1\xB8\xC3\xFB", "\xE8\xAE\xBE\xE5\xA4\x87\xE5\x90\x8D"},  // the GBK label of the name box
        {"bad \xFF byte", std::string("bad ") + kReplacement + " byte"},
        {"cut \x81", std::string("cut ") + kReplacement},
        {"\x80", "\xE2\x82\xAC"},  // the euro sign of code page 936
    };
    // Each text goes through three writers, line, message box and control, and every one of them
    // must give back the same shown text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // ConsoleOutput is driven directly here, with no console command around it.
        CapturedRun written = RunCapturingOutput([&](std::FILE* out, std::FILE*) {
            ConsoleOutput output(out, OutputFormat::kJsonLines);
            output.Line(c.station);
            output.MessageBox(c.station);
            output.Control(1000, "name", c.station);
            return 0;
        });
        std::vector<Json::Value> objects = ParseJsonLines(written.out);
        ASSERT_EQ(objects.size(), 3u);
        for (const Json::Value& object : objects) EXPECT_EQ(object["text"].asString(), c.shown);
    }
}

TEST_F(Console, LicenceKeyIsShownOnlyWhereTheDialogShowsIt)
{
    const std::string key = "SECRET-FEATURE-KEY-0042";
    // Covers both output formats; the empty string adds no flag.
    for (const char* format : {"", "--json"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> arguments;
        if (*format) arguments.push_back(format);
        arguments.insert(arguments.end(), {"write", "--item", "key", "--value", key});
        CapturedRun written = Run(arguments);
        EXPECT_EQ(written.status, kConsoleSucceeded);
        // Neither output stream may echo the typed key.
        EXPECT_EQ(written.out.find(key), std::string::npos) << "the typed value is not echoed: " << written.out;
        EXPECT_EQ(written.err.find(key), std::string::npos);
    }
    // The update shows it once, as its third line, as the dialog's message view does.
    CapturedRun update = Run({"update", "--image", m_image});
    EXPECT_EQ(update.status, kConsoleSucceeded);
    size_t first = update.out.find(key);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(update.out.find(key, first + 1), std::string::npos) << update.out;
    EXPECT_EQ(SplitLines(update.out)[3], key);
}

// What a station script pipes in stands for --value: the key then never appears on a
// command line, where every user of the machine can read it.
TEST_F(Console, WriteWithoutValueTakesTheFirstLineOfStandardInput)
{
    struct Case {
        const char* input;
        int status;
        const char* written;  // the key the next update restores, or null
    };
    const Case cases[] = {
        {"PIPED-KEY-0001\nnot this line\n", kConsoleSucceeded, "PIPED-KEY-0001"},
        {"PIPED-KEY-0002\r\n", kConsoleSucceeded, "PIPED-KEY-0002"},  // a line ended the Windows way
        {"", kConsoleUsage, nullptr},                                 // nothing to write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::istringstream input(c.input);
        // cin's buffer is swapped for the case's text, so the console reads that text as standard
        // input; the keyboard's buffer is put back after the run.
        std::streambuf* keyboard = std::cin.rdbuf(input.rdbuf());
        CapturedRun written = Run({"write", "--item", "key"});
        std::cin.rdbuf(keyboard);
        // Reading to the end sets eof or fail on cin; clearing those flags lets the next case
        // read.
        std::cin.clear();
        EXPECT_EQ(written.status, c.status) << written.err;
        // Empty input has nothing to write. The run gives the usage status and a message on
        // stderr, and no update follows.
        if (!c.written) {
            EXPECT_NE(written.err.find("no --value given"), std::string::npos) << written.err;
            continue;
        }
        // The update shows the written key as its fourth line, so this checks what was stored, not
        // what was echoed.
        CapturedRun update = Run({"update", "--image", m_image});
        EXPECT_EQ(update.status, kConsoleSucceeded);
        EXPECT_EQ(SplitLines(update.out)[3], c.written) << update.out;
    }
}

TEST_F(Console, HelpListsEveryCommandWithAnExampleAndBadCommandLinesAreRefused)
{
    CapturedRun help = Run({"--help"});
    EXPECT_EQ(help.status, kConsoleSucceeded);
    // Each command must head a line of the list, indented two spaces, and have an example run with
    // --workdir build/demo.
    for (const char* command : {"show", "read", "write", "test", "probe", "audioloop", "update"}) {
        EXPECT_NE(help.out.find(std::string("\n  ") + command), std::string::npos) << command << "\n" << help.out;
        EXPECT_NE(help.out.find(std::string("marlin-console --workdir build/demo ") + command), std::string::npos)
            << command;
    }
    EXPECT_NE(help.out.find("--json"), std::string::npos);

    const std::vector<std::vector<std::string>> refused = {
        {},
        {"frobnicate"},
        {"read", "--item", "serial"},
        {"write", "--item", "version", "--value", "1"},  // the version cannot be written
        {"write", "--item", "trim"},                     // without a value
        {"update"},                                      // without an image
        {"update", "--image", "x.xuv", "--repeat", "0"},
        {"--transport", "spi", "show"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        std::string shown;
        for (const std::string& a : arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        // The journal is cleared so the check below sees only the calls of this refused run.
        ASSERT_TRUE(simheadset::ClearJournal());
        CapturedRun run = Run(arguments);
        EXPECT_EQ(run.status, kConsoleUsage);
        EXPECT_NE(run.err, "");
        // A refused command line must be turned away before any call reaches the headset.
        EXPECT_TRUE(simheadset::Journal().empty()) << "nothing reached the headset";
    }
    // A missing work folder is refused as well, and the message must name it.
    CapturedRun missingFolder = RunCommandLine({"marlin-console", "--workdir", "/no/such/folder", "show"});
    EXPECT_EQ(missingFolder.status, kConsoleUsage);
    EXPECT_NE(missingFolder.err.find("/no/such/folder"), std::string::npos) << missingFolder.err;
}

}  // namespace
}  // namespace station

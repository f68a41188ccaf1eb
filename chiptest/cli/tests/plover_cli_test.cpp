// plover-cli against the simulated headset: the tool runs in the test's process on the
// library's one engine object, and its output is read back from a file.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "captured_run.h"
#include "sim_headset_fixture.h"
#include "TestEngine.h"
#include "export_table.h"
#include "plover_cli.h"

namespace plovercli {
namespace {

using CliRun = stationtest::CapturedRun;

// Runs the tool in-process against the simulated headset of SimHeadsetFixture.
class PloverCli : public simheadset::SimHeadsetFixture {
protected:
    // Hands RunPloverCli the capture's streams and returns its status along with the captured out
    // and err text.
    CliRun Cli(const std::vector<std::string>& arguments)
    {
        return stationtest::RunCapturingOutput(
            [&](std::FILE* out, std::FILE* err) { return RunPloverCli(arguments, out, err); });
    }

    // Reads a persistent-store key from the simulated headset's state; an empty vector means
    // either the state could not be read or the key is absent.
    std::vector<uint16_t> Key(uint32_t key)
    {
        simheadset::HeadsetState state;
        if (!simheadset::ReadHeadset(state)) return {};
        auto it = state.ps.find({kPsStorePersistent, key});
        return it == state.ps.end() ? std::vector<uint16_t>{} : it->second;
    }
};

// Every flat export of the library's module-definition file is in the table, except
// the opens and the close, which are the tool's own --transport and ending.
TEST_F(PloverCli, TableHoldsEveryFlatExportAndListShowsThem)
{
    // The expected export list comes from the module-definition file, independently of the table.
    std::ifstream def(PLOVER_DEF_FILE);
    ASSERT_TRUE(def) << PLOVER_DEF_FILE;
    std::set<std::string> expected;
    // Matches a line naming an EX_CSR_ export followed by an @ordinal.
    std::regex exportLine(R"(^\s*(EX_CSR_\w+)\s+@\d+)");
    // The opens and the close are left out of the expected set and are looked for in the --list
    // transport lines instead.
    const std::set<std::string> connection = {"EX_CSR_OpenUSBDevice", "EX_CSR_OpenDeviceSPI", "EX_CSR_OpenDeviceUSBSPI",
                                              "EX_CSR_OpenDevice", "EX_CSR_CloseDevice"};
    for (std::string line; std::getline(def, line);) {
        std::smatch match;
        if (std::regex_search(line, match, exportLine) && !connection.count(match[1])) expected.insert(match[1]);
    }
    // Ensures the file was really parsed before the sets are compared.
    ASSERT_GT(expected.size(), 60u);

    std::set<std::string> inTable;
    for (const ChipExport& chipExport : ChipExports())
        EXPECT_TRUE(inTable.insert(chipExport.name).second) << chipExport.name;
    EXPECT_EQ(inTable, expected);

    CliRun list = Cli({"--list"});
    EXPECT_EQ(list.status, kExitSucceeded);
    // The two leading spaces tie each match to an indented export line of the listing.
    for (const std::string& name : expected) EXPECT_NE(list.out.find("  " + name), std::string::npos) << name;
    for (const std::string& name : connection) EXPECT_NE(list.out.find(name), std::string::npos) << name;
    // Pins Signature's shapes: out-only arguments after the arrow, kItems with "...", and in-out
    // arguments bracketed and repeated as outputs.
    EXPECT_NE(list.out.find("EX_CSR_ReadPSK key count  -> words"), std::string::npos);
    EXPECT_NE(list.out.find("EX_CSR_WritePSK key items..."), std::string::npos);
    EXPECT_NE(list.out.find("EX_CSR_GetPIO32 [mask] [value]  -> mask, value"), std::string::npos);
}

// Each entry's call uses its arguments as the table declares them (a mismatch throws),
// opens the device first and closes it last.
TEST_F(PloverCli, EveryExportRunsBetweenOpenAndClose)
{
    // Builds a command line for every row from its argument kinds: out-only arguments get no text,
    // kItems gets two values and every other input gets one.
    for (const ChipExport& chipExport : ChipExports()) {
        SCOPED_TRACE(chipExport.name);
        std::vector<std::string> arguments = {chipExport.name};
        for (const Argument& argument : chipExport.arguments) {
            switch (argument.kind) {
            case ArgumentKind::kFloat: arguments.push_back("1.5"); break;
            case ArgumentKind::kText: arguments.push_back("00025B00A5A5"); break;
            case ArgumentKind::kName:
            case ArgumentKind::kInOutText: arguments.push_back("1a"); break;
            case ArgumentKind::kItems: arguments.insert(arguments.end(), {"1", "2"}); break;
            default:
                if (IsInput(argument.kind)) arguments.push_back("1");
            }
        }
        ASSERT_TRUE(simheadset::ClearJournal());
        CliRun run;
        ASSERT_NO_THROW(run = Cli(arguments));
        // Either result is accepted; a usage or open failure would mean the synthesised arguments
        // or the open went wrong.
        EXPECT_TRUE(run.status == kExitSucceeded || run.status == kExitFailed) << run.err;
        // rfind at position 0 checks that the output starts with the result line.
        EXPECT_EQ(run.out.rfind(std::string(chipExport.name) + " = ", 0), 0u) << run.out;
        std::vector<std::string> calls = simheadset::JournalFunctions();
        // The journal records the engine's calls, which must begin with the open and end with the
        // close.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front(), "openTestEngine");
        EXPECT_EQ(calls.back(), "closeTestEngine");
    }
}

// Steps run in order and build on one another's headset state, so the address set in one step is
// read back in the next.
TEST_F(PloverCli, ValuesReachTheChipAndComeBack)
{
    struct Step {
        std::vector<std::string> arguments;
        std::vector<std::string> lines;  // the output, line by line
    } steps[] = {
        {{"SetBDAddress", "00025b00a5a5"}, {"EX_CSR_SetBDAddress = 1 (success)"}},
        {{"EX_CSR_GetBDAddress"}, {"EX_CSR_GetBDAddress = 1 (success)", "address = 00025B00A5A5"}},
        {{"writepsk", "659", "15", "0x10001", "-1"}, {"EX_CSR_WritePSK = 1 (success)"}},
        {{"ReadPSK", "659", "4"}, {"EX_CSR_ReadPSK = 1 (success)", "words = 0x000F 0x0001 0xFFFF 0x0000"}},
        {{"SetTrimOffset", "-3"}, {"EX_CSR_SetTrimOffset = 1 (success)"}},
        {{"ReadPSK", "9619", "1"}, {"EX_CSR_ReadPSK = 1 (success)", "words = 0xFFFD"}},
        {{"Set_Sec_Code", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "65537"},
         {"EX_CSR_Set_Sec_Code = 1 (success)"}},
        {{"Get_Sec_Code"},
         {"EX_CSR_Get_Sec_Code = 1 (success)", "code1 = 1", "code2 = 2", "code3 = 3", "code4 = 4", "code5 = 5",
          "code6 = 6", "code7 = 7", "code8 = 8", "code9 = 9", "code10 = 10", "code11 = 1"}},
        {{"WriteLocalName", "abc"}, {"EX_CSR_WriteLocalName = 1 (success)"}},
        {{"ReadLocalName"}, {"EX_CSR_ReadLocalName = 1 (success)", "name = abc"}},
        {{"ChargeDisable", "true"}, {"EX_CSR_ChargeDisable = 1 (success)"}},
        {{"--transport", "none", "ASCII2Bin", "1a", "2", "1"},
         {"EX_CSR_ASCII2Bin = 1 (success)", "text = 1A", "value = 282"}},
        {{"--transport=none", "GetFrequency"}, {"EX_CSR_GetFrequency = 0 (failure)"}},
    };
    // From these steps: 0x10001 and -1 written to a key read back as 0x0001 and 0xFFFF, and
    // reading four words of that three-word key gives a trailing 0x0000. Likewise, -3 reads back
    // as 0xFFFD and 65537 as code11 = 1.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments[0]);
        CliRun run = Cli(step.arguments);
        std::string expected;
        for (const std::string& line : step.lines) expected += line + "\n";
        EXPECT_EQ(run.out, expected) << run.err;
        // A first line containing "(success)" expects kExitSucceeded; any other first line expects
        // kExitFailed.
        EXPECT_EQ(run.status, step.lines[0].find("(success)") != std::string::npos ? kExitSucceeded : kExitFailed);
    }
}

TEST_F(PloverCli, ExitStatusFollowsTheResult)
{
    // The port read: the word is the result, -1 its failure.
    ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.SetPropNumber("pio.value", 0x1234); }));
    // 0x1234 in the simulated PIO value comes back as the result 4660.
    CliRun port = Cli({"GetPIOPort", "5"});
    EXPECT_EQ(port.status, kExitSucceeded);
    EXPECT_EQ(port.out, "EX_CSR_GetPIOPort = 4660 (success)\n");
    // With the fault injected, the export returns -1, the kPortWordOrFailure failure value.
    ASSERT_TRUE(simheadset::InjectFault("bccmdGetPio", 1, 0));
    port = Cli({"GetPIOPort", "5"});
    EXPECT_EQ(port.status, kExitFailed);
    EXPECT_EQ(port.out, "EX_CSR_GetPIOPort = -1 (failure)\n");

    // A refused write: no out-values, and the device is closed all the same.
    ASSERT_TRUE(simheadset::InjectFault("psRead", 1, 0));
    ASSERT_TRUE(simheadset::ClearJournal());
    // With psRead faulted, GetBootMode returns 0, only the result line is printed, and the journal
    // still ends with the close.
    CliRun boot = Cli({"GetBootMode"});
    EXPECT_EQ(boot.status, kExitFailed);
    EXPECT_EQ(boot.out, "EX_CSR_GetBootMode = 0 (failure)\n");
    EXPECT_EQ(simheadset::JournalFunctions().back(), "closeTestEngine");
}

TEST_F(PloverCli, DeviceThatCannotBeOpenedRunsNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* opener;
    } cases[] = {
        {{"--transport", "trb", "SetWarmReset"}, "openTestEngine"},  // the headset is on USB debug
        {{"--transport", "spi", "SetWarmReset"}, "openTestEngineDebug"},
        {{"--transport", "usbspi", "--port", "3", "SetWarmReset"}, "openTestEngineDebug"},
        {{"--transport", "device", "--port", "COM3", "--data-rate", "115200", "--retry-timeout", "500", "SetWarmReset"},
         "openTestEngine"},
    };
    // Each open fails against the simulated headset, so the journal holds only the opener's call:
    // the export is not run and no close follows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        ASSERT_TRUE(simheadset::ClearJournal());
        CliRun run = Cli(c.arguments);
        EXPECT_EQ(run.status, kExitOpenFailed);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(simheadset::JournalFunctions(), std::vector<std::string>{c.opener});
    }
    ASSERT_TRUE(simheadset::ClearJournal());
    // The TRB open passes 128 and the --port text "2" straight to the engine's open.
    EXPECT_EQ(Cli({"--transport", "trb", "--port", "2", "SetWarmReset"}).status, kExitOpenFailed);
    ASSERT_EQ(simheadset::Journal().size(), 1u);
    EXPECT_EQ(simheadset::Journal()[0].rfind("openTestEngine(128, \"2\",", 0), 0u) << simheadset::Journal()[0];
}

TEST_F(PloverCli, CommandLineThatIsNotUnderstoodTouchesNothing)
{
    // Every case is refused before the device is touched, including the ones rejected by a
    // transport's own option check.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"NoSuchExport"},
        {"SetBDAddress"},              // missing its address
        {"SetCrystalTrim", "1", "2"},  // one too many
        {"SetCrystalTrim", "12z"},
        {"SetCrystalTrim", "0x"},
        {"SetCrystalTrim", "4294967296"},  // beyond an int
        {"SetCrystalTrim", "+5"},
        {"GetAdc", "65536"},  // beyond a word
        {"GetAdc", "-1"},
        {"ReadPSK", "502", "4097"},  // more words than the tool reads
        {"ChargeDisable", "maybe"},
        {"CalcXtalOffset", "1.5x", "2"},
        {"--transport", "wifi", "SetWarmReset"},
        {"--transport", "device", "SetWarmReset"},  // without its port and rates
        {"--transport", "usbspi", "--port", "A", "SetWarmReset"},
        {"--frobnicate", "SetWarmReset"},
        {"--port"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        std::string shown;
        for (const std::string& a : arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        ASSERT_TRUE(simheadset::ClearJournal());
        CliRun run = Cli(arguments);
        EXPECT_EQ(run.status, kExitUsage);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
        // An empty journal shows that nothing was opened, even for errors found while choosing the
        // transport.
        EXPECT_TRUE(simheadset::Journal().empty()) << "nothing opened";
    }
    // --help alone is not an error.
    EXPECT_EQ(Cli({"--help"}).status, kExitSucceeded);
}

}  // namespace
}  // namespace plovercli

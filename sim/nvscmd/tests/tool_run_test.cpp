// The simulated tool's verbs on a simulated headset, run in this process.
#include "carrier_model.h"
#include "sim_flash_tool.h"
#include "sim_headset_fixture.h"
#include "tool_run.h"
#include "xuv_image.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace simnvscmd {
namespace {

using Words = std::vector<std::string>;

// Holds one comment line and three data lines, so a burn of it stores 3 words.
const char kImage[] = "// test image\n@000000 1234\n@000001 5678\n@000002 9abc\n";

class ToolRun : public simheadset::SimHeadsetFixture {
protected:
    void SetUp() override
    {
        SimHeadsetFixture::SetUp();
        // The image's file name holds a space, so each verb is exercised on a path with a space in
        // it.
        m_image = m_dir + platform::kPathSeparator + "fw image.xuv";
        ASSERT_TRUE(WriteFileBytes(m_image, kImage));
    }

    // Runs the tool with the arguments the flash driver passes for the USB-debug choice.
    int Run(const Words& verbAndFile, const char* link = "-usbdbg")
    {
        Words arguments = verbAndFile;
        // The driver's fixed options are appended after the verb and file: quiet, device 4 0, the
        // chosen link and port 1.
        for (const char* word : {"-quiet", "-deviceid", "4", "0", link, "1"}) arguments.push_back(word);
        std::ostringstream out;
        m_hung = false;
        // The hang callback only sets a flag instead of blocking, so a hang fault returns control
        // to the test once the output has been written.
        int code = RunTool(arguments, out, [this] { m_hung = true; });
        m_output = out.str();
        return code;
    }

    // Trailing line ends are dropped first. If no line end is left, rfind gives npos and npos + 1
    // wraps to 0, so the whole text is returned.
    std::string LastLine() const
    {
        std::string text = m_output;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(text.rfind('\n') + 1);
    }

    std::string Prop(const char* name)
    {
        simheadset::HeadsetState state;
        // "<no headset>" stands for a state that could not be read, so it never equals a real
        // property value.
        return simheadset::ReadHeadset(state) ? state.Prop(name) : "<no headset>";
    }

    std::string m_image;
    std::string m_output;
    bool m_hung = false;
};

TEST_F(ToolRun, BurnStoresTheImageAndWipesTheIdentity)
{
    ASSERT_EQ(kExitSuccess, Run({"burn", m_image}));
    EXPECT_EQ("Success", LastLine());
    EXPECT_NE(std::string::npos, m_output.find("Writing flash 100%"));
    EXPECT_EQ("[ 00 00 00 90 2D 6B ]", Item("bt2:BD_ADDRESS"));
    // The default load capacitance of 16 is expected in the store's hex form, "0x10".
    EXPECT_EQ("0x10", Item("curator3:XtalLoadCapacitance"));
    EXPECT_EQ("0", Item("curator3:XtalFreqTrim"));
    EXPECT_EQ("", Item("app3:FeatureLicenseKey"));
    EXPECT_EQ("3", Prop(kPropFlashWords));
    EXPECT_EQ(m_image, Prop(kPropFlashImage));
    std::string flash;
    ASSERT_TRUE(ReadFileBytes(FlashContentPath(m_statePath), flash));
    EXPECT_EQ(kImage, flash);
    // The journal entry quotes the file and the link, then gives the port and the exit code.
    EXPECT_EQ("nvscmd.burn(\"" + m_image + "\", \"-usbdbg\", 1) = 0", simheadset::Journal().back());
}

// The burn restarts the chip on the image's trim, wherever its family keeps it: a QCC
// chip's item (key 502 left alone, which means nothing to it), a BlueCore chip's key 502.
TEST_F(ToolRun, BurnWipesTheTrimWhereTheChipsFamilyKeepsIt)
{
    // The same checks run for a QCC chip and for a BlueCore chip. Each pass first sets a nonzero
    // trim in every place a trim can be kept, then burns.
    for (const char* chip : {"QCC5141", "BlueCore"}) {
        SCOPED_TRACE(chip);
        ASSERT_TRUE(simheadset::EditHeadset([&](simheadset::HeadsetState& s) {
            s.SetProp("chip.name", chip);
            s.config["curator3:XtalFreqTrim"] = "8";
            s.ps[{1, 502}] = {8};
            s.SetPropNumber("xtal.freqTrim", 8);
            s.SetProp("radio.mode", "txstart");
        }));
        ASSERT_EQ(kExitSuccess, Run({"burn", m_image}));
        simheadset::HeadsetState state;
        ASSERT_TRUE(simheadset::ReadHeadset(state));
        const bool qcc = std::string(chip) == "QCC5141";
        // Key 502 in store 1 keeps its 8 on the QCC chip and is rewritten to 0 on the BlueCore
        // chip.
        EXPECT_EQ(state.ps[std::make_pair(uint16_t{1}, uint32_t{502})],
                  std::vector<uint16_t>{qcc ? uint16_t{8} : uint16_t{0}});
        EXPECT_EQ(simheadset::StoredTrim(state), 0);
        EXPECT_EQ(simheadset::TrimInEffect(state), 0) << "the restarted chip runs on the image's trim";
        EXPECT_EQ(state.Prop("radio.mode", "<unset>"), "<unset>");
    }
}

// An image made only of a comment and an image that does not exist are both refused. The refusal
// comes before the flash is erased, so the stored address is still the fixture's own.
TEST_F(ToolRun, BadImageIsRefusedAndTheHeadsetKeepsItsIdentity)
{
    const std::string empty = m_dir + platform::kPathSeparator + "empty.xuv";
    ASSERT_TRUE(WriteFileBytes(empty, "// nothing\n"));
    for (const std::string& image : {empty, m_dir + platform::kPathSeparator + "missing.xuv"}) {
        SCOPED_TRACE(image);
        EXPECT_EQ(kExitFailure, Run({"burn", image}));
        EXPECT_EQ("Failed", LastLine());
        EXPECT_EQ(simheadset::StoreAddressForm(m_identity.address), Item("bt2:BD_ADDRESS"));
    }
}

TEST_F(ToolRun, IdentifyPrintsTheFlashSize)
{
    ASSERT_TRUE(
        simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.SetPropNumber(kPropFlashKilobytes, 4096); }));
    ASSERT_EQ(kExitSuccess, Run({"identify"}));
    EXPECT_NE(std::string::npos, m_output.find("\nFlash identity: QCC5141 (4096 KB)\n"));
    EXPECT_EQ("Success", LastLine());
}

// Dump writes back exactly the bytes that were burnt. Verify compares whole files, so a one-line
// file differs from the three-line image. Once the flash is erased, verify fails and dump writes
// an empty file.
TEST_F(ToolRun, DumpVerifyAndEraseWorkOnTheFlashContents)
{
    ASSERT_EQ(kExitSuccess, Run({"burn", m_image}));
    const std::string dump = m_dir + platform::kPathSeparator + "dump.xuv";
    ASSERT_EQ(kExitSuccess, Run({"dump", dump}));
    std::string dumped;
    ASSERT_TRUE(ReadFileBytes(dump, dumped));
    EXPECT_EQ(kImage, dumped);
    EXPECT_EQ(kExitSuccess, Run({"verify", m_image}));

    ASSERT_TRUE(WriteFileBytes(dump, "@000000 1234\n"));
    EXPECT_EQ(kExitFailure, Run({"verify", dump}));
    EXPECT_NE(std::string::npos, m_output.find("differ"));

    ASSERT_EQ(kExitSuccess, Run({"erase"}));
    EXPECT_EQ("0", Prop(kPropFlashWords));
    EXPECT_EQ(kExitFailure, Run({"verify", m_image}));
    ASSERT_EQ(kExitSuccess, Run({"dump", dump}));
    ASSERT_TRUE(ReadFileBytes(dump, dumped));
    EXPECT_EQ("", dumped);
}

// The headset answers only when its transport matches the link and its port matches. Moving it to
// TRB (transport "128") makes -trb work and -usbdbg fail. Setting its port to 2 then makes TRB
// port 1 fail as well.
TEST_F(ToolRun, HeadsetAnswersOnlyOnItsOwnTransportAndPort)
{
    EXPECT_EQ(kExitFailure, Run({"identify"}, "-trb"));
    EXPECT_NE(std::string::npos, m_output.find("no headset answers on TRB port 1"));
    ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.transport = "128"; }));
    EXPECT_EQ(kExitSuccess, Run({"identify"}, "-trb"));
    EXPECT_EQ(kExitFailure, Run({"identify"}, "-usbdbg"));
    ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.SetPropNumber(kPropFlashPort, 2); }));
    EXPECT_EQ(kExitFailure, Run({"identify"}, "-trb"));
}

// With the headset detached, every verb reports the USB debug port it asked on, and the output
// ends with "Failed".
TEST_F(ToolRun, WithoutAHeadsetEveryVerbFails)
{
    simheadset::DetachHeadset();
    for (const Words& verb : {Words{"burn", m_image}, Words{"identify"}, Words{"erase"}}) {
        SCOPED_TRACE(verb[0]);
        EXPECT_EQ(kExitFailure, Run(verb));
        EXPECT_NE(std::string::npos, m_output.find("no headset answers on USB debug port 1"));
        EXPECT_EQ("Failed", LastLine());
    }
}

TEST_F(ToolRun, UnknownVerbIsAUsageError)
{
    std::ostringstream out;
    // An unknown verb is refused before any headset state is read, and the exit code is kExitUsage
    // rather than kExitFailure.
    EXPECT_EQ(kExitUsage, RunTool({"program", "x.xuv"}, out, [] {}));
    EXPECT_NE(std::string::npos, out.str().find("unknown command 'program'"));
}

TEST_F(ToolRun, FailFaultLeavesTheHeadsetAlone)
{
    // The fault is armed for the 2nd burn only. The identify run does not advance its counter, so
    // the first burn succeeds and the second one fails. Its failure changes nothing, so the
    // license key "K" survives. The third burn passes because the counter has gone past 2.
    ASSERT_TRUE(simheadset::InjectFault("nvscmd.burn", 2, kFaultFail));
    ASSERT_EQ(kExitSuccess, Run({"identify"}));
    ASSERT_EQ(kExitSuccess, Run({"burn", m_image}));
    ASSERT_TRUE(simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.config["app3:FeatureLicenseKey"] = "K"; }));
    EXPECT_EQ(kExitFailure, Run({"burn", m_image}));
    EXPECT_NE(std::string::npos, m_output.find("did not respond"));
    EXPECT_EQ("K", Item("app3:FeatureLicenseKey"));
    EXPECT_EQ(kExitSuccess, Run({"burn", m_image}));
}

TEST_F(ToolRun, PartialFaultStopsABurnHalfwayWithTheHeadsetWiped)
{
    // A partial fault on the first run of any verb stops the burn after its 50% line, with no
    // "Failed" line. By then the flash has been erased and the configuration store reset.
    ASSERT_TRUE(simheadset::InjectFault(kFaultAnyVerb, 1, kFaultPartial));
    EXPECT_EQ(kExitFailure, Run({"burn", m_image}));
    EXPECT_EQ("Writing flash 50%", LastLine());
    EXPECT_EQ("[ 00 00 00 90 2D 6B ]", Item("bt2:BD_ADDRESS"));
    EXPECT_EQ("0", Prop(kPropFlashWords));
}

TEST_F(ToolRun, HangFaultHangsAfterConnecting)
{
    // A hang fault prints nothing after the connecting line, runs the hang callback, and is
    // journalled as "hang" instead of an exit code.
    ASSERT_TRUE(simheadset::InjectFault(kFaultAnyVerb, 1, kFaultHang));
    Run({"burn", m_image});
    EXPECT_TRUE(m_hung);
    EXPECT_EQ("Connecting to device 4 0 on USB debug port 1", LastLine());
    EXPECT_EQ("nvscmd.burn(\"" + m_image + "\", \"-usbdbg\", 1) = hang", simheadset::Journal().back());
}

}  // namespace
}  // namespace simnvscmd

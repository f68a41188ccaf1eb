// The flash driver end to end: csrWrapper starts the simulated nvscmd.exe beside this
// test program, which works on a simulated headset of the test's own.
#include "sim_flash_tool.h"
#include "sim_headset_fixture.h"
#include "csr_wrapper.h"
#include "xuv_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace simnvscmd {
namespace {

using flashtool::csrWrapper;
using flashtool::FLASH_FAIL;
using flashtool::FLASH_OK;
using flashtool::kDefaultRunTimeLimit;

const char kUsbDebug[] = "SPITRANS=DBG SPIPORT=1";
const char kTrbDebug[] = "SPITRANS=TRB SPIPORT=1";
const char kImage[] = "@000000 1234\r\n@000001 5678\r\n";

class WrapperWithSimTool : public simheadset::SimHeadsetFixture {
protected:
    std::string WriteImage(const std::string& name)
    {
        std::string path = m_dir + platform::kPathSeparator + name;
        EXPECT_TRUE(WriteFileBytes(path, kImage));
        return path;
    }

    csrWrapper m_wrapper;
};

TEST_F(WrapperWithSimTool, BurnSucceedsAndLeavesTheHeadsetBlank)
{
    ASSERT_EQ(FLASH_OK, m_wrapper.CheckTool());
    const std::string image = WriteImage("fw.xuv");
    int32_t count = 0;
    ASSERT_EQ(FLASH_OK, m_wrapper.CountImageLines(image.c_str(), count));
    EXPECT_EQ(2, count);
    std::string output;
    ASSERT_EQ(FLASH_OK, m_wrapper.Burn(kUsbDebug, image.c_str(), output)) << output;
    EXPECT_NE(std::string::npos, output.find("Writing flash 100%"));
    EXPECT_EQ(simheadset::StoreAddressForm(kBlankAddress), Item("bt2:BD_ADDRESS"));
    EXPECT_EQ("", Item("app3:FeatureLicenseKey"));
}

TEST_F(WrapperWithSimTool, ImagePathWithShellCharactersIsBurntAsGiven)
{
    std::vector<std::string> names = {"a b;$(touch x)&^%PATH%'q'`touch x`.xuv"};
    // Windows file names cannot hold a double quote or a bar.
    if (platform::kPathSeparator == '/') names.push_back("a b;$(touch x)&|\"q\".xuv");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string image = WriteImage(name);
        std::string output;
        ASSERT_EQ(FLASH_OK, m_wrapper.Burn(kUsbDebug, image.c_str(), output)) << output;
        simheadset::HeadsetState state;
        ASSERT_TRUE(simheadset::ReadHeadset(state));
        EXPECT_EQ(image, state.Prop(kPropFlashImage));
        EXPECT_FALSE(platform::PathExists("x"));
    }
}

TEST_F(WrapperWithSimTool, IdentifyGivesTheFlashSizeInBytes)
{
    ASSERT_TRUE(
        simheadset::EditHeadset([](simheadset::HeadsetState& s) { s.SetPropNumber(kPropFlashKilobytes, 8192); }));
    int32_t size = 0;
    std::string output;
    ASSERT_EQ(FLASH_OK, m_wrapper.Identify(kUsbDebug, size, output)) << output;
    EXPECT_EQ(8192 * 1024, size);
}

TEST_F(WrapperWithSimTool, HeadsetOnTheOtherTransportFailsWithTheToolsText)
{
    std::string output;
    EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(kTrbDebug, WriteImage("fw.xuv").c_str(), output));
    EXPECT_NE(std::string::npos, output.find("no headset answers on TRB port 1"));
    EXPECT_EQ(simheadset::StoreAddressForm(m_identity.address), Item("bt2:BD_ADDRESS"));
}

TEST_F(WrapperWithSimTool, ToolFaultsReachTheCallerAsFailures)
{
    const std::string image = WriteImage("fw.xuv");
    struct Case {
        const char* name;
        long long fault;
        const char* shown;  // what the output holds: part of the tool's text, or why it was ended
    };
    const Case cases[] = {
        {"fail", kFaultFail, ""},
        {"partial output", kFaultPartial, ""},
        {"hang until the time limit", kFaultHang, "Flash tool ended: it kept running past the time limit of 1 s."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(simheadset::ClearFaults());
        ASSERT_TRUE(simheadset::InjectFault(kFaultAnyVerb, 1, c.fault));
        // Only the hung tool is ended early; one that ends by itself may take longer than
        // that to start on a busy machine (under wine, seconds).
        m_wrapper.SetTimeLimit(c.fault == kFaultHang ? std::chrono::milliseconds(500) : kDefaultRunTimeLimit);
        std::string output;
        EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(kUsbDebug, image.c_str(), output));
        EXPECT_FALSE(output.empty());
        EXPECT_NE(std::string::npos, output.find(c.shown));
    }
    ASSERT_TRUE(simheadset::ClearFaults());
    m_wrapper.SetTimeLimit(kDefaultRunTimeLimit);
    EXPECT_EQ(FLASH_OK, m_wrapper.Burn(kUsbDebug, image.c_str()));
}

}  // namespace
}  // namespace simnvscmd

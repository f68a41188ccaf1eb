// The wrapper end to end against a fake tool: the helper program copied as nvscmd.exe
// into this test's own program directory, whose name holds a space. The fake prints the
// arguments it received, so the tests see the command line as the tool reads it.
#include "csr_wrapper.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace flashtool {
namespace {

// The two transport strings used below; the expected command lines show them turning into the
// arguments -deviceid 4 0 -usbdbg 1 and -deviceid 4 0 -trb 1.
const char kUsbDebug[] = "SPITRANS=DBG SPIPORT=1";
const char kTrbDebug[] = "SPITRANS=TRB SPIPORT=1";

class FakeToolWrapper : public testing::Test {
protected:
    // FAKE_NVSCMD picks the fake's behaviour; clearing it before and after each test keeps a fail,
    // hang or flood mode from leaking into the next test, so the fake prints its arguments and
    // Success.
    void SetUp() override { platform::SetEnv("FAKE_NVSCMD", ""); }
    void TearDown() override { platform::SetEnv("FAKE_NVSCMD", ""); }

    static std::string ToolPath() { return ProgramDirectory() + "nvscmd.exe"; }

    // Builds the exact text the fake prints: arg0 is the tool's path, then one argN=value line per
    // argument, then ending. For example {"erase"} with "Success\r\n" gives
    // "arg0=<dir>nvscmd.exe\narg1=erase\nSuccess\r\n".
    static std::string Reported(const std::vector<std::string>& arguments, const char* ending)
    {
        std::string text = "arg0=" + ToolPath() + "\n";
        for (size_t i = 0; i < arguments.size(); ++i) text += "arg" + std::to_string(i + 1) + "=" + arguments[i] + "\n";
        return text + ending;
    }

    csrWrapper m_wrapper;
};

TEST_F(FakeToolWrapper, ProgramDirectoryWithASpaceStartsTheTool)
{
    // The test means something only if the program directory really holds a space, so it stops
    // here if it does not.
    ASSERT_NE(std::string::npos, ProgramDirectory().find(' '));
    std::string toolPath;
    ASSERT_EQ(FLASH_OK, m_wrapper.LocateTool(toolPath));
    EXPECT_EQ(ToolPath(), toolPath);
    std::string output;
    EXPECT_EQ(FLASH_OK, m_wrapper.Erase(kUsbDebug, output));
    // The option text of the transport reaches the tool as separate arguments after the verb and
    // -quiet, and the fake's CR LF ending is kept in the output.
    EXPECT_EQ(Reported({"erase", "-quiet", "-deviceid", "4", "0", "-usbdbg", "1"}, "Success\r\n"), output);
}

struct FileOperation {
    const char* verb;
    // Pointer to member, so one loop can drive Burn, Dump and Verify, which share this signature.
    int32_t (csrWrapper::*call)(const char*, const char*, std::string&);
};

const FileOperation kFileOperations[] = {
    {"burn", &csrWrapper::Burn},
    {"dump", &csrWrapper::Dump},
    {"verify", &csrWrapper::Verify},
};

TEST_F(FakeToolWrapper, FileOperationsPassTheirVerbFileAndTransport)
{
    const char* path = "/images/fw release 1.xuv";
    for (const FileOperation& operation : kFileOperations) {
        SCOPED_TRACE(operation.verb);
        // Starting from "stale" shows that the call replaces the output rather than appending to
        // it.
        std::string output = "stale";
        EXPECT_EQ(FLASH_OK, (m_wrapper.*operation.call)(kTrbDebug, path, output));
        EXPECT_EQ(Reported({operation.verb, path, "-quiet", "-deviceid", "4", "0", "-trb", "1"}, "Success\r\n"),
                  output);
    }
}

TEST_F(FakeToolWrapper, PathWithQuotesAndShellCharactersReachesTheToolUnchanged)
{
    // If a shell read the command line, these characters would split the path or start commands;
    // the fake must still report the whole path as one argument.
    const std::string path = "a b;$(touch x)&|\"q\".xuv";
    std::string output;
    EXPECT_EQ(FLASH_OK, m_wrapper.Burn(kUsbDebug, path.c_str(), output));
    EXPECT_EQ(Reported({"burn", path, "-quiet", "-deviceid", "4", "0", "-usbdbg", "1"}, "Success\r\n"), output);
}

TEST_F(FakeToolWrapper, IdentifyReadsTheSizeFromTheIdentityLine)
{
    int32_t size = -1;
    std::string output;
    EXPECT_EQ(FLASH_OK, m_wrapper.Identify(kUsbDebug, size, output));
    // The fake's identity line names 2048 KB, which the wrapper reports in bytes; the second call
    // checks the overload that takes no output.
    EXPECT_EQ(2048 * 1024, size);
    EXPECT_NE(std::string::npos, output.find("Flash identity: fake part (2048 KB)"));
    size = -1;
    EXPECT_EQ(FLASH_OK, m_wrapper.Identify(kUsbDebug, size));
    EXPECT_EQ(2048 * 1024, size);
}

TEST_F(FakeToolWrapper, ToolFailureKeepsItsTextForTheOperator)
{
    platform::SetEnv("FAKE_NVSCMD", "fail");
    std::string output;
    EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(kUsbDebug, "fw.xuv", output));
    EXPECT_NE(std::string::npos, output.find("device not found. Failed"));
    int32_t size = -1;
    EXPECT_EQ(FLASH_FAIL, m_wrapper.Identify(kUsbDebug, size, output));
    // On failure Identify leaves the size as it was.
    EXPECT_EQ(-1, size);
    EXPECT_FALSE(output.empty());
}

TEST_F(FakeToolWrapper, HungToolIsEndedAtTheTimeLimitAndFails)
{
    platform::SetEnv("FAKE_NVSCMD", "hang");
    m_wrapper.SetTimeLimit(std::chrono::milliseconds(300));
    std::string output = "stale";
    // The tool's own output is replaced by the wrapper's message, so "stale" and anything the fake
    // printed are gone.
    EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(kUsbDebug, "fw.xuv", output));
    // The operator is told why, in place of the tool's text.
    EXPECT_EQ("Flash tool ended: it kept running past the time limit of 1 s.", output);
}

TEST_F(FakeToolWrapper, ToolThatFloodsItsOutputIsEndedAndFails)
{
    platform::SetEnv("FAKE_NVSCMD", "flood");
    std::string output = "stale";
    EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(kUsbDebug, "fw.xuv", output));
    // Output over the limit ends the tool, and only the wrapper's message is kept.
    EXPECT_EQ("Flash tool ended: it wrote more than 64 MiB of output.", output);
}

const char* const kBadTransports[] = {"SPITRANS", "SPITRANS DBG", "SPITRANS=xyz",
                                      "SPITRANS=DBG SPIPORT=", "SPITRANS=DBG SPIPORT=1234567890"};

TEST_F(FakeToolWrapper, BadTransportStartsNoTool)
{
    // A tool that ran would have printed its arguments and Success.
    for (const char* transport : kBadTransports) {
        SCOPED_TRACE(transport);
        std::string output = "stale";
        EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(transport, "fw.xuv", output));
        // An empty output means no tool ran, since a started fake would have printed its
        // arguments.
        EXPECT_EQ("", output);
        int32_t size = -1;
        EXPECT_EQ(FLASH_FAIL, m_wrapper.Identify(transport, size, output));
        EXPECT_EQ(-1, size);
        EXPECT_EQ("", output);
    }
    std::string output = "stale";
    // A null image path is refused in the same way, with nothing started.
    EXPECT_EQ(FLASH_FAIL, m_wrapper.Burn(kUsbDebug, nullptr, output));
    EXPECT_EQ("", output);
}

}  // namespace
}  // namespace flashtool

// The wrapper in a program directory without nvscmd.exe, and the tool being copied in
// and taken away while the program runs. One test only: it changes its own directory.
#include "csr_wrapper.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

namespace flashtool {
namespace {

const char kUsbDebug[] = "SPITRANS=DBG SPIPORT=1";

struct Operation {
    const char* name;
    std::function<int32_t(csrWrapper&, std::string&)> call;
};

bool CopyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    return in && out;
}

TEST(NoToolWrapper, OperationsFailUntilTheToolIsCopiedIn)
{
    const std::string toolPath = ProgramDirectory() + "nvscmd.exe";
    std::remove(toolPath.c_str());
    csrWrapper wrapper;

    EXPECT_EQ(FLASH_NO_TOOL, wrapper.CheckTool());
    std::string located = "stale";
    EXPECT_EQ(FLASH_NO_TOOL, wrapper.LocateTool(located));
    EXPECT_EQ("", located);

    int32_t size = -1;
    const Operation operations[] = {
        {"burn", [](csrWrapper& w, std::string& out) { return w.Burn(kUsbDebug, "fw.xuv", out); }},
        {"dump", [](csrWrapper& w, std::string& out) { return w.Dump(kUsbDebug, "dump.xuv", out); }},
        {"verify", [](csrWrapper& w, std::string& out) { return w.Verify(kUsbDebug, "fw.xuv", out); }},
        {"erase", [](csrWrapper& w, std::string& out) { return w.Erase(kUsbDebug, out); }},
        {"identify", [&size](csrWrapper& w, std::string& out) { return w.Identify(kUsbDebug, size, out); }},
        // A missing tool is found before the transport is looked at.
        {"burn, bad transport", [](csrWrapper& w, std::string& out) { return w.Burn("bad", "fw.xuv", out); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        std::string output = "stale";
        EXPECT_EQ(FLASH_FAIL, operation.call(wrapper, output));
        EXPECT_EQ("", output);
    }
    EXPECT_EQ(-1, size);

    ASSERT_TRUE(CopyFile(CHILD_HELPER_PATH, toolPath));
    EXPECT_EQ(FLASH_OK, wrapper.CheckTool());
    EXPECT_EQ(FLASH_OK, wrapper.LocateTool(located));
    EXPECT_EQ(toolPath, located);

    std::remove(toolPath.c_str());
    EXPECT_EQ(FLASH_NO_TOOL, wrapper.CheckTool());
}

}  // namespace
}  // namespace flashtool

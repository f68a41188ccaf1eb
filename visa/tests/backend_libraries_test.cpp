// The backend libraries of VISA_BACKEND_LIBRARIES (set for this program by its test
// registration): a missing file, an empty entry and a library without the entry are left
// out and named on the standard error; the two real backend libraries, one by its bare
// file name from the VISA library's folder and one by its path, both serve, in their order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "platform.h"
#include "visa.h"

namespace {

// How many resources match `expression`, and the first of them.
std::pair<ViUInt32, std::string> Found(ViSession rm, const char* expression)
{
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar first[VI_FIND_BUFLEN] = {};
    if (viFindRsrc(rm, expression, &list, &count, first) < VI_SUCCESS) return {0, ""};
    viClose(list);
    return {count, first};
}

TEST(BackendLibraries, TheNamedLibrariesServeAndTheUnusableOnesAreNamed)
{
    // What the VISA library writes while it loads them, read back from a file.
    // A name of this run's own, so that runs side by side do not meet.
    const std::string errors = platform::GetEnv("STATION_BIN_DIR") + "/backend_libraries_test." +
                               std::to_string(std::random_device{}()) + ".stderr";
    std::fflush(stderr);
    ASSERT_NE(std::freopen(errors.c_str(), "w", stderr), nullptr);
    ViSession rm = VI_NULL;
    const ViStatus opened = viOpenDefaultRM(&rm);
    std::fflush(stderr);
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    file.close();
    std::remove(errors.c_str());
    ASSERT_EQ(opened, VI_SUCCESS);

    // Both served, in the setting's order.
    EXPECT_EQ(Found(rm, "GPIB?*INSTR"), std::make_pair(ViUInt32{2}, std::string("GPIB0::21::INSTR")));
    EXPECT_EQ(Found(rm, "GPIB0::22::INSTR"), std::make_pair(ViUInt32{1}, std::string("GPIB0::22::INSTR")));
    const std::string said = text.str();
    EXPECT_NE(said.find("the backend library no-such-backend-library is not used"), std::string::npos) << said;
    EXPECT_NE(said.find(MISSING_ENTRY_FILE), std::string::npos) << said;
    EXPECT_NE(said.find("AddVisaBackends"), std::string::npos) << said;
    // Nothing else was refused: the empty entry and the real libraries say nothing.
    EXPECT_EQ(2, std::count(said.begin(), said.end(), '\n')) << said;
    viClose(rm);
}

}  // namespace

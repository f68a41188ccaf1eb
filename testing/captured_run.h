// Running a command-line front in the test's own process, as a station script would run
// the program, and reading back what it wrote to its output and error streams.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace stationtest {

struct CapturedRun {
    int status;
    std::string out, err;
};

// Calls `front` with two fresh temporary files as its output and error streams and
// returns its status and both texts. Throws std::runtime_error when no temporary file
// can be made, so that the test fails instead of reading an empty text.
CapturedRun RunCapturingOutput(const std::function<int(std::FILE* out, std::FILE* err)>& front);

// The argument vector of a main(): pointers into `arguments`, which must outlive it.
std::vector<const char*> ArgumentPointers(const std::vector<std::string>& arguments);

}  // namespace stationtest

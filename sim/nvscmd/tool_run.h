// One run of the simulated flash tool: parses its arguments, finds the headset on the
// named transport and does the verb's work on the headset's state, printing what a
// flash tool prints. The last word is "Success" only when the work was done.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace simnvscmd {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// arguments exclude the program name. hang is called, after the output so far has been
// flushed, when a hang fault fires; the program's own never returns.
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, const std::function<void()>& hang);

}  // namespace simnvscmd

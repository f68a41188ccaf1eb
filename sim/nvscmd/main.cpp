// nvscmd.exe, the simulated flash tool. See sim_flash_tool.h.
#include "platform.h"
#include "tool_run.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    return simnvscmd::RunTool(arguments, std::cout, [] {
        for (;;) platform::SleepMs(1000);
    });
}

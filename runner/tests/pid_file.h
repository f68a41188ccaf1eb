// Process ids that the helper program wrote to a file (it renames the file into place
// once written), read when they are there.
#pragma once

#include "platform.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace runnertest {

inline std::vector<long> ReadPidFile(const std::string& path, size_t count)
{
    std::vector<long> pids;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::ifstream file(path);
        long pid = 0;
        pids.clear();
        while (pids.size() < count && file >> pid) pids.push_back(pid);
        if (pids.size() == count) break;
        platform::SleepMs(10);
    }
    std::remove(path.c_str());
    return pids;
}

}  // namespace runnertest

// The chip engine as the fuzz targets play it: each read answers with the next text the
// input scripted, each write is recorded. Only the calls the fuzzed station and chip
// library code make are answered; every other call fails.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace fuzz {

struct EngineScript {
    // Answers of teConfigCacheReadItem, in the order of the reads; a read past the
    // last one fails.
    std::deque<std::string> items;
    // Answers of psRead and tePsRead: the words (two bytes each, low byte first) and
    // the count the engine reports, which may claim more words than it was allowed.
    std::deque<std::pair<std::vector<uint16_t>, uint16_t>> words;
    // The address psReadBdAddr reports.
    uint32_t lap = 0;
    uint8_t uap = 0;
    uint16_t nap = 0;

    // What was written: configuration items (key, value), persistent-store words (key,
    // words) and the last address.
    std::vector<std::pair<std::string, std::string>> writtenItems;
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> writtenWords;
    bool addressWritten = false;
};

// The script the engine plays now; a fuzz target resets it for every input.
EngineScript& Script();

}  // namespace fuzz

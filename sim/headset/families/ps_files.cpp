// Persistent-store keys from a file, and the audio keys.
//
// A merge file holds one key a line, "&KEY = WORD WORD ...", key and words in hex, as
// in "&01f6 = 0020"; blank lines and lines starting with "//" or "#" are skipped. The
// whole file is checked before any key is written, so a bad file changes nothing.
//
// Audio keys are a store of their own on the chip; the state file keeps them as store 16.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "chip_props.h"

using namespace simheadset;

namespace {

constexpr uint16_t kAudioStore = 16;
// A key holds at most 0xFFFF words, so its count fits in a uint16_t; a line with one word more
// fails the whole file.
constexpr size_t kMaxKeyWords = 0xFFFF;

// Accepts 1 to 8 hex digits with no value above limit. used != size catches trailing characters:
// "01g" stops after 2 of its 3.
bool ParseHex(const std::string& text, uint32_t limit, uint32_t& value)
{
    if (text.empty() || text.size() > 8) return false;
    size_t used = 0;
    unsigned long parsed = 0;
    // stoul throws when there are no digits or the value overflows; both become a failed parse.
    try {
        parsed = std::stoul(text, &used, 16);
    } catch (...) {
        return false;
    }
    if (used != text.size() || parsed > limit) return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

using MergeEntry = std::pair<uint16_t, std::vector<uint16_t>>;

// Returns true and adds nothing for a blank or comment line, and false for any malformed line,
// which rejects the file. A key with no words after '=' adds an empty entry.
bool ParseMergeLine(const std::string& line, std::vector<MergeEntry>& entries)
{
    std::string text = line;
    // Carriage returns are dropped so that files with CRLF endings parse.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text.compare(first, 2, "//") == 0 || text[first] == '#') return true;
    size_t equals = text.find('=');
    if (text[first] != '&' || equals == std::string::npos) return false;
    std::istringstream keyPart(text.substr(first + 1, equals - first - 1));
    std::string keyText;
    uint32_t key = 0;
    if (!(keyPart >> keyText) || !ParseHex(keyText, 0xFFFF, key)) return false;
    std::istringstream wordsPart(text.substr(equals + 1));
    std::vector<uint16_t> words;
    for (std::string wordText; wordsPart >> wordText;) {
        uint32_t word = 0;
        if (!ParseHex(wordText, 0xFFFF, word) || words.size() == kMaxKeyWords) return false;
        words.push_back(static_cast<uint16_t>(word));
    }
    entries.emplace_back(static_cast<uint16_t>(key), std::move(words));
    return true;
}

}  // namespace

TE_API TeStatus TE_CALL psMergeFromFile(TeHandle handle, const char* path)
{
    return RunOn(__func__, handle, Arguments(handle, path),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (!path) return 0;
                     std::ifstream file(path);
                     if (!file) return 0;
                     std::vector<MergeEntry> entries;
                     for (std::string line; std::getline(file, line);)
                         if (!ParseMergeLine(line, entries)) return 0;
                     // Entries are applied in file order, so a key listed twice ends up with the
                     // later words, and an entry with no words empties the key.
                     for (const MergeEntry& entry : entries) state.ps[{kPsStorePersistent, entry.first}] = entry.second;
                     // changed is only raised when at least one key was written; a file of
                     // comments leaves it as it was.
                     changed = changed || !entries.empty();
                     return 1;
                 });
}

// A value longer than maxWords is cut without error, and count gives the words delivered: 10
// stored words with maxWords 4 deliver 4 words and a count of 4.
TE_API TeStatus TE_CALL tePsAudioRead(TeHandle handle, uint32_t key, uint16_t maxWords, uint16_t* words,
                                      uint16_t* count)
{
    return RunOn(__func__, handle, Arguments(handle, key, maxWords, words, count),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     auto it = state.ps.find({kAudioStore, key});
                     if (!words || !count || it == state.ps.end()) return 0;
                     size_t delivered = std::min<size_t>(it->second.size(), maxWords);
                     std::copy(it->second.begin(), it->second.begin() + static_cast<std::ptrdiff_t>(delivered), words);
                     *count = static_cast<uint16_t>(delivered);
                     return 1;
                 });
}

TE_API TeStatus TE_CALL tePsAudioWrite(TeHandle handle, uint32_t key, uint16_t count, const uint16_t* words)
{
    return RunOn(__func__, handle, Arguments(handle, key, count, words),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // A count of 0 with null words stores an empty key, which a later read
                     // returns with a count of 0.
                     if (count > 0 && !words) return 0;
                     state.ps[{kAudioStore, key}] = std::vector<uint16_t>(words, words + count);
                     changed = true;
                     return 1;
                 });
}

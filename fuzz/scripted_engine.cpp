/*
 * Stands in for the chip engine's C interface so the fuzz targets run without hardware. Every read
 * takes the next queued answer from the shared script, and every write is recorded into it. The
 * engine's other entry points here always succeed and touch nothing. Reads consume their answers
 * front to back, so a target must queue answers in the order the code under test will read.
 */
#include "scripted_engine.h"

#include <algorithm>
#include <cstring>

#include "TestEngine.h"

namespace fuzz {

// A function-local static, so every stub and target shares one script; targets reset it by
// assigning a fresh one per input.
EngineScript& Script()
{
    static EngineScript script;
    return script;
}

}  // namespace fuzz

namespace {

constexpr TeHandle kScriptedHandle = 1;

// Delivers the next scripted words into at most maxWords slots.
TeStatus DeliverWords(uint16_t maxWords, uint16_t* words, uint16_t* count)
{
    auto& answers = fuzz::Script().words;
    // A missing answer or a null pointer fails with 0 and leaves the queue untouched.
    if (answers.empty() || !words || !count) return 0;
    const auto& answer = answers.front();
    // Only the copy is capped. For 5 scripted words, a claimed count of 9 and maxWords 3, three
    // words are copied and *count still reports 9.
    const size_t delivered = std::min<size_t>(answer.first.size(), maxWords);
    std::copy(answer.first.begin(), answer.first.begin() + static_cast<long>(delivered), words);
    *count = answer.second;
    answers.pop_front();
    return 1;
}

}  // namespace

extern "C" {

TeHandle openTestEngine(int32_t, const char*, int32_t, int32_t, int32_t) { return kScriptedHandle; }
TeStatus closeTestEngine(TeHandle) { return 1; }
TeStatus teConfigCacheInit(TeHandle, const char*) { return 1; }
TeStatus teConfigCacheRead(TeHandle, const char*, uint16_t) { return 1; }
TeStatus teConfigCacheWrite(TeHandle, const char*, uint16_t) { return 1; }

// Like the engine, the text goes into at most *length bytes; a text that does not fit
// fills the buffer to its end, with no room left for a NUL.
TeStatus teConfigCacheReadItem(TeHandle, const char*, char* value, uint32_t* length)
{
    auto& items = fuzz::Script().items;
    if (items.empty() || !value || !length || *length == 0) return 0;
    const std::string& text = items.front();
    // The +1 takes the NUL along. For "ABC" with *length 3, only "ABC" is copied, with no NUL, and
    // *length stays 3.
    const size_t delivered = std::min<size_t>(text.size() + 1, *length);
    std::memcpy(value, text.c_str(), delivered);
    *length = static_cast<uint32_t>(delivered);
    items.pop_front();
    return 1;
}

TeStatus teConfigCacheWriteItem(TeHandle, const char* key, const char* value)
{
    fuzz::Script().writtenItems.emplace_back(key, value);
    return 1;
}

TeStatus psRead(TeHandle, uint16_t, uint16_t, uint16_t maxWords, uint16_t* words, uint16_t* count)
{
    return DeliverWords(maxWords, words, count);
}

TeStatus tePsRead(TeHandle, uint32_t, uint16_t maxWords, uint16_t* words, uint16_t* count)
{
    return DeliverWords(maxWords, words, count);
}

TeStatus psWrite(TeHandle, uint16_t key, uint16_t, uint16_t count, const uint16_t* words)
{
    fuzz::Script().writtenWords.emplace_back(key, std::vector<uint16_t>(words, words + count));
    return 1;
}

TeStatus psReadBdAddr(TeHandle, uint32_t* lap, uint8_t* uap, uint16_t* nap)
{
    *lap = fuzz::Script().lap;
    *uap = fuzz::Script().uap;
    *nap = fuzz::Script().nap;
    return 1;
}

TeStatus psWriteBdAddr(TeHandle, uint32_t lap, uint8_t uap, uint16_t nap)
{
    fuzz::EngineScript& script = fuzz::Script();
    script.lap = lap;
    script.uap = uap;
    script.nap = nap;
    // Lets a target check whether an address write reached the engine at all.
    script.addressWritten = true;
    return 1;
}

TeStatus teAppDisable(TeHandle, uint16_t) { return 1; }
TeStatus teChipReset(TeHandle, uint32_t) { return 1; }
TeStatus hciSlave(TeHandle) { return 1; }
TeStatus hciEnableDeviceUnderTestMode(TeHandle) { return 1; }

}  // extern "C"

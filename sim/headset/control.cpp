/*
 * Test-side controls over the simulated headset, all working on the shared state file at
 * StatePath(): attaching writes a state, detaching removes it with its lock and pause marker, and
 * edits and reads go through WithState. On top of these sit fault injection, pausing at a given
 * journalled call and waiting for that pause, and reading or clearing the call journal.
 */
#include "sim_headset_control.h"

#include <cstdio>
#include <fstream>

#include "platform.h"

namespace simheadset {

bool AttachHeadset(const HeadsetState& state) { return WriteHeadset(StatePath(), state); }

void DetachHeadset()
{
    std::remove(StatePath().c_str());
    std::remove((StatePath() + ".lock").c_str());
    std::remove(PausePath(StatePath()).c_str());
}

bool EditHeadset(const std::function<void(HeadsetState&)>& change)
{
    return WithState(StatePath(), [&](HeadsetState& state) {
               change(state);
               // The lambda's result tells WithState whether the state changed; ReadHeadset
               // returns false so nothing is written back.
               return true;
           }) == Access::kAttached;
}

bool ReadHeadset(HeadsetState& copy)
{
    return WithState(StatePath(), [&](HeadsetState& state) {
               copy = state;
               return false;
           }) == Access::kAttached;
}

bool InjectFault(const std::string& function, int nth, long long status)
{
    return EditHeadset([&](HeadsetState& state) { state.faults.push_back(Fault{function, nth, status, 0}); });
}

bool ClearFaults()
{
    return EditHeadset([](HeadsetState& state) { state.faults.clear(); });
}

bool PauseAtCall(int nth)
{
    // A stale marker from an earlier pause is removed first, so WaitForPause sees only the new
    // one.
    std::remove(PausePath(StatePath()).c_str());
    return EditHeadset([&](HeadsetState& state) { state.SetPropNumber(kPropPauseAtCall, nth); });
}

bool WaitForPause(std::string& call, unsigned timeoutMs)
{
    constexpr unsigned kPollMs = 5;
    const std::string marker = PausePath(StatePath());
    // Checks every 5 ms, timeoutMs/5 + 1 times: a 12 ms timeout checks at 0, 5 and 10 ms.
    for (unsigned waited = 0; waited <= timeoutMs; waited += kPollMs) {
        std::ifstream in(marker, std::ios::binary);
        if (in && std::getline(in, call)) {
            in.close();
            // Removed once read, so the next pause can be told apart.
            std::remove(marker.c_str());
            return true;
        }
        platform::SleepMs(kPollMs);
    }
    return false;
}

bool SetJournal(bool on)
{
    return EditHeadset([&](HeadsetState& state) { state.journal = on; });
}

std::vector<std::string> Journal()
{
    HeadsetState state;
    if (!ReadHeadset(state)) return {};
    return state.calls;
}

bool ClearJournal()
{
    return EditHeadset([](HeadsetState& state) { state.calls.clear(); });
}

std::vector<std::string> JournalFunctions()
{
    std::vector<std::string> names;
    // "teChipReset(4097, 0) = 1" gives "teChipReset"; a call without '(' stays whole.
    for (const std::string& call : Journal()) names.push_back(call.substr(0, call.find('(')));
    return names;
}

std::string SpiLockKeyFingerprint(const uint32_t key[4])
{
    uint32_t hash = 2166136261u;
    for (int word = 0; word < 4; ++word)
        for (int byte = 0; byte < 4; ++byte) {
            // Folds the 16 key bytes, each word's low byte first, into a 32-bit hash by XOR and
            // multiply; only the 8-hex-digit hash leaves.
            hash ^= (key[word] >> (8 * byte)) & 0xFFu;
            hash *= 16777619u;
        }
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(hash));
    return text;
}

}  // namespace simheadset

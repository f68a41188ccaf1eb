// Control of the simulated headset for tests and demos: create a headset, arm faults,
// read the journal of engine calls. Everything goes through the state file, so it
// works the same from the process that calls the engine and from any other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "headset_state.h"

namespace simheadset {

// Creates (or replaces) the headset at StatePath().
bool AttachHeadset(const HeadsetState& state);
// Removes the state file: no headset attached.
void DetachHeadset();

// The nth call from now of `function` returns `status` instead of doing its work.
bool InjectFault(const std::string& function, int nth, long long status);
bool ClearFaults();

bool SetJournal(bool on);
// The recorded calls, "name(arguments) = result", oldest first.
std::vector<std::string> Journal();
bool ClearJournal();
// Just the function names of the journal.
std::vector<std::string> JournalFunctions();

// The call that becomes the journal's nth entry from the start of the journal is the
// last its process makes (headset_state.h, pause points); 0 removes the pause point.
bool PauseAtCall(int nth);
// Waits up to timeoutMs for a process to stop at the pause point; gives the call it
// stopped after and removes the note of it.
bool WaitForPause(std::string& call, unsigned timeoutMs);

// A copy of the headset's state, or false when none is attached.
bool ReadHeadset(HeadsetState& state);
bool EditHeadset(const std::function<void(HeadsetState&)>& change);

}  // namespace simheadset

/*
 * Keeps the process-wide table of open connections and the one path every engine call takes. Run
 * holds the engine mutex, opens the headset state through WithState, lets an injected fault
 * replace the body's result, journals the call, and pauses only after the state is released when
 * the journal says to. RunOn adds the handle lookup, while Open and Close add and remove table
 * entries. The mutex is recursive because RunOn and Open already hold it when they call Run.
 */
#include "engine_core.h"

#include "carrier_model.h"
#include "platform.h"

#include <mutex>

namespace simheadset {

namespace {

// Handles start well above 1, as the vendor's do; the station treats 1 specially.
constexpr TeHandle kFirstHandle = 0x1001;

std::recursive_mutex g_engineMutex;
std::map<TeHandle, Connection> g_connections;
TeHandle g_nextHandle = kFirstHandle;

// Every fault for the function counts the call, even once one has fired; the first whose count
// reaches its nth supplies the status, so with two faults at nth 2 the second call takes the first
// fault's status.
bool FaultFires(HeadsetState& state, const char* function, int64_t& status)
{
    bool fires = false;
    for (simheadset::Fault& fault : state.faults) {
        if (fault.function != function) continue;
        ++fault.seen;
        if (fault.seen == fault.nth && !fires) {
            fires = true;
            status = fault.status;
        }
    }
    return fires;
}

bool HasFaultFor(const HeadsetState& state, const char* function)
{
    for (const simheadset::Fault& fault : state.faults)
        if (fault.function == function) return true;
    return false;
}

}  // namespace

int64_t Run(const char* function, const std::string& arguments,
            const std::function<int64_t(HeadsetState& state, bool& changed)>& body, int64_t noHeadset)
{
    std::lock_guard<std::recursive_mutex> guard(g_engineMutex);
    int64_t result = noHeadset;
    std::string pausedCall;
    const std::string statePath = simheadset::StatePath();
    simheadset::WithState(statePath, [&](HeadsetState& state) {
        // Preset to true when a fault names this function, so the counts FaultFires raises are
        // stored even if the body changes nothing.
        bool changed = HasFaultFor(state, function);
        if (!FaultFires(state, function, result)) result = body(state, changed);
        if (state.journal) {
            // E.g. "teChipReset(4097, 0) = 1", with the first handle 0x1001 shown in decimal.
            state.calls.push_back(std::string(function) + "(" + arguments + ") = " + std::to_string(result));
            changed = true;
            if (simheadset::PausesHere(state)) pausedCall = state.calls.back();
        }
        return changed;
    });
    // Outside the state's lock: the next station must find the headset free.
    if (!pausedCall.empty()) simheadset::PauseForever(statePath, pausedCall);
    return result;
}

int64_t RunOn(const char* function, TeHandle handle, const std::string& arguments,
              const std::function<int64_t(HeadsetState& state, Connection& connection, bool& changed)>& body)
{
    std::lock_guard<std::recursive_mutex> guard(g_engineMutex);
    return Run(function, arguments, [&](HeadsetState& state, bool& changed) -> int64_t {
        auto it = g_connections.find(handle);
        // A handle opened on one transport fails once the headset is attached on another.
        if (it == g_connections.end() || it->second.transport != state.transport) return 0;
        return body(state, it->second, changed);
    });
}

TeHandle Open(const char* function, const std::string& arguments, const std::string& transport)
{
    int64_t handle = 0;
    uint32_t takes = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(g_engineMutex);
        handle = Run(function, arguments, [&](HeadsetState& state, bool&) -> int64_t {
            if (state.transport != transport) return 0;
            takes = simheadset::TimingMs(state, simheadset::kPropTimingOpenMs);
            TeHandle opened = g_nextHandle++;
            // Skips 0 on wrap, keeping 0 as Open's failure value.
            if (g_nextHandle == 0) g_nextHandle = kFirstHandle;
            g_connections[opened] = Connection{transport, false, false, {}, {}};
            return opened;
        });
    }
    TakeTime(takes);
    return static_cast<TeHandle>(handle);
}

bool Close(TeHandle handle)
{
    std::lock_guard<std::recursive_mutex> guard(g_engineMutex);
    return g_connections.erase(handle) > 0;
}

void TakeTime(uint32_t ms)
{
    if (ms > 0) platform::SleepMs(ms);
}

void ResetChip(HeadsetState& state)
{
    for (auto it = state.ps.begin(); it != state.ps.end();) {
        // Only RAM-store keys are erased; other stores survive the reset.
        if (it->first.first == kPsStoreRam) it = state.ps.erase(it);
        else ++it;
    }
    // A restart ends test modes, radio tests and audio loopbacks.
    state.props["app.disabled"] = "0";
    state.props["mode"] = "normal";
    state.props.erase("radio.mode");
    state.props.erase("audio.loopback");
    simheadset::LoadTrimAtReset(state);
}

}  // namespace simheadset

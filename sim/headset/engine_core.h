// Inner workings shared by the simulated engine's families: the per-process table of
// open connections and the one way every exported function runs.
#pragma once

// Definitions take their extern "C" linkage from the declarations; only they leave the
// library.
#define TE_API TE_EXPORT
#include "TestEngine.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "headset_state.h"

namespace simheadset {

using simheadset::HeadsetState;

// One open engine connection. The configuration cache belongs to the connection, as in
// the engine: it is loaded from the chip by teConfigCacheRead and committed by
// teConfigCacheWrite, which writes the items changed since.
struct Connection {
    std::string transport;
    bool cacheInitialised = false;
    bool cacheLoaded = false;
    std::map<std::string, std::string> cache;
    std::set<std::string> changed;
};

// Runs the body of an exported engine function on the headset: under the state lock,
// after the fault check, recording the call in the journal when it is on. The body
// sets `changed` when it altered the state. With no headset attached the call fails
// with `noHeadset`.
int64_t Run(const char* function, const std::string& arguments,
            const std::function<int64_t(HeadsetState& state, bool& changed)>& body, int64_t noHeadset = 0);

// The same for a call on a connection: an unknown or closed handle fails with 0.
int64_t RunOn(const char* function, TeHandle handle, const std::string& arguments,
              const std::function<int64_t(HeadsetState& state, Connection& connection, bool& changed)>& body);

// Opens a connection when the headset is attached on `transport`; 0 otherwise.
TeHandle Open(const char* function, const std::string& arguments, const std::string& transport);
bool Close(TeHandle handle);

// A chip reset: the RAM store is lost.
void ResetChip(HeadsetState& state);

// Lets `ms` of real time pass, as the chip's operation takes it. Called after the call's
// Run, outside the state's lock and the engine's, so that the tester reading this
// headset and the other connections go on meanwhile.
void TakeTime(uint32_t ms);

// Journal text of the arguments: numbers in decimal, texts quoted, null pointers as NULL.
inline void AppendArgument(std::ostringstream& out, const char* text)
{
    if (text) out << '"' << text << '"';
    else out << "NULL";
}
inline void AppendArgument(std::ostringstream& out, char* text) { AppendArgument(out, static_cast<const char*>(text)); }
template <typename T>
void AppendArgument(std::ostringstream& out, T value)
{
    if constexpr (std::is_pointer_v<T>) out << (value ? "&" : "NULL");
    else out << +value;
}
template <typename... T>
std::string Arguments(T... values)
{
    std::ostringstream out;
    int index = 0;
    ((out << (index++ ? ", " : ""), AppendArgument(out, values)), ...);
    return out.str();
}

}  // namespace simheadset

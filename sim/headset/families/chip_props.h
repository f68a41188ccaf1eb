// Small helpers of the simulated chip's families: chip state lives in the headset's
// props under dotted names, and readings come from there with the chip's usual values
// as defaults, so a test changes a reading by setting one prop.
#pragma once

#include <cstdint>
#include <string>

#include "engine_core.h"

namespace simheadset {

// A reading of the chip: the prop's value, or the default when the prop is not set.
template <typename T>
T Reading(const HeadsetState& state, const std::string& name, int64_t fallback)
{
    return static_cast<T>(state.PropNumber(name, fallback));
}

// Stores a number in the chip state and marks the state changed.
inline void Store(HeadsetState& state, bool& changed, const std::string& name, int64_t value)
{
    state.SetPropNumber(name, value);
    changed = true;
}

inline void Store(HeadsetState& state, bool& changed, const std::string& name, const std::string& value)
{
    state.SetProp(name, value);
    changed = true;
}

}  // namespace simheadset

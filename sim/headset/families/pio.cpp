// PIOs and LEDs. The chip has 28 lines (pio.lines, a bit per line that exists); their
// levels are pio.value, their directions pio.direction (1 = output) and their mapping
// pio.map as last set. A line the chip lacks keeps its state and shows in the error
// word. The 16-bit calls see lines 0 to 15 of the same port.
#include "chip_props.h"

using namespace simheadset;

namespace {

// Defaults for when pio.lines or pio.map is unset. 0x0FFFFFFF sets bits 0 to 27, which are the 28
// lines, and the map default has all 32 bits set.
constexpr uint32_t kDefaultLines = 0x0FFFFFFF;
constexpr uint32_t kDefaultMap = 0xFFFFFFFF;
// LEDs 0 to 2; SetLed refuses any higher index.
constexpr uint16_t kLedCount = 3;

// Working copy of the four props: ReadPort fills it, it is edited, then WritePort writes it back.
// lines is never written back, so which lines exist comes only from pio.lines or its default.
struct Port {
    uint32_t lines;
    uint32_t value;
    uint32_t direction;
    uint32_t map;
};

Port ReadPort(const HeadsetState& state)
{
    return Port{Reading<uint32_t>(state, "pio.lines", kDefaultLines), Reading<uint32_t>(state, "pio.value", 0),
                Reading<uint32_t>(state, "pio.direction", 0), Reading<uint32_t>(state, "pio.map", kDefaultMap)};
}

// Stores all three props even when they are unchanged, and each Store sets changed. Any set or map
// call therefore marks the state changed, even with a zero mask.
void WritePort(HeadsetState& state, bool& changed, const Port& port)
{
    Store(state, changed, "pio.value", port.value);
    Store(state, changed, "pio.direction", port.direction);
    Store(state, changed, "pio.map", port.map);
}

// Lines of `mask` that the chip lacks: they stay as they are and are reported back.
uint32_t Missing(const Port& port, uint32_t mask) { return mask & ~port.lines; }

int64_t SetLines(HeadsetState& state, bool& changed, uint32_t mask, uint32_t direction, uint32_t value,
                 uint32_t* errors)
{
    Port port = ReadPort(state);
    uint32_t bad = Missing(port, mask);
    uint32_t take = mask & port.lines;
    port.direction = (port.direction & ~take) | (direction & take);
    port.value = (port.value & ~take) | (value & take);
    WritePort(state, changed, port);
    if (errors) *errors = bad;
    return 1;
}

// Same merge for the map. The write does not change lines, so the missing lines reported
// afterwards are the ones the mask named before it.
int64_t MapLines(HeadsetState& state, bool& changed, uint32_t mask, uint32_t map, uint32_t* errors)
{
    Port port = ReadPort(state);
    uint32_t take = mask & port.lines;
    port.map = (port.map & ~take) | (map & take);
    WritePort(state, changed, port);
    if (errors) *errors = Missing(port, mask);
    return 1;
}

// An index of 3 or more is refused before anything is stored; any nonzero on is stored as 1 under
// led.<index>.
int64_t SetLed(HeadsetState& state, bool& changed, uint16_t led, uint16_t on)
{
    if (led >= kLedCount) return 0;
    Store(state, changed, "led." + std::to_string(led), on ? 1 : 0);
    return 1;
}

}  // namespace

// *mask is read as well as written: the caller's mask comes back narrowed to existing lines, while
// *value carries every existing line of bits 0 to 15 whatever the mask.
TE_API TeStatus TE_CALL bccmdGetPio(TeHandle handle, uint16_t* mask, uint16_t* value)
{
    return RunOn(__func__, handle, Arguments(handle, mask, value),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     if (!mask || !value) return 0;
                     // The whole port is read; the mask comes back limited to the lines the chip has.
                     Port port = ReadPort(state);
                     *mask = static_cast<uint16_t>(*mask & port.lines);
                     *value = static_cast<uint16_t>(port.value & port.lines);
                     return 1;
                 });
}

// Returns 0 when the mask names a missing line, but the existing lines are still written first.
// With the default 28 lines all 16 bits exist, so it cannot fail then.
TE_API TeStatus TE_CALL bccmdSetPio(TeHandle handle, uint16_t mask, uint16_t value)
{
    return RunOn(__func__, handle, Arguments(handle, mask, value),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     // Lines written on the 16-bit port become outputs.
                     uint32_t errors = 0;
                     SetLines(state, changed, mask, mask, value, &errors);
                     return errors == 0 ? 1 : 0;
                 });
}

TE_API TeStatus TE_CALL bccmdGetPio32(TeHandle handle, uint32_t* direction, uint32_t* value)
{
    return RunOn(__func__, handle, Arguments(handle, direction, value),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     if (!direction || !value) return 0;
                     Port port = ReadPort(state);
                     *direction = port.direction & port.lines;
                     *value = port.value & port.lines;
                     return 1;
                 });
}

// Unlike bccmdSetPio, this returns 1 even when lines are missing; only errors tells the caller.
TE_API TeStatus TE_CALL bccmdSetPio32(TeHandle handle, uint32_t mask, uint32_t direction, uint32_t value,
                                      uint32_t* errors)
{
    return RunOn(__func__, handle, Arguments(handle, mask, direction, value, errors),
                 [&](HeadsetState& state, Connection&, bool& changed) {
                     return SetLines(state, changed, mask, direction, value, errors);
                 });
}

TE_API TeStatus TE_CALL bccmdMapPio32(TeHandle handle, uint32_t mask, uint32_t map, uint32_t* errors)
{
    return RunOn(__func__, handle, Arguments(handle, mask, map, errors),
                 [&](HeadsetState& state, Connection&, bool& changed) {
                     return MapLines(state, changed, mask, map, errors);
                 });
}

// Only bank 0 exists; any other bank is refused before either pointer is written.
TE_API TeStatus TE_CALL tePioGet(TeHandle handle, uint16_t bank, uint32_t* direction, uint32_t* value)
{
    return RunOn(__func__, handle, Arguments(handle, bank, direction, value),
                 [&](HeadsetState& state, Connection&, bool&) -> int64_t {
                     if (bank != 0 || !direction || !value) return 0;
                     Port port = ReadPort(state);
                     *direction = port.direction & port.lines;
                     *value = port.value & port.lines;
                     return 1;
                 });
}

// A bank other than 0 is refused before the port is read or written.
TE_API TeStatus TE_CALL tePioSet(TeHandle handle, uint16_t bank, uint32_t mask, uint32_t direction, uint32_t value,
                                 uint32_t* errors)
{
    return RunOn(__func__, handle, Arguments(handle, bank, mask, direction, value, errors),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (bank != 0) return 0;
                     return SetLines(state, changed, mask, direction, value, errors);
                 });
}

TE_API TeStatus TE_CALL tePioMap(TeHandle handle, uint16_t bank, uint32_t mask, uint32_t map, uint32_t* errors)
{
    return RunOn(__func__, handle, Arguments(handle, bank, mask, map, errors),
                 [&](HeadsetState& state, Connection&, bool& changed) -> int64_t {
                     if (bank != 0) return 0;
                     return MapLines(state, changed, mask, map, errors);
                 });
}

TE_API TeStatus TE_CALL bccmdLed0Enable(TeHandle handle, uint16_t on)
{
    return RunOn(__func__, handle, Arguments(handle, on),
                 [&](HeadsetState& state, Connection&, bool& changed) { return SetLed(state, changed, 0, on); });
}

TE_API TeStatus TE_CALL bccmdLed1Enable(TeHandle handle, uint16_t on)
{
    return RunOn(__func__, handle, Arguments(handle, on),
                 [&](HeadsetState& state, Connection&, bool& changed) { return SetLed(state, changed, 1, on); });
}

// The lambda's state is named headset because state already names the on/off argument, which the
// lambda reads by reference.
TE_API TeStatus TE_CALL bccmdLedEnable(TeHandle handle, uint16_t led, uint16_t state)
{
    return RunOn(__func__, handle, Arguments(handle, led, state),
                 [&](HeadsetState& headset, Connection&, bool& changed) {
                     return SetLed(headset, changed, led, state);
                 });
}

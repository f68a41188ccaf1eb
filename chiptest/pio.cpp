// The chip's programmable I/O lines (buttons, single lines, the audio enable lines)
// and its LEDs.
#include "engine_status.h"

using namespace plover;

namespace {

// The 16-bit reads ask for lines 0 to 14.
constexpr uint16_t kPortReadMask = 0x7FFF;
constexpr int kPortLines = 16;
// The 32-bit single-line write reaches lines 16 to 27 only.
constexpr uint32_t kHighLinesMask = 0x0FFF0000;
constexpr uint32_t kHighLinesMap = 0xFFFFFFFF;
constexpr uint32_t kClearKeepHighHalf = 0xFFFF0000;
constexpr int kPort32Lines = 32;
// The audio enable: lines 0 to 27 mapped with map word 0, then driven.
constexpr uint32_t kAudioLinesMask = 0x0FFFFFFF;
constexpr uint32_t kAudioLinesMap = 0;
constexpr uint32_t kAudioDirection = 0x0F0F0F0F;
constexpr uint32_t kAudioValue = 0x05050505;
// The error word starts with every line failing; the engine clears the lines it set.
constexpr uint32_t kErrorsUnset = 0xFFFFFFFF;
// The VIA line: mask 0x0010, driven with 0x0200.
constexpr uint16_t kViaMask = 0x0010;
constexpr uint16_t kViaOn = 0x0200;

// The mask preset of CSR_GetPIOPort by line; any other line reads with mask 0.
struct LineMask {
    int line;
    uint16_t mask;
};
constexpr LineMask kPortLineMasks[] = {
    {5, 0x0020}, {6, 0x0040}, {7, 0x0080}, {9, 0x0200}, {11, 0x0800}, {12, 0x1000},
};

uint16_t PortMaskFor(int line)
{
    for (const LineMask& entry : kPortLineMasks)
        if (entry.line == line) return entry.mask;
    return 0;
}

constexpr int kPortReadFailed = -1;

}  // namespace

int CVarro_CSRTestEngine::CSR_GETPIO8(unsigned short* port)
{
    if (m_handle == 0) return kFailed;
    uint16_t mask = kPortReadMask;
    return IsPositive(bccmdGetPio(m_handle, &mask, port));
}

int CVarro_CSRTestEngine::CSR_GetButtonStatus(unsigned short* port) { return CSR_GETPIO8(port); }

int CVarro_CSRTestEngine::CSR_GetPIOPort(int line)
{
    // The whole port word is returned; the caller picks the line's bit.
    uint16_t mask = PortMaskFor(line);
    uint16_t value = 0;
    if (!IsOne(bccmdGetPio(m_handle, &mask, &value))) return kPortReadFailed;
    return value;
}

int CVarro_CSRTestEngine::CSR_Set_PIO(int line, int on)
{
    if (line < 0 || line >= kPortLines) return kFailed;
    // The other lines are written back as read: without a good read they would all be
    // driven low, so a failed read ends the operation.
    uint16_t mask = kPortReadMask;
    uint16_t value = 0;
    if (!IsPositive(bccmdGetPio(m_handle, &mask, &value))) return kFailed;
    const uint16_t bit = static_cast<uint16_t>(1u << line);
    value = on != 0 ? static_cast<uint16_t>(value | bit) : static_cast<uint16_t>(value & ~bit);
    return IsPositive(bccmdSetPio(m_handle, mask, value));
}

int CVarro_CSRTestEngine::CSR_GetPIO32(unsigned long* mask, unsigned long* value)
{
    if (m_handle == 0) return kFailed;
    Through32 maskWord(mask);
    Through32 valueWord(value);
    return IsPositive(bccmdGetPio32(m_handle, maskWord.get(), valueWord.get()));
}

int CVarro_CSRTestEngine::CSR_Set_PIO32(int line, int on)
{
    if (line < 0 || line >= kPort32Lines) return kFailed;
    uint32_t direction = kHighLinesMask;
    uint32_t value = 0;
    // As in CSR_Set_PIO, the lines are written back as read, so the read must succeed.
    if (!IsPositive(bccmdGetPio32(m_handle, &direction, &value))) return kFailed;
    const uint32_t bit = 1u << line;
    // Clearing also clears the low 16 bits, which lie outside the write mask.
    value = on != 0 ? (value | bit) : (value & (bit ^ kClearKeepHighHalf));
    uint32_t errors = 0;
    bccmdMapPio32(m_handle, kHighLinesMask, kHighLinesMap, &errors);
    return IsPositive(bccmdSetPio32(m_handle, kHighLinesMask, direction, value, &errors));
}

int CVarro_CSRTestEngine::CSR_SETVIA(int on)
{
    return IsPositive(bccmdSetPio(m_handle, kViaMask, on != 0 ? kViaOn : 0));
}

int CVarro_CSRTestEngine::CSR_SetAudioEnable32()
{
    // Both calls are made. When a status is not 1, the set's error word decides: it
    // starts failing every line again for the set, so a set that never ran cannot pass
    // on the map's clean word.
    uint32_t errors = kErrorsUnset;
    TeStatus mapped = bccmdMapPio32(m_handle, kAudioLinesMask, kAudioLinesMap, &errors);
    errors = kErrorsUnset;
    TeStatus set = bccmdSetPio32(m_handle, kAudioLinesMask, kAudioDirection, kAudioValue, &errors);
    if (IsOne(mapped) && IsOne(set)) return kSucceeded;
    return errors == 0 ? kSucceeded : kFailed;
}

int CVarro_CSRTestEngine::CSR_tePioGet(unsigned short bank, unsigned long* direction, unsigned long* value)
{
    if (m_handle == 0) return kFailed;
    Through32 directionWord(direction);
    Through32 valueWord(value);
    return IsPositive(tePioGet(m_handle, bank, directionWord.get(), valueWord.get()));
}

int CVarro_CSRTestEngine::CSR_tePioSet(unsigned short bank, unsigned long mask, unsigned long direction,
                                       unsigned long value, unsigned long* errors)
{
    if (m_handle == 0) return kFailed;
    Through32 errorWord(errors);
    return IsPositive(tePioSet(m_handle, bank, static_cast<uint32_t>(mask), static_cast<uint32_t>(direction),
                               static_cast<uint32_t>(value), errorWord.get()));
}

int CVarro_CSRTestEngine::CSR_TePIOMap(unsigned short bank, unsigned long mask, unsigned long map,
                                       unsigned long* errors)
{
    if (m_handle == 0) return kFailed;
    Through32 errorWord(errors);
    return IsPositive(
        tePioMap(m_handle, bank, static_cast<uint32_t>(mask), static_cast<uint32_t>(map), errorWord.get()));
}

int CVarro_CSRTestEngine::CSR_LED0(int on)
{
    if (m_handle == 0) return kFailed;
    return IsOne(bccmdLed0Enable(m_handle, on == 1 ? 1 : 0));
}

int CVarro_CSRTestEngine::CSR_LED1(int on)
{
    if (m_handle == 0) return kFailed;
    return IsOne(bccmdLed1Enable(m_handle, on == 1 ? 1 : 0));
}

int CVarro_CSRTestEngine::CSR_LED(int led, int state)
{
    if (m_handle == 0) return kFailed;
    return IsOne(bccmdLedEnable(m_handle, Word(led), Word(state)));
}

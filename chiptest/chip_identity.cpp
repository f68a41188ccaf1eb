// The engine's version and the chip's identity.
#include <cstring>

#include "engine_status.h"

using namespace plover;

namespace {

// Size told to the engine for the display-name buffer; the caller's text must hold this many
// bytes.
constexpr uint32_t kDisplayNameBufferSize = 1024;

// Chip families by revision word; any other revision reads "not BC5".
struct ChipName {
    uint16_t revision;
    const char* name;
};
constexpr ChipName kChipNames[] = {
    {0x0041, "BC5"},
    {0x00E1, "BC5"},
    {0x0011, "BC6"},
    {0x204A, "QCC5121"},
};
const char kUnknownChip[] = "not BC5";

// Linear search; a revision missing from the table yields kUnknownChip rather than null, so
// callers can always copy the result.
const char* ChipNameOf(uint16_t revision)
{
    for (const ChipName& chip : kChipNames)
        if (chip.revision == revision) return chip.name;
    return kUnknownChip;
}

}  // namespace

int CVarro_CSRTestEngine::CSR_GetEngineVersion(char* text)
{
    // The engine fills the caller's buffer without a length: its size is the engine's.
    if (text) teGetVersion(text);
    // Success is reported even when text is null and nothing is written.
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_GetChipInfo(char* name)
{
    if (!name) return kFailed;
    uint16_t revision = 0;
    if (!IsOne(bccmdGetChipRevision(m_handle, &revision))) return kFailed;
    const char* text = ChipNameOf(revision);
    // Copies the terminator too, so name must hold the longest entry, "QCC5121" plus NUL, eight
    // bytes; on a failed revision read name is left untouched.
    std::memcpy(name, text, std::strlen(text) + 1);
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_bccmdGetChipRevision(unsigned short* revision)
{
    return IsOne(bccmdGetChipRevision(m_handle, revision));
}

int CVarro_CSRTestEngine::CSR_bccmdGetChipVersion(unsigned short* version)
{
    return IsOne(bccmdGetChipVersion(m_handle, version));
}

int CVarro_CSRTestEngine::CSR_bccmdGetChipAnaVer(unsigned char* a, unsigned char* b, unsigned char* c)
{
    return IsOne(bccmdGetChipAnaVer(m_handle, a, b, c));
}

int CVarro_CSRTestEngine::CSR_bccmdGetChipId(unsigned long* id)
{
    // The engine writes through word.get() rather than through id itself.
    Through32 word(id);
    return IsOne(teGetChipId(m_handle, word.get()));
}

int CVarro_CSRTestEngine::CSR_teGetChipDisplayName(char* text)
{
    return IsOne(teGetChipDisplayName(m_handle, kDisplayNameBufferSize, text));
}

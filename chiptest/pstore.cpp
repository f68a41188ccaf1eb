// Persistent-store keys by number, and the engine's key calls passed through.
//
// Each staging operation has a buffer of its own; a count beyond it, or below zero, is
// refused before the engine is called, and staged words reach the caller only after
// the engine call succeeded.
#include <algorithm>
#include <cstring>

#include "engine_status.h"

using namespace plover;

namespace {

constexpr int kKeyBufferWords = 128;
constexpr int kZeroBufferWords = 255;
constexpr int kTePsBufferWords = 64;

bool CountFits(int count, int limit) { return count >= 0 && count <= limit; }

// Stages the low 16 bits of each item, then writes them to `store`.
TeStatus WriteItems(TeHandle handle, int key, uint16_t store, int count, const int* items)
{
    uint16_t buffer[kKeyBufferWords] = {};
    for (int i = 0; i < count; ++i) buffer[i] = Word(items[i]);
    return psWrite(handle, Word(key), store, static_cast<uint16_t>(count), buffer);
}

}  // namespace

int CVarro_CSRTestEngine::CSR_ReadPSK(int key, int count, unsigned short* words)
{
    if (!CountFits(count, kKeyBufferWords) || (count > 0 && !words)) return kFailed;
    uint16_t buffer[kKeyBufferWords] = {};
    uint16_t delivered = 0;
    if (!IsOne(psRead(m_handle, Word(key), kPsStorePersistent, static_cast<uint16_t>(count), buffer, &delivered)))
        return kFailed;
    // All `count` words are copied: those the key does not have read as 0.
    std::copy(buffer, buffer + count, words);
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_WritePSK(int key, int count, int* items)
{
    if (!CountFits(count, kKeyBufferWords) || (count > 0 && !items)) return kFailed;
    return IsOne(WriteItems(m_handle, key, kPsStorePersistent, count, items));
}

bool CVarro_CSRTestEngine::CSR_RAMpsWrite(int key, int count, int* items)
{
    if (!CountFits(count, kKeyBufferWords) || (count > 0 && !items)) return false;
    return Low16IsOne(WriteItems(m_handle, key, kPsStoreRam, count, items)) == kSucceeded;
}

int CVarro_CSRTestEngine::CSR_DeletePSK(int key) { return IsOne(psClear(m_handle, Word(key), kPsStoreDefault)); }

int CVarro_CSRTestEngine::CSR_SetPSKZero(int key, int count)
{
    if (!CountFits(count, kZeroBufferWords)) return kFailed;
    const uint16_t zeros[kZeroBufferWords] = {};
    return IsOne(psWrite(m_handle, Word(key), kPsStorePersistent, static_cast<uint16_t>(count), zeros));
}

int CVarro_CSRTestEngine::CSR_MergeFile(char* path) { return IsPositive(psMergeFromFile(m_handle, path)); }

int CVarro_CSRTestEngine::CSR_tePsRead(unsigned long key, unsigned short maxWords, unsigned short* words,
                                       unsigned short* count)
{
    if (maxWords > kTePsBufferWords || !words || !count) return kFailed;
    uint16_t buffer[kTePsBufferWords] = {};
    uint16_t delivered = 0;
    if (!IsOne(tePsRead(m_handle, static_cast<uint32_t>(key), maxWords, buffer, &delivered))) return kFailed;
    // An engine that reports more words than asked for gets no more copied.
    delivered = std::min<uint16_t>(delivered, maxWords);
    std::copy(buffer, buffer + delivered, words);
    *count = delivered;
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_tePsWrite(unsigned long key, unsigned short count, unsigned short* words)
{
    return IsOne(tePsWrite(m_handle, static_cast<uint32_t>(key), count, words));
}

int CVarro_CSRTestEngine::CSR_tePsAudioRead(unsigned long key, unsigned short maxWords, unsigned short* words,
                                            unsigned short* count)
{
    return IsOne(tePsAudioRead(m_handle, static_cast<uint32_t>(key), maxWords, words, count));
}

int CVarro_CSRTestEngine::CSR_tePsAudioWrite(unsigned long key, unsigned short count, const unsigned short* words)
{
    return IsOne(tePsAudioWrite(m_handle, static_cast<uint32_t>(key), count, words));
}

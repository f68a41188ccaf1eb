// Audio loopback and routing, and the audio user keys.
#include "engine_status.h"

using namespace plover;

namespace {

// Mode argument passed to the PCM loopback radiotest; every call uses the same value.
constexpr uint16_t kPcmLoopbackMode = 0;
// Fixed rate handed to the stereo codec loopback; callers choose only the route.
constexpr uint16_t kCodecLoopbackRate = 8000;

// User key 15: six words; word 5 carries the A2DP volume flags in its top four bits.
// Switching off clears bits 14 and 12 only, as the headset firmware expects.
constexpr uint16_t kKeyA2dpVolume = 665;
// The read and the write both move exactly this many words, so the key is rewritten whole with
// only the flag word changed.
constexpr uint16_t kA2dpWords = 6;
constexpr int kA2dpFlagWord = 5;
constexpr uint16_t kA2dpFlagsOn = 0xF000;
constexpr uint16_t kA2dpFlagsOffMask = 0xAFFF;

// User key 9: ten words of audio parameters; the ninth depends on the mode.
constexpr uint16_t kKeyAudioParams = 659;
constexpr uint16_t kAudioParamWords = 10;
constexpr int kAudioModeWord = 8;
constexpr uint16_t kAudioModeOn = 54;
constexpr uint16_t kAudioModeOff = 85;
// Written as is on every call except the word at kAudioModeWord, which CSR_SetAudioParam replaces.
constexpr uint16_t kAudioParams[kAudioParamWords] = {15, 1, 18, 4, 12, 35, 11, 26, 0, 0x0F0F};

}  // namespace

int CVarro_CSRTestEngine::CSR_RadiotestPcmLb() { return IsOne(radiotestPcmLb(m_handle, kPcmLoopbackMode)); }

int CVarro_CSRTestEngine::CSR_RadiotestStereoCodecLB(int route)
{
    return IsOne(radiotestStereoCodecLB(m_handle, kCodecLoopbackRate, Word(route)));
}

int CVarro_CSRTestEngine::CSR_SetA2DPVolume(bool on)
{
    uint16_t words[kA2dpWords] = {};
    uint16_t count = 0;
    // A failed read returns before any write, so the key is never overwritten with the zeroed
    // buffer.
    if (!IsOne(psRead(m_handle, kKeyA2dpVolume, kPsStorePersistent, kA2dpWords, words, &count))) return kFailed;
    // Example: a flag word of 0x0123 becomes 0xF123 when switched on; switching 0xF123 off gives
    // 0xA123, leaving bits 15 and 13 set.
    words[kA2dpFlagWord] = on ? static_cast<uint16_t>(words[kA2dpFlagWord] | kA2dpFlagsOn)
                              : static_cast<uint16_t>(words[kA2dpFlagWord] & kA2dpFlagsOffMask);
    return IsOne(psWrite(m_handle, kKeyA2dpVolume, kPsStorePersistent, kA2dpWords, words));
}

int CVarro_CSRTestEngine::CSR_SetAudioParam(int mode)
{
    uint16_t words[kAudioParamWords];
    for (int i = 0; i < kAudioParamWords; ++i) words[i] = kAudioParams[i];
    // Any nonzero mode, negative ones included, selects kAudioModeOn, and only 0 selects
    // kAudioModeOff; the key is rebuilt from the table each time, so earlier contents of the other
    // words are not kept.
    words[kAudioModeWord] = mode != 0 ? kAudioModeOn : kAudioModeOff;
    return IsPositive(psWrite(m_handle, kKeyAudioParams, kPsStorePersistent, kAudioParamWords, words));
}

int CVarro_CSRTestEngine::CSR_teAudioConnect(unsigned short source, unsigned short sink, unsigned short* transform)
{
    return IsOne(teAudioConnect(m_handle, source, sink, transform));
}

int CVarro_CSRTestEngine::CSR_teAudioDisconnect(unsigned short transform)
{
    return IsOne(teAudioDisconnect(m_handle, transform));
}

int CVarro_CSRTestEngine::CSR_teAudioGetSink(unsigned short type, unsigned short instance, unsigned short channel,
                                             unsigned short* sink)
{
    return IsOne(teAudioGetSink(m_handle, type, instance, channel, sink));
}

int CVarro_CSRTestEngine::CSR_teAudioGetSource(unsigned short type, unsigned short instance, unsigned short channel,
                                               unsigned short* source)
{
    return IsOne(teAudioGetSource(m_handle, type, instance, channel, source));
}

int CVarro_CSRTestEngine::CSR_teAudioMicBiasConfigure(unsigned short micBias, unsigned short key, unsigned long value)
{
    // The cast keeps only the low 32 bits of value where unsigned long is wider.
    return IsOne(teAudioMicBiasConfigure(m_handle, micBias, key, static_cast<uint32_t>(value)));
}

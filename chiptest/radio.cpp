// Radio test transmissions and the crystal frequency trim.
#include "engine_status.h"

using namespace plover;

namespace {

// Key 502 holds the trim word; it is read with room for two words, the first used.
constexpr uint16_t kKeyCrystalTrim = 502;
constexpr uint16_t kTrimReadWords = 2;
// Only CSR_SetTrimOffset writes this key, one word at a time, and nothing here reads it back.
constexpr uint16_t kKeyTrimOffset = 9619;
// This is the wait argument given to bccmdSetWarmReset after a new trim is written.
constexpr uint32_t kTrimResetWait = 100;

// The fixed test transmissions at 2441 MHz (channel 39 counted from 2402 MHz); the
// numbers after the frequency are the engine's power and modulation settings.
constexpr uint16_t kTestFrequencyMhz = 2441;
// These are the radiotestTxstart arguments that follow the frequency, kept in the order they are
// passed.
struct TxStart {
    uint16_t internalPa, externalPa;
    int16_t modulation;
};
// CSR_SetRadioTxstart sends this preset and CSR_SetTxStart sends the one below; both transmit at
// kTestFrequencyMhz.
constexpr TxStart kRadioTxstart = {63, 0, 1};
constexpr TxStart kTxStart = {50, 255, 0};
// teRadTxCwStart takes a channel rather than MHz, and 39 names the same 2441 MHz as
// kTestFrequencyMhz.
constexpr uint16_t kCwChannel = 39;
constexpr uint16_t kCwPower = 9;

// The trim is taken from words[0] whatever the status. The buffer starts zeroed, so a failed or
// empty read leaves 0, and each caller checks the returned status before using the trim.
TeStatus ReadTrim(TeHandle handle, uint16_t& trim)
{
    uint16_t words[kTrimReadWords] = {};
    uint16_t count = 0;
    TeStatus status = psRead(handle, kKeyCrystalTrim, kPsStorePersistent, kTrimReadWords, words, &count);
    trim = words[0];
    return status;
}

// Writes one word to key 502 and hands back the engine's raw status for the caller to judge.
TeStatus WriteTrim(TeHandle handle, uint16_t trim)
{
    return psWrite(handle, kKeyCrystalTrim, kPsStorePersistent, 1, &trim);
}

// One trim step, wrapping at 16 bits. The chip takes the new trim at its next reset.
int StepTrim(TeHandle handle, int step)
{
    if (handle == 0) return kFailed;
    uint16_t trim = 0;
    if (!IsOne(ReadTrim(handle, trim))) return kFailed;
    // The sum is cast to 16 bits, so it wraps: trim 0 with step -1 writes 65535, and 65535 with
    // step +1 writes 0.
    return IsOne(WriteTrim(handle, static_cast<uint16_t>(trim + step)));
}

}  // namespace

int CVarro_CSRTestEngine::CSR_GetFrequency(int* trim)
{
    // The stored trim word is returned, not a frequency; as an unsigned 16-bit value it reaches
    // the caller as 0 to 65535.
    if (m_handle == 0 || !trim) return kFailed;
    uint16_t word = 0;
    if (!IsOne(ReadTrim(m_handle, word))) return kFailed;
    *trim = word;
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_AddFrequency() { return StepTrim(m_handle, +1); }

int CVarro_CSRTestEngine::CSR_DecFrequency() { return StepTrim(m_handle, -1); }

// Unlike CSR_GetFrequency, this makes no connection check first. A refused write returns before
// any reset is asked for, so the chip keeps its old trim.
int CVarro_CSRTestEngine::CSR_SetCrystalTrim(int trim)
{
    // The warm reset makes the chip take the new trim now.
    if (!IsOne(WriteTrim(m_handle, Word(trim)))) return kFailed;
    return IsOne(bccmdSetWarmReset(m_handle, kTrimResetWait));
}

int CVarro_CSRTestEngine::CSR_SetTrimOffset(int offset)
{
    const uint16_t word = Word(offset);
    return IsOne(psWrite(m_handle, kKeyTrimOffset, kPsStorePersistent, 1, &word));
}

int CVarro_CSRTestEngine::CSR_SetradiotestCfgxtalFtrim(int trim)
{
    // The call is made even without a connection; only its result needs one.
    TeStatus status = radiotestCfgXtalFtrim(m_handle, Word(trim));
    // Even when the engine reports 1, a zero handle makes the result kFailed.
    return IsOne(status) && m_handle != 0 ? kSucceeded : kFailed;
}

int CVarro_CSRTestEngine::CSR_CalcXtalOffset(float first, float second, short* offset)
{
    if (!offset) return kFailed;
    int16_t value = 0;
    // The two float readings are widened to double for the engine, and offset is written only when
    // the status passes.
    if (!IsOne(radiotestCalcXtalOffset(static_cast<double>(first), static_cast<double>(second), &value)))
        return kFailed;
    *offset = value;
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_LoadCapacitance(unsigned short capacitance)
{
    return IsOne(teMcSetXtalLoadCapacitance(m_handle, capacitance));
}

int CVarro_CSRTestEngine::CSR_SetXtalFreqTrim(unsigned short trim, short* result)
{
    return IsOne(teMcSetXtalFreqTrim(m_handle, trim, result));
}

int CVarro_CSRTestEngine::CSR_SetRadioTxstart()
{
    return IsOne(radiotestTxstart(m_handle, kTestFrequencyMhz, kRadioTxstart.internalPa, kRadioTxstart.externalPa,
                                  kRadioTxstart.modulation));
}

int CVarro_CSRTestEngine::CSR_SetTxStart()
{
    return IsOne(
        radiotestTxstart(m_handle, kTestFrequencyMhz, kTxStart.internalPa, kTxStart.externalPa, kTxStart.modulation));
}

int CVarro_CSRTestEngine::CSR_teRadTxCwStart() { return IsOne(teRadTxCwStart(m_handle, kCwChannel, kCwPower)); }

int CVarro_CSRTestEngine::CSR_SetRadiotestPause() { return IsOne(radiotestPause(m_handle)); }

int CVarro_CSRTestEngine::CSR_SetRadiotestCfgPkt(unsigned short type, unsigned short size)
{
    return IsOne(radiotestCfgPkt(m_handle, type, size));
}

int CVarro_CSRTestEngine::CSR_SetRadiotestCfgFreq(unsigned short txrxInterval, unsigned short loopbackOffset,
                                                  unsigned short reportInterval)
{
    return IsOne(radiotestCfgFreq(m_handle, txrxInterval, loopbackOffset, reportInterval));
}

int CVarro_CSRTestEngine::CSR_SetRadioTxdata1(unsigned short frequency, unsigned short internalPa,
                                              unsigned short externalPa)
{
    return IsOne(radiotestTxdata1(m_handle, frequency, internalPa, externalPa));
}

int CVarro_CSRTestEngine::CSR_SetRadiotestBer1(unsigned short frequency, unsigned char highSide,
                                               unsigned short attenuation, unsigned long sampleSize)
{
    return IsOne(radiotestBer1(m_handle, frequency, highSide, attenuation, static_cast<uint32_t>(sampleSize)));
}

int CVarro_CSRTestEngine::CSR_SetRadiohqGetBer(long timeout, unsigned long* ber)
{
    Through32 word(ber);
    // The timeout is narrowed to 32 bits before the call.
    return IsOne(hqGetBer(m_handle, static_cast<int32_t>(timeout), word.get()));
}

int CVarro_CSRTestEngine::CSR_SetRadiorefEpGetPaLevel(unsigned short frequency, double power, unsigned short* paLevel,
                                                      double* actual)
{
    return IsOne(refEpGetPaLevel(m_handle, frequency, power, paLevel, actual));
}

// The battery charger's keys, the charger switch and the chip's analogue readings.
#include "engine_status.h"

using namespace plover;

namespace {

constexpr uint16_t kKeyChargeCurrent = 923;
constexpr uint16_t kKeyChargerTrim = 951;
constexpr uint16_t kKeyChargerRTrim = 9625;
constexpr uint16_t kKeyChargerExtMode = 9633;
constexpr uint16_t kKeyChargerCalcVterm = 9654;

// The charger trim runs from 1 to 15.
constexpr uint16_t kChargerTrimMax = 15;
constexpr uint16_t kChargerTrimFloor = 1;
constexpr uint32_t kChargerResetWait = 0;

// External-mode setting by mode number; the chip encodes mode 2 as 99.
constexpr uint16_t kExtModeValues[] = {0, 1, 99};

TeStatus WriteWord(TeHandle handle, uint16_t key, uint16_t word)
{
    return psWrite(handle, key, kPsStorePersistent, 1, &word);
}

TeStatus ReadWord(TeHandle handle, uint16_t key, uint16_t& word)
{
    uint16_t count = 0;
    word = 0;
    return psRead(handle, key, kPsStorePersistent, 1, &word, &count);
}

}  // namespace

int CVarro_CSRTestEngine::CSR_ChargeDisable(bool disable)
{
    return IsOne(bccmdChargerDisable(m_handle, disable ? 1 : 0));
}

int CVarro_CSRTestEngine::CSR_SetChargeCurrent(int current)
{
    // A refused write is a failure: the headset would charge at its old current.
    return IsOne(WriteWord(m_handle, kKeyChargeCurrent, Word(current)));
}

int CVarro_CSRTestEngine::CSR_GetChargeCurrent(int* current)
{
    if (!current) return kFailed;
    uint16_t word = 0;
    if (!IsOne(ReadWord(m_handle, kKeyChargeCurrent, word))) return kFailed;
    *current = word;
    return kSucceeded;
}

int CVarro_CSRTestEngine::CSR_SetChargeExtMode(int mode)
{
    if (mode < 0 || mode >= static_cast<int>(sizeof kExtModeValues / sizeof kExtModeValues[0])) return kFailed;
    return IsOne(WriteWord(m_handle, kKeyChargerExtMode, kExtModeValues[mode]));
}

int CVarro_CSRTestEngine::CSR_SetChargeTrimRTrim(int trim)
{
    return IsOne(WriteWord(m_handle, kKeyChargerRTrim, Word(trim)));
}

int CVarro_CSRTestEngine::CSR_SetChargeTrimBC5(int trim)
{
    return IsOne(WriteWord(m_handle, kKeyChargerTrim, Word(trim)));
}

int CVarro_CSRTestEngine::CSR_SetChargeCALCVterm(int vterm)
{
    return IsOne(WriteWord(m_handle, kKeyChargerCalcVterm, Word(vterm)));
}

int CVarro_CSRTestEngine::CSR_BatteryParam_SetMax()
{
    if (m_handle == 0) return kFailed;
    if (!IsPositive(WriteWord(m_handle, kKeyChargerTrim, kChargerTrimMax))) return kFailed;
    // Only a trim that reads back as written is worth a reset; any other read-back
    // means the chip did not take it.
    uint16_t readBack = 0;
    if (!IsPositive(ReadWord(m_handle, kKeyChargerTrim, readBack)) || readBack != kChargerTrimMax) return kFailed;
    return IsPositive(bccmdSetWarmReset(m_handle, kChargerResetWait));
}

int CVarro_CSRTestEngine::CSR_BatteryParam_Des(int* trim)
{
    if (m_handle == 0 || !trim) return kFailed;
    uint16_t word = 0;
    if (!IsOne(ReadWord(m_handle, kKeyChargerTrim, word))) return kFailed;
    // The trim does not go below its floor; at the floor nothing is written.
    if (word > kChargerTrimFloor && !IsPositive(WriteWord(m_handle, kKeyChargerTrim, static_cast<uint16_t>(word - 1))))
        return kFailed;
    if (!IsOne(ReadWord(m_handle, kKeyChargerTrim, word))) return kFailed;
    *trim = word;
    return IsPositive(bccmdSetWarmReset(m_handle, kChargerResetWait));
}

int CVarro_CSRTestEngine::CSR_GetBC5BatteryVoltage(unsigned short* voltage)
{
    return IsOne(bccmdBC5MMGetBatteryVoltage(m_handle, voltage));
}

int CVarro_CSRTestEngine::CSR_GetADC(unsigned short channel, unsigned short* value)
{
    return IsOne(bccmdGetAdc(m_handle, channel, value));
}

int CVarro_CSRTestEngine::CSR_GetVrefADC(unsigned short* value, unsigned char* extra)
{
    return IsOne(bccmdGetVrefAdc(m_handle, value, extra));
}

int CVarro_CSRTestEngine::CSR_GetVrefConstant(unsigned short* value)
{
    return IsOne(bccmdGetVrefConstant(m_handle, value));
}

int CVarro_CSRTestEngine::CSR_GetAIO(int line, unsigned short* value)
{
    if (!value) return kFailed;
    uint16_t word = 0;
    uint16_t resolution = 0;
    if (!IsOne(bccmdGetAio(m_handle, Word(line), &word, &resolution))) return kFailed;
    *value = word;
    return kSucceeded;
}

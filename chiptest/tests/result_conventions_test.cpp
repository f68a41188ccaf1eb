// How every operation judges the engine's status, and which operations need an open
// connection. Each row names the engine call whose status is replaced, and the rule:
// =1, > 0, non-zero, or the low 16 bits equal to 1.
#include <fstream>
#include <functional>

#include "plover_fixture.h"

using namespace plovertest;
using ::testing::IsEmpty;

namespace {

// The four ways an operation can turn the engine's status into success; each row picks the one its
// operation applies to its faulted call.
enum class Rule { kOne, kPositive, kNonZero, kLow16 };

// Computes what an operation should return for a given engine status, as 1 or 0. The status is
// first cut to 32 bits, then the rule is applied. Some worked cases: 0x10001 gives 0 under kOne
// but 1 under kLow16; -1 gives 1 only under kNonZero; 0x20000 gives 1 under kPositive and kNonZero
// but 0 under kLow16.
int Expected(Rule rule, long long status)
{
    // Only the low 32 bits take part; every status the tests inject fits in them.
    int32_t s = static_cast<int32_t>(status);
    switch (rule) {
    case Rule::kOne: return s == 1;
    case Rule::kPositive: return s > 0;
    case Rule::kNonZero: return s != 0;
    // The cast to unsigned makes the mask well defined for negative statuses: -1 becomes
    // 0xFFFFFFFF, its low 16 bits are 0xFFFF, and the rule gives 0.
    case Rule::kLow16: return (static_cast<uint32_t>(s) & 0xFFFF) == 1;
    }
    // Reached only for a value outside the four enumerators; -1 matches no operation's 0 or 1, so
    // such a row would fail.
    return -1;
}

using Operation = std::function<int(CVarro_CSRTestEngine&)>;

// One case of the main test: the operation under test, the engine call whose status is replaced,
// which call of that name is hit, the rule the operation should apply, and how to run it.
struct Row {
    const char* operation;
    const char* function;  // the engine call given the status
    // Counted from 1. For example, ClearPairDevice is judged on its fourth psClear and
    // QuillonClearPairDevice on its ninth.
    int nth;               // which of its calls in the operation
    Rule rule;
    // Receives the test's engine. Rows for the free EX_CSR_ functions ignore it, and rows for
    // member operations call through it.
    Operation run;
};

class ResultConventions : public PloverFixture {
protected:
    // Seeds the simulated store so that each operation's other calls succeed, which leaves the
    // faulted call as the only thing deciding the result.
    void SetUp() override
    {
        PloverFixture::SetUp();
        // Keys and state that the operations' other calls need to succeed.
        SetKey(600, {1, 2});
        // The unchecked test's journal strings show which operations touch several of these keys:
        // 264 for ReadLocalName, 502 for SetCrystalTrim, 923 for SetChargeCurrent and 973 for
        // SetBootMode. They also show 665 for SetA2DPVolume and 8840 for Set_Sec_Code and
        // Get_Sec_Code.
        SetKey(264, {0x6261});
        SetKey(502, {20, 0});
        SetKey(665, {0, 0, 0, 0, 0, 0});
        SetKey(923, {100});
        // The main test writes this value again before every case, so an earlier case's write
        // cannot change what a later one reads.
        SetKey(951, {15});
        SetKey(973, {1});
        SetKey(8840, {1, 2, 3, 4, 5});
        SetKey(8820, {6, 7, 8, 9, 10, 11});
        SetKey(658, {1, 2, 3, 4, 5, 6, 7, 8});
        // The entry that the tePsAudioRead and tePsAudioWrite rows address with 0x90001.
        SetKey(16, 0x90001, {1});
        // A one-line file in the test directory, so MergeFile has an entry to merge.
        m_psr = m_dir + "/keys.psr";
        std::ofstream(m_psr) << "&0259 = 0001\n";
        // A customer key has to be set, otherwise bccmdSetSpiLockCustomerKey sends nothing and
        // returns 0 whatever status is injected. The SPI lock tests show this.
        const unsigned long key[4] = {1, 2, 3, 4};
        CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(key);
    }
    void TearDown() override
    {
        // The key is set through a static call and stays set for the whole class, so it is cleared
        // here before the next test runs.
        CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(nullptr);
        m_engine.CSR_CloseDevice();
        PloverFixture::TearDown();
    }
    // Opens the fixture's connection, which the EX_CSR_ functions use, and then a USB debug
    // connection on m_engine. Rows of both kinds then have a device.
    void OpenBoth()
    {
        Open();
        m_engine.CSR_CloseDevice();
        char device[] = "1";
        // The open is expected to report 1. An ASSERT here ends only this helper, not the calling
        // test.
        ASSERT_EQ(m_engine.CSR_OpenUSBDevice(kTeTransportUsbDebug, device), 1);
    }

    std::vector<Row> Rows();

    CVarro_CSRTestEngine m_engine;
    std::string m_psr;
    // Large enough to hold two 64-word halves, because tePsRead and tePsAudioRead are given w and
    // w + 64 as separate outputs.
    unsigned short m_words[128] = {};
    // Input words for WritePSK and RAMWritePSK; each of them writes two.
    int m_items[4] = {1, 2, 3, 4};
    // Eleven ints, exactly what Get_Sec_Code fills through i to i + 10.
    int m_ints[11] = {};
    unsigned long m_longs[2] = {};
    char m_text[1024] = {};
};

// Builds the table of cases. The lambdas capture raw pointers into this fixture's buffers, so the
// rows are valid only while the fixture lives. A multi-step operation gets one row for each engine
// call, so each step's status is tested on its own.
std::vector<Row> ResultConventions::Rows()
{
    unsigned short* w = m_words;
    int* items = m_items;
    int* i = m_ints;
    unsigned long* l = m_longs;
    char* text = m_text;
    // Copied, so the lambda owns its path and no longer depends on the fixture's member.
    std::string psr = m_psr;
    using E = CVarro_CSRTestEngine&;
    return {
        // Connection, resets, test modes, host link
        {"SetWarmReset", "bccmdSetWarmReset", 1, Rule::kOne, [](E) { return EX_CSR_SetWarmReset(); }},
        {"SetColdReset", "psWriteVmDisable", 1, Rule::kOne, [](E) { return EX_CSR_SetColdReset(); }},
        {"SetColdReset", "bccmdSetColdReset", 1, Rule::kOne, [](E) { return EX_CSR_SetColdReset(); }},
        {"SetQccColdReset", "bccmdSetColdReset", 1, Rule::kOne, [](E e) { return e.CSR_SetQccColdReset(); }},
        {"teReset", "teChipReset", 1, Rule::kOne, [](E e) { return e.CSR_teReset(1); }},
        {"SetIntoTestMode", "bccmdEnableDeviceConnect", 1, Rule::kOne, [](E) { return EX_CSR_SetIntoTestMode(); }},
        {"SetIntoTestMode", "bccmdEnableDeviceUnderTestMode", 1, Rule::kOne,
         [](E) { return EX_CSR_SetIntoTestMode(); }},
        {"EnterDUTMode", "bccmdEnableDeviceConnect", 1, Rule::kOne, [](E) { return EX_CSR_EnterDUTMode(); }},
        {"EnterDUTMode", "bccmdEnableDeviceUnderTestMode", 1, Rule::kOne, [](E) { return EX_CSR_EnterDUTMode(); }},
        {"VMDisable", "psWriteVmDisable", 1, Rule::kOne, [](E) { return EX_CSR_VMDisable(1); }},
        {"GetVMDisableStatus", "psReadVmDisable", 1, Rule::kOne, [i](E) { return EX_CSR_GetVMDisableStatus(i); }},
        {"SetBaudRate", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetBaudRate(0); }},
        {"SetHostInterface", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetHostInterface(1); }},
        {"SetBootMode", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetBootMode(1); }},
        {"GetBootMode", "psRead", 1, Rule::kOne, [i](E) { return EX_CSR_GetBootMode(i); }},
        // Chip identity
        {"GetChipInfo", "bccmdGetChipRevision", 1, Rule::kOne, [text](E) { return EX_CSR_GetChipInfo(text); }},
        {"bccmdGetChipRevision", "bccmdGetChipRevision", 1, Rule::kOne,
         [w](E) { return EX_CSR_bccmdGetChipRevision(w); }},
        {"bccmdGetChipVersion", "bccmdGetChipVersion", 1, Rule::kOne, [w](E) { return EX_CSR_bccmdGetChipVersion(w); }},
        {"bccmdGetChipAnaVer", "bccmdGetChipAnaVer", 1, Rule::kOne,
         [text](E) {
             // The text buffer is reused as bytes for the three separate single-byte outputs.
             unsigned char* b = reinterpret_cast<unsigned char*>(text);
             return EX_CSR_bccmdGetChipAnaVer(b, b + 1, b + 2);
         }},
        {"bccmdGetChipId", "teGetChipId", 1, Rule::kOne, [l](E e) { return e.CSR_bccmdGetChipId(l); }},
        {"teGetChipDisplayName", "teGetChipDisplayName", 1, Rule::kOne,
         [text](E) { return EX_CSR_teGetChipDisplayName(text); }},
        // Persistent store and identity
        {"ReadPSK", "psRead", 1, Rule::kOne, [w](E) { return EX_CSR_ReadPSK(600, 2, w); }},
        {"WritePSK", "psWrite", 1, Rule::kOne, [items](E) { return EX_CSR_WritePSK(600, 2, items); }},
        {"RAMWritePSK", "psWrite", 1, Rule::kLow16, [items](E) { return EX_CSR_RAMWritePSK(600, 2, items); }},
        {"DeletePSK", "psClear", 1, Rule::kOne, [](E) { return EX_CSR_DeletePSK(600); }},
        {"SetPSKZero", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetPSKZero(600, 3); }},
        {"MergeFile", "psMergeFromFile", 1, Rule::kPositive,
         [psr](E) {
             // MergeFile takes a writable char pointer. Each run works on a fresh copy, so the
             // captured path is never changed between cases.
             std::string path = psr;
             return EX_CSR_MergeFile(&path[0]);
         }},
        {"tePsRead", "tePsRead", 1, Rule::kOne, [w](E e) { return e.CSR_tePsRead(600, 2, w, w + 64); }},
        {"tePsWrite", "tePsWrite", 1, Rule::kOne, [w](E e) { return e.CSR_tePsWrite(600, 2, w); }},
        {"tePsAudioRead", "tePsAudioRead", 1, Rule::kOne,
         [w](E e) { return e.CSR_tePsAudioRead(0x90001, 2, w, w + 64); }},
        {"tePsAudioWrite", "tePsAudioWrite", 1, Rule::kOne, [w](E e) { return e.CSR_tePsAudioWrite(0x90001, 2, w); }},
        {"GetBDAddress", "psReadBdAddr", 1, Rule::kOne, [text](E) { return EX_CSR_GetBDAddress(text); }},
        {"SetBDAddress", "psWriteBdAddr", 1, Rule::kPositive, [](E) { return EX_CSR_SetBDAddress("00025B00A5A5"); }},
        {"ReadLocalName", "psRead", 1, Rule::kOne, [text](E) { return EX_CSR_ReadLocalName(text); }},
        {"WriteLocalName", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_WriteLocalName(CString("abc")); }},
        {"RAMSetDUFProductID", "psWrite", 1, Rule::kLow16, [](E) { return EX_CSR_RAMSetDUFProductID(); }},
        // Crystal trim and radio test
        {"GetFrequency", "psRead", 1, Rule::kOne, [i](E) { return EX_CSR_GetFrequency(i); }},
        {"AddFrequency", "psRead", 1, Rule::kOne, [](E) { return EX_CSR_AddFrequency(); }},
        {"AddFrequency", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_AddFrequency(); }},
        {"DecFrequency", "psRead", 1, Rule::kOne, [](E) { return EX_CSR_DecFrequency(); }},
        {"DecFrequency", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_DecFrequency(); }},
        {"SetCrystalTrim", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetCrystalTrim(20); }},
        {"SetCrystalTrim", "bccmdSetWarmReset", 1, Rule::kOne, [](E) { return EX_CSR_SetCrystalTrim(20); }},
        {"SetTrimOffset", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetTrimOffset(1); }},
        {"SetradiotestCfgxtalFtrim", "radiotestCfgXtalFtrim", 1, Rule::kOne,
         [](E) { return EX_CSR_SetradiotestCfgxtalFtrim(1); }},
        {"CalcXtalOffset", "radiotestCalcXtalOffset", 1, Rule::kOne,
         [w](E) { return EX_CSR_CalcXtalOffset(2441.0f, 2441.0f, reinterpret_cast<short*>(w)); }},
        {"LoadCapacitance", "teMcSetXtalLoadCapacitance", 1, Rule::kOne, [](E e) { return e.CSR_LoadCapacitance(5); }},
        {"SetXtalFreqTrim", "teMcSetXtalFreqTrim", 1, Rule::kOne,
         [w](E e) { return e.CSR_SetXtalFreqTrim(1, reinterpret_cast<short*>(w)); }},
        {"SetRadioTxstart", "radiotestTxstart", 1, Rule::kOne, [](E) { return EX_CSR_SetRadioTxstart(); }},
        {"SetTxStart", "radiotestTxstart", 1, Rule::kOne, [](E) { return EX_CSR_SetTxStart(); }},
        {"teRadTxCwStart", "teRadTxCwStart", 1, Rule::kOne, [](E e) { return e.CSR_teRadTxCwStart(); }},
        {"SetRadiotestPause", "radiotestPause", 1, Rule::kOne, [](E e) { return e.CSR_SetRadiotestPause(); }},
        {"SetRadiotestCfgPkt", "radiotestCfgPkt", 1, Rule::kOne, [](E e) { return e.CSR_SetRadiotestCfgPkt(1, 2); }},
        {"SetRadiotestCfgFreq", "radiotestCfgFreq", 1, Rule::kOne,
         [](E e) { return e.CSR_SetRadiotestCfgFreq(1, 2, 3); }},
        {"SetRadioTxdata1", "radiotestTxdata1", 1, Rule::kOne, [](E e) { return e.CSR_SetRadioTxdata1(2402, 2, 3); }},
        {"SetRadiotestBer1", "radiotestBer1", 1, Rule::kOne,
         [](E e) { return e.CSR_SetRadiotestBer1(2402, 0, 0, 10); }},
        {"SetRadiohqGetBer", "hqGetBer", 1, Rule::kOne, [l](E e) { return e.CSR_SetRadiohqGetBer(10, l); }},
        {"SetRadiorefEpGetPaLevel", "refEpGetPaLevel", 1, Rule::kOne,
         [w](E e) {
             // Receives a further output the row does not check; the result alone decides the
             // case.
             double actual = 0;
             return e.CSR_SetRadiorefEpGetPaLevel(2441, 0.0, w, &actual);
         }},
        // Configuration store
        {"teConfigCacheInit", "teConfigCacheInit", 1, Rule::kOne, [](E e) { return e.CSR_teConfigCacheInit("x"); }},
        {"teConfigCacheRead", "teConfigCacheRead", 1, Rule::kOne,
         [](E e) { return e.CSR_teConfigCacheRead(nullptr, 0); }},
        {"teConfigCacheReadItem", "teConfigCacheReadItem", 1, Rule::kOne,
         [text, l](E e) { return e.CSR_teConfigCacheReadItem("k", text, l); }},
        {"teConfigCacheWrite", "teConfigCacheWrite", 1, Rule::kOne,
         [](E e) { return e.CSR_teConfigCacheWrite(nullptr, 0); }},
        {"teConfigCacheWriteItem", "teConfigCacheWriteItem", 1, Rule::kOne,
         [](E e) { return e.CSR_teConfigCacheWriteItem("k", "v"); }},
        // Charger and analogue readings
        {"ChargeDisable", "bccmdChargerDisable", 1, Rule::kOne, [](E) { return EX_CSR_ChargeDisable(true); }},
        {"SetChargeCurrent", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetChargeCurrent(100); }},
        {"GetChargeCurrent", "psRead", 1, Rule::kOne, [i](E) { return EX_CSR_GetChargeCurrent(i); }},
        {"SetChargeExtMode", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetChargeExtMode(2); }},
        {"SetChargeTrimRTrim", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetChargeTrimRTrim(1); }},
        {"SetChargeTrimBC5", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetChargeTrimBC5(15); }},
        {"SetChargeCALCVterm", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetChargeCALCVterm(1); }},
        {"BatteryParam_SetMax", "psWrite", 1, Rule::kPositive, [](E) { return EX_CSR_BatteryParam_SetMax(); }},
        // (The read-back of BatteryParam_SetMax must also give 15, which a replaced status
        // cannot: its own test covers it.)
        {"BatteryParam_SetMax", "bccmdSetWarmReset", 1, Rule::kPositive,
         [](E) { return EX_CSR_BatteryParam_SetMax(); }},
        {"BatteryParam_Des", "psRead", 1, Rule::kOne, [i](E) { return EX_CSR_BatteryParam_Des(i); }},
        {"BatteryParam_Des", "psWrite", 1, Rule::kPositive, [i](E) { return EX_CSR_BatteryParam_Des(i); }},
        {"BatteryParam_Des", "psRead", 2, Rule::kOne, [i](E) { return EX_CSR_BatteryParam_Des(i); }},
        {"BatteryParam_Des", "bccmdSetWarmReset", 1, Rule::kPositive, [i](E) { return EX_CSR_BatteryParam_Des(i); }},
        {"GetBC5BatteryVoltage", "bccmdBC5MMGetBatteryVoltage", 1, Rule::kOne,
         [w](E) { return EX_CSR_GetBC5BatteryVoltage(w); }},
        {"GetAdc", "bccmdGetAdc", 1, Rule::kOne, [w](E) { return EX_CSR_GetAdc(1, w); }},
        {"GetVrefADC", "bccmdGetVrefAdc", 1, Rule::kOne,
         [w, text](E) { return EX_CSR_GetVrefADC(w, reinterpret_cast<unsigned char*>(text)); }},
        {"GetVrefConstant", "bccmdGetVrefConstant", 1, Rule::kOne, [w](E) { return EX_CSR_GetVrefConstant(w); }},
        {"GetAIO", "bccmdGetAio", 1, Rule::kOne, [w](E) { return EX_CSR_GetAIO(1, w); }},
        // PIOs and LEDs
        {"GetButtonStatus", "bccmdGetPio", 1, Rule::kPositive, [w](E) { return EX_CSR_GetButtonStatus(w); }},
        {"GETPIO8", "bccmdGetPio", 1, Rule::kPositive, [w](E) { return EX_CSR_GETPIO8(w); }},
        {"Set_PIO", "bccmdGetPio", 1, Rule::kPositive, [](E) { return EX_CSR_Set_PIO(3, 1); }},
        {"Set_PIO", "bccmdSetPio", 1, Rule::kPositive, [](E) { return EX_CSR_Set_PIO(3, 1); }},
        {"GetPIO32", "bccmdGetPio32", 1, Rule::kPositive, [l](E) { return EX_CSR_GetPIO32(l, l + 1); }},
        {"Set_PIO32", "bccmdGetPio32", 1, Rule::kPositive, [](E) { return EX_CSR_Set_PIO32(20, 1); }},
        {"Set_PIO32", "bccmdSetPio32", 1, Rule::kPositive, [](E) { return EX_CSR_Set_PIO32(20, 1); }},
        {"SETVIA", "bccmdSetPio", 1, Rule::kPositive, [](E) { return EX_CSR_SETVIA(1); }},
        {"tePioGet", "tePioGet", 1, Rule::kPositive, [l](E e) { return e.CSR_tePioGet(0, l, l + 1); }},
        {"tePioSet", "tePioSet", 1, Rule::kPositive, [l](E e) { return e.CSR_tePioSet(0, 1, 1, 1, l); }},
        {"TePIOMap", "tePioMap", 1, Rule::kPositive, [l](E e) { return e.CSR_TePIOMap(0, 1, 1, l); }},
        {"LED0", "bccmdLed0Enable", 1, Rule::kOne, [](E) { return EX_CSR_LED0(1); }},
        {"LED1", "bccmdLed1Enable", 1, Rule::kOne, [](E) { return EX_CSR_LED1(1); }},
        {"LED", "bccmdLedEnable", 1, Rule::kOne, [](E e) { return e.CSR_LED(2, 1); }},
        // Audio
        {"RadiotestPcmLb", "radiotestPcmLb", 1, Rule::kOne, [](E) { return EX_CSR_RadiotestPcmLb(); }},
        {"RadiotestStereoCodecLB", "radiotestStereoCodecLB", 1, Rule::kOne,
         [](E) { return EX_CSR_RadiotestStereoCodecLB(1); }},
        {"SetA2DPVolume", "psRead", 1, Rule::kOne, [](E) { return EX_CSR_SetA2DPVolume(true); }},
        {"SetA2DPVolume", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_SetA2DPVolume(true); }},
        {"SetAudioParam", "psWrite", 1, Rule::kPositive, [](E) { return EX_CSR_SetAudioParam(1); }},
        {"teAudioGetSource", "teAudioGetSource", 1, Rule::kOne,
         [w](E e) { return e.CSR_teAudioGetSource(1, 0, 0, w); }},
        {"teAudioGetSink", "teAudioGetSink", 1, Rule::kOne, [w](E e) { return e.CSR_teAudioGetSink(1, 0, 0, w); }},
        {"teAudioConnect", "teAudioConnect", 1, Rule::kOne,
         [w](E e) { return e.CSR_teAudioConnect(0x1100, 0x2100, w); }},
        {"teAudioDisconnect", "teAudioDisconnect", 1, Rule::kOne, [](E e) { return e.CSR_teAudioDisconnect(1); }},
        {"teAudioMicBiasConfigure", "teAudioMicBiasConfigure", 1, Rule::kOne,
         [](E e) { return e.CSR_teAudioMicBiasConfigure(0, 1, 2); }},
        // Product records and SPI lock
        {"Set_Sec_Code", "psWrite", 1, Rule::kOne,
         [](E) { return EX_CSR_Set_Sec_Code(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }},
        {"Set_Sec_Code", "psWrite", 2, Rule::kOne,
         [](E) { return EX_CSR_Set_Sec_Code(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }},
        {"Get_Sec_Code", "psRead", 1, Rule::kPositive,
         [i](E) {
             // Passes eleven separate outputs that cover the whole of m_ints.
             return EX_CSR_Get_Sec_Code(i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9, i + 10);
         }},
        {"Get_Sec_Code", "psRead", 2, Rule::kPositive,
         [i](E) {
             return EX_CSR_Get_Sec_Code(i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9, i + 10);
         }},
        {"Get_FW_Version_In_User8", "psRead", 1, Rule::kPositive,
         [i](E) { return EX_CSR_Get_FW_Version_In_User8(i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7); }},
        {"ClearPairDevice", "psClear", 4, Rule::kOne, [](E) { return EX_CSR_ClearPairDevice(); }},
        {"QuillonClearPairDevice", "psWrite", 1, Rule::kOne, [](E) { return EX_CSR_QuillonClearPairDevice(2, 1); }},
        {"QuillonClearPairDevice", "psClear", 9, Rule::kOne, [](E) { return EX_CSR_QuillonClearPairDevice(2, 1); }},
        {"bccmdGetSpiLockStatus", "bccmdGetSpiLockStatus", 1, Rule::kLow16,
         [w](E) { return EX_CSR_bccmdGetSpiLockStatus(w); }},
        {"bccmdSpiLockInitiateLock", "bccmdSpiLockInitiateLock", 1, Rule::kLow16,
         [](E) { return EX_CSR_bccmdSpiLockInitiateLock(); }},
        {"bccmdSetSpiLockCustomerKey", "bccmdSetSpiLockCustomerKey", 1, Rule::kLow16,
         [](E) { return EX_CSR_bccmdSetSpiLockCustomerKey(); }},
    };
}

// Runs every row against every status. Each time, the row's chosen call is made to report that
// status, and the operation's result must be what its rule gives.
TEST_F(ResultConventions, EveryOperationTestsTheStatusByItsRule)
{
    // Chosen so that each pair of rules disagrees somewhere. 1 passes every rule and 0 fails every
    // rule. 2 passes only kPositive and kNonZero, as does 0x20000. 0x10001 passes all rules except
    // kOne, and -1 passes only kNonZero.
    const long long statuses[] = {1, 2, 0x10001, 0, -1, 0x20000};
    OpenBoth();
    // Hundreds of calls: the journal would only slow the state file down.
    ASSERT_TRUE(simheadset::SetJournal(false));
    // The rows are built once, after OpenBoth, and every case reuses the fixture's buffers.
    for (const Row& row : Rows()) {
        for (long long status : statuses) {
            SCOPED_TRACE(std::string(row.operation) + ": " + row.function + " #" + std::to_string(row.nth) +
                         " returns " + std::to_string(status));
            ASSERT_TRUE(simheadset::EditHeadset([&](HeadsetState& s) {
                // assign replaces the whole list, so only this case's fault is active and none is
                // left over from the case before.
                s.faults.assign(1, simheadset::Fault{row.function, row.nth, status, 0});
                s.ps[{kPsStorePersistent, 951}] = {15};
            }));
            // The operation's return has to equal the rule's verdict exactly, so any non-zero
            // success other than 1 would not match.
            EXPECT_EQ(row.run(m_engine), Expected(row.rule, status));
        }
    }
}

// Closing succeeds on any non-zero status. Whatever the status, the handle is dropped, so a second
// close finds nothing to close.
TEST_F(ResultConventions, CloseSucceedsOnAnyNonZeroStatus)
{
    // 2 and -1 show that any non-zero status counts as success; 0 is the only failure.
    for (long long status : {1LL, 2LL, -1LL, 0LL}) {
        SCOPED_TRACE(status);
        // The connection is opened again on each pass, because the previous pass's close dropped
        // it.
        Open();
        Fail("closeTestEngine", status);
        EXPECT_EQ(EX_CSR_CloseDevice(), Expected(Rule::kNonZero, status));
        EXPECT_EQ(EX_CSR_CloseDevice(), 0) << "the handle is forgotten either way";
        // Without this, the injected close fault would still be active for the next pass's open
        // and close.
        ASSERT_TRUE(simheadset::ClearFaults());
    }
}

// With no connection, these operations must return 0 and must not reach the engine at all.
TEST_F(ResultConventions, CheckedOperationsCallNothingWithoutAConnection)
{
    // Never opened, so the member operations in the list have no connection.
    CVarro_CSRTestEngine closed;
    unsigned short w[4] = {};
    unsigned long l[2] = {};
    int i[4] = {};
    char text[16] = {};
    std::vector<std::pair<const char*, std::function<int()>>> checked = {
        {"CloseDevice", [] { return EX_CSR_CloseDevice(); }},
        {"SetWarmReset", [] { return EX_CSR_SetWarmReset(); }},
        {"SetQccColdReset", [&] { return closed.CSR_SetQccColdReset(); }},
        {"SetIntoTestMode", [] { return EX_CSR_SetIntoTestMode(); }},
        {"GetVMDisableStatus", [&] { return EX_CSR_GetVMDisableStatus(i); }},
        {"SetBaudRate", [] { return EX_CSR_SetBaudRate(1); }},
        {"SetHostInterface", [] { return EX_CSR_SetHostInterface(1); }},
        {"GetBootMode", [&] { return EX_CSR_GetBootMode(i); }},
        {"GetBDAddress", [&] { return EX_CSR_GetBDAddress(text); }},
        {"SetBDAddress", [] { return EX_CSR_SetBDAddress("00025B00A5A5"); }},
        {"GetFrequency", [&] { return EX_CSR_GetFrequency(i); }},
        {"AddFrequency", [] { return EX_CSR_AddFrequency(); }},
        {"DecFrequency", [] { return EX_CSR_DecFrequency(); }},
        {"BatteryParam_SetMax", [] { return EX_CSR_BatteryParam_SetMax(); }},
        {"BatteryParam_Des", [&] { return EX_CSR_BatteryParam_Des(i); }},
        {"GetButtonStatus", [&] { return EX_CSR_GetButtonStatus(w); }},
        {"GETPIO8", [&] { return EX_CSR_GETPIO8(w); }},
        {"GetPIO32", [&] { return EX_CSR_GetPIO32(l, l + 1); }},
        {"tePioGet", [&] { return closed.CSR_tePioGet(0, l, l + 1); }},
        {"tePioSet", [&] { return closed.CSR_tePioSet(0, 1, 1, 1, l); }},
        {"TePIOMap", [&] { return closed.CSR_TePIOMap(0, 1, 1, l); }},
        {"LED0", [] { return EX_CSR_LED0(1); }},
        {"LED1", [] { return EX_CSR_LED1(1); }},
        {"LED", [&] { return closed.CSR_LED(0, 1); }},
    };
    for (const auto& entry : checked) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(entry.second(), 0);
    }
    // An empty journal shows that not one of the listed operations made an engine call.
    EXPECT_THAT(simheadset::Journal(), IsEmpty());
}

// These operations make engine calls even without a connection, passing handle 0. Each entry's
// name is the exact journal line expected for the operation's first call.
TEST_F(ResultConventions, UncheckedOperationsPassHandleZeroToTheEngine)
{
    unsigned short w[4] = {};
    int i[11] = {};
    char text[16] = {};
    int items[2] = {1, 2};
    std::vector<std::pair<std::string, std::function<int()>>> unchecked = {
        {"psWriteVmDisable(0, 0)", [] { return EX_CSR_SetColdReset(); }},
        {"bccmdEnableDeviceConnect(0)", [] { return EX_CSR_EnterDUTMode(); }},
        {"psWriteVmDisable(0, 1)", [] { return EX_CSR_VMDisable(1); }},
        {"psWrite(0, 973, 1, 1)", [] { return EX_CSR_SetBootMode(1); }},
        {"bccmdGetChipRevision(0, &)", [&] { return EX_CSR_GetChipInfo(text); }},
        {"psRead(0, 600, 1, 2)", [&] { return EX_CSR_ReadPSK(600, 2, w); }},
        {"psWrite(0, 600, 1, 2)", [&] { return EX_CSR_WritePSK(600, 2, items); }},
        {"psClear(0, 600, 0)", [] { return EX_CSR_DeletePSK(600); }},
        {"psRead(0, 264, 1, 30)", [&] { return EX_CSR_ReadLocalName(text); }},
        {"psWrite(0, 502, 1, 1)", [] { return EX_CSR_SetCrystalTrim(1); }},
        {"radiotestTxstart(0, 2441, 63, 0, 1)", [] { return EX_CSR_SetRadioTxstart(); }},
        {"bccmdChargerDisable(0, 1)", [] { return EX_CSR_ChargeDisable(true); }},
        {"psWrite(0, 923, 1, 1)", [] { return EX_CSR_SetChargeCurrent(1); }},
        {"bccmdGetAio(0, 1, &, &)", [&] { return EX_CSR_GetAIO(1, w); }},
        {"bccmdGetPio(0, &, &)", [] { return EX_CSR_Set_PIO(1, 1); }},
        {"bccmdGetPio32(0, &, &)", [] { return EX_CSR_Set_PIO32(20, 1); }},
        {"bccmdSetPio(0, 16, 512)", [] { return EX_CSR_SETVIA(1); }},
        {"bccmdMapPio32(0, 268435455, 0, &)", [] { return EX_CSR_SetAudioEnable32(); }},
        {"radiotestPcmLb(0, 0)", [] { return EX_CSR_RadiotestPcmLb(); }},
        {"psRead(0, 665, 1, 6)", [] { return EX_CSR_SetA2DPVolume(true); }},
        {"psWrite(0, 8840, 1, 5)", [] { return EX_CSR_Set_Sec_Code(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11); }},
        {"psRead(0, 8840, 1, 5)",
         [&] { return EX_CSR_Get_Sec_Code(i, i + 1, i + 2, i + 3, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9, i + 10); }},
        {"psClear(0, 691, 1)", [] { return EX_CSR_ClearPairDevice(); }},
        {"psWrite(0, 691, 1, 1)", [] { return EX_CSR_QuillonClearPairDevice(1, 1); }},
        {"bccmdGetSpiLockStatus(0, &)", [&] { return EX_CSR_bccmdGetSpiLockStatus(w); }},
    };
    for (const auto& entry : unchecked) {
        SCOPED_TRACE(entry.first);
        // Cleared for each entry, so the first journal line belongs to this operation.
        ASSERT_TRUE(simheadset::ClearJournal());
        EXPECT_EQ(entry.second(), 0);
        std::vector<std::string> calls = simheadset::Journal();
        // Checked before the first line is read, so an operation that made no call fails here
        // instead of reading past the end.
        ASSERT_FALSE(calls.empty());
        // The recorded line is the call with its arguments, followed by the status it returned,
        // which is 0 here.
        EXPECT_EQ(calls[0], entry.first + " = 0");
    }
}

}  // namespace

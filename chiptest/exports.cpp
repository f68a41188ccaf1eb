// The flat exports: each calls the method of its name on the library's one engine
// object. Without that object (its creation at load failed) each answers with its
// failure result and calls nothing.
#include "library_frame.h"

namespace {

// Parameters and Arguments are deduced apart, so an export may pass types that only convert to the
// method's parameters, such as an int where the method takes another type. Each argument is taken
// by value and converted when the member pointer is called. With no engine object, failure comes
// back and the method is never entered.
template <typename Result, typename... Parameters, typename... Arguments>
Result ForwardOr(Result failure, Result (CVarro_CSRTestEngine::*method)(Parameters...), Arguments... arguments)
{
    return g_pTestEngine ? (g_pTestEngine->*method)(arguments...) : failure;
}

// For the int methods the failure value is 0, the library's kFailed, so a missing engine object
// looks like any failed operation.
template <typename... Parameters, typename... Arguments>
int Forward(int (CVarro_CSRTestEngine::*method)(Parameters...), Arguments... arguments)
{
    return ForwardOr(0, method, arguments...);
}

using E = CVarro_CSRTestEngine;

}  // namespace

extern "C" {

// --- Connection, resets, test modes, host link -----------------------------------------
int EX_CSR_OpenUSBDevice(long transport, char* device) { return Forward(&E::CSR_OpenUSBDevice, transport, device); }
// Every open export stores the handle it gets in the one shared object, so each later export works
// on the connection opened last.
int EX_CSR_OpenDeviceSPI() { return Forward(&E::CSR_OpenDeviceSPI); }
// Ports 0 to 8 get a multi-SPI mask; any other port is still opened, with mask 0.
int EX_CSR_OpenDeviceUSBSPI(int port) { return Forward(&E::CSR_OpenDeviceUSBSPI, port); }
// Only this open records a failure text when the handle is zero; the USB and SPI opens just return
// 0.
int EX_CSR_OpenDevice(const char* port, int dataRate, int retryTimeout)
{
    return Forward(&E::CSR_OpenDevice, port, dataRate, retryTimeout);
}
// Answers 0 when no handle is open; otherwise the handle is cleared even if the engine's close
// returns 0.
int EX_CSR_CloseDevice() { return Forward(&E::CSR_CloseDevice); }
// The warm reset is requested with a wait of 100 and fails at once on a zero handle.
int EX_CSR_SetWarmReset() { return Forward(&E::CSR_SetWarmReset); }
// Writes the application's disable flag as 0 first and skips the cold reset if that write is not
// answered with 1. Unlike the warm reset, it does not test for a zero handle.
int EX_CSR_SetColdReset() { return Forward(&E::CSR_SetColdReset); }
// Makes the same two engine calls as EX_CSR_EnterDUTMode, but this one also fails on a zero handle
// and leaves a failure text naming the step that failed.
int EX_CSR_SetIntoTestMode() { return Forward(&E::CSR_SetIntoTestMode); }
// Stops after the first engine call that does not return 1, and records no failure text.
int EX_CSR_EnterDUTMode() { return Forward(&E::CSR_EnterDUTMode); }
// Any non-zero disable is sent as 1, so 5 and 1 behave alike.
int EX_CSR_VMDisable(int disable) { return Forward(&E::CSR_VMDisable, disable); }
// A null pointer or a zero handle gives 0 without touching *disabled; on success *disabled is 0 or
// 1.
int EX_CSR_GetVMDisableStatus(int* disabled) { return Forward(&E::CSR_GetVMDisableStatus, disabled); }
// rate is ignored: the method always writes the 115 200 baud encoding to the host UART key of the
// persistent store.
int EX_CSR_SetBaudRate(int rate) { return Forward(&E::CSR_SetBaudRate, rate); }
// Only the low 16 bits of link are written, so 0x10001 is stored as 1.
int EX_CSR_SetHostInterface(int link) { return Forward(&E::CSR_SetHostInterface, link); }
int EX_CSR_SetBootMode(int mode) { return Forward(&E::CSR_SetBootMode, mode); }
// Reads one word of the boot mode key; *mode gets it zero-extended and is left alone on failure.
int EX_CSR_GetBootMode(int* mode) { return Forward(&E::CSR_GetBootMode, mode); }

// --- Chip identity -------------------------------------------------------------------------
int EX_CSR_GetChipInfo(char* name) { return Forward(&E::CSR_GetChipInfo, name); }
int EX_CSR_bccmdGetChipRevision(unsigned short* revision) { return Forward(&E::CSR_bccmdGetChipRevision, revision); }
int EX_CSR_bccmdGetChipVersion(unsigned short* version) { return Forward(&E::CSR_bccmdGetChipVersion, version); }
int EX_CSR_bccmdGetChipAnaVer(unsigned char* a, unsigned char* b, unsigned char* c)
{
    return Forward(&E::CSR_bccmdGetChipAnaVer, a, b, c);
}
int EX_CSR_teGetChipDisplayName(char* text) { return Forward(&E::CSR_teGetChipDisplayName, text); }

// --- Persistent store and device identity ------------------------------------------------
int EX_CSR_ReadPSK(int key, int count, unsigned short* words) { return Forward(&E::CSR_ReadPSK, key, count, words); }
int EX_CSR_WritePSK(int key, int count, int* items) { return Forward(&E::CSR_WritePSK, key, count, items); }
int EX_CSR_RAMWritePSK(int key, int count, int* items)
{
    // The RAM write returns bool, so the failure value is false and the result is mapped to 1 or 0
    // to match the other exports.
    return ForwardOr(false, &E::CSR_RAMpsWrite, key, count, items) ? 1 : 0;
}
int EX_CSR_DeletePSK(int key) { return Forward(&E::CSR_DeletePSK, key); }
int EX_CSR_SetPSKZero(int key, int count) { return Forward(&E::CSR_SetPSKZero, key, count); }
int EX_CSR_MergeFile(char* path) { return Forward(&E::CSR_MergeFile, path); }
int EX_CSR_GetBDAddress(char* text) { return Forward(&E::CSR_GetBDAddress, text); }
int EX_CSR_SetBDAddress(const char* text) { return Forward(&E::CSR_SetBDAddress, text); }
int EX_CSR_ASCII2Bin(char* text, int count, int* value) { return Forward(&E::CSR_ASCII2Bin, text, count, value); }
int EX_CSR_ReadLocalName(char* name) { return Forward(&E::CSR_ReadLocalName, name); }
// The method receives a copy of the caller's name.
int EX_CSR_WriteLocalName(CString name) { return Forward(&E::CSR_WriteLocalName, name); }
int EX_CSR_RAMSetDUFProductID() { return Forward(&E::CSR_RAMSetDUFProductID); }
int EX_CSR_teConfigCacheInit(const char* database) { return Forward(&E::CSR_teConfigCacheInit, database); }
int EX_CSR_teConfigCacheRead(const char* file, unsigned short flags)
{
    return Forward(&E::CSR_teConfigCacheRead, file, flags);
}
// *length goes in as the value buffer's size and comes back as the count delivered, NUL included,
// through a 32-bit word.
int EX_CSR_teConfigCacheReadItem(const char* key, char* value, unsigned long* length)
{
    return Forward(&E::CSR_teConfigCacheReadItem, key, value, length);
}
int EX_CSR_teConfigCacheWrite(const char* file, unsigned short flags)
{
    return Forward(&E::CSR_teConfigCacheWrite, file, flags);
}
int EX_CSR_teConfigCacheWriteItem(const char* key, const char* value)
{
    return Forward(&E::CSR_teConfigCacheWriteItem, key, value);
}

// --- Radio test and crystal trim --------------------------------------------------------
int EX_CSR_GetFrequency(int* trim) { return Forward(&E::CSR_GetFrequency, trim); }
int EX_CSR_AddFrequency() { return Forward(&E::CSR_AddFrequency); }
int EX_CSR_DecFrequency() { return Forward(&E::CSR_DecFrequency); }
int EX_CSR_SetCrystalTrim(int trim) { return Forward(&E::CSR_SetCrystalTrim, trim); }
int EX_CSR_SetTrimOffset(int offset) { return Forward(&E::CSR_SetTrimOffset, offset); }
int EX_CSR_SetradiotestCfgxtalFtrim(int trim) { return Forward(&E::CSR_SetradiotestCfgxtalFtrim, trim); }
int EX_CSR_CalcXtalOffset(float first, float second, short* offset)
{
    return Forward(&E::CSR_CalcXtalOffset, first, second, offset);
}
int EX_CSR_SetRadioTxstart() { return Forward(&E::CSR_SetRadioTxstart); }
int EX_CSR_SetTxStart() { return Forward(&E::CSR_SetTxStart); }
int EX_CSR_SetXtalFreqTrim(unsigned short trim, short* result)
{
    return Forward(&E::CSR_SetXtalFreqTrim, trim, result);
}

// --- Charger, battery and analogue readings -------------------------------------------
int EX_CSR_ChargeDisable(bool disable) { return Forward(&E::CSR_ChargeDisable, disable); }
int EX_CSR_SetChargeCurrent(int current) { return Forward(&E::CSR_SetChargeCurrent, current); }
int EX_CSR_GetChargeCurrent(int* current) { return Forward(&E::CSR_GetChargeCurrent, current); }
int EX_CSR_SetChargeExtMode(int mode) { return Forward(&E::CSR_SetChargeExtMode, mode); }
int EX_CSR_SetChargeTrimRTrim(int trim) { return Forward(&E::CSR_SetChargeTrimRTrim, trim); }
int EX_CSR_SetChargeTrimBC5(int trim) { return Forward(&E::CSR_SetChargeTrimBC5, trim); }
int EX_CSR_SetChargeCALCVterm(int vterm) { return Forward(&E::CSR_SetChargeCALCVterm, vterm); }
int EX_CSR_BatteryParam_SetMax() { return Forward(&E::CSR_BatteryParam_SetMax); }
int EX_CSR_BatteryParam_Des(int* trim) { return Forward(&E::CSR_BatteryParam_Des, trim); }
int EX_CSR_GetBC5BatteryVoltage(unsigned short* voltage) { return Forward(&E::CSR_GetBC5BatteryVoltage, voltage); }
int EX_CSR_GetAdc(unsigned short channel, unsigned short* value) { return Forward(&E::CSR_GetADC, channel, value); }
int EX_CSR_GetVrefADC(unsigned short* value, unsigned char* extra) { return Forward(&E::CSR_GetVrefADC, value, extra); }
int EX_CSR_GetVrefConstant(unsigned short* value) { return Forward(&E::CSR_GetVrefConstant, value); }
int EX_CSR_GetAIO(int line, unsigned short* value) { return Forward(&E::CSR_GetAIO, line, value); }

// --- PIOs, LEDs and audio --------------------------------------------------------------
// EX_CSR_GETPIO8 is this same function under its second name (an alias of the symbol).
int EX_CSR_GetButtonStatus(unsigned short* port) { return Forward(&E::CSR_GETPIO8, port); }
// An alias must name a function defined in this same translation unit, as the line above is; both
// names then share one address.
int EX_CSR_GETPIO8(unsigned short* port) __attribute__((alias("EX_CSR_GetButtonStatus")));
// This is the one int export whose result without the engine object is -1 rather than 0.
int EX_CSR_GetPIOPort(int line) { return ForwardOr(-1, &E::CSR_GetPIOPort, line); }
int EX_CSR_Set_PIO(int line, int on) { return Forward(&E::CSR_Set_PIO, line, on); }
int EX_CSR_GetPIO32(unsigned long* mask, unsigned long* value) { return Forward(&E::CSR_GetPIO32, mask, value); }
int EX_CSR_Set_PIO32(int line, int on) { return Forward(&E::CSR_Set_PIO32, line, on); }
int EX_CSR_SETVIA(int on) { return Forward(&E::CSR_SETVIA, on); }
int EX_CSR_SetAudioEnable32() { return Forward(&E::CSR_SetAudioEnable32); }
int EX_CSR_LED0(int on) { return Forward(&E::CSR_LED0, on); }
int EX_CSR_LED1(int on) { return Forward(&E::CSR_LED1, on); }
int EX_CSR_RadiotestPcmLb() { return Forward(&E::CSR_RadiotestPcmLb); }
int EX_CSR_RadiotestStereoCodecLB(int route) { return Forward(&E::CSR_RadiotestStereoCodecLB, route); }
int EX_CSR_SetA2DPVolume(bool on) { return Forward(&E::CSR_SetA2DPVolume, on); }
int EX_CSR_SetAudioParam(int mode) { return Forward(&E::CSR_SetAudioParam, mode); }

// --- Product records and SPI lock -------------------------------------------------------
int EX_CSR_Set_Sec_Code(int code1, int code2, int code3, int code4, int code5, int code6, int code7, int code8,
                        int code9, int code10, int code11)
{
    // The eleven codes are passed on in order, each by value.
    return Forward(&E::CSR_Set_Sec_Code, code1, code2, code3, code4, code5, code6, code7, code8, code9, code10, code11);
}
int EX_CSR_Get_Sec_Code(int* code1, int* code2, int* code3, int* code4, int* code5, int* code6, int* code7, int* code8,
                        int* code9, int* code10, int* code11)
{
    // The eleven pointers are passed on in order; with no engine object none of them is written.
    return Forward(&E::CSR_Get_Sec_Code, code1, code2, code3, code4, code5, code6, code7, code8, code9, code10, code11);
}
int EX_CSR_Get_FW_Version_In_User8(int* version1, int* version2, int* version3, int* version4, int* version5,
                                   int* version6, int* version7, int* version8)
{
    // The eight pointers are passed on in order; nothing is written through them without the
    // engine object.
    return Forward(&E::CSR_Get_FW_Version_In_User8, version1, version2, version3, version4, version5, version6,
                   version7, version8);
}
int EX_CSR_ClearPairDevice() { return Forward(&E::CSR_ClearPairDevice); }
int EX_CSR_QuillonClearPairDevice(int count, int value)
{
    return Forward(&E::CSR_QuillonClearPairDevice, count, value);
}
int EX_CSR_bccmdGetSpiLockStatus(unsigned short* status) { return Forward(&E::CSR_bccmdGetSpiLockStatus, status); }
int EX_CSR_bccmdSpiLockInitiateLock() { return Forward(&E::CSR_bccmdSpiLockInitiateLock); }
// The export takes no argument, so any key the method sends is chosen inside the method.
int EX_CSR_bccmdSetSpiLockCustomerKey() { return Forward(&E::CSR_bccmdSetSpiLockCustomerKey); }

}  // extern "C"

// Plover: one-call operations on a headset's Bluetooth chip for production-line
// station programs, on top of the chip vendor's TestEngine library.
//
// A station program loads the library, opens the chip with one of the open calls
// (EX_CSR_OpenUSBDevice, EX_CSR_OpenDeviceSPI, EX_CSR_OpenDeviceUSBSPI or
// EX_CSR_OpenDevice), runs the operations it needs and closes the chip with
// EX_CSR_CloseDevice before it unloads the library. The flat EX_CSR_ functions share the
// library's one engine object, so a program calls them from one thread at a time.
// A program written against the class may instead create CVarro_CSRTestEngine objects
// of its own; a copy shares its source's connection.
//
// Every operation returns 1 for success and 0 for failure unless its comment says
// otherwise; nothing is thrown. Out-values are written only on success, except where
// the engine fills the caller's buffers itself (the pass-through calls). Counts and texts
// longer than an operation's buffer, and negative counts, are refused with 0.
//
// The SPI-lock customer key has no built-in value: a program gives it with
// CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey, or the station sets the environment
// variable PLOVER_SPILOCK_CUSTOMER_KEY to its 32 hexadecimal digits (word 0 first).
#pragma once

#include "cstring_class.h"

#if defined(_WIN32)
#if defined(PLOVER_BUILD)
#define PLOVER_API __declspec(dllexport)
#else
#define PLOVER_API __declspec(dllimport)
#endif
#else
#define PLOVER_API __attribute__((visibility("default")))
#endif

class PLOVER_API CVarro_CSRTestEngine {
public:
    CVarro_CSRTestEngine();
    CVarro_CSRTestEngine(const CVarro_CSRTestEngine& other);
    CVarro_CSRTestEngine& operator=(const CVarro_CSRTestEngine& other);
    // Releases the object only; an open connection stays open.
    virtual ~CVarro_CSRTestEngine();

    // --- Connection, resets, test modes, host link -----------------------------------
    int CSR_OpenUSBDevice(long transport, char* device);
    int CSR_OpenDeviceSPI();
    int CSR_OpenDeviceUSBSPI(int port);
    int CSR_OpenDevice(const char* port, int dataRate, int retryTimeout);
    int CSR_CloseDevice();
    int CSR_SetWarmReset();
    int CSR_SetColdReset();
    int CSR_SetQccColdReset();
    int CSR_teReset(unsigned long mode);
    int CSR_SetIntoTestMode();
    int CSR_EnterDUTMode();
    int CSR_VMDisable(int disable);
    int CSR_GetVMDisableStatus(int* disabled);
    int CSR_SetBaudRate(int rate);
    int CSR_SetHostInterface(int link);
    int CSR_SetBootMode(int mode);
    int CSR_GetBootMode(int* mode);

    // --- Engine version and chip identity ----------------------------------------------
    int CSR_GetEngineVersion(char* text);  // always 1
    int CSR_GetChipInfo(char* name);       // name: at least 8 bytes
    int CSR_bccmdGetChipRevision(unsigned short* revision);
    int CSR_bccmdGetChipVersion(unsigned short* version);
    int CSR_bccmdGetChipAnaVer(unsigned char* a, unsigned char* b, unsigned char* c);
    int CSR_bccmdGetChipId(unsigned long* id);
    int CSR_teGetChipDisplayName(char* text);  // text: 1024 bytes

    // --- Persistent store ----------------------------------------------------------------
    int CSR_ReadPSK(int key, int count, unsigned short* words);  // count at most 128
    int CSR_WritePSK(int key, int count, int* items);            // count at most 128
    bool CSR_RAMpsWrite(int key, int count, int* items);         // count at most 128
    int CSR_DeletePSK(int key);
    int CSR_SetPSKZero(int key, int count);  // count at most 255
    int CSR_MergeFile(char* path);
    int CSR_tePsRead(unsigned long key, unsigned short maxWords, unsigned short* words,
                     unsigned short* count);  // maxWords at most 64
    int CSR_tePsWrite(unsigned long key, unsigned short count, unsigned short* words);
    int CSR_tePsAudioRead(unsigned long key, unsigned short maxWords, unsigned short* words, unsigned short* count);
    int CSR_tePsAudioWrite(unsigned long key, unsigned short count, const unsigned short* words);
    int CSR_teConfigCacheInit(const char* database);
    int CSR_teConfigCacheRead(const char* file, unsigned short flags);
    int CSR_teConfigCacheReadItem(const char* key, char* value, unsigned long* length);
    int CSR_teConfigCacheWrite(const char* file, unsigned short flags);
    int CSR_teConfigCacheWriteItem(const char* key, const char* value);

    // --- Device identity ---------------------------------------------------------------
    int CSR_GetBDAddress(char* text);                      // 12 hexadecimal digits and a NUL
    int CSR_SetBDAddress(const char* text);                // exactly 12 hexadecimal digits
    int CSR_ASCII2Bin(char* text, int count, int* value);  // text and count at most 255 and 256
    int CSR_ReadLocalName(char* name);                     // name: at least 61 bytes
    int CSR_WriteLocalName(CString name);                  // at most 79 characters
    int CSR_RAMSetDUFProductID();

    // --- Crystal trim --------------------------------------------------------------------
    int CSR_GetFrequency(int* trim);
    int CSR_AddFrequency();
    int CSR_DecFrequency();
    int CSR_SetCrystalTrim(int trim);
    int CSR_SetTrimOffset(int offset);
    int CSR_SetradiotestCfgxtalFtrim(int trim);
    int CSR_CalcXtalOffset(float first, float second, short* offset);
    int CSR_LoadCapacitance(unsigned short capacitance);
    int CSR_SetXtalFreqTrim(unsigned short trim, short* result);

    // --- Radio test ----------------------------------------------------------------------
    int CSR_SetRadioTxstart();
    int CSR_SetTxStart();
    int CSR_teRadTxCwStart();
    int CSR_SetRadiotestPause();
    int CSR_SetRadiotestCfgPkt(unsigned short type, unsigned short size);
    int CSR_SetRadiotestCfgFreq(unsigned short txrxInterval, unsigned short loopbackOffset,
                                unsigned short reportInterval);
    int CSR_SetRadioTxdata1(unsigned short frequency, unsigned short internalPa, unsigned short externalPa);
    int CSR_SetRadiotestBer1(unsigned short frequency, unsigned char highSide, unsigned short attenuation,
                             unsigned long sampleSize);
    int CSR_SetRadiohqGetBer(long timeout, unsigned long* ber);
    int CSR_SetRadiorefEpGetPaLevel(unsigned short frequency, double power, unsigned short* paLevel, double* actual);

    // --- Charger, battery and analogue readings ------------------------------------------
    int CSR_ChargeDisable(bool disable);
    int CSR_SetChargeCurrent(int current);
    int CSR_GetChargeCurrent(int* current);
    int CSR_SetChargeExtMode(int mode);  // 0, 1 or 2
    int CSR_SetChargeTrimRTrim(int trim);
    int CSR_SetChargeTrimBC5(int trim);
    int CSR_SetChargeCALCVterm(int vterm);
    int CSR_BatteryParam_SetMax();
    int CSR_BatteryParam_Des(int* trim);
    int CSR_GetBC5BatteryVoltage(unsigned short* voltage);
    int CSR_GetADC(unsigned short channel, unsigned short* value);
    int CSR_GetVrefADC(unsigned short* value, unsigned char* extra);
    int CSR_GetVrefConstant(unsigned short* value);
    int CSR_GetAIO(int line, unsigned short* value);

    // --- PIOs and LEDs -------------------------------------------------------------------
    int CSR_GetButtonStatus(unsigned short* port);
    int CSR_GETPIO8(unsigned short* port);
    int CSR_GetPIOPort(int line);       // the port word, or -1 on failure
    int CSR_Set_PIO(int line, int on);  // line 0 to 15
    int CSR_GetPIO32(unsigned long* mask, unsigned long* value);
    int CSR_Set_PIO32(int line, int on);  // lines 16 to 27 change
    int CSR_SETVIA(int on);
    int CSR_SetAudioEnable32();
    int CSR_tePioGet(unsigned short bank, unsigned long* direction, unsigned long* value);
    int CSR_tePioSet(unsigned short bank, unsigned long mask, unsigned long direction, unsigned long value,
                     unsigned long* errors);
    int CSR_TePIOMap(unsigned short bank, unsigned long mask, unsigned long map, unsigned long* errors);
    int CSR_LED0(int on);  // only 1 means on
    int CSR_LED1(int on);
    int CSR_LED(int led, int state);

    // --- Audio -----------------------------------------------------------------------------
    int CSR_RadiotestPcmLb();
    int CSR_RadiotestStereoCodecLB(int route);
    int CSR_SetA2DPVolume(bool on);
    int CSR_SetAudioParam(int mode);
    int CSR_teAudioConnect(unsigned short source, unsigned short sink, unsigned short* transform);
    int CSR_teAudioDisconnect(unsigned short transform);
    int CSR_teAudioGetSink(unsigned short type, unsigned short instance, unsigned short channel, unsigned short* sink);
    int CSR_teAudioGetSource(unsigned short type, unsigned short instance, unsigned short channel,
                             unsigned short* source);
    int CSR_teAudioMicBiasConfigure(unsigned short micBias, unsigned short key, unsigned long value);

    // --- Product records -------------------------------------------------------------------
    int CSR_Set_Sec_Code(int code1, int code2, int code3, int code4, int code5, int code6, int code7, int code8,
                         int code9, int code10, int code11);
    int CSR_Get_Sec_Code(int* code1, int* code2, int* code3, int* code4, int* code5, int* code6, int* code7, int* code8,
                         int* code9, int* code10, int* code11);
    int CSR_Get_FW_Version_In_User8(int* version1, int* version2, int* version3, int* version4, int* version5,
                                    int* version6, int* version7, int* version8);
    int CSR_ClearPairDevice();
    int CSR_QuillonClearPairDevice(int count, int value);  // count at most 102

    // --- SPI lock --------------------------------------------------------------------------
    int CSR_bccmdGetSpiLockStatus(unsigned short* status);
    int CSR_bccmdSpiLockInitiateLock();
    // Gives the chip the customer key; 0 without a call when no key is set.
    int CSR_bccmdSetSpiLockCustomerKey();
    // The library's customer key, four 32-bit words (the low 32 bits of each value);
    // a null pointer forgets a key given before. It takes precedence over the
    // environment variable. The key is kept only in memory and never shown.
    static void CSR_SetSpiLockCustomerKey(const unsigned long key[4]);

    unsigned int m_handle;  // engine handle; 0 when no connection is open
    CString m_lastError;    // written by CSR_OpenDevice and CSR_SetIntoTestMode only
};

extern "C" {

// --- Connection, resets, test modes, host link -----------------------------------------
PLOVER_API int EX_CSR_OpenUSBDevice(long transport, char* device);
PLOVER_API int EX_CSR_OpenDeviceSPI();
PLOVER_API int EX_CSR_OpenDeviceUSBSPI(int port);
PLOVER_API int EX_CSR_OpenDevice(const char* port, int dataRate, int retryTimeout);
PLOVER_API int EX_CSR_CloseDevice();
PLOVER_API int EX_CSR_SetWarmReset();
PLOVER_API int EX_CSR_SetColdReset();
PLOVER_API int EX_CSR_SetIntoTestMode();
PLOVER_API int EX_CSR_EnterDUTMode();
PLOVER_API int EX_CSR_VMDisable(int disable);
PLOVER_API int EX_CSR_GetVMDisableStatus(int* disabled);
PLOVER_API int EX_CSR_SetBaudRate(int rate);
PLOVER_API int EX_CSR_SetHostInterface(int link);
PLOVER_API int EX_CSR_SetBootMode(int mode);
PLOVER_API int EX_CSR_GetBootMode(int* mode);

// --- Chip identity -------------------------------------------------------------------------
PLOVER_API int EX_CSR_GetChipInfo(char* name);
PLOVER_API int EX_CSR_bccmdGetChipRevision(unsigned short* revision);
PLOVER_API int EX_CSR_bccmdGetChipVersion(unsigned short* version);
PLOVER_API int EX_CSR_bccmdGetChipAnaVer(unsigned char* a, unsigned char* b, unsigned char* c);
PLOVER_API int EX_CSR_teGetChipDisplayName(char* text);

// --- Persistent store and device identity ------------------------------------------------
PLOVER_API int EX_CSR_ReadPSK(int key, int count, unsigned short* words);
PLOVER_API int EX_CSR_WritePSK(int key, int count, int* items);
PLOVER_API int EX_CSR_RAMWritePSK(int key, int count, int* items);
PLOVER_API int EX_CSR_DeletePSK(int key);
PLOVER_API int EX_CSR_SetPSKZero(int key, int count);
PLOVER_API int EX_CSR_MergeFile(char* path);
PLOVER_API int EX_CSR_GetBDAddress(char* text);
PLOVER_API int EX_CSR_SetBDAddress(const char* text);
PLOVER_API int EX_CSR_ASCII2Bin(char* text, int count, int* value);
PLOVER_API int EX_CSR_ReadLocalName(char* name);
PLOVER_API int EX_CSR_WriteLocalName(CString name);
PLOVER_API int EX_CSR_RAMSetDUFProductID();
// The configuration store through the engine's cache, as the class's CSR_teConfigCache*
// pass it: a program that loads the library by name reaches a QCC chip's trim items with
// them. The cache lives in the open connection: initialise and read it before an item.
PLOVER_API int EX_CSR_teConfigCacheInit(const char* database);
PLOVER_API int EX_CSR_teConfigCacheRead(const char* file, unsigned short flags);
PLOVER_API int EX_CSR_teConfigCacheReadItem(const char* key, char* value, unsigned long* length);
PLOVER_API int EX_CSR_teConfigCacheWrite(const char* file, unsigned short flags);
PLOVER_API int EX_CSR_teConfigCacheWriteItem(const char* key, const char* value);

// --- Radio test and crystal trim --------------------------------------------------------
PLOVER_API int EX_CSR_GetFrequency(int* trim);
PLOVER_API int EX_CSR_AddFrequency();
PLOVER_API int EX_CSR_DecFrequency();
PLOVER_API int EX_CSR_SetCrystalTrim(int trim);
PLOVER_API int EX_CSR_SetTrimOffset(int offset);
PLOVER_API int EX_CSR_SetradiotestCfgxtalFtrim(int trim);
PLOVER_API int EX_CSR_CalcXtalOffset(float first, float second, short* offset);
PLOVER_API int EX_CSR_SetRadioTxstart();
PLOVER_API int EX_CSR_SetTxStart();
// The live crystal trim of a QCC chip, in effect at once (CSR_SetXtalFreqTrim).
PLOVER_API int EX_CSR_SetXtalFreqTrim(unsigned short trim, short* result);

// --- Charger, battery and analogue readings -------------------------------------------
PLOVER_API int EX_CSR_ChargeDisable(bool disable);
PLOVER_API int EX_CSR_SetChargeCurrent(int current);
PLOVER_API int EX_CSR_GetChargeCurrent(int* current);
PLOVER_API int EX_CSR_SetChargeExtMode(int mode);
PLOVER_API int EX_CSR_SetChargeTrimRTrim(int trim);
PLOVER_API int EX_CSR_SetChargeTrimBC5(int trim);
PLOVER_API int EX_CSR_SetChargeCALCVterm(int vterm);
PLOVER_API int EX_CSR_BatteryParam_SetMax();
PLOVER_API int EX_CSR_BatteryParam_Des(int* trim);
PLOVER_API int EX_CSR_GetBC5BatteryVoltage(unsigned short* voltage);
PLOVER_API int EX_CSR_GetAdc(unsigned short channel, unsigned short* value);
PLOVER_API int EX_CSR_GetVrefADC(unsigned short* value, unsigned char* extra);
PLOVER_API int EX_CSR_GetVrefConstant(unsigned short* value);
PLOVER_API int EX_CSR_GetAIO(int line, unsigned short* value);

// --- PIOs, LEDs and audio --------------------------------------------------------------
PLOVER_API int EX_CSR_GetButtonStatus(unsigned short* port);
PLOVER_API int EX_CSR_GETPIO8(unsigned short* port);  // the same function as EX_CSR_GetButtonStatus
PLOVER_API int EX_CSR_GetPIOPort(int line);
PLOVER_API int EX_CSR_Set_PIO(int line, int on);
PLOVER_API int EX_CSR_GetPIO32(unsigned long* mask, unsigned long* value);
PLOVER_API int EX_CSR_Set_PIO32(int line, int on);
PLOVER_API int EX_CSR_SETVIA(int on);
PLOVER_API int EX_CSR_SetAudioEnable32();
PLOVER_API int EX_CSR_LED0(int on);
PLOVER_API int EX_CSR_LED1(int on);
PLOVER_API int EX_CSR_RadiotestPcmLb();
PLOVER_API int EX_CSR_RadiotestStereoCodecLB(int route);
PLOVER_API int EX_CSR_SetA2DPVolume(bool on);
PLOVER_API int EX_CSR_SetAudioParam(int mode);

// --- Product records and SPI lock -------------------------------------------------------
PLOVER_API int EX_CSR_Set_Sec_Code(int code1, int code2, int code3, int code4, int code5, int code6, int code7,
                                   int code8, int code9, int code10, int code11);
PLOVER_API int EX_CSR_Get_Sec_Code(int* code1, int* code2, int* code3, int* code4, int* code5, int* code6, int* code7,
                                   int* code8, int* code9, int* code10, int* code11);
PLOVER_API int EX_CSR_Get_FW_Version_In_User8(int* version1, int* version2, int* version3, int* version4, int* version5,
                                              int* version6, int* version7, int* version8);
PLOVER_API int EX_CSR_ClearPairDevice();
PLOVER_API int EX_CSR_QuillonClearPairDevice(int count, int value);
PLOVER_API int EX_CSR_bccmdGetSpiLockStatus(unsigned short* status);
PLOVER_API int EX_CSR_bccmdSpiLockInitiateLock();
PLOVER_API int EX_CSR_bccmdSetSpiLockCustomerKey();

}  // extern "C"

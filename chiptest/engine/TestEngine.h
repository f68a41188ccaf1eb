// Our declarations of the chip vendor's test engine, TestEngine, as the station and the
// chip test library call it. The engine is bound by name only: on Windows through an
// import library made from TestEngine.def, on Linux through libTestEngine.so. Either
// the vendor's library or our simulated headset (sim/headset) answers.
//
// Conventions of the engine:
// - A handle is an unsigned 32-bit value from one of the two open functions; 0 means
//   that no connection was opened.
// - Every other function takes the handle first (except teGetVersion and
//   radiotestCalcXtalOffset) and returns a signed 32-bit status in which 1 means
//   success. Callers test it as each operation requires: for 1, for > 0, for non-zero,
//   or on the low 16 bits only.
// - teConfigCacheReadItem takes the buffer's size in *length and leaves there the
//   number of characters it delivered, the terminating NUL included.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define TE_CALL __stdcall
#define TE_IMPORT __declspec(dllimport)
#define TE_EXPORT __declspec(dllexport)
#else
#define TE_CALL
#define TE_IMPORT
#define TE_EXPORT __attribute__((visibility("default")))
#endif

#ifndef TE_API
#define TE_API TE_IMPORT
#endif

using TeHandle = uint32_t;
using TeStatus = int32_t;

// Transports of openTestEngine used by the station.
constexpr int32_t kTeTransportUsbDebug = 256;
constexpr int32_t kTeTransportTrbDebug = 128;

// Persistent stores of psRead/psWrite/psClear.
constexpr uint16_t kPsStoreDefault = 0;
constexpr uint16_t kPsStorePersistent = 1;
constexpr uint16_t kPsStoreRam = 8;

extern "C" {

// --- Connection -----------------------------------------------------------------
TE_API TeHandle TE_CALL openTestEngine(int32_t transport, const char* device, int32_t dataRate, int32_t retryTimeout,
                                       int32_t usbTimeout);
TE_API TeHandle TE_CALL openTestEngineDebug(int32_t port, int32_t multiSpiMask, int32_t transport);
TE_API TeStatus TE_CALL closeTestEngine(TeHandle handle);
TE_API TeStatus TE_CALL teGetVersion(char* text);

// --- Configuration store ----------------------------------------------------------
TE_API TeStatus TE_CALL teConfigCacheInit(TeHandle handle, const char* database);
TE_API TeStatus TE_CALL teConfigCacheRead(TeHandle handle, const char* file, uint16_t flags);
TE_API TeStatus TE_CALL teConfigCacheReadItem(TeHandle handle, const char* key, char* value, uint32_t* length);
TE_API TeStatus TE_CALL teConfigCacheWriteItem(TeHandle handle, const char* key, const char* value);
TE_API TeStatus TE_CALL teConfigCacheWrite(TeHandle handle, const char* file, uint16_t flags);

// --- Persistent store ----------------------------------------------------------------
TE_API TeStatus TE_CALL psRead(TeHandle handle, uint16_t key, uint16_t store, uint16_t maxWords, uint16_t* words,
                               uint16_t* count);
TE_API TeStatus TE_CALL psWrite(TeHandle handle, uint16_t key, uint16_t store, uint16_t count, const uint16_t* words);
TE_API TeStatus TE_CALL psClear(TeHandle handle, uint16_t key, uint16_t store);
TE_API TeStatus TE_CALL psReadBdAddr(TeHandle handle, uint32_t* lap, uint8_t* uap, uint16_t* nap);
TE_API TeStatus TE_CALL psWriteBdAddr(TeHandle handle, uint32_t lap, uint8_t uap, uint16_t nap);
TE_API TeStatus TE_CALL psReadVmDisable(TeHandle handle, uint8_t* disabled);
TE_API TeStatus TE_CALL psWriteVmDisable(TeHandle handle, uint16_t disable);
TE_API TeStatus TE_CALL tePsRead(TeHandle handle, uint32_t key, uint16_t maxWords, uint16_t* words, uint16_t* count);
TE_API TeStatus TE_CALL tePsWrite(TeHandle handle, uint32_t key, uint16_t count, const uint16_t* words);

// --- Resets and test modes -------------------------------------------------------------
TE_API TeStatus TE_CALL bccmdSetWarmReset(TeHandle handle, uint32_t wait);
TE_API TeStatus TE_CALL bccmdSetColdReset(TeHandle handle, uint32_t wait);
TE_API TeStatus TE_CALL teChipReset(TeHandle handle, uint32_t mode);
TE_API TeStatus TE_CALL teAppDisable(TeHandle handle, uint16_t disable);
TE_API TeStatus TE_CALL hciSlave(TeHandle handle);
TE_API TeStatus TE_CALL bccmdEnableDeviceConnect(TeHandle handle);
TE_API TeStatus TE_CALL bccmdEnableDeviceUnderTestMode(TeHandle handle);
TE_API TeStatus TE_CALL hciEnableDeviceUnderTestMode(TeHandle handle);

// --- Chip identity, radio test, PIOs, LEDs, analogue, charger, audio, SPI lock ------------
// Declared by the chip test library's families. Words the engine writes back go through
// pointers of the engine's own widths (a Windows unsigned long is 32 bits); callers with
// wider types copy through a word of this width.

// Chip identity. teGetChipDisplayName writes at most maxLength bytes, the NUL included.
TE_API TeStatus TE_CALL teGetChipDisplayName(TeHandle handle, uint32_t maxLength, char* name);
TE_API TeStatus TE_CALL bccmdGetChipRevision(TeHandle handle, uint16_t* revision);
TE_API TeStatus TE_CALL bccmdGetChipVersion(TeHandle handle, uint16_t* version);
TE_API TeStatus TE_CALL bccmdGetChipAnaVer(TeHandle handle, uint8_t* major, uint8_t* minor, uint8_t* variant);
TE_API TeStatus TE_CALL teGetChipId(TeHandle handle, uint32_t* id);

// Persistent store from a file, and the audio keys.
TE_API TeStatus TE_CALL psMergeFromFile(TeHandle handle, const char* path);
TE_API TeStatus TE_CALL tePsAudioRead(TeHandle handle, uint32_t key, uint16_t maxWords, uint16_t* words,
                                      uint16_t* count);
TE_API TeStatus TE_CALL tePsAudioWrite(TeHandle handle, uint32_t key, uint16_t count, const uint16_t* words);

// Crystal. radiotestCalcXtalOffset takes no handle: it only does arithmetic on the
// nominal and the measured frequency.
TE_API TeStatus TE_CALL radiotestCfgXtalFtrim(TeHandle handle, uint16_t trim);
TE_API TeStatus TE_CALL radiotestCalcXtalOffset(double nominal, double measured, int16_t* offset);
TE_API TeStatus TE_CALL teMcSetXtalLoadCapacitance(TeHandle handle, uint16_t capacitance);
TE_API TeStatus TE_CALL teMcSetXtalFreqTrim(TeHandle handle, uint16_t trim, int16_t* applied);

// Radio test.
TE_API TeStatus TE_CALL radiotestTxstart(TeHandle handle, uint16_t frequency, uint16_t internalPa, uint16_t externalPa,
                                         int16_t modulation);
TE_API TeStatus TE_CALL teRadTxCwStart(TeHandle handle, uint16_t channel, uint16_t power);
TE_API TeStatus TE_CALL radiotestPause(TeHandle handle);
TE_API TeStatus TE_CALL radiotestCfgPkt(TeHandle handle, uint16_t type, uint16_t size);
TE_API TeStatus TE_CALL radiotestCfgFreq(TeHandle handle, uint16_t txrxInterval, uint16_t loopbackOffset,
                                         uint16_t reportInterval);
TE_API TeStatus TE_CALL radiotestTxdata1(TeHandle handle, uint16_t frequency, uint16_t internalPa, uint16_t externalPa);
TE_API TeStatus TE_CALL radiotestBer1(TeHandle handle, uint16_t frequency, uint8_t highSide, uint16_t attenuation,
                                      uint32_t sampleSize);
TE_API TeStatus TE_CALL hqGetBer(TeHandle handle, int32_t timeout, uint32_t* ber);
TE_API TeStatus TE_CALL refEpGetPaLevel(TeHandle handle, uint16_t frequency, double power, uint16_t* paLevel,
                                        double* actualPower);

// Charger and analogue readings.
TE_API TeStatus TE_CALL bccmdChargerDisable(TeHandle handle, uint16_t disable);
TE_API TeStatus TE_CALL bccmdBC5MMGetBatteryVoltage(TeHandle handle, uint16_t* voltage);
TE_API TeStatus TE_CALL bccmdGetAdc(TeHandle handle, uint16_t channel, uint16_t* value);
TE_API TeStatus TE_CALL bccmdGetVrefAdc(TeHandle handle, uint16_t* value, uint8_t* resolution);
TE_API TeStatus TE_CALL bccmdGetVrefConstant(TeHandle handle, uint16_t* value);
TE_API TeStatus TE_CALL bccmdGetAio(TeHandle handle, uint16_t line, uint16_t* value, uint16_t* resolution);

// PIOs: the 16-bit port of lines 0 to 15, the 32-bit port of lines 0 to 31, and the
// banked calls (bank 0 is lines 0 to 31). A read takes a preset mask or direction word;
// the error words of the 32-bit calls report the lines that could not be changed.
TE_API TeStatus TE_CALL bccmdGetPio(TeHandle handle, uint16_t* mask, uint16_t* value);
TE_API TeStatus TE_CALL bccmdSetPio(TeHandle handle, uint16_t mask, uint16_t value);
TE_API TeStatus TE_CALL bccmdGetPio32(TeHandle handle, uint32_t* direction, uint32_t* value);
TE_API TeStatus TE_CALL bccmdSetPio32(TeHandle handle, uint32_t mask, uint32_t direction, uint32_t value,
                                      uint32_t* errors);
TE_API TeStatus TE_CALL bccmdMapPio32(TeHandle handle, uint32_t mask, uint32_t map, uint32_t* errors);
TE_API TeStatus TE_CALL tePioGet(TeHandle handle, uint16_t bank, uint32_t* direction, uint32_t* value);
TE_API TeStatus TE_CALL tePioSet(TeHandle handle, uint16_t bank, uint32_t mask, uint32_t direction, uint32_t value,
                                 uint32_t* errors);
TE_API TeStatus TE_CALL tePioMap(TeHandle handle, uint16_t bank, uint32_t mask, uint32_t map, uint32_t* errors);

// LEDs.
TE_API TeStatus TE_CALL bccmdLed0Enable(TeHandle handle, uint16_t on);
TE_API TeStatus TE_CALL bccmdLed1Enable(TeHandle handle, uint16_t on);
TE_API TeStatus TE_CALL bccmdLedEnable(TeHandle handle, uint16_t led, uint16_t state);

// Audio loopback and routing.
TE_API TeStatus TE_CALL radiotestPcmLb(TeHandle handle, uint16_t pcmMode);
TE_API TeStatus TE_CALL radiotestStereoCodecLB(TeHandle handle, uint16_t sampleRate, uint16_t route);
TE_API TeStatus TE_CALL teAudioConnect(TeHandle handle, uint16_t source, uint16_t sink, uint16_t* transform);
TE_API TeStatus TE_CALL teAudioDisconnect(TeHandle handle, uint16_t transform);
TE_API TeStatus TE_CALL teAudioGetSink(TeHandle handle, uint16_t type, uint16_t instance, uint16_t channel,
                                       uint16_t* sink);
TE_API TeStatus TE_CALL teAudioGetSource(TeHandle handle, uint16_t type, uint16_t instance, uint16_t channel,
                                         uint16_t* source);
TE_API TeStatus TE_CALL teAudioMicBiasConfigure(TeHandle handle, uint16_t micBias, uint16_t key, uint32_t value);

// SPI lock. The customer key is four 32-bit words.
TE_API TeStatus TE_CALL bccmdGetSpiLockStatus(TeHandle handle, uint16_t* status);
TE_API TeStatus TE_CALL bccmdSpiLockInitiateLock(TeHandle handle);
TE_API TeStatus TE_CALL bccmdSetSpiLockCustomerKey(TeHandle handle, const uint32_t key[4]);

}  // extern "C"

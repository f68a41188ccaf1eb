// Our declarations of the chip vendor's test engine, TestEngine, as the station and the
// chip test library call it. The engine is bound by name only: on Windows through an
// import library made from TestEngine.def, on Linux through libTestEngine.so. Either
// the vendor's library or our simulated headset (sim/testengine) answers.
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
#else
#define TE_CALL
#define TE_IMPORT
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
TE_API TeHandle TE_CALL openTestEngine(int32_t transport, const char* device, int32_t dataRate,
                                       int32_t retryTimeout, int32_t usbTimeout);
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
TE_API TeStatus TE_CALL psRead(TeHandle handle, uint16_t key, uint16_t store, uint16_t maxWords,
                               uint16_t* words, uint16_t* count);
TE_API TeStatus TE_CALL psWrite(TeHandle handle, uint16_t key, uint16_t store, uint16_t count,
                                const uint16_t* words);
TE_API TeStatus TE_CALL psClear(TeHandle handle, uint16_t key, uint16_t store);
TE_API TeStatus TE_CALL psReadBdAddr(TeHandle handle, uint32_t* lap, uint8_t* uap, uint16_t* nap);
TE_API TeStatus TE_CALL psWriteBdAddr(TeHandle handle, uint32_t lap, uint8_t uap, uint16_t nap);
TE_API TeStatus TE_CALL psReadVmDisable(TeHandle handle, uint8_t* disabled);
TE_API TeStatus TE_CALL psWriteVmDisable(TeHandle handle, uint16_t disable);
TE_API TeStatus TE_CALL tePsRead(TeHandle handle, uint32_t key, uint16_t maxWords, uint16_t* words,
                                 uint16_t* count);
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
// (declared below by the chip test library's families)

}  // extern "C"

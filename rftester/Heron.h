// Heron: drives an MT8870A universal wireless test set from a production-station
// program, with SCPI commands over VISA. It measures Bluetooth transmitter power and
// CW carrier frequency, WLAN power, EVM and spectrum, and plays generator sequences
// into a device under test for Bluetooth and WLAN receiver tests. Stations that share
// one tester connect in shared mode and are serialised by the tester's user locks.
//
// How to call it:
//   1. MT8870A_fnConnet(address, port, shared, &handle): address is the GPIB primary
//      address in digits ("14") or an IP address ("192.168.0.10"); port is the
//      station's RF port 1 to 4. A handle is delivered even when the call fails.
//   2. Any number of measurement calls on the handle, from one thread at a time.
//   3. MT8870A_fnDisConnet(handle), always, also after a failed connect.
// Every function returns 0 for success and 1 for failure; a failing measurement puts
// its failure text into the caller's string and leaves the results untouched. After
// an I/O failure every call on the handle fails until the station connects again.
#pragma once

#include "cstring_class.h"

class CTesterSession;  // opaque to callers
typedef CTesterSession* MT8870A_HANDLE;

extern "C" {

// ---- Connection ---------------------------------------------------------------------

int MT8870A_fnConnet(const char* address, int port, bool shared, MT8870A_HANDLE* handle);
int MT8870A_fnDisConnet(MT8870A_HANDLE handle);

// ---- Lock bounds, fault reasons and identity (beside the seven exports above) -------

// MT8870A_fnConnet, with every user lock request of the handle (the connect's own
// included) refused for at most lockWaitMs before it fails; a negative lockWaitMs keeps
// the usual count of tries (about 25 s and more).
int MT8870A_fnConnetLockWait(const char* address, int port, bool shared, int lockWaitMs, MT8870A_HANDLE* handle);

// What ended the handle's last RF work without a result (a measurement that failed, or
// a CW offset that read 999), into *fault:
enum {
    MT8870A_FAULT_NONE = 0,          // nothing failed that the library saw
    MT8870A_FAULT_LOCK_REFUSED = 1,  // the tester did not grant the user lock in time
    MT8870A_FAULT_NOT_FINISHED = 2,  // auto-level or the measurement did not complete
    MT8870A_FAULT_LINK_CLOSED = 3,   // the link to the tester failed; connect again
};
// When a fault is set and the link is open, *testerErrors receives what the tester's
// error queue holds ("-221,\"Settings conflict; user lock held by port 2\""), read
// and cleared with SYST:ERR:ALL?; otherwise it is emptied. 1 for a null argument.
int MT8870A_fnLastFault(MT8870A_HANDLE handle, int* fault, CString* testerErrors);

// The tester's answer to *IDN? ("maker,model,serial,firmware") on the handle's session,
// without its line terminator, into *identity. 1 with nothing written for a null
// argument, a closed link or no answer.
int MT8870A_fnIdentity(MT8870A_HANDLE handle, CString* identity);

// ---- Bluetooth transmitter ("MT8870A VSA Config Fail" / "MT8870A VSA Measure Fail") --

// mode: 0 fixed Bluetooth packet analysis, 1 automatic detection. packetType 0 to 8:
// DH1, DH3, DH5, 2DH1, 2DH3, 2DH5, 3DH1, 3DH3, 3DH5. pattern 0 to 2: 10101010,
// 11110000, PRBS9. The ignored arguments may hold anything.
int MT8870A_BT_fnTxMeasurePower(MT8870A_HANDLE handle, int mode, int ignored3, float frequencyMHz, float ignored5,
                                int packetType, int ignored7, int payloadLength, int pattern, CString bdAddress,
                                float lossDb, double* result1, double* result2, double* result3, CString* failure);

// Carrier offset of a CW signal; a CW measurement that fails returns 0 with 999.
int MT8870A_BT_fnMeasureOffset(MT8870A_HANDLE handle, int mode, int ignored3, float frequencyMHz, float ignored5,
                               int packetType, int ignored7, int payloadLength, int pattern, CString bdAddress,
                               float lossDb, float cwLevelDbm, float cwFrequencyMHz, float* offset, CString* failure);

// ---- Receiver test signal ("MT8870A VSG Config Fail" / "MT8870A VSG Test Fail") ------

// Plays the tester's waveform file `waveform` repeatCount times at levelDbm; the
// device under test counts the packets.
int MT8870A_BT_fnRxMeasure(MT8870A_HANDLE handle, int ignored2, double frequencyMHz, double lossDb,
                           const char* waveform, int repeatCount, double levelDbm, CString* failure);
int MT8870A_WLAN_fnRxMeasure(MT8870A_HANDLE handle, int ignored2, double frequencyMHz, double lossDb,
                             const char* waveform, int repeatCount, double levelDbm, CString* failure);

// ---- WLAN transmitter ("MT8870A VSA Config Fail" / "MT8870A VSA Measure Fail") -------

// standard: 0 802.11b, 1 802.11g/a, 2 802.11n, 3 802.11ac. A result whose measurement
// was not requested reads 999.
int MT8870A_WLAN_fnTxMeasureAll(MT8870A_HANDLE handle, int standard, double frequencyMHz, double lossDb,
                                bool measurePower, bool measureEvm, bool measureEvmToo, bool measureSpectrum,
                                double* power, double* evmB, double* evmA, double* spectrum, CString* failure,
                                bool fullPacketEstimation, bool ignored15);

}  // extern "C"

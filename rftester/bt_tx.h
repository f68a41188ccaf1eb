// Bluetooth transmitter measurements: the packet analyser set-up for one transmitter,
// its power, and the frequency of a continuous-wave carrier.
#pragma once

#include <string>

class CTesterSession;

namespace heron {

// Analyser modes.
constexpr int kBtModeFixedPacket = 0;  // Bluetooth packet analysis of a known transmitter
constexpr int kBtModeAutomatic = 1;    // automatic Bluetooth detection

struct BtTxParams {
    int mode = 0;
    int carried3 = 0;  // export argument 3, not read
    float frequencyMHz = 0;
    float carried5 = 0;  // export argument 5, not read
    int packetType = 0;  // index into the packet type table
    int carried7 = 0;    // export argument 7, not read
    int payloadLength = 0;
    int pattern = 0;  // index into the pattern table
    std::string address;
    float lossDb = 0;
};

// Table lookups; an index outside a table gives an empty text.
const char* BtPacketTypeText(int index);
const char* BtPatternModeText(int index);
const char* BtPatternPayloadText(int index);

// 0, or the first failing status; kProcedureFailed (nothing sent) for an address that
// cannot travel inside a quoted SCPI string.
int ConfigureBtAnalyzer(CTesterSession& session, const BtTxParams& params);
// Fields 2, 3 and 7 of the power summary, written only on success.
int MeasureBtPower(CTesterSession& session, float* result1, float* result2, float* result3);
// Field 3 of the CW frequency summary, written only on success.
int MeasureCwFrequency(CTesterSession& session, float levelDbm, float frequencyMHz, float* result);

}  // namespace heron

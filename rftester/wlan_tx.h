// WLAN transmitter measurement: the analyser set-up for one 802.11 standard, and one
// pass that measures power, EVM and a spectrum value, each on request.
#pragma once

class CTesterSession;

namespace heron {

enum WlanStandard {
    kWlan11b = 0,   // DSSS
    kWlan11ga = 1,  // OFDM, 802.11g or 802.11a
    kWlan11n = 2,
    kWlan11ac = 3,
};

struct WlanTxParams {
    int standard = 0;
    double frequencyMHz = 0;
    float lossDb = 0;
    bool measurePower = false;
    bool measureEvm1 = false;
    bool measureEvm2 = false;  // same effect as measureEvm1
    bool measureSpectrum = false;
    bool fullPacketEstimation =
        false;               // OFDM channel estimation on the full packet, else on the long training sequence
    bool carried15 = false;  // the export's last argument, not read
};

struct WlanTxResults {
    float evmB = 0;
    float spectrum = 0;
    float power = 0;
    float evmA = 0;
};

int ConfigureWlanAnalyzer(CTesterSession& session, const WlanTxParams& params);
// Writes only the results whose flag is set.
int MeasureWlanAll(CTesterSession& session, const WlanTxParams& params, WlanTxResults& results);

}  // namespace heron

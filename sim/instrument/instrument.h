// What serves a simulated instrument: a device model that takes whole messages written
// by a client and hands back whole reply messages. The simulated tester implements it;
// the simulated instruments on VISA (sim/visa_instruments/) and the VXI-11 tester server carry bytes to and from it. Neither
// side knows the other: the model knows its commands, the carriers know their transport.
#pragma once

#include <string>
#include <vector>

namespace siminstrument {

// How one exchange with a device model ended; each carrier turns it into its own
// vocabulary (a VISA status, a VXI-11 error or a closed connection).
enum class IoResult {
    kDone,            // the exchange completed
    kTimedOut,        // nothing came in time
    kConnectionLost,  // the link to the instrument is gone for good
    kDeviceError,     // the instrument reported an I/O error on this exchange
};

class Instrument {
public:
    virtual ~Instrument() = default;

    // One write from the client, bytes exactly as written (terminator included).
    // Append every reply message it causes to `replies`; each is one message with its own
    // terminator. Anything but Done fails this write.
    virtual IoResult OnWrite(const std::string& message, std::vector<std::string>& replies) = 0;

    // A read found no reply waiting. kTimedOut (the default: the read times out), another
    // failure, or kDone with a late reply in `reply`.
    virtual IoResult OnReadWithNothingPending(std::string& reply)
    {
        (void)reply;
        return IoResult::kTimedOut;
    }
};

}  // namespace siminstrument

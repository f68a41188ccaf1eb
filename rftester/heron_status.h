// Results of Heron's internal operations. Every operation returns kOk or one of the
// negative statuses below; the exports turn them into 0 or 1 and a failure text, so
// none of these values ever reaches a station program.
#pragma once

namespace heron {

constexpr int kOk = 0;
constexpr int kReadFailed = -1;        // viRead error, or a time-out on every try; link closed
constexpr int kWriteFailed = -2;       // viWrite error (or the link was already closed); link closed
constexpr int kQueryFailed = -3;       // a query's write or read failed; link closed
constexpr int kProcedureFailed = -3;   // refused lock, time-out, wrong packet, waveform not loaded
constexpr int kOpenNoManager = -4;     // empty or unusable address, or no VISA resource manager
constexpr int kOpenNoResource = -5;    // resource did not open and the instrument search failed
constexpr int kOpenNoInstrument = -6;  // resource did not open, nor did the first instrument found

}  // namespace heron

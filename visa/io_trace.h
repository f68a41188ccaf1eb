// The opt-in instrument I/O trace: when VISA_IO_TRACE names a file, every open, write,
// read, clear, attribute change and close is appended to it as one line with a time
// stamp, the session, what was carried and the status, as an I/O monitor shows it.
#pragma once

#include <string>

#include "visa.h"

namespace visa {

bool TraceEnabled();
// `what` is the call and its arguments; `data` the bytes written or read (shown escaped
// and cut to a readable length).
void Trace(ViObject session, const char* what, const std::string& data, ViStatus status) noexcept;

}  // namespace visa

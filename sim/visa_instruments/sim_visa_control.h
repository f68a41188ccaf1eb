// Control interface of the simulated instruments on VISA, for tests and demos (never
// for a deliverable).
//
// The VISA library knows sessions, resource strings, time-outs and the read rules; what a
// resource registered here answers is up to its device model (instrument.h). This
// library adds its backend to the VISA library when the first model is registered.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "instrument.h"
#include "visa.h"
#include "visa_library.h"

// The control functions are exported from the simulated instruments' library.
#ifndef SIMVISA_EXPORT
#define SIMVISA_EXPORT
#endif

namespace simvisainstruments {

// Serve `resource` (a canonical resource string such as "GPIB0::14::0::INSTR" or
// "TCPIP0::192.168.1.5::inst0::INSTR") with `instrument`. Replaces an earlier one.
// Any spelling that VISA accepts names the same resource ("gpib::14::instr" is
// "GPIB0::14::INSTR"); a text that is no resource string is ignored. A registered
// resource is served in place of any LAN instrument of that name.
SIMVISA_EXPORT void RegisterInstrument(const std::string& resource,
                                       std::shared_ptr<siminstrument::Instrument> instrument);
SIMVISA_EXPORT void UnregisterInstrument(const std::string& resource);
SIMVISA_EXPORT void UnregisterAllInstruments();

// The resources served now, in the order they were registered (what viFindRsrc lists).
SIMVISA_EXPORT std::vector<std::string> RegisteredResources();

}  // namespace simvisainstruments

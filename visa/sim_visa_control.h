// Control interface of the VISA stand-in, for tests and demos (never for a deliverable).
//
// The stand-in knows sessions, resource strings, time-outs and the read rules; what a
// resource answers is up to the device model registered for it (instrument.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "instrument.h"
#include "visa.h"

// The control functions are exported from the stand-in's library beside the VISA calls.
#ifndef SIMVISA_EXPORT
#define SIMVISA_EXPORT
#endif

namespace simvisa {

// Serve `resource` (a canonical resource string such as "GPIB0::14::0::INSTR" or
// "TCPIP0::192.168.1.5::inst0::INSTR") with `instrument`. Replaces an earlier one.
// Any spelling that VISA accepts names the same resource ("gpib::14::instr" is
// "GPIB0::14::INSTR"); a text that is no resource string is ignored.
SIMVISA_EXPORT void RegisterInstrument(const std::string& resource, std::shared_ptr<siminstrument::Instrument> instrument);
SIMVISA_EXPORT void UnregisterInstrument(const std::string& resource);
SIMVISA_EXPORT void UnregisterAllInstruments();

// The canonical form of a resource string (board number filled in, keywords in upper
// case, host and LAN device name in lower case), or an empty text when `resource` is not
// a valid resource string.
SIMVISA_EXPORT std::string CanonicalResourceName(const std::string& resource);

// Sessions open now: resource managers, instrument sessions and find lists. A program
// that closes everything it opened leaves 0; closing a resource manager closes what was
// opened through it.
SIMVISA_EXPORT size_t OpenSessionCount();

// The resources served now, in the order they were registered (what viFindRsrc lists).
SIMVISA_EXPORT std::vector<std::string> RegisteredResources();

// The I/O time-out (VI_ATTR_TMO_VALUE, ms) of each instrument session open on `resource`
// now, oldest first: what a client set on its session.
SIMVISA_EXPORT std::vector<ViUInt32> OpenSessionTimeouts(const std::string& resource);

}  // namespace simvisa

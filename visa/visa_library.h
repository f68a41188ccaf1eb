// What the VISA library offers this project's programs beyond the VISA calls: the
// canonical spelling of a resource string, and a view of the sessions open now, so that
// a test can see what a client left open and which time-out it set.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "visa.h"
#include "visa_export.h"

namespace visa {

// The canonical form of a resource string (board number filled in, keywords in upper
// case, host and LAN device name in lower case), or an empty text when `resource` is not
// a valid resource string.
VISA_EXPORT std::string CanonicalResourceName(const std::string& resource);

// Sessions open now: resource managers, instrument sessions and find lists. A program
// that closes everything it opened leaves 0; closing a resource manager closes what was
// opened through it.
VISA_EXPORT size_t OpenSessionCount();

// The I/O time-out (VI_ATTR_TMO_VALUE, ms) of each instrument session open on `resource`
// now, oldest first: what a client set on its session.
VISA_EXPORT std::vector<ViUInt32> OpenSessionTimeouts(const std::string& resource);

}  // namespace visa

// Faults of the wire that the tester server can play, so that a station's handling of a
// broken LAN link can be tested: a connection dropped at a given read, a reply held back
// past the client's time-out, a link name refused. Set by options, or by a control file
// that is read again for every new link (so a test can change them without a restart).
#pragma once

#include <set>
#include <string>

namespace testerserver {

struct LinkFaults {
    // The n-th device_read of a link (counted from 1) closes its connection; 0 never.
    unsigned dropAtRead = 0;
    // The reply to the n-th device_read of a link is held back `stallMs` (0: the
    // client's own I/O time-out plus two seconds); 0 never.
    unsigned stallAtRead = 0;
    unsigned stallMs = 0;
    // create_link with one of these instrument names is refused.
    std::set<std::string> refusedNames;
};

// Applies one setting "key=value" (drop_at_read, stall_at_read, stall_ms, refuse_link);
// false, with the reason in `why`, when the key or its value is not understood.
bool ApplyLinkFault(const std::string& setting, LinkFaults& faults, std::string& why);

// Reads a control file: one setting per line, blank lines and lines starting with # are
// skipped. A file that cannot be read gives no faults. False on a line not understood.
bool ReadControlFile(const std::string& path, LinkFaults& faults, std::string& why);

}  // namespace testerserver

// The remembered identity on disk: the address, trim and licence key that the station
// is about to give back to a headset, kept from before the burn until the run that
// restores them passes. A station that is closed, crashes or loses power after a failed
// run finds them here when it starts again.
//
// The file, BT_Update_Pending in the start-up directory, is small text: a version line,
// one line per item with the item's length before its bytes (so any byte of a licence
// key is carried), and a CRC-32 line over everything before it. A torn or altered file
// fails the check and is never written into a headset. Version 1 carries the licence key
// as it is (the Linux station's file, for its user alone); version 2, the Windows
// station's, carries it protected for the station's account (license_protection.h).
// Both versions are read.
#pragma once

#include <string>

namespace station {

struct RememberedIdentity {
    std::string address;  // address text, 12 upper-case hexadecimal digits
    std::string trim;     // trim text, at most 15 characters
    std::string license;  // licence key text, at most 1023 characters
};

extern const char kPendingIdentityFileName[];

// The file's bytes for `identity`, version 1.
std::string FormatPendingIdentity(const RememberedIdentity& identity);
// Version 2: the licence key protected. False with the reason in `error` where this
// platform cannot protect it.
bool FormatProtectedPendingIdentity(const RememberedIdentity& identity, std::string& bytes, std::string& error);
// False with the reason in `problem` (never the file's content: it holds the key) when
// the bytes are not a whole, unaltered file of this version with valid items.
bool ParsePendingIdentity(const std::string& bytes, RememberedIdentity& identity, std::string& problem);

enum class PendingLoad {
    kNone,        // no file: nothing is remembered
    kLoaded,      // the identity was read
    kDamaged,     // the file is there but fails the check; it is set aside, not used
    kUnreadable,  // the file is there but cannot be read
};

class PendingIdentityFile {
public:
    // `folder`: the start-up directory; empty when it is unknown, and then nothing can be kept.
    explicit PendingIdentityFile(const std::string& folder);

    const std::string& Path() const { return m_path; }
    // For kDamaged and kUnreadable, `problem` says why; for kDamaged it also says where
    // the file was set aside (BT_Update_Pending.damaged, .damaged.2, ...: each damaged
    // file under a name of its own).
    PendingLoad Load(RememberedIdentity& identity, std::string& problem) const;
    bool Save(const RememberedIdentity& identity, std::string& error) const;
    bool Remove(std::string& error) const;

private:
    std::string m_path;
};

}  // namespace station

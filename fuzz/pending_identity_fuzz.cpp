// The remembered identity file that a station reads when it starts: whatever bytes it
// finds, it takes only a whole, unaltered file of valid items, and a file it wrote
// itself reads back as the identity it holds. A failure's reason never carries the
// licence key: it is one of the reader's own texts, with at most a version number from
// the file. The first input byte chooses the check.
#include <cctype>
#include <string>

#include "pending_identity.h"
#include "fuzz_input.h"

namespace {

using station::RememberedIdentity;

bool IsValid(const RememberedIdentity& identity)
{
    if (identity.address.size() != 12) return false;
    for (char c : identity.address)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    const std::string all = identity.address + identity.trim + identity.license;
    return !identity.trim.empty() && identity.trim.size() <= 15 && identity.license.size() <= 1023 &&
           all.find('\0') == std::string::npos;
}

// The same identity with another licence key of the same length, differing in every
// byte but its NULs (which the station refuses whatever the key says).
RememberedIdentity WithOtherLicense(RememberedIdentity identity)
{
    for (char& c : identity.license)
        if (c != '\0') c = c == 'x' ? 'y' : 'x';
    return identity;
}

// Everything the reader may say of a file it refuses. Numbers are the version it found
// and the one it reads, so they are compared as "N".
bool IsReaderReason(const std::string& problem)
{
    std::string shape;
    for (size_t i = 0; i < problem.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(problem[i]))) {
            shape += problem[i];
            continue;
        }
        shape += 'N';
        while (i + 1 < problem.size() && std::isdigit(static_cast<unsigned char>(problem[i + 1]))) ++i;
    }
    static const char* const kReasons[] = {
        "too large",
        "incomplete: no check line at its end",
        "check value does not match its content",
        "not a remembered identity file",
        "no version",
        "version N, this station reads version N",
        "items not in the expected form",
        "an item outside what the station keeps",
    };
    for (const char* reason : kReasons)
        if (shape == reason) return true;
    return false;
}

bool Same(const RememberedIdentity& a, const RememberedIdentity& b)
{
    return a.address == b.address && a.trim == b.trim && a.license == b.license;
}

// Any bytes: what is taken is valid and is written back in a form that reads the same.
void AnyBytes(fuzz::FuzzInput& input)
{
    RememberedIdentity identity;
    std::string problem;
    if (!station::ParsePendingIdentity(input.Rest(), identity, problem)) {
        FUZZ_CHECK(IsReaderReason(problem));
        return;
    }
    FUZZ_CHECK(IsValid(identity));
    RememberedIdentity again;
    FUZZ_CHECK(station::ParsePendingIdentity(station::FormatPendingIdentity(identity), again, problem));
    FUZZ_CHECK(Same(again, identity));
}

RememberedIdentity IdentityFrom(fuzz::FuzzInput& input)
{
    RememberedIdentity identity;
    identity.address = input.Text();
    identity.trim = input.Text();
    identity.license = input.Text();
    return identity;
}

// A file the station wrote reads back exactly when its items are ones the station keeps.
void RoundTrip(fuzz::FuzzInput& input)
{
    const RememberedIdentity identity = IdentityFrom(input);
    RememberedIdentity read;
    std::string problem;
    const bool parsed = station::ParsePendingIdentity(station::FormatPendingIdentity(identity), read, problem);
    FUZZ_CHECK(parsed == IsValid(identity));
    if (parsed) {
        FUZZ_CHECK(Same(read, identity));
        return;
    }
    // The reason says nothing of the key: another key of the same length gives the same one.
    FUZZ_CHECK(IsReaderReason(problem));
    std::string otherProblem;
    if (!station::ParsePendingIdentity(station::FormatPendingIdentity(WithOtherLicense(identity)), read, otherProblem))
        FUZZ_CHECK(otherProblem == problem);
}

// A file cut short, or with one byte changed, inserted or removed, never reads as some
// other identity.
void DamagedFile(fuzz::FuzzInput& input)
{
    const uint8_t damage = input.Byte();
    const size_t at = input.Byte() << 8 | input.Byte();
    const char byte = static_cast<char>(input.Byte());
    const RememberedIdentity identity = IdentityFrom(input);
    if (!IsValid(identity)) return;
    auto damaged = [&](const RememberedIdentity& written) {
        std::string bytes = station::FormatPendingIdentity(written);
        const size_t where = at % bytes.size();
        switch (damage % 4) {
        case 0: bytes.resize(where); break;
        case 1: bytes[where] = static_cast<char>(bytes[where] ^ (byte ? byte : 1)); break;
        case 2: bytes.insert(where, 1, byte); break;
        default: bytes.erase(where, 1); break;
        }
        return bytes;
    };
    // Which reason a damaged file gets can depend on the key (a key can carry what looks
    // like the end of a file, check line and all), so the reason is held to the reader's
    // own texts rather than to the reason another key gets.
    RememberedIdentity read;
    std::string problem;
    if (station::ParsePendingIdentity(damaged(identity), read, problem)) FUZZ_CHECK(Same(read, identity));
    else FUZZ_CHECK(IsReaderReason(problem));
}

const fuzz::Reader kChecks[] = {AnyBytes, RoundTrip, DamagedFile};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::RunChosenReader(data, size, kChecks);
    return 0;
}

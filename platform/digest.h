// SHA-256 and random bytes from the platform's own cryptography: libcrypto on Linux
// (digest_posix.cpp), CNG on Windows (digest_win32.cpp). No hash of our own.
//
//   platform::Sha256 hash;
//   hash.Update(block, size);            // as often as the data comes
//   std::string hex = hash.FinalHex();   // 64 lower-case hexadecimal digits
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the platform's hash could not be set up or refused the data; the digest
    // is then not to be used.
    bool Ok() const { return m_ok; }
    void Update(const void* data, size_t size);
    // The digest of everything given, in lower-case hexadecimal; empty when !Ok(). Ends
    // the hash: no Update after it.
    std::string FinalHex();

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_ok = false;
};

// Fills `size` bytes from the system's cryptographic random source; false when it fails.
bool RandomBytes(void* out, size_t size);

}  // namespace platform

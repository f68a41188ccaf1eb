/*
 * Computes SHA-256 and random bytes through Windows CNG. State holds the algorithm provider and
 * the hash object made from it, and its destructor releases whichever of them was opened. m_ok
 * falls to false on the first failure and after finishing, so later calls do nothing.
 */
#include "digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <vector>

namespace platform {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr ULONG kSha256Bytes = 32;
// CNG takes the data's length as a ULONG: larger blocks go in pieces.
constexpr size_t kLargestPiece = 1u << 30;
}  // namespace

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State()
    {
        if (hash) BCryptDestroyHash(hash);
        // The hash is destroyed before the provider it was created from.
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : m_state(new State)
{
    // The && skips creating the hash when the provider did not open.
    m_ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
           BCRYPT_SUCCESS(BCryptCreateHash(m_state->algorithm, &m_state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (m_ok && size > 0) {
        // Pieces of at most 2^30 bytes fit a ULONG; e.g. 2.5 GiB goes as 1 GiB, 1 GiB, then 0.5
        // GiB, and the loop stops at the first refusal.
        const size_t piece = size < kLargestPiece ? size : kLargestPiece;
        if (!BCRYPT_SUCCESS(BCryptHashData(m_state->hash, const_cast<PUCHAR>(p), static_cast<ULONG>(piece), 0)))
            m_ok = false;
        p += piece;
        size -= piece;
    }
}

std::string Sha256::FinalHex()
{
    unsigned char digest[kSha256Bytes];
    // BCryptFinishHash takes the output size, which must be the 32 bytes of SHA-256.
    if (!m_ok || !BCRYPT_SUCCESS(BCryptFinishHash(m_state->hash, digest, kSha256Bytes, 0))) {
        m_ok = false;
        return "";
    }
    m_ok = false;  // a finished CNG hash takes no more data
    std::string hex;
    for (unsigned char byte : digest) {
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0xF];
    }
    return hex;
}

bool RandomBytes(void* out, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const size_t piece = size < kLargestPiece ? size : kLargestPiece;
        // No algorithm handle is needed with the system-preferred generator flag.
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, static_cast<ULONG>(piece), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        p += piece;
        size -= piece;
    }
    return true;
}

}  // namespace platform

/*
 * Computes SHA-256 through an OpenSSL EVP context that State owns and frees. m_ok turns false on
 * the first failed call, so every later Update and FinalHex does nothing. The digest is written
 * out in hexadecimal, high four bits of each byte first.
 */
#include "digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>

namespace platform {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";
}

struct Sha256::State {
    EVP_MD_CTX* context = nullptr;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(new State)
{
    m_state->context = EVP_MD_CTX_new();
    // A failed allocation or init leaves m_ok false; the destructor frees whatever context was
    // made.
    m_ok = m_state->context && EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t size)
{
    if (m_ok && EVP_DigestUpdate(m_state->context, data, size) != 1) m_ok = false;
}

std::string Sha256::FinalHex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_state->context, digest, &length) != 1) {
        m_ok = false;
        return "";
    }
    m_ok = false;  // a finished hash takes no more data
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHexDigits[digest[i] >> 4];
        hex += kHexDigits[digest[i] & 0xF];
    }
    return hex;
}

bool RandomBytes(void* out, size_t size)
{
    // RAND_bytes takes an int count, so larger requests fail here instead of being cut short.
    if (size > INT_MAX) return false;
    return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(size)) == 1;
}

}  // namespace platform

// The chip's SPI lock, and the customer key that opens it.
//
// The key is a setting of the library with no built-in value: a station program gives
// it through CSR_SetSpiLockCustomerKey, or the station's environment holds it in
// PLOVER_SPILOCK_CUSTOMER_KEY as 32 hexadecimal digits, word 0 first. It is kept in
// memory only, never written to a log, a file or a failure text.
#include <cstring>
#include <string>

#include "engine_status.h"
#include "platform.h"

using namespace plover;

namespace {

const char kCustomerKeyVariable[] = "PLOVER_SPILOCK_CUSTOMER_KEY";
constexpr int kKeyWords = 4;
constexpr size_t kDigitsPerWord = 8;
constexpr size_t kKeyDigits = kKeyWords * kDigitsPerWord;

struct CustomerKey {
    bool set = false;
    uint32_t words[kKeyWords] = {};
};
CustomerKey g_givenKey;

// Overwrites a copy of the key in a way the compiler keeps.
void Wipe(void* data, size_t size)
{
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Exactly 32 hexadecimal digits; anything else is no key.
bool ParseKey(const std::string& text, uint32_t words[kKeyWords])
{
    if (text.size() != kKeyDigits) return false;
    for (int w = 0; w < kKeyWords; ++w) {
        uint32_t word = 0;
        for (size_t i = 0; i < kDigitsPerWord; ++i) {
            int digit = HexDigit(text[w * kDigitsPerWord + i]);
            if (digit < 0) {
                Wipe(words, sizeof(uint32_t) * kKeyWords);
                return false;
            }
            word = word * 16u + static_cast<uint32_t>(digit);
        }
        words[w] = word;
    }
    return true;
}

// The key given by the program, else the one in the environment.
bool CurrentKey(uint32_t words[kKeyWords])
{
    if (g_givenKey.set) {
        std::memcpy(words, g_givenKey.words, sizeof g_givenKey.words);
        return true;
    }
    std::string text = platform::GetEnv(kCustomerKeyVariable);
    bool parsed = ParseKey(text, words);
    if (!text.empty()) Wipe(&text[0], text.size());
    return parsed;
}

}  // namespace

void CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(const unsigned long key[4])
{
    Wipe(&g_givenKey, sizeof g_givenKey);
    if (!key) return;
    for (int i = 0; i < kKeyWords; ++i) g_givenKey.words[i] = static_cast<uint32_t>(key[i]);
    g_givenKey.set = true;
}

int CVarro_CSRTestEngine::CSR_bccmdGetSpiLockStatus(unsigned short* status)
{
    return Low16IsOne(bccmdGetSpiLockStatus(m_handle, status));
}

int CVarro_CSRTestEngine::CSR_bccmdSpiLockInitiateLock() { return Low16IsOne(bccmdSpiLockInitiateLock(m_handle)); }

int CVarro_CSRTestEngine::CSR_bccmdSetSpiLockCustomerKey()
{
    uint32_t words[kKeyWords] = {};
    if (!CurrentKey(words)) return kFailed;
    int result = Low16IsOne(bccmdSetSpiLockCustomerKey(m_handle, words));
    Wipe(words, sizeof words);
    return result;
}

// The SPI lock and its customer key setting.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform.h"
#include "plover_fixture.h"
#include "sim_headset_control.h"

using namespace plovertest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The environment variable from which the customer key is read when the program has not given one.
const char kKeyVariable[] = "PLOVER_SPILOCK_CUSTOMER_KEY";

// The simulated chip keeps this fingerprint of the key it was given.
using simheadset::SpiLockKeyFingerprint;

class SpiLock : public PloverFixture {
protected:
    void SetUp() override
    {
        PloverFixture::SetUp();
        // Clearing both key sources before and after each test keeps a key from one test out of
        // the next.
        NoKey();
    }
    void TearDown() override
    {
        NoKey();
        PloverFixture::TearDown();
    }
    // An empty variable counts as no key, as the first test shows.
    static void NoKey()
    {
        CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(nullptr);
        platform::SetEnv(kKeyVariable, "");
    }
    // Reads the whole simulated state file, so a test can search it for the key's digits.
    std::string StateText() const
    {
        std::ifstream file(m_statePath);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
};

// With neither source giving a key, the call returns 0 and no engine call is made.
TEST_F(SpiLock, WithoutAKeyNothingIsSent)
{
    Open();
    EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 0);
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(SpiLock, KeyFromTheEnvironmentIsThirtyTwoHexDigitsWordZeroFirst)
{
    Open();
    platform::SetEnv(kKeyVariable, "0123456789abcdefFEDCBA9876543210");
    EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 1);
    // The 32 digits are read in groups of 8, and the first group becomes word 0. Upper- and
    // lower-case digits are both accepted.
    const uint32_t expected[4] = {0x01234567, 0x89ABCDEF, 0xFEDCBA98, 0x76543210};
    EXPECT_EQ(Prop("spilock.key"), SpiLockKeyFingerprint(expected));
    EXPECT_THAT(Calls(), ElementsAre("bccmdSetSpiLockCustomerKey(H, &) = 1"));
}

TEST_F(SpiLock, MalformedKeyTextMeansNoKey)
{
    Open();
    // Rejected in turn: 31 digits, 33 digits, an 0x prefix, a non-hex letter, and a leading space.
    for (const char* text :
         {"0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", "0x23456789abcdef0123456789abcdef",
          "0123456789abcdefg123456789abcdef", " 123456789abcdef0123456789abcdef"})
    {
        SCOPED_TRACE(text);
        platform::SetEnv(kKeyVariable, text);
        EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 0);
    }
    EXPECT_THAT(Calls(), IsEmpty());
}

// A key given by the program is used instead of the environment's. Once it is cleared with
// nullptr, the environment key 0…01 is used again, giving the words {0, 0, 0, 1}.
TEST_F(SpiLock, KeyGivenByTheProgramTakesPrecedenceUntilForgotten)
{
    Open();
    platform::SetEnv(kKeyVariable, "00000000000000000000000000000001");
    const unsigned long given[4] = {0x11111111ul, 0x22222222ul, 0x33333333ul, 0x44444444ul};
    CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(given);
    EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 1);
    const uint32_t givenWords[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    EXPECT_EQ(Prop("spilock.key"), SpiLockKeyFingerprint(givenWords));

    CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(nullptr);
    EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 1);
    const uint32_t environmentWords[4] = {0, 0, 0, 1};
    EXPECT_EQ(Prop("spilock.key"), SpiLockKeyFingerprint(environmentWords));
}

TEST_F(SpiLock, KeyIsNeverShown)
{
    Open();
    platform::SetEnv(kKeyVariable, "C0FFEE00DEADBEEF0BADF00D12345678");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 1);
    EXPECT_EQ(EX_CSR_bccmdSpiLockInitiateLock(), 1);
    std::string shown = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    std::string state = StateText();
    // None of these fragments may appear in the captured output or in the state file after the key
    // is set and the lock is started.
    for (const char* digits : {"c0ffee", "C0FFEE", "deadbeef", "DEADBEEF", "3237998080", "12345678"}) {
        EXPECT_EQ(shown.find(digits), std::string::npos) << digits;
        EXPECT_EQ(state.find(digits), std::string::npos) << digits;
    }
}

TEST_F(SpiLock, LockSequenceAndStatus)
{
    Open();
    const unsigned long key[4] = {1, 2, 3, 4};
    CVarro_CSRTestEngine::CSR_SetSpiLockCustomerKey(key);
    // Starts at a value other than 0 or 1, so each status read is shown to overwrite it.
    unsigned short status = 9;
    EXPECT_EQ(EX_CSR_bccmdGetSpiLockStatus(&status), 1);
    EXPECT_EQ(status, 0);
    // The lock can only be started after the chip has received a key; the same call succeeds once
    // the key has been set.
    EXPECT_EQ(EX_CSR_bccmdSpiLockInitiateLock(), 0) << "the chip has no key yet";
    EXPECT_EQ(EX_CSR_bccmdSetSpiLockCustomerKey(), 1);
    EXPECT_EQ(EX_CSR_bccmdSpiLockInitiateLock(), 1);
    EXPECT_EQ(EX_CSR_bccmdGetSpiLockStatus(&status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_THAT(Calls(), ElementsAre("bccmdGetSpiLockStatus(H, &) = 1", "bccmdSpiLockInitiateLock(H) = 0",
                                     "bccmdSetSpiLockCustomerKey(H, &) = 1", "bccmdSpiLockInitiateLock(H) = 1",
                                     "bccmdGetSpiLockStatus(H, &) = 1"));
}

}  // namespace

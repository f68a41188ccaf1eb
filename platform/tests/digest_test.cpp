/*
 * Tests Sha256 against known digests, checks that feeding data in pieces of any size gives the
 * same digest, checks that no input is accepted once the digest has been taken, and checks that
 * RandomBytes gives differing, non-zero draws.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest.h"

namespace {

// Feeds the data in pieces of `piece` bytes, with a shorter last piece. A piece larger than the
// data means one Update call. For empty data the loop never runs, so only FinalHex is called.
std::string DigestInPieces(const std::string& data, size_t piece)
{
    platform::Sha256 hash;
    EXPECT_TRUE(hash.Ok());
    for (size_t at = 0; at < data.size(); at += piece) hash.Update(data.data() + at, std::min(piece, data.size() - at));
    return hash.FinalHex();
}

}  // namespace

// The published test vectors of SHA-256 (FIPS 180-2's examples and the empty message).
TEST(Sha256, GivesThePublishedDigests)
{
    struct Case {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 16));
        // A piece one byte longer than the message passes it whole, even when it is empty.
        EXPECT_EQ(DigestInPieces(c.message, c.message.size() + 1), c.digest);
    }
}

TEST(Sha256, DataGivenInPiecesHashesAsAWhole)
{
    std::string data;
    // A fixed byte pattern, so every run hashes the same 100000 bytes.
    for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7 + i / 256);
    const std::string whole = DigestInPieces(data, data.size());
    // Sizes of 63, 64 and 65 sit around the 64-byte block of SHA-256, so pieces end before, on and
    // after a block boundary.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 4096u}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(DigestInPieces(data, piece), whole);
    }
}

TEST(Sha256, TakesNothingAfterItsDigest)
{
    platform::Sha256 hash;
    hash.Update("abc", 3);
    EXPECT_FALSE(hash.FinalHex().empty());
    // An Update after FinalHex puts the hash into a failed state: the next FinalHex is empty and
    // Ok is false.
    hash.Update("d", 1);
    EXPECT_EQ(hash.FinalHex(), "");
    EXPECT_FALSE(hash.Ok());
}

TEST(RandomBytes, TwoDrawsDiffer)
{
    std::vector<unsigned char> first(32), second(32);
    ASSERT_TRUE(platform::RandomBytes(first.data(), first.size()));
    ASSERT_TRUE(platform::RandomBytes(second.data(), second.size()));
    // Equal or all-zero draws of 32 random bytes are vanishingly unlikely, so either one points to
    // a broken source.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::vector<unsigned char>(32, 0));
}

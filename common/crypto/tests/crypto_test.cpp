/*
 * Checks the crypto helpers against known digests and encodings, by round trips, and by feeding
 * them malformed or altered input that must be refused.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace dravo {
namespace {

TEST(Crypto, Sha256KnownVectors) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("admin"), "8c6976e5b5410415bde908bd4dee15dfb167a9c873fc4bb8a81f6f2ab448a918");
    Sha256 h;  // streamed in pieces equals one shot
    h.update("ad", 2);
    h.update("min", 3);
    EXPECT_EQ(h.finalHex(), sha256Hex("admin"));
}

TEST(Crypto, RandomTokensAreHexAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string t = randomHex(32);
        // 32 random bytes make 64 digits.
        ASSERT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}"))) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 50u);
    // The fixed 4 and the [89ab] class check the version and variant bits that uuidV4 forces.
    EXPECT_TRUE(std::regex_match(uuidV4(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}


TEST(Crypto, Base64RoundTripsAndRefusesMalformedText) {
    struct Case { std::string plain, encoded; };
    // The cases cover two, one and no padding characters. The last needs an explicit length
    // because its first byte is NUL.
    for (const Case& c : std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                                            {std::string("\0\xff\x10", 3), "AP8Q"}}) {
        EXPECT_EQ(base64Encode(c.plain), c.encoded);
        std::string back;
        ASSERT_TRUE(base64Decode(c.encoded, back)) << c.encoded;
        EXPECT_EQ(back, c.plain);
    }
    std::string out;
    // In turn: a length that is not a multiple of four, data after padding, too much padding, a
    // trailing newline, the URL-safe alphabet and leading padding.
    for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v\n", "Zm-_", "=Zg="}) EXPECT_FALSE(base64Decode(bad, out)) << bad;
}

TEST(Crypto, AesGcmSealsWithFreshNoncesAndDetectsTampering) {
    std::string key(32, '\x42');
    std::string a, b, plain, err;
    ASSERT_TRUE(aesGcmSeal(key, "s3cret", a, err)) << err;
    ASSERT_TRUE(aesGcmSeal(key, "s3cret", b, err)) << err;
    EXPECT_NE(a, b);  // a new nonce every time
    EXPECT_EQ(a.size(), kAesGcmNonceBytes + 6 + kAesGcmTagBytes);
    EXPECT_EQ(a.find("s3cret"), std::string::npos);
    ASSERT_TRUE(aesGcmOpen(key, a, plain, err)) << err;
    EXPECT_EQ(plain, "s3cret");

    std::string altered = a;
    // Index 12 is the first ciphertext byte, just past the nonce; flipping one bit there must
    // break the tag.
    altered[kAesGcmNonceBytes] ^= 1;
    EXPECT_FALSE(aesGcmOpen(key, altered, plain, err));
    EXPECT_FALSE(aesGcmOpen(std::string(32, '\x43'), a, plain, err));
    // 20 bytes is below the 28 that nonce and tag need, so the length check answers before any
    // decryption.
    EXPECT_FALSE(aesGcmOpen(key, a.substr(0, 20), plain, err));
    EXPECT_EQ(err, "ciphertext too short");
    EXPECT_FALSE(aesGcmSeal("short", "x", a, err));
    ASSERT_TRUE(aesGcmSeal(key, "", a, err));  // an empty secret still round-trips
    ASSERT_TRUE(aesGcmOpen(key, a, plain, err));
    EXPECT_EQ(plain, "");
}

}  // namespace
}  // namespace dravo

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
        ASSERT_TRUE(std::regex_match(t, std::regex("[0-9a-f]{64}"))) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_TRUE(std::regex_match(uuidV4(), std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}  // namespace
}  // namespace dravo

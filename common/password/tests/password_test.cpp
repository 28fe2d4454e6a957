#include "password/password.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace dravo {
namespace {

TEST(Password, NewHashesAreSaltedArgon2idAndVerify) {
    std::string a = password::hash("correct horse");
    std::string b = password::hash("correct horse");
    ASSERT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
    EXPECT_NE(a, b);  // a salt of its own each time
    EXPECT_EQ(password::verify(a, "correct horse"), password::Check::Match);
    EXPECT_EQ(password::verify(b, "correct horse"), password::Check::Match);
    EXPECT_EQ(password::verify(a, "correct horse "), password::Check::Mismatch);
    EXPECT_EQ(password::verify(a, ""), password::Check::Mismatch);
    // Texts are bytes: Persian passwords and embedded zeros count in full.
    std::string fa = password::hash("رمز عبور");
    EXPECT_EQ(password::verify(fa, "رمز عبور"), password::Check::Match);
    std::string zero = password::hash(std::string("a\0b", 3));
    EXPECT_EQ(password::verify(zero, "a"), password::Check::Mismatch);
}

TEST(Password, OldSha256FormsVerifyAndAskToBeReplaced) {
    struct Case {
        std::string stored, text;
        password::Check want;
    };
    const Case cases[] = {
        {sha256Hex("old-pass"), "old-pass", password::Check::MatchRehash},
        {sha256Hex("old-pass"), "Old-pass", password::Check::Mismatch},
        {"", "", password::Check::Mismatch},  // an account restored without a password has none
        {"", "anything", password::Check::Mismatch},
        {"not a hash", "not a hash", password::Check::Mismatch},
        {std::string(64, 'A'), "x", password::Check::Mismatch},
    };
    for (const auto& c : cases) EXPECT_EQ(password::verify(c.stored, c.text), c.want) << c.stored;
    password::verifyNothing("whatever");  // only spends the time
}

}  // namespace
}  // namespace dravo

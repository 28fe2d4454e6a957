#pragma once
// Stored forms of account passwords: argon2id strings (salt and cost inside, libsodium's format). Accounts
// made by older versions still hold the unsalted lowercase hex SHA-256 of the text; those verify once and
// are then replaced by the caller.
#include <string>
#include <string_view>

namespace dravo::password {

// The stored form of a new password; empty when hashing failed (out of memory, library not usable).
std::string hash(std::string_view text);

enum class Check {
    Mismatch,
    Match,        // and the stored form is current
    MatchRehash,  // right password, but the stored form is the old one (or weaker): store hash(text)
};
Check verify(std::string_view stored, std::string_view text);

// Spends about as long as a real check, so a missing account answers no faster than a wrong password.
void verifyNothing(std::string_view text);

}  // namespace dravo::password

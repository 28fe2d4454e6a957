#include "password/password.h"

#include <sodium.h>

#include <mutex>
#include <semaphore>

#include "crypto/crypto.h"

namespace dravo::password {
namespace {

// argon2id with 19 MiB and two passes (the widely recommended floor for interactive logins): a guess
// costs tens of milliseconds instead of the microseconds an unsalted SHA-256 took.
constexpr unsigned long long kOps = 2;
constexpr size_t kMemory = 19u << 20;

// Each hash holds kMemory; a burst of logins on every worker must not add up to gigabytes.
std::counting_semaphore<4> gate(4);

struct Slot {
    Slot() { gate.acquire(); }
    ~Slot() { gate.release(); }
};

bool ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

bool isLegacySha256(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string hash(std::string_view text) {
    if (!ready()) return {};
    char out[crypto_pwhash_STRBYTES];
    Slot slot;
    if (crypto_pwhash_str_alg(out, text.data(), text.size(), kOps, kMemory, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    return out;
}

Check verify(std::string_view stored, std::string_view text) {
    if (isLegacySha256(stored))
        return equalConstantTime(stored, sha256Hex(text)) ? Check::MatchRehash : Check::Mismatch;
    if (!ready() || stored.empty() || stored.size() >= crypto_pwhash_STRBYTES) return Check::Mismatch;
    std::string z(stored);  // the library wants a terminated string
    int ok;
    {
        Slot slot;
        ok = crypto_pwhash_str_verify(z.c_str(), text.data(), text.size());
    }
    if (ok != 0) return Check::Mismatch;
    return crypto_pwhash_str_needs_rehash(z.c_str(), kOps, kMemory) == 0 ? Check::Match : Check::MatchRehash;
}

void verifyNothing(std::string_view text) {
    static std::once_flag once;
    static std::string dummy;
    std::call_once(once, [] { dummy = hash("no account has this password"); });
    if (!dummy.empty()) (void)verify(dummy, text);
}

}  // namespace dravo::password

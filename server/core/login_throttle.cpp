/*
 * Keeps the times of recent failed logins in two tables, by user name and by client address, each
 * queue with its oldest time first. refused() compares what is left within the window with the
 * limits and records nothing itself, so the caller must report each outcome through failed() or
 * succeeded().
 */
#include "core/login_throttle.h"

#include "text/text.h"

namespace dravo::auth {
namespace {
// Guessing over many made-up names must not grow the tables without end.
constexpr size_t kMaxTracked = 20000;
}  // namespace

// " Ali" and "ali" share one count.
std::string LoginThrottle::nameKey(std::string_view username) { return toLowerAscii(trim(username)); }

// Times are appended in order, so the loop can stop at the first one still inside the window.
void LoginThrottle::prune(Times& t, Clock::time_point now) const {
    while (!t.empty() && now - t.front() >= limits_.window) t.pop_front();
}

void LoginThrottle::forgetIdle(Clock::time_point now) {
    // Sweeps at most once a minute, unless the tables together hold kMaxTracked keys.
    if (now - lastSweep_ < std::chrono::seconds(60) && byName_.size() + byAddress_.size() < kMaxTracked) return;
    lastSweep_ = now;
    for (auto* table : {&byName_, &byAddress_}) {
        for (auto it = table->begin(); it != table->end();) {
            prune(it->second, now);
            it = it->second.empty() ? table->erase(it) : std::next(it);
        }
    }
}

bool LoginThrottle::refused(std::string_view username, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(mu_);
    auto over = [&](std::unordered_map<std::string, Times>& table, const std::string& key, int limit) {
        auto it = table.find(key);
        if (it == table.end()) return false;
        prune(it->second, now);
        return static_cast<int>(it->second.size()) >= limit;
    };
    return over(byName_, nameKey(username), limits_.perName) ||
           over(byAddress_, std::string(address), limits_.perAddress);
}

void LoginThrottle::failed(std::string_view username, std::string_view address, Clock::time_point now) {
    std::lock_guard lock(mu_);
    forgetIdle(now);
    for (auto [table, key] : {std::pair{&byName_, nameKey(username)}, std::pair{&byAddress_, std::string(address)}}) {
        // A full table takes no new key, but those already in it go on counting.
        if (table->size() >= kMaxTracked && !table->count(key)) continue;
        Times& t = (*table)[key];
        prune(t, now);
        t.push_back(now);
    }
}

void LoginThrottle::succeeded(std::string_view username) {
    std::lock_guard lock(mu_);
    byName_.erase(nameKey(username));
}

}  // namespace dravo::auth

/*
 * Keeps login sessions in one vector, searched from the front, with a mutex held during each
 * access to it. create() hands out the token that touch() later looks up, and touch() also renews
 * the session, so the idle limit runs from the last successful lookup and not from the login. The
 * sessions live in memory alone and end with the process.
 */
#include "core/sessions.h"

#include "crypto/crypto.h"

namespace dravo::auth {

std::string SessionStore::create(int64_t agentId, std::string agentName, std::string role, std::string database,
                                 Clock::time_point now) {
    std::string token = randomHex(32);
    // Nothing is stored without a token, so no session can be found under an empty one.
    if (token.empty()) return token;
    std::lock_guard lock(mu_);
    sessions_.push_back({token, agentId, std::move(agentName), std::move(role), std::move(database), now, now});
    return token;
}

Lookup SessionStore::touch(const std::string& token, AuthSession& out, Clock::time_point now) {
    std::lock_guard lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->Token != token) continue;
        // Exactly 24 hours of idleness still passes. Once erased, the same token gives Invalid.
        if (now - it->LastSeen > kSessionIdleLimit) {
            sessions_.erase(it);
            return Lookup::Expired;
        }
        it->LastSeen = now;
        // The caller gets a copy, which stays valid after the lock is released.
        out = *it;
        return Lookup::Found;
    }
    return Lookup::Invalid;
}

void SessionStore::remove(const std::string& token) {
    std::lock_guard lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->Token == token) {
            sessions_.erase(it);
            return;
        }
    }
}

// The default empty `keep` matches no stored token, so then all the agent's sessions go.
int SessionStore::removeAgent(int64_t agentId, const std::string& keep) {
    std::lock_guard lock(mu_);
    auto before = sessions_.size();
    std::erase_if(sessions_, [&](const AuthSession& s) { return s.AgentID == agentId && s.Token != keep; });
    return static_cast<int>(before - sessions_.size());
}

int SessionStore::removeAll() {
    std::lock_guard lock(mu_);
    int n = static_cast<int>(sessions_.size());
    sessions_.clear();
    return n;
}

int SessionStore::removeExpired(Clock::time_point now) {
    std::lock_guard lock(mu_);
    int removed = 0;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->LastSeen > kSessionIdleLimit) {
            it = sessions_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

size_t SessionStore::size() {
    std::lock_guard lock(mu_);
    return sessions_.size();
}

}  // namespace dravo::auth

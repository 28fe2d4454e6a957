#pragma once
// In-memory login sessions: bearer tokens mapped to the agent who logged in.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dravo::auth {

using Clock = std::chrono::system_clock;
inline constexpr std::chrono::hours kSessionIdleLimit{24};

// The agent's name and role as they were at login; every request reads the current ones from the main
// database instead (an account change must reach sessions that are already open).
struct AuthSession {
    std::string Token;
    int64_t AgentID = 0;
    std::string AgentName;
    std::string Role;
    std::string Database;
    Clock::time_point CreatedAt;
    Clock::time_point LastSeen;
};

enum class Lookup { Found, Invalid, Expired };

class SessionStore {
public:
    // Appends a session with a fresh 64-hex token; empty token when the random source failed.
    std::string create(int64_t agentId, std::string agentName, std::string role, std::string database,
                       Clock::time_point now = Clock::now());
    // Finds the token; an idle-expired session is removed and reported once as Expired.
    Lookup touch(const std::string& token, AuthSession& out, Clock::time_point now = Clock::now());
    void remove(const std::string& token);
    // Ends every session of the agent but `keep` (the caller's own, when it changed its own password);
    // returns how many went.
    int removeAgent(int64_t agentId, const std::string& keep = {});
    // Ends every session (the office database was replaced); returns how many went.
    int removeAll();
    // Removes every session idle for longer than the limit; returns how many went.
    int removeExpired(Clock::time_point now = Clock::now());
    size_t size();

private:
    std::mutex mu_;
    std::vector<AuthSession> sessions_;
};

}  // namespace dravo::auth

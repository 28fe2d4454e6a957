/*
 * Drives SessionStore with times passed in by hand, so that days of idleness go by without
 * waiting. The tests cover renewal and expiry on lookup, the periodic cleanup, and the ending of
 * one agent's sessions.
 */
#include "core/sessions.h"

#include <gtest/gtest.h>

#include <regex>

namespace dravo::auth {
namespace {

TEST(SessionStore, TokenIsHexAndIdleExpiryReportsOnceThenInvalid) {
    SessionStore store;
    auto t0 = Clock::now();
    std::string token = store.create(7, "Ali Rezaei", "agent", "main", t0);
    ASSERT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));

    AuthSession s;
    // Activity keeps a session alive past 24 hours from its creation.
    ASSERT_EQ(store.touch(token, s, t0 + std::chrono::hours(23)), Lookup::Found);
    // This is 46 hours after creation but only 23 after the last lookup, which had moved LastSeen.
    ASSERT_EQ(store.touch(token, s, t0 + std::chrono::hours(46)), Lookup::Found);
    EXPECT_EQ(s.AgentID, 7);
    EXPECT_EQ(s.AgentName, "Ali Rezaei");

    // One second past the limit, counted from the lookup at 46 hours.
    auto later = t0 + std::chrono::hours(46) + std::chrono::hours(24) + std::chrono::seconds(1);
    EXPECT_EQ(store.touch(token, s, later), Lookup::Expired);
    // The lookup before erased the session, so the token is now as unknown as "nope".
    EXPECT_EQ(store.touch(token, s, later), Lookup::Invalid);
    EXPECT_EQ(store.touch("nope", s, later), Lookup::Invalid);
}

TEST(SessionStore, CleanupRemovesOnlyIdleSessionsAndLogoutRemovesOne) {
    SessionStore store;
    auto t0 = Clock::now();
    std::string old = store.create(1, "a b", "manager", "main", t0);
    std::string fresh = store.create(2, "c d", "agent", "archive", t0 + std::chrono::hours(20));
    // At 25 hours the first session has been idle for 25 and goes; the second, made at 20, has
    // been idle for 5 and stays.
    EXPECT_EQ(store.removeExpired(t0 + std::chrono::hours(25)), 1);
    AuthSession s;
    EXPECT_EQ(store.touch(old, s, t0 + std::chrono::hours(25)), Lookup::Invalid);
    EXPECT_EQ(store.touch(fresh, s, t0 + std::chrono::hours(25)), Lookup::Found);
    EXPECT_EQ(s.Database, "archive");
    store.remove(fresh);
    store.remove("unknown");  // no error
    EXPECT_EQ(store.size(), 0u);
}

TEST(SessionStore, AnAgentsSessionsEndTogetherExceptTheOneKept) {
    SessionStore store;
    std::string a1 = store.create(5, "a", "agent", "main");
    std::string a2 = store.create(5, "a", "agent", "archive");
    std::string a3 = store.create(5, "a", "agent", "main");
    std::string b = store.create(6, "b", "agent", "main");
    // a1 and a2 go although their databases differ, since only the agent's id counts.
    EXPECT_EQ(store.removeAgent(5, a3), 2);
    AuthSession s;
    EXPECT_EQ(store.touch(a1, s), Lookup::Invalid);
    EXPECT_EQ(store.touch(a2, s), Lookup::Invalid);
    EXPECT_EQ(store.touch(a3, s), Lookup::Found);
    EXPECT_EQ(store.touch(b, s), Lookup::Found);
    // With no token to keep, a3 ends as well, which leaves only the other agent's session.
    EXPECT_EQ(store.removeAgent(5), 1);
    EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace dravo::auth

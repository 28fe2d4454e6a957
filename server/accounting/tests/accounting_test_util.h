/*
 * Starts a server and logs in as admin before each test, then offers two ways to the same data:
 * call and ok go through the HTTP routes with the admin token, while q, num, sql and balance work
 * directly on database.db. GoogleTest builds a new fixture object per test, so the server and its
 * data are not shared between tests. Fixtures inserted by sql skip whatever the routes would check
 * or log.
 */
#pragma once
// Shared fixture of the accounting HTTP tests: a running server, an admin token and SQL helpers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "jalali/jalali.h"
#include "tests/test_server.h"

namespace dravo::accounting::testutil {

using testing::HttpResult;
using testing::TestServer;
using json = nlohmann::json;

class AccountingHttp : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.lastError();
        token = server.loginAdmin();
        ASSERT_FALSE(token.empty());
    }

    HttpResult call(const std::string& method, const std::string& path, const json& body = nullptr,
                    testing::HeaderList extra = {}) {
        // extra is a copy, so adding the token leaves the caller's list unchanged.
        extra.emplace_back("Authorization", "Bearer " + token);
        return server.request(method, path, body.is_null() ? std::string() : body.dump(), extra);
    }
    // A call that must succeed; its decoded answer.
    json ok(const std::string& method, const std::string& path, const json& body = nullptr) {
        HttpResult r = call(method, path, body);
        EXPECT_EQ(r.status, 200) << method << " " << path << " -> " << r.body;
        return r.json();
    }
    std::string q(const std::string& sql) { return testing::querySql(server.file("database.db"), sql); }
    // An empty answer counts as 0, so a missing row looks the same as a stored zero.
    double num(const std::string& sql) {
        std::string v = q(sql);
        return v.empty() ? 0 : std::stod(v);
    }
    void sql(const std::string& text) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server.file("database.db"), text, &err)) << err;
    }
    double balance(int64_t account) {
        return num("SELECT current_balance FROM bank_accounts WHERE id=" + std::to_string(account));
    }
    int64_t bankAccount(const std::string& name, double initial) {
        json r = ok("POST", "/api/bank-accounts", {{"name", name}, {"initial_balance", initial}});
        return r.value("id", int64_t{0});
    }
    // Agent 2 "Ali Karimi" keeps 30 % of his commissions for the office; agent 3 "Sara Ahmadi" none.
    void addAgents() {
        sql("INSERT INTO agents (id, first_name, last_name, username, role, agency_share_percent) VALUES "
            "(2, 'Ali', 'Karimi', 'ali', 'agent', 30), (3, 'Sara', 'Ahmadi', 'sara', 'agent', 0);");
    }

    TestServer server;
    std::string token;
};

// Uses the local time zone; tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
inline JalaliDay jalaliToday() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return gregorianToJalali(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace dravo::accounting::testutil

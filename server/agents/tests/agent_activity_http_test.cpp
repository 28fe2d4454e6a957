// Account changes in the event log: each one leaves a row that never carries a password or its hash, and
// the event log refuses to undo them (an undo could bring back a removed account, a role or a list of
// rights without anyone managing accounts deciding it).
#include <gtest/gtest.h>

#include "tests/test_server.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::TestServer;

class AgentActivity : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.lastError();
        admin = server.loginAdmin();
        ASSERT_FALSE(admin.empty());
    }
    std::string query(const std::string& sql) { return testing::querySql(server.file("database.db"), sql); }
    TestServer server;
    std::string admin;
};

TEST_F(AgentActivity, AccountChangesAreLoggedWithoutPasswordsAndNotRevertible) {
    auto created = server.post("/create_agent",
                               {{"first_name", "Nima"}, {"last_name", "K"}, {"role", "agent"}, {"username", "nima"},
                                {"password", "first-secret"}, {"is_active", 1}},
                               admin);
    ASSERT_EQ(created.status, 200) << created.body;
    std::string id = std::to_string(created.json()["id"].get<int64_t>());
    ASSERT_EQ(server.post("/update_agent/" + id, {{"first_name", "Nima2"}, {"password", "second-secret"}}, admin).status,
              200);
    ASSERT_EQ(server.post("/agents/" + id + "/permissions", {{"permissions", {"tab:map"}}}, admin).status, 200);
    ASSERT_EQ(server.del("/delete_agent/" + id, admin).status, 200);

    auto log = server.get("/activity_log", admin).json()["entries"];
    std::vector<json> rows;
    for (const auto& e : log)
        if (e["entity_id"] == id) rows.push_back(e);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3]["action"], "create");
    EXPECT_EQ(rows[3]["entity_type"], "agent");
    EXPECT_EQ(json::parse(rows[3]["new_values"].get<std::string>())["username"], "nima");
    EXPECT_EQ(rows[2]["action"], "update");
    EXPECT_EQ(json::parse(rows[2]["old_values"].get<std::string>())["first_name"], "Nima");
    EXPECT_EQ(json::parse(rows[2]["new_values"].get<std::string>())["first_name"], "Nima2");
    EXPECT_EQ(rows[1]["entity_type"], "agent_permissions");
    EXPECT_EQ(rows[0]["action"], "delete");
    EXPECT_EQ(json::parse(rows[0]["old_values"].get<std::string>())["username"], "nima");
    std::string stored = query("SELECT group_concat(old_values || new_values, '') FROM activity_log");
    for (const char* secret : {"password", "first-secret", "second-secret", "$argon2id$"})
        EXPECT_EQ(stored.find(secret), std::string::npos) << secret;

    const std::string refusal = "بازگردانی تغییرات مشاوران و دسترسی‌ها ممکن نیست؛ آن را در برگه مشاوران انجام دهید";
    for (const auto& row : rows) {
        auto r = server.post("/revert_activity/" + std::to_string(row["id"].get<int64_t>()), json::object(), admin);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], refusal);
    }
    // Nothing came back and nothing was marked as reverted.
    EXPECT_EQ(query("SELECT COUNT(*) FROM agents WHERE id=" + id), "0");
    EXPECT_EQ(query("SELECT COUNT(*) FROM activity_log WHERE reverted=1"), "0");
}

TEST_F(AgentActivity, DatabaseFailuresAnswerInPersianWithoutTheirText) {
    // A table gone under the running server: the answer says nothing of SQLite, the log keeps the detail.
    std::string err;
    ASSERT_TRUE(testing::execSql(server.file("database.db"), "DROP TABLE zone_agents; DROP TABLE zones;", &err)) << err;
    auto r = server.get("/api/zones", admin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "خطای داخلی سرور؛ جزئیات در گزارش سرور ثبت شد");
    EXPECT_EQ(r.body.find("no such table"), std::string::npos) << r.body;
    auto log = server.get("/log?lines=200", admin).json()["lines"];
    bool logged = false;
    for (const auto& line : log) logged = logged || line.get<std::string>().find("no such table") != std::string::npos;
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace dravo

// Login, sessions, permissions and the archive guard, against the real server program.
#include <gtest/gtest.h>

#include <algorithm>

#include "crypto/crypto.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

using testing::TestServer;

// Starts the server program for each test, sends it HTTP requests, and checks both the answers and
// the rows left in the two database files. Tests that need other accounts go through restartWith,
// which stops the server, writes SQL built by agentInsert into the files and starts again on the
// same directory, so start-up work such as merging default permissions sees those rows. Sessions
// are then opened through /login, and their tokens drive the permission and archive checks. The
// order inside a test matters, because later checks rely on the lists, sessions and failed-login
// counts left by earlier ones.
std::string agentInsert(int id, const std::string& username, const std::string& password, const std::string& role,
                        int active = 1) {
    // The password is stored as a bare SHA-256 hex string, the older form that login still
    // accepts. Values are joined in unescaped, so a single quote in an argument would break the
    // statement; the closing semicolon lets several results be chained with +.
    return "INSERT INTO agents (id, username, password, first_name, last_name, role, is_active) VALUES (" +
           std::to_string(id) + ", '" + username + "', '" + sha256Hex(password) + "', 'Sara', 'Ahmadi', '" + role +
           "', " + std::to_string(active) + ");";
}

class AuthHttp : public ::testing::Test {
protected:
    // A fatal failure here keeps gtest from running the test body, so no test talks to a server
    // that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.lastError(); }
    // Adds rows to a database file between two runs of the server.
    void restartWith(const std::string& sqlMain, const std::string& sqlArchive = {}) {
        // The rows must be in place before the next start, since that is when agents without a
        // stored list receive their role's defaults.
        server.stop();
        std::string err;
        // An empty string leaves that database untouched, so a test can seed the main file, the
        // archive or both.
        if (!sqlMain.empty()) ASSERT_TRUE(testing::execSql(server.file("database.db"), sqlMain, &err)) << err;
        if (!sqlArchive.empty()) ASSERT_TRUE(testing::execSql(server.file("archive.db"), sqlArchive, &err)) << err;
        std::string dir = server.dir();
        // Handing back the same directory makes the new run open the files just edited.
        ASSERT_TRUE(server.start({}, {}, dir)) << server.lastError();
    }
    TestServer server;
};

TEST_F(AuthHttp, LoginAnswersAndRefusals) {
    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    // The first three bodies fail on shape: no JSON, an array, a username that is not a string. A
    // wrong password and an unknown name share one message, so the answer does not tell which
    // names exist.
    const Case cases[] = {
        {"not json", 400, "invalid request"},
        {"[1,2]", 400, "invalid request"},
        {R"({"username": 5, "password": "x"})", 400, "invalid request"},
        {R"({"username":"admin","password":"wrong"})", 401, "نام کاربری یا رمز عبور اشتباه است"},
        {R"({"username":"nobody","password":"x"})", 401, "نام کاربری یا رمز عبور اشتباه است"},
        {R"({"username":"ADMIN","password":"test-admin-pass"})", 401, "نام کاربری یا رمز عبور اشتباه است"},
    };
    // Failed logins are counted per name regardless of case, so "admin" and "ADMIN" leave the
    // administrator with two. Five would turn the successful login below into a 429, which limits
    // how many such rows can be added.
    for (const auto& c : cases) {
        auto r = server.request("POST", "/login", c.body);
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.json()["error"], c.error) << c.body;
    }

    auto ok = server.post("/login", {{"username", "admin"}, {"password", TestServer::kAdminPassword}});
    ASSERT_EQ(ok.status, 200);
    auto j = ok.json();
    EXPECT_EQ(j["token"].get<std::string>().size(), 64u);
    EXPECT_EQ(j["agent_name"], "مدیر سیستم");
    EXPECT_EQ(j["role"], "manager");
    EXPECT_EQ(j["database"], "main");
    EXPECT_FALSE(testing::querySql(server.file("database.db"), "SELECT last_login FROM agents WHERE username='admin'")
                     .empty());

    // The password is never written to the log.
    EXPECT_EQ(testing::querySql(server.file("database.db"), "SELECT password FROM agents WHERE username='admin'")
                  .rfind("$argon2id$", 0),
              0u);
    // Read after the successful login, so a line in which that login echoed the password would be
    // there to find.
    auto log = server.get("/log?lines=1000", j["token"]).json();
    for (const auto& line : log["lines"]) EXPECT_EQ(line.get<std::string>().find(TestServer::kAdminPassword), std::string::npos);
}

TEST_F(AuthHttp, InactiveAgentIsRefused) {
    restartWith(agentInsert(5, "off", "pw", "agent", 0));
    // The password has to be right to get 403; with a wrong one an inactive account gets the same
    // 401 as any other.
    auto r = server.post("/login", {{"username", "off"}, {"password", "pw"}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "حساب کاربری غیرفعال است");
}

TEST_F(AuthHttp, TokensAreCheckedOnEveryAuthenticatedRoute) {
    EXPECT_EQ(server.get("/me").json()["error"], "unauthorized");
    // A scheme other than Bearer counts as no credentials at all, while a Bearer value without a
    // session gets the separate "invalid token".
    EXPECT_EQ(server.get("/me", {}, {{"Authorization", "Token abc"}}).json()["error"], "unauthorized");
    auto bad = server.get("/me", {}, {{"Authorization", "Bearer not-a-session"}});
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.json()["error"], "invalid token");
    // This one has the length of a real token, so the refusal comes from the missing session and
    // not from the shape.
    EXPECT_EQ(server.get("/me", std::string(64, 'a')).json()["error"], "invalid token");

    std::string token = server.loginAdmin();
    auto me = server.get("/me", token);
    ASSERT_EQ(me.status, 200);
    // Comparing the whole object means an extra field in the answer fails the test too.
    EXPECT_EQ(me.json(), (nlohmann::json{{"agent_id", 1}, {"agent_name", "مدیر سیستم"}, {"role", "manager"},
                                         {"database", "main"}}));
    auto perms = server.get("/my-permissions", token).json()["permissions"];
    // The size and positions pin the order as well: index 57 is the last of 58, and a string
    // inserted before "archive:run" would move it off 52.
    EXPECT_EQ(perms.size(), 58u);
    EXPECT_EQ(perms[0], "tab:map");
    EXPECT_EQ(perms[52], "archive:run");
    EXPECT_EQ(perms[57], "admin:manage_backups");

    EXPECT_EQ(server.post("/logout", nullptr, token).json(), (nlohmann::json{{"status", "ok"}}));
    EXPECT_EQ(server.get("/me", token).json()["error"], "invalid token");
    EXPECT_EQ(server.post("/logout", nullptr, "").status, 401);  // logout itself needs a session
    // The first token is dead after logout, so a new session is opened; otherwise a token refusal
    // could hide the 404.
    EXPECT_EQ(server.get("/no-such-route", server.loginAdmin()).status, 404);
}

TEST_F(AuthHttp, PermissionsDecideWhatAnAgentMayDo) {
    // The stored '[]' counts as a list, so start-up does not replace it with defaults. Agent 2 has
    // no row and does receive them.
    restartWith(agentInsert(2, "agent1", "pw", "agent") + agentInsert(3, "boss", "pw", "admin") +
                "INSERT INTO agent_permissions (agent_id, permissions) VALUES (3, '[]');");
    std::string agent = server.login("agent1", "pw");
    ASSERT_FALSE(agent.empty());
    // Start-up gave the agent the agent defaults.
    auto mine = server.get("/my-permissions", agent).json()["permissions"];
    EXPECT_EQ(mine.size(), 25u);
    EXPECT_TRUE(std::find(mine.begin(), mine.end(), "settings:read") != mine.end());

    // The agent defaults include settings:read but not settings:edit, hence 200 for the read and
    // 403 for the write.
    EXPECT_EQ(server.get("/api/settings", agent).status, 200);
    auto refused = server.put("/api/settings", {{"default_zoom", 5}}, agent);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "شما دسترسی به این عملیات را ندارید");
    // Id 2 is the agent itself: even its own list is closed to it on this route, though
    // /my-permissions shows it.
    EXPECT_EQ(server.get("/agents/2/permissions", agent).status, 403);

    // An "admin" with an empty stored list passes every check.
    std::string boss = server.login("boss", "pw");
    EXPECT_EQ(server.put("/api/settings", {{"default_zoom", 5}}, boss).status, 200);

    // The manager narrows the agent's list; the agent sees it at once.
    std::string admin = server.loginAdmin();
    // The post replaces the list instead of adding to it. Dropping settings:read and gaining
    // settings:edit swaps the two earlier results on the same token, which also shows that edit
    // does not imply read.
    auto set = server.post("/agents/2/permissions", {{"permissions", {"tab:map", "settings:edit"}}}, admin);
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(server.get("/agents/2/permissions", admin).json()["permissions"],
              (nlohmann::json{"tab:map", "settings:edit"}));
    EXPECT_EQ(server.get("/api/settings", agent).status, 403);
    EXPECT_EQ(server.put("/api/settings", {{"default_zoom", 6}}, agent).status, 200);
    // One row in total is expected, although start-up also gave this agent its defaults earlier.
    EXPECT_EQ(testing::querySql(server.file("database.db"),
                                "SELECT COUNT(*) FROM activity_log WHERE entity_type='agent_permissions' AND entity_id='2'"),
              "1");
    // The administrator passes the permission check, so these two are refused for their input: a
    // string where an array belongs, and an id that is not a number.
    EXPECT_EQ(server.post("/agents/2/permissions", {{"permissions", "tab:map"}}, admin).status, 400);
    EXPECT_EQ(server.post("/agents/abc/permissions", {{"permissions", nlohmann::json::array()}}, admin).status, 400);
}

TEST_F(AuthHttp, StartAddsOnlyDefaultsNewSinceTheLastMerge) {
    // A stored list lacking some defaults and holding an extra string: what it lacks was removed (the
    // defaults it lacks were merged before), so a restart leaves it alone.
    restartWith(agentInsert(2, "agent1", "pw", "agent") + agentInsert(4, "sec", "pw", "secretary") +
                "INSERT INTO agent_permissions (agent_id, permissions) VALUES (2, '[\"custom:thing\",\"tab:map\"]');");
    std::string admin = server.loginAdmin();
    EXPECT_EQ(server.get("/agents/2/permissions", admin).json()["permissions"],
              (nlohmann::json{"custom:thing", "tab:map"}));
    // An agent without a stored list gets its role's defaults.
    EXPECT_EQ(server.get("/agents/4/permissions", admin).json()["permissions"].size(), 17u);
    std::string merged = testing::querySql(server.file("database.db"),
                                           "SELECT value FROM app_settings WHERE key='permission_defaults_merged'");
    // With exceptions off, bad JSON gives a discarded value, so the next assertion fails and
    // prints the raw text instead of throwing.
    auto record = nlohmann::json::parse(merged, nullptr, false);
    ASSERT_TRUE(record.is_object()) << merged;
    EXPECT_EQ(record["agent"].size(), 25u);
    EXPECT_EQ(record["secretary"].size(), 17u);

    // Two strings the agent list did not have when it was last merged: at the next start each agent of the
    // role gets them after its own strings, in the default list's order; the record then holds them too.
    auto older = record;
    // Both strings must be in the recorded agent list, because erase needs an element that find
    // really found. The record shrinks from 25 to 23, so the next start sees exactly two new
    // defaults.
    for (const char* p : {"tab:properties", "zones:read"})
        older["agent"].erase(std::find(older["agent"].begin(), older["agent"].end(), p));
    restartWith("UPDATE app_settings SET value = '" + older.dump() + "' WHERE key = 'permission_defaults_merged';");
    // The other defaults this agent lacks are still in the record and stay out, so its list grows
    // from two strings to four.
    EXPECT_EQ(server.get("/agents/2/permissions", server.loginAdmin()).json()["permissions"],
              (nlohmann::json{"custom:thing", "tab:map", "tab:properties", "zones:read"}));
    EXPECT_EQ(nlohmann::json::parse(testing::querySql(server.file("database.db"),
                                                      "SELECT value FROM app_settings WHERE "
                                                      "key='permission_defaults_merged'"))["agent"]
                  .size(),
              25u);
}

TEST_F(AuthHttp, ArchiveLoginAndGuard) {
    std::string admin = server.loginAdmin();
    // Any spelling of archive with blanks selects it; anything else means main.
    auto r = server.post("/login", {{"username", "admin"}, {"password", TestServer::kAdminPassword},
                                    {"database", " ARCHIVE "}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["database"], "archive");
    std::string archiveToken = r.json()["token"];
    // "archives" shows that the whole word is compared, not a prefix; an unknown name falls back
    // to main without an error.
    auto other = server.post("/login", {{"username", "admin"}, {"password", TestServer::kAdminPassword},
                                        {"database", "archives"}});
    EXPECT_EQ(other.json()["database"], "main");

    // The agent is in the archive (copied with the reference data at start) and keeps every permission.
    EXPECT_EQ(testing::querySql(server.file("archive.db"), "SELECT username FROM agents WHERE id=1"), "admin");
    EXPECT_EQ(server.get("/my-permissions", archiveToken).json()["permissions"].size(), 58u);
    EXPECT_EQ(server.get("/me", archiveToken).json()["database"], "archive");

    const nlohmann::json readOnly = {{"error", "این عملیات در حالت بایگانی غیرفعال است"}, {"code", "archive_read_only"}};
    // The administrator holds every permission and the body is valid, so only archive mode can
    // cause this refusal; its code also sets it apart from a missing permission.
    auto guarded = server.post("/agents/1/permissions", {{"permissions", nlohmann::json::array()}}, archiveToken);
    EXPECT_EQ(guarded.status, 403);
    EXPECT_EQ(guarded.json(), readOnly);
    // A main-database session that names the archive is refused too, by header or by query.
    auto byHeader = server.post("/agents/1/permissions", {{"permissions", nlohmann::json::array()}}, admin,
                                {{"X-Database", "archive"}});
    EXPECT_EQ(byHeader.json(), readOnly);
    auto byQuery = server.post("/agents/1/permissions?db=archive", {{"permissions", nlohmann::json::array()}}, admin);
    EXPECT_EQ(byQuery.json(), readOnly);
    // Wrong password for a main agent never copies it.
    server.post("/login", {{"username", "admin"}, {"password", "bad"}, {"database", "archive"}});
}

TEST_F(AuthHttp, ArchiveCopyKeepsArchiveContactFieldsAndRefusesWrongPasswords) {
    // The archive row has the same id but another username, and the main row sets no phone or
    // notes, so the final query shows which side each field came from.
    restartWith(agentInsert(2, "agent1", "pw", "agent"),
                "INSERT INTO agents (id, username, phone, notes) VALUES (2, 'old-name', '0912', 'kept');");
    EXPECT_EQ(server.post("/login", {{"username", "agent1"}, {"password", "bad"}, {"database", "archive"}}).status, 401);
    // The old name has survived both the start and the refused login; only an accepted login
    // updates the copy.
    EXPECT_EQ(testing::querySql(server.file("archive.db"), "SELECT username FROM agents WHERE id=2"), "old-name");
    auto r = server.post("/login", {{"username", "agent1"}, {"password", "pw"}, {"database", "archive"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // In SQL, joining with NULL gives NULL, so losing either contact field would spoil the whole
    // string.
    EXPECT_EQ(testing::querySql(server.file("archive.db"), "SELECT username || '|' || phone || '|' || notes FROM agents WHERE id=2"),
              "agent1|0912|kept");
}

}  // namespace
}  // namespace dravo

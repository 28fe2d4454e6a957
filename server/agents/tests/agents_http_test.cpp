// Agents over HTTP: the record (never with a password), hashed passwords, default permissions, updates
// that keep an empty password, deletes, lists and the archive guard.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "customers/tests/customer_fixture.h"

namespace dravo::custtest {
namespace {

using Agents = CustomerOffice;

// Builds a complete, valid body for creating or updating an agent. Tests start from it and
// overwrite single fields, so a refusal can be traced to the one value they changed. The fixed
// password is what the login and hash checks look for, and the national id is left empty, so
// several accounts can be made from it without clashing on that unique column.
nlohmann::json agentBody(const std::string& username, const std::string& role = "agent") {
    return {{"first_name", "Sara"},   {"last_name", "Ahmadi"}, {"phone", "0912"},         {"national_id", ""},
            {"role", role},           {"branch", "Rafsanjan"}, {"username", username},    {"password", "s3cret"},
            {"is_active", 1},         {"notes", "n"},          {"agency_share_percent", 20}};
}

TEST_F(Agents, CreateStoresAHashAndDefaultPermissions) {
    auto r = server.post("/create_agent", agentBody("sara"), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // Parsed as ordered_json because plain json sorts its keys; the comparison below therefore
    // checks the order of the fields as well as their names.
    auto j = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // The list must match exactly, so any additional field in the answer, a password included,
    // fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "first_name", "last_name", "phone", "national_id", "role",
                                              "branch", "username", "is_active", "notes", "created_at",
                                              "updated_at", "agency_share_percent"}));
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos);
    EXPECT_EQ(j["username"], "sara");
    EXPECT_EQ(j["agency_share_percent"], 20);
    EXPECT_EQ(j["is_active"], 1);
    EXPECT_FALSE(j["created_at"].get<std::string>().empty());
    std::string id = std::to_string(j["id"].get<int64_t>());
    std::string stored = query("SELECT password FROM agents WHERE id=" + id);
    // rfind with position 0 can only match at the very start, which makes this a prefix test.
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u) << stored;  // salted and slow, never the bare digest
    EXPECT_EQ(stored.find(sha256Hex("s3cret")), std::string::npos);
    auto perms = nlohmann::json::parse(query("SELECT permissions FROM agent_permissions WHERE agent_id=" + id));
    EXPECT_EQ(perms.size(), 25u);
    EXPECT_EQ(perms[0], "tab:map");
    EXPECT_FALSE(server.login("sara", "s3cret").empty());

    struct Case {
        std::string role;
        size_t count;
        std::string stored;
    };
    // An empty role is stored as "agent". An unknown one such as "intern" keeps its own text but
    // receives the 25 default rights of an agent.
    const Case cases[] = {{"secretary", 17, "secretary"}, {"manager", 58, "manager"}, {"", 25, "agent"},
                          {"intern", 25, "intern"}};
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives u0 to u3, since a repeated username would be refused with 409.
        auto a = server.post("/create_agent", agentBody("u" + std::to_string(n++), c.role), admin);
        ASSERT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.json()["role"], c.stored);
        std::string aid = std::to_string(a.json()["id"].get<int64_t>());
        EXPECT_EQ(nlohmann::json::parse(query("SELECT permissions FROM agent_permissions WHERE agent_id=" + aid)).size(),
                  c.count)
            << c.role;
    }
    // Each new account leaves an activity row, without its password.
    EXPECT_EQ(query("SELECT COUNT(*) FROM activity_log WHERE entity_type='agent' AND action='create'"), "5");
    // The five rows counted above are sara plus the four role cases. This pattern also catches the
    // key name, so even an empty or masked password field would be found.
    EXPECT_EQ(query("SELECT COUNT(*) FROM activity_log WHERE new_values LIKE '%password%'"), "0");
}

TEST_F(Agents, BadOrClashingInput) {
    ASSERT_EQ(server.post("/create_agent", agentBody("sara"), admin).status, 200);
    struct Case {
        nlohmann::json body;
        int status;
    };
    // Each bad body breaks one field only, and x1 and x2 are unused names, so a 400 cannot come
    // from a clash with sara.
    nlohmann::json noPassword = agentBody("x1");
    noPassword["password"] = "";
    nlohmann::json noUser = agentBody("");
    nlohmann::json badActive = agentBody("x2");
    badActive["is_active"] = "yes";
    // Values that are refused in themselves answer 400; a username that is already taken answers
    // 409.
    const Case cases[] = {{noPassword, 400}, {noUser, 400}, {badActive, 400}, {agentBody("sara"), 409}};
    for (const auto& c : cases) {
        auto r = server.post("/create_agent", c.body, admin);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        EXPECT_TRUE(r.json().contains("error"));
    }
    // Malformed JSON has to go through request() as raw text, with the token header written by
    // hand.
    auto r = server.request("POST", "/create_agent", "{oops", {{"Authorization", "Bearer " + admin}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid request");
    // Several agents may leave the (unique) national id empty.
    EXPECT_EQ(server.post("/create_agent", agentBody("other"), admin).status, 200);
    // The empty text is stored as NULL, and SQLite lets a unique column hold many NULLs. An empty
    // string would clash on the second account.
    EXPECT_EQ(query("SELECT COUNT(*) FROM agents WHERE national_id IS NULL AND username IN ('sara', 'other')"), "2");
}

TEST_F(Agents, UpdateKeepsAnEmptyPassword) {
    auto created = server.post("/create_agent", agentBody("sara"), admin).json();
    std::string path = "/update_agent/" + std::to_string(created["id"].get<int64_t>());
    // Read before the update, as the reference for whether the stored password was touched.
    std::string storedBefore = query("SELECT password FROM agents WHERE username='sara'");
    nlohmann::json body = agentBody("sara2");
    body["password"] = "";
    body["first_name"] = "Zahra";
    body["is_active"] = 0;
    auto r = server.post(path, body, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "ok"}}));
    auto got = server.get("/get_agent/" + std::to_string(created["id"].get<int64_t>()), admin).json();
    EXPECT_EQ(got["first_name"], "Zahra");
    EXPECT_EQ(got["username"], "sara2");
    EXPECT_EQ(got["is_active"], 0);
    // The row is looked up by its new username. Because the hash is salted, hashing even the same
    // password again would give another string, so equality shows that the column was left alone.
    EXPECT_EQ(query("SELECT password FROM agents WHERE username='sara2'"), storedBefore);
    body["password"] = "new-pass";
    // The first update switched the account off; this one switches it on again before the logins
    // below.
    body["is_active"] = 1;
    ASSERT_EQ(server.post(path, body, admin).status, 200);
    EXPECT_NE(query("SELECT password FROM agents WHERE username='sara2'"), storedBefore);
    EXPECT_FALSE(server.login("sara2", "new-pass").empty());
    EXPECT_TRUE(server.login("sara2", "s3cret").empty());

    // The body is the one just accepted, so the 404 can only come from the id.
    r = server.post("/update_agent/999", body, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "agent not found");
}

TEST_F(Agents, DeleteGetAndList) {
    auto a = server.post("/create_agent", agentBody("a"), admin).json();
    auto b = server.post("/create_agent", agentBody("b"), admin).json();
    std::string aid = std::to_string(a["id"].get<int64_t>());
    auto list = server.get("/get_all_agents", admin).json();
    ASSERT_EQ(list.size(), 3u);  // with the administrator
    // The newest account comes first: b, then a, then the administrator.
    EXPECT_EQ(list[0]["username"], "b");
    EXPECT_EQ(list[2]["username"], "admin");
    // With paging parameters the answer is an object instead of a bare array. Three accounts at
    // two per page make two pages, the first one full.
    auto page = server.get("/get_all_agents?page=1&page_size=2", admin).json();
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(page["total_pages"], 2);
    EXPECT_EQ(page["data"].size(), 2u);
    EXPECT_EQ(server.get("/get_agent/" + aid, admin).json()["username"], "a");

    auto r = server.del("/delete_agent/" + aid, admin);
    EXPECT_EQ(r.status, 200);
    // The rights live in a table of their own, so deleting an account must clear its row there
    // too.
    EXPECT_EQ(query("SELECT COUNT(*) FROM agent_permissions WHERE agent_id=" + aid), "0");
    r = server.get("/get_agent/" + aid, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "agent not found");
    // Deleting the same id twice is not a silent success: the second call finds no row.
    r = server.del("/delete_agent/" + aid, admin);
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "agent not found");
}

TEST_F(Agents, GuardsAndPermissions) {
    // A real account, so that the update and delete paths below name an existing id and a 403 does
    // not hide a 404.
    auto a = server.post("/create_agent", agentBody("a"), admin).json();
    std::string aid = std::to_string(a["id"].get<int64_t>());
    struct Case {
        std::string method, path;
    };
    const Case cases[] = {{"POST", "/create_agent"}, {"POST", "/update_agent/" + aid}, {"DELETE", "/delete_agent/" + aid}};
    for (const auto& c : cases) {
        // The administrator may manage accounts, so the refusal here comes from the archive guard,
        // as its code confirms.
        auto r = server.request(c.method, c.path, agentBody("zz").dump(),
                                {{"Authorization", "Bearer " + admin}, {"X-Database", "archive"}});
        EXPECT_EQ(r.status, 403) << c.path;
        EXPECT_EQ(r.json()["code"], "archive_read_only");
    }
    // The same three calls now run without the archive header, which leaves the missing right as
    // the reason for the 403. addAgent's result serves as the bearer token.
    std::string secretary = addAgent("sec", "secretary");
    for (const auto& c : cases) {
        auto r = server.request(c.method, c.path, agentBody("zz").dump(), {{"Authorization", "Bearer " + secretary}});
        EXPECT_EQ(r.status, 403) << c.path;
        EXPECT_EQ(r.json()["error"], "شما دسترسی به این عملیات را ندارید");
    }
    EXPECT_EQ(server.get("/get_all_agents", secretary).status, 403);
}

}  // namespace
}  // namespace dravo::custtest

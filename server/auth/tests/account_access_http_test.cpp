// Who may get in and what they may do, tried the way a dismissed or ambitious colleague would: archive
// logins, archive-mode permissions, sessions after account changes, account management rights, removed
// permissions across restarts, password storage and guessing, the demonstration accounts, and requests
// built to hold the server's workers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "crypto/crypto.h"
#include "tests/test_server.h"

namespace dravo {
namespace {

using nlohmann::json;
using testing::HeaderList;
using testing::TempDir;
using testing::TestServer;

const HeaderList kArchive = {{"X-Database", "archive"}};
const std::string kRefused = "شما دسترسی به این عملیات را ندارید";

bool holds(const json& list, const std::string& p) { return std::find(list.begin(), list.end(), p) != list.end(); }

class AccountAccess : public ::testing::Test {
protected:
    void SetUp() override { startServer(); }

    void startServer(HeaderList env = {}) {
        ASSERT_TRUE(server.start({}, std::move(env))) << server.lastError();
        admin = server.loginAdmin();
        ASSERT_FALSE(admin.empty());
    }
    void restart() {
        server.stop();
        std::string dir = server.dir();
        ASSERT_TRUE(server.start({}, {}, dir)) << server.lastError();
        admin = server.loginAdmin();
        ASSERT_FALSE(admin.empty());
    }

    std::string mainDb() const { return server.file("database.db"); }
    std::string query(const std::string& sql) { return testing::querySql(mainDb(), sql); }

    static json agentBody(const std::string& username, const std::string& password, const std::string& role) {
        return {{"first_name", username}, {"last_name", "Test"}, {"phone", "0912"}, {"role", role},
                {"username", username},    {"password", password}, {"is_active", 1}};
    }
    // A new account made by the administrator through the route; returns its id.
    int64_t createAgent(const std::string& username, const std::string& password, const std::string& role = "agent") {
        auto r = server.post("/create_agent", agentBody(username, password, role), admin);
        EXPECT_EQ(r.status, 200) << r.body;
        auto j = r.json();
        return j.is_object() && j.contains("id") ? j["id"].get<int64_t>() : 0;
    }
    void setPermissions(int64_t id, const json& list) {
        auto r = server.post("/agents/" + std::to_string(id) + "/permissions", {{"permissions", list}}, admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    testing::HttpResult updateAgent(int64_t id, const json& body, const std::string& token) {
        return server.post("/update_agent/" + std::to_string(id), body, token);
    }
    testing::HttpResult loginAs(const std::string& user, const std::string& password, const std::string& database = {}) {
        json body = {{"username", user}, {"password", password}};
        if (!database.empty()) body["database"] = database;
        return server.post("/login", body);
    }

    TestServer server;
    std::string admin;
};

// ---- 1. The archive login answers to the main database's account ---------------------------------------

TEST_F(AccountAccess, ArchiveLoginChecksTheMainAccountNotTheArchiveCopy) {
    int64_t id = createAgent("reza", "old-pass");
    ASSERT_EQ(loginAs("reza", "old-pass", "archive").status, 200);  // leaves a copy in the archive

    // Deactivated and given a new password in the main database.
    ASSERT_EQ(updateAgent(id, {{"password", "new-pass"}, {"is_active", 0}}, admin).status, 200);
    auto old = loginAs("reza", "old-pass", "archive");
    EXPECT_EQ(old.status, 401) << old.body;
    EXPECT_EQ(old.json()["error"], "نام کاربری یا رمز عبور اشتباه است");
    auto inactive = loginAs("reza", "new-pass", "archive");
    EXPECT_EQ(inactive.status, 403) << inactive.body;
    EXPECT_EQ(inactive.json()["error"], "حساب کاربری غیرفعال است");

    // Active again: the new password opens the archive, the old one never does.
    ASSERT_EQ(updateAgent(id, {{"is_active", 1}}, admin).status, 200);
    EXPECT_EQ(loginAs("reza", "old-pass", "archive").status, 401);
    auto ok = loginAs("reza", "new-pass", "archive");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["database"], "archive");
    std::string token = ok.json()["token"];
    EXPECT_EQ(server.get("/me", token).json()["database"], "archive");
    EXPECT_EQ(server.get("/get_all_customers", token).status, 200);

    // An account that exists only in the archive (a stale copy) never logs in.
    std::string err;
    ASSERT_TRUE(testing::execSql(server.file("archive.db"),
                                 "INSERT INTO agents (id, username, password, first_name, last_name, role, is_active) "
                                 "VALUES (900, 'ghost', '" + sha256Hex("ghost-pw") + "', 'G', 'H', 'manager', 1)",
                                 &err))
        << err;
    EXPECT_EQ(loginAs("ghost", "ghost-pw", "archive").status, 401);
}

// ---- 2. Archive mode never brings back permissions ------------------------------------------------------

TEST_F(AccountAccess, ArchiveModeUsesTheMainPermissionList) {
    int64_t id = createAgent("limited", "pw-limited");
    setPermissions(id, {"property:read"});
    std::string token = server.login("limited", "pw-limited");
    ASSERT_FALSE(token.empty());

    struct Case {
        std::string method, path;
        HeaderList headers;
        int status;
    };
    const Case cases[] = {
        {"GET", "/get_all_customers", kArchive, 403},
        {"GET", "/get_all_customers?db=archive", {}, 403},
        {"GET", "/activity_log", kArchive, 403},
        {"GET", "/log", kArchive, 403},
        {"GET", "/api/settings?db=archive", {}, 403},
        {"POST", "/create_contract_template", kArchive, 403},
        {"POST", "/edit?db=archive", {}, 403},
        {"GET", "/get_all", kArchive, 200},
    };
    for (const auto& c : cases) {
        HeaderList h = c.headers;
        h.emplace_back("Authorization", "Bearer " + token);
        auto r = server.request(c.method, c.path, c.method == "GET" ? "" : R"({"name":"t","Lat":1,"Lng":2})", h);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
        if (c.status == 403) {
            EXPECT_EQ(r.json()["error"], kRefused) << c.path;
        }
    }

    // A session opened on the archive follows the main list too, also after it changes.
    auto login = loginAs("limited", "pw-limited", "archive");
    ASSERT_EQ(login.status, 200) << login.body;
    std::string archiveToken = login.json()["token"];
    EXPECT_EQ(server.get("/my-permissions", archiveToken).json()["permissions"], (json{"property:read"}));
    EXPECT_EQ(server.get("/get_all", archiveToken).status, 200);
    setPermissions(id, json::array());
    EXPECT_EQ(server.get("/get_all", archiveToken).status, 403);
    EXPECT_EQ(server.get("/my-permissions", archiveToken).json()["permissions"], json::array());
}

// ---- 3. Account changes reach the sessions already open -------------------------------------------------

TEST_F(AccountAccess, SessionsFollowDeactivationDeletionPasswordAndRoleChanges) {
    int64_t off = createAgent("leaver", "pw-leaver");
    std::string offMain = server.login("leaver", "pw-leaver");
    std::string offArchive = server.login("leaver", "pw-leaver", "archive");
    int64_t gone = createAgent("deleted", "pw-deleted");
    std::string goneToken = server.login("deleted", "pw-deleted");
    int64_t moved = createAgent("moved", "pw-moved");
    std::string movedToken = server.login("moved", "pw-moved");
    int64_t boss = createAgent("boss", "pw-boss", "manager");
    std::string bossToken = server.login("boss", "pw-boss");
    for (const auto& t : {offMain, offArchive, goneToken, movedToken, bossToken}) ASSERT_EQ(server.get("/me", t).status, 200);
    ASSERT_EQ(server.put("/api/settings", {{"default_zoom", 9}}, bossToken).status, 200);

    ASSERT_EQ(updateAgent(off, {{"is_active", 0}}, admin).status, 200);
    ASSERT_EQ(server.del("/delete_agent/" + std::to_string(gone), admin).status, 200);
    ASSERT_EQ(updateAgent(moved, {{"password", "changed-pw"}}, admin).status, 200);
    ASSERT_EQ(updateAgent(boss, {{"role", "agent"}}, admin).status, 200);

    for (const auto& t : {offMain, offArchive, goneToken, movedToken}) {
        auto r = server.get("/me", t);
        EXPECT_EQ(r.status, 401) << r.body;
        EXPECT_EQ(server.get("/get_all", t).status, 401);
    }
    EXPECT_FALSE(server.login("moved", "changed-pw").empty());

    // The demoted manager keeps its session with the rights of its new role only.
    auto me = server.get("/me", bossToken);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.json()["role"], "agent");
    auto refused = server.put("/api/settings", {{"default_zoom", 8}}, bossToken);
    EXPECT_EQ(refused.status, 403) << refused.body;
    EXPECT_EQ(server.get("/my-permissions", bossToken).json()["permissions"].size(), 25u);

    // A narrowed list applies to the next request.
    setPermissions(boss, {"tab:map"});
    EXPECT_EQ(server.get("/get_all", bossToken).status, 403);
}

// ---- 4. agent:edit is not the keys to every account -----------------------------------------------------

TEST_F(AccountAccess, OnlyAccountManagersChangeRolesPermissionsAndOthersPasswords) {
    int64_t clerkId = createAgent("clerk", "pw-clerk");
    setPermissions(clerkId, {"agent:read", "agent:edit", "agent:create"});
    std::string clerk = server.login("clerk", "pw-clerk");
    ASSERT_FALSE(clerk.empty());

    // Its own role, the administrator's password, a new administrator, and an account with rights it lacks.
    auto r = updateAgent(clerkId, {{"role", "admin"}}, clerk);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(query("SELECT role FROM agents WHERE username='clerk'"), "agent");
    r = updateAgent(1, {{"password", "taken-over"}}, clerk);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(loginAs("admin", "taken-over").status, 401);
    EXPECT_FALSE(server.loginAdmin().empty());
    EXPECT_EQ(server.post("/create_agent", agentBody("newboss", "pw", "admin"), clerk).status, 403);
    EXPECT_EQ(server.post("/create_agent", agentBody("helper", "pw", "agent"), clerk).status, 403);
    EXPECT_EQ(query("SELECT COUNT(*) FROM agents WHERE username IN ('newboss','helper')"), "0");
    // What agent:edit is for still works: its own details and password.
    r = updateAgent(clerkId, {{"phone", "0935"}, {"password", "clerk-new"}, {"role", "agent"}}, clerk);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(server.login("clerk", "clerk-new").empty());

    // admin:manage_permissions alone does not change lists.
    int64_t editorId = createAgent("editor", "pw-editor");
    setPermissions(editorId, {"admin:manage_permissions", "tab:map"});
    std::string editor = server.login("editor", "pw-editor");
    r = server.post("/agents/" + std::to_string(editorId) + "/permissions", {{"permissions", {"tab:map", "settings:edit"}}},
                    editor);
    EXPECT_EQ(r.status, 403) << r.body;

    // An account manager who is not an administrator: manages others, within its own rights.
    int64_t leadId = createAgent("lead", "pw-lead");
    auto leadPerms = server.get("/agents/" + std::to_string(leadId) + "/permissions", admin).json()["permissions"];
    for (const char* p : {"admin:manage_agents", "admin:manage_permissions", "agent:create", "agent:edit", "agent:read"})
        leadPerms.push_back(p);
    setPermissions(leadId, leadPerms);
    std::string lead = server.login("lead", "pw-lead");
    int64_t juniorId = createAgent("junior", "pw-junior");
    std::string junior = "/agents/" + std::to_string(juniorId) + "/permissions";
    EXPECT_EQ(updateAgent(juniorId, {{"role", "secretary"}, {"password", "set-by-lead"}}, lead).status, 200);
    EXPECT_FALSE(server.login("junior", "set-by-lead").empty());
    EXPECT_EQ(server.post(junior, {{"permissions", {"tab:map", "customer:read"}}}, lead).status, 200);
    EXPECT_EQ(server.post(junior, {{"permissions", {"tab:map", "settings:edit"}}}, lead).status, 403);
    EXPECT_EQ(server.post("/agents/" + std::to_string(leadId) + "/permissions",
                          {{"permissions", {"admin:manage_agents", "archive:run"}}}, lead)
                  .status,
              403);
    EXPECT_EQ(updateAgent(juniorId, {{"role", "admin"}}, lead).status, 403);
    EXPECT_EQ(updateAgent(leadId, {{"role", "manager"}}, lead).status, 403);
    EXPECT_EQ(updateAgent(1, {{"password", "by-lead"}}, lead).status, 403);
    EXPECT_EQ(server.post("/create_agent", agentBody("made-by-lead", "pw-x", "agent"), lead).status, 200);
    EXPECT_EQ(server.post("/create_agent", agentBody("boss-by-lead", "pw-x", "manager"), lead).status, 403);
    EXPECT_EQ(server.get(junior, admin).json()["permissions"], (json{"tab:map", "customer:read"}));
}

// ---- 5. Removed permissions stay removed -----------------------------------------------------------------

TEST_F(AccountAccess, StartMergeKeepsRemovedPermissionsRemoved) {
    int64_t id = createAgent("narrow", "pw-narrow");
    std::string path = "/agents/" + std::to_string(id) + "/permissions";
    auto list = server.get(path, admin).json()["permissions"];
    list.erase(std::find(list.begin(), list.end(), "customer:read"));
    list.erase(std::find(list.begin(), list.end(), "sms:send"));
    setPermissions(id, list);
    restart();
    auto after = server.get(path, admin).json()["permissions"];
    EXPECT_EQ(after, list);
    EXPECT_FALSE(holds(after, "customer:read"));
    restart();
    EXPECT_EQ(server.get(path, admin).json()["permissions"], list);
}

// ---- 6. Salted slow hashes, legacy hashes upgraded, guessing throttled ---------------------------------

TEST_F(AccountAccess, PasswordsAreSaltedAndLegacyHashesUpgradedOnLogin) {
    createAgent("twin1", "same-password");
    createAgent("twin2", "same-password");
    std::string h1 = query("SELECT password FROM agents WHERE username='twin1'");
    std::string h2 = query("SELECT password FROM agents WHERE username='twin2'");
    EXPECT_EQ(h1.rfind("$argon2id$", 0), 0u) << h1;
    EXPECT_NE(h1, h2);
    EXPECT_EQ(h1.find(sha256Hex("same-password")), std::string::npos);
    EXPECT_EQ(query("SELECT password FROM agents WHERE username='admin'").rfind("$argon2id$", 0), 0u);

    // An account still holding the old unsalted form logs in once with it and is upgraded.
    std::string err;
    ASSERT_TRUE(testing::execSql(mainDb(),
                                 "INSERT INTO agents (username, password, first_name, last_name, role, is_active) "
                                 "VALUES ('legacy', '" + sha256Hex("legacy-pw") + "', 'L', 'G', 'agent', 1)",
                                 &err))
        << err;
    EXPECT_EQ(loginAs("legacy", "wrong").status, 401);
    EXPECT_EQ(query("SELECT password FROM agents WHERE username='legacy'"), sha256Hex("legacy-pw"));
    EXPECT_FALSE(server.login("legacy", "legacy-pw").empty());
    std::string upgraded = query("SELECT password FROM agents WHERE username='legacy'");
    EXPECT_EQ(upgraded.rfind("$argon2id$", 0), 0u) << upgraded;
    EXPECT_FALSE(server.login("legacy", "legacy-pw").empty());

    // No answer carries a hash.
    auto list = server.get("/get_all_agents", admin);
    EXPECT_EQ(list.body.find("$argon2id$"), std::string::npos);
    EXPECT_EQ(list.body.find("password"), std::string::npos);
}

TEST_F(AccountAccess, RepeatedFailedLoginsAreRefusedForAWhile) {
    createAgent("target", "right-pw");
    createAgent("bystander", "pw-bystander");
    // A success clears the count.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) EXPECT_EQ(loginAs("target", "guess" + std::to_string(i)).status, 401);
        EXPECT_EQ(loginAs("target", "right-pw").status, 200);
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(loginAs("target", "guess" + std::to_string(i)).status, 401);
    auto locked = loginAs("target", "right-pw");
    EXPECT_EQ(locked.status, 429) << locked.body;
    EXPECT_EQ(locked.json()["error"], "تلاش‌های ناموفق ورود بیش از حد مجاز است؛ لطفاً چند دقیقه دیگر دوباره تلاش کنید");
    EXPECT_EQ(loginAs("TARGET", "right-pw").status, 429);  // the count is per name, whatever its case
    // Others from the same place still log in.
    EXPECT_EQ(loginAs("bystander", "pw-bystander").status, 200);

    // Many names tried from one address: that address is refused for every name.
    for (int i = 0; i < 20; ++i) loginAs("nobody" + std::to_string(i), "x");
    auto byAddress = loginAs("bystander", "pw-bystander");
    EXPECT_EQ(byAddress.status, 429) << byAddress.body;
}

TEST_F(AccountAccess, InactiveAccountsAreNamedOnlyToTheirPasswordAndNamesIgnoreCase) {
    int64_t id = createAgent("sleeper", "pw-sleeper");
    ASSERT_EQ(updateAgent(id, {{"is_active", 0}}, admin).status, 200);
    auto wrong = loginAs("sleeper", "not-it");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.json()["error"], "نام کاربری یا رمز عبور اشتباه است");
    EXPECT_EQ(loginAs("sleeper", "pw-sleeper").status, 403);

    auto clash = server.post("/create_agent", agentBody("SLEEPER", "pw", "agent"), admin);
    EXPECT_EQ(clash.status, 409) << clash.body;
    EXPECT_EQ(clash.json()["error"], "این نام کاربری قبلاً ثبت شده است");
    int64_t other = createAgent("awake", "pw-awake");
    auto rename = updateAgent(other, {{"username", "Sleeper"}}, admin);
    EXPECT_EQ(rename.status, 409) << rename.body;
    EXPECT_EQ(query("SELECT username FROM agents WHERE id=" + std::to_string(other)), "awake");
}

// ---- 7. The demonstration accounts ----------------------------------------------------------------------

TEST(DemoAccounts, AgentsHaveTheirOwnPasswordNotTheAdministrators) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(TestServer::runOnce(dir.path(), {"--seed-demo"}, {{"DRAVO_ADMIN_PASSWORD", "demo-admin-pw"}}, out), 0)
        << out;
    TestServer server;
    ASSERT_TRUE(server.start({}, {}, dir.path())) << server.lastError();
    EXPECT_FALSE(server.login("admin", "demo-admin-pw").empty());
    for (const char* user : {"agent1", "agent8"}) {
        EXPECT_EQ(server.post("/login", {{"username", user}, {"password", "demo-admin-pw"}}).status, 401) << user;
        EXPECT_FALSE(server.login(user, "dravo-agent").empty()) << user;
    }
    server.stop();

    // The setting chooses another one.
    TempDir other;
    out.clear();
    ASSERT_EQ(TestServer::runOnce(other.path(), {"--seed-demo"},
                                  {{"DRAVO_ADMIN_PASSWORD", "demo-admin-pw"}, {"DRAVO_DEMO_AGENT_PASSWORD", "agents-own"}},
                                  out),
              0)
        << out;
    ASSERT_TRUE(server.start({}, {}, other.path())) << server.lastError();
    EXPECT_FALSE(server.login("agent3", "agents-own").empty());
    EXPECT_TRUE(server.login("agent3", "dravo-agent").empty());
}

// ---- 8. Requests built to hold a worker -----------------------------------------------------------------

// A plain TCP client, so a test can send a head without its body, or a head a byte at a time.
class RawClient {
public:
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

    // Reads what the server sends for up to `limit`, calling `between` every 200 ms while nothing has come
    // (a client that keeps trickling bytes is never idle long enough for a per-read timeout). Stops once a
    // complete answer head has arrived or the server closed the connection.
    std::string awaitAnswer(std::chrono::milliseconds limit, const std::function<void()>& between = {}) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                char buf[4096];
                ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
                if (n <= 0) {
                    closed_ = true;
                    break;
                }
                got_.append(buf, static_cast<size_t>(n));
                auto head = got_.find("\r\n\r\n");
                if (head != std::string::npos) {
                    // Take the body too when it is short and already on its way.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    while (::poll(&p, 1, 0) > 0 && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0)
                        got_.append(buf, static_cast<size_t>(n));
                    break;
                }
            } else if (between) {
                between();
            }
        }
        return got_;
    }
    bool closed() const { return closed_; }
    int status() const { return got_.size() > 12 && got_.rfind("HTTP/1.", 0) == 0 ? std::stoi(got_.substr(9, 3)) : 0; }
    json body() const {
        auto head = got_.find("\r\n\r\n");
        return head == std::string::npos ? json() : json::parse(got_.substr(head + 4), nullptr, false);
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string got_;
};

class RequestLimits : public AccountAccess {
protected:
    void SetUp() override { startServer({{"DRAVO_HTTP_HEAD_TIMEOUT", "2"}, {"DRAVO_HTTP_IDLE_TIMEOUT", "1"}}); }

    // Sends a head that declares `length` bytes of body and then trickles the body; returns the client once
    // an answer came (or did not within a few seconds).
    std::unique_ptr<RawClient> declare(const std::string& method, const std::string& path, size_t length,
                                       const std::string& token = {}, const std::string& type = "application/json") {
        auto c = std::make_unique<RawClient>(server.port());
        EXPECT_TRUE(c->ok());
        std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(length) + "\r\n";
        if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
        c->send(head + "\r\n");
        RawClient* raw = c.get();
        raw->awaitAnswer(std::chrono::seconds(6), [raw] { raw->send(std::string(1024, 'x')); });
        return c;
    }
};

TEST_F(RequestLimits, OversizedBodiesAreRefusedFromTheirHead) {
    struct Case {
        std::string path;
        size_t length;
        bool withToken;
        int status;
        std::string error;
    };
    const size_t MiB = 1024 * 1024;
    const Case cases[] = {
        {"/login", 100 * MiB, false, 413, "request body too large"},
        {"/login", 200 * 1024, false, 413, "request body too large"},
        {"/api/property-images/upload", 20 * MiB, false, 401, "unauthorized"},
        {"/create_customer", 50 * MiB, false, 401, "unauthorized"},
        {"/create_customer", 50 * MiB, true, 413, "request body too large"},
        {"/api/property-images/upload", 300 * MiB, true, 413, "request body too large"},
    };
    for (const auto& c : cases) {
        auto client = declare("POST", c.path, c.length, c.withToken ? admin : std::string(),
                              c.path.find("images") != std::string::npos ? "multipart/form-data; boundary=b"
                                                                         : "application/json");
        EXPECT_EQ(client->status(), c.status) << c.path << " " << c.length;
        EXPECT_EQ(client->body()["error"], c.error) << c.path;
    }
    // Within the limits nothing changes.
    EXPECT_EQ(loginAs("admin", TestServer::kAdminPassword).status, 200);
    auto chunked = std::make_unique<RawClient>(server.port());
    chunked->send("POST /login HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n");
    RawClient* raw = chunked.get();
    raw->awaitAnswer(std::chrono::seconds(6), [raw] { raw->send("400\r\n" + std::string(1024, ' ') + "\r\n"); });
    EXPECT_EQ(raw->status(), 411);

    // A head that cannot be read is refused, and nothing behind it is taken for a body.
    RawClient garbled(server.port());
    garbled.send("NOT-A-REQUEST\r\nContent-Length: 50000000\r\n\r\n");
    garbled.awaitAnswer(std::chrono::seconds(6), [&] { garbled.send(std::string(1024, 'x')); });
    EXPECT_EQ(garbled.status(), 400);
}

TEST_F(RequestLimits, BodylessWritesNeedNoLength) {
    // Clients send a PATCH or POST without a body with neither Content-Length nor chunks: that is an empty
    // body, which the route answers like any other (here: no such salary month), on a connection kept open.
    RawClient c(server.port());
    ASSERT_TRUE(c.ok());
    c.send("PATCH /api/salaries/999999/pay HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + admin + "\r\n\r\n");
    c.awaitAnswer(std::chrono::seconds(6));
    EXPECT_EQ(c.status(), 404);
    EXPECT_FALSE(c.body().value("error", "").empty());
    EXPECT_FALSE(c.closed());
}

TEST_F(RequestLimits, SlowHeadsAndIdleConnectionsAreCutOff) {
    // A head that never finishes: one more header line every 200 ms, never the blank line.
    RawClient slow(server.port());
    ASSERT_TRUE(slow.ok());
    slow.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    int lines = 0;
    slow.awaitAnswer(std::chrono::seconds(8), [&] { slow.send("X-Slow-" + std::to_string(lines++) + ": 1\r\n"); });
    EXPECT_TRUE(slow.closed() || slow.status() == 408) << "still open after " << lines << " header lines";

    // A kept-alive connection that goes quiet is closed after the idle limit.
    RawClient idle(server.port());
    ASSERT_TRUE(idle.ok());
    idle.send("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    idle.awaitAnswer(std::chrono::seconds(3));
    ASSERT_EQ(idle.status(), 200);
    // Nothing more is sent; the server closes its side.
    idle.awaitAnswer(std::chrono::seconds(4));
    EXPECT_TRUE(idle.closed());

    // Meanwhile the server answers everyone else.
    EXPECT_EQ(server.get("/health").status, 200);
}

}  // namespace
}  // namespace dravo

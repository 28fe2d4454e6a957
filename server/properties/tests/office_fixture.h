/*
 * Tests built on this drive the server from two sides: over HTTP with a login token, and by SQL on
 * the same database file, which bypasses the routes and their checks. SetUp must have logged the
 * admin in before the helpers that send requests as `admin` can work. What a reply does not show
 * is read back from the activity list or the server's log file. Upload bodies are put together
 * part by part and closed by finish(), with small byte strings as file contents.
 */
#pragma once
// A running server with helpers shared by the property, image, zone and activity tests: extra agents with
// their own logins, direct SQL, and the activity rows left behind.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "tests/test_server.h"

namespace dravo::officetest {

using testing::HeaderList;
using testing::HttpResult;
using testing::TestServer;

class Office : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can rely on a running
    // server and a token.
    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.lastError();
        admin = server.loginAdmin();
        ASSERT_FALSE(admin.empty());
    }

    std::string dbFile() const { return server.file("database.db"); }
    // ASSERT_TRUE leaves only this helper; the calling test goes on after a failed statement.
    void exec(const std::string& sql) {
        std::string err;
        ASSERT_TRUE(testing::execSql(dbFile(), sql, &err)) << sql << ": " << err;
    }
    // Results are text, so a count is compared with "2", not 2.
    std::string query(const std::string& sql) { return testing::querySql(dbFile(), sql); }

    // A new agent of `role`; with `permissions` (a JSON array text) its stored list, else the role defaults.
    // Returns its token; `idOut` receives its id.
    std::string addAgent(const std::string& username, const std::string& role, int64_t* idOut = nullptr,
                         const std::string& permissions = {}) {
        // Values are pasted into the SQL, so none may contain a single quote. The password is
        // "pw-" plus the username, stored as its hash: "alice" logs in with "pw-alice".
        exec("INSERT INTO agents (first_name, last_name, role, username, password, is_active) VALUES ('" +
             username + "', 'Test', '" + role + "', '" + username + "', '" + sha256Hex("pw-" + username) + "', 1)");
        std::string id = query("SELECT id FROM agents WHERE username = '" + username + "'");
        if (!permissions.empty())
            exec("INSERT INTO agent_permissions (agent_id, permissions) VALUES (" + id + ", '" + permissions + "')");
        if (idOut) *idOut = std::stoll(id);
        return server.login(username, "pw-" + username);
    }

    // ShareCloud and DivarPostID are left out on purpose of the record's other fields: tests of
    // their defaults add them only when needed. Agent id 0 means the property is nobody's.
    nlohmann::json property(double lat, double lng, int64_t agentId = 0) {
        return {{"Type", 1},         {"Metraj", "120"},    {"Dimension", "10x12"}, {"Address", "Tehran, Azadi 5"},
                {"Price", 5000000},  {"Lat", lat},         {"Lng", lng},           {"Phone", "0912"},
                {"Desc", "sunny"},   {"Water", 1},         {"Gas", 0},             {"Electricity", 1},
                {"AgentID", agentId}, {"Status", "available"}, {"CustomerID", 0}, {"SoldToCustomerID", 0},
                {"PrepaidPrice", 0}, {"MonthlyRent", 0},   {"DealType", "sale"},  {"PublishWeb", 1}};
    }

    void createProperty(double lat, double lng, int64_t agentId = 0) {
        auto r = server.post("/create", property(lat, lng, agentId), admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }

    // The newest activity row as {action, entity_type, entity_id, old_values, new_values, id}.
    nlohmann::json lastActivity() {
        auto r = server.get("/activity_log?page=1&page_size=1", admin);
        auto j = r.json();
        // With no entry the result is null; indexing it gives null members, so the caller's
        // comparisons fail instead of crashing.
        if (!j.is_object() || j["entries"].empty()) return {};
        return j["entries"][0];
    }

    std::string serverLog() {
        std::ifstream in(server.file("server.log"));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int countLogLines(const std::vector<std::string>& needles) {
        std::istringstream in(serverLog());
        std::string line;
        int n = 0;
        while (std::getline(in, line)) {
            bool all = true;
            // The needles may stand in any order, but all on one line.
            for (const auto& s : needles) all = all && line.find(s) != std::string::npos;
            n += all;
        }
        return n;
    }

    TestServer server;
    std::string admin;
};

// A multipart/form-data body.
struct Multipart {
    std::string boundary = "----dravo-test-boundary-7d1f";
    std::string body;
    void field(const std::string& name, const std::string& value) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    void file(const std::string& name, const std::string& filename, const std::string& type,
              const std::string& content) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
                "\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
    }
    // Returns a closed copy and leaves `body` open, so further parts can still be added.
    std::string finish() const { return body + "--" + boundary + "--\r\n"; }
    std::string contentType() const { return "multipart/form-data; boundary=" + boundary; }
};

inline std::string pngBytes(size_t size = 64) {
    // Only the signature is genuine, the rest is filler. A size below 8 still gives the whole
    // signature: pngBytes(3) is 8 bytes long.
    std::string s("\x89PNG\r\n\x1A\n", 8);
    s.resize(size < 8 ? 8 : size, 'p');
    return s;
}
inline std::string jpegBytes(size_t size = 64) {
    std::string s("\xFF\xD8\xFF\xE0", 4);
    s.resize(size < 4 ? 4 : size, 'j');
    return s;
}

}  // namespace dravo::officetest

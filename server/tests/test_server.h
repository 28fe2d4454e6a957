#pragma once
// Test harness: runs the real server program on a free port in a temporary base directory.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dravo::server {
struct ServerContext;
}

namespace dravo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct HttpResult {
    int status = 0;  // 0: no answer
    std::string body;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string header(const std::string& lowerName) const;
    nlohmann::json json() const;  // discarded value when the body is not JSON
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class TestServer {
public:
    inline static const std::string kAdminPassword = "test-admin-pass";

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts the program with DRAVO_DB_PATH=dir (a fresh temporary directory unless given) and waits
    // until it listens. False with a reason in lastError().
    bool start(std::vector<std::string> args = {}, HeaderList env = {}, std::string dir = {});
    // Runs the server inside the test process instead (same start-up, no background loops), so a test can
    // reach its context, e.g. to put a fake platform service in place. Only on a fresh TestServer.
    bool startInProcess(std::string dir = {});
    server::ServerContext* context() { return ctx_.get(); }
    // Kills the process it started (by pid) and waits for it.
    void stop();
    // Runs the program to completion (one-shot modes); returns the exit status and its output.
    static int runOnce(const std::string& dir, std::vector<std::string> args, HeaderList env, std::string& output);

    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    int port() const { return port_; }
    int pid() const { return pid_; }
    const std::string& lastError() const { return error_; }
    const std::string& startupOutput() const { return output_; }

    HttpResult request(const std::string& method, const std::string& path, const std::string& body = {},
                       const HeaderList& headers = {}, const std::string& contentType = "application/json");
    HttpResult get(const std::string& path, const std::string& token = {}, HeaderList headers = {});
    HttpResult post(const std::string& path, const nlohmann::json& body, const std::string& token = {},
                    HeaderList headers = {});
    HttpResult put(const std::string& path, const nlohmann::json& body, const std::string& token = {},
                   HeaderList headers = {});
    HttpResult del(const std::string& path, const std::string& token = {}, HeaderList headers = {});

    // Logs in and returns the token ("" on failure).
    std::string login(const std::string& username, const std::string& password, const std::string& database = {});
    std::string loginAdmin() { return login("admin", kAdminPassword); }

private:
    struct InProcess;
    std::unique_ptr<InProcess> inProcess_;
    std::shared_ptr<server::ServerContext> ctx_;
    std::unique_ptr<TempDir> ownDir_;
    std::string dir_;
    int pid_ = -1;
    int port_ = 0;
    int outFd_ = -1;
    std::string error_;
    std::string output_;
};

// Runs SQL on a database file directly (fixtures and checks).
bool execSql(const std::string& dbFile, const std::string& sql, std::string* error = nullptr);
// First column of the first row as text ("" when none).
std::string querySql(const std::string& dbFile, const std::string& sql);

}  // namespace dravo::testing

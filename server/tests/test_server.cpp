#include "test_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/context.h"
#include "app/routes.h"
#include "app/startup.h"
#include "app/dispatcher.h"
#include "http/listener.h"

namespace dravo::testing {

// mkdtemp writes the chosen name over the X characters, so it needs a writable, null-terminated
// buffer. If it fails, path_ stays empty and the destructor removes nothing.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravo-test-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string HttpResult::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

nlohmann::json HttpResult::json() const { return nlohmann::json::parse(body, nullptr, false); }

// The listener's callbacks hold a raw pointer to the dispatcher, so the dispatcher is declared
// first and destroyed last. The thread must be joined before this struct goes away, since
// destroying a joinable std::thread ends the process.
struct TestServer::InProcess {
    std::unique_ptr<server::Dispatcher> dispatcher;
    std::unique_ptr<httpd::Listener> listener;
    std::thread thread;
};

TestServer::TestServer() = default;
TestServer::~TestServer() { stop(); }

bool TestServer::startInProcess(std::string dir) {
    if (dir.empty()) {
        ownDir_ = std::make_unique<TempDir>();
        dir = ownDir_->path();
    }
    dir_ = dir;
    // Set before openServer so that start-up code already finds it; it stays set for the rest of
    // the test process.
    setenv("DRAVO_ADMIN_PASSWORD", kAdminPassword.c_str(), 1);
    ctx_ = server::openServer(dir_);
    if (!ctx_) {
        error_ = "openServer failed";
        return false;
    }
    inProcess_ = std::make_unique<InProcess>();
    inProcess_->dispatcher = std::make_unique<server::Dispatcher>(*ctx_, server::buildRoutes());
    auto* d = inProcess_->dispatcher.get();
    inProcess_->listener = std::make_unique<httpd::Listener>(
        [d](httpd::Request& req, httpd::Response& res) { d->handle(req, res); },
        [d](httpd::Request& req, httpd::Response& res, const httpd::BodyAnnouncement& body) {
            return d->admit(req, res, body);
        });
    // Port 0 lets the system pick a free port, and bind returns the one it got. Binding here,
    // before the thread starts, means port_ is known when the function returns.
    port_ = inProcess_->listener->bind("127.0.0.1", 0);
    if (port_ <= 0) {
        error_ = "bind failed";
        return false;
    }
    auto* listener = inProcess_->listener.get();
    inProcess_->thread = std::thread([listener] { listener->serve(); });
    return true;
}

namespace {

// On success the caller owns both the returned pid, which it must wait for, and outFd, which it
// must close.
pid_t spawn(const std::string& dir, const std::vector<std::string>& args, const HeaderList& env, int& outFd,
            bool mergeStderr) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (mergeStderr) dup2(fds[1], STDERR_FILENO);
        else {
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        }
        close(fds[0]);
        close(fds[1]);
        // _exit leaves without running the exit handlers or flushing the stdio buffers that the
        // child copied from the test process.
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("DRAVO_DB_PATH", dir.c_str(), 1);
        setenv("DRAVO_ADMIN_PASSWORD", TestServer::kAdminPassword.c_str(), 1);
        // Never reach the vendor's feed from a test.
        setenv("DRAVO_UPDATE_FEED", "http://127.0.0.1:9/latest.json", 1);
        unsetenv("DRAVO_WEB_PATH");
        // Applied after the defaults above, so a test can replace any of them. An empty value
        // removes the variable instead of setting it to an empty string.
        for (const auto& [k, v] : env) {
            if (v.empty()) unsetenv(k.c_str());
            else setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> argv;
        std::string bin = DRAVO_SERVER_BIN;
        argv.push_back(bin.data());
        // execv takes pointers to mutable characters, so the arguments are copied, and the copy
        // has to stay unchanged until the call.
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end, read() would never report end of file, and runOnce would
    // wait forever after the child exits.
    close(fds[1]);
    outFd = fds[0];
    return pid;
}

}  // namespace

bool TestServer::start(std::vector<std::string> args, HeaderList env, std::string dir) {
    if (dir.empty()) {
        ownDir_ = std::make_unique<TempDir>();
        dir = ownDir_->path();
    }
    dir_ = dir;
    output_.clear();
    port_ = 0;
    bool hasPort = false;
    // rfind(x, 0) == 0 tests for a prefix, so "--port=8080" counts as a given port. Without one,
    // port 0 is passed and the real number is read from the output.
    for (const auto& a : args)
        if (a.rfind("--port", 0) == 0 || a.rfind("-port", 0) == 0) hasPort = true;
    if (!hasPort) args.push_back("--port=0");
    pid_ = spawn(dir_, args, env, outFd_, false);
    if (pid_ < 0) {
        error_ = "spawn failed";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::regex listening("Server listening on 0\\.0\\.0\\.0:(\\d+)");
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{outFd_, POLLIN, 0};
        // The 200 ms limit brings the loop back to its deadline check even when the child prints
        // nothing.
        if (poll(&p, 1, 200) > 0) {
            char buf[4096];
            ssize_t n = read(outFd_, buf, sizeof buf);
            // End of file means the child closed its output, usually by exiting, so waiting out
            // the 30 seconds would be pointless.
            if (n <= 0) break;
            output_.append(buf, static_cast<size_t>(n));
            std::smatch m;
            // The search covers all output so far, because the line may arrive split over two
            // reads.
            if (std::regex_search(output_, m, listening)) {
                port_ = std::stoi(m[1]);
                return true;
            }
        }
    }
    error_ = "server did not start; output: " + output_;
    stop();
    return false;
}

// The listener stops first so that serve() can return and the join can finish; the context goes
// last because the dispatcher refers to it. Each part is reset, so a second call does nothing. The
// temporary directory stays until the object is destroyed or a later start replaces it.
void TestServer::stop() {
    if (inProcess_) {
        inProcess_->listener->stop();
        if (inProcess_->thread.joinable()) inProcess_->thread.join();
        inProcess_.reset();
        ctx_.reset();
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Reaps the child, so that it has released its files before anyone starts again on the
        // same directory.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (outFd_ >= 0) {
        close(outFd_);
        outFd_ = -1;
    }
}

// Reads to end of file before waiting, since a child blocked on a full pipe would never exit. The
// result is -1 if the spawn failed or a signal ended the program, and 127 if it could not be
// executed.
int TestServer::runOnce(const std::string& dir, std::vector<std::string> args, HeaderList env, std::string& output) {
    int fd = -1;
    pid_t pid = spawn(dir, args, env, fd, true);
    if (pid < 0) return -1;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HttpResult TestServer::request(const std::string& method, const std::string& path, const std::string& body,
                               const HeaderList& headers, const std::string& contentType) {
    httplib::Client cli("127.0.0.1", port_);
    cli.set_read_timeout(60, 0);
    httplib::Headers h;
    for (const auto& [k, v] : headers) h.emplace(k, v);
    auto send = [&]() {
        if (method == "POST") return cli.Post(path, h, body, contentType);
        if (method == "PUT") return cli.Put(path, h, body, contentType);
        if (method == "DELETE") return cli.Delete(path, h, body, contentType);
        if (method == "PATCH") return cli.Patch(path, h, body, contentType);
        if (method == "OPTIONS") return cli.Options(path, h);
        // Any method not named above is sent as a GET.
        return cli.Get(path, h);
    };
    httplib::Result r = send();
    HttpResult out;
    if (!r) return out;
    out.status = r->status;
    out.body = r->body;
    for (const auto& [k, v] : r->headers) {
        std::string lower = k;
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.headers.emplace(lower, v);
    }
    return out;
}

namespace {
HeaderList withToken(HeaderList h, const std::string& token) {
    if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
    return h;
}
}  // namespace

HttpResult TestServer::get(const std::string& path, const std::string& token, HeaderList headers) {
    return request("GET", path, {}, withToken(std::move(headers), token));
}

HttpResult TestServer::post(const std::string& path, const nlohmann::json& body, const std::string& token,
                            HeaderList headers) {
    // A null body is sent as empty text, not as the JSON word null.
    return request("POST", path, body.is_null() ? std::string() : body.dump(), withToken(std::move(headers), token));
}

HttpResult TestServer::put(const std::string& path, const nlohmann::json& body, const std::string& token,
                           HeaderList headers) {
    return request("PUT", path, body.dump(), withToken(std::move(headers), token));
}

HttpResult TestServer::del(const std::string& path, const std::string& token, HeaderList headers) {
    return request("DELETE", path, {}, withToken(std::move(headers), token));
}

std::string TestServer::login(const std::string& username, const std::string& password, const std::string& database) {
    nlohmann::json body = {{"username", username}, {"password", password}};
    if (!database.empty()) body["database"] = database;
    auto r = post("/login", body);
    if (r.status != 200) return {};
    auto j = r.json();
    return j.is_object() && j.contains("token") ? j["token"].get<std::string>() : std::string();
}

// sqlite3_open usually hands out a handle even when it fails, so the error path closes it too.
bool execSql(const std::string& dbFile, const std::string& sql, std::string* error) {
    sqlite3* db = nullptr;
    if (sqlite3_open(dbFile.c_str(), &db) != SQLITE_OK) {
        if (error) *error = sqlite3_errmsg(db);
        sqlite3_close(db);
        return false;
    }
    // A running server may hold a lock on the same file; wait up to five seconds for it.
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK && error) *error = err ? err : "sqlite error";
    sqlite3_free(err);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// An SQL error, an empty result and a NULL all come back as "", so a caller cannot tell them
// apart.
std::string querySql(const std::string& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(dbFile.c_str(), &db) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // The text belongs to the statement and is gone after finalize, so it is copied first.
            if (t) out = reinterpret_cast<const char*>(t);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

}  // namespace dravo::testing

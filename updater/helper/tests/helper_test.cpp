/*
 * Tests the update helper at two levels: its functions called directly with tables of cases, and
 * the built program run as a child process. For the second, HelperProgram sets up a temporary
 * client directory and a local HTTP server whose routes play the release feed, and HelperRun
 * starts the program, collects its output in a file and keeps its input open until pressEnter. A
 * test calls serve() first, then adds routes, then starts the program and waits for its prompt
 * before it looks at messages, files and requests. The handler and the test thread share routes
 * and seen under mu.
 */
#include "helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "crypto/crypto.h"
#include "local_server.h"
#include "process/process.h"

extern char** environ;

namespace dravo::updater::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kEmDash = "\xE2\x80\x94";

// A file that can't be opened reads as an empty string, not as an error, so comparing against
// expected content also catches a missing file.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// ------------------------------------------------------------------ in-process parts

TEST(HelperOptions, ParseTable) {
    struct Case {
        std::vector<const char*> args;
        int status;
        Options want;
        // Expected start of the error output; compared only when status is 0 or more, just as want
        // is compared only when it is negative.
        std::string errPart;
    } cases[] = {
        {{}, -1, {}, ""},
        {{"-current", "/c/Velkaram_Dravo", "-version", "3.8.6"}, -1, {"/c/Velkaram_Dravo", "3.8.6", "", ""}, ""},
        {{"-current=/c/x", "--feed=http://f/latest.json", "-repo", "o/n"}, -1, {"/c/x", "0.0.0", "http://f/latest.json", "o/n"}, ""},
        {{"-version", "-1"}, -1, {"", "-1", "", ""}, ""},  // the next argument is the value, dash or not
        {{"-current", "/a", "extra", "-version", "9"}, -1, {"/a", "0.0.0", "", ""}, ""},
        {{"--", "-current", "/a"}, -1, {}, ""},
        {{"-bogus", "1"}, 2, {}, "flag provided but not defined: -bogus\nUsage of updater:\n"},
        {{"-current"}, 2, {}, "flag needs an argument: -current\nUsage of updater:\n"},
        {{"---current", "x"}, 2, {}, "bad flag syntax: ---current\n"},
        {{"-h"}, 0, {}, "Usage of updater:\n"},
        {{"-help"}, 0, {}, "Usage of updater:\n"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"updater"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Options o;
        std::ostringstream err;
        int status = parseOptions(static_cast<int>(argv.size()), argv.data(), o, err);
        std::string label = c.args.empty() ? "<none>" : c.args[0];
        EXPECT_EQ(status, c.status) << label;
        if (status < 0) {
            EXPECT_EQ(o.current, c.want.current) << label;
            EXPECT_EQ(o.version, c.want.version) << label;
            EXPECT_EQ(o.feed, c.want.feed) << label;
            EXPECT_EQ(o.repo, c.want.repo) << label;
            EXPECT_EQ(err.str(), "") << label;
        } else {
            // Position 0 means the text starts with errPart, so the message must come first and
            // the usage after it.
            EXPECT_EQ(err.str().find(c.errPart), 0u) << label << ": " << err.str();
        }
    }
}

// Compares the whole usage text, so a changed option, order or spacing in kFlags or printUsage
// shows up here. Only version has a default and gets the suffix.
TEST(HelperOptions, UsageText) {
    const char* argv[] = {"updater", "-h"};
    Options o;
    std::ostringstream err;
    ASSERT_EQ(parseOptions(2, argv, o, err), 0);
    EXPECT_EQ(err.str(),
              "Usage of updater:\n"
              "  -current string\n    \tpath to the currently installed Velkaram_Dravo.exe (required)\n"
              "  -feed string\n    \toverride the update manifest URL\n"
              "  -repo string\n    \tdeprecated: GitHub repo as owner/name (falls back to GitHub releases)\n"
              "  -version string\n    \tversion of the currently installed app (default \"0.0.0\")\n");
}

// Each row gives options and a pretended environment, then the expected feed, owner, name and
// token. "o/n/x" must split at the first slash, and "noslash" must leave the built-in values.
TEST(HelperConfig, FeedRepoAndTokenTable) {
    struct Case {
        Options opts;
        std::map<std::string, std::string> env;
        std::string feed, owner, name, token;
    };
    const std::string F = defaultFeedURL(), O = defaultRepoOwner(), N = defaultRepoName();
    std::vector<Case> cases = {
        {{}, {}, F, O, N, ""},
        {{"", "0.0.0", "http://f", "o/n"}, {{"DRAVO_UPDATE_FEED", "http://e"}}, "http://f", O, N, ""},
        {{"", "0.0.0", "", "o/n"}, {{"DRAVO_UPDATE_FEED", "http://e"}}, "http://e", O, N, ""},
        {{"", "0.0.0", "", "o/n/x"}, {}, "", "o", "n/x", ""},
        {{"", "0.0.0", "", "noslash"}, {}, F, O, N, ""},
        {{}, {{"DRAVO_GITHUB_REPO", "o/n"}}, F, O, N, ""},  // the environment never names the repository
        {{}, {{"DRAVO_GITHUB_TOKEN", "tok"}}, F, O, N, "tok"},
    };
    for (const auto& c : cases) {
        // The map plays the process environment, and a missing key gives an empty string like an
        // unset variable does in run.
        Config cfg = buildConfig(c.opts, [&](const char* k) {
            auto it = c.env.find(k);
            return it == c.env.end() ? std::string() : it->second;
        });
        EXPECT_EQ(cfg.FeedURL, c.feed) << c.opts.feed << "|" << c.opts.repo;
        EXPECT_EQ(cfg.RepoOwner, c.owner);
        EXPECT_EQ(cfg.RepoName, c.name);
        EXPECT_EQ(cfg.Token, c.token);
        EXPECT_EQ(cfg.AssetName, "Velkaram_Dravo.exe");
        EXPECT_EQ(cfg.DownloadStallTimeout.count(), 0);
    }
}

// Doubling matters above 768 MiB: 900 MiB needs 1800 MiB, 768 MiB lands exactly on the 1536 MiB
// floor, and zero or negative sizes fall back to it. INT64_MAX checks that the doubling is capped
// instead of overflowing.
TEST(HelperConfig, RequiredFreeSpace) {
    const int64_t MiB = 1048576;
    struct Case {
        int64_t size;
        int64_t need;
    } cases[] = {{900 * MiB, 1800 * MiB}, {100 * MiB, 1536 * MiB}, {0, 1536 * MiB}, {-5, 1536 * MiB},
                 {768 * MiB, 1536 * MiB}, {INT64_MAX, INT64_MAX}};
    for (const auto& c : cases) {
        Release r;
        // The other asset claims 1 TiB, so a lookup that ignored the name would give a far larger
        // result.
        r.assets = {{"Other.exe", "", 1LL << 40}, {"Velkaram_Dravo.exe", "", c.size}};
        EXPECT_EQ(requiredFreeSpace(r, "Velkaram_Dravo.exe"), c.need) << c.size;
    }
    Release none;
    none.assets = {{"Other.exe", "", 1LL << 40}};
    EXPECT_EQ(requiredFreeSpace(none, "Velkaram_Dravo.exe"), 1536 * MiB);
}

TEST(HelperInstall, ReplacesTheTargetAndConsumesTheDownload) {
    char tmpl[] = "/tmp/dravo-install-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path dir = tmpl;
    writeFile(dir / "download.exe", "new bytes");
    // Longer than the new content, so bytes left over from writing into the old file in place
    // would be noticed.
    writeFile(dir / "Velkaram_Dravo", "old bytes, longer than the new ones");
    // Starts without execute permission, so the 0755 checked below must come from the install.
    fs::permissions(dir / "Velkaram_Dravo", fs::perms(0600));
    std::string err;
    ASSERT_TRUE(installFile((dir / "download.exe").string(), (dir / "Velkaram_Dravo").string(), 10, 1ms, err)) << err;
    EXPECT_EQ(readFile(dir / "Velkaram_Dravo"), "new bytes");
    EXPECT_EQ(fs::status(dir / "Velkaram_Dravo").permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(dir / "download.exe"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // no stray temporary file

    // Missing download: every attempt fails and the target stays as it was.
    EXPECT_FALSE(installFile((dir / "gone.exe").string(), (dir / "Velkaram_Dravo").string(), 3, 1ms, err));
    // The expected text ends in "open" because the download is opened before anything is created
    // beside the target.
    EXPECT_EQ(err.find("replace " + (dir / "gone.exe").string() + " -> " + (dir / "Velkaram_Dravo").string() + ": open "), 0u)
        << err;
    EXPECT_EQ(readFile(dir / "Velkaram_Dravo"), "new bytes");
    fs::remove_all(dir);
}

TEST(HelperPrompt, WaitsForOneLine) {
    std::ostringstream out;
    std::istringstream in("\nrest");
    closingPrompt(out, in);
    EXPECT_EQ(out.str(), "\nPress Enter to close this window...\n");
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "rest");  // exactly one line was taken
}

// ------------------------------------------------------------------ the program itself

// The helper program run as a child with its input on a pipe and its output in a file.
class HelperRun {
public:
    // Failures here use EXPECT because the ASSERT macros return from the function in a way a
    // constructor does not allow.
    HelperRun(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& outFile)
        : out_(outFile) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        // Standard error becomes a copy of this descriptor, so both streams write to one file,
        // emptied at the start of each run, in the order they were produced.
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        // A write end left open in the child would keep its input from ever reaching the end when
        // the parent closes its own.
        posix_spawn_file_actions_addclose(&fa, fds[1]);

        std::vector<std::string> argvS = {DRAVO_HELPER_PATH};
        argvS.insert(argvS.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer into argvS, which must not change or go away before posix_spawn has
        // run; envS and envp follow the same rule.
        for (auto& a : argvS) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envS;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            // Variables that steer the helper are dropped from the inherited environment, so
            // settings of the machine running the tests do not leak in; the entries in env are
            // added afterwards.
            if (kv.rfind("DRAVO_", 0) == 0 || kv.rfind("TMPDIR=", 0) == 0) continue;
            envS.push_back(kv);
        }
        for (const auto& [k, v] : env) envS.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envS) envp.push_back(e.data());
        envp.push_back(nullptr);

        EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[0]);
        stdin_ = fds[1];
    }
    // Ends a child that a failed test left running and reaps it, so no process or zombie outlives
    // the object.
    ~HelperRun() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const { return readFile(out_); }

    // Waits (bounded) until the closing prompt shows; false if the program ended or never got there.
    bool waitForPrompt() {
        // 3000 rounds of 20 ms make the limit about a minute, enough for the ten install attempts
        // with their half-second pauses.
        for (int i = 0; i < 3000; ++i) {
            if (output().find("Press Enter to close this window...\n") != std::string::npos) return true;
            if (exited()) return false;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool exited() {
        if (done_) return true;
        int st = 0;
        // With WNOHANG, waitpid returns 0 while the child runs. Its pid comes back once only, so
        // the result is kept in done_ and status_ for later calls.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            done_ = true;
            // A child ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL
            // (9) gives 137.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return done_;
    }
    // Presses Enter and returns the exit status.
    int pressEnter() {
        EXPECT_EQ(::write(stdin_, "\n", 1), 1);
        ::close(stdin_);
        stdin_ = -1;
        // A child already reaped by exited() can't be waited for twice: the call would fail, leave
        // st at 0 and turn the status into 0.
        if (!done_) {
            int st = 0;
            ::waitpid(pid_, &st, 0);
            done_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        return status_;
    }

private:
    fs::path out_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    // True once waitpid has collected the child; from then on the pid is neither signalled nor
    // waited for.
    bool done_ = false;
    int status_ = -1;
};

// Checks that the parts appear in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const auto& p : parts) {
        size_t found = text.find(p, at);
        // ASSERT leaves only this function: the calling test carries on after a missing part.
        ASSERT_NE(found, std::string::npos) << "missing (in order): [" << p << "]\nin:\n" << text;
        at = found + p.size();
    }
}

const std::string kBanner = "===============================================\n   Dravo Updater\n"
                            "===============================================\n";

// Gives each test its own directory tree below /tmp: root/tmp is the child's TMPDIR, and
// root/client is the installation that gets updated.
class HelperProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/dravo-helper-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        tmp = root / "tmp";
        client = root / "client";
        fs::create_directories(tmp);
        fs::create_directories(client);
        current = client / "Velkaram_Dravo";  // the client's name on Linux
        // The bytes of the fake client program, a real executable, so the file served as the
        // download can be started after the install.
        newClient = readFile(DRAVO_FAKE_CLIENT_PATH);
        ASSERT_FALSE(newClient.empty());
    }
    void TearDown() override {
        // Stopped by hand because feed is declared before routes, mu and seen and is therefore
        // destroyed after them, while its handler uses them.
        feed.stop();
        for (int pid : started) ::kill(pid, SIGKILL);
        fs::remove_all(root);
    }

    // Serves each feed route as a release document and the asset routes as their bytes; records the
    // Authorization header of every request.
    void serve() {
        feed.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu);
            // Noted before the lookup, so requests answered with 404 are counted too.
            seen.emplace_back(req.path, req.has_header("Authorization") ? req.get_header_value("Authorization") : "");
            auto it = routes.find(req.path);
            if (it == routes.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.first;
            res.set_content(it->second.second, "application/octet-stream");
        });
        ASSERT_TRUE(feed.start());
    }
    // Builds a release document in the GitHub shape. size is only what the document claims and
    // need not match the served bytes; an empty sumsPath leaves the checksum list out.
    std::string release(const std::string& tag, const std::string& clientPath, int64_t size, const std::string& sumsPath) {
        nlohmann::json doc = {{"tag_name", tag}, {"draft", false}, {"prerelease", false}, {"body", "notes"}};
        doc["assets"] = nlohmann::json::array();
        doc["assets"].push_back({{"name", "Velkaram_Dravo.exe"}, {"browser_download_url", feed.url(clientPath)}, {"size", size}});
        if (!sumsPath.empty())
            doc["assets"].push_back({{"name", "SHA256SUMS.txt"}, {"browser_download_url", feed.url(sumsPath)}, {"size", 100}});
        return doc.dump();
    }
    void route(const std::string& path, int status, const std::string& body) {
        std::lock_guard<std::mutex> lock(mu);
        routes[path] = {status, body};
    }
    bool requested(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu);
        for (const auto& s : seen)
            if (s.first == path) return true;
        return false;
    }
    // Runs a copy of /bin/sleep under the wanted name and directory, since the helper picks
    // processes by both. It lasts 120 seconds unless stopped; TearDown kills what is left.
    int startDummy(const fs::path& exe) {
        fs::create_directories(exe.parent_path());
        fs::copy_file("/bin/sleep", exe, fs::copy_options::overwrite_existing);
        fs::permissions(exe, fs::perms(0755));
        int pid = -1;
        std::string err;
        EXPECT_TRUE(process::startDetached(exe.string(), {"120"}, {}, pid, err)) << err;
        started.push_back(pid);
        return pid;
    }
    // Polls for up to 5 seconds (500 times 10 ms), because the new process may not show under its
    // image name at once.
    bool eventuallyRunning(const fs::path& exe) {
        for (int i = 0; i < 500; ++i) {
            if (process::isRunning(exe.filename().string(), exe.parent_path().string())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::map<std::string, std::string> env() const { return {{"TMPDIR", tmp.string()}}; }
    std::vector<std::string> tempFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().filename().string());
        return out;
    }

    dravo::testing::LocalServer feed;
    std::map<std::string, std::pair<int, std::string>> routes;
    std::mutex mu;
    // Path and Authorization header of each request, in order of arrival; the header is empty when
    // none was sent.
    std::vector<std::pair<std::string, std::string>> seen;
    fs::path root, tmp, client, current;
    std::string newClient;
    std::vector<int> started;
};

TEST_F(HelperProgram, FullRunReplacesTheClientAndStartsTheNewOne) {
    const std::string digest = sha256Hex(newClient);
    serve();
    route("/latest.json", 200, release("v3.9.0", "/dl/client", static_cast<int64_t>(newClient.size()), "/dl/sums"));
    route("/dl/client", 200, newClient);
    // The list names another file first, so the digest has to be picked by file name.
    route("/dl/sums", 200, sha256Hex("other") + "  Other.exe\n" + digest + "  Velkaram_Dravo.exe\n");

    // The running old client and server in the client directory, stale server files, and a client of
    // the same name elsewhere on the machine that must be left alone.
    startDummy(current);
    startDummy(client / "velkaram_server");
    // Files without a process behind them: the removal must not depend on a server having been
    // running.
    writeFile(client / "server", "legacy");
    writeFile(client / "server-admin", "legacy");
    writeFile(client / "settings.json", "{}");
    const fs::path elsewhere = root / "elsewhere" / "Velkaram_Dravo";
    startDummy(elsewhere);
    ASSERT_TRUE(eventuallyRunning(current));
    ASSERT_TRUE(eventuallyRunning(client / "velkaram_server"));
    ASSERT_TRUE(eventuallyRunning(elsewhere));

    auto e = env();
    e["DRAVO_GITHUB_TOKEN"] = "tok-123";
    HelperRun run({"-current", current.string(), "-version", "3.8.6", "-feed", feed.url("/latest.json")}, e,
                  root / "out.txt");
    ASSERT_TRUE(run.waitForPrompt()) << run.output();
    // It stays open at the prompt until Enter comes.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(run.exited());
    EXPECT_EQ(run.pressEnter(), 0) << run.output();

    const std::string size = std::to_string(newClient.size());
    // The 100% line starts with the carriage return of the progress callback, and "Download
    // complete." with the newline that ends it.
    expectInOrder(run.output(), {kBanner, "New version 3.9.0 found.\n", "Downloading new version...\n",
                                 "\r  100% (" + size + " / " + size + " bytes)", "\nDownload complete.\n",
                                 "Verifying checksum...\n", "Checksum verified.\n",
                                 "Stopping Velkaram_Dravo and the embedded servers...\n",
                                 "Removing old server binaries...\n", "Installing new version...\n",
                                 "Installation complete.\n", "Launching the new version...\n",
                                 "\nThe update was successfully accomplished.\nThe new version is starting...\n",
                                 "\nPress Enter to close this window...\n"});
    EXPECT_EQ(run.output().find("WARN"), std::string::npos);

    EXPECT_EQ(readFile(current), newClient);
    EXPECT_EQ(fs::status(current).permissions(), fs::perms(0755));
    EXPECT_FALSE(process::isRunning("velkaram_server", client.string()));
    EXPECT_FALSE(fs::exists(client / "velkaram_server"));
    EXPECT_FALSE(fs::exists(client / "server"));
    EXPECT_FALSE(fs::exists(client / "server-admin"));
    EXPECT_TRUE(fs::exists(client / "settings.json"));
    // Same program name in another directory: still running shows that stopping goes by directory
    // too.
    EXPECT_TRUE(process::isRunning("Velkaram_Dravo", elsewhere.parent_path().string()));
    EXPECT_TRUE(tempFiles().empty());

    // The new client ran from its own directory, with no arguments.
    fs::path ran = client / "ran.txt";
    // The client is started detached, so its file may come a little after the prompt; the wait
    // ends after 5 seconds. The fake client renames a finished file into place, so what is found
    // is complete.
    for (int i = 0; i < 500 && !fs::exists(ran); ++i) std::this_thread::sleep_for(10ms);
    // getcwd reports a path with symbolic links resolved, hence canonical.
    EXPECT_EQ(readFile(ran), fs::canonical(client).string() + "\n0\n");

    // Every request carried the token from the environment.
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& [path, auth] : seen) EXPECT_EQ(auth, "Bearer tok-123") << path;
}

// The cases share one server, one client file and one output path. Each must end at the prompt
// with its status, before a process is stopped or the client is touched.
TEST_F(HelperProgram, FailuresStopCleanlyAndLeaveTheOldClient) {
    const std::string digest = sha256Hex(newClient);
    const std::string wrong = sha256Hex("something else");
    const int64_t n = static_cast<int64_t>(newClient.size());
    serve();
    route("/dl/client", 200, newClient);
    route("/dl/sums-ok", 200, digest + "  Velkaram_Dravo.exe\n");
    route("/dl/sums-wrong", 200, wrong + "  Velkaram_Dravo.exe\n");
    // The star marks binary mode in sha256sum output; the lookup is expected not to find the name
    // in such a line.
    route("/dl/sums-star", 200, digest + " *Velkaram_Dravo.exe\n");
    route("/feeds/same.json", 200, release("v3.9.0", "/dl/client", n, "/dl/sums-ok"));
    route("/feeds/401.json", 401, "");
    route("/feeds/404asset.json", 200, release("v3.9.0", "/dl/missing", n, "/dl/sums-ok"));
    route("/feeds/mismatch.json", 200, release("v3.9.0", "/dl/client", n, "/dl/sums-wrong"));
    route("/feeds/star.json", 200, release("v3.9.0", "/dl/client", n, "/dl/sums-star"));
    route("/feeds/nosums.json", 200, release("v3.9.0", "/dl/client", n, ""));
    // 2^50 bytes are claimed, so 2^51 are needed: divided by 2^20 that is the 2147483648 MiB in
    // the expected message.
    route("/feeds/huge.json", 200, release("v3.9.0", "/dl/client", int64_t(1) << 50, "/dl/sums-ok"));

    struct Case {
        std::string name;
        std::vector<std::string> args;  // after -current
        int status;
        std::vector<std::string> output;
    } cases[] = {
        {"no options", {}, 1, {kBanner, "ERROR: missing -current (path to Velkaram_Dravo.exe)\n"}},
        {"latest already", {"-version", "3.9.0", "-feed", feed.url("/feeds/same.json")}, 0,
         {"No update available; you are already on the latest version.\n"}},
        {"rejected token", {"-version", "3.8.6", "-feed", feed.url("/feeds/401.json")}, 1,
         {"check failed: update server returned 401 Unauthorized " + kEmDash + " check the feed token\n"}},
        {"asset 404", {"-version", "3.8.6", "-feed", feed.url("/feeds/404asset.json")}, 1,
         {"Downloading new version...\n\ndownload failed: download failed: 404 Not Found\n"}},
        {"digest differs", {"-version", "3.8.6", "-feed", feed.url("/feeds/mismatch.json")}, 1,
         {"Verifying checksum...\n",
          "checksum mismatch " + kEmDash + " aborting: sha256 mismatch: got " + digest + " want " + wrong + "\n"}},
        {"star line", {"-version", "3.8.6", "-feed", feed.url("/feeds/star.json")}, 1,
         {"checksum lookup failed: no checksum found for \"Velkaram_Dravo.exe\"\n"}},
        {"no checksum list", {"-version", "3.8.6", "-feed", feed.url("/feeds/nosums.json")}, 1,
         {"checksum lookup failed: release v3.9.0 publishes no SHA256SUMS.txt " + kEmDash +
          " refusing to install an unverified download\n"}},
        {"too little space", {"-version", "3.8.6", "-feed", feed.url("/feeds/huge.json")}, 1,
         {"New version 3.9.0 found.\n", "ERROR: not enough free disk space in " + client.string() + "\n",
          "  needed: ~2147483648 MiB, available: ", " MiB\n  Free some space and run the update again.\n"}},
    };
    writeFile(current, "old client");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        if (c.name != "no options") args = {"-current", current.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        {
            std::lock_guard<std::mutex> lock(mu);
            // Forgets the earlier cases' requests, as requested() would otherwise find their
            // download of the client.
            seen.clear();
        }
        HelperRun run(args, env(), root / "out.txt");
        ASSERT_TRUE(run.waitForPrompt()) << run.output();
        EXPECT_EQ(run.pressEnter(), c.status);
        std::string out = run.output();
        std::vector<std::string> parts = c.output;
        parts.push_back("\nPress Enter to close this window...\n");
        expectInOrder(out, parts);
        EXPECT_EQ(out.find("Stopping"), std::string::npos) << out;
        EXPECT_EQ(readFile(current), "old client");
        EXPECT_TRUE(tempFiles().empty());
        // The space check comes before any download.
        if (c.name == "too little space") {
            EXPECT_FALSE(requested("/dl/client"));
        }
    }
}

// Each case costs at least 5 seconds, ten failed tries with 500 ms after each. The three targets
// fail at different steps: the first at the rename, the other two when the temporary file is
// created.
TEST_F(HelperProgram, UnwritableTargetFailsAfterTenAttempts) {
    const std::string digest = sha256Hex(newClient);
    serve();
    route("/latest.json", 200, release("v3.9.0", "/dl/client", static_cast<int64_t>(newClient.size()), "/dl/sums"));
    route("/dl/client", 200, newClient);
    route("/dl/sums", 200, digest + "  Velkaram_Dravo.exe\n");

    // Root can write anywhere, so the targets are made impossible rather than forbidden.
    fs::create_directories(client / "Velkaram_Dravo");  // the target path is a directory
    writeFile(root / "afile", "x");                      // the target's parent is a file
    struct Case {
        fs::path target;
        std::string reason;
        // True only where the target's directory does not exist, so that statvfs fails too; for a
        // plain file as parent it succeeds. The helper warns and carries on.
        bool spaceWarning;
    } cases[] = {
        {client / "Velkaram_Dravo", "Is a directory", false},
        {root / "afile" / "Velkaram_Dravo", "Not a directory", false},
        {root / "missing" / "Velkaram_Dravo", "No such file or directory", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        HelperRun run({"-current", c.target.string(), "-version", "3.8.6", "-feed", feed.url("/latest.json")}, env(),
                      root / "out.txt");
        ASSERT_TRUE(run.waitForPrompt()) << run.output();
        EXPECT_EQ(run.pressEnter(), 1);
        std::string out = run.output();
        if (c.spaceWarning) {
            expectInOrder(out, {"New version 3.9.0 found.\n", "warning: could not check free disk space: ",
                                "No such file or directory\n", "Downloading new version...\n"});
        }
        // Split around the random part of the download's name.
        expectInOrder(out, {"Checksum verified.\n", "Installing new version...\n",
                            "install failed: replace " + tmp.string() + "/dravo-update-", ".exe -> " + c.target.string() + ": ",
                            c.reason + "\n", "\nPress Enter to close this window...\n"});
        EXPECT_EQ(out.find("Installation complete."), std::string::npos);
        EXPECT_TRUE(tempFiles().empty());  // the download is removed on the way out
    }
    // A file can't be renamed over a directory, so the target must still be there, with nothing
    // put inside it.
    EXPECT_TRUE(fs::is_directory(client / "Velkaram_Dravo"));
    EXPECT_TRUE(fs::is_empty(client / "Velkaram_Dravo"));
}

}  // namespace
}  // namespace dravo::updater::helper

// The real client, started in a fresh directory inside a network namespace of its own (only the
// loopback interface is up, so no scan can leave the machine) on a private Xvfb display.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_client/http_client.h"
#include "http_client/tests/local_server.h"
#include "platform/tests/xvfb_display.h"
#include "test_support.h"

// POSIX leaves this declaration to the program; startClient copies the environment from it.
extern char** environ;

namespace {

namespace http = dravo::http;
using dravo::testing::LocalServer;
using dravo::testing::readFile;
using dravo::testing::writeFile;

// Set for the copy of this test program that runs inside the namespace. It tells the test to do
// its work there instead of starting yet another copy.
const char* kChildFlag = "DRAVO_SHELL_E2E_CHILD";
// Hands the scratch directory made by the outer run to the inner one; the outer run owns it and
// cleans up after it.
const char* kDirVar = "DRAVO_SHELL_E2E_DIR";

// Compared byte for byte, so key order, indent and the absent final newline all count. The page
// saves the settings it has read before it reports, so a match also shows that a load and a save
// leave the file unchanged.
const char* kDefaultSettings =
    "{\n"
    "    \"server_url\": \"http://127.0.0.1:6677\",\n"
    "    \"language\": \"fa\",\n"
    "    \"theme\": \"light\",\n"
    "    \"default_city\": \"\",\n"
    "    \"default_city_lat\": 0,\n"
    "    \"default_city_lng\": 0,\n"
    "    \"default_zoom\": 13,\n"
    "    \"is_server\": false,\n"
    "    \"show_archived_on_map\": false\n"
    "}";

// Runs in the client's page: reads the settings through the bridge, waits for the login form,
// reports both to the test's collector, then quits through App.ExitProgram when told to.
const char* kPageScript = R"JS((async () => {
  const base = 'http://127.0.0.1:__PORT__';
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const out = {};
  try {
    for (let i = 0; i < 400 && !window.dravoBridge; i++) await sleep(50);
    out.settings = await window.dravoBridge.call(2554697378, '[]');
    out.version = await window.dravoBridge.call(1049863377, '[]');
    try {
      await window.dravoBridge.call(3362740399, JSON.stringify(['file:///etc/passwd']));
      out.openRefused = 'resolved';
    } catch (e) {
      out.openRefused = e instanceof Error ? e.message : 'not an Error';
    }
    out.saved = await window.dravoBridge.call(1949631069, JSON.stringify([JSON.parse(out.settings)]));
    out.update = await window.dravoBridge.call(2675659504, '[]');
    out.install = await window.dravoBridge.call(1210442025, '[]');
    try {
      await window.dravoBridge.call(3879504447, JSON.stringify([{ server_url: 'http://127.0.0.1:9', payload: '{}' }]));
      out.exportError = 'resolved';
    } catch (e) {
      out.exportError = e.message;
    }
    if (__MINIMIZE__) out.minimized = await window.dravoBridge.call(2874904955, '[]');
    for (let i = 0; i < 600 && !document.querySelector('input[type=password]'); i++) await sleep(50);
    out.login = !!document.querySelector('input[type=password]');
    out.title = document.title;
  } catch (e) {
    out.error = String((e && e.message) || e);
  }
  await fetch(base + '/report', { method: 'POST', mode: 'no-cors', body: JSON.stringify(out) });
  for (;;) {
    await sleep(200);
    try {
      const t = await (await fetch(base + '/next')).text();
      if (t === 'exit') {
        window.dravoBridge.call(2309664547, '[]');
        return;
      }
    } catch (e) {}
  }
})();)JS";

// Fills in the script's two placeholders. The lengths 8 and 12 are those of "__PORT__" and
// "__MINIMIZE__", and must change along with the names.
std::string pageScript(int port, bool minimise) {
    std::string script = kPageScript;
    script.replace(script.find("__PORT__"), 8, std::to_string(port));
    script.replace(script.find("__MINIMIZE__"), 12, minimise ? "true" : "false");
    return script;
}

// Checks the answers of the App methods that behave the same in both runs.
void expectAppAnswers(const nlohmann::json& r) {
    // The defaults given to value() are picked to fail the check, so a member absent from the
    // report is noticed: a missing "available" reads as true where false is expected.
    EXPECT_EQ(r.value("saved", ""), "null");
    // The bridge returns JSON text and the report carries it as a string, hence the second parse.
    auto update = nlohmann::json::parse(r.value("update", std::string("{}")));
    EXPECT_EQ(update.value("available", true), false);
    EXPECT_EQ(update.value("available_version", ""), "3.8.6");
    // rfind with position 0 tests for a prefix. The rest of the message is the transport's error
    // and may vary. The check fails by design, because startClient points the update feed at a
    // port where nothing listens.
    EXPECT_EQ(update.value("message", "").rfind("بررسی به‌روزرسانی ناموفق بود: ", 0), 0u) << update.dump();
    auto install = nlohmann::json::parse(r.value("install", std::string("null")));
    ASSERT_TRUE(install.is_string());
    EXPECT_EQ(install.get<std::string>().rfind("بررسی به‌روزرسانی ناموفق بود: ", 0), 0u);
    EXPECT_FALSE(r.value("exportError", "").empty());
    EXPECT_NE(r.value("exportError", ""), "resolved");
}

// Finds processes by the target of their /proc/PID/exe link, which also catches a server that is
// not a child of this test. An unreadable /proc gives an empty list.
std::vector<pid_t> processesRunning(const std::string& exe) {
    std::vector<pid_t> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps entries that are a number from start to end: "123" passes, while "self" stops at
        // its first letter and is skipped.
        if (!end || *end != '\0' || pid <= 0) continue;
        std::error_code ec;
        auto target = std::filesystem::read_symlink("/proc/" + std::string(e->d_name) + "/exe", ec);
        // The link cannot be read when the process has just ended or belongs to someone else; such
        // entries are passed over.
        if (!ec && target.string() == exe) out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return out;
}

// Ends every process whose executable lies in dir (the client and the server it started).
void killProgramsIn(const std::string& dir) {
    // Comparing the full path leaves a client or server started from another directory alone.
    for (const char* name : {"dravo_client", "velkaram_server"}) {
        for (pid_t pid : processesRunning(dir + "/" + name)) ::kill(pid, SIGKILL);
    }
}

// The test's two-way link with the page: the page posts its findings once to /report, then asks
// /next every 200 ms until it is told to exit. Handlers run on the server's threads, so mu guards
// the report and the exit flag is atomic.
struct Collector {
    LocalServer server;
    std::mutex mu;
    std::string report;
    std::atomic<bool> exitNow{false};

    Collector() {
        server.server.Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mu);
            report = req.body;
            res.set_header("Access-Control-Allow-Origin", "*");
        });
        server.server.Get("/next", [this](const httplib::Request&, httplib::Response& res) {
            // The page comes from another origin, and without this header the browser would not
            // let its script read the answer.
            res.set_header("Access-Control-Allow-Origin", "*");
            res.set_content(exitNow ? "exit" : "wait", "text/plain");
        });
    }
    // Looks every 100 ms and returns an empty text on timeout. That cannot be mistaken for a
    // report, since the page posts a JSON object.
    std::string waitReport(std::chrono::seconds limit) {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (!report.empty()) return report;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return {};
    }
};

// Number of distinct colours in a picture (ImageMagick's identify); 0 when it cannot be read.
int uniqueColours(const std::string& png) {
    std::string cmd = "identify -format %k " + png + " 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return 0;
    char buf[64] = {0};
    size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    buf[n] = '\0';
    // With no output, as when identify fails, the buffer is empty and atoi gives 0.
    return std::atoi(buf);
}

http::Response get(const std::string& url) {
    http::Request r;
    r.url = url;
    r.timeout = std::chrono::seconds(10);
    return http::send(r);
}

// The limit is checked between calls, so a slow condition can overrun it. The final call gives one
// more chance after the limit and ensures that the condition is tried at least once.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return cond();
}

// Starts the client copied into dir; output goes to dir/client.log.
pid_t startClient(const std::string& dir, const std::string& display, const std::string& scriptPath) {
    // The client keeps settings.json and the server payload beside its executable, so running a
    // copy keeps all of that inside dir.
    const std::string exe = dir + "/dravo_client";
    std::filesystem::copy_file(DRAVO_CLIENT_PATH, exe, std::filesystem::copy_options::overwrite_existing);
    ::chmod(exe.c_str(), 0755);
    // Everything is prepared before fork: the child only switches directory, output and program.
    std::map<std::string, std::string> env;
    // Copies the environment into a map so that the entries below replace inherited ones instead
    // of duplicating them. Each entry is split at its first "=": "A=b=c" gives A the value "b=c".
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["DISPLAY"] = display;
    env["DRAVO_TEST_PAGE_SCRIPT"] = scriptPath;
    // Home and the XDG directories move into dir, which keeps the user's own data, cache and
    // configuration out of the run.
    env["HOME"] = dir;
    env["XDG_DATA_HOME"] = dir + "/xdg-data";
    env["XDG_CACHE_HOME"] = dir + "/xdg-cache";
    env["XDG_CONFIG_HOME"] = dir + "/xdg-config";
    env["DRAVO_ADMIN_PASSWORD"] = "e2e-admin";
    env["DRAVO_UPDATE_FEED"] = "http://127.0.0.1:9/latest.json";  // nothing listens there
    // The test's own two variables are not passed on to the client.
    env.erase(kChildFlag);
    env.erase(kDirVar);
    std::vector<std::string> envStore;
    for (auto& [k, v] : env) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    // Pointers are taken only after envStore is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& kv : envStore) envp.push_back(kv.data());
    // execve finds the end of the array by this null pointer.
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>("dravo_client"), nullptr};
    // Close-on-exec drops this descriptor in the client; the copies made by dup2 on 1 and 2 do not
    // inherit the flag and stay open.
    int logFd = ::open((dir + "/client.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = ::fork();
    // The parent has other threads, such as the collector's server, and one may hold a lock at the
    // moment of the fork. The child therefore makes plain system calls only and leaves through
    // _exit, which runs no exit handlers. Status 126 means the directory change failed, 127 that
    // the program could not be started.
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        if (logFd >= 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (logFd >= 0) ::close(logFd);
    return pid;
}

// Waits for the client to end on its own; -1 when it had to be killed.
int waitExit(pid_t pid, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // A client that dies from a signal by itself also gives -1, so a crash is not taken for a
        // clean exit.
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Runs this test again inside a new network namespace with only loopback up.
void runInNamespace(const char* testName) {
    // Tries out whether a namespace can be created here, which usually needs privileges. The skip
    // returns from this function, and the calling test returns straight after it.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "cannot create a network namespace";
    dravo::testing::ScratchDir dir;
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate its result, which is why one byte of the buffer was held back.
    self[n] = '\0';
    // Limits the inner run to the calling test.
    std::string filter = std::string("--gtest_filter=ClientE2E.") + testName;
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the shell command $0 is this test program and $1 the filter. A new namespace has its
    // loopback interface down, so it is brought up first, and the test does not start if that
    // fails. With exec the test replaces the shell, so its exit status reaches waitpid directly.
    if (pid == 0) {
        ::setenv(kChildFlag, "1", 1);
        ::setenv(kDirVar, dir.path().c_str(), 1);
        ::execlp("unshare", "unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"", self,
                 filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The namespace separates the network but not the processes, so leftovers of the inner run are
    // visible from here. They are ended while the scratch directory still exists.
    killProgramsIn(dir.path());  // whatever a failed run left behind
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "see the inner test's output above";
}

bool inChild() {
    const char* v = std::getenv(kChildFlag);
    return v && std::string(v) == "1";
}

// Decided at build time by what was compiled into the client. The reason is filled in only when
// the answer is no.
bool readyToRun(std::string& why) {
#if !DRAVO_E2E_HAS_WEB_UI
    why = "the client was built without the web UI (frontend/dist)";
    return false;
#elif !DRAVO_E2E_HAS_SERVER
    why = "the client was built without the server payload";
    return false;
#else
    return true;
#endif
}

// Nothing answers on the default address, so the client has to write its defaults, give up on the
// scan, then unpack and start its own server. The page's report comes first; files, log, ports and
// window are checked after it.
TEST(ClientE2E, FirstStartWithoutServerShowsLoginScreen) {
    std::string why;
    if (!readyToRun(why)) GTEST_SKIP() << why;
    if (!inChild()) return runInNamespace("FirstStartWithoutServerShowsLoginScreen");

    const std::string dir = std::getenv(kDirVar);
    dravo::testing::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    Collector collector;
    ASSERT_TRUE(collector.server.start());
    std::string script = pageScript(collector.server.port(), false);
    writeFile(dir + "/page-script.js", script);

    pid_t client = startClient(dir, x.display(), dir + "/page-script.js");
    ASSERT_GT(client, 0);
    // The script alone may wait 400 × 50 ms = 20 s for the bridge and 600 × 50 ms = 30 s for the
    // login form, so the limit has to stay well above 50 s.
    std::string report = collector.waitReport(std::chrono::seconds(120));
    std::string log = readFile(dir + "/client.log");
    ASSERT_FALSE(report.empty()) << "the page never reported; client log:\n" << log;

    // Settings written with the defaults at first start.
    EXPECT_EQ(readFile(dir + "/settings.json"), kDefaultSettings);
    EXPECT_EQ(dravo::testing::fileMode(dir + "/settings.json"), 0644);

    // The page read the nine fields through the bridge.
    auto r = nlohmann::json::parse(report);
    EXPECT_FALSE(r.contains("error")) << report;
    auto settings = nlohmann::json::parse(r.value("settings", std::string("{}")));
    EXPECT_EQ(settings.size(), 9u) << settings.dump();
    EXPECT_EQ(settings["server_url"], "http://127.0.0.1:6677");
    EXPECT_EQ(settings["default_zoom"], 13);
    EXPECT_EQ(r["version"], "\"3.8.6\"");
    // The script reports "resolved" or "not an Error" in the other cases, so this match also
    // proves that a refusal arrives as a real Error.
    EXPECT_EQ(r["openRefused"], "scheme not allowed");
    EXPECT_EQ(r["login"], true) << "no login form on the page";
    expectAppAnswers(r);

    // No server answered and no subnet could be scanned: the payload was written and started.
    EXPECT_NE(log.find("no suitable network interface found"), std::string::npos) << log;
    EXPECT_EQ(dravo::testing::fileMode(dir + "/velkaram_server"), 0755);
    EXPECT_TRUE(waitFor([&] { return !processesRunning(dir + "/velkaram_server").empty(); }, std::chrono::seconds(10)));
    // A running process does not mean an open port, so the health address gets a longer wait of
    // its own.
    EXPECT_TRUE(waitFor([&] { return get("http://127.0.0.1:6677/health").status == 200; }, std::chrono::seconds(30)));

    // The LAN web server serves the web UI and forwards the API.
    EXPECT_TRUE(waitFor([&] { return get("http://127.0.0.1:6678/web-config").status == 200; }, std::chrono::seconds(10)));
    // Fetched again because waitFor hands back only whether the condition held, not the response.
    auto webConfig = get("http://127.0.0.1:6678/web-config");
    EXPECT_EQ(webConfig.body, R"({"web":true,"app":"dravo"})");
    auto health = get("http://127.0.0.1:6678/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_NE(health.body.find("VelkaramDRAVO"), std::string::npos);
    auto index = get("http://127.0.0.1:6678/");
    EXPECT_NE(index.body.find("<div id=\"app\""), std::string::npos) << index.body.substr(0, 200);
    EXPECT_NE(log.find("Web UI listening on 0.0.0.0:6678 (API -> http://127.0.0.1:6677)"), std::string::npos);

    // A picture of the window for a person to look at, taken once the page has painted more than
    // the window's background colour.
    std::string shot = std::string(DRAVO_E2E_OUTPUT_DIR) + "/client-window.png";
    std::string cmd = "import -display " + x.display() + " -window root " + shot + " >/dev/null 2>&1";
    // Lives outside the lambda so that the last count is still there for the check after the wait.
    int colours = 0;
    waitFor(
        [&] {
            // A failed capture counts as "not yet" and is tried again in the next round.
            if (std::system(cmd.c_str()) != 0) return false;
            colours = uniqueColours(shot);
            return colours > 100;
        },
        std::chrono::seconds(30));
    EXPECT_GT(colours, 100) << "the window shows little more than its background: " << shot;

    // ExitProgram through the bridge ends the client normally.
    collector.exitNow = true;
    // The flag reaches the page at its next poll; the page then calls ExitProgram, and the client
    // must end with status 0 by itself.
    EXPECT_EQ(waitExit(client, std::chrono::seconds(30)), 0);

    // The server the client started outlives it; the test ends it by its executable path.
    EXPECT_FALSE(processesRunning(dir + "/velkaram_server").empty());
    killProgramsIn(dir);
}

// With a backend already answering on the default address, the client must neither scan nor unpack
// its server, and must send API calls to that backend.
TEST(ClientE2E, RunningServerIsUsedAndNothingIsWritten) {
    std::string why;
    if (!readyToRun(why)) GTEST_SKIP() << why;
    if (!inChild()) return runInNamespace("RunningServerIsUsedAndNothingIsWritten");

    const std::string dir = std::getenv(kDirVar);
    dravo::testing::XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";

    // A stand-in backend on the default address.
    httplib::Server backend;
    // Counted on the backend's threads and read by the test, hence atomic.
    std::atomic<int> healthProbes{0};
    backend.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        ++healthProbes;
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(R"({"status":"ok","application":"VelkaramDRAVO"})", "application/json");
    });
    // The port is taken before the client starts, so its first probe cannot come too early; only
    // the accepting of connections is left to the thread.
    ASSERT_TRUE(backend.bind_to_port("127.0.0.1", 6677));
    std::thread backendThread([&] { backend.listen_after_bind(); });

    Collector collector;
    ASSERT_TRUE(collector.server.start());
    // The true adds the minimise call, which this run alone makes.
    writeFile(dir + "/page-script.js", pageScript(collector.server.port(), true));
    // Planted so that the client has something to remove; the log line checked below names it with
    // .exe, although the file here has no extension.
    writeFile(dir + "/server-admin", "left by an old version");

    pid_t client = startClient(dir, x.display(), dir + "/page-script.js");
    std::string report = collector.waitReport(std::chrono::seconds(120));
    std::string log = readFile(dir + "/client.log");
    ASSERT_FALSE(report.empty()) << log;
    auto r = nlohmann::json::parse(report);
    EXPECT_FALSE(r.contains("error")) << report;
    expectAppAnswers(r);
    EXPECT_EQ(r.value("minimized", ""), "null");

    EXPECT_FALSE(std::filesystem::exists(dir + "/velkaram_server"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/server-admin"));
    EXPECT_NE(log.find("removed legacy server-admin.exe"), std::string::npos) << log;
    EXPECT_EQ(log.find("scanning subnet"), std::string::npos) << log;
    EXPECT_EQ(readFile(dir + "/settings.json"), kDefaultSettings);
    // A rise of exactly one shows that the request sent to port 6678 was passed to this backend
    // once and not answered by the client itself.
    int before = healthProbes.load();
    auto forwarded = get("http://127.0.0.1:6678/health");
    EXPECT_EQ(forwarded.status, 200);
    EXPECT_EQ(healthProbes.load(), before + 1);

    collector.exitNow = true;
    EXPECT_EQ(waitExit(client, std::chrono::seconds(30)), 0);
    // stop() makes the listening call return; joining before it would wait forever.
    backend.stop();
    backendThread.join();
    killProgramsIn(dir);
}

}  // namespace

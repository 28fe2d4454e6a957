// Finding the backend server: the identity probe against local fake servers, the subnet prefix,
// the 64-worker scan with injected probes, and FindServer's effect on settings.json.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "discovery.h"
#include "http_client/tests/local_server.h"
#include "settings.h"
#include "test_support.h"

namespace {

using namespace dravo::shell;
using dravo::testing::LocalServer;
using dravo::testing::readFile;
using dravo::testing::ScratchDir;
using dravo::testing::writeFile;

// Exercises the server search at three depths: the health probe against real HTTP servers on the
// loopback, the prefix and scan functions with injected data, and FindServer on a scratch settings
// folder. A fake probe logs each address under a mutex and answers from a set of known servers, so
// a test can check which hosts were tried as well as what was found. The log is held by shared
// pointer because scan threads may still use it after the search returns. The last test runs the
// real prefix lookup, probe and scan in a child process with its own network.
struct HealthCase {
    const char* name;
    int status;
    const char* body;
    bool accepted;
};

TEST(CheckServer, IdentityAnswers) {
    // Keys match in any case but values must match exactly, so "STATUS" as a key passes while "OK"
    // as a value fails. Only the first JSON value is read, which is why trailing text is
    // tolerated. The 500 row carries a perfect body, so it shows that the HTTP status alone is
    // enough to reject an answer.
    const HealthCase cases[] = {
        {"exact", 200, R"({"status":"ok","application":"VelkaramDRAVO"})", true},
        {"keys in other case", 200, R"({"STATUS":"ok","Application":"VelkaramDRAVO","x":1})", true},
        {"trailing data after the first value", 200, R"({"status":"ok","application":"VelkaramDRAVO"} garbage)", true},
        {"application in other case", 200, R"({"status":"ok","application":"velkaramdravo"})", false},
        {"status not ok", 200, R"({"status":"OK","application":"VelkaramDRAVO"})", false},
        {"missing application", 200, R"({"status":"ok"})", false},
        {"wrong type", 200, R"({"status":"ok","application":5})", false},
        {"not json", 200, "hello", false},
        {"array", 200, "[]", false},
        {"status 500", 500, R"({"status":"ok","application":"VelkaramDRAVO"})", false},
        {"status 204", 204, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalServer s;
        // Capturing c by reference works because the server lives and dies within one loop pass,
        // while the case table outlives them all.
        s.server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        ASSERT_TRUE(s.start());
        EXPECT_EQ(checkServer(s.url("")), c.accepted);
    }
}

TEST(CheckServer, PathIsAppendedAsWritten) {
    LocalServer s;
    std::mutex mu;
    std::vector<std::string> paths;
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard<std::mutex> lock(mu);
            paths.push_back(req.path);
        }
        res.set_content(R"({"status":"ok","application":"VelkaramDRAVO"})", "application/json");
    };
    s.server.Get("/health", handler);
    // Both routes answer correctly, so a probe that tidied the double slash would still succeed;
    // only the recorded path tells the two apart.
    s.server.Get("//health", handler);
    ASSERT_TRUE(s.start());
    EXPECT_TRUE(checkServer(s.url("/")));
    // Has to be an ASSERT, since paths[0] on an empty vector would be undefined.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], "//health");
}

TEST(CheckServer, SlowAndAbsentServersAreNotServers) {
    LocalServer slow;
    slow.server.Get("/health", [&](const httplib::Request&, httplib::Response& res) {
        // The ten seconds are only an upper bound, so the handler thread ends even if the gate is
        // never opened.
        slow.gate.wait(std::chrono::seconds(10));
        res.set_content(R"({"status":"ok","application":"VelkaramDRAVO"})", "application/json");
    });
    ASSERT_TRUE(slow.start());
    EXPECT_FALSE(checkServer(slow.url("")));  // the answer would come long after 750 ms
    // Frees the handler that is still waiting; otherwise it could stay blocked for the rest of its
    // ten seconds.
    slow.gate.open();

    int port;
    {
        // Starting a server and letting it go yields a port number that was valid a moment ago but
        // has no listener now.
        LocalServer gone;
        ASSERT_TRUE(gone.start());
        port = gone.port();
    }
    EXPECT_FALSE(checkServer("http://127.0.0.1:" + std::to_string(port)));
    // Unusable input has to come back as a plain false; an exception would fail the test.
    EXPECT_FALSE(checkServer(""));
    EXPECT_FALSE(checkServer("not a url"));
}

NetInterface nif(const char* name, bool up, bool loopback, std::vector<std::string> addrs) {
    NetInterface n;
    n.name = name;
    n.up = up;
    n.loopback = loopback;
    n.addresses = std::move(addrs);
    return n;
}

std::string v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

// Fills the rest with zeros up to 16 bytes, so v6({0xfe, 0x80}) is fe80::. More than 16 bytes
// would be cut.
std::string v6(std::initializer_list<unsigned> bytes) {
    std::string s;
    for (unsigned b : bytes) s.push_back(static_cast<char>(b));
    s.resize(16, '\0');
    return s;
}

TEST(SubnetPrefix, FirstUsableInterfaceAndItsFirstIPv4) {
    std::string linkLocal6 = v6({0xfe, 0x80});
    std::string mapped = std::string(10, '\0') + "\xff\xff" + v4(172, 20, 3, 9);
    struct Case {
        const char* name;
        std::vector<NetInterface> list;
        const char* prefix;  // empty: error
    } cases[] = {
        {"loopback skipped", {nif("lo", true, true, {v4(127, 0, 0, 1)}), nif("eth0", true, false, {v4(192, 168, 1, 20)})},
         "192.168.1"},
        {"down skipped", {nif("eth0", false, false, {v4(10, 0, 0, 2)}), nif("eth1", true, false, {v4(10, 9, 8, 7)})},
         "10.9.8"},
        {"virtual adapter first wins", {nif("vpn0", true, false, {v4(10, 8, 0, 6)}), nif("eth0", true, false, {v4(192, 168, 0, 5)})},
         "10.8.0"},
        {"IPv6 before IPv4 on the same interface", {nif("eth0", true, false, {linkLocal6, v4(192, 168, 50, 1)})}, "192.168.50"},
        {"IPv4-mapped IPv6 counts", {nif("eth0", true, false, {mapped})}, "172.20.3"},
        {"only IPv6", {nif("eth0", true, false, {linkLocal6})}, ""},
        {"nothing", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string prefix, error;
        bool ok = subnetPrefixFrom(c.list, prefix, error);
        if (c.prefix[0]) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(prefix, c.prefix);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, "no suitable network interface found");
        }
    }
}

// Probe results shared with the scan's workers, which may outlive the test body by one probe.
struct ProbeLog {
    // Guards both containers during a scan. Tests fill servers without it, which works because
    // they do so before the workers start.
    std::mutex mu;
    std::vector<std::string> probed;
    std::set<std::string> servers;
};

// The closure holds its own reference to the log, so a late worker still finds a live mutex and
// vector after the test body has dropped its copy.
ProbeFn fakeProbe(std::shared_ptr<ProbeLog> log) {
    return [log](const std::string& address) {
        std::lock_guard<std::mutex> lock(log->mu);
        log->probed.push_back(address);
        return log->servers.count(address) > 0;
    };
}

// Keeps the pointer and not a copy of the text, so pass a string literal or something else that
// outlives the returned function.
PrefixFn fixedPrefix(const char* prefix) {
    return [prefix](std::string& out, std::string&) {
        out = prefix;
        return true;
    };
}

TEST(DiscoverServer, FindsTheOneServerOnThePrivateTestNet) {
    auto log = std::make_shared<ProbeLog>();
    // Host 200 lies beyond the first 64 addresses, so it is reached only if workers go on to
    // further hosts after a failed probe.
    log->servers = {"http://10.99.7.200:6677"};
    std::string found, error;
    ASSERT_TRUE(discoverServerWith(fixedPrefix("10.99.7"), fakeProbe(log), found, error)) << error;
    EXPECT_EQ(found, "http://10.99.7.200:6677");
}

TEST(DiscoverServer, NothingFoundProbesEveryHostOnceInOrder) {
    auto log = std::make_shared<ProbeLog>();
    std::string found, error;
    EXPECT_FALSE(discoverServerWith(fixedPrefix("10.99.7"), fakeProbe(log), found, error));
    EXPECT_EQ(error, "server not found");
    std::lock_guard<std::mutex> lock(log->mu);
    // A total of 254 together with 254 distinct entries means that no host was skipped or probed
    // twice. The checks below pin the range to 1 to 254, leaving out the .0 and .255 addresses.
    // Workers append concurrently, so the position in the log is not compared.
    ASSERT_EQ(log->probed.size(), 254u);
    std::set<std::string> unique(log->probed.begin(), log->probed.end());
    EXPECT_EQ(unique.size(), 254u);
    EXPECT_TRUE(unique.count("http://10.99.7.1:6677"));
    EXPECT_TRUE(unique.count("http://10.99.7.254:6677"));
    EXPECT_FALSE(unique.count("http://10.99.7.0:6677"));
    EXPECT_FALSE(unique.count("http://10.99.7.255:6677"));
}

TEST(DiscoverServer, FirstSuccessWinsAndStopsHandingOutHosts) {
    // Two servers: host 5 answers at once, host 3 (like every other host) only after the search
    // has returned. Host 5 wins, and no host beyond what the 64 workers held is handed out.
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool released = false;
        std::atomic<int> probes{0};
    };
    // Shared ownership is needed because probes still waiting on cv can wake after this function
    // has returned.
    auto sh = std::make_shared<Shared>();
    ProbeFn probe = [sh](const std::string& address) {
        ++sh->probes;
        if (address == "http://10.99.7.5:6677") return true;
        std::unique_lock<std::mutex> lock(sh->mu);
        // The predicate covers a worker that arrives after the release: it sees released already
        // set and does not wait for a notification that has gone by.
        sh->cv.wait(lock, [&] { return sh->released; });
        return address == "http://10.99.7.3:6677";
    };
    std::string found, error;
    // The other probes are still blocked at this point, so a search that waited for all its
    // workers before returning would hang here.
    bool ok = discoverServerWith(fixedPrefix("10.99.7"), probe, found, error);
    // Read before the release, so the count covers only the probes begun while the other workers
    // were held.
    int probesAtReturn = sh->probes.load();
    {
        std::lock_guard<std::mutex> lock(sh->mu);
        // Done before the assertions, because a failing ASSERT would leave the function with the
        // workers still blocked.
        sh->released = true;
    }
    sh->cv.notify_all();
    ASSERT_TRUE(ok);
    EXPECT_EQ(found, "http://10.99.7.5:6677");
    // Each worker can hold one blocked host, and the one that found host 5 must not take another,
    // so the count cannot pass the number of workers.
    EXPECT_LE(probesAtReturn, kScanWorkers);
}

// A failed prefix lookup ends the search before any probe, and its error text reaches the caller
// unchanged.
TEST(DiscoverServer, PrefixErrorIsReturned) {
    PrefixFn none = [](std::string&, std::string& error) {
        error = "no suitable network interface found";
        return false;
    };
    auto log = std::make_shared<ProbeLog>();
    std::string found, error;
    EXPECT_FALSE(discoverServerWith(none, fakeProbe(log), found, error));
    EXPECT_EQ(error, "no suitable network interface found");
    EXPECT_TRUE(log->probed.empty());
}

class FindServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setSettingsDirForTesting(dir.path());
        // Current settings are global to the process, so they are reset here to keep one test's
        // result from leaking into the next.
        setCurrentSettings(Settings{});
        log = std::make_shared<ProbeLog>();
        setDiscoveryForTesting(fixedPrefix("10.99.7"), fakeProbe(log));
    }
    void TearDown() override {
        // Drops the injected functions, so later tests in this process do not log into this
        // fixture's probe log.
        setDiscoveryForTesting(nullptr, nullptr);
        setSettingsDirForTesting("");
    }
    ScratchDir dir;
    std::shared_ptr<ProbeLog> log;
};

TEST_F(FindServerTest, ConfiguredServerAnswersOneProbeNoScanFileUntouched) {
    // Written without a space after the colons, unlike the form the program saves, so the exact
    // comparison at the end would notice even a rewrite with equal values.
    const std::string file = R"({"server_url":"http://10.99.7.9:6677","theme":"dark"})";
    writeFile(dir.file("settings.json"), file);
    log->servers = {"http://10.99.7.9:6677"};
    EXPECT_EQ(FindServer(), "");
    EXPECT_EQ(log->probed, std::vector<std::string>{"http://10.99.7.9:6677"});
    EXPECT_EQ(readFile(dir.file("settings.json")), file);
}

TEST_F(FindServerTest, FirstStartWithoutFileUsesTheLoopbackDefault) {
    log->servers = {"http://127.0.0.1:6677"};
    EXPECT_EQ(FindServer(), "");
    // One probe means the default address was tried first and its answer made a scan unnecessary.
    // Unlike the configured case, the settings file is written here, since none existed.
    EXPECT_EQ(log->probed.size(), 1u);
    EXPECT_EQ(currentSettings(), defaultSettings());
    EXPECT_NE(readFile(dir.file("settings.json")).find("\"server_url\": \"http://127.0.0.1:6677\""), std::string::npos);
}

TEST_F(FindServerTest, ScanResultIsStoredAndSaved) {
    writeFile(dir.file("settings.json"), R"({"server_url":"http://10.99.7.9:6677","theme":"dark"})");
    // The configured .9 address is not in the set, so its probe fails and the scan has to find
    // .42. Only the address may change; the theme from the file must survive.
    log->servers = {"http://10.99.7.42:6677"};
    EXPECT_EQ(FindServer(), "");
    EXPECT_EQ(currentSettings().server_url, "http://10.99.7.42:6677");
    EXPECT_EQ(currentSettings().theme, "dark");
    std::string saved = readFile(dir.file("settings.json"));
    EXPECT_NE(saved.find("\"server_url\": \"http://10.99.7.42:6677\""), std::string::npos);
}

TEST_F(FindServerTest, NothingAnywhereFailsWithServerNotFound) {
    EXPECT_EQ(FindServer(), "server not found");
    EXPECT_EQ(log->probed.size(), 255u);  // the configured address, then the whole subnet
}

// A broken file is not treated like a missing one: the loopback default is not used, the first
// probe gets an empty address, and the scan then supplies the real one.
TEST_F(FindServerTest, MalformedFileStartsFromAnEmptyAddress) {
    writeFile(dir.file("settings.json"), "{broken");
    log->servers = {"http://10.99.7.77:6677"};
    EXPECT_EQ(FindServer(), "");
    {
        // The scan returns at the first success while other workers may still be appending to the
        // log.
        std::lock_guard<std::mutex> lock(log->mu);
        EXPECT_EQ(log->probed.front(), "");
    }
    EXPECT_EQ(currentSettings().server_url, "http://10.99.7.77:6677");
}

// A real scan with the real probe, run in a network namespace of its own: one interface
// carrying a private test subnet (a veth pair, both ends inside) with a fake server on its .1 address; nothing else is reachable.
TEST(DiscoverServerNetns, RealScanInsidePrivateNamespace) {
    // The test runs twice. The outer run starts this same binary again in a new network namespace
    // with the variable set, and that inner run takes this branch and does the real work.
    const char* inside = std::getenv("DRAVO_SHELL_NETNS_CHILD");
    if (inside && std::string(inside) == "1") {
        std::string prefix, error;
        ASSERT_TRUE(getSubnetPrefix(prefix, error)) << error;
        ASSERT_EQ(prefix, "10.213.7");
        httplib::Server server;
        server.Get("/health", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"status":"ok","application":"VelkaramDRAVO"})", "application/json");
        });
        // Binding before the thread starts means early connections queue on the socket until the
        // accept loop picks them up.
        ASSERT_TRUE(server.bind_to_port("10.213.7.1", kServerPort));
        std::thread t([&] { server.listen_after_bind(); });
        std::string found;
        bool ok = discoverServer(found, error);
        // Stop and join come before the assertions: a failing ASSERT returns at once, and
        // destroying a thread that is still joinable would terminate the process.
        server.stop();
        t.join();
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(found, "http://10.213.7.1:6677");
        return;
    }
    // Creating a namespace needs rights that the current user may lack, so a trial run decides
    // between testing and skipping.
    if (std::system("unshare -n true >/dev/null 2>&1") != 0) GTEST_SKIP() << "cannot create a network namespace";
    char self[4096];
    // readlink writes no terminating zero, hence the byte held back here and the terminator set by
    // hand below.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The loopback must be up because Linux routes traffic to a host's own address through it, and
    // a veth end has a carrier only when its peer is up too. In sh -c the argument after the
    // script becomes $0, here this binary's path. exec replaces the shell, so the test's own exit
    // status is what the parent receives.
    std::string script =
        "ip link set lo up && ip link add dravo0 type veth peer name dravo1 && "
        "ip addr add 10.213.7.1/24 dev dravo0 && ip link set dravo0 up && ip link set dravo1 up && "
        "DRAVO_SHELL_NETNS_CHILD=1 exec \"$0\" "
        "--gtest_filter=DiscoverServerNetns.RealScanInsidePrivateNamespace";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // If the exec fails, _exit ends the child without running the exit handlers or flushing the
    // buffers copied from the parent, and 125 shows up as a failure below.
    if (pid == 0) {
        ::execlp("unshare", "unshare", "-n", "sh", "-c", script.c_str(), self, static_cast<char*>(nullptr));
        ::_exit(125);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is checked first. A
    // failed assertion in the child gives a non-zero status and fails this run too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

}  // namespace

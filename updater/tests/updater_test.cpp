/*
 * Exercises release checks, downloads and checksum handling over real HTTP against a server inside
 * the test process. A test fills the routes of FeedServer, starts it, points a Config or a Release
 * at its addresses, and compares the result, the exact error text and the request headers the
 * server recorded. The Updater fixture redirects TMPDIR to a fresh directory, so files left by a
 * download can be counted. Address building, duration texts, the stall watcher and the progress
 * reader are tested directly, without a server.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "crypto/crypto.h"
#include "local_server.h"

namespace dravo::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dravo::testing::LocalServer;

// The UTF-8 bytes are spelled out, so the expected messages do not depend on how the compiler
// reads the source encoding.
const std::string kEmDash = "\xE2\x80\x94";

// The size is what the release document claims and need not match the body served at path. Some
// tests make the two differ on purpose to see which one is used.
struct AssetSpec {
    std::string name;
    std::string path;  // on the test server
    int64_t size = 0;
};

// Builds the feed document for one release. Asset addresses are base followed by path, so an empty
// base is enough when there are no assets.
std::string releaseJSON(const std::string& tag, const std::vector<AssetSpec>& assets, const std::string& base,
                        bool draft = false, bool prerelease = false) {
    nlohmann::json doc = {{"tag_name", tag}, {"draft", draft}, {"prerelease", prerelease},
                          {"body", "notes for " + tag}, {"published_at", "2025-03-01T10:00:00Z"}};
    // Set explicitly so that a release without assets carries an empty array instead of lacking
    // the key.
    doc["assets"] = nlohmann::json::array();
    // The JSON library turns a braced list of pairs that each start with a string into an object,
    // so every push adds one asset object.
    for (const auto& a : assets)
        doc["assets"].push_back({{"name", a.name}, {"browser_download_url", base + a.path}, {"size", a.size}});
    return doc.dump();
}

// A release feed and asset host on 127.0.0.1. Routes are fixed before start; each request's
// Accept and Authorization headers are recorded.
class FeedServer {
public:
    // Plain sends the body with its length. The other three use chunked transfer, where the client
    // is told no length: Chunked sends without pausing, Stall goes quiet halfway, and Trickle
    // pauses between pieces.
    enum class Kind { Plain, Chunked, Stall, Trickle };
    // Tests fill this by position, as in {200, data, Kind::Trickle, 8, 150ms}, so the order of the
    // fields matters. pieces and gap are read for Trickle alone.
    struct Route {
        int status = 200;
        std::string body;
        Kind kind = Kind::Plain;
        int pieces = 8;
        std::chrono::milliseconds gap{0};
    };
    struct Seen {
        std::string path, accept, authorization;
    };

    // Handlers read this map without taking the lock, and running responses hold references to its
    // entries. It must therefore not change after start().
    std::map<std::string, Route> routes;

    bool start() {
        // One pattern catches every GET path, so requests for unknown paths are recorded as well
        // before they get their 404.
        srv.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        return srv.start();
    }
    std::string url(const std::string& path) const { return srv.url(path); }
    std::string base() const { return srv.url(""); }
    // Returns a copy made under the lock, so a test can inspect it while server threads append
    // further requests.
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mu);
        return seen_;
    }
    Seen last() {
        auto s = seen();
        return s.empty() ? Seen{} : s.back();
    }

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        {
            // The inner block limits the lock to the recording. The record is made before the
            // route lookup, so it covers failed requests too.
            std::lock_guard<std::mutex> lock(mu);
            seen_.push_back({req.path, req.has_header("Accept") ? req.get_header_value("Accept") : "<none>",
                             req.has_header("Authorization") ? req.get_header_value("Authorization") : "<none>"});
        }
        auto it = routes.find(req.path);
        if (it == routes.end()) {
            res.status = 404;
            res.set_content("not here", "text/plain");
            return;
        }
        const Route& r = it->second;
        res.status = r.status;
        switch (r.kind) {
            case Kind::Plain: res.set_content(r.body, "application/json"); break;
            case Kind::Chunked:
                // The server calls this repeatedly after serve() has returned, with off as the
                // number of body bytes sent so far. The captured r refers to the map entry, which
                // is still there then, and not to a local copy.
                res.set_chunked_content_provider("application/octet-stream", [&r](size_t off, httplib::DataSink& sink) {
                    if (off >= r.body.size()) {
                        sink.done();
                        return true;
                    }
                    // Half the body plus one byte makes two pieces: 5000 bytes go out as 2501 and
                    // 2499. The call after that finds off at the end and finishes the response.
                    size_t n = std::min<size_t>(r.body.size() - off, r.body.size() / 2 + 1);
                    return sink.write(r.body.data() + off, n);
                });
                break;
            case Kind::Stall:
                // A first piece, then silence until the test ends.
                res.set_chunked_content_provider("application/octet-stream", [this, &r](size_t off, httplib::DataSink& sink) {
                    // A body of 4000 bytes yields 2000 here. The next call waits at the gate for
                    // up to 30 s and then returns false, which breaks the response off instead of
                    // completing it.
                    if (off == 0) return sink.write(r.body.data(), r.body.size() / 2);
                    srv.gate.wait(30s);
                    return false;
                });
                break;
            case Kind::Trickle:
                res.set_chunked_content_provider("application/octet-stream", [&r](size_t off, httplib::DataSink& sink) {
                    if (off >= r.body.size()) {
                        sink.done();
                        return true;
                    }
                    // No pause before the first piece, so n pieces have n - 1 gaps between them.
                    if (off > 0) std::this_thread::sleep_for(r.gap);
                    // Rounding up keeps the count within pieces: 8000 bytes in 8 pieces gives 1000
                    // each, while 8001 gives 1001 and a shorter last piece, which the min below
                    // takes care of.
                    size_t piece = (r.body.size() + r.pieces - 1) / r.pieces;
                    return sink.write(r.body.data() + off, std::min(piece, r.body.size() - off));
                });
                break;
        }
    }

    LocalServer srv;
    std::mutex mu;
    std::vector<Seen> seen_;
};

// Opened in binary mode so the bytes compare unchanged. A file that cannot be opened reads as an
// empty string, which shows up as a mismatch in the calling test.
std::string readFile(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes a repeatable byte pattern that includes zero bytes: it starts 7, 138, 18 and repeats after
// 251 bytes. As that period is odd, losing or swapping a block of a power-of-two size changes the
// content and not just the length.
std::string payload(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

// Each test gets its own temporary directory, so "no file left behind" can be checked exactly.
class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/dravo-updtest-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        tmp = tmpl;
        // The old value is copied before setenv, which may invalidate the pointer returned by
        // getenv.
        if (const char* old = getenv("TMPDIR")) savedTmp = old;
        setenv("TMPDIR", tmp.c_str(), 1);
    }
    // Restores the environment, which the whole process shares. A variable that was not set before
    // is removed again, not left empty.
    void TearDown() override {
        if (savedTmp) setenv("TMPDIR", savedTmp->c_str(), 1);
        else unsetenv("TMPDIR");
        fs::remove_all(tmp);
    }
    // Lists the names directly inside the test's directory, in no particular order.
    std::vector<std::string> tempFiles() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path().filename().string());
        return out;
    }
    Config feedConfig(const std::string& feedPath) {
        Config c;
        c.FeedURL = feed.url(feedPath);
        return c;
    }

    FeedServer feed;
    fs::path tmp;
    // Empty when TMPDIR was not set before the test; TearDown relies on that difference.
    std::optional<std::string> savedTmp;
};

// Every route is asked with 3.8.6 as the running version. A successful check has two outcomes, a
// newer release or none, and a missing feed counts as none; other error statuses and an
// undecodable body make the check fail.
TEST_F(Updater, CheckAnswersByStatusAndReleaseFlags) {
    const std::string base = "http://127.0.0.1:1";  // asset addresses are not fetched here
    feed.routes["/newer"] = {200, releaseJSON("v3.9.0", {{"Velkaram_Dravo.exe", "/a", 10}}, base)};
    feed.routes["/same"] = {200, releaseJSON("v3.8.6", {}, base)};
    feed.routes["/same-no-v"] = {200, releaseJSON("3.8.6", {}, base)};
    feed.routes["/older"] = {200, releaseJSON("v3.8.5", {}, base)};
    // The tag is far above 3.8.6, so only the draft flag can explain that no update is reported.
    // The prerelease route below works the same way.
    feed.routes["/draft"] = {200, releaseJSON("v9.9.9", {}, base, true, false)};
    feed.routes["/pre"] = {200, releaseJSON("v9.9.9", {}, base, false, true)};
    feed.routes["/notag"] = {200, R"({"tag_name": "", "assets": []})"};
    // A capital V cannot be read as a version, so the tag counts as newer by byte order and is
    // handed on with its V.
    feed.routes["/capital"] = {200, releaseJSON("V3.0.0", {}, base)};
    feed.routes["/401"] = {401, "{}"};
    feed.routes["/403"] = {403, "{}"};
    feed.routes["/500"] = {500, "{}"};
    feed.routes["/garbage"] = {200, "<html>not json</html>"};
    ASSERT_TRUE(feed.start());

    struct Case {
        std::string path;
        bool ok;
        std::string tag;    // of the newer release, empty for none
        std::string error;  // exact, or a part of it for decoding errors
    } cases[] = {
        {"/newer", true, "v3.9.0", ""},
        {"/same", true, "", ""},
        {"/same-no-v", true, "", ""},
        {"/older", true, "", ""},
        {"/draft", true, "", ""},
        {"/pre", true, "", ""},
        {"/notag", true, "", ""},
        {"/capital", true, "V3.0.0", ""},
        {"/missing", true, "", ""},  // 404: no release, no error
        {"/401", false, "", "update server returned 401 Unauthorized " + kEmDash + " check the feed token"},
        {"/403", false, "", "update server returned 403 Forbidden " + kEmDash + " check the feed token"},
        {"/500", false, "", "update server returned 500 Internal Server Error"},
        {"/garbage", false, "", "cannot decode release"},
    };
    for (const auto& c : cases) {
        std::optional<Release> newer;
        std::string err;
        bool ok = Check("3.8.6", feedConfig(c.path), newer, err);
        EXPECT_EQ(ok, c.ok) << c.path << ": " << err;
        if (c.ok) {
            // No release is mapped to an empty text, so one column of the table covers both
            // outcomes.
            EXPECT_EQ(newer ? newer->tagName : "", c.tag) << c.path;
        } else {
            EXPECT_FALSE(newer) << c.path;
            // The decoding message goes on with the JSON parser's own wording, so only its fixed
            // start is looked for. The status messages are compared in full.
            if (c.path == "/garbage") EXPECT_NE(err.find(c.error), std::string::npos) << err;
            else EXPECT_EQ(err, c.error);
        }
        // A feed request carries neither an Accept header nor, without a token, an Authorization.
        EXPECT_EQ(feed.last().accept, "<none>") << c.path;
        EXPECT_EQ(feed.last().authorization, "<none>") << c.path;
    }

    // Checks once more that the notes, the date and the asset list reach the caller, which the
    // table does not look at.
    std::optional<Release> newer;
    std::string err;
    ASSERT_TRUE(Check("3.8.6", feedConfig("/newer"), newer, err));
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->body, "notes for v3.9.0");
    EXPECT_EQ(newer->publishedAt, "2025-03-01T10:00:00Z");
    ASSERT_EQ(newer->assets.size(), 1u);
    EXPECT_EQ(newer->assets[0].size, 10);
}

// Shows that the Accept header depends on the kind of address, while the token is sent to both
// kinds.
TEST_F(Updater, GitHubEndpointAndBearerTokenOnBothKinds) {
    feed.routes["/api/repos/acme/dravo-client/releases/latest"] = {200, releaseJSON("v4.0.0", {}, "")};
    feed.routes["/feed.json"] = {200, releaseJSON("v4.0.0", {}, "")};
    ASSERT_TRUE(feed.start());

    Config gh;
    // An empty FeedURL is what selects the repository address, built from APIBase, RepoOwner and
    // RepoName.
    gh.FeedURL.clear();
    gh.APIBase = feed.url("/api");
    gh.RepoOwner = "acme";
    gh.RepoName = "dravo-client";
    EXPECT_EQ(lastReleaseURL(gh), feed.url("/api/repos/acme/dravo-client/releases/latest"));

    std::optional<Release> newer;
    std::string err;
    ASSERT_TRUE(Check("3.8.6", gh, newer, err)) << err;
    ASSERT_TRUE(newer);
    EXPECT_EQ(feed.last().path, "/api/repos/acme/dravo-client/releases/latest");
    EXPECT_EQ(feed.last().accept, "application/vnd.github+json");
    EXPECT_EQ(feed.last().authorization, "<none>");

    gh.Token = "s3cret";
    ASSERT_TRUE(Check("3.8.6", gh, newer, err)) << err;
    EXPECT_EQ(feed.last().accept, "application/vnd.github+json");
    EXPECT_EQ(feed.last().authorization, "Bearer s3cret");

    // Here FeedURL is set, so the repository fields have no effect and the GitHub Accept header is
    // absent, yet the bearer token is still sent.
    Config fc = feedConfig("/feed.json");
    fc.Token = "s3cret";
    fc.RepoOwner = "ignored";  // the feed wins over the repository fields
    ASSERT_TRUE(Check("3.8.6", fc, newer, err)) << err;
    EXPECT_EQ(feed.last().path, "/feed.json");
    EXPECT_EQ(feed.last().accept, "<none>");
    EXPECT_EQ(feed.last().authorization, "Bearer s3cret");
}

// A server is started to obtain an address and then stopped, so the connection itself fails and
// there is no status to report. The message comes from the transport, so the test asks only that
// there is one.
TEST_F(Updater, CheckPassesTransportErrorsOn) {
    LocalServer closed;
    closed.server.Get("/", [](const httplib::Request&, httplib::Response&) {});
    ASSERT_TRUE(closed.start());
    Config c;
    c.FeedURL = closed.url("/feed.json");
    closed.stop();
    std::optional<Release> newer;
    std::string err;
    EXPECT_FALSE(Check("3.8.6", c, newer, err));
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(newer);
}

// A fresh Config must be usable as it is: it has a feed address, a repository and an asset name,
// but no token. Clearing the feed address then shows the public GitHub API as the default base.
TEST(UpdaterConfig, DefaultsAddressesAndStallPeriod) {
    Config c;
    EXPECT_EQ(c.AssetName, "Velkaram_Dravo.exe");
    EXPECT_EQ(c.FeedURL, defaultFeedURL());
    EXPECT_FALSE(c.FeedURL.empty());
    EXPECT_FALSE(c.RepoOwner.empty());
    EXPECT_FALSE(c.RepoName.empty());
    EXPECT_TRUE(c.Token.empty());
    EXPECT_EQ(lastReleaseURL(c), c.FeedURL);
    c.FeedURL.clear();
    c.RepoOwner = "o";
    c.RepoName = "n";
    EXPECT_EQ(lastReleaseURL(c), "https://api.github.com/repos/o/n/releases/latest");

    // Zero and negative periods mean the default of two minutes; positive ones, even below a
    // second, are taken as given.
    for (auto [given, want] : std::vector<std::pair<std::chrono::milliseconds, std::chrono::milliseconds>>{
             {0ms, 120s}, {-5ms, 120s}, {7s, 7s}, {250ms, 250ms}}) {
        c.DownloadStallTimeout = given;
        EXPECT_EQ(downloadStallTimeout(c), want) << given.count();
    }
}

// From one second up, the text starts at the largest unit that is not zero and keeps the smaller
// ones, so an hour is "1h0m0s". Below a second a single unit is used, with a fraction where
// needed: 2500 microseconds read as "2.5ms".
TEST(UpdaterConfig, DurationsReadAsInMessages) {
    struct Case {
        std::chrono::nanoseconds d;
        const char* text;
    } cases[] = {{120s, "2m0s"},    {300ms, "300ms"},           {1500ms, "1.5s"},
                 {1h, "1h0m0s"},    {90min + 1500ms, "1h30m1.5s"}, {0ns, "0s"},
                 {1500ns, "1.5\xC2\xB5s"}, {999ns, "999ns"},  {-2s, "-2s"},
                 {61s, "1m1s"},     {2500us, "2.5ms"}};
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.text);
}

// The document claims a size of 1 while the server announces 300000, so the total in the progress
// calls shows which one was used.
TEST_F(Updater, DownloadWritesTheAssetAndReportsProgress) {
    const std::string data = payload(300000);
    feed.routes["/dl/client"] = {200, data};
    ASSERT_TRUE(feed.start());
    Release rel;
    std::string path, err;
    ASSERT_TRUE(parseRelease(releaseJSON("v3.9.0", {{"Velkaram_Dravo.exe", "/dl/client", 1}}, feed.base()), rel, err));

    Config c;
    c.Token = "tok";
    std::vector<std::pair<int64_t, int64_t>> progress;
    c.Progress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
    ASSERT_TRUE(Download(rel, c, path, err)) << err;
    EXPECT_EQ(readFile(path), data);
    // The file must land in the fixture's directory. After a successful download it stays there,
    // and removing it is up to the caller.
    EXPECT_EQ(fs::path(path).parent_path(), tmp);
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(R"(dravo-update-.+\.exe)"))) << path;
    ASSERT_FALSE(progress.empty());
    // The announced length wins over the asset's size.
    EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(300000, 300000)));
    // Strictly growing counts mean that no report is repeated and none arrives out of order.
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(feed.last().accept, "application/octet-stream");
    EXPECT_EQ(feed.last().authorization, "Bearer tok");
    fs::remove(path);
}

// A chunked response announces no length, so the total has to come from the release document. The
// loop runs once with a wrong size and once with none.
TEST_F(Updater, DownloadWithoutLengthUsesTheAssetSize) {
    const std::string data = payload(5000);
    feed.routes["/dl/chunked"] = {200, data, FeedServer::Kind::Chunked};
    ASSERT_TRUE(feed.start());

    for (int64_t size : {777, 0}) {
        Release rel;
        std::string err;
        ASSERT_TRUE(parseRelease(releaseJSON("v3.9.0", {{"Velkaram_Dravo.exe", "/dl/chunked", size}}, feed.base()), rel, err));
        Config c;
        std::vector<std::pair<int64_t, int64_t>> progress;
        c.Progress = [&](int64_t done, int64_t total) { progress.emplace_back(done, total); };
        std::string path;
        ASSERT_TRUE(Download(rel, c, path, err)) << err;
        EXPECT_EQ(readFile(path), data);
        if (size > 0) {
            ASSERT_FALSE(progress.empty());
            // The claimed size is passed on uncorrected, so done may exceed total: 5000 of 777.
            // Code that draws a progress bar has to cope with that.
            EXPECT_EQ(progress.back(), (std::pair<int64_t, int64_t>(5000, 777)));
        } else {
            EXPECT_TRUE(progress.empty());  // no total at all: nothing to report against
        }
        EXPECT_EQ(feed.last().authorization, "<none>");
        fs::remove(path);
    }
}

// Covers a bad status, an asset name the release lacks, and a host that cannot be reached. Each
// must give an error, an empty path and an empty temporary directory.
TEST_F(Updater, DownloadFailuresLeaveNoFile) {
    feed.routes["/dl/forbidden"] = {403, "no"};
    ASSERT_TRUE(feed.start());
    Release rel;
    std::string err;
    ASSERT_TRUE(parseRelease(releaseJSON("v3.9.0",
                                         {{"Velkaram_Dravo.exe", "/dl/none", 10}, {"Other.exe", "/dl/forbidden", 10},
                                          {"Dead.exe", "", 10}},
                                         feed.base()),
                             rel, err));
    // The dead asset points at a port where nothing listens.
    for (auto& a : rel.assets)
        if (a.name == "Dead.exe") a.browserDownloadURL = "http://127.0.0.1:1/x";

    struct Case {
        std::string asset;
        std::string error;
    } cases[] = {
        {"Velkaram_Dravo.exe", "download failed: 404 Not Found"},
        {"Other.exe", "download failed: 403 Forbidden"},
        {"Nope.exe", "release v3.9.0 has no asset named \"Nope.exe\""},
        {"Say \"hi\"\n.exe", "release v3.9.0 has no asset named \"Say \\\"hi\\\"\\n.exe\""},
        {"Dead.exe", ""},  // transport error passed on as it is
    };
    for (const auto& c : cases) {
        Config cfg;
        cfg.AssetName = c.asset;
        // Starts with a value so the test can tell that a failed download clears the path.
        std::string path = "stale";
        err.clear();
        EXPECT_FALSE(Download(rel, cfg, path, err)) << c.asset;
        // An empty expected text stands for any message, since the wording of a connection error
        // depends on the transport.
        if (!c.error.empty()) EXPECT_EQ(err, c.error);
        else EXPECT_FALSE(err.empty());
        EXPECT_TRUE(path.empty());
        EXPECT_TRUE(tempFiles().empty()) << c.asset;
    }
}

// The server sends 2000 of 4000 bytes and goes quiet. The caller must see the stall message with
// the configured period, not the transport error caused by breaking the connection off, and the
// half-written file must be gone.
TEST_F(Updater, StalledDownloadEndsWithTheStallMessageAndNoFile) {
    feed.routes["/dl/stall"] = {200, payload(4000), FeedServer::Kind::Stall};
    ASSERT_TRUE(feed.start());
    Release rel;
    std::string err;
    ASSERT_TRUE(parseRelease(releaseJSON("v3.9.0", {{"Velkaram_Dravo.exe", "/dl/stall", 4000}}, feed.base()), rel, err));
    Config c;
    c.DownloadStallTimeout = 300ms;
    // Keeps the last reported count, which proves that the transfer was under way before it
    // stalled.
    int64_t lastDone = 0;
    c.Progress = [&](int64_t done, int64_t) { lastDone = done; };
    std::string path;
    EXPECT_FALSE(Download(rel, c, path, err));
    EXPECT_EQ(err, "download stalled: no data received for 300ms " + kEmDash + " the connection was lost");
    EXPECT_EQ(lastDone, 2000);  // the first half did arrive
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(Updater, SlowButMovingDownloadIsNotAborted) {
    // Eight pieces 150 ms apart take longer than the stall period in all, yet each gap is shorter.
    const std::string data = payload(8000);
    // Seven gaps of 150 ms add up to 1050 ms, well over the 600 ms period set below. A limit on
    // the whole transfer would fail here, while a limit on silence does not.
    feed.routes["/dl/slow"] = {200, data, FeedServer::Kind::Trickle, 8, 150ms};
    ASSERT_TRUE(feed.start());
    Release rel;
    std::string err;
    ASSERT_TRUE(parseRelease(releaseJSON("v3.9.0", {{"Velkaram_Dravo.exe", "/dl/slow", 8000}}, feed.base()), rel, err));
    Config c;
    c.DownloadStallTimeout = 600ms;
    std::string path;
    ASSERT_TRUE(Download(rel, c, path, err)) << err;
    EXPECT_EQ(readFile(path), data);
    fs::remove(path);
}

// Each case serves one checksum list and looks up the same file name. The rows fix the line
// format: a digest, blanks or a tab, then the name as the second field, with blank lines, leading
// blanks and CRLF endings tolerated.
TEST_F(Updater, ChecksumListLookup) {
    const std::string d1 = sha256Hex("one"), d2 = sha256Hex("two");
    std::string upper = d2;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    struct Case {
        std::string list;
        std::string digest;  // expected, empty when an error is expected
    } cases[] = {
        {"\n\n  " + d1 + "  other.exe\n" + d2 + "  Velkaram_Dravo.exe\n", d2},
        {d1 + " Velkaram_Dravo.exe\n" + d2 + " Velkaram_Dravo.exe\n", d1},  // the first match counts
        {d2 + " *Velkaram_Dravo.exe\n", ""},                                // binary-mode star does not match
        {upper + "\tVelkaram_Dravo.exe\r\n", upper},
        {d2 + " Velkaram_Dravo.exe trailing-field\n", d2},
        {d2 + " velkaram_dravo.exe\n", ""},                                 // names match case-sensitively
        {d2 + "\n", ""},
        {"", ""},
    };
    // The list index becomes the route name. All routes are added in this first loop because the
    // map must be complete before the server starts.
    for (size_t i = 0; i < std::size(cases); ++i)
        feed.routes["/sums/" + std::to_string(i)] = {200, cases[i].list};
    feed.routes["/sums/gone"] = {404, "x"};
    ASSERT_TRUE(feed.start());

    for (size_t i = 0; i < std::size(cases); ++i) {
        Release rel;
        rel.assets = {{"Velkaram_Dravo.exe", feed.url("/dl"), 1}, {"SHA256SUMS.txt", feed.url("/sums/" + std::to_string(i)), 1}};
        std::string digest = "stale", err;
        bool ok = ChecksumFor(rel, Config{}, "Velkaram_Dravo.exe", digest, err);
        if (cases[i].digest.empty()) {
            EXPECT_FALSE(ok) << i;
            // A list that is empty, lacks the name or has a line without a name gives the same
            // error, so a list that does not cover the file is a failure.
            EXPECT_EQ(err, "no checksum found for \"Velkaram_Dravo.exe\"") << i;
        } else {
            EXPECT_TRUE(ok) << i << ": " << err;
            // The digest comes back as written in the list, upper case included; VerifyChecksum is
            // what ignores the case.
            EXPECT_EQ(digest, cases[i].digest) << i;
        }
    }

    Release rel;
    rel.assets = {{"SHA256SUMS.txt", feed.url("/sums/gone"), 1}};
    Config c;
    c.Token = "tok";
    std::string digest, err;
    EXPECT_FALSE(ChecksumFor(rel, c, "Velkaram_Dravo.exe", digest, err));
    EXPECT_EQ(err, "checksum download failed: 404 Not Found");
    EXPECT_EQ(feed.last().accept, "application/octet-stream");
    EXPECT_EQ(feed.last().authorization, "Bearer tok");

    // No list at all: nothing to verify, and no request is made.
    size_t before = feed.seen().size();
    // The list's own name is matched by exact case too, so this release counts as having none. The
    // answer is then success with an empty digest, which callers must tell apart from a found one.
    rel.assets = {{"sha256sums.txt", feed.url("/sums/0"), 1}};
    digest = "stale";
    EXPECT_TRUE(ChecksumFor(rel, c, "Velkaram_Dravo.exe", digest, err));
    EXPECT_EQ(digest, "");
    EXPECT_EQ(feed.seen().size(), before);
}

TEST_F(Updater, VerifyChecksumIgnoresCaseAndAcceptsAWholeLine) {
    fs::path file = tmp / "payload.exe";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed.
    std::ofstream(file, std::ios::binary) << "new client";
    const std::string d = sha256Hex("new client");
    std::string upper = d;
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

    // Only the first field of the expected text counts, so a digest with blanks around it or a
    // complete line of a checksum list works as well.
    for (const std::string& expected : {d, upper, "  " + d + " \n", upper + "  Velkaram_Dravo.exe"}) {
        std::string err;
        EXPECT_TRUE(VerifyChecksum(file.string(), expected, err)) << expected << ": " << err;
    }
    std::string err;
    EXPECT_FALSE(VerifyChecksum(file.string(), "00AB", err));
    EXPECT_EQ(err, "sha256 mismatch: got " + d + " want 00AB");
    // An empty expectation is a mismatch, not a reason to skip the check. A caller holding the
    // empty digest of a release without a list has to decide that before calling.
    EXPECT_FALSE(VerifyChecksum(file.string(), "", err));
    EXPECT_EQ(err, "sha256 mismatch: got " + d + " want ");
    err.clear();
    // An unreadable file is reported under its name, not as a mismatch.
    EXPECT_FALSE(VerifyChecksum((tmp / "missing.exe").string(), d, err));
    EXPECT_NE(err.find("missing.exe"), std::string::npos) << err;
}

// The counter starts at 5 and never moves, so standing still is what counts, not being zero.
TEST(StallWatch, FiresOnceWhenTheCounterStandsStill) {
    std::atomic<int64_t> counter{5};
    std::atomic<int> fired{0};
    auto stop = watchDownloadStall(counter, 50ms, [&] { fired++; });
    // Polls for up to about 5 s instead of sleeping a fixed time, so a slow machine does not fail
    // the test.
    for (int i = 0; i < 500 && fired.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);  // several more periods: it must not fire again
    EXPECT_EQ(fired.load(), 1);
    stop();
    stop();  // more than once is fine
}

// The step of 10 ms is a twentieth of the 200 ms period, which leaves room for a late thread.
TEST(StallWatch, MovingCounterAndStoppedWatcherNeverFire) {
    std::atomic<int64_t> counter{0};
    std::atomic<int> fired{0};
    auto stop = watchDownloadStall(counter, 200ms, [&] { fired++; });
    for (int i = 0; i < 60; ++i) {  // moves every 10 ms for about 0.6 s, three periods in all
        counter++;
        std::this_thread::sleep_for(10ms);
    }
    stop();
    // The wait is two and a half periods, long enough for a watcher that was still running to
    // fire.
    std::this_thread::sleep_for(500ms);  // the counter now stands still, but the watcher has stopped
    EXPECT_EQ(fired.load(), 0);
    stop();
}

// Read hands its input back unchanged and adds its length to the counter. The counter works
// without a total or a callback as well, so progress can be watched when nothing is reported.
TEST(ProgressReaderTest, CountsAndReportsOnlyWithATotal) {
    std::vector<std::pair<int64_t, int64_t>> calls;
    progressReader r(10, [&](int64_t d, int64_t t) { calls.emplace_back(d, t); });
    EXPECT_EQ(r.Read("abc"), "abc");
    EXPECT_EQ(r.Read(""), "");
    r.Read("defg");
    EXPECT_EQ(r.counter().load(), 7);
    // The empty read leaves the count at 3 but still makes a call, hence the repeated pair.
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{3, 10}, {3, 10}, {7, 10}}));

    int n = 0;
    // A total of 0 means unknown, so the callback stays silent.
    progressReader none(0, [&](int64_t, int64_t) { n++; });
    none.Read("abc");
    EXPECT_EQ(none.counter().load(), 3);
    EXPECT_EQ(n, 0);
    progressReader noCallback(10, nullptr);
    noCallback.Read("abc");
    EXPECT_EQ(noCallback.counter().load(), 3);
}

}  // namespace
}  // namespace dravo::updater

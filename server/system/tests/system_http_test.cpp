// Open endpoints, cross-origin headers, the log tail and the update check, against the real server program.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "tests/test_server.h"

namespace dravo {
namespace {

using testing::TestServer;

class SystemHttp : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a server that did not start.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.lastError(); }
    TestServer server;
};

TEST_F(SystemHttp, HealthAndPingNeedNoToken) {
    auto h = server.get("/health");
    EXPECT_EQ(h.status, 200);
    // Compared as text: the JSON library sorts the members by name, so application comes before
    // status.
    EXPECT_EQ(h.body, R"({"application":"VelkaramDRAVO","status":"ok"})");
    EXPECT_EQ(h.header("access-control-allow-origin"), "*");
    auto p = server.get("/ping");
    EXPECT_EQ(p.status, 200);
    EXPECT_TRUE(p.body.empty());
}

TEST_F(SystemHttp, OptionsAnswersPreflightBeforeAuthentication) {
    // The list mixes paths that need a login, the login itself and one that matches no route,
    // since a preflight must get the same answer for all of them.
    for (const std::string path : {"/me", "/api/settings", "/whatever/at/all", "/login"}) {
        auto r = server.request("OPTIONS", path);
        EXPECT_EQ(r.status, 204) << path;
        EXPECT_TRUE(r.body.empty()) << path;
        EXPECT_EQ(r.header("access-control-allow-origin"), "*");
        EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, PUT, DELETE, PATCH, OPTIONS");
        EXPECT_EQ(r.header("access-control-allow-headers"), "Origin, Content-Type, Accept, Authorization, X-Database");
        EXPECT_EQ(r.header("access-control-expose-headers"), "Content-Length, Content-Disposition");
    }
    // Error answers carry the headers too.
    EXPECT_EQ(server.get("/me").header("access-control-allow-origin"), "*");
}

TEST_F(SystemHttp, LogTailHonoursLines) {
    std::string token = server.loginAdmin();
    // The server is down while the test appends to its log, so the 150 lines stay together. The
    // restart on the same directory then adds newer records after them.
    server.stop();
    {
        std::ofstream log(server.file("server.log"), std::ios::app);
        for (int i = 0; i < 150; ++i) log << "line=" << i << "\n";
    }
    std::string dir = server.dir();
    ASSERT_TRUE(server.start({}, {}, dir));
    token = server.loginAdmin();
    struct Case {
        std::string query;
        size_t count;
    };
    // A count of 0 marks the case without an exact number: the file holds the 150 test lines plus
    // the server's own records. The four cases with 100 show the default for an absent, zero,
    // negative or non-numeric value.
    for (const auto& c : {Case{"", 100}, Case{"?lines=0", 100}, Case{"?lines=-4", 100}, Case{"?lines=abc", 100},
                          Case{"?lines=3", 3}, Case{"?lines=100000", 0}}) {
        auto r = server.get("/log" + c.query, token);
        ASSERT_EQ(r.status, 200) << c.query;
        auto lines = r.json()["lines"];
        if (c.count) EXPECT_EQ(lines.size(), c.count) << c.query;
        else EXPECT_GT(lines.size(), 150u);  // no upper limit: the whole file
    }
    // Oldest first: the last line is the newest record.
    auto three = server.get("/log?lines=3", token).json()["lines"];
    // The appended test lines have no "msg=", so finding it shows that the last line came from the
    // restarted server.
    EXPECT_NE(three[2].get<std::string>().find("msg="), std::string::npos);
}

TEST_F(SystemHttp, LogUnreadableAnswersPlainText500) {
    std::string token = server.loginAdmin();
    // Replaced while the server is running, so the failure arises when the request reads the log
    // and not at startup.
    std::filesystem::remove(server.file("server.log"));
    std::filesystem::create_directory(server.file("server.log"));  // a directory cannot be read as lines
    auto r = server.get("/log", token);
    EXPECT_EQ(r.status, 500);
    // A result of 0 from rfind means the type starts with text/plain; a charset may follow.
    EXPECT_EQ(r.header("content-type").rfind("text/plain", 0), 0u);
}

TEST_F(SystemHttp, ArchiveDatabasesCountsProperties) {
    server.stop();
    // Rows go straight into the file while the server is down. One is available and two are not,
    // which gives the total of 3 and the inactive count of 2 below.
    ASSERT_TRUE(testing::execSql(server.file("database.db"),
                                 "INSERT INTO melk (Type, lat, lng, status) VALUES ('1', 35.7, 51.4, 'available'),"
                                 "('1', 35.8, 51.5, 'sold'), ('1', 35.9, 51.6, 'rented');"));
    std::string dir = server.dir();
    ASSERT_TRUE(server.start({}, {}, dir));
    auto r = server.get("/api/archive/databases");
    ASSERT_EQ(r.status, 200);
    auto dbs = r.json()["databases"];
    ASSERT_EQ(dbs.size(), 2u);
    EXPECT_EQ(dbs[0]["name"], "main");
    EXPECT_EQ(dbs[0]["label"], "فعال");
    EXPECT_EQ(dbs[0]["path"], "database.db");
    EXPECT_EQ(dbs[0]["total_count"], 3);
    EXPECT_EQ(dbs[0]["inactive_count"], 2);
    EXPECT_GT(dbs[0]["size"].get<int64_t>(), 0);
    EXPECT_EQ(dbs[1]["name"], "archive");
    EXPECT_EQ(dbs[1]["label"], "بایگانی");
    EXPECT_EQ(dbs[1]["total_count"], 0);
    // Searched in the raw body because the parsed value sorts its members and would hide their
    // order.
    EXPECT_NE(r.body.find(R"("name":"main","label")"), std::string::npos);  // member order kept
}

TEST_F(SystemHttp, CommittedWritesSurviveAKill) {
    std::string token = server.loginAdmin();
    // The setting must be committed by the time this answer arrives, as the server gets no chance
    // to write anything later.
    ASSERT_EQ(server.put("/api/settings", {{"backup_retention", 30}}, token).status, 200);
    server.stop();  // SIGKILL: no shutdown path
    std::string dir = server.dir();
    ASSERT_TRUE(server.start({}, {}, dir));
    EXPECT_EQ(server.get("/api/settings", server.loginAdmin()).json()["backup_retention"], 30);
    // The journal mode is stored in the database file, so a separate connection can read what the
    // server chose.
    EXPECT_EQ(testing::querySql(server.file("database.db"), "PRAGMA journal_mode"), "wal");
}

// A release feed on 127.0.0.1 whose answer each case sets.
class FakeFeed {
public:
    FakeFeed() {
        svr.Get("/latest.json", [this](const httplib::Request&, httplib::Response& res) {
            // The handler runs on the feed server's threads while the test changes the answer, so
            // status and body are read under one lock and belong to the same case.
            std::lock_guard lock(mu);
            res.status = status;
            res.set_content(body, "application/json");
        });
        // Bound before the thread starts, so the port is known when the constructor returns and
        // url() can be used.
        port = svr.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr.listen_after_bind(); });
    }
    ~FakeFeed() {
        // Stopping ends the listen call, which lets the thread finish; destroying a thread that
        // was not joined would end the program.
        svr.stop();
        thread.join();
    }
    void set(int s, std::string b) {
        std::lock_guard lock(mu);
        status = s;
        body = std::move(b);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/latest.json"; }

    httplib::Server svr;
    std::thread thread;
    std::mutex mu;
    int status = 200;
    std::string body;
    int port = 0;
};

TEST(UpdateCheckHttp, AnswersFromTheFeed) {
    // Declared before the server, so it is destroyed after it and outlives the requests made to
    // it.
    FakeFeed feed;
    TestServer server;
    // The spaces around the address check that the setting is trimmed before use.
    ASSERT_TRUE(server.start({}, {{"DRAVO_UPDATE_FEED", "  " + feed.url() + "  "}}));
    // The tag's leading v must go before the comparison with 3.8.6. The wanted asset comes second
    // and in another letter case, so taking the first .exe would give the wrong download.
    const std::string release =
        R"({"tag_name":"v3.9.0","prerelease":false,"draft":false,"body":"notes","published_at":"2026-01-02T03:04:05Z",
            "assets":[{"name":"other.exe","browser_download_url":"http://x/other.exe"},
                      {"name":"velkaram_dravo.EXE","browser_download_url":"http://x/main.exe"}]})";
    feed.set(200, release);
    auto j = server.get("/api/update-check").json();
    EXPECT_EQ(j["current_version"], "3.8.6");
    EXPECT_EQ(j["available_version"], "3.9.0");
    EXPECT_EQ(j["available"], true);
    EXPECT_EQ(j["release_notes"], "notes");
    EXPECT_EQ(j["published_at"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(j["download_url"], "http://x/main.exe");

    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    const std::string latest = "شما آخرین نسخه را نصب کردهاید.";
    // The first four are valid feeds that offer nothing: the same version, an older one, and a
    // 9.0.0 held back as prerelease or draft. The rest are refusals by the feed.
    const Case cases[] = {
        {200, R"({"tag_name":"v3.8.6","assets":[]})", latest},
        {200, R"({"tag_name":"3.8.5","assets":[]})", latest},
        {200, R"({"tag_name":"v9.0.0","prerelease":true})", latest},
        {200, R"({"tag_name":"v9.0.0","draft":true})", latest},
        {401, "{}", "بررسی به‌روزرسانی ناموفق بود: دسترسی به سرور به‌روزرسانی رد شد"},
        {403, "{}", "بررسی به‌روزرسانی ناموفق بود: دسترسی به سرور به‌روزرسانی رد شد"},
        {500, "{}", "بررسی به‌روزرسانی ناموفق بود: سرور به‌روزرسانی پاسخ 500 Internal Server Error داد"},
    };
    for (const auto& c : cases) {
        feed.set(c.status, c.body);
        auto r = server.get("/api/update-check");
        // The route itself answers 200 even when the feed refuses; the outcome is in the message.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json()["message"], c.message) << c.body;
        EXPECT_EQ(r.json()["available"], false) << c.body;
    }
    feed.set(200, "{not json");
    auto broken = server.get("/api/update-check").json();
    // Only the fixed start of the message is compared, as the parser's own error text follows it.
    EXPECT_EQ(broken["message"].get<std::string>().rfind("بررسی به‌روزرسانی ناموفق بود: ", 0), 0u);
}

TEST(UpdateCheckHttp, UnreachableFeedIsReportedNotFatal) {
    TestServer server;
    ASSERT_TRUE(server.start({}, {{"DRAVO_UPDATE_FEED", "http://127.0.0.1:9/none"}}));
    auto r = server.get("/api/update-check");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["available"], false);
    EXPECT_EQ(r.json()["message"].get<std::string>().rfind("بررسی به‌روزرسانی ناموفق بود: ", 0), 0u);
    // Shows that the server still answers after the failed connection.
    EXPECT_EQ(server.get("/health").status, 200);
}

}  // namespace
}  // namespace dravo

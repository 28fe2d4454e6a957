// Website publishing against a fake plug-in over HTTPS (a CA made at test time): settings, test, sync
// with images, retries, failures, one run at a time, and several changes giving one sync.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/context.h"
#include "crypto/crypto.h"
#include "tests/test_server.h"
#include "webpush/publisher.h"
#include "webpush/tests/fake_site.h"

namespace dravo::webpush {
namespace {

using dravo::testing::FakeSite;
using dravo::testing::TestServer;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Reads the file as raw bytes. One that cannot be opened gives an empty string, so the search for
// the key below also works when the database has no -wal file at that moment.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Body for /create that qualifies for publishing: it is available and has PublishWeb set. Type 77
// is the row that the suite set-up inserts, and the coordinates tell one property from another.
Json listing(double lat, double lng) {
    return {{"Type", 77},        {"Metraj", "120"},  {"Dimension", ""},  {"Address", "x"},      {"Price", 1000},
            {"Lat", lat},       {"Lng", lng},       {"Phone", ""},      {"Desc", ""},          {"Water", 0},
            {"Gas", 0},         {"Electricity", 0}, {"AgentID", 0},     {"Status", "available"}, {"CustomerID", 0},
            {"SoldToCustomerID", 0}, {"PrepaidPrice", 0}, {"MonthlyRent", 0}, {"DealType", "sale"}, {"PublishWeb", 1}};
}

// One server, one database and one fake site serve the whole suite, so rows and settings outlive
// the test that made them. SetUp resets the site alone. The settings test expects no site to be
// configured at its start, so it has to run before the tests that call configure().
class WebpushHttp : public ::testing::Test {
protected:
    // Later tests count on the options given to startLoop here: 500 ms of quiet after a change
    // before a run, at most two records in a batch, and three attempts at a batch.
    static void SetUpTestSuite() {
        caDir = new dravo::testing::TempDir();
        ca = new dravo::testing::TestCa(dravo::testing::makeTestCa(caDir->path()));
        // Set before the in-process server starts, so that its requests to the site can be
        // verified against this authority.
        setenv("DRAVO_EXTRA_CA_FILE", ca->caCertFile.c_str(), 1);
        site = new FakeSite(*ca);
        ASSERT_TRUE(site->start());
        server = new TestServer();
        ASSERT_TRUE(server->startInProcess()) << server->lastError();
        // Short waits and a long period: only changes and requests start runs here.
        startLoop(*server->context(), {1h, 1h, 500ms}, {2, 3, {20ms}, 2});
        admin = server->loginAdmin();
        exec("INSERT INTO types (id, name, icon) VALUES (77, 'ویلا', 'house')");
    }
    // The server goes first because its loop could otherwise still be calling the site while the
    // site is destroyed.
    static void TearDownTestSuite() {
        delete server;
        delete site;
        unsetenv("DRAVO_EXTRA_CA_FILE");
        delete ca;
        delete caDir;
    }
    void SetUp() override {
        site->clear();
        // Reset here as well as in the tests, so that a test which stopped at a failed ASSERT does
        // not leave the site refusing or slow for the next one.
        site->failBatches = 0;
        site->slowMs = 0;
    }
    // Writes straight to the server's database file, past its routes. A failed ASSERT returns from
    // this helper alone: the failure is recorded, but the calling test goes on.
    static void exec(const std::string& sql) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server->file("database.db"), sql, &err)) << sql << ": " << err;
    }
    static std::string query(const std::string& sql) { return testing::querySql(server->file("database.db"), sql); }
    static void configure() {
        auto r = server->put("/api/webpush/settings",
                             {{"enabled", true}, {"url", site->url()}, {"key", site->key}, {"include_sold", false}},
                             admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // std::to_string writes six decimals, so 35.81 becomes 35.810000 in the SQL, which reads back
    // as the same number and still matches the property's row. The original name holds a double
    // quote on purpose: it must not end up in the upload's file name, which is checked to begin
    // with "photo-".
    static void addImage(double lat, double lng, int order, const std::string& content) {
        std::string rel = "uploads/img-" + std::to_string(order) + "-" + std::to_string(lat) + ".png";
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a row refers to it.
        std::ofstream(server->file(rel), std::ios::binary) << content;
        exec("INSERT INTO property_images (property_lat, property_lng, file_path, original_name, mime_type, file_size, "
             "display_order) VALUES (" + std::to_string(lat) + ", " + std::to_string(lng) + ", '" + rel +
             "', 'x\"y.png', 'image/png', " + std::to_string(content.size()) + ", " + std::to_string(order) + ")");
    }

    static inline dravo::testing::TempDir* caDir = nullptr;
    static inline dravo::testing::TestCa* ca = nullptr;
    static inline FakeSite* site = nullptr;
    static inline TestServer* server = nullptr;
    static inline std::string admin;
};

TEST_F(WebpushHttp, SettingsAcceptOnlyHttpsAndNeverAnswerTheKey) {
    auto bad = server->put("/api/webpush/settings", {{"url", "http://site.example"}}, admin);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json()["error"], "invalid site url \"http://site.example\" (expected https://...)");
    // The refused address was not stored, so the test route still finds nothing configured and
    // answers 400 without calling the site.
    auto none = server->post("/api/webpush/test", Json::object(), admin);
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.json()["error"], "آدرس سایت و کلید API را ذخیره کنید");

    configure();
    auto st = server->get("/api/webpush/status", admin);
    ASSERT_EQ(st.status, 200);
    EXPECT_EQ(st.json()["configured"], true);
    EXPECT_EQ(st.json()["has_key"], true);
    EXPECT_EQ(st.json()["url"], site->url());
    // Searches the whole body, so the key would be caught in whichever field it turned up.
    EXPECT_EQ(st.body.find(site->key), std::string::npos);
    auto ping = server->post("/api/webpush/test", Json::object(), admin);
    ASSERT_EQ(ping.status, 200) << ping.body;
    EXPECT_EQ(ping.json()["plugin_version"], "1.4.2");
    // The key must not lie in plain text on disk. The write-ahead log is searched too, because a
    // recent write can sit there before SQLite moves it into the main file.
    for (const char* f : {"database.db", "database.db-wal", "server.log"})
        EXPECT_EQ(fileText(server->file(f)).find(site->key), std::string::npos) << f;
}

TEST_F(WebpushHttp, SyncSendsRecordsWithHashesThenTheMissingImages) {
    configure();
    // The database is shared, so rows from other tests would upset the exact counts below.
    exec("DELETE FROM melk; DELETE FROM property_images;");
    // Of these four rows one is sold and one has publish_web 0, which leaves two to send. The
    // first description carries quotes and a real CR LF, which must arrive unchanged as JSON text.
    exec("INSERT INTO melk (\"Type\", metraj, address, price, lat, lng, status, publish_web, \"desc\") VALUES "
         "('77', '200', 'لواسان', 9000000000, 35.81, 51.62, 'available', 1, 'با \"حیاط\"\r\nX-Evil: 1'), "
         "('77', '80', 'پونک', 1, 35.76, 51.33, 'sold', 1, ''), "
         "('77', '60', 'نارمک', 1, 35.74, 51.50, 'available', 0, ''), "
         "('77', '95', 'ونک', 1, 35.75, 51.41, 'available', 1, '')");
    // Both images belong to the property at 35.81, 51.62; the rows are tied to it by coordinates,
    // not by an id.
    addImage(35.81, 51.62, 0, "first-image-bytes");
    addImage(35.81, 51.62, 1, "second-image-bytes");
    auto r = server->post("/api/webpush/sync", Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    Json sum = r.json()["summary"];
    EXPECT_EQ(sum["status"], "ok");
    EXPECT_EQ(sum["total_props"], 2);  // the sold one and the unpublished one stay off the site
    EXPECT_EQ(sum["batches"], 1);
    EXPECT_EQ(sum["images_uploaded"], 2);
    auto batches = site->batches();
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(batches[0]["seq"], 1);
    EXPECT_EQ(batches[0]["final"], true);
    Json rec = batches[0]["props"][0];
    EXPECT_EQ(rec["type_name"], "ویلا");
    EXPECT_EQ(rec["desc"], "با \"حیاط\"\r\nX-Evil: 1");
    ASSERT_EQ(rec["images"].size(), 2u);
    // The hash is taken over the file's content, so it can be worked out here from the same bytes.
    EXPECT_EQ(rec["images"][0]["sha256"], sha256Hex("first-image-bytes"));
    // 64 characters is the length of a SHA-256 digest in hex.
    EXPECT_EQ(rec["hash"].get<std::string>().size(), 64u);
    for (const auto& k : site->keysSeen()) EXPECT_EQ(k, site->key);
    auto uploads = site->uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].fileName.rfind("photo-", 0), 0u);

    // Nothing changed: same hashes, no images to send again.
    site->clear();
    r = server->post("/api/webpush/sync", Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["summary"]["images_uploaded"], 0);
    // Equal hashes in two runs mean that nothing which differs between runs, such as the session
    // id, may enter the hash.
    EXPECT_EQ(site->batches().at(0)["props"][0]["hash"], rec["hash"]);

    // Including sold listings and more than a batch: numbered batches under one session, the last final.
    ASSERT_EQ(server->put("/api/webpush/settings", {{"include_sold", true}}, admin).status, 200);
    site->clear();
    r = server->post("/api/webpush/sync", Json::object(), admin);
    // The setting goes back before the sync's result is checked, because a failed ASSERT would end
    // the test and leave sold listings included for later tests.
    ASSERT_EQ(server->put("/api/webpush/settings", {{"include_sold", false}}, admin).status, 200);
    ASSERT_EQ(r.status, 200) << r.body;
    // The sold row joins the two available ones, while the unpublished row stays out. With two
    // records to a batch, three make batches of 2 and 1, so the second one is final.
    EXPECT_EQ(r.json()["summary"]["total_props"], 3);
    batches = site->batches();
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0]["session_id"], batches[1]["session_id"]);
    EXPECT_EQ(batches[0]["final"], false);
    EXPECT_EQ(batches[1]["seq"], 2);
    EXPECT_EQ(batches[1]["final"], true);
    EXPECT_NE(server->get("/api/webpush/status", admin).json()["last_sync_at"], "");
}

TEST_F(WebpushHttp, FailedBatchesAreRetriedThenRecorded) {
    configure();
    site->failBatches = 2;  // two refusals, then the third attempt goes through
    auto r = server->post("/api/webpush/sync", Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // The count includes refused calls: 2 refusals and 1 success make 3, given that the records
    // fit in one batch.
    EXPECT_EQ(site->batchCalls(), 3);

    // Far more refusals than the three attempts allowed, so the run has to give up.
    site->failBatches = 100;
    r = server->post("/api/webpush/sync", Json::object(), admin);
    site->failBatches = 0;
    EXPECT_EQ(r.status, 502);
    auto st = server->get("/api/webpush/status", admin).json();
    // The failure goes to the caller as 502 and is also kept for the status route, where it stays
    // until a run succeeds.
    EXPECT_NE(st["last_error"].get<std::string>().find("HTTP 503"), std::string::npos) << st;
    // A property change still succeeds while the site is down.
    auto c = server->post("/create", listing(35.9, 51.9), admin);
    EXPECT_EQ(c.status, 200) << c.body;
    // 800 ms is beyond the 500 ms delay. A sync requested while the change's run was still going
    // would get 409 instead of 200.
    std::this_thread::sleep_for(800ms);  // the change's own delayed run goes by
    r = server->post("/api/webpush/sync", Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(server->get("/api/webpush/status", admin).json()["last_error"], "");
}

TEST_F(WebpushHttp, OneRunAtATime) {
    configure();
    // Holds the first run at the site long enough to read the status and ask for a second run
    // meanwhile.
    site->slowMs = 1500;
    std::thread first([&] { server->post("/api/webpush/sync", Json::object(), admin); });
    // Waits up to 100 x 20 ms = 2 s for the first run's batch to arrive. Asking sooner could let
    // the second request start its run first and turn the expected answers round.
    for (int i = 0; i < 100 && site->batchCalls() == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(server->get("/api/webpush/status", admin).json()["running"], true);
    auto second = server->post("/api/webpush/sync", Json::object(), admin);
    // Joined before the checks on the second answer. Up to here only EXPECT is used, since an
    // early return would destroy a joinable thread, which terminates the program.
    first.join();
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.json()["error"], "همگام‌سازی دیگری در حال اجراست");
}

TEST_F(WebpushHttp, ThreeChangesInAMinuteGiveOneSync) {
    configure();
    site->clear();
    // The gaps of 200 ms are shorter than the 500 ms delay. The last change comes at about 400 ms,
    // so the run is due at about 900 ms: after the zero check at about 600 ms and well before the
    // second wait ends.
    for (int i = 0; i < 3; ++i) {
        auto r = server->post("/create", listing(35.5 + i * 0.01, 51.5), admin);
        ASSERT_EQ(r.status, 200) << r.body;
        std::this_thread::sleep_for(200ms);  // each change restarts the delay
    }
    EXPECT_EQ(site->batchCalls(), 0);
    std::this_thread::sleep_for(1200ms);
    auto batches = site->batches();
    ASSERT_FALSE(batches.empty());
    // A run may need several batches, so runs are told apart by session id and not by the number
    // of batches.
    for (const auto& b : batches) EXPECT_EQ(b["session_id"], batches[0]["session_id"]);  // one run
}

}  // namespace
}  // namespace dravo::webpush

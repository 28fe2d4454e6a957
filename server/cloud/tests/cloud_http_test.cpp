// The cloud listing service against a fake: credential handling, status, sharing, the network and Divar
// searches with "insufficient credits", failures, and the import of a classified listing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cloud/tests/fake_cloud.h"
#include "tests/test_server.h"

namespace dravo::cloud {
namespace {

using dravo::testing::FakeCloud;
using dravo::testing::TestServer;
using Json = nlohmann::json;

// Read in binary mode, so the bytes of a database file arrive unchanged. A file that cannot be
// opened gives an empty text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One fake and one in-process server serve all the tests, so settings and rows written by one test
// are still there for the next. Each test therefore sets the configuration it depends on.
class CloudHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fake = new FakeCloud();
        ASSERT_TRUE(fake->start());
        server = new TestServer();
        ASSERT_TRUE(server->startInProcess()) << server->lastError();
        admin = server->loginAdmin();
    }
    static void TearDownTestSuite() {
        // The server goes first because it is the side that calls the fake.
        delete server;
        delete fake;
    }
    // Only the recorded calls and the two switches are reset; the server's database and the fake's
    // shared listings stay.
    void SetUp() override {
        fake->clear();
        fake->insufficient = false;
        fake->failing = false;
    }
    // Goes through the settings route and not through SQL, so the token is stored the way the
    // server itself stores it.
    static void configure() {
        auto r = server->put("/api/settings", {{"cloud_url", fake->url()}, {"cloud_token", fake->token}}, admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    // Writes straight to the server's database file, past the routes, for rows and flags a test
    // needs in an exact state.
    static void exec(const std::string& sql) {
        std::string err;
        ASSERT_TRUE(testing::execSql(server->file("database.db"), sql, &err)) << sql << ": " << err;
    }
    static inline FakeCloud* fake = nullptr;
    static inline TestServer* server = nullptr;
    static inline std::string admin;
};

TEST_F(CloudHttp, NotConfiguredAnswers503) {
    // An empty address alone is enough for configured() to be false, whatever token an earlier
    // test has stored.
    ASSERT_EQ(server->put("/api/settings", {{"cloud_url", ""}}, admin).status, 200);
    EXPECT_EQ(server->get("/api/cloud/status", admin).json()["configured"], false);
    for (const char* path : {"/api/cloud/search", "/api/divar/search", "/api/divar/facets"}) {
        auto r = server->get(path, admin);
        EXPECT_EQ(r.status, 503) << path;
        EXPECT_EQ(r.json()["error"], "cloud not configured") << path;
    }
    EXPECT_EQ(server->post("/api/cloud/sync", Json::object(), admin).status, 503);
    // The 503 answers must come from the server itself, without a request to the cloud.
    EXPECT_TRUE(fake->calls().empty());
}

TEST_F(CloudHttp, TheCredentialIsSealedAndNeverAnswered) {
    configure();
    auto s = server->get("/api/settings", admin);
    EXPECT_EQ(s.json()["has_cloud_token"], true);
    // Searches the raw body and not one member, so the token may not turn up under any key.
    EXPECT_EQ(s.body.find(fake->token), std::string::npos);
    auto st = server->get("/api/cloud/status", admin);
    ASSERT_EQ(st.status, 200);
    EXPECT_EQ(st.json()["configured"], true);
    EXPECT_EQ(st.json()["online"], true);
    EXPECT_EQ(st.json()["balance"], 40);
    EXPECT_EQ(st.body.find(fake->token), std::string::npos);
    // The service must get the token in clear, which shows that the stored form can be opened
    // again for use.
    EXPECT_EQ(fake->calls().at(0).auth, "Bearer " + fake->token);
    // The write-ahead log is searched as well, since SQLite can hold recent writes there before
    // they reach the main file.
    for (const char* f : {"database.db", "database.db-wal", "server.log"})
        EXPECT_EQ(fileText(server->file(f)).find(fake->token), std::string::npos) << f;
    // A token that is a number and not a string is refused.
    EXPECT_EQ(server->put("/api/settings", {{"cloud_token", 5}}, admin).status, 400);
}

TEST_F(CloudHttp, SearchesRelayTheQueryAndTheAnswer) {
    configure();
    // The city and type are percent-encoded UTF-8; the fake must see them decoded, the city as
    // "تهران".
    auto r = server->get("/api/cloud/search?city=" + std::string("%D8%AA%D9%87%D8%B1%D8%A7%D9%86") +
                             "&min_price=100&page_size=500&type=%D9%88%DB%8C%D9%84%D8%A7",
                         admin);
    ASSERT_EQ(r.status, 200) << r.body;
    Json a = r.json();
    EXPECT_EQ(a["results"].size(), 1u);
    EXPECT_EQ(a["results"][0]["source_name"], "املاک البرز");
    EXPECT_EQ(a["balance"], 40);
    auto call = fake->calls().back();
    EXPECT_EQ(call.path, "/api/v1/search");
    // The request asked for 500 rows, but only 100 are asked of the service; the page, which was
    // left out, goes out as 1.
    EXPECT_EQ(call.query.find("page_size")->second, "100");
    EXPECT_EQ(call.query.find("page")->second, "1");
    EXPECT_EQ(call.query.find("city")->second, "تهران");
    EXPECT_EQ(call.query.find("min_price")->second, "100");
    // A filter that was not given is left out altogether, not sent as empty or 0.
    EXPECT_EQ(call.query.count("max_price"), 0u);
    // A price that is not a number is refused with 400.
    EXPECT_EQ(server->get("/api/cloud/search?min_price=cheap", admin).status, 400);

    auto d = server->get("/api/divar/search?district=%D9%88%D9%86%DA%A9", admin);
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_EQ(d.json()["results"][0]["post_id"], "dv-1");
    EXPECT_EQ(d.json()["facets"]["cities"], Json({"تهران", "کرج"}));
    EXPECT_EQ(fake->calls().back().query.find("district")->second, "ونک");
    auto f = server->get("/api/divar/facets", admin);
    ASSERT_EQ(f.status, 200);
    EXPECT_EQ(f.json()["categories"], Json({"آپارتمان", "مغازه"}));
}

TEST_F(CloudHttp, InsufficientCreditsAndFailures) {
    configure();
    fake->insufficient = true;
    auto r = server->get("/api/divar/search", admin);
    // Missing credit is a regular answer, passed on with status 200 and the service's balance and
    // cost.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), Json({{"error", "insufficient credits"}, {"balance", 0}, {"cost", 1}}));
    fake->insufficient = false;
    fake->failing = true;
    auto bad = server->get("/api/cloud/search", admin);
    // The service's own HTTP 500 is turned into 502, and rfind with position 0 checks that the
    // message starts with the given words.
    EXPECT_EQ(bad.status, 502);
    EXPECT_EQ(bad.json()["error"].get<std::string>().rfind("cloud search failed", 0), 0u);
    auto st = server->get("/api/cloud/status", admin).json();
    // The status route still answers with JSON while the service fails, and reports it as offline.
    EXPECT_EQ(st["online"], false);
    auto sync = server->post("/api/cloud/sync", Json::object(), admin);
    EXPECT_EQ(sync.status, 502);
    // syncShared stores the failure in the settings, from where the status answer takes it.
    EXPECT_NE(server->get("/api/cloud/status", admin).json()["last_sync_error"], "");
}

TEST_F(CloudHttp, SharingSendsSharedListingsButNeverImportedClassifieds) {
    configure();
    // The property rows below hold this id as the text '33'; the listing query casts it to an
    // integer to find the type's name.
    exec("INSERT INTO types (id, name, icon) VALUES (33, 'آپارتمان', 'building')");
    exec("INSERT INTO app_settings (key, value) VALUES ('office_name', 'املاک نمونه'), ('office_city', 'تهران')");
    // Only the first row has share_cloud = 1; the second is there to be left out.
    exec("INSERT INTO melk (\"Type\", metraj, address, price, lat, lng, share_cloud, divar_post_id) VALUES "
         "('33', '75', 'ونک', 100, 35.1, 51.1, 1, ''), ('33', '60', 'پونک', 1, 35.2, 51.2, 0, '')");
    // The import of a classified listing: stored with its post id and never shared.
    Json imported = {{"type", 33},         {"metraj", "70"},     {"dimension", ""},    {"address", "سعادت‌آباد"},
                     {"price", 0},        {"PrepaidPrice", 300000000}, {"MonthlyRent", 12000000},
                     {"DealType", "rental"}, {"lat", 35.781},   {"lng", 51.372},     {"phone", ""},
                     {"desc", "اجاره"},   {"water", 0},         {"gas", 0},          {"electricity", 0},
                     {"AgentID", 0},      {"Status", "available"}, {"CustomerID", 0}, {"SoldToCustomerID", 0},
                     {"PublishWeb", 0},   {"ShareCloud", 0},    {"DivarPostID", "dv-1"}};
    auto c = server->post("/create", imported, admin);
    ASSERT_EQ(c.status, 200) << c.body;
    EXPECT_EQ(server->get("/properties/divar-imported", admin).json()["post_ids"], Json({"dv-1"}));
    exec("UPDATE melk SET share_cloud = 1 WHERE divar_post_id = 'dv-1'");  // even if flagged later

    auto r = server->post("/api/cloud/sync", Json::object(), admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status"], "ok");
    Json shared = fake->shared();
    // Of the three properties one is not flagged and one has a post id, which leaves the one in
    // "ونک".
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0]["Type"], "آپارتمان");
    // The office city is put in front because the stored address is only "ونک".
    EXPECT_EQ(shared[0]["Address"], "تهران، ونک");
    EXPECT_EQ(shared[0]["source_name"], "املاک نمونه");
    auto st = server->get("/api/cloud/status", admin).json();
    EXPECT_NE(st["last_sync"], "");
    // A successful sync also clears an error that an earlier failed one left behind.
    EXPECT_EQ(st["last_sync_error"], "");
}

}  // namespace
}  // namespace dravo::cloud

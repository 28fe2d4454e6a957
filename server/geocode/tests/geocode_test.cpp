/*
 * Checks the place search at three depths: text normalising and the full-text expression as plain
 * functions, PlaceIndex on a seven-row file written by hand, and the HTTP routes on a running
 * TestServer. handIndex fills that file through the same schema constant the program exports, and
 * names() turns results into lists that can be compared. The HTTP fixture starts one server and
 * logs in once for its tests. The last test uses a folder of its own, since it takes a server from
 * an unbuilt index through a rebuild to a working search.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "geocode/normalize.h"
#include "geocode/place_index.h"
#include "geocode/place_search.h"
#include "tests/test_server.h"

using namespace dravo;
using dravo::testing::TestServer;

namespace {

// Different spellings must come out as one, so that a typed query and a stored name can meet.
// Empty text and text of punctuation alone both end as the empty string. The input is printed on a
// mismatch to tell the rows apart.
TEST(GeocodeNormalize, Table) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"سعادت\u200cآباد", "سعادتآباد"},           // zero-width non-joiner dropped
        {"\u200fونک\u200e", "ونک"},                  // direction marks dropped
        {"  خیابان   ولیعصر  ", "خیابان ولیعصر"},     // blanks collapsed and trimmed
        {"كوي علي", "کوی علی"},                      // Arabic kaf and yeh folded
        {"مدرسة", "مدرسه"},                          // teh marbuta folded
        {"إمام أحمد", "امام احمد"},                  // alef with hamza folded
        {"کوچه ۱۲", "کوچه 12"},                      // Persian digits folded
        {"كوچه ١٢", "کوچه 12"},                      // Arabic-Indic digits folded
        {"Vanak SQUARE", "vanak square"},
        {"تهران-کرج", "تهران کرج"},                  // punctuation separates words
        {"پارک (ملت)!", "پارک ملت"},
        {"مُحَمَّد", "محمد"},                          // vowel signs vanish inside the word
        {"تـــهران", "تهران"},                        // tatweel vanishes
        {"", ""},
        {"---", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(geocode::normalizeName(c.in), c.want) << c.in;
    EXPECT_EQ(geocode::charCount("ونک"), 3u);
}

// The star stands outside the quotes, which is what makes a quoted full-text term a prefix: "ولی"*
// also finds ولیعصر. The input must already be normalised, as it is here.
TEST(GeocodeNormalize, PrefixQuery) {
    EXPECT_EQ(geocode::ftsPrefixQuery("خیابان ولی"), "\"خیابان\"* AND \"ولی\"*");
    EXPECT_EQ(geocode::ftsPrefixQuery("ونک"), "\"ونک\"*");
}

// A small index written by hand, for ranking rules that need places at chosen distances.
std::string handIndex(const std::string& dir) {
    std::string path = dir + "/hand.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, geocode::kPlaceIndexSchema, nullptr, nullptr, nullptr);
    // The order of the statements matters: 'rebuild' makes the full-text index from the rows of
    // places, and places_rtree copies them with minimum equal to maximum, a point as a box without
    // size. lat4 and lng4 hold degrees times 10000 (35.47 gives 354700), but in the street row
    // times 100 (35.001 gives 3500). The phase row is what makes built() true.
    const char* rows = R"SQL(
      INSERT INTO places (id,name,name_en,norm,norm_en,kind,kind_label,kind_priority,population,lat,lng,zoom,src,lat4,lng4) VALUES
        (1,'پارک آ','Park A','پارک آ','park a','park','',90,500,35.47,51.0,17,'poi',354700,510000),
        (2,'پارک ب','Park B','پارک ب','park b','park','',90,10,35.2,51.0,17,'poi',352000,510000),
        (3,'پارک','Park','پارک','park','park','',90,0,36.0,52.0,17,'poi',360000,520000),
        (4,'شهر بزرگ','Big City','شهر بزرگ','big city','city','شهر',30,900000,35.0,51.0,11,'place',350000,510000),
        (5,'شهرک','Town','شهرک','town','town','شهر',40,30000,35.01,51.01,12,'place',350100,510100),
        (6,'روستای دور','Far Village','روستای دور','far village','village','روستا',50,100,35.03,51.0,14,'place',350300,510000),
        (7,'خیابان مرکزی','Central Street','خیابان مرکزی','central street','street','خیابان',80,0,35.001,51.0,16,'street',3500,5100);
      INSERT INTO places_fts(places_fts) VALUES('rebuild');
      INSERT INTO places_rtree SELECT id, lat, lat, lng, lng FROM places;
      INSERT INTO build_state VALUES ('phase','done'),('place_count','7'),('z14_tiles','0'),('built_at','2026-01-01 00:00:00');
    )SQL";
    char* err = nullptr;
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_close(db);
    return path;
}

// Keeps the order of the results, so one comparison checks both which places came back and how
// they rank.
std::vector<std::string> names(const std::vector<geocode::Place>& places) {
    std::vector<std::string> out;
    for (const auto& p : places) out.push_back(p.nameEn);
    return out;
}

TEST(GeocodeSearch, RankingRules) {
    dravo::testing::TempDir dir;
    std::string err;
    auto idx = geocode::PlaceIndex::open(handIndex(dir.path()), err);
    ASSERT_TRUE(idx) << err;
    ASSERT_TRUE(idx->built());

    geocode::SearchQuery q;
    q.q = "پارک";
    q.limit = 10;
    // The exact name first; then larger population.
    EXPECT_EQ(names(idx->search(q).value), (std::vector<std::string>{"Park", "Park A", "Park B"}));
    // A centre without a radius means 25 km: B (1 km away) is inside, A (29 km) is not.
    q.lat = 35.21;
    q.lng = 51.0;
    // The radius ranks and does not filter: A is outside it and still listed. Nor does nearness
    // beat an exact name, as Park stays first from more than 100 km away.
    EXPECT_EQ(names(idx->search(q).value), (std::vector<std::string>{"Park", "Park B", "Park A"}));
    q.radius = 100;  // neither inside: population decides
    EXPECT_EQ(names(idx->search(q).value), (std::vector<std::string>{"Park", "Park A", "Park B"}));
    q.limit = 1;
    EXPECT_EQ(idx->search(q).value.size(), 1u);

    geocode::SearchQuery shortQ;
    // Three characters as typed, one once the blanks are gone: blanks do not help a text reach the
    // minimum length.
    shortQ.q = " پ ";
    auto refused = idx->search(shortQ);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.error, "query too short");

    // No word starts with the text: the LIKE fallback finds it inside a name.
    geocode::SearchQuery inner;
    inner.q = "رکزی";
    EXPECT_EQ(names(idx->search(inner).value), (std::vector<std::string>{"Central Street"}));
    // Priority orders the rest: a city before a town.
    geocode::SearchQuery city;
    // Both names start with this text and neither equals it, so the exact-name rule stays out;
    // kind_priority is 30 for the city and 40 for the town.
    city.q = "شهر";
    EXPECT_EQ(names(idx->search(city).value), (std::vector<std::string>{"Big City", "Town"}));
}

TEST(GeocodeSearch, CitiesAndReverse) {
    dravo::testing::TempDir dir;
    std::string err;
    auto idx = geocode::PlaceIndex::open(handIndex(dir.path()), err);
    ASSERT_TRUE(idx);
    // An empty text lists without a name filter. The limit of 20 has room for the village and the
    // parks, so their absence shows that only cities and towns are taken.
    EXPECT_EQ(names(idx->cities("", 20).value), (std::vector<std::string>{"Big City", "Town"}));
    EXPECT_EQ(names(idx->cities("شهرک", 20).value), (std::vector<std::string>{"Town"}));
    EXPECT_EQ(names(idx->cities("", 1).value), (std::vector<std::string>{"Big City"}));
    // Nearest first, within the radius only.
    EXPECT_EQ(names(idx->reverse(35.0, 51.0, 5000).value), (std::vector<std::string>{"Big City", "Central Street", "Town", "Far Village"}));
    // One hundredth of a degree of latitude is about 1.1 km. The street lies some 110 m from the
    // point, Town about 1.4 km and Far Village about 3.3 km, so the smaller radius cuts the last
    // two.
    EXPECT_EQ(names(idx->reverse(35.0, 51.0, 1000).value), (std::vector<std::string>{"Big City", "Central Street"}));
}

// The server and the token are static because SetUpTestSuite runs once, before any test object
// exists. The tests only send GET requests, so they can share one server.
class GeocodeHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new TestServer();
        ASSERT_TRUE(server->start()) << server->lastError();
        token = server->loginAdmin();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static TestServer* server;
    static std::string token;
};
TestServer* GeocodeHttp::server = nullptr;
std::string GeocodeHttp::token;

TEST_F(GeocodeHttp, SearchesTheBuiltInIndex) {
    auto r = server->get("/api/geocode/search?q=" + std::string("%D9%88%D9%86%DA%A9"), token);  // ونک
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    ASSERT_GE(j["count"].get<int>(), 1);
    const auto& first = j["results"][0];
    EXPECT_EQ(first["name"], "ونک");
    EXPECT_EQ(first["name_en"], "Vanak");
    EXPECT_EQ(first["kind_label"], "محله");
    for (const char* key : {"id", "name", "name_en", "kind", "kind_label", "lat", "lng", "population", "src"})
        EXPECT_TRUE(first.contains(key)) << key;
    EXPECT_NEAR(first["lat"].get<double>(), 35.757, 0.01);

    // Both words act as prefixes, and the second finds ولیعصر by its first three letters.
    auto street = server->get("/api/geocode/search?q=%D8%AE%DB%8C%D8%A7%D8%A8%D8%A7%D9%86%20%D9%88%D9%84%DB%8C&limit=50", token);  // خیابان ولی
    ASSERT_EQ(street.status, 200);
    EXPECT_LE(street.json()["count"].get<int>(), 20);  // limit clamped
    EXPECT_EQ(street.json()["results"][0]["name"], "خیابان ولیعصر");

    // One letter, though two bytes in UTF-8: length is counted in letters.
    auto tooShort = server->get("/api/geocode/search?q=%D9%88", token);
    EXPECT_EQ(tooShort.status, 400);
    EXPECT_EQ(tooShort.json()["error"], "query too short");
    EXPECT_EQ(server->get("/api/geocode/search?q=abc&lat=95&lng=51", token).status, 400);
    EXPECT_EQ(server->get("/api/geocode/search?q=vanak").status, 401);
}

TEST_F(GeocodeHttp, CitiesReverseAndStatus) {
    auto cities = server->get("/api/geocode/cities", token);
    ASSERT_EQ(cities.status, 200);
    EXPECT_EQ(cities.json()["results"][0]["name"], "تهران");
    auto rev = server->get("/api/geocode/reverse?lat=35.6866&lng=51.3855&radius=400", token);
    ASSERT_EQ(rev.status, 200) << rev.body;
    ASSERT_GE(rev.json()["count"].get<int>(), 1);
    EXPECT_EQ(server->get("/api/geocode/reverse?lat=35.7", token).status, 400);
    EXPECT_EQ(server->get("/api/geocode/reverse?lat=abc&lng=51", token).json()["error"], "invalid coordinates");
    auto status = server->get("/api/geocode/status", token);
    ASSERT_EQ(status.status, 200);
    auto s = status.json();
    EXPECT_EQ(s["built"], true);
    EXPECT_EQ(s["phase"], "done");
    EXPECT_GT(s["place_count"].get<int>(), 50);
    EXPECT_FALSE(s["updated_at"].get<std::string>().empty());
}

TEST(GeocodeIndexFile, UnbuiltIndexAnswers502AndRebuildFixesIt) {
    dravo::testing::TempDir dir;
    {
        // An index file newer than the program but never built: kept, and not usable.
        sqlite3* db = nullptr;
        // sqlite3_open creates the file. It gets the tables but no phase row in build_state, which
        // is the state that counts as not built.
        sqlite3_open(dir.file("iran_geocode.sqlite").c_str(), &db);
        sqlite3_exec(db, geocode::kPlaceIndexSchema, nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path())) << srv.lastError();
    std::string token = srv.loginAdmin();
    for (const char* path : {"/api/geocode/search?q=vanak", "/api/geocode/cities", "/api/geocode/reverse?lat=35.7&lng=51.4",
                             "/api/geocode/status"}) {
        auto r = srv.get(path, token);
        EXPECT_EQ(r.status, 502) << path;
        EXPECT_EQ(r.json()["error"], "geocode index not built");
        EXPECT_EQ(r.json()["hint"], "run: dravo-server --geocode-index");
    }
    // The server is stopped before the index is built and started again afterwards, because
    // built() keeps the value read when the file was opened.
    srv.stop();
    std::string out;
    int code = TestServer::runOnce(dir.path(), {"--geocode-index"}, {}, out);
    EXPECT_EQ(code, 0) << out;
    ASSERT_TRUE(srv.start({}, {}, dir.path()));
    token = srv.loginAdmin();
    auto r = srv.get("/api/geocode/search?q=vanak", token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["results"][0]["name_en"], "Vanak");
}

}  // namespace

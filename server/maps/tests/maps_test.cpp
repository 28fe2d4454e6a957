/*
 * Tests the map tiles from two sides. Most cases start a real server and talk HTTP to it, with
 * FakeTiles standing in for the online service through the map_url_ settings; the others call
 * Basemap, StreetTiles, TileStore and the remote-tile helpers directly. The MapsHttp cases share
 * one server, one fake and one admin token, so tiles cached or settings changed by one are seen by
 * the next. The MapsBasemap cases each start their own server on a temporary directory, and
 * several stop and restart it there to see what survives.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "db/database.h"
#include "db/schema.h"
#include "maprender/street_kit.h"
#include "maps/basemap.h"
#include "maps/map_service.h"
#include "maps/png_recode.h"
#include "maps/remote_tiles.h"
#include "maps/street_tiles.h"
#include "maps/tile_jobs.h"
#include "maps/tile_store.h"
#include "tests/test_server.h"

using namespace dravo;
using dravo::testing::TestServer;

namespace {

// The column is even and the row odd, so the tile's 2 x 2 block starts at 10530/6450 and also
// holds 10531/6451.
const std::string kKnownTile = "/map/street/14/10530/6451.png";

// An online tile service on 127.0.0.1 that counts its requests.
class FakeTiles {
public:
    enum class Mode { Png, Text, Error };
    FakeTiles() {
        srv_.Get(R"(/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the mode is looked at, so refused and failed downloads show up in
            // hits as well.
            ++hits;
            switch (mode.load()) {
                // The length is the 8 bytes of the PNG signature plus the 9 of "fake-tile". The
                // body starts like a PNG but holds no picture, which is enough for tests that pass
                // bytes through without decoding them.
                case Mode::Png: res.set_content(std::string("\x89PNG\r\n\x1a\nfake-tile", 17), "image/png"); break;
                case Mode::Text: res.set_content("<html>not a tile</html>", "text/html"); break;
                case Mode::Error: res.status = 500; break;
            }
        });
        // Bound before the thread starts, so port is set and pattern() is usable as soon as the
        // constructor returns. Letting the system pick the port avoids clashes between test runs.
        port = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
    }
    ~FakeTiles() {
        // stop() makes listen_after_bind() return, which lets the join finish. The thread has to
        // be joined before the members go: destroying a joinable std::thread ends the process.
        srv_.stop();
        thread_.join();
    }
    std::string pattern() const { return "http://127.0.0.1:" + std::to_string(port) + "/{z}/{x}/{y}.png"; }
    std::atomic<int> hits{0};
    // Atomic because a test changes it from its own thread while the fake's server threads read
    // it.
    std::atomic<Mode> mode{Mode::Png};
    int port = 0;

private:
    httplib::Server srv_;
    std::thread thread_;
};

// Saves a tile for a person to look at; no test reads it back. The folder sits beside the
// directory of the server binary: for /a/build/server it is /a/test-output/maps.
void keepPicture(const std::string& name, const std::string& png) {
    std::filesystem::path dir = std::filesystem::path(DRAVO_SERVER_BIN).parent_path().parent_path() / "test-output" / "maps";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << png;
}

class MapsHttp : public ::testing::Test {
protected:
    // Runs once for the whole suite. The fake is created first because its port goes into the URL
    // patterns written to the server's settings table.
    static void SetUpTestSuite() {
        fake = new FakeTiles();
        server = new TestServer();
        ASSERT_TRUE(server->start()) << server->lastError();
        token = server->loginAdmin();
        // The online layers point at the fake service.
        for (const char* layer : {"hot", "satellite"})
            dravo::testing::execSql(server->file("database.db"), "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('map_url_" +
                                                                     std::string(layer) + "', '" + fake->pattern() + "')");
    }
    // The server goes first, so it cannot be fetching from a fake that is already destroyed.
    static void TearDownTestSuite() {
        delete server;
        delete fake;
    }
    static TestServer* server;
    static FakeTiles* fake;
    static std::string token;
};
TestServer* MapsHttp::server = nullptr;
FakeTiles* MapsHttp::fake = nullptr;
std::string MapsHttp::token;

TEST_F(MapsHttp, KnownTileRendersWithEtagAnd304) {
    auto r = server->get(kKnownTile);  // open: no login
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("x-tile-source"), "local");
    EXPECT_EQ(r.body.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(r.header("cache-control"), "public, max-age=86400");
    keepPicture("z14-10530-6451.png", r.body);
    std::string etag = r.header("etag");
    ASSERT_FALSE(etag.empty());
    // The tag ends in the tile's zoom, column and row, so two tiles cannot share a tag.
    EXPECT_NE(etag.find("-14/10530/6451\""), std::string::npos) << etag;
    auto again = server->get(kKnownTile, "", {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304);
    EXPECT_TRUE(again.body.empty());
    // A v parameter in the query raises the lifetime from one day (86400 seconds) to 365 days
    // (31536000 seconds) and marks the answer immutable.
    auto versioned = server->get(kKnownTile + "?v=3");
    EXPECT_EQ(versioned.header("cache-control"), "public, max-age=31536000, immutable");
    // The neighbour in the same 2 x 2 block was drawn with it.
    auto neighbour = server->get("/map/street/14/10531/6451.png");
    EXPECT_EQ(neighbour.status, 200);
    keepPicture("z14-10531-6451.png", neighbour.body);
    // Zoom 16 lies beyond the basemap's highest zoom, 14, so this must be drawn from a zoom 14
    // tile. Dividing by 4 for the two extra zooms gives 10530/6451: it is a part of the known
    // tile.
    auto deep = server->get("/map/street/16/42122/25806.png");
    EXPECT_EQ(deep.header("x-tile-source"), "local");
    keepPicture("z16-42122-25806.png", deep.body);
}

// Zoom 2 has 4 columns and 4 rows, numbered 0 to 3, so 4 is the first value out of range in either
// direction. The other paths try a zoom past the limit, a negative number, letters, an encoded
// ".." and a stray quote.
TEST_F(MapsHttp, BadCoordinatesAreRefusedBeforeWork) {
    for (const char* path : {"/map/street/20/1/1.png", "/map/20/0/0.png", "/map/street/2/4/0.png", "/map/street/2/0/4.png",
                             "/map/street/-1/0/0.png", "/map/street/a/0/0.png", "/map/street/3/1/x.png",
                             "/map/street/3/%2e%2e/1.png", "/map/street/99999999/1/1.png", "/map/3/1/1'.png"}) {
        auto r = server->get(path);
        EXPECT_EQ(r.status, 400) << path << " " << r.body;
    }
    // Zoom 19 is the last one accepted; together with the refused 20 above it pins the limit
    // exactly.
    EXPECT_EQ(server->get("/map/street/19/0/0.png").status, 200);
}

TEST_F(MapsHttp, ClearingMovesTheEpochSoOldEtagsStopMatching) {
    // Besides giving the ETag, this leaves at least one tile in the cache, so the counts expected
    // to be above zero do not depend on earlier tests.
    auto first = server->get(kKnownTile);
    std::string etag = first.header("etag");
    auto status = server->get("/api/map-cache/status", token);
    ASSERT_EQ(status.status, 200);
    auto s = status.json();
    for (const char* key : {"tiles", "bytes", "tile_epoch", "basemap_available", "basemap_version", "basemap_bytes", "style_version"})
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_EQ(s["basemap_available"], true);
    EXPECT_GT(s["tiles"].get<int>(), 0);
    // Without a token the clear is refused. It is tried before the real one, which must then still
    // find tiles to delete.
    EXPECT_EQ(server->post("/api/map-cache/clear", nlohmann::json::object()).status, 401);
    auto cleared = server->post("/api/map-cache/clear", nlohmann::json::object(), token);
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_GT(cleared.json()["deleted"].get<int>(), 0);
    EXPECT_NE(cleared.json()["tile_epoch"], s["tile_epoch"]);
    // The coordinates are the same but the epoch within the tag has moved, so the old validator no
    // longer matches and a full answer comes back instead of a 304.
    auto after = server->get(kKnownTile, "", {{"If-None-Match", etag}});
    EXPECT_EQ(after.status, 200);
    EXPECT_NE(after.header("etag"), etag);
    auto map = server->get("/api/map/status", token).json();
    for (const char* key : {"available", "reason", "version", "size_bytes", "max_zoom", "basemap", "provider", "style_version",
                            "cache_tiles", "cache_bytes", "tile_epoch"})
        EXPECT_TRUE(map.contains(key)) << key;
    EXPECT_EQ(map["available"], true);
    EXPECT_EQ(map["max_zoom"], 14);
    EXPECT_EQ(map["provider"], "local");
    // Both status routes must report the same epoch, the one returned by the clear.
    EXPECT_EQ(map["tile_epoch"], cleared.json()["tile_epoch"]);
}

TEST_F(MapsHttp, AnAgentMayReadButNotClearTheCache) {
    auto created = server->post("/create_agent",
                                {{"first_name", "Map"}, {"last_name", "Agent"}, {"username", "mapagent"}, {"password", "agent-pass-1"},
                                 {"role", "agent"}, {"is_active", 1}},
                                token);
    ASSERT_LT(created.status, 300) << created.body;
    std::string agent = server->login("mapagent", "agent-pass-1");
    ASSERT_FALSE(agent.empty());
    EXPECT_EQ(server->get("/api/map-cache/status", agent).status, 200);
    // The expected answer is 403 and not 401: the agent is logged in, but the role does not permit
    // clearing.
    EXPECT_EQ(server->post("/api/map-cache/clear", nlohmann::json::object(), agent).status, 403);
}

TEST_F(MapsHttp, OnlineLayersGoThroughTheCache) {
    // Changes the settings of the shared server, so the provider is set back to local at the end
    // of this test.
    ASSERT_EQ(server->put("/api/settings", {{"map_provider", "remote"}, {"map_layer", "satellite"}}, token).status, 200);
    fake->mode = FakeTiles::Mode::Png;
    // Only the difference is compared, since other tests of the suite may already have reached the
    // same fake.
    int before = fake->hits;
    auto r = server->get("/map/5/20/12.png");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(fake->hits, before + 1);
    auto cached = server->get("/map/5/20/12.png");
    EXPECT_EQ(cached.status, 200);
    EXPECT_EQ(cached.body, r.body);
    EXPECT_EQ(fake->hits, before + 1);  // from the cache

    fake->mode = FakeTiles::Mode::Text;
    // Each failure mode asks for a column not used before. Column 20 is cached by now and would be
    // answered without reaching the fake at all. Here the online service answers 200 with HTML,
    // and the server must still turn that into a 502.
    auto text = server->get("/map/5/21/12.png");
    EXPECT_EQ(text.status, 502);
    EXPECT_EQ(text.json()["error"], "Downloaded tile is not an image");
    fake->mode = FakeTiles::Mode::Error;
    EXPECT_EQ(server->get("/map/5/22/12.png").status, 502);
    ASSERT_EQ(server->put("/api/settings", {{"map_provider", "local"}}, token).status, 200);
    // This path has no layer name, so it follows the provider setting: the same route that gave
    // online tiles above gives a local one again.
    EXPECT_EQ(server->get("/map/14/10530/6451.png").header("x-tile-source"), "local");
}

// Polls until the tile's bytes differ from `drawn` (its re-encoding has replaced the cache entry).
dravo::testing::HttpResult reencoded(TestServer& srv, const std::string& path, const std::string& drawn) {
    // The last answer is returned even when time runs out or the status is not 200, so the caller
    // has to check the status and compare the bytes itself.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto r = srv.get(path);
    while (r.status == 200 && r.body == drawn && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        r = srv.get(path);
    }
    return r;
}

TEST(MapsBasemap, AReencodedTileKeepsItsHeadersAndEtagAndComesBackAfterARestart) {
    // The directory is declared before the server and passed in, so the second start finds the
    // database and tile cache left by the first.
    dravo::testing::TempDir dir;
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path())) << srv.lastError();
    const std::string path = "/map/street/15/21061/12901.png";
    // This first answer has to be the quick encoding, as the polling below looks for bytes that
    // differ from it.
    auto drawn = srv.get(path);
    ASSERT_EQ(drawn.status, 200) << drawn.body;
    const std::string etag = drawn.header("etag");
    auto now = reencoded(srv, path, drawn.body);
    ASSERT_EQ(now.status, 200);
    ASSERT_NE(now.body, drawn.body) << "never re-encoded";
    EXPECT_LT(now.body.size(), drawn.body.size());
    // The files differ, so the pictures are compared after decoding: a smaller encoding is
    // acceptable only when the pixels are equal.
    auto before = maps::decodePng(drawn.body), after = maps::decodePng(now.body);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(*before == *after);
    // The ETag names the pixels (style, epoch, tile), which did not change: a client holding either
    // encoding revalidates to 304 and keeps showing the same picture.
    for (const char* name : {"etag", "content-type", "cache-control", "x-tile-source", "content-length"}) {
        // The length has to follow the new body, while the other headers must be the same as for
        // the first encoding.
        if (std::string(name) == "content-length") EXPECT_EQ(now.header(name), std::to_string(now.body.size()));
        else EXPECT_EQ(now.header(name), drawn.header(name)) << name;
    }
    // Three forms a client or proxy may send: the plain tag, the weak one with W/, and a list in
    // which the match comes second. If-None-Match uses weak comparison, so the W/ form has to
    // match too.
    for (const std::string& validator : {etag, "W/" + etag, "\"other\", " + etag}) {
        auto again = srv.get(path, "", {{"If-None-Match", validator}});
        EXPECT_EQ(again.status, 304) << validator;
        EXPECT_TRUE(again.body.empty()) << validator;
        EXPECT_EQ(again.header("etag"), etag) << validator;
    }
    EXPECT_EQ(srv.get(path, "", {{"If-None-Match", "\"other\""}}).body, now.body);
    // The stored copy was replaced as well: after a restart the smaller bytes come at once.
    srv.stop();
    ASSERT_TRUE(srv.start({}, {}, dir.path())) << srv.lastError();
    auto restarted = srv.get(path);
    // A tile drawn afresh would first come in its larger, quick encoding, so equal bytes show that
    // this one was read from the store.
    EXPECT_EQ(restarted.body, now.body);
    EXPECT_EQ(restarted.header("etag"), etag);
    EXPECT_EQ(srv.get(path, "", {{"If-None-Match", etag}}).status, 304);
}

TEST(MapsBasemap, CorruptFileIsReplacedByTheBuiltInCopy) {
    dravo::testing::TempDir dir;
    std::filesystem::create_directories(dir.file("basemap"));
    // The file begins with the readable part of an SQLite header and goes on with 5000 filler
    // bytes, so its opening text alone makes it look like a database.
    std::ofstream(dir.file("basemap/iran_vec.mbtiles"), std::ios::binary) << "SQLite format 3" << std::string(5000, '\x7f');
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path())) << srv.lastError();
    auto r = srv.get(kKnownTile);
    EXPECT_EQ(r.status, 200);
    // A local source shows that a usable basemap took the place of the broken file; otherwise the
    // tile would have to come from an online layer.
    EXPECT_EQ(r.header("x-tile-source"), "local");
}

// The damaged row is 9932 because MBTiles counts rows from the south while tile URLs count from
// the north: 2^14 - 1 - 6451 = 9932. Column and zoom are the same in both schemes, so this is the
// known tile.
TEST(MapsBasemap, BadVectorTileFallsBackAndOtherTilesStillRender) {
    FakeTiles fake;
    dravo::testing::TempDir dir;
    std::filesystem::create_directories(dir.file("basemap"));
    std::string_view builtin = maps::builtInBasemap();
    ASSERT_FALSE(builtin.empty());
    {
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before SQL is run on it.
        std::ofstream(dir.file("basemap/iran_vec.mbtiles"), std::ios::binary) << builtin;
    }
    // An office's own file (not the carried copy) whose one tile holds bytes that are no vector tile.
    ASSERT_TRUE(dravo::testing::execSql(dir.file("basemap/iran_vec.mbtiles"),
                                        "UPDATE tiles SET tile_data = X'1f8b0800deadbeef' WHERE zoom_level = 14 AND "
                                        "tile_column = 10530 AND tile_row = 9932"));
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path())) << srv.lastError();
    dravo::testing::execSql(srv.file("database.db"),
                            "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('map_url_hot', '" + fake.pattern() + "')");
    // The client still gets a picture: the local render fails on the damaged tile and the hot
    // layer, here the fake, supplies it.
    auto bad = srv.get(kKnownTile);
    EXPECT_EQ(bad.status, 200) << bad.body;
    EXPECT_EQ(bad.header("x-tile-source"), "remote");
    EXPECT_GE(fake.hits, 1);
    // Taken from another block, the one starting at 10532/6446, to show that one damaged tile does
    // not switch the whole basemap off.
    auto other = srv.get("/map/street/14/10532/6447.png");
    EXPECT_EQ(other.header("x-tile-source"), "local");
    auto health = srv.get("/health");
    EXPECT_EQ(health.status, 200);
}

TEST(MapsBasemap, WithoutAUsableBasemapStreetTilesComeFromTheHotLayer) {
    FakeTiles fake;
    dravo::testing::TempDir dir;
    // A plain file where the basemap directory belongs: the built-in copy cannot be written.
    std::ofstream(dir.file("basemap")) << "not a directory";
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path())) << srv.lastError();
    dravo::testing::execSql(srv.file("database.db"),
                            "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('map_url_hot', '" + fake.pattern() + "')");
    auto r = srv.get(kKnownTile);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("x-tile-source"), "remote");
    // Exactly one download: a missing basemap must not lead to repeated fetches for a single
    // request.
    EXPECT_EQ(fake.hits, 1);
    auto status = srv.get("/api/map/status", srv.loginAdmin()).json();
    EXPECT_EQ(status["available"], false);
    // The reason is checked only for being present, so its wording can change without breaking
    // this test.
    EXPECT_FALSE(status["reason"].get<std::string>().empty());
}

TEST(MapsBasemap, AFilePutInPlaceByTheOfficeIsKept) {
    dravo::testing::TempDir dir;
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path()));
    std::string token = srv.loginAdmin();
    // Noted while the built-in basemap is in use, to be compared with the version reported for the
    // office's file later.
    std::string builtinVersion = srv.get("/api/map/status", token).json()["version"];
    srv.stop();
    // The office's own basemap: here the carried one with its low zooms left out.
    std::string own = dir.file("own.mbtiles");
    std::ofstream(own, std::ios::binary) << maps::builtInBasemap();
    // Removing the low zooms makes the file differ from the built-in one, yet leaves zoom 14
    // whole, so the known tile can still be drawn from it.
    ASSERT_TRUE(dravo::testing::execSql(own, "DELETE FROM tiles WHERE zoom_level < 3"));
    std::filesystem::rename(own, dir.file("basemap/iran_vec.mbtiles"));
    // Counted before the start. If the server wrote its built-in copy over the file, the low zooms
    // would be back and the count below would differ.
    std::string count = dravo::testing::querySql(dir.file("basemap/iran_vec.mbtiles"), "SELECT COUNT(*) FROM tiles");
    ASSERT_TRUE(srv.start({}, {}, dir.path()));
    token = srv.loginAdmin();
    auto status = srv.get("/api/map/status", token).json();
    EXPECT_EQ(status["available"], true) << status.dump();
    EXPECT_NE(status["version"], builtinVersion);
    EXPECT_EQ(dravo::testing::querySql(dir.file("basemap/iran_vec.mbtiles"), "SELECT COUNT(*) FROM tiles"), count);
    EXPECT_EQ(srv.get(kKnownTile).header("x-tile-source"), "local");
}

TEST(MapsBasemap, StyleVersionChangeDropsRenderedTiles) {
    dravo::testing::TempDir dir;
    TestServer srv;
    ASSERT_TRUE(srv.start({}, {}, dir.path()));
    ASSERT_EQ(srv.get(kKnownTile).status, 200);
    std::string epoch = dravo::testing::querySql(srv.file("database.db"), "SELECT value FROM app_settings WHERE key='tile_epoch'");
    srv.stop();
    // Makes sure that a drawn tile really was stored; without it the later count of 0 would prove
    // nothing.
    EXPECT_NE(dravo::testing::querySql(dir.file("map.mbtiles"), "SELECT COUNT(*) FROM tiles WHERE layer='street_local'"), "0");
    // Puts a different style version in the settings while the server is stopped, so the next
    // start sees tiles drawn with another style.
    dravo::testing::execSql(dir.file("database.db"), "UPDATE app_settings SET value='old-style' WHERE key='basemap_style_version'");
    ASSERT_TRUE(srv.start({}, {}, dir.path()));
    // No tile has been requested since the restart, so the start itself must have dropped the old
    // ones.
    EXPECT_EQ(dravo::testing::querySql(dir.file("map.mbtiles"), "SELECT COUNT(*) FROM tiles WHERE layer='street_local'"), "0");
    // The epoch moves along with the style, so ETags handed out for the old pictures stop
    // matching.
    EXPECT_NE(dravo::testing::querySql(srv.file("database.db"), "SELECT value FROM app_settings WHERE key='tile_epoch'"), epoch);
    EXPECT_NE(dravo::testing::querySql(srv.file("database.db"), "SELECT value FROM app_settings WHERE key='basemap_style_version'"),
              "old-style");
}

TEST(MapsCommands, RenderTilesAndBasemapCheck) {
    dravo::testing::TempDir dir;
    std::string out;
    // Exit codes tell the cases apart: 2 when a required option is absent, 1 when a value given is
    // unusable, 0 on success.
    EXPECT_EQ(TestServer::runOnce(dir.path(), {"--render-tiles"}, {}, out), 2);
    EXPECT_NE(out.find("--render-tiles requires --bbox south,west,north,east"), std::string::npos) << out;
    // The box itself is valid here, so the failure can only come from the zoom range, whose lower
    // end is above its upper end.
    EXPECT_EQ(TestServer::runOnce(dir.path(), {"--render-tiles", "--bbox=35.68,51.38,35.69,51.39", "--minz=9", "--maxz=3"}, {}, out), 1);
    EXPECT_NE(out.find("render-tiles failed: invalid zoom range 9-3"), std::string::npos) << out;
    EXPECT_EQ(TestServer::runOnce(dir.path(), {"--render-tiles", "--bbox=35.68,51.38,north,51.39", "--minz=3", "--maxz=4"}, {}, out), 1);
    EXPECT_NE(out.find("--bbox: \"north\" is not a number"), std::string::npos) << out;
    EXPECT_EQ(TestServer::runOnce(dir.path(), {"--render-tiles", "--bbox=35.68,51.38", "--minz=3", "--maxz=4"}, {}, out), 1);
    EXPECT_NE(out.find("--bbox must be south,west,north,east (got \"35.68,51.38\")"), std::string::npos) << out;
    // A box of a hundredth of a degree each way keeps the number of tiles small. Success is then
    // confirmed in the tile cache file, not just by the exit code.
    EXPECT_EQ(TestServer::runOnce(dir.path(), {"--render-tiles", "--bbox=35.680,51.380,35.690,51.390", "--minz=13", "--maxz=14"}, {}, out), 0)
        << out;
    EXPECT_NE(dravo::testing::querySql(dir.file("map.mbtiles"), "SELECT COUNT(*) FROM tiles WHERE layer='street_local' AND zoom_level=14"),
              "0");
    EXPECT_EQ(TestServer::runOnce(dir.path(), {"--basemap-index"}, {}, out), 0) << out;
    EXPECT_NE(out.find("basemap OK: "), std::string::npos) << out;
    EXPECT_NE(out.find("(z0-14, "), std::string::npos) << out;
}

// In the process: the renderer's concurrency rules and the cache cap.
std::shared_ptr<maps::Basemap> openBuiltIn(const std::string& dir) {
    std::string path = dir + "/b.mbtiles";
    std::ofstream(path, std::ios::binary) << maps::builtInBasemap();
    auto bm = std::make_shared<maps::Basemap>(path);
    // The result of opening is not returned, so a caller must check available() before fetching.
    // The file lives in the caller's directory, which has to outlast the basemap.
    bm->open(maps::Expectations{}, "test");
    return bm;
}

TEST(MapsStreetTiles, TenConcurrentRequestsCauseOneRender) {
    dravo::testing::TempDir dir;
    auto bm = openBuiltIn(dir.path());
    ASSERT_TRUE(bm->available()) << bm->info().reason;
    auto kit = maprender::loadEmbeddedStreetKit();
    ASSERT_TRUE(kit.ok());
    // There is no store and no cap function, so tiles live in memory alone. The gate of 2 would
    // let a second render in, so a count of 1 comes from sharing the flight and not from the gate.
    auto street = std::make_shared<maps::StreetTiles>(
        kit.value, [bm](int z, int x, int y) { return bm->fetch(z, x, y); }, nullptr, nullptr, 2);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&] {
            // Twenty seconds is more than the 12 allowed for a block, so a caller does not give up
            // before the render has used its own time.
            if (street->render(14, 10530, 6451, maps::Clock::now() + std::chrono::seconds(20)).png) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 10);
    EXPECT_EQ(street->renderCount(), 1);
    // Diagonally opposite the requested tile within the block that starts at 10530/6450; it was
    // never asked for.
    EXPECT_TRUE(street->inMemory(14, 10531, 6450));  // the whole block came out of that render
    // Outside the archive's range: the block fails, the single tile fails too, with the archive's words.
    auto outside = street->render(14, 100, 100, maps::Clock::now() + std::chrono::seconds(10));
    EXPECT_FALSE(outside.png);
    EXPECT_NE(outside.error.find("outside range"), std::string::npos) << outside.error;
    // The archive ends at zoom 14. Fetching from it directly shows that deeper zooms are refused
    // here, so choosing the parent tile is left to the renderer.
    auto tooDeep = bm->fetch(15, 0, 0);
    EXPECT_EQ(tooDeep.error, "basemap: zoom 15 outside archive range");
}

TEST(MapsTileStore, CapRemovesTheOldestTenth) {
    dravo::testing::TempDir dir;
    std::string err;
    auto db = db::Database::open(dir.file("map.mbtiles"), db::Kind::TileCache, err);
    ASSERT_TRUE(db) << err;
    db::createTileCacheSchema(*db);
    maps::TileStore store(db.get());
    // 200 tiles of 4000 bytes make 800000 bytes of tile data, far over the cap of 1 byte used
    // below. One pass still removes just a tenth, 20 tiles, leaving 180.
    std::string blob(4000, 'x');
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(store.put(10, i, 5, "street_local", blob, err)) << err;
    ASSERT_EQ(store.count(), 200);
    store.enforceCap(1);  // far above the cap
    EXPECT_EQ(store.count(), 180);
    EXPECT_FALSE(store.get(10, 0, 5, "street_local").has_value());  // the oldest went first
    EXPECT_TRUE(store.get(10, 199, 5, "street_local").has_value());
    store.enforceCap(1);  // at most once a minute
    EXPECT_EQ(store.count(), 180);
    // The opposite case, through a second store on the same database: a cap of 2^40 bytes is far
    // above what is stored, so nothing may be removed.
    maps::TileStore roomy(db.get());
    roomy.enforceCap(int64_t{1} << 40);
    EXPECT_EQ(roomy.count(), 180);
    EXPECT_EQ(store.clearAll(err), 180);
    EXPECT_EQ(store.count(), 0);
}

TEST(MapsRemote, PatternsAndSniffing) {
    // Three different numbers, so a mix-up of zoom, column and row would show in the result.
    EXPECT_EQ(maps::expandPattern("https://t/{z}/{x}/{y}.png", 3, 4, 5), "https://t/3/4/5.png");
    EXPECT_EQ(maps::expandPattern("https://{s}.t/{z}/{y}/{x}", 3, 1, 1), "https://c.t/3/1/1");
    EXPECT_EQ(maps::canonicalLayer("nonsense"), "hot");
    EXPECT_EQ(maps::canonicalLayer("terrain"), "terrain");
    // The length is given explicitly, so the string holds exactly these four bytes and no more are
    // needed to recognise a JPEG.
    EXPECT_EQ(maps::sniffImageType(std::string("\xff\xd8\xff\xe0", 4)), "image/jpeg");
    EXPECT_EQ(maps::sniffImageType("GIF89a..."), "image/gif");
    // A WebP file starts with RIFF, then four bytes of size, then WEBP; "1234" fills the place of
    // the size.
    EXPECT_EQ(maps::sniffImageType("RIFF1234WEBPVP8 "), "image/webp");
    EXPECT_EQ(maps::sniffImageType("<html>"), "");
    maps::Bbox b;
    // An empty string means success here; otherwise the return value is the error text. The order
    // is south, west, north, east, so the third number becomes north.
    EXPECT_EQ(maps::parseBbox("35.6,51.3,35.8,51.5", b), "");
    EXPECT_EQ(b.north, 35.8);
    EXPECT_NE(maps::parseBbox("35.8,51.3,35.6,51.5", b), "");  // south above north
}

}  // namespace

// Draws the demonstration basemap's known city-centre tile with the carried street style, and keeps
// the pictures under the test output for a person to look at.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "maprender/renderer.h"
#include "maprender/street_kit.h"
#include "maprender/tile_math.h"

using namespace dravo::maprender;

namespace {

// Reads tiles from one read-only SQLite handle and closes it on destruction. Call ok() first,
// because fetch() uses the handle without checking it.
class MbtilesSource {
public:
    explicit MbtilesSource(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) db_ = nullptr;
    }
    ~MbtilesSource() { sqlite3_close(db_); }
    bool ok() const { return db_ != nullptr; }
    // No matching row leaves found false and bytes empty, so a missing tile can be told from a
    // stored one of zero length.
    TileData fetch(int z, int x, int y) {
        TileData d;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "SELECT tile_data FROM tiles WHERE zoom_level=? AND tile_column=? AND tile_row=?", -1, &st, nullptr);
        sqlite3_bind_int(st, 1, z);
        sqlite3_bind_int(st, 2, x);
        // MBTiles numbers rows from the south while y counts from the north, so row 6451 at zoom
        // 14 is looked up as 16383 - 6451 = 9932.
        sqlite3_bind_int(st, 3, flipRow(y, z));
        if (sqlite3_step(st) == SQLITE_ROW) {
            d.found = true;
            // The length is passed because the blob is binary and may hold zero bytes. The copy
            // must be made before the finalize below, which releases SQLite's memory.
            d.bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
        }
        sqlite3_finalize(st);
        return d;
    }

private:
    sqlite3* db_ = nullptr;
};

void keep(const std::string& name, const std::string& png) {
    std::filesystem::create_directories(MAPRENDER_TEST_OUTPUT);
    std::ofstream(std::string(MAPRENDER_TEST_OUTPUT) + "/" + name, std::ios::binary) << png;
}

TEST(DemoBasemap, KnownTileRendersAsAStreetMap) {
    auto kit = loadEmbeddedStreetKit();
    ASSERT_TRUE(kit.ok()) << kit.error;
    // One failure per warning, without stopping, so a single run lists them all.
    for (const auto& w : kit.value->warnings) ADD_FAILURE() << "street style: " << w;
    MbtilesSource mb(DRAVO_DEMO_BASEMAP);
    ASSERT_TRUE(mb.ok());
    std::mutex m;
    TileRenderContext ctx;
    ctx.style = kit.value->style.get();
    ctx.fonts = kit.value->fonts.get();
    ctx.sprite = kit.value->sprite.get();
    // Captures the source and the mutex by reference, so both must outlive every render. The lock
    // lets only one query at a time use the shared statement path and handle.
    ctx.source = [&](int z, int x, int y) {
        std::lock_guard lock(m);
        return mb.fetch(z, x, y);
    };
    struct Shot {
        int z, x, y, span;
        const char* name;
    };
    // All shots cover the same spot: 42122 / 4 and 25806 / 4 fall in tile 10530, 6451 at zoom 14,
    // which in turn lies in 2632, 1612 at zoom 12 and 658, 403 at zoom 10.
    for (const Shot& s : {Shot{14, 10530, 6451, 1, "z14-10530-6451.png"}, Shot{14, 10530, 6450, 2, "z14-block-10530-6450.png"},
                          Shot{16, 42122, 25806, 1, "z16-42122-25806.png"}, Shot{12, 2632, 1612, 1, "z12-2632-1612.png"},
                          Shot{10, 658, 403, 1, "z10-658-403.png"}}) {
        TileRenderContext c = ctx;
        auto out = renderTilePngs(c, s.z, s.x, s.y, s.span);
        ASSERT_TRUE(out.ok()) << out.error;
        if (s.span == 1) {
            keep(s.name, out.value[0]);
        } else {
            // Keep the block as one picture too.
            RenderRequest req;
            req.zoom = s.z;
            req.width = req.height = 512;
            double n = 1 << s.z;
            // Adding 1 to the top-left tile gives the corner its four tiles share, here 10531 /
            // 16384 of the world's width.
            req.centerLng = unitXToLng((s.x + 1) / n);
            req.centerLat = unitYToLat((s.y + 1) / n);
            req.style = ctx.style;
            req.source = ctx.source;
            req.fonts = ctx.fonts;
            req.sprite = ctx.sprite;
            auto img = render(req);
            ASSERT_TRUE(img.ok());
            keep(s.name, encodePng(img.value).value);
        }
        EXPECT_GT(out.value[0].size(), 5000u) << s.name << ": a street map has detail";
    }
}

}  // namespace

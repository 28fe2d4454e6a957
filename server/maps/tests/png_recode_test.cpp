// Re-encoding cached street tiles: only ever the same pixels (read back by this decoder and by libpng,
// through Cairo, which knows nothing of it), smaller, never tried twice, and nothing from a damaged file.
// In the tile cache: the smaller bytes replace the entry and the stored copy only while they still hold
// what was re-encoded, and a sender holding the old bytes keeps them whole.
#include <cairo.h>
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "db/database.h"
#include "db/schema.h"
#include "maprender/renderer.h"
#include "maprender/street_kit.h"
#include "maps/basemap.h"
#include "maps/map_service.h"
#include "maps/png_cache.h"
#include "maps/png_recode.h"
#include "maps/street_tiles.h"
#include "maps/tile_store.h"
#include "tests/test_server.h"

using namespace dravo;

namespace {

// Cairo's own PNG reader (libpng): its premultiplied pixels, or empty when it cannot read the file.
std::vector<uint32_t> cairoPixels(const std::string& png) {
    struct Reader {
        const std::string* s;
        size_t at = 0;
    } reader{&png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
        [](void* closure, unsigned char* data, unsigned int length) {
            auto* r = static_cast<Reader*>(closure);
            if (r->s->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(data, r->s->data() + r->at, length);
            r->at += length;
            return CAIRO_STATUS_SUCCESS;
        },
        &reader);
    std::vector<uint32_t> out;
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(surface);
        int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
        int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t p;
                std::memcpy(&p, data + static_cast<size_t>(y) * stride + x * 4, 4);
                out.push_back(p);
            }
    }
    cairo_surface_destroy(surface);
    return out;
}

// The re-encoding of `png` is smaller, reads back to the very same pixels (here and in libpng) and is
// not taken for one of the renderer's quick encodings. A flat tile the renderer already wrote as a
// palette of a few hundred bytes may have nothing smaller.
void expectSamePixelsSmaller(const std::string& png, const std::string& what) {
    auto before = maps::decodePng(png);
    ASSERT_TRUE(before) << what;
    auto smaller = maps::recompressPng(png);
    if (!smaller && png.size() < 400 && static_cast<unsigned char>(png[25]) == 3) return;
    ASSERT_TRUE(smaller) << what;
    EXPECT_LT(smaller->size(), png.size()) << what;
    auto after = maps::decodePng(*smaller);
    ASSERT_TRUE(after) << what;
    EXPECT_EQ(after->width, before->width) << what;
    EXPECT_EQ(after->height, before->height) << what;
    EXPECT_TRUE(after->rgba == before->rgba) << what;
    auto libpngBefore = cairoPixels(png), libpngAfter = cairoPixels(*smaller);
    EXPECT_EQ(libpngBefore.size(), static_cast<size_t>(before->width) * before->height) << what;
    EXPECT_TRUE(libpngAfter == libpngBefore) << what;
    EXPECT_TRUE(maps::quicklyCompressed(png)) << what;
    EXPECT_FALSE(maps::quicklyCompressed(*smaller)) << what;
}

std::shared_ptr<maps::Basemap> openBasemap(const std::string& dir) {
    std::string path = dir + "/b.mbtiles";
    std::ofstream(path, std::ios::binary) << maps::builtInBasemap();
    auto bm = std::make_shared<maps::Basemap>(path);
    bm->open(maps::Expectations{}, "test");
    return bm;
}

TEST(MapsPngRecode, RenderedStreetTilesKeepTheirPixelsInFewerBytes) {
    dravo::testing::TempDir dir;
    auto bm = openBasemap(dir.path());
    ASSERT_TRUE(bm->available()) << bm->info().reason;
    auto kit = maprender::loadEmbeddedStreetKit();
    ASSERT_TRUE(kit.ok());
    maprender::DecodedTileCache cache(64);
    maprender::TileRenderContext ctx;
    ctx.style = kit.value->style.get();
    ctx.fonts = kit.value->fonts.get();
    ctx.sprite = kit.value->sprite.get();
    ctx.cache = &cache;
    ctx.source = [bm](int z, int x, int y) { return bm->fetch(z, x, y); };
    // The dense city centre, a deeper block, and an almost empty low zoom.
    struct Block {
        int z, x, y;
    };
    for (Block b : {Block{14, 10530, 6450}, Block{16, 42122, 25806}, Block{12, 2632, 1612}}) {
        auto pngs = maprender::renderTilePngs(ctx, b.z, b.x, b.y, 2);
        ASSERT_TRUE(pngs.ok()) << pngs.error;
        for (size_t i = 0; i < pngs.value.size(); ++i)
            expectSamePixelsSmaller(pngs.value[i], std::to_string(b.z) + "/" + std::to_string(b.x) + "/" + std::to_string(b.y) + " #" +
                                                       std::to_string(i));
    }
}

// A picture from pixel values as Cairo keeps them (premultiplied ARGB words), PNG-encoded by the renderer.
std::string rendererPng(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
    maprender::Image img;
    img.width = w;
    img.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.pixels.push_back(pixel(x, y));
    auto png = maprender::encodePng(img);
    EXPECT_TRUE(png.ok()) << png.error;
    return png.value;
}

uint32_t argb(unsigned a, unsigned r, unsigned g, unsigned b) {
    return a << 24 | (r * a / 255) << 16 | (g * a / 255) << 8 | (b * a / 255);
}

TEST(MapsPngRecode, EveryKindOfPictureRoundTrips) {
    std::mt19937 rng(11);
    struct Case {
        const char* name;
        int w, h;
        std::function<uint32_t(int, int)> pixel;
    };
    const std::vector<Case> cases = {
        // Up to 256 colours: a palette.
        {"one colour", 256, 256, [](int, int) { return argb(255, 242, 239, 233); }},
        {"stripes of 200 colours", 256, 256, [](int x, int y) { return argb(255, (x * 7 + y) % 200, 90, 40); }},
        {"few colours, some see-through", 256, 256,
         [](int x, int y) { return (x / 16 + y / 16) % 3 == 0 ? argb(0, 0, 0, 0) : (x + y) % 5 == 0 ? argb(128, 200, 10, 10) : argb(255, 10, 120, 250); }},
        // More: RGB, or RGBA where something shows through.
        {"gradients and noise", 256, 256, [&](int x, int y) { return argb(255, x, y, (x * y + rng() % 4) & 255); }},
        {"translucent gradients", 256, 256, [](int x, int y) { return argb(1 + (x + y) % 255, x, 255 - y, (x ^ y) & 255); }},
        // Odd shapes: one column, one row, one pixel.
        {"one column", 1, 300, [](int, int y) { return argb(255, y % 256, 3, 4); }},
        {"one row", 300, 1, [&](int x, int) { return argb(255, x % 256, rng() & 255, 4); }},
    };
    for (const auto& c : cases) {
        std::string png = rendererPng(c.w, c.h, c.pixel);
        auto before = maps::decodePng(png);
        ASSERT_TRUE(before) << c.name;
        ASSERT_TRUE(cairoPixels(png).size() == static_cast<size_t>(c.w) * c.h) << c.name;
        auto smaller = maps::recompressPng(png);
        if (!smaller) continue;  // nothing smaller found is an answer too; never a different picture
        EXPECT_LT(smaller->size(), png.size()) << c.name;
        auto after = maps::decodePng(*smaller);
        ASSERT_TRUE(after) << c.name;
        EXPECT_TRUE(*after == *before) << c.name;
        EXPECT_TRUE(cairoPixels(*smaller) == cairoPixels(png)) << c.name;
    }
    // The few-coloured pictures always shrink, and their second encoding is not tried again (the flat
    // one the renderer already writes in a few hundred bytes).
    EXPECT_LT(rendererPng(cases[0].w, cases[0].h, cases[0].pixel).size(), 400u);
    for (int i : {1, 2}) {
        std::string png = rendererPng(cases[i].w, cases[i].h, cases[i].pixel);
        auto smaller = maps::recompressPng(png);
        ASSERT_TRUE(smaller) << cases[i].name;
        EXPECT_FALSE(maps::quicklyCompressed(*smaller));
    }
}

TEST(MapsPngRecode, DamagedOrForeignFilesAreLeftAlone) {
    std::string png = rendererPng(64, 64, [](int x, int y) { return argb(255, x * 4, y * 4, 9); });
    ASSERT_TRUE(maps::decodePng(png));
    std::string badCrc = png;
    badCrc[40] ^= 0x01;  // inside the image data: its checksum no longer matches
    std::string deep = png;
    deep[24] = 16;  // sixteen bits a channel, the header's checksum made right again
    uint32_t crc = libdeflate_crc32(0, deep.data() + 12, 17);
    for (int i = 0; i < 4; ++i) deep[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"empty", ""},
        {"not a PNG", "GIF89a not at all a png file"},
        {"signature only", png.substr(0, 8)},
        {"cut in the image data", png.substr(0, png.size() / 2)},
        {"no IEND", png.substr(0, png.size() - 12)},
        {"bad checksum", badCrc},
        {"sixteen bits", deep},
    };
    for (const auto& [name, bytes] : bad) {
        EXPECT_FALSE(maps::decodePng(bytes)) << name;
        EXPECT_FALSE(maps::recompressPng(bytes)) << name;
        EXPECT_FALSE(maps::quicklyCompressed(bytes) && maps::recompressPng(bytes)) << name;
    }
}

TEST(MapsPngCache, ReplaceOnlyWhileTheEntryHoldsWhatWasReencoded) {
    maps::PngCache cache(2);
    auto a = std::make_shared<const std::string>("first"), b = std::make_shared<const std::string>("second");
    auto smaller = std::make_shared<const std::string>("1st");
    cache.put("k", a);
    EXPECT_FALSE(cache.replaceIf("k", b, smaller));  // drawn again meanwhile: not ours to replace
    EXPECT_FALSE(cache.replaceIf("other", a, smaller));
    EXPECT_TRUE(cache.holds("k", a));
    EXPECT_TRUE(cache.replaceIf("k", a, smaller));
    EXPECT_EQ(cache.get("k"), smaller);
    EXPECT_EQ(*a, "first");  // a sender still holding the old bytes has them whole
    // A replacement keeps the entry's age, and holds() is no use: "k" is still the oldest.
    cache.put("j", b);
    EXPECT_TRUE(cache.holds("k", smaller));
    cache.put("i", b);
    EXPECT_EQ(cache.get("k"), nullptr);
    cache.put("k", a);
    cache.clear();
    EXPECT_FALSE(cache.replaceIf("k", a, smaller));
}

TEST(MapsTileStore, ReplaceIfSwapsOnlyTheBytesItWasGiven) {
    dravo::testing::TempDir dir;
    std::string err;
    auto db = db::Database::open(dir.file("map.mbtiles"), db::Kind::TileCache, err);
    ASSERT_TRUE(db) << err;
    db::createTileCacheSchema(*db);
    maps::TileStore store(db.get());
    const std::string first = "\x89PNG-first", other = "\x89PNG-other", smaller = "\x89PNG-1";
    ASSERT_TRUE(store.put(14, 1, 2, maps::kStreetLayer, first, err)) << err;
    ASSERT_TRUE(store.put(14, 2, 2, maps::kStreetLayer, other, err)) << err;
    EXPECT_FALSE(store.replaceIf(14, 1, 2, maps::kStreetLayer, other, smaller, err));  // holds other bytes
    EXPECT_FALSE(store.replaceIf(14, 9, 9, maps::kStreetLayer, first, smaller, err));  // no such tile
    EXPECT_FALSE(store.replaceIf(14, 1, 2, "hot", first, smaller, err));               // another layer
    EXPECT_EQ(store.get(14, 1, 2, maps::kStreetLayer), first);
    EXPECT_TRUE(store.replaceIf(14, 1, 2, maps::kStreetLayer, first, smaller, err)) << err;
    EXPECT_EQ(store.get(14, 1, 2, maps::kStreetLayer), smaller);
    EXPECT_EQ(store.get(14, 2, 2, maps::kStreetLayer), other);
    EXPECT_EQ(store.count(), 2);
    // The replaced tile kept its age: the cap still takes it first.
    store.enforceCap(1);
    EXPECT_FALSE(store.get(14, 1, 2, maps::kStreetLayer).has_value());
    EXPECT_TRUE(store.get(14, 2, 2, maps::kStreetLayer).has_value());
}

TEST(MapsStreetTiles, CachedTilesAreReencodedOffTheRequestAndStoredSo) {
    dravo::testing::TempDir dir;
    auto bm = openBasemap(dir.path());
    ASSERT_TRUE(bm->available()) << bm->info().reason;
    auto kit = maprender::loadEmbeddedStreetKit();
    ASSERT_TRUE(kit.ok());
    std::string err;
    auto db = db::Database::open(dir.file("map.mbtiles"), db::Kind::TileCache, err);
    ASSERT_TRUE(db) << err;
    db::createTileCacheSchema(*db);
    maps::TileStore store(db.get());
    auto source = [bm](int z, int x, int y) { return bm->fetch(z, x, y); };
    auto street = std::make_shared<maps::StreetTiles>(kit.value, source, &store, nullptr, 2);
    auto drawn = street->render(14, 10530, 6451, maps::Clock::now() + std::chrono::seconds(30));
    ASSERT_TRUE(drawn.png) << drawn.error;
    // What a request answered with: held, as a sender holds it, while the entry is replaced.
    const std::string original = *drawn.png;
    ASSERT_TRUE(street->waitForRecodes(maps::Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(street->recodeCount(), 4);  // the whole 2 x 2 block
    EXPECT_EQ(*drawn.png, original);
    auto now = street->cached(14, 10530, 6451);
    ASSERT_TRUE(now);
    EXPECT_LT(now->size(), original.size());
    EXPECT_TRUE(*maps::decodePng(*now) == *maps::decodePng(original));
    EXPECT_EQ(store.get(14, 10530, 6451, maps::kStreetLayer), *now);
    // From the store into a fresh memory cache: already re-encoded, so not tried again.
    auto later = std::make_shared<maps::StreetTiles>(kit.value, source, &store, nullptr, 2);
    auto reread = later->cached(14, 10530, 6451);
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, *now);
    ASSERT_TRUE(later->waitForRecodes(maps::Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(later->recodeCount(), 0);
    // A quickly encoded tile read from the store is re-encoded in memory and in the store.
    std::string err2;
    ASSERT_TRUE(store.put(14, 10531, 6451, maps::kStreetLayer, original, err2)) << err2;
    auto quick = later->cached(14, 10531, 6451);
    ASSERT_TRUE(quick);
    ASSERT_TRUE(later->waitForRecodes(maps::Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(later->recodeCount(), 1);
    EXPECT_LT(store.get(14, 10531, 6451, maps::kStreetLayer)->size(), original.size());
}

}  // namespace

/*
 * Feeds the tile decoder good, broken and randomly damaged bytes. sampleTile() builds one tile
 * with points, lines and polygons in single and multiple forms, and the tests either check what
 * comes back or spoil a copy of it. Faults the builder cannot express, such as a tag without a
 * matching key, are written field by field with protozero. The size limit on decompression is
 * tested separately from tile decoding.
 */
#include <gtest/gtest.h>

#include <random>

#include "maprender/mvt.h"
#include "mvt_builder.h"

using namespace dravo::maprender;
using namespace dravo::maprender::test;

namespace {

std::string sampleTile() {
    TestLayer roads{"transportation", {}};
    roads.features.push_back({2, {{{0, 0}, {100, 50}, {200, 50}}}, {{"class", std::string("primary")}, {"lanes", int64_t{4}}}, 7});
    roads.features.push_back({2, {{{0, 0}, {10, 10}}, {{20, 20}, {30, 30}}}, {{"oneway", true}}, std::nullopt});
    TestLayer water{"water", {}};
    // The second ring runs the opposite way round to square(), which is what marks it as a hole in
    // the first.
    water.features.push_back({3, {square(0, 0, 100, 100), {{20, 20}, {20, 80}, {80, 80}, {80, 20}, {20, 20}}}, {{"class", std::string("lake")}}, 1});
    // Two rings with the same winding are two outer rings, so this decodes as a MultiPolygon.
    water.features.push_back({3, {square(0, 0, 10, 10), square(50, 50, 60, 60)}, {{"area", 12.5}}, 2});
    TestLayer places{"place", {}};
    places.features.push_back({1, {{{5, 6}}}, {{"name", std::string("تهران")}}, 9});
    places.features.push_back({1, {{{1, 1}, {2, 2}}}, {}, std::nullopt});
    return encodeTile({roads, water, places});
}

TEST(Mvt, DecodesPlainAndGzipAlike) {
    std::string plain = sampleTile();
    // The same call must accept both forms, so the decoder has to recognise gzip from the bytes
    // alone.
    for (const std::string& bytes : {plain, gzip(plain)}) {
        auto t = decodeTile(bytes);
        ASSERT_TRUE(t.ok()) << t.error;
        ASSERT_EQ(t.value.layers.size(), 3u);
        const Layer* roads = t.value.layer("transportation");
        ASSERT_NE(roads, nullptr);
        ASSERT_EQ(roads->features.size(), 2u);
        const Feature& f = roads->features[0];
        EXPECT_EQ(f.id.value_or(0), 7u);
        ASSERT_EQ(f.geometry.size(), 1u);
        ASSERT_EQ(f.geometry[0].size(), 3u);
        // The stored steps (100, 50) and (100, 0) must be summed back to the absolute point (200,
        // 50).
        EXPECT_EQ(f.geometry[0][2].x, 200);
        EXPECT_EQ(f.geometry[0][2].y, 50);
        ASSERT_NE(roads->property(f, "class"), nullptr);
        EXPECT_EQ(*roads->property(f, "class")->asString(), "primary");
        EXPECT_EQ(*roads->property(f, "lanes")->asNumber(), 4);
        EXPECT_EQ(roads->property(f, "missing"), nullptr);
        EXPECT_STREQ(geometryTypeName(f), "LineString");
        EXPECT_STREQ(geometryTypeName(roads->features[1]), "MultiLineString");
        const Layer* water = t.value.layer("water");
        EXPECT_STREQ(geometryTypeName(water->features[0]), "Polygon");  // outer ring with a hole
        EXPECT_STREQ(geometryTypeName(water->features[1]), "MultiPolygon");
        // A negative area is how a hole shows its reversed winding.
        EXPECT_LT(ringArea(water->features[0].geometry[1]), 0);
        const Layer* places = t.value.layer("place");
        EXPECT_STREQ(geometryTypeName(places->features[0]), "Point");
        EXPECT_STREQ(geometryTypeName(places->features[1]), "MultiPoint");
    }
}

TEST(Mvt, MalformedTilesAreErrors) {
    std::string good = sampleTile();
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badTag;  // a feature tag that points past the layer's keys
    {
        protozero::pbf_writer tile(badTag);
        std::string lbuf;
        protozero::pbf_writer layer(lbuf);
        layer.add_string(1, "l");
        std::string fbuf;
        protozero::pbf_writer feat(fbuf);
        // Key index 5 and value index 0, in a layer that has neither table.
        std::vector<uint32_t> tags{5, 0};
        feat.add_packed_uint32(2, tags.begin(), tags.end());
        layer.add_message(2, fbuf);
        layer.add_uint32(5, 4096);
        tile.add_message(3, lbuf);
    }
    std::string badCommand;  // LineTo with more points than data
    {
        protozero::pbf_writer tile(badCommand);
        std::string lbuf;
        protozero::pbf_writer layer(lbuf);
        layer.add_string(1, "l");
        std::string fbuf;
        protozero::pbf_writer feat(fbuf);
        feat.add_enum(3, 2);
        // MoveTo to (1, 1), then a LineTo that claims 50 points. That needs 100 parameters, but
        // only two follow, so the decoder must check the count against what is left.
        std::vector<uint32_t> cmds{(1 << 3) | 1, 2, 2, (50 << 3) | 2, 1, 1};
        feat.add_packed_uint32(4, cmds.begin(), cmds.end());
        layer.add_message(2, fbuf);
        tile.add_message(3, lbuf);
    }
    std::string zeroExtent = encodeTile({TestLayer{"l", {}, 0}});
    std::string gz = gzip(good);
    // Cutting 10 bytes removes the 8-byte gzip trailer and the end of the compressed data. The
    // garbage row is the reverse: its gzip wrapper is valid, so the failure has to come from
    // decoding the contents.
    std::vector<Case> cases = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"text", "this is not a tile at all, just some words"},
        {"bad tag index", badTag},
        {"runaway command", badCommand},
        {"zero extent", zeroExtent},
        {"truncated gzip", gz.substr(0, gz.size() - 10)},
        {"gzip of garbage", gzip("\xff\xff\xff\xff garbage")},
    };
    for (const auto& c : cases) {
        auto t = decodeTile(c.bytes);
        EXPECT_FALSE(t.ok()) << c.what;
        EXPECT_FALSE(t.error.empty()) << c.what;
    }
}

// Damage may land where it leaves a valid tile, so success is accepted; a failure must still carry
// a message.
TEST(Mvt, RandomDamageNeverCrashes) {
    std::string good = sampleTile();
    // A fixed seed repeats the same damage on every run, so a failure can be reproduced.
    std::mt19937 rng(42);
    for (int i = 0; i < 2000; ++i) {
        std::string bad = good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) bad[rng() % bad.size()] = static_cast<char>(rng() & 0xFF);
        // About one tile in three is also cut short, possibly to nothing.
        if (rng() % 3 == 0) bad.resize(rng() % bad.size());
        auto t = decodeTile(bad);  // either decodes or explains; must not crash
        if (!t.ok()) {
            EXPECT_FALSE(t.error.empty());
        }
    }
}

// The limit applies to the output, not the input: a megabyte of one letter packs very small but
// must stop at 1000 bytes. The default limit has to let the same data through.
TEST(Mvt, InflateRefusesOversizedOutput) {
    std::string big(1 << 20, 'a');
    auto r = inflateData(gzip(big), 1000);
    EXPECT_FALSE(r.ok());
    auto ok = inflateData(gzip(big));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.value.size(), big.size());
}

}  // namespace

/*
 * Draws small hand-built vector tiles with the map renderer and checks the result by sampling
 * pixels. A typical test fills a Fixture with encoded tiles, parses a style from JSON text, and
 * calls renderTile, which centres a request on one tile so that tile units map simply to pixels.
 * Label tests add the embedded fonts, and the sprite tests build their icon sheet with Cairo. The
 * last tests skip the renderer and feed made-up pictures to the PNG encoder, then decode the bytes
 * with Cairo and compare pixels. Tests share constants and helpers but build their own fixtures.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "maprender/renderer.h"
#include "maprender/sprite.h"
#include "maprender/street_kit.h"
#include "maprender/style.h"
#include "maprender/tile_math.h"
#include "mvt_builder.h"

using namespace dravo::maprender;
using namespace dravo::maprender::test;

namespace {

// Must stay below 2^14 = 16384 to lie inside the world at zoom 14. One test looks for these three
// numbers written out as text in an error message, so a change here has to be made there too.
constexpr int kZ = 14, kX = 10530, kY = 6451;

// Takes layer objects already joined by commas and wraps them in the smallest style document. A
// parse failure is recorded with EXPECT because ASSERT returns without a value and so cannot be
// used in a function that returns one.
std::shared_ptr<const Style> style(const std::string& layersJson) {
    auto r = parseStyle(R"({"version": 8, "layers": [)" + layersJson + "]}");
    EXPECT_TRUE(r.ok()) << r.error;
    return r.value;
}

// Opaque white, so a pixel that nothing else painted reads as {1, 1, 1, 1}. It carries no trailing
// comma: callers that add layers start their text with one.
const std::string kBackground = R"({"id": "bg", "type": "background", "paint": {"background-color": "#ffffff"}})";

// An in-memory tile store keyed by zoom, column and row, which also notes the keys it was asked
// for.
struct Fixture {
    std::map<std::tuple<int, int, int>, std::string> tiles;
    std::set<std::tuple<int, int, int>> asked;
    // The returned function holds a pointer to this Fixture, so the Fixture must outlive every
    // request that uses it. Tiles added or replaced after the call are still seen, since the map
    // is looked up on each request.
    TileSource source() {
        return [this](int z, int x, int y) {
            asked.insert({z, x, y});
            TileData d;
            auto it = tiles.find({z, x, y});
            // For an unknown key the default TileData goes back with no error set. That is how a
            // missing tile is told apart from a failing source.
            if (it != tiles.end()) {
                d.bytes = it->second;
                d.found = true;
            }
            return d;
        };
    }
};

// Draws the picture that covers exactly one tile. The half added to x and y aims at the tile's
// middle: at zoom 14, column 10530 gives 10530.5 / 16384, about 0.6427 of the way across the
// world. Style, fonts and sprite are passed as plain pointers, so the caller keeps them alive
// during the call.
Result<Image> renderTile(const Style& s, Fixture& fx, int z, int x, int y, const FontManager* fonts = nullptr,
                         const Sprite* sprite = nullptr) {
    RenderRequest req;
    const double n = std::pow(2.0, z);
    req.centerLng = unitXToLng((x + 0.5) / n);
    req.centerLat = unitYToLat((y + 0.5) / n);
    req.zoom = z;
    req.style = &s;
    req.source = fx.source();
    req.fonts = fonts;
    req.sprite = sprite;
    return render(req);
}

// Compares channel by channel, alpha included. The default tolerance of 0.06 is about 15 steps out
// of 255, enough to absorb rounding but not a wrong colour.
bool near(Color c, Color want, double tol = 0.06) {
    return std::fabs(c.r - want.r) < tol && std::fabs(c.g - want.g) < tol && std::fabs(c.b - want.b) < tol &&
           std::fabs(c.a - want.a) < tol;
}

// Adds up the predicate's results as 0 or 1 over the whole picture, for tests that cannot say
// which exact pixels a glyph will cover.
int countPixels(const Image& img, const std::function<bool(Color)>& pred) {
    int n = 0;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) n += pred(img.at(x, y));
    return n;
}

// Loads the kit on the first call and keeps it in a static, so the returned reference stays valid
// for the rest of the run. If loading fails, callers get an empty manager and can stop with a
// clear message through their own check of empty().
const FontManager& embeddedFonts() {
    static std::shared_ptr<const StreetKit> kit = [] {
        auto r = loadEmbeddedStreetKit();
        return r.ok() ? r.value : nullptr;
    }();
    static FontManager empty;
    return kit ? *kit->fonts : empty;
}

// A tile is 4096 units across and the picture 256 pixels, so 16 units make a pixel. The lake
// covers pixels 0 to 128 on both axes and the river 128 to 256; the feature type 3 marks a
// polygon.
TEST(Render, FillsAndBackground) {
    Fixture fx;
    TestLayer water{"water", {}};
    water.features.push_back({3, {square(0, 0, 2048, 2048)}, {{"class", std::string("lake")}}});
    water.features.push_back({3, {square(2048, 2048, 4096, 4096)}, {{"class", std::string("river")}}});
    // Compressed here, while other tests hand over the encoded tile as it is, so the renderer has
    // to accept both forms.
    fx.tiles[{kZ, kX, kY}] = gzip(encodeTile({water}));
    auto s = style(kBackground + R"(, {"id": "lake", "type": "fill", "source-layer": "water",
        "filter": ["==", ["get", "class"], "lake"], "paint": {"fill-color": "#0000ff"}})");
    auto img = renderTile(*s, fx, kZ, kX, kY);
    ASSERT_TRUE(img.ok()) << img.error;
    ASSERT_EQ(img.value.width, 256);
    EXPECT_TRUE(near(img.value.at(20, 20), {0, 0, 1, 1}));
    EXPECT_TRUE(near(img.value.at(200, 200), {1, 1, 1, 1}));  // the river fails the filter
    // The top right quarter holds no feature at all, so this checks that the lake stops at its own
    // edge.
    EXPECT_TRUE(near(img.value.at(200, 20), {1, 1, 1, 1}));
}

// Multiplying the tile column and row by 4 picks the top left of the 16 zoom-16 tiles inside the
// zoom-14 one. It shows 1024 of the 4096 units over 256 pixels, 4 units a pixel, so the 512-unit
// square ends at pixel 128.
TEST(Render, ZoomSixteenScalesZoomFourteenData) {
    Fixture fx;
    TestLayer water{"water", {}};
    water.features.push_back({3, {square(0, 0, 512, 512)}, {}});  // 32 pixels square at zoom 14
    fx.tiles[{kZ, kX, kY}] = encodeTile({water});
    auto s = style(kBackground + R"(, {"id": "w", "type": "fill", "source-layer": "water", "paint": {"fill-color": "#ff0000"}})");
    auto img = renderTile(*s, fx, 16, kX * 4, kY * 4);
    ASSERT_TRUE(img.ok()) << img.error;
    // The data has to come from zoom 14 although the picture is at zoom 16. Checking the recorded
    // keys catches a renderer that asks for zoom-16 tiles, finds none and draws a blank.
    for (const auto& key : fx.asked) EXPECT_EQ(std::get<0>(key), 14);
    // The 32-pixel square is 128 pixels across at zoom 16.
    EXPECT_TRUE(near(img.value.at(5, 5), {1, 0, 0, 1}));
    // The samples at 125 and 131 sit three pixels either side of the edge at 128, clear of its
    // anti-aliased rim.
    EXPECT_TRUE(near(img.value.at(125, 125), {1, 0, 0, 1}));
    EXPECT_TRUE(near(img.value.at(131, 131), {1, 1, 1, 1}));
    EXPECT_TRUE(near(img.value.at(131, 5), {1, 1, 1, 1}));
}

TEST(Render, AboveTheSourceZoomLinesJustOutsideThePictureStillReachIn) {
    Fixture fx;
    TestLayer roads{"transportation", {}};
    // At zoom 16 the picture shows tile units 0-1024 of the zoom-14 tile, 4 units a pixel: this road runs
    // 10 pixels right of the picture and its 40-pixel stroke reaches 10 pixels in.
    roads.features.push_back({2, {{{1064, 0}, {1064, 1024}}}, {}});
    // A second road at 3000 / 4 = pixel 750, far too distant for its stroke to reach the picture.
    // It checks that such a line leaves no trace in the sampled pixels.
    roads.features.push_back({2, {{{3000, 0}, {3000, 1024}}}, {}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({roads});
    auto s = style(kBackground + R"(, {"id": "r", "type": "line", "source-layer": "transportation",
        "paint": {"line-color": "#000000", "line-width": 40}})");
    auto img = renderTile(*s, fx, 16, kX * 4, kY * 4);
    ASSERT_TRUE(img.ok()) << img.error;
    // The near road is centred on 1064 / 4 = pixel 266 and its half width is 20, so the stroke
    // begins at pixel 246. Pixel 252 must be dark and pixel 240 still white.
    EXPECT_TRUE(near(img.value.at(252, 128), {0, 0, 0, 1}));
    EXPECT_TRUE(near(img.value.at(240, 128), {1, 1, 1, 1}));
}

// The road runs at 2048 / 16 = row 128, the boundary between two pixel rows, and its 4-pixel
// stroke covers rows 126 to 129. Sampling row 128 therefore meets full colour rather than a
// blended edge.
TEST(Render, DashedLinesLeaveGaps) {
    Fixture fx;
    TestLayer roads{"transportation", {}};
    roads.features.push_back({2, {{{0, 2048}, {4096, 2048}}}, {}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({roads});
    auto solid = style(kBackground + R"(, {"id": "r", "type": "line", "source-layer": "transportation",
        "paint": {"line-color": "#000000", "line-width": 4}})");
    auto dashed = style(kBackground + R"(, {"id": "r", "type": "line", "source-layer": "transportation",
        "paint": {"line-color": "#000000", "line-width": 4, "line-dasharray": [2, 2]}})");
    auto a = renderTile(*solid, fx, kZ, kX, kY);
    auto b = renderTile(*dashed, fx, kZ, kX, kY);
    ASSERT_TRUE(a.ok() && b.ok());
    auto dark = [](Color c) { return c.r < 0.5; };
    int onSolid = 0, onDashed = 0, switches = 0;
    bool last = false;
    for (int x = 0; x < 256; ++x) {
        onSolid += dark(a.value.at(x, 128));
        bool d = dark(b.value.at(x, 128));
        onDashed += d;
        // The first pixel has no neighbour to compare with; without the x > 0 test a line that
        // starts with a dash would count one switch too many.
        if (x > 0 && d != last) ++switches;
        last = d;
    }
    EXPECT_EQ(onSolid, 256);
    EXPECT_NEAR(onDashed, 128, 12);  // dashes of 8 pixels, gaps of 8 (multiples of the width)
    // A dash and a gap take 16 pixels together, so 256 pixels hold 16 of each and about 31
    // switches. The dark count alone would also accept one long dash over half the row.
    EXPECT_GT(switches, 25);
}

// Features of one style layer that paint alike are drawn together; the same features each in a style
// layer of its own are drawn one by one. The two must look the same: see-through paint to the bit (it
// is never drawn together), opaque paint up to anti-aliasing where shapes meet.
struct AloneOrTogether {
    const char* name;
    const char* type;   // "fill" or "line"
    const char* paint;  // the paint object
    std::vector<TestFeature> features;
    // Set for see-through paint. It demands identical pictures, and it also says that overlaps
    // must look different from single cover.
    bool exact;
    std::vector<std::pair<int, int>> background, painted;  // pixels left as the background, pixels painted
    std::pair<int, int> once, twice;                         // a pixel under one shape, one under two
};

// Turns a ring the other way round without moving its outline. The argument is a copy, so the
// caller's ring is untouched.
std::vector<std::pair<int, int>> reversed(std::vector<std::pair<int, int>> ring) {
    std::reverse(ring.begin(), ring.end());
    return ring;
}

// Draws each set of shapes twice from the same tile, once through a single style layer and once
// through a layer per feature, and compares the two pictures pixel by pixel. Fixed sample points
// then check the first picture itself, since two equally wrong pictures would agree.
TEST(Render, FeaturesDrawnTogetherLookAsDrawnOneByOne) {
    // Tile units are 16 a pixel.
    const std::vector<TestFeature> holed = {
        // An outer ring with a hole (the hole turning the other way), and a second polygon over part of
        // the hole and part of the first polygon's body.
        {3, {square(256, 256, 2304, 2304), reversed(square(768, 768, 1792, 1792))}, {}},
        {3, {square(1280, 1280, 3328, 3328)}, {}},
        // A hole turning the same way as its outer ring still is a hole.
        {3, {square(2560, 256, 3840, 1280), square(2880, 576, 3520, 960)}, {}},
        // A lone ring turning the way holes do still fills.
        {3, {reversed(square(256, 2816, 1024, 3840))}, {}},
    };
    // The diagonal alone passes pixel (100, 100). Near pixel (65, 65) it meets both the first
    // almost level line, at y = 1043 units there, and the almost upright one at x = 1043, as 1043
    // / 16 is about 65.
    const std::vector<TestFeature> crossing = {
        {2, {{{0, 1024}, {4096, 1100}}, {{0, 3000}, {4096, 2900}}}, {}},
        {2, {{{1024, 0}, {1100, 4096}}}, {}},
        {2, {{{0, 0}, {4096, 4096}}}, {}},
        {2, {{{3000, 0}, {3000, 4096}}, {{3000, 4096}, {0, 2000}}}, {}},
    };
    // Sample points are pixels, 16 units each. Pixel 60 is unit 960, inside the first hole and
    // outside the second polygon; pixel 100 is unit 1600, in the hole but under the second
    // polygon; pixel 120 is unit 1920, under both bodies. The dashed case gives no painted pixels,
    // as a sample could fall in a gap, and names the same pixel for once and twice so that their
    // comparison holds trivially.
    const std::vector<AloneOrTogether> cases = {
        {"opaque fills with holes", "fill", R"({"fill-color": "#204080"})", holed, false,
         // the hole; the same-way hole; outside everything
         {{60, 60}, {200, 48}, {240, 140}, {150, 240}},
         // the second polygon over the hole; both polygons; each polygon alone
         {{100, 100}, {120, 120}, {30, 30}, {170, 30}, {40, 220}, {190, 190}}, {30, 30}, {120, 120}},
        {"see-through fills with holes", "fill", R"({"fill-color": "#204080", "fill-opacity": 0.5})", holed, true,
         {{60, 60}, {200, 48}}, {{100, 100}, {120, 120}, {40, 220}}, {30, 30}, {120, 120}},
        {"opaque lines crossing", "line", R"({"line-color": "#802010", "line-width": 5})", crossing, false, {{40, 10}}, {{100, 100}, {65, 65}}, {100, 100}, {65, 65}},
        {"opaque dashed lines crossing", "line", R"({"line-color": "#802010", "line-width": 3, "line-dasharray": [2, 1]})",
         crossing, false, {{40, 10}}, {}, {0, 0}, {0, 0}},
        {"see-through lines crossing", "line", R"({"line-color": "#802010", "line-width": 5, "line-opacity": 0.6})", crossing,
         true, {{40, 10}}, {{100, 100}, {65, 65}}, {100, 100}, {65, 65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx;
        TestLayer layer{"shapes", c.features};
        // Numbers the features from 0 so that the per-feature layers below can select them by
        // filter. Both pictures use this one tile, so the extra property cannot cause a difference
        // between them.
        for (size_t i = 0; i < layer.features.size(); ++i) layer.features[i].props.push_back({"n", static_cast<int64_t>(i)});
        fx.tiles[{kZ, kX, kY}] = encodeTile({layer});
        const std::string common = std::string(R"("type": ")") + c.type + R"(", "source-layer": "shapes", "paint": )" + c.paint;
        auto together = style(kBackground + R"(, {"id": "all", )" + common + "}");
        std::string each = kBackground;
        // Layers are appended in feature order, so the separate layers paint in the same sequence
        // as the features inside the single one. Both share the same type and paint text.
        for (size_t i = 0; i < layer.features.size(); ++i)
            each += R"(, {"id": "f)" + std::to_string(i) + R"(", "filter": ["==", ["get", "n"], )" + std::to_string(i) + "], " +
                    common + "}";
        auto oneByOne = style(each);
        auto a = renderTile(*together, fx, kZ, kX, kY);
        auto b = renderTile(*oneByOne, fx, kZ, kX, kY);
        ASSERT_TRUE(a.ok() && b.ok());
        int differing = 0;
        double worst = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                Color p = a.value.at(x, y), q = b.value.at(x, y);
                // The largest difference in one channel stands for the pixel, so a change in a
                // single channel is not averaged away by the other three.
                double d = std::max({std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b), std::fabs(p.a - q.a)});
                worst = std::max(worst, d);
                differing += d > 0;
            }
        if (c.exact) {
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_LE(worst, 0.2);        // anti-aliasing where two shapes meet, never a shape gained or lost
            EXPECT_LE(differing, 400);  // and only along such seams
        }
        for (auto [x, y] : c.background) EXPECT_TRUE(near(a.value.at(x, y), {1, 1, 1, 1})) << x << "," << y;
        // Uses a wider tolerance than the background check: a painted pixel has to differ from
        // white by at least 0.1 in some channel.
        for (auto [x, y] : c.painted) EXPECT_FALSE(near(a.value.at(x, y), {1, 1, 1, 1}, 0.1)) << x << "," << y;
        // See-through paint shows where shapes overlap; opaque paint does not.
        Color once = a.value.at(c.once.first, c.once.second), twice = a.value.at(c.twice.first, c.twice.second);
        // With the half-opaque fill, red falls from 1 to about 0.56 under one shape and to about
        // 0.34 under two, well beyond the 0.02 allowed. Opaque paint gives the same colour for
        // both pixels.
        EXPECT_EQ(near(once, twice, 0.02), !c.exact);
    }
}

// Both symbol layers put the same text at the same point, so the labels collide and there is room
// for one.
TEST(Render, FirstLabelAtASpotWins) {
    const FontManager& fonts = embeddedFonts();
    ASSERT_FALSE(fonts.empty()) << "the build carries no fonts";
    Fixture fx;
    TestLayer places{"place", {}};
    places.features.push_back({1, {{{2048, 2048}}}, {{"name", std::string("ونک")}}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({places});
    const std::string red = R"({"id": "red", "type": "symbol", "source-layer": "place",
        "layout": {"text-field": ["get", "name"], "text-size": 20}, "paint": {"text-color": "#ff0000"}})";
    const std::string blue = R"({"id": "blue", "type": "symbol", "source-layer": "place",
        "layout": {"text-field": ["get", "name"], "text-size": 20}, "paint": {"text-color": "#0000ff"}})";
    auto redPx = [](Color c) { return c.r > 0.8 && c.g < 0.3 && c.b < 0.3; };
    auto bluePx = [](Color c) { return c.b > 0.8 && c.r < 0.3 && c.g < 0.3; };
    // Trying both orders shows that the position in the style decides the winner and not the
    // colour or the layer's id. The loser must stay at or under 20 pixels of its colour, the
    // winner go above.
    for (bool redFirst : {true, false}) {
        auto s = style(kBackground + "," + (redFirst ? red + "," + blue : blue + "," + red));
        auto img = renderTile(*s, fx, kZ, kX, kY, &fonts);
        ASSERT_TRUE(img.ok()) << img.error;
        EXPECT_EQ(countPixels(img.value, redPx) > 20, redFirst);
        EXPECT_EQ(countPixels(img.value, bluePx) > 20, !redFirst);
    }
}

TEST(Render, LabelsThatWouldBeCutAtTheEdgeAreSkipped) {
    const FontManager& fonts = embeddedFonts();
    // Without fonts no text could be drawn, and the expected count of zero would pass while
    // proving nothing.
    ASSERT_FALSE(fonts.empty());
    Fixture fx;
    TestLayer places{"place", {}};
    // The point lies at 30 / 16, not quite 2 pixels from the left edge, so a word set around it
    // would run out of the picture.
    places.features.push_back({1, {{{30, 2048}}}, {{"name", std::string("تجریش")}}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({places});
    auto s = style(kBackground + R"(, {"id": "l", "type": "symbol", "source-layer": "place",
        "layout": {"text-field": ["get", "name"]}, "paint": {"text-color": "#000000"}})");
    auto img = renderTile(*s, fx, kZ, kX, kY, &fonts);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(countPixels(img.value, [](Color c) { return c.r < 0.5; }), 0);
}

TEST(Render, HaloIsDrawnUnderText) {
    const FontManager& fonts = embeddedFonts();
    ASSERT_FALSE(fonts.empty());
    Fixture fx;
    TestLayer roads{"transportation_name", {}};
    // A sloping road carries the label, and its name mixes right-to-left letters with digits, so
    // the text goes through both directions.
    roads.features.push_back({2, {{{200, 3000}, {3900, 1000}}}, {{"name", std::string("خیابان انقلاب 12")}}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({roads});
    auto s = style(kBackground + R"(, {"id": "l", "type": "symbol", "source-layer": "transportation_name",
        "layout": {"text-field": ["get", "name"], "text-size": 14},
        "paint": {"text-color": "#000000", "text-halo-color": "#00ff00", "text-halo-width": 2}})");
    auto img = renderTile(*s, fx, kZ, kX, kY, &fonts);
    ASSERT_TRUE(img.ok());
    EXPECT_GT(countPixels(img.value, [](Color c) { return c.g > 0.8 && c.r < 0.3; }), 50);
    // A halo painted after the glyphs would cover them with green. Requiring black pixels as well
    // as green ones is what checks the order of the two.
    EXPECT_GT(countPixels(img.value, [](Color c) { return c.r < 0.2 && c.g < 0.2 && c.b < 0.2; }), 20);
}

// Encodes a surface to PNG bytes in memory. Cairo hands the data over in pieces, which the
// callback appends to the string behind the closure pointer; the lambda captures nothing, as it
// must convert to a plain C function pointer.
std::string pngOf(cairo_surface_t* s) {
    std::string out;
    cairo_surface_write_to_png_stream(
        s, [](void* c, const unsigned char* d, unsigned n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    return out;
}

TEST(Render, SdfIconsAreTintedAndPlainIconsDrawnAsTheyAre) {
    // Sheet: a 40x40 SDF disc (alpha falls off with distance from the centre) and a 20x20 plain magenta square.
    cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 60, 40);
    // Cairo requires a flush before its pixel memory is touched directly and a mark_dirty
    // afterwards, so that drawing and direct writes do not miss each other.
    cairo_surface_flush(sheet);
    auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(sheet));
    // The stride comes in bytes and may include padding, so rows are stepped by it, converted to
    // 32-bit pixels, rather than by the width.
    int stride = cairo_image_surface_get_stride(sheet) / 4;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            double d = 12 - std::hypot(x + 0.5 - 20, y + 0.5 - 20);  // positive inside a disc of radius 12
            // Alpha equals kSdfEdge on the disc's rim and changes by 0.08 per pixel. In the corner
            // d is about -15.6, which takes about 1.25 off, and the clamp stops such values from
            // wrapping when converted. The colour channels repeat alpha because ARGB32 is
            // premultiplied, making this white at varying cover.
            uint32_t a = static_cast<uint32_t>(std::lround(std::clamp(kSdfEdge + d * 0.08, 0.0, 1.0) * 255));
            px[y * stride + x] = (a << 24) | (a << 16) | (a << 8) | a;
        }
    for (int y = 0; y < 20; ++y)
        for (int x = 40; x < 60; ++x) px[y * stride + x] = 0xFFFF00FF;
    cairo_surface_mark_dirty(sheet);
    std::string png = pngOf(sheet);
    cairo_surface_destroy(sheet);
    auto sprite = Sprite::parse(R"({"dot": {"x": 0, "y": 0, "width": 40, "height": 40, "pixelRatio": 1, "sdf": true},
                                   "box": {"x": 40, "y": 0, "width": 20, "height": 20, "pixelRatio": 1}})",
                                png);
    ASSERT_TRUE(sprite.ok()) << sprite.error;

    auto green = sprite.value->draw("dot", 1, Color{0, 1, 0, 1});
    ASSERT_TRUE(green);
    // At scale 1 the picture is 40 pixels wide, so row 20, column 20 is index 820. It lies well
    // inside the disc and must be the pure tint at full alpha.
    auto centre = green->pixels[20 * 40 + 20];
    EXPECT_EQ(centre, 0xFF00FF00u);
    EXPECT_EQ(green->pixels[0] >> 24, 0u);  // corner far outside the disc
    auto blue = sprite.value->draw("dot", 1, Color{0, 0, 1, 1});
    EXPECT_EQ(blue->pixels[20 * 40 + 20], 0xFF0000FFu);
    // Compares pointers, not pixels. Blue was drawn in between, so a cache that remembered just
    // the latest colour would fail here.
    EXPECT_EQ(sprite.value->draw("dot", 1, Color{0, 1, 0, 1}), green);  // cached per colour
    auto big = sprite.value->draw("dot", 2, Color{0, 1, 0, 1});
    EXPECT_EQ(big->width, 80);
    auto box = sprite.value->draw("box", 1, Color{0, 1, 0, 1});
    // The box entry has no sdf flag, so the green passed in must be ignored and the sheet's
    // magenta kept.
    EXPECT_EQ(box->pixels[10 * 20 + 10], 0xFFFF00FFu);  // not tinted
    EXPECT_EQ(sprite.value->draw("nothing", 1, Color{}), nullptr);

    Fixture fx;
    TestLayer poi{"poi", {}};
    poi.features.push_back({1, {{{2048, 2048}}}, {{"class", std::string("dot")}}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({poi});
    // The icon name is filled in from the feature's class property, which here yields "dot". The
    // 40-pixel icon sits around pixel 128 and spans 108 to 148, so the sample at 100 falls outside
    // it.
    auto s = style(kBackground + R"(, {"id": "p", "type": "symbol", "source-layer": "poi",
        "layout": {"icon-image": "{class}"}, "paint": {"icon-color": "#ff0000", "icon-opacity": 1}})");
    auto img = renderTile(*s, fx, kZ, kX, kY, nullptr, sprite.value.get());
    ASSERT_TRUE(img.ok()) << img.error;
    EXPECT_TRUE(near(img.value.at(128, 128), {1, 0, 0, 1}));
    EXPECT_TRUE(near(img.value.at(100, 100), {1, 1, 1, 1}));
}

TEST(Render, SpriteRefusesBadInput) {
    EXPECT_EQ(Sprite::parse("{}", "not a png").error.rfind("parse street sprite: ", 0), 0u);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    // A readable 10x10 sheet, so the refusals below come from the index text and not from the
    // picture.
    std::string png = pngOf(s);
    cairo_surface_destroy(s);
    // The icon would end at 5 + 10 = 15 on a sheet of 10. The last check in this test ends exactly
    // at 10 and is accepted, so the limit itself is allowed; neither entry gives a pixelRatio.
    EXPECT_FALSE(Sprite::parse(R"({"a": {"x": 5, "y": 5, "width": 10, "height": 10}})", png).ok());
    EXPECT_FALSE(Sprite::parse("[1]", png).ok());
    EXPECT_TRUE(Sprite::parse(R"({"a": {"x": 0, "y": 0, "width": 10, "height": 10}})", png).ok());
}

// Separates three answers of a source: nothing there, which draws the background; bytes that
// cannot be decoded; and an explicit error. The last two must fail the whole picture instead of
// leaving a hole in it.
TEST(Render, SourceFaultsAreErrorsAndMissingTilesAreBlank) {
    auto s = style(kBackground);
    Fixture fx;
    auto blank = renderTile(*s, fx, kZ, kX, kY);
    ASSERT_TRUE(blank.ok());
    EXPECT_TRUE(near(blank.value.at(128, 128), {1, 1, 1, 1}));

    // The first two bytes are the gzip signature, so the data is taken for gzip and fails while
    // being unpacked. The style has just a background layer, and the fault is still expected to
    // surface.
    fx.tiles[{kZ, kX, kY}] = "\x1f\x8b not really gzip";
    auto corrupt = renderTile(*s, fx, kZ, kX, kY);
    EXPECT_FALSE(corrupt.ok());
    // The message has to name the tile as zoom/column/row, so that a broken tile can be found from
    // the error alone.
    EXPECT_NE(corrupt.error.find("14/10530/6451"), std::string::npos) << corrupt.error;

    RenderRequest req;
    req.style = s.get();
    req.zoom = 14;
    req.source = [](int z, int x, int y) {
        TileData d;
        d.error = "basemap: tile " + std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y) + " outside range";
        return d;
    };
    auto failed = render(req);
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.error.find("outside range"), std::string::npos);

    // The flag is already set when render starts, and the source is swapped for one that reports
    // no error, which leaves cancellation as the reason to fail.
    std::atomic<bool> stop{true};
    req.source = [](int, int, int) { return TileData{}; };
    req.cancel = &stop;
    EXPECT_EQ(render(req).error, "render cancelled");
    // Cleared first, as the flag is still set and could otherwise be reported in place of the
    // timeout.
    req.cancel = nullptr;
    req.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    EXPECT_EQ(render(req).error, "render timed out");
}

// Draws a block of 2 by 2 tiles in one go and cuts it up. The pictures come row by row: index 0 is
// the top left tile with water, 1 the top right and 3 the bottom right.
TEST(Render, BlocksCutIntoFourPngTiles) {
    Fixture fx;
    TestLayer water{"water", {}};
    water.features.push_back({3, {square(0, 0, 4096, 4096)}, {}});
    fx.tiles[{kZ, kX, kY}] = encodeTile({water});  // only the top-left tile of the block has water
    auto s = style(kBackground + R"(, {"id": "w", "type": "fill", "source-layer": "water", "paint": {"fill-color": "#0000ff"}})");
    DecodedTileCache cache(8);
    TileRenderContext ctx;
    ctx.style = s.get();
    ctx.source = fx.source();
    ctx.cache = &cache;
    auto pngs = renderTilePngs(ctx, kZ, kX, kY, 2);
    ASSERT_TRUE(pngs.ok()) << pngs.error;
    ASSERT_EQ(pngs.value.size(), 4u);
    // Compares the first eight bytes with the signature that opens a PNG file.
    for (const auto& p : pngs.value) EXPECT_EQ(p.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_NE(pngs.value[0], pngs.value[1]);
    EXPECT_EQ(pngs.value[1], pngs.value[3]);  // both blank
    // Rendering must leave the decoded tile in the cache it was given, under the tile's own zoom,
    // column and row.
    EXPECT_TRUE(cache.get(kZ, kX, kY));
    // Zoom 2 has columns and rows 0 to 3, so a block of two starting at 3 would need a tile 4.
    EXPECT_FALSE(renderTilePngs(ctx, 2, 3, 3, 2).ok());  // runs off the world
}

}  // namespace

namespace {

// Read callback for Cairo's PNG decoder. It must deliver exactly the requested length or report an
// error, so a file that is cut short fails instead of yielding stale bytes. Moving the view
// forward is what remembers the position between calls.
cairo_status_t readPngBytes(void* closure, unsigned char* out, unsigned int length) {
    auto* in = static_cast<std::string_view*>(closure);
    if (in->size() < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, in->data(), length);
    in->remove_prefix(length);
    return CAIRO_STATUS_SUCCESS;
}

// The pixels an ordinary PNG reader gets back, premultiplied like Image.
Image readBack(const std::string& png, cairo_format_t* format) {
    // The view is the reader's cursor: the callback shortens it while the PNG string itself stays
    // unchanged.
    std::string_view in(png);
    cairo_surface_t* s = cairo_image_surface_create_from_png_stream(readPngBytes, &in);
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    Image out;
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    *format = cairo_image_surface_get_format(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Rows are located by the stride in bytes, and the pixels are pushed without padding,
            // so the result can be indexed as y * width + x.
            uint32_t p = reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
            // In RGB24 the top byte of a pixel is unused and its content is undefined. Setting it
            // to 255 makes opaque pixels comparable with the input.
            out.pixels.push_back(*format == CAIRO_FORMAT_RGB24 ? (p | 0xFF000000u) : p);
        }
    cairo_surface_destroy(s);
    return out;
}

}  // namespace

// Encodes a part of a larger picture and checks that the right part comes back. Red grows by 29
// per column, up to 232, and green by 41 per row, up to 205, so a crop shifted by even one pixel
// shows up.
TEST(Render, PngTilesReadBackPixelForPixel) {
    Image img;
    img.width = 9;
    img.height = 6;
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x)
            img.pixels.push_back(0xFF000000u | static_cast<uint32_t>(x * 29) << 16 | static_cast<uint32_t>(y * 41) << 8 | (x * y) % 256);
    struct Case {
        const char* name;
        bool translucent;
    };
    for (Case c : {Case{"opaque", false}, Case{"translucent", true}}) {
        SCOPED_TRACE(c.name);
        Image in = img;
        // Premultiplied, as Cairo draws: a half-covered pixel, a clear one and a faint one.
        if (c.translucent) {
            // The three changed pixels, at (2, 1), (3, 2) and (4, 3), lie inside the part encoded
            // below. In premultiplied form no colour channel may exceed alpha; the faint one has
            // alpha 3 with channels 2, 1 and 0.
            in.pixels[1 * 9 + 2] = 0x80402010u;
            in.pixels[2 * 9 + 3] = 0x00000000u;
            in.pixels[3 * 9 + 4] = 0x03020100u;
        }
        // Starts at column 2, row 1 and takes 5 by 4 pixels, so columns 2 to 6 and rows 1 to 4 of
        // the 9 by 6 picture.
        auto png = encodePng(in, 2, 1, 5, 4);
        ASSERT_TRUE(png.ok()) << png.error;
        cairo_format_t format;
        Image back = readBack(png.value, &format);
        // Cairo reads a PNG without alpha as RGB24 and one with alpha as ARGB32, so the format
        // tells whether the encoder kept or dropped the alpha channel.
        EXPECT_EQ(format, c.translucent ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24);
        ASSERT_EQ(back.width, 5);
        ASSERT_EQ(back.height, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // Shifts back by the crop's origin: output pixel (0, 0) is input pixel (2, 1),
                // index 1 * 9 + 2 = 11.
                uint32_t want = in.pixels[(y + 1) * 9 + x + 2], got = back.pixels[y * 5 + x];
                // Straight colour in the file: a translucent pixel may come back one step off.
                for (int shift = 0; shift < 32; shift += 8)
                    EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), c.translucent ? 1 : 0)
                        << "pixel " << x << "," << y;
            }
    }
    EXPECT_FALSE(encodePng(img, 6, 0, 5, 2).ok());  // runs past the right edge
}

TEST(Render, PngPicturesOfEveryKindReadBackExactly) {
    // Pictures that stress the repeats the encoder looks for: single pixels, flat colour longer than a
    // deflate match, rows repeating the row above, noise with nothing to repeat, and see-through parts.
    std::mt19937 rng(11);
    // Takes the low 24 bits of the generator as an opaque colour. The generator is shared by the
    // cases and has a fixed seed, so the pictures depend on the order in which pixels are asked
    // for but repeat from run to run.
    auto noise = [&rng] { return 0xFF000000u | (rng() & 0xFFFFFFu); };
    struct Case {
        const char* name;
        int w, h;
        std::function<uint32_t(int x, int y)> pixel;
        int colourType = -1;  // what the file must hold: 2 RGB, 3 palette, 6 RGBA; -1 either
    };
    // 256 and 257 distinct colours, each in a run of a few pixels, some rows repeating.
    auto many = [](int colours) {
        // Runs of three pixels across, and rows in equal pairs. Multiplying by an odd constant
        // keeps the colours distinct in the low 24 bits; the largest products spill into the alpha
        // byte, which is set to 255 anyway.
        return [colours](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(((x / 3 + y / 2 * 37) % colours) * 0x010305u); };
    };
    // The widths are chosen for the grouping: 7 is a four and three single pixels, 21 is two
    // eights, a four and one, 23 the same with three left over. Column 17 of 21 thus falls in the
    // four that spans 16 to 19, and column 5 in the first eight.
    const Case cases[] = {
        {"one pixel", 1, 1, [](int, int) { return 0xFF336699u; }},
        {"one clear pixel", 1, 1, [](int, int) { return 0u; }},
        {"one column", 1, 300, [](int, int y) { return y % 7 ? 0xFF101010u : 0xFFFEFEFEu; }},
        {"one row, flat", 1000, 1, [](int, int) { return 0xFFF2EFE9u; }},
        {"all one colour", 256, 256, [](int, int) { return 0xFFF2EFE9u; }},
        {"noise", 256, 256, [&](int, int) { return noise(); }},
        {"stripes repeating the row above", 256, 256, [](int x, int) { return 0xFF000000u | static_cast<uint32_t>(x * 2654435761u >> 8); }},
        {"noise rows repeated", 256, 256,
         [&](int x, int y) { return y % 3 == 0 ? noise() : 0xFF000000u | (x * 40503u * 2654435761u >> 8); }},
        {"translucent flat and noise", 256, 256,
         [&](int x, int y) {
             if (y < 100) return 0x80402010u;
             if (x < 50) return 0u;
             // Dividing alpha by 2, 3 and 5 keeps the colours at or below it, as premultiplied
             // pixels need: an alpha of 200 gives 100, 66 and 40.
             uint32_t a = rng() & 0xFF;
             return a << 24 | (a / 2) << 16 | (a / 3) << 8 | (a / 5);
         }},
        {"wide enough that the row above is out of reach", 11000, 3, [](int x, int y) { return x % 100 < 50 ? 0xFF00FF00u : 0xFF0000FFu + y; }},
        // Opaque rows are made eight or four pixels at a time with the rest one by one; a see-through
        // pixel in any part must still turn the picture into RGBA. Every pixel has a colour of its own,
        // so none of these fits a palette.
        {"see-through only in the last pixel, past the groups of four", 7, 60,
         [](int x, int y) { return x == 6 && y == 59 ? 0x80402010u : 0xFF000000u | static_cast<uint32_t>(y * 7 + x) * 0x010203u; }, 6},
        {"see-through only inside a group of four", 7, 60,
         [](int x, int y) { return x == 1 && y == 2 ? 0u : 0xFF000000u | static_cast<uint32_t>(y * 7 + x) * 0x010203u; }, 6},
        {"see-through only inside a group of eight", 21, 20,
         [](int x, int y) { return x == 5 && y == 13 ? 0x80402010u : 0xFF000000u | static_cast<uint32_t>(y * 21 + x) * 0x010203u; }, 6},
        {"see-through only in the four after the eights", 21, 20,
         [](int x, int y) { return x == 17 && y == 1 ? 0u : 0xFF000000u | static_cast<uint32_t>(y * 21 + x) * 0x010203u; }, 6},
        {"opaque, eights, a four and the rest", 23, 20,
         [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(y * 23 + x) * 0x010203u; }, 2},
        // Up to 256 colours go out as a palette, see-through ones with their alpha; one more and the
        // picture is RGB again.
        {"a few colours", 256, 256, [](int x, int y) { return (x / 16 + y / 16) % 3 ? 0xFFF3EFE8u : 0xFF9FC9E8u; }, 3},
        {"exactly 256 colours", 256, 256, many(256), 3},
        {"257 colours", 256, 256, many(257), 2},
        {"257th colour only in the last pixel", 256, 256, [&](int x, int y) { return x == 255 && y == 255 ? 0xFFFFFFFEu : many(256)(x, y); }, 2},
        {"a few colours, some see-through", 300, 7,
         [](int x, int y) {
             // Four colours in all, three of them not opaque: fully clear, half covered and, with
             // alpha 1, almost clear. The palette has to carry an alpha for them.
             if (x < 3) return 0u;
             if (y == 2) return 0x80402010u;
             return x % 50 < 25 ? 0xFF336699u : 0x01010101u;
         },
         3},
        {"see-through last in the palette", 9, 9, [](int x, int y) { return x == 8 && y == 8 ? 0x40201008u : 0xFF000000u | (x * 20u) << 8; }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image in;
        in.width = c.w;
        in.height = c.h;
        // The pixel function is called once per position and its answer stored. The noise cases
        // give another value on a second call, so later comparisons must use the stored picture.
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) in.pixels.push_back(c.pixel(x, y));
        auto png = encodePng(in);
        ASSERT_TRUE(png.ok()) << png.error;
        cairo_format_t format;
        Image back = readBack(png.value, &format);
        if (c.colourType >= 0) {
            ASSERT_GT(png.value.size(), 25u);
            // Byte 25 is the colour type: 8 bytes of signature, 4 of chunk length, 4 of chunk
            // name, 4 each for width and height, and 1 for bit depth come before it.
            EXPECT_EQ(static_cast<unsigned char>(png.value[25]), c.colourType);
        }
        ASSERT_EQ(back.width, c.w);
        ASSERT_EQ(back.height, c.h);
        // Mismatches are counted and checked once, so a broken encoder gives one failure per
        // picture and not one for each of up to 65536 pixels.
        int wrong = 0;
        for (size_t i = 0; i < in.pixels.size(); ++i) {
            uint32_t want = in.pixels[i], got = back.pixels[i];
            bool same = want == got;
            // The allowance applies to pixels that are not opaque. Opaque ones must match exactly,
            // and alpha itself must match in both cases.
            if (!same && (want >> 24) != 0xFF) {
                // Straight colour in the file: a translucent pixel may come back one step off.
                same = (want >> 24) == (got >> 24);
                for (int shift = 0; shift < 24; shift += 8)
                    same = same && std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) <= 1;
            }
            wrong += !same;
        }
        EXPECT_EQ(wrong, 0);
        // Flat pictures shrink to almost nothing; noise costs barely more than its raw bytes.
        const size_t raw = static_cast<size_t>(c.w) * c.h * 4;
        if (std::string_view(c.name) == "all one colour") {
            EXPECT_LT(png.value.size(), 1000u);
        }
        // Noise at 256 by 256 is 262144 raw bytes, or 196608 without alpha. Two percent on top
        // gives 200540, and 1000 more for headers makes the limit 201540.
        if (std::string_view(c.name) == "noise") {
            EXPECT_LT(png.value.size(), raw * 3 / 4 * 102 / 100 + 1000);
        }
    }
}

// Zone boundary parsing and the overlap and point tests.
#include <gtest/gtest.h>

#include <string>

#include "zones/zone_geometry.h"

namespace dravo::zones {
namespace {

// A closed axis-aligned rectangle as zone geojson text.
std::string rect(double x0, double y0, double x1, double y1) {
    // std::to_string gives six decimals, so 1 is written as 1.000000, which is still a valid JSON
    // number.
    auto p = [](double x, double y) { return "[" + std::to_string(x) + "," + std::to_string(y) + "]"; };
    return R"({"type":"Polygon","coordinates":[[)" + p(x0, y0) + "," + p(x1, y0) + "," + p(x1, y1) + "," +
           p(x0, y1) + "," + p(x0, y0) + "]]}";
}

TEST(ZoneGeometry, RingParseAcceptsPolygonsWithFourPositions) {
    struct Case {
        std::string text;
        bool valid;
        size_t points;
    };
    // The points column counts what is left once a closing point equal to the first is dropped:
    // the rectangle's 5 positions give 4 points. The minimum of four applies to the positions as
    // written. In the row with [5], five positions pass it, the short one is skipped and the
    // closing one dropped, which leaves 3.
    const Case cases[] = {
        {rect(0, 0, 1, 1), true, 4},
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[0,1],[0,0]]]})", true, 3},
        // No closing point: nothing is dropped.
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1]]]})", true, 4},
        // Positions with fewer than two numbers do not enter the working ring.
        {R"({"type":"Polygon","coordinates":[[[0,0],[5],[1,0],[1,1],[0,0]]]})", true, 3},
        {R"({"type":"Polygon","coordinates":[[[0,0,9],[1,0,9],[1,1,9],[0,0,9]]]})", true, 3},
        {R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[0,0]]]})", false, 0},  // 3 positions
        {R"({"type":"polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]})", false, 0},
        {R"({"type":"MultiPolygon","coordinates":[[[[0,0],[1,0],[1,1],[0,0]]]]})", false, 0},
        {R"({"type":"Polygon","coordinates":[]})", false, 0},
        {R"({"type":"Polygon"})", false, 0},
        {R"({"type":"Polygon","coordinates":[[[0,"a"],[1,0],[1,1],[0,0]]]})", false, 0},
        {R"([1,2,3])", false, 0},
        {"not json", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        std::vector<Point> ring;
        EXPECT_EQ(parseRing(c.text, ring), c.valid) << c.text;
        if (c.valid) EXPECT_EQ(ring.size(), c.points) << c.text;
    }
}

TEST(ZoneGeometry, SegmentsCrossOnlyProperly) {
    // The diagonals of a 2 x 2 square meet at (1,1), inside both segments.
    EXPECT_TRUE(segmentsCross({0, 0}, {2, 2}, {0, 2}, {2, 0}));
    EXPECT_FALSE(segmentsCross({0, 0}, {2, 2}, {2, 2}, {3, 0}));  // shared end point
    EXPECT_FALSE(segmentsCross({0, 0}, {2, 0}, {1, 0}, {3, 0}));  // collinear overlap
    EXPECT_FALSE(segmentsCross({0, 0}, {2, 0}, {1, 0}, {1, 5}));  // touching
    // (2,2) lies on the line through the first segment but beyond its end at (1,1).
    EXPECT_FALSE(segmentsCross({0, 0}, {1, 1}, {2, 2}, {3, 0}));
}

TEST(ZoneGeometry, PointInRingUsesEvenOddRule) {
    std::vector<Point> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    EXPECT_TRUE(pointInRing(square, {2, 2}));
    EXPECT_FALSE(pointInRing(square, {5, 2}));
    EXPECT_FALSE(pointInRing(square, {2, -1}));
    // A U shape: the notch is outside.
    std::vector<Point> u = {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}};
    // Counting edges to the right at height 5: from x = 1 there are three, at 2, 4 and 6, which is
    // odd and so inside. From x = 3 in the notch there are two, which is even and so outside.
    // (3,1) lies in the base below the notch and meets one edge.
    EXPECT_TRUE(pointInRing(u, {1, 5}));
    EXPECT_FALSE(pointInRing(u, {3, 5}));
    EXPECT_TRUE(pointInRing(u, {3, 1}));
    // A ring without points holds nothing, and asking must not fail.
    EXPECT_FALSE(pointInRing({}, {0, 0}));
}

TEST(ZoneGeometry, OverlapTable) {
    struct Case {
        std::string a, b;
        bool overlap;
        const char* what;
    };
    // Touching along an edge or at a corner does not count as overlap, in line with segmentsCross.
    // Containment has no crossing edges, so it takes a point test, and it is tried in both orders
    // because either zone may be the inner one. Identical rectangles have no proper crossing
    // either, yet must count. In the last row the arms of the L are 1 wide, and the square from 2
    // to 5 sits in its open corner.
    const Case cases[] = {
        {rect(0, 0, 2, 2), rect(1, 1, 3, 3), true, "edges cross"},
        {rect(0, 0, 2, 2), rect(2, 0, 4, 2), false, "one shared edge"},
        {rect(0, 0, 2, 2), rect(2, 2, 4, 4), false, "one shared corner"},
        {rect(0, 0, 2, 2), rect(5, 5, 6, 6), false, "disjoint boxes"},
        {rect(0, 0, 10, 10), rect(2, 2, 3, 3), true, "wholly inside"},
        {rect(2, 2, 3, 3), rect(0, 0, 10, 10), true, "wholly containing"},
        {rect(0, 0, 2, 2), rect(0, 0, 2, 2), true, "identical"},
        {rect(0, 0, 2, 2), "broken", false, "unparsable"},
        {rect(0, 0, 2, 2), R"({"type":"Polygon","coordinates":[[[0,0],[1],[2],[0,0]]]})", false,
         "fewer than three points"},
        // An L around a square whose boxes overlap but whose shapes do not.
        {R"({"type":"Polygon","coordinates":[[[0,0],[6,0],[6,1],[1,1],[1,6],[0,6],[0,0]]]})", rect(2, 2, 5, 5), false,
         "boxes overlap, shapes do not"},
    };
    for (const auto& c : cases) EXPECT_EQ(zonesOverlap(c.a, c.b), c.overlap) << c.what;
}

}  // namespace
}  // namespace dravo::zones

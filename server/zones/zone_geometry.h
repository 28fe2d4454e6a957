#pragma once
// Zone boundaries: a GeoJSON Polygon whose first ring is the outer boundary (x = longitude, y = latitude).
#include <string_view>
#include <vector>

namespace dravo::zones {

struct Point {
    double x = 0, y = 0;
};

// Parses a zone's geojson text. Valid when it is an object of type "Polygon" with at least one ring whose
// first ring has at least 4 positions. `ring` receives the working ring: the positions with at least two
// numbers, without a closing point equal to the first.
bool parseRing(std::string_view geojson, std::vector<Point>& ring);

// Segments a-b and c-d cross properly (touching, collinear and end-point contact do not count).
bool segmentsCross(Point a, Point b, Point c, Point d);
// Even-odd ray casting.
bool pointInRing(const std::vector<Point>& ring, Point p);
// Do two zones overlap? Unparsable zones and rings of fewer than 3 points never do; zones that only share a
// border do not.
bool zonesOverlap(std::string_view geojsonA, std::string_view geojsonB);

}  // namespace dravo::zones

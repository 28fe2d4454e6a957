/*
 * Turns GeoJSON text into a list of points and tests such lists: whether a point lies inside, and
 * whether two zones overlap. zonesOverlap parses both texts, rules out pairs whose bounding boxes
 * are apart, then looks for crossing edges and last for one ring lying within the other. The
 * functions share no state.
 */
#include "zones/zone_geometry.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace dravo::zones {
namespace {

double orient(Point p, Point q, Point r) { return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x); }

// Strict on both sides: a zero, meaning a point on the line, is never opposite to anything, which
// is why touching segments do not cross.
bool opposite(double a, double b) { return (a > 0 && b < 0) || (a < 0 && b > 0); }

struct Box {
    double minx, miny, maxx, maxy;
};

Box boxOf(const std::vector<Point>& ring) {
    // Reads ring[0], so the ring must not be empty; zonesOverlap checks the sizes first.
    Box b{ring[0].x, ring[0].y, ring[0].x, ring[0].y};
    for (const auto& p : ring) {
        b.minx = std::min(b.minx, p.x);
        b.maxx = std::max(b.maxx, p.x);
        b.miny = std::min(b.miny, p.y);
        b.maxy = std::max(b.maxy, p.y);
    }
    return b;
}

}  // namespace

bool parseRing(std::string_view geojson, std::vector<Point>& ring) {
    ring.clear();
    auto doc = nlohmann::json::parse(geojson, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return false;
    auto type = doc.find("type");
    if (type == doc.end() || !type->is_string() || type->get<std::string>() != "Polygon") return false;
    auto coords = doc.find("coordinates");
    if (coords == doc.end() || !coords->is_array() || coords->empty()) return false;
    // Every ring must be a list of number lists, as a typed decoder would demand.
    for (const auto& r : *coords) {
        if (!r.is_array()) return false;
        for (const auto& pos : r) {
            if (!pos.is_array()) return false;
            for (const auto& n : pos)
                if (!n.is_number()) return false;
        }
    }
    const auto& outer = (*coords)[0];
    if (outer.size() < 4) return false;
    for (const auto& pos : outer)
        if (pos.size() >= 2) ring.push_back({pos[0].get<double>(), pos[1].get<double>()});
    // A closed square of five positions becomes four points; the users of the ring join last to
    // first themselves.
    if (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
    return true;
}

bool segmentsCross(Point a, Point b, Point c, Point d) {
    return opposite(orient(c, d, a), orient(c, d, b)) && opposite(orient(a, b, c), orient(a, b, d));
}

bool pointInRing(const std::vector<Point>& ring, Point p) {
    bool inside = false;
    size_t n = ring.size();
    if (n == 0) return false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point& pi = ring[i];
        const Point& pj = ring[j];
        // The first test holds only when the edge's ends have different y, so the divisor is never
        // zero. In the square 0..4, point (1, 2) lies left of the edge x=4 but not of x=0: one
        // flip, so it is inside.
        if ((pi.y > p.y) != (pj.y > p.y) && p.x < (pj.x - pi.x) * (p.y - pi.y) / (pj.y - pi.y) + pi.x)
            inside = !inside;
    }
    return inside;
}

bool zonesOverlap(std::string_view geojsonA, std::string_view geojsonB) {
    std::vector<Point> a, b;
    if (!parseRing(geojsonA, a) || !parseRing(geojsonB, b)) return false;
    if (a.size() < 3 || b.size() < 3) return false;
    Box ba = boxOf(a), bb = boxOf(b);
    if (ba.minx > bb.maxx || bb.minx > ba.maxx || ba.miny > bb.maxy || bb.miny > ba.maxy) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        Point a1 = a[i], a2 = a[(i + 1) % a.size()];
        for (size_t j = 0; j < b.size(); ++j)
            if (segmentsCross(a1, a2, b[j], b[(j + 1) % b.size()])) return true;
    }
    return pointInRing(b, a[0]) || pointInRing(a, b[0]);
}

}  // namespace dravo::zones

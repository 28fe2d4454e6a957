// mvt-dump FILE: prints a vector tile (gzip or plain) as one JSON object, one FeatureCollection per
// layer, in the tile's own integer coordinates. A malformed tile prints an error and exits 1.
#include <fstream>
#include <iostream>
#include <sstream>

#include "../mvt.h"
#include "json_text.h"

using namespace dravo::maprender;
using ojson = nlohmann::ordered_json;

namespace {

ojson point(const TilePoint& p) { return ojson::array({p.x, p.y}); }

// Starting from array() makes an empty ring print as [], not null.
ojson ring(const Ring& r) {
    ojson out = ojson::array();
    for (const auto& p : r) out.push_back(point(p));
    return out;
}

// Picks the GeoJSON type by counting parts: exactly one gives the plain form, any other number,
// zero included, gives the Multi form with a list. An unknown geometry type becomes null.
ojson geometry(const Feature& f) {
    ojson g = ojson::object();
    switch (f.type) {
        case GeomType::Point: {
            // The points of a point feature are read from the first ring, so its size decides
            // between Point and MultiPoint. A feature without geometry uses the empty ring and
            // prints as a MultiPoint with no coordinates.
            const Ring empty;
            const Ring& pts = f.geometry.empty() ? empty : f.geometry[0];
            if (pts.size() == 1) {
                g["type"] = "Point";
                g["coordinates"] = point(pts[0]);
            } else {
                g["type"] = "MultiPoint";
                g["coordinates"] = ring(pts);
            }
            return g;
        }
        case GeomType::LineString: {
            if (f.geometry.size() == 1) {
                g["type"] = "LineString";
                g["coordinates"] = ring(f.geometry[0]);
            } else {
                g["type"] = "MultiLineString";
                ojson lines = ojson::array();
                for (const auto& l : f.geometry) lines.push_back(ring(l));
                g["coordinates"] = lines;
            }
            return g;
        }
        case GeomType::Polygon: {
            // An outer ring (positive area) starts a polygon; the holes after it belong to it.
            ojson polygons = ojson::array();
            for (const auto& r : f.geometry) {
                // The empty() test lets a first ring open a polygon whatever its area, and ensures
                // that back() has something to return. Areas of +, -, + give two polygons, the
                // first with two rings.
                if (ringArea(r) > 0 || polygons.empty()) polygons.push_back(ojson::array());
                polygons.back().push_back(ring(r));
            }
            if (polygons.size() == 1) {
                g["type"] = "Polygon";
                g["coordinates"] = polygons[0];
            } else {
                g["type"] = "MultiPolygon";
                g["coordinates"] = polygons;
            }
            return g;
        }
        default: return nullptr;
    }
}

// Keeps the number kinds apart, so an integer 2 prints as 2 and a double 2 as 2.0. Float shares
// the field d with Double, and SInt shares i with Int.
ojson valueJson(const MvtValue& v) {
    switch (v.kind) {
        case MvtValue::Kind::String: return v.s;
        case MvtValue::Kind::Float:
        case MvtValue::Kind::Double: return v.d;
        case MvtValue::Kind::Int:
        case MvtValue::Kind::SInt: return v.i;
        case MvtValue::Kind::UInt: return v.u;
        case MvtValue::Kind::Bool: return v.b;
    }
    return nullptr;
}

}  // namespace

// Exits with 2 for wrong usage and 1 for a file that cannot be opened or decoded. Output is
// printed only after the whole tile is converted, so these failures leave standard output empty.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: mvt-dump FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "mvt-dump: cannot open " << argv[1] << "\n";
        return 1;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    auto tile = decodeTile(buf.str());
    if (!tile.ok()) {
        std::cerr << "mvt-dump: " << tile.error << "\n";
        return 1;
    }
    // The ordered JSON type keeps insertion order, so layers and properties print in the order the
    // tile gives them.
    ojson out = ojson::object();
    for (const auto& layer : tile.value.layers) {
        ojson features = ojson::array();
        for (const auto& f : layer.features) {
            ojson props = ojson::object();
            // Tags are pairs of indices into the layer's tables: {0, 1} gives the property keys[0]
            // the value values[1]. Testing i + 1 passes over a last index without a partner and
            // copes with an empty list.
            for (size_t i = 0; i + 1 < f.tags.size(); i += 2) props[layer.keys[f.tags[i]]] = valueJson(layer.values[f.tags[i + 1]]);
            ojson feature = ojson::object();
            feature["type"] = "Feature";
            // A missing id prints as null, which keeps it apart from a real id of 0.
            feature["id"] = f.id ? ojson(*f.id) : ojson(nullptr);
            feature["properties"] = props;
            feature["geometry"] = geometry(f);
            features.push_back(std::move(feature));
        }
        out[layer.name] = ojson{{"type", "FeatureCollection"}, {"features", features}};
    }
    std::cout << dravo::maprender::tools::jsonText(out) << "\n";
    return 0;
}

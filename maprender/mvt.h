#pragma once
// Mapbox Vector Tile decoding (protocol buffers through protozero; gzip- or zlib-compressed data is
// inflated first). Malformed input comes back as an error, never as an exception or a crash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "value.h"

namespace dravo::maprender {

enum class GeomType : uint8_t { Unknown = 0, Point = 1, LineString = 2, Polygon = 3 };

struct TilePoint {
    int32_t x = 0, y = 0;
};
using Ring = std::vector<TilePoint>;

// A property value as the tile encodes it, so tools can show its type.
struct MvtValue {
    enum class Kind : uint8_t { String, Float, Double, Int, UInt, SInt, Bool } kind = Kind::String;
    std::string s;
    double d = 0;
    int64_t i = 0;
    uint64_t u = 0;
    bool b = false;
};

struct Feature {
    std::optional<uint64_t> id;
    GeomType type = GeomType::Unknown;
    bool multi = false;            // more than one point, line or outer ring
    std::vector<uint32_t> tags;    // pairs of key and value indexes, checked against the layer
    std::vector<Ring> geometry;    // points: one ring of points; lines: one per line; polygons: rings, closed
};

struct Layer {
    std::string name;
    uint32_t version = 1;
    uint32_t extent = 4096;
    std::vector<std::string> keys;
    std::vector<MvtValue> values;
    std::vector<Value> exprValues;  // the same values as style expressions see them
    std::vector<Feature> features;

    const Value* property(const Feature& f, std::string_view key) const;
};

struct VectorTile {
    std::vector<Layer> layers;
    const Layer* layer(std::string_view name) const;
};

// Inflates gzip or zlib data; refuses output beyond maxBytes.
Result<std::string> inflateData(std::string_view data, size_t maxBytes = 64u << 20);
bool isCompressed(std::string_view data);

Result<VectorTile> decodeTile(std::string_view bytes);

// Signed area (shoelace) in tile units; positive marks an outer ring in tile coordinates.
double ringArea(const Ring& ring);

// "Point", "MultiPoint", "LineString", ... as the geometry-type expression reports it.
const char* geometryTypeName(const Feature& f);

}  // namespace dravo::maprender

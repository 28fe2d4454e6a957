#include "mvt.h"

#include <zlib.h>

#include <protozero/exception.hpp>
#include <protozero/pbf_reader.hpp>

namespace dravo::maprender {
namespace {

constexpr uint32_t kCmdMoveTo = 1, kCmdLineTo = 2, kCmdClosePath = 7;

int32_t zigzag(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

Result<MvtValue> decodeValue(protozero::pbf_reader msg) {
    MvtValue v;
    bool seen = false;
    while (msg.next()) {
        seen = true;
        switch (msg.tag()) {
            case 1: v.kind = MvtValue::Kind::String; v.s = msg.get_string(); break;
            case 2: v.kind = MvtValue::Kind::Float; v.d = msg.get_float(); break;
            case 3: v.kind = MvtValue::Kind::Double; v.d = msg.get_double(); break;
            case 4: v.kind = MvtValue::Kind::Int; v.i = msg.get_int64(); break;
            case 5: v.kind = MvtValue::Kind::UInt; v.u = msg.get_uint64(); break;
            case 6: v.kind = MvtValue::Kind::SInt; v.i = msg.get_sint64(); break;
            case 7: v.kind = MvtValue::Kind::Bool; v.b = msg.get_bool(); break;
            default: msg.skip();
        }
    }
    if (!seen) return Result<MvtValue>::fail("value without content");
    return {v, {}};
}

Value toExprValue(const MvtValue& v) {
    switch (v.kind) {
        case MvtValue::Kind::String: return Value(v.s);
        case MvtValue::Kind::Float:
        case MvtValue::Kind::Double: return Value(v.d);
        case MvtValue::Kind::Int:
        case MvtValue::Kind::SInt: return Value(static_cast<double>(v.i));
        case MvtValue::Kind::UInt: return Value(static_cast<double>(v.u));
        case MvtValue::Kind::Bool: return Value(v.b);
    }
    return {};
}

std::string decodeGeometry(const std::vector<uint32_t>& cmds, GeomType type, std::vector<Ring>& out) {
    int64_t x = 0, y = 0;
    size_t i = 0;
    Ring* current = nullptr;
    while (i < cmds.size()) {
        uint32_t cmd = cmds[i] & 0x7, count = cmds[i] >> 3;
        ++i;
        if (cmd == kCmdMoveTo || cmd == kCmdLineTo) {
            if (count == 0 || count > (cmds.size() - i) / 2) return "geometry command runs past its data";
            if (cmd == kCmdLineTo && !current) return "LineTo before MoveTo";
            for (uint32_t k = 0; k < count; ++k) {
                x += zigzag(cmds[i++]);
                y += zigzag(cmds[i++]);
                if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return "coordinate out of range";
                TilePoint p{static_cast<int32_t>(x), static_cast<int32_t>(y)};
                if (cmd == kCmdMoveTo) {
                    if (type == GeomType::Point) {
                        if (out.empty()) out.emplace_back();
                        out.back().push_back(p);
                        current = &out.back();
                    } else {
                        if (count != 1) return "MoveTo with more than one point in a line or polygon";
                        out.emplace_back().push_back(p);
                        current = &out.back();
                    }
                } else {
                    if (type == GeomType::Point) return "LineTo in a point geometry";
                    current->push_back(p);
                }
            }
        } else if (cmd == kCmdClosePath) {
            if (type != GeomType::Polygon || !current || current->empty()) return "ClosePath outside a polygon ring";
            if (count != 1) return "ClosePath with a count other than 1";
            current->push_back(current->front());
        } else {
            return "unknown geometry command " + std::to_string(cmd);
        }
    }
    return {};
}

Result<Feature> decodeFeature(protozero::pbf_reader msg, const Layer& layer) {
    Feature f;
    std::vector<uint32_t> cmds;
    while (msg.next()) {
        switch (msg.tag()) {
            case 1: f.id = msg.get_uint64(); break;
            case 2: {
                auto r = msg.get_packed_uint32();
                f.tags.assign(r.begin(), r.end());
                break;
            }
            case 3: {
                uint32_t t = msg.get_enum();
                f.type = t <= 3 ? static_cast<GeomType>(t) : GeomType::Unknown;
                break;
            }
            case 4: {
                auto r = msg.get_packed_uint32();
                cmds.assign(r.begin(), r.end());
                break;
            }
            default: msg.skip();
        }
    }
    if (f.tags.size() % 2) return Result<Feature>::fail("feature tags come in an odd number");
    for (size_t i = 0; i < f.tags.size(); i += 2) {
        if (f.tags[i] >= layer.keys.size() || f.tags[i + 1] >= layer.values.size())
            return Result<Feature>::fail("feature tag refers past the layer's keys or values");
    }
    if (f.type != GeomType::Unknown) {
        std::string err = decodeGeometry(cmds, f.type, f.geometry);
        if (!err.empty()) return Result<Feature>::fail(err);
        if (f.type == GeomType::Point) {
            f.multi = !f.geometry.empty() && f.geometry[0].size() > 1;
        } else if (f.type == GeomType::LineString) {
            f.multi = f.geometry.size() > 1;
        } else {
            int outer = 0;
            for (const auto& r : f.geometry) outer += ringArea(r) > 0;
            f.multi = outer > 1;
        }
    }
    return {std::move(f), {}};
}

Result<Layer> decodeLayer(protozero::pbf_reader msg) {
    Layer layer;
    std::vector<protozero::pbf_reader> features;
    bool named = false;
    while (msg.next()) {
        switch (msg.tag()) {
            case 15: layer.version = msg.get_uint32(); break;
            case 1: layer.name = msg.get_string(); named = true; break;
            case 2: features.push_back(msg.get_message()); break;
            case 3: layer.keys.push_back(msg.get_string()); break;
            case 4: {
                auto v = decodeValue(msg.get_message());
                if (!v.ok()) return Result<Layer>::fail(v.error);
                layer.values.push_back(std::move(v.value));
                break;
            }
            case 5: layer.extent = msg.get_uint32(); break;
            default: msg.skip();
        }
    }
    if (!named) return Result<Layer>::fail("layer without a name");
    if (layer.extent == 0) return Result<Layer>::fail("layer " + layer.name + " has extent 0");
    if (layer.version < 1 || layer.version > 2)
        return Result<Layer>::fail("layer " + layer.name + " has unknown version " + std::to_string(layer.version));
    layer.exprValues.reserve(layer.values.size());
    for (const auto& v : layer.values) layer.exprValues.push_back(toExprValue(v));
    layer.features.reserve(features.size());
    for (auto& fm : features) {
        auto f = decodeFeature(fm, layer);
        if (!f.ok()) return Result<Layer>::fail("layer " + layer.name + ": " + f.error);
        layer.features.push_back(std::move(f.value));
    }
    return {std::move(layer), {}};
}

}  // namespace

const Value* Layer::property(const Feature& f, std::string_view key) const {
    for (size_t i = 0; i + 1 < f.tags.size(); i += 2)
        if (keys[f.tags[i]] == key) return &exprValues[f.tags[i + 1]];
    return nullptr;
}

const Layer* VectorTile::layer(std::string_view name) const {
    for (const auto& l : layers)
        if (l.name == name) return &l;
    return nullptr;
}

bool isCompressed(std::string_view d) {
    if (d.size() >= 2 && static_cast<unsigned char>(d[0]) == 0x1f && static_cast<unsigned char>(d[1]) == 0x8b) return true;
    // zlib: CMF 0x78 and a header checksum that divides by 31.
    return d.size() >= 2 && static_cast<unsigned char>(d[0]) == 0x78 &&
           ((static_cast<unsigned char>(d[0]) << 8) | static_cast<unsigned char>(d[1])) % 31 == 0;
}

Result<std::string> inflateData(std::string_view data, size_t maxBytes) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return Result<std::string>::fail("inflate: cannot start");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            std::string msg = zs.msg ? zs.msg : "data error";
            inflateEnd(&zs);
            return Result<std::string>::fail("inflate: " + msg);
        }
        out.append(buf, sizeof buf - zs.avail_out);
        if (out.size() > maxBytes) {
            inflateEnd(&zs);
            return Result<std::string>::fail("inflate: data larger than " + std::to_string(maxBytes) + " bytes");
        }
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) {
            inflateEnd(&zs);
            return Result<std::string>::fail("inflate: data is truncated");
        }
    }
    inflateEnd(&zs);
    return {std::move(out), {}};
}

Result<VectorTile> decodeTile(std::string_view bytes) {
    std::string inflated;
    if (isCompressed(bytes)) {
        auto r = inflateData(bytes);
        if (!r.ok()) return Result<VectorTile>::fail(r.error);
        inflated = std::move(r.value);
        bytes = inflated;
    }
    try {
        VectorTile tile;
        protozero::pbf_reader msg(bytes.data(), bytes.size());
        while (msg.next()) {
            if (msg.tag() == 3 && msg.wire_type() == protozero::pbf_wire_type::length_delimited) {
                auto layer = decodeLayer(msg.get_message());
                if (!layer.ok()) return Result<VectorTile>::fail("vector tile: " + layer.error);
                tile.layers.push_back(std::move(layer.value));
            } else {
                msg.skip();
            }
        }
        return {std::move(tile), {}};
    } catch (const protozero::exception& e) {
        return Result<VectorTile>::fail(std::string("vector tile: malformed protocol buffer (") + e.what() + ")");
    } catch (const std::exception& e) {
        return Result<VectorTile>::fail(std::string("vector tile: ") + e.what());
    }
}

double ringArea(const Ring& ring) {
    double sum = 0;
    for (size_t i = 0, n = ring.size(); i + 1 < n; ++i)
        sum += static_cast<double>(ring[i].x) * ring[i + 1].y - static_cast<double>(ring[i + 1].x) * ring[i].y;
    return sum / 2;
}

const char* geometryTypeName(const Feature& f) {
    switch (f.type) {
        case GeomType::Point: return f.multi ? "MultiPoint" : "Point";
        case GeomType::LineString: return f.multi ? "MultiLineString" : "LineString";
        case GeomType::Polygon: return f.multi ? "MultiPolygon" : "Polygon";
        default: return "Unknown";
    }
}

}  // namespace dravo::maprender

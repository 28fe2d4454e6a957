/*
 * Turns plain structs into vector tile bytes for the decoder tests. encodeTile() writes from the
 * inside out: each feature goes into its own buffer, which is added to its layer, which is added
 * to the tile. While features are written, the layer collects shared key and value tables that
 * their tags index. gzip() can wrap the result, and square() supplies closed rings in the form
 * encodeTile() expects for polygons.
 */
#pragma once
// Writes small vector tiles for tests, following the tile encoding by hand so tests can also make
// broken ones.
#include <protozero/pbf_writer.hpp>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace dravo::maprender::test {

using Prop = std::variant<std::string, double, int64_t, bool>;

struct TestFeature {
    int type = 1;  // 1 point, 2 line, 3 polygon
    // In absolute tile coordinates. Polygon rings must repeat their first point at the end, and
    // line and ring parts must not be empty, since the encoder reads part[0].
    std::vector<std::vector<std::pair<int, int>>> parts;
    std::vector<std::pair<std::string, Prop>> props;
    std::optional<uint64_t> id = std::nullopt;
};

struct TestLayer {
    std::string name;
    std::vector<TestFeature> features;
    uint32_t extent = 4096;
};

// Zigzag keeps small negatives short as varints: 0, -1, 1, -2 become 0, 1, 2, 3.
inline uint32_t zz(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

inline std::string encodeTile(const std::vector<TestLayer>& layers) {
    std::string out;
    protozero::pbf_writer tile(out);
    for (const auto& l : layers) {
        std::string lbuf;
        protozero::pbf_writer layer(lbuf);
        layer.add_uint32(15, 2);
        layer.add_string(1, l.name);
        std::vector<std::string> keys;
        std::vector<Prop> values;
        // Returns the index of an equal key or appends it, so features in a layer share entries.
        auto keyIndex = [&](const std::string& k) {
            for (size_t i = 0; i < keys.size(); ++i)
                if (keys[i] == k) return static_cast<uint32_t>(i);
            keys.push_back(k);
            return static_cast<uint32_t>(keys.size() - 1);
        };
        // Variants compare by type as well as content, so an int64_t 4 and a double 4.0 take
        // separate entries.
        auto valueIndex = [&](const Prop& v) {
            for (size_t i = 0; i < values.size(); ++i)
                if (values[i] == v) return static_cast<uint32_t>(i);
            values.push_back(v);
            return static_cast<uint32_t>(values.size() - 1);
        };
        for (const auto& f : l.features) {
            std::string fbuf;
            protozero::pbf_writer feat(fbuf);
            if (f.id) feat.add_uint64(1, *f.id);
            // Alternating key and value indexes: the first feature of a layer with two distinct
            // properties gets 0, 0, 1, 1.
            std::vector<uint32_t> tags;
            for (const auto& [k, v] : f.props) {
                tags.push_back(keyIndex(k));
                tags.push_back(valueIndex(v));
            }
            feat.add_packed_uint32(2, tags.begin(), tags.end());
            feat.add_enum(3, f.type);
            std::vector<uint32_t> cmds;
            // Coordinates are written as steps from this cursor, which starts at the origin for
            // each feature and carries over from one part to the next.
            int32_t cx = 0, cy = 0;
            if (f.type == 1) {
                std::vector<std::pair<int, int>> pts;
                for (const auto& p : f.parts) pts.insert(pts.end(), p.begin(), p.end());
                // A command holds its repeat count above three bits of command id. Points from all
                // parts share one MoveTo, so two points give (2 << 3) | 1 = 17.
                cmds.push_back((static_cast<uint32_t>(pts.size()) << 3) | 1);
                for (auto [x, y] : pts) {
                    cmds.push_back(zz(x - cx));
                    cmds.push_back(zz(y - cy));
                    cx = x;
                    cy = y;
                }
            } else {
                for (const auto& part : f.parts) {
                    size_t n = part.size();
                    if (f.type == 3) --n;  // the closing point is implied
                    cmds.push_back((1u << 3) | 1);
                    cmds.push_back(zz(part[0].first - cx));
                    cmds.push_back(zz(part[0].second - cy));
                    cx = part[0].first;
                    cy = part[0].second;
                    // The MoveTo already placed the first point, so a square of five listed points
                    // has n = 4 and a LineTo count of 3, encoded as 26.
                    cmds.push_back((static_cast<uint32_t>(n - 1) << 3) | 2);
                    for (size_t i = 1; i < n; ++i) {
                        cmds.push_back(zz(part[i].first - cx));
                        cmds.push_back(zz(part[i].second - cy));
                        cx = part[i].first;
                        cy = part[i].second;
                    }
                    // ClosePath takes no parameters and leaves the cursor at the last written
                    // point, so the next ring steps on from there.
                    if (f.type == 3) cmds.push_back((1u << 3) | 7);
                }
            }
            feat.add_packed_uint32(4, cmds.begin(), cmds.end());
            layer.add_message(2, fbuf);
        }
        // The tables are complete only after every feature has been encoded; protobuf readers
        // accept the fields in this order.
        for (const auto& k : keys) layer.add_string(3, k);
        for (const auto& v : values) {
            std::string vbuf;
            protozero::pbf_writer val(vbuf);
            if (auto s = std::get_if<std::string>(&v)) val.add_string(1, *s);
            if (auto d = std::get_if<double>(&v)) val.add_double(3, *d);
            if (auto i = std::get_if<int64_t>(&v)) val.add_sint64(6, *i);
            if (auto b = std::get_if<bool>(&v)) val.add_bool(7, *b);
            layer.add_message(4, vbuf);
        }
        layer.add_uint32(5, l.extent);
        tile.add_message(3, lbuf);
    }
    return out;
}

inline std::string gzip(const std::string& data) {
    z_stream zs{};
    // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper instead of a zlib one.
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflate() is called once with Z_FINISH, so the buffer must hold the whole output from the
    // start.
    std::string out(deflateBound(&zs, data.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A square ring (closed) from (x0,y0) to (x1,y1), outer ring winding in tile coordinates.
inline std::vector<std::pair<int, int>> square(int x0, int y0, int x1, int y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
}

}  // namespace dravo::maprender::test

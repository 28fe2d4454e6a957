#pragma once
// Draws street tiles from vector tiles with the street style. The caller owns caching of the output,
// time limits and concurrency; this library keeps only a cache of decoded vector tiles.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "mvt.h"
#include "result.h"
#include "value.h"

namespace dravo::maprender {

struct Style;
class FontManager;
class Sprite;

// Raw bytes of one vector tile of the basemap. found=false with no error means the archive has no
// tile there (open sea, empty land): that area is drawn with the background only.
struct TileData {
    std::string bytes;
    bool found = false;
    std::string error;
};
using TileSource = std::function<TileData(int z, int x, int y)>;

// Decoded vector tiles kept between renders, least recently used dropped first.
class DecodedTileCache {
public:
    explicit DecodedTileCache(size_t capacity = 256) : capacity_(capacity) {}
    std::shared_ptr<const VectorTile> get(int z, int x, int y);
    void put(int z, int x, int y, std::shared_ptr<const VectorTile> tile);
    void clear();

private:
    static uint64_t key(int z, int x, int y) {
        return (static_cast<uint64_t>(z) << 56) | (static_cast<uint64_t>(x) << 28) | static_cast<uint64_t>(y);
    }
    using Entry = std::pair<uint64_t, std::shared_ptr<const VectorTile>>;
    size_t capacity_;
    std::mutex mutex_;
    std::list<Entry> order_;
    std::unordered_map<uint64_t, std::list<Entry>::iterator> index_;
};

// Premultiplied ARGB pixels, rows top to bottom.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    Color at(int x, int y) const;  // straight colour of one pixel
};

struct RenderRequest {
    double centerLat = 0, centerLng = 0;
    double zoom = 0;
    int width = 256, height = 256;  // in CSS pixels
    double pixelRatio = 1;
    double tileSize = 256;          // world tile size in CSS pixels
    const Style* style = nullptr;
    TileSource source;
    int sourceMinZoom = 0, sourceMaxZoom = 14;
    const FontManager* fonts = nullptr;
    const Sprite* sprite = nullptr;
    DecodedTileCache* cache = nullptr;         // optional
    const std::atomic<bool>* cancel = nullptr;  // optional: set to stop early
    // Optional: a render still running then stops with "render timed out".
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

Result<Image> render(const RenderRequest& request);

// PNG of a rectangle of the image (the whole image when w or h is 0).
Result<std::string> encodePng(const Image& image, int x = 0, int y = 0, int w = 0, int h = 0);

// Everything a tile render needs besides the tile's place.
struct TileRenderContext {
    const Style* style = nullptr;
    TileSource source;
    int sourceMinZoom = 0, sourceMaxZoom = 14;
    const FontManager* fonts = nullptr;
    const Sprite* sprite = nullptr;
    DecodedTileCache* cache = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Renders span x span 256-pixel tiles whose top-left tile is (x0, y0) at zoom z as one image, and cuts
// it into PNGs in row order (y0 row first). span 1 renders a single tile.
Result<std::vector<std::string>> renderTilePngs(const TileRenderContext& ctx, int z, int x0, int y0, int span);

}  // namespace dravo::maprender

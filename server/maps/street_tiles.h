#pragma once
// Street tiles drawn from the basemap: 2 x 2 metatiles, one render per key at a time (single flight),
// a gate on concurrent renders, time limits, and the two caches (PNG in memory, tile cache database).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>

#include "maprender/renderer.h"
#include "maprender/street_kit.h"
#include "maps/png_cache.h"
#include "maps/tile_store.h"

namespace dravo::maps {

using Clock = std::chrono::steady_clock;

inline constexpr auto kTileLimit = std::chrono::seconds(5);
inline constexpr auto kBlockLimit = std::chrono::seconds(12);
inline constexpr auto kSingleLimit = std::chrono::seconds(3);

struct StreetResult {
    std::shared_ptr<const std::string> png;  // null with error on failure
    std::string error;
};

class StreetTiles : public std::enable_shared_from_this<StreetTiles> {
public:
    // Made with std::make_shared: renders in flight keep the object alive.
    // source: the basemap's tiles; store may be null (tests); cacheCapBytes() is asked after stores.
    StreetTiles(std::shared_ptr<const maprender::StreetKit> kit, maprender::TileSource source, TileStore* store,
                std::function<int64_t()> cacheCapBytes, int gateSize);
    ~StreetTiles();

    // A tile already drawn: the PNG cache, then the tile cache database.
    std::shared_ptr<const std::string> cached(int z, int x, int y);
    bool inMemory(int z, int x, int y);

    // Draws the tile (through its metatile) unless another caller already is; waits until `deadline`.
    StreetResult render(int z, int x, int y, Clock::time_point deadline);

    void clearMemory();  // the PNG cache and the decoded vector tiles
    int64_t renderCount() const { return renders_.load(); }
    // Tiles whose cached PNG was swapped for a smaller encoding of the same pixels (png_recode.h).
    int64_t recodeCount() const { return recodes_.load(); }
    // Waits until every tile handed to the re-encoder so far is done with (or `deadline`); true when idle.
    bool waitForRecodes(Clock::time_point deadline);
    static int defaultGateSize();

private:
    struct Flight {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::string error;
    };

    // Runs `work` once per key at a time; every caller waits for it until its own deadline.
    std::string singleFlight(const std::string& key, Clock::time_point deadline, std::function<std::string()> work);
    std::string renderSpan(int z, int x0, int y0, int span, Clock::duration limit);

    // A tile just cached, to be encoded again off the request path: one thread of its own, at a lower
    // priority than requests and renders, started with the first tile.
    struct Recode {
        int z, x, y;
        std::weak_ptr<const std::string> png;  // a tile dropped from the cache meanwhile is not worth it
    };
    void queueRecode(int z, int x, int y, const std::shared_ptr<const std::string>& png);
    void recodeLoop();
    void recodeOne(const Recode& job);

    std::shared_ptr<const maprender::StreetKit> kit_;
    maprender::TileSource source_;
    TileStore* store_;
    std::function<int64_t()> cacheCapBytes_;
    PngCache png_{256};
    maprender::DecodedTileCache decoded_{256};
    std::counting_semaphore<64> gate_;
    std::mutex flightsMu_;
    std::map<std::string, std::shared_ptr<Flight>> flights_;
    std::atomic<int64_t> renders_{0};
    std::mutex recodeMu_;
    std::condition_variable recodeCv_, recodeIdleCv_;
    std::deque<Recode> recodeQueue_;
    bool recodeBusy_ = false, recodeStop_ = false;
    std::thread recoder_;
    std::atomic<int64_t> recodes_{0};
};

std::string tileKey(int z, int x, int y);
bool isPng(const std::string& bytes);

}  // namespace dravo::maps

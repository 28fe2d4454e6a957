/*
 * Draws street tiles as PNGs and keeps them in two places, a memory cache and an optional tile
 * store. A caller asks cached() first and turns to render() on a miss; that runs renderSpan
 * through singleFlight, so callers after the same block share one drawing, while a semaphore
 * bounds how many run at once. Finished tiles go to memory, then to the store, then to the queue
 * of recodeLoop, a low-priority thread that swaps in smaller bytes. flightsMu_ guards the map of
 * flights and recodeMu_ the re-encoder's queue and flags; neither is held while drawing or
 * encoding.
 */
#include "maps/street_tiles.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "core/log.h"
#include "maps/png_recode.h"

namespace dravo::maps {

std::string tileKey(int z, int x, int y) { return std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y); }

bool isPng(const std::string& b) { return b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n", 8) == 0; }

int StreetTiles::defaultGateSize() {
    // hardware_concurrency() may return 0 when the count is unknown; 0 - 1 is then raised to 1.
    // With 4 CPUs the gate is 3, with 8 it is held at 4.
    int cpus = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, std::min(4, cpus - 1));
}

// The gate size is clamped because 64 is the semaphore's declared maximum, and a count of 0 would
// leave renderSpan waiting forever.
StreetTiles::StreetTiles(std::shared_ptr<const maprender::StreetKit> kit, maprender::TileSource source, TileStore* store,
                         std::function<int64_t()> cacheCapBytes, int gateSize)
    : kit_(std::move(kit)),
      source_(std::move(source)),
      store_(store),
      cacheCapBytes_(std::move(cacheCapBytes)),
      gate_(std::clamp(gateSize, 1, 64)) {}

StreetTiles::~StreetTiles() {
    {
        // The flag is set under the mutex so that recodeLoop cannot miss it between testing its
        // condition and going to sleep. The join comes after the lock is released, since the loop
        // needs the mutex to leave; a job already under way is finished first.
        std::lock_guard lock(recodeMu_);
        recodeStop_ = true;
        recodeQueue_.clear();
    }
    recodeCv_.notify_all();
    if (recoder_.joinable()) recoder_.join();
}

// As many as the PNG cache holds: more would be tiles already dropped from it.
constexpr size_t kRecodeQueue = 256;

void StreetTiles::queueRecode(int z, int x, int y, const std::shared_ptr<const std::string>& png) {
    if (!quicklyCompressed(*png)) return;  // already encoded hard (here, or stored so)
    {
        std::lock_guard lock(recodeMu_);
        // A tile turned away here just keeps its quick encoding; it gets another chance when
        // cached() next loads it from the store.
        if (recodeStop_ || recodeQueue_.size() >= kRecodeQueue) return;
        recodeQueue_.push_back({z, x, y, png});
        // Started under the mutex, so two callers cannot both start it. The new thread blocks on
        // the same mutex until this scope ends.
        if (!recoder_.joinable()) recoder_ = std::thread([this] { recodeLoop(); });
    }
    recodeCv_.notify_one();
}

void StreetTiles::recodeLoop() {
    // Behind every request and render: a tile waits for its smaller bytes, never a client for its tile.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock lock(recodeMu_);
    while (true) {
        recodeCv_.wait(lock, [&] { return recodeStop_ || !recodeQueue_.empty(); });
        if (recodeStop_) break;
        Recode job = std::move(recodeQueue_.front());
        recodeQueue_.pop_front();
        // While a job runs unlocked it is no longer in the queue, so this flag is what keeps
        // waitForRecodes from reporting idle too early. Unlocking lets requests queue tiles during
        // the slow encoding.
        recodeBusy_ = true;
        lock.unlock();
        recodeOne(job);
        lock.lock();
        recodeBusy_ = false;
        if (recodeQueue_.empty()) recodeIdleCv_.notify_all();
    }
    recodeBusy_ = false;
    recodeIdleCv_.notify_all();
}

void StreetTiles::recodeOne(const Recode& job) {
    auto png = job.png.lock();
    const std::string key = tileKey(job.z, job.x, job.y);
    // Spares the encoding when the tile has left the cache or was drawn again. The same can happen
    // during the encoding, which is why replaceIf tests once more below.
    if (!png || !png_.holds(key, png)) return;
    auto smaller = recompressPng(*png);
    if (!smaller) return;
    auto replacement = std::make_shared<const std::string>(std::move(*smaller));
    // The cache only if it still holds these bytes (not cleared or drawn again meanwhile); the same for
    // the stored copy, so the next start serves the smaller one too.
    if (!png_.replaceIf(key, png, replacement)) return;
    recodes_.fetch_add(1);
    if (store_) {
        std::string err;
        if (!store_->replaceIf(job.z, job.x, job.y, kStreetLayer, *png, *replacement, err) && !err.empty())
            log::warn("basemap: could not store a re-encoded tile", {{"tile", key}, {"error", err}});
    }
}

bool StreetTiles::waitForRecodes(Clock::time_point deadline) {
    std::unique_lock lock(recodeMu_);
    return recodeIdleCv_.wait_until(lock, deadline, [&] { return recodeQueue_.empty() && !recodeBusy_; });
}

std::shared_ptr<const std::string> StreetTiles::cached(int z, int x, int y) {
    const std::string key = tileKey(z, x, y);
    if (auto hit = png_.get(key)) return hit;
    if (!store_) return nullptr;
    auto row = store_->get(z, x, y, kStreetLayer);
    // A stored row that is not a PNG counts as a miss, so the tile gets drawn again instead of
    // being served.
    if (!row || !isPng(*row)) return nullptr;
    auto png = std::make_shared<const std::string>(std::move(*row));
    png_.put(key, png);
    queueRecode(z, x, y, png);
    return png;
}

bool StreetTiles::inMemory(int z, int x, int y) { return png_.get(tileKey(z, x, y)) != nullptr; }

void StreetTiles::clearMemory() {
    {
        std::lock_guard lock(recodeMu_);
        recodeQueue_.clear();
    }
    // Emptying the queue may have made the re-encoder idle, so waiters must test again. A job
    // already taken out finds its tile gone from the cache and gives up.
    recodeIdleCv_.notify_all();
    png_.clear();
    decoded_.clear();
}

// Returns the error text of the work, empty on success, or "render timed out" when this caller's
// deadline passes first. The picture itself travels through the PNG cache, not through the flight.
std::string StreetTiles::singleFlight(const std::string& key, Clock::time_point deadline, std::function<std::string()> work) {
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        std::lock_guard lock(flightsMu_);
        auto it = flights_.find(key);
        if (it != flights_.end()) {
            flight = it->second;
        } else {
            flight = std::make_shared<Flight>();
            flights_[key] = flight;
            leader = true;
        }
    }
    if (leader) {
        // The work runs on its own thread, so a caller whose time is up can answer while it finishes
        // and stores its tiles for the next request.
        std::thread([self = shared_from_this(), key, flight, work = std::move(work)] {
            std::string error = work();
            {
                // The key goes before the result is published: a later caller starts new work,
                // while those already waiting still reach the Flight through their own pointer.
                std::lock_guard lock(self->flightsMu_);
                self->flights_.erase(key);
            }
            std::lock_guard lock(flight->m);
            flight->error = std::move(error);
            flight->done = true;
            flight->cv.notify_all();
        }).detach();
    }
    std::unique_lock lock(flight->m);
    if (!flight->cv.wait_until(lock, deadline, [&] { return flight->done; })) return "render timed out";
    return flight->error;
}

std::string StreetTiles::renderSpan(int z, int x0, int y0, int span, Clock::duration limit) {
    // Taken before the gate, so time spent queueing counts against the limit: with 12 seconds
    // allowed and 5 spent waiting, 7 are left for drawing.
    const Clock::time_point started = Clock::now();
    gate_.acquire();
    struct Release {
        std::counting_semaphore<64>& g;
        ~Release() { g.release(); }
    } release{gate_};
    if (Clock::now() - started > limit) return "render timed out waiting for a free renderer";
    renders_.fetch_add(1);
    maprender::TileRenderContext ctx;
    ctx.style = kit_->style.get();
    ctx.fonts = kit_->fonts.get();
    ctx.sprite = kit_->sprite.get();
    ctx.source = source_;
    ctx.cache = &decoded_;
    ctx.deadline = started + limit;
    auto out = maprender::renderTilePngs(ctx, z, x0, y0, span);
    if (!out.ok()) return out.error;
    // The whole block is checked before any of it is cached, so one bad tile leaves nothing behind
    // from this render.
    for (const auto& png : out.value)
        if (!isPng(png)) return span > 1 ? "renderer returned a non-PNG block tile" : "renderer returned a non-PNG payload";
    bool stored = false;
    for (int row = 0; row < span; ++row) {
        for (int col = 0; col < span; ++col) {
            // The results are in row-major order: with a span of 2, index 2 is row 1, column 0,
            // which is tile x0, y0 + 1.
            auto png = std::make_shared<const std::string>(std::move(out.value[row * span + col]));
            int x = x0 + col, y = y0 + row;
            png_.put(tileKey(z, x, y), png);
            if (store_) {
                std::string err;
                if (store_->put(z, x, y, kStreetLayer, *png, err)) {
                    stored = true;
                } else {
                    log::warn("basemap: could not cache rendered tile", {{"tile", tileKey(z, x, y)}, {"error", err}});
                }
            }
            // After the store has them, so the re-encoder finds the stored copy to replace as well.
            queueRecode(z, x, y, png);
        }
    }
    if (stored && cacheCapBytes_) store_->enforceCap(cacheCapBytes_());
    return {};
}

StreetResult StreetTiles::render(int z, int x, int y, Clock::time_point deadline) {
    StreetResult out;
    const std::string key = tileKey(z, x, y);
    if (!kit_ || !kit_->style) {
        out.error = "street style is not loaded";
        return out;
    }
    // The 2 x 2 block holding the tile; labels that cross its inner edges are placed once.
    int span = z > 0 ? 2 : 1;
    // Rounds down to the block's corner: 10531/6451 gives 10530/6450. The "block/" prefix keeps
    // this flight apart from a single-tile flight for that corner tile, whose numbers are the
    // same.
    int bx = x - x % span, by = y - y % span;
    std::string blockKey = "block/" + tileKey(z, bx, by);
    std::string err = singleFlight(blockKey, std::min(deadline, Clock::now() + kBlockLimit),
                                   [this, z, bx, by, span] { return renderSpan(z, bx, by, span, kBlockLimit); });
    // The cache decides, not the error: the tile may have arrived even though this caller's wait
    // ran out.
    if (auto hit = png_.get(key)) {
        out.png = hit;
        return out;
    }
    if (Clock::now() >= deadline) {
        out.error = err.empty() ? "render timed out" : err;
        return out;
    }
    if (!err.empty() && err != "render timed out")
        log::info("metatile render did not produce the requested tile", {{"tile", key}, {"error", err}});
    // The block failed (for example, part of it lies outside the archive): the tile alone.
    err = singleFlight(key, std::min(deadline, Clock::now() + kSingleLimit), [this, z, x, y] { return renderSpan(z, x, y, 1, kSingleLimit); });
    if (auto hit = png_.get(key)) {
        out.png = hit;
        return out;
    }
    // An empty error here means the drawing succeeded but its tile was no longer in memory when
    // looked up.
    out.error = err.empty() ? "metatile render did not produce the requested tile" : err;
    return out;
}

}  // namespace dravo::maps

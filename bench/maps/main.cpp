// Map figures, side by side in one run:
//   1. cold street renders of the dense demonstration tiles at zoom 14-16 (2 x 2 blocks, nothing cached),
//      per tile on one core, against only fetching and decoding the same vector tiles (the floor);
//   2. a warm street tile over HTTP (PNG cache hit, keep-alive) against GET /health on the same server, and
//      nginx sending the same two bodies from files beside it (what moving the tile's bytes costs any server);
//   3. the median time of 1,000 typed place-name prefixes on the built-in place index, in process.
//
// usage: bench_maps [http_runs=5] [http_connections=1]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "geocode/index_install.h"
#include "load.h"
#include "nginx_child.h"
#include "server_child.h"
#include "geocode/normalize.h"
#include "geocode/place_search.h"
#include "maprender/renderer.h"
#include "maprender/street_kit.h"
#include "maps/basemap.h"
#include "maps/map_service.h"
#include "maps/png_recode.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace dravo;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Block {
    int z, x, y;
};

// Blocks over the dense streets around the known city-centre tile.
std::vector<Block> denseBlocks(int z) {
    std::vector<Block> out;
    int shift = z - 14;
    int x0 = 10530 << shift, y0 = 6450 << shift;
    int span = 2 << shift;  // the two z14 tiles across, at this zoom
    for (int y = y0; y < y0 + span; y += 2)
        for (int x = x0; x < x0 + span; x += 2) out.push_back({z, x, y});
    return out;
}

void renderBench(const std::string& dir) {
    std::string path = dir + "/basemap.mbtiles";
    std::ofstream(path, std::ios::binary) << maps::builtInBasemap();
    maps::Basemap bm(path);
    bm.open(maps::Expectations{}, "bench");
    auto kit = maprender::loadEmbeddedStreetKit();
    if (!bm.available() || !kit.ok()) {
        std::printf("render: basemap or style unavailable\n");
        return;
    }
    // Two cores are shared with other work, so a block is drawn several times over: the figures are the
    // median round, with the fastest and slowest rounds beside them.
    const int rounds = 7;
    std::printf("1. Cold street renders, one core (2 x 2 blocks; decoded tiles dropped before each block; median of %d rounds)\n", rounds);
    std::printf("   %-5s %6s %16s %22s %7s   %s\n", "zoom", "tiles", "render ms/tile", "fetch+decode ms/tile", "ratio",
                "spread over rounds (render; fetch+decode)");
    std::vector<std::vector<std::string>> round0Pngs;  // each zoom's tiles as the renderer encoded them
    for (int z = 14; z <= 16; ++z) {
        auto blocks = denseBlocks(z);
        std::vector<double> renderMs, floorMs;
        const int tiles = static_cast<int>(blocks.size()) * 4;  // per round
        if (round0Pngs.size() < static_cast<size_t>(z - 13)) round0Pngs.resize(z - 13);
        for (int round = 0; round < rounds; ++round) {
            double r = 0, f = 0;
            for (const auto& b : blocks) {
                maprender::DecodedTileCache cache(64);
                maprender::TileRenderContext ctx;
                ctx.style = kit.value->style.get();
                ctx.fonts = kit.value->fonts.get();
                ctx.sprite = kit.value->sprite.get();
                ctx.cache = &cache;
                ctx.source = [&bm](int z, int x, int y) { return bm.fetch(z, x, y); };
                auto t0 = Clock::now();
                auto out = maprender::renderTilePngs(ctx, b.z, b.x, b.y, 2);
                r += msSince(t0);
                if (!out.ok()) std::printf("   render failed: %s\n", out.error.c_str());
                else if (round == 0)
                    for (auto& png : out.value) round0Pngs[z - 14].push_back(std::move(png));
                // The floor: the same source tiles the render fetched (the block's own; it reads no
                // neighbours), fetched and decoded. decodeTile decodes every layer, feature, property value
                // and geometry into the structures the renderer draws from, so nothing is left for later.
                int sz = std::min(14, b.z), shift = b.z - sz;
                t0 = Clock::now();
                for (int sy = (b.y >> shift); sy <= ((b.y + 1) >> shift); ++sy)
                    for (int sx = (b.x >> shift); sx <= ((b.x + 1) >> shift); ++sx) {
                        auto raw = bm.fetch(sz, sx, sy);
                        if (raw.found) (void)maprender::decodeTile(raw.bytes);
                    }
                f += msSince(t0);
            }
            renderMs.push_back(r / tiles);
            floorMs.push_back(f / tiles);
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        double rm = median(renderMs), fm = median(floorMs);
        std::printf("   z%-4d %6d %16.2f %22.3f %6.1fx   %.2f-%.2f; %.3f-%.3f\n", z, tiles, rm, fm, rm / std::max(1e-9, fm),
                    *std::min_element(renderMs.begin(), renderMs.end()), *std::max_element(renderMs.begin(), renderMs.end()),
                    *std::min_element(floorMs.begin(), floorMs.end()), *std::max_element(floorMs.begin(), floorMs.end()));
    }
    // What the cache's re-encoding (off the request path) makes of the same tiles: bytes kept and sent.
    std::printf("   re-encoded once cached (the same pixels; one core):\n");
    std::printf("   %-5s %6s %14s %14s %8s %12s %14s\n", "zoom", "tiles", "bytes as drawn", "re-encoded", "saving",
                "ms/tile", "largest tile");
    for (size_t i = 0; i < round0Pngs.size(); ++i) {
        size_t before = 0, after = 0, largest = 0, largestAfter = 0;
        auto t0 = Clock::now();
        for (const auto& png : round0Pngs[i]) {
            auto smaller = maps::recompressPng(png);
            size_t now = smaller ? smaller->size() : png.size();
            before += png.size();
            after += now;
            if (png.size() > largest) {
                largest = png.size();
                largestAfter = now;
            }
        }
        double ms = msSince(t0) / std::max<size_t>(1, round0Pngs[i].size());
        std::printf("   z%-4zu %6zu %14zu %14zu %7.1f%% %12.1f %7zu->%zu\n", i + 14, round0Pngs[i].size(), before, after,
                    100.0 * (1.0 - static_cast<double>(after) / std::max<size_t>(1, before)), ms, largest, largestAfter);
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Pair {
    std::vector<double> tileRps, healthRps, shares, tileP50, healthP50;
    uint64_t failed = 0;
    void add(const bench::LoadResult& t, const bench::LoadResult& h) {
        failed += t.failures + h.failures;
        tileRps.push_back(t.perSecond());
        healthRps.push_back(h.perSecond());
        tileP50.push_back(t.p50Ms);
        healthP50.push_back(h.p50Ms);
        shares.push_back(100 * t.perSecond() / std::max(1.0, h.perSecond()));
    }
};

double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void pairRows(const char* who, const Pair& p) {
    std::printf("   %-14s %-26s %12.0f %8.0f-%-8.0f %9.3f\n", who, "tile", median(p.tileRps), lowest(p.tileRps),
                highest(p.tileRps), median(p.tileP50));
    std::printf("   %-14s %-26s %12.0f %8.0f-%-8.0f %9.3f\n", "", "/health", median(p.healthRps), lowest(p.healthRps),
                highest(p.healthRps), median(p.healthP50));
    std::printf("   %-14s tile / health: %.0f%% (runs %.0f-%.0f%%)%s\n", "", median(p.shares), lowest(p.shares),
                highest(p.shares), p.failed ? " (some requests failed)" : "");
}

void httpBench(const std::string& dir, int runs, int connections) {
    bench::ServerChild s;
    if (!bench::startServer(dir, s)) {
        std::printf("2. HTTP: the server did not start\n");
        return;
    }
    const std::string tile = "/map/street/14/10530/6451.png";
    httplib::Client first("127.0.0.1", s.port);
    auto r = first.Get(tile);
    if (!r || r->status != 200) {
        std::printf("2. HTTP: the street tile did not render\n");
        return;
    }
    // The cache re-encodes a tile once it holds it; the figures are for the bytes it then sends (nginx is
    // given those same bytes).
    const size_t drawnBytes = r->body.size();
    for (auto until = Clock::now() + std::chrono::seconds(30); maps::quicklyCompressed(r->body) && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto again = first.Get(tile);
        if (!again || again->status != 200) break;
        r = std::move(again);
    }
    // The yardstick: nginx sending the very same two bodies from files, so the figure shows what moving the
    // tile's bytes costs any server, apart from what this one adds.
    bench::ServerChild web;
    int webPort = 0;
    std::string nginx = bench::findNginx();
    std::filesystem::create_directories(dir + "-nginx");
    bool withNginx = !nginx.empty() && bench::startNginx(nginx, dir + "-nginx",
                                                         {{"/health", "application/json", bench::fetchBody(s.port, "/health")},
                                                          {"/tile.png", "image/png", r->body}},
                                                         web, webPort);
    // Keep-alive connections (one unless told), each sending the next request as soon as the answer is in,
    // the two routes taking turns. The generator keeps only heads and drops bodies unread, for all four
    // measurements alike, so what a tile costs over /health is the server's (and the kernel's) work. One connection is the default: a round
    // trip per request, as a map waiting for its next tile sees it, and the same for nginx's one worker;
    // with more, the single-threaded generator and nginx's single worker become the limit, and the figure
    // compares the two servers' threading instead of what moving the tile's bytes costs.
    const auto window = std::chrono::seconds(2);
    Pair ours, theirs;
    for (int i = 0; i < runs; ++i) {
        auto t = bench::runLoad(s.port, tile, connections, window);
        auto h = bench::runLoad(s.port, "/health", connections, window);
        ours.add(t, h);
        if (!withNginx) continue;
        t = bench::runLoad(webPort, "/tile.png", connections, window);
        h = bench::runLoad(webPort, "/health", connections, window);
        theirs.add(t, h);
    }
    std::printf("\n2. Warm street tile over HTTP, keep-alive, %d connection%s (%d runs of 2 s each, alternating, %zu-byte tile; "
                "%zu bytes as drawn)\n",
                connections, connections == 1 ? "" : "s", runs, r->body.size(), drawnBytes);
    std::printf("   %-14s %-26s %12s %17s %9s\n", "server", "route", "requests/s", "lowest-highest", "p50 ms");
    pairRows("dravo_server", ours);
    if (withNginx) pairRows("nginx, files", theirs);
    else std::printf("   (nginx is not installed: no yardstick; apt-get install nginx-light)\n");
}

void searchBench(const std::string& dir) {
    std::string path = dir + "/places.sqlite";
    std::ofstream(path, std::ios::binary) << geocode::builtInIndex();
    std::string err;
    auto idx = geocode::PlaceIndex::open(path, err);
    if (!idx) {
        std::printf("3. place search: %s\n", err.c_str());
        return;
    }
    // Prefixes a person types: the first 2..n letters of real names from the index.
    std::vector<std::string> names;
    for (const auto& p : idx->reverse(35.74, 51.42, 50000).value) names.push_back(p.name);
    std::mt19937 rng(7);
    std::vector<std::string> queries;
    while (queries.size() < 1000 && !names.empty()) {
        std::u32string chars;
        const std::string& name = names[rng() % names.size()];
        std::vector<size_t> cuts;
        for (size_t i = 1; i <= name.size(); ++i)
            if (i == name.size() || (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80) cuts.push_back(i);
        if (cuts.size() < 2) continue;
        size_t k = 1 + rng() % (cuts.size() - 1);
        queries.push_back(name.substr(0, cuts[k]));
    }
    std::vector<double> times;
    long long results = 0;
    for (const auto& q : queries) {
        geocode::SearchQuery sq;
        sq.q = q;
        auto t0 = Clock::now();
        auto out = idx->search(sq);
        times.push_back(msSince(t0));
        results += out.value.size();
    }
    std::sort(times.begin(), times.end());
    std::printf("\n3. Place search in process: %zu typed prefixes over %zu names (%lld results)\n", queries.size(), names.size(), results);
    std::printf("   median %.3f ms   p95 %.3f ms   max %.3f ms\n", times[times.size() / 2], times[times.size() * 95 / 100], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 5;
    int connections = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    auto dir = std::filesystem::temp_directory_path() / ("dravo-bench-maps-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    renderBench(dir.string());
    httpBench((dir / "office").string(), n, connections);
    searchBench(dir.string());
    std::filesystem::remove_all(dir);
    return 0;
}

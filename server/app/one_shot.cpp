#include "app/one_shot.h"

#include <cstdio>

#include "app/context.h"
#include "app/flags.h"
#include "log/log.h"

namespace dravo::server {

namespace {
int unavailable(const char* failurePrefix) {
    std::fprintf(stderr, "%s not available in this build\n", failurePrefix);
    return 1;
}
}  // namespace

std::optional<int> runOneShotMode(ServerContext&, const Flags& flags) {
    if (flags.basemapIndex) return unavailable("basemap verification failed:");
    if (flags.geocodeIndex) return unavailable("geocode index build failed:");
    if (flags.renderTiles) {
        if (flags.bbox.empty()) {
            std::fprintf(stderr, "--render-tiles requires --bbox south,west,north,east\n");
            return 2;
        }
        return unavailable("render-tiles failed:");
    }
    if (flags.seedDemo) return unavailable("seed-demo failed:");
    return std::nullopt;
}

void checkBasemap(ServerContext&) {}
void startBackupScheduler(ServerContext&) {}
void startBackgroundLoops(ServerContext&) {}
void startTileWarmup(ServerContext&) { log::warn("tile warm-up not available in this build"); }

}  // namespace dravo::server

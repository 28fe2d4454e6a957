#include "app/one_shot.h"

#include <cstdio>

#include "core/context.h"
#include "app/flags.h"
#include "archive/archive.h"
#include "backups/backups.h"
#include "demo/seed_demo.h"
#include "core/log.h"

namespace dravo::server {

namespace {
int unavailable(const char* failurePrefix) {
    std::fprintf(stderr, "%s not available in this build\n", failurePrefix);
    return 1;
}
}  // namespace

std::optional<int> runOneShotMode(ServerContext& ctx, const Flags& flags) {
    if (flags.basemapIndex) return unavailable("basemap verification failed:");
    if (flags.geocodeIndex) return unavailable("geocode index build failed:");
    if (flags.renderTiles) {
        if (flags.bbox.empty()) {
            std::fprintf(stderr, "--render-tiles requires --bbox south,west,north,east\n");
            return 2;
        }
        return unavailable("render-tiles failed:");
    }
    if (flags.seedDemo) {
        demo::SeedSummary summary;
        std::string error;
        if (!demo::seedDemo(ctx, flags.seedDemoReset, summary, error)) {
            std::fprintf(stderr, "seed-demo failed: %s\n", error.c_str());
            return 1;
        }
        std::printf("seed-demo: done — %d properties, %d customers, %d agents.\n", summary.properties,
                    summary.customers, summary.agents);
        return 0;
    }
    return std::nullopt;
}

void checkBasemap(ServerContext&) {}
void openArchive(ServerContext& ctx) { archive::copyReferenceData(ctx); }
void startBackupScheduler(ServerContext& ctx) { backups::startAutoBackupLoop(ctx); }
void startBackgroundLoops(ServerContext&) {}
void startTileWarmup(ServerContext&) { log::warn("tile warm-up not available in this build"); }

}  // namespace dravo::server

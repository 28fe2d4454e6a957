/*
 * Runs the jobs that the program does once before exiting, and offers small wrappers that start
 * the services of a normal run. runOneShotMode gives back the exit code of the job that was asked
 * for, or nothing when no such flag is set. The jobs report errors as text, which goes to stderr,
 * while results go to stdout.
 */
#include "app/one_shot.h"

#include <cstdio>

#include "core/context.h"
#include "app/flags.h"
#include "archive/archive.h"
#include "backups/backups.h"
#include "cloud/cloud_service.h"
#include "demo/seed_demo.h"
#include "geocode/index_install.h"
#include "maps/map_service.h"
#include "maps/tile_jobs.h"
#include "core/log.h"
#include "sms/sms_triggers.h"
#include "webpush/publisher.h"

namespace dravo::server {

namespace {
// Returns the exit code as well as printing, so that callers can report and leave in one
// statement.
int failed(const char* prefix, const std::string& error) {
    std::fprintf(stderr, "%s %s\n", prefix, error.c_str());
    return 1;
}
}  // namespace

// The modes are tested in a fixed order and the first one set wins: with both --basemap-index and
// --seed-demo, only the basemap is verified.
std::optional<int> runOneShotMode(ServerContext& ctx, const Flags& flags) {
    if (flags.basemapIndex) {
        std::string path = flags.basemapFile.empty() ? maps::basemapPath(ctx) : flags.basemapFile;
        std::string report;
        // An empty error text means success, here and in the next two modes.
        if (auto err = maps::verifyBasemapCommand(path, report); !err.empty()) return failed("basemap verification failed:", err);
        std::fputs(report.c_str(), stdout);
        return 0;
    }
    if (flags.geocodeIndex) {
        std::string err = geocode::rebuildIndex(maps::basemapPath(ctx), ctx.file("iran_geocode.sqlite"), flags.geoCityRadius,
                                                flags.geoTownRadius);
        if (!err.empty()) return failed("geocode index build failed:", err);
        return 0;
    }
    if (flags.renderTiles) {
        // Only the box is required; minz and maxz are passed on as 0 when not given. A missing box
        // exits with 2, a job that fails with 1.
        if (flags.bbox.empty()) {
            std::fprintf(stderr, "--render-tiles requires --bbox south,west,north,east\n");
            return 2;
        }
        maps::RangeSummary summary;
        if (auto err = maps::renderRange(flags.bbox, flags.minz, flags.maxz, summary); !err.empty())
            return failed("render-tiles failed:", err);
        std::printf("render-tiles: %lld rendered, %lld already cached, %lld failed\n", summary.rendered, summary.cached,
                    summary.failed);
        return 0;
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
    // No job was asked for, which is different from a job that ended with 0.
    return std::nullopt;
}

void checkBasemap(ServerContext& ctx) {
    maps::startMaps(ctx);
    // The file name must stay the same as in the --geocode-index mode above, which builds the
    // index under it.
    geocode::installAndOpen(ctx.file("iran_geocode.sqlite"));
}
void openArchive(ServerContext& ctx, bool compareCustomers) { archive::copyReferenceData(ctx, compareCustomers); }
void startBackupScheduler(ServerContext& ctx) { backups::startAutoBackupLoop(ctx); }
void startBackgroundLoops(ServerContext& ctx) {
    cloud::startLoop(ctx);
    webpush::startLoop(ctx);
    sms::startTriggerLoop(ctx);
}
void startTileWarmup(ServerContext& ctx) { maps::startWarmup(ctx); }

}  // namespace dravo::server

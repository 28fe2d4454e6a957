#include "sync/sync_hook.h"

#include <cstdio>
#include <mutex>

#include "core/log.h"

namespace dravo::sync {
namespace {

// A burst of edits must not grow this without end before a sync loop drains it.
constexpr size_t kMaxPending = 10000;

std::mutex g_mu;
std::vector<SyncRequest> g_pending;

std::string coordinate(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

}  // namespace

std::string_view targetName(Target target) { return target == Target::Cloud ? "cloud" : "website"; }

void scheduleSync(Target target, std::string_view reason, double lat, double lng) {
    {
        std::lock_guard lock(g_mu);
        if (g_pending.size() >= kMaxPending) g_pending.erase(g_pending.begin());
        g_pending.push_back({target, std::string(reason), lat, lng});
    }
    log::info("sync scheduled",
              {{"target", targetName(target)}, {"reason", reason}, {"lat", coordinate(lat)}, {"lng", coordinate(lng)}});
}

void scheduleSync(std::string_view reason, double lat, double lng) {
    scheduleSync(Target::Cloud, reason, lat, lng);
    scheduleSync(Target::Website, reason, lat, lng);
}

std::vector<SyncRequest> pendingSyncRequests() {
    std::lock_guard lock(g_mu);
    return g_pending;
}

std::vector<SyncRequest> takeSyncRequests() {
    std::lock_guard lock(g_mu);
    std::vector<SyncRequest> out;
    out.swap(g_pending);
    return out;
}

}  // namespace dravo::sync

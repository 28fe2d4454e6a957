/*
 * Keeps a bounded queue of sync requests and a list of callbacks, both shared by the whole
 * process. Scheduling first stores the request, then calls the matching callbacks on the caller's
 * thread, then logs. The queue and the callbacks have separate mutexes, so a callback may read or
 * take the queue.
 */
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

struct Listener {
    uint64_t id;
    Target target;
    std::function<void(const SyncRequest&)> fn;
};
std::mutex g_listenersMu;  // held while listeners run, so unsubscribe waits for a call in progress
std::vector<Listener> g_listeners;
uint64_t g_nextId = 1;

std::string coordinate(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

}  // namespace

std::string_view targetName(Target target) { return target == Target::Cloud ? "cloud" : "website"; }

uint64_t subscribe(Target target, std::function<void(const SyncRequest&)> fn) {
    std::lock_guard lock(g_listenersMu);
    // Ids start at 1, so a holder can use 0 for no subscription.
    g_listeners.push_back({g_nextId, target, std::move(fn)});
    return g_nextId++;
}

void unsubscribe(uint64_t id) {
    std::lock_guard lock(g_listenersMu);
    std::erase_if(g_listeners, [&](const Listener& l) { return l.id == id; });
}

void scheduleSync(Target target, std::string_view reason, double lat, double lng) {
    SyncRequest request{target, std::string(reason), lat, lng};
    {
        std::lock_guard lock(g_mu);
        // At the limit the oldest request gives way: with 10000 waiting, the first is dropped and
        // the new one becomes number 10000.
        if (g_pending.size() >= kMaxPending) g_pending.erase(g_pending.begin());
        g_pending.push_back(request);
    }
    {
        // The lock is not recursive, so a callback must not schedule, subscribe or unsubscribe, or
        // it would block on itself.
        std::lock_guard lock(g_listenersMu);
        for (const auto& l : g_listeners)
            if (l.target == target) l.fn(request);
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
    // The swap empties the queue under the lock, so a request recorded concurrently lands in this
    // batch or the next.
    out.swap(g_pending);
    return out;
}

}  // namespace dravo::sync

#pragma once
// Where property and image changes ask for the website publishing and cloud listing syncs. A request is
// remembered (for tests), logged, and handed to the listeners of its target: the sync loops, which
// debounce them into runs.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::sync {

enum class Target { Cloud, Website };

struct SyncRequest {
    Target target = Target::Cloud;
    std::string reason;  // e.g. "property_create", "image_upload"
    double lat = 0;
    double lng = 0;
};

std::string_view targetName(Target target);

// Records one request for `target`.
void scheduleSync(Target target, std::string_view reason, double lat, double lng);
// A property change concerns both the cloud listing and the website.
void scheduleSync(std::string_view reason, double lat, double lng);

// Calls `fn` for every later request for `target` (on the recording thread; keep it short). Returns an id
// for unsubscribe, which returns only once no call of `fn` is in progress.
uint64_t subscribe(Target target, std::function<void(const SyncRequest&)> fn);
void unsubscribe(uint64_t id);

// Requests recorded since the last take, oldest first.
std::vector<SyncRequest> pendingSyncRequests();
// Same, and forgets them.
std::vector<SyncRequest> takeSyncRequests();

}  // namespace dravo::sync

#pragma once
// Where property and image changes ask for the website publishing and cloud listing syncs. The syncs
// themselves are not wired in yet: a request is remembered (for the sync loops to pick up, and for tests)
// and logged, nothing more.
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

// Requests recorded since the last take, oldest first.
std::vector<SyncRequest> pendingSyncRequests();
// Same, and forgets them.
std::vector<SyncRequest> takeSyncRequests();

}  // namespace dravo::sync

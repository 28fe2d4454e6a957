#pragma once
// Sharing the office's listings with the inter-agency cloud service and searching it (its own network
// and Divar). Shared listings are sent in batches under one session id by a sync loop (2 s after start,
// every 6 hours, 10 s after the last change, on request); the result and any error are kept for the
// status answer.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "sync/sync_loop.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::cloud {

struct CloudSettings {
    std::string url;
    bool hasToken = false;
    std::string token;       // clear text, when it could be opened
    std::string tokenError;  // why a stored credential could not be opened
    bool configured() const { return !trimmedUrl().empty() && hasToken; }
    std::string trimmedUrl() const;
};
CloudSettings readSettings(server::ServerContext& ctx);

// The shared listings as the cloud service takes them (share_cloud = 1, never imported classifieds).
nlohmann::json sharedListings(server::ServerContext& ctx);

struct SyncResult {
    bool ok = true;
    bool skipped = false;  // not configured
    std::string error;
    nlohmann::json totals;  // total, inserted, updated, pruned, balance
};
SyncResult syncShared(server::ServerContext& ctx, size_t batchSize = 100);

class Sharer {
public:
    Sharer(server::ServerContext& ctx, sync::LoopTimings timings);
    sync::SyncLoop& loop() { return loop_; }

private:
    sync::SyncLoop loop_;
};

inline constexpr sync::LoopTimings kDefaultTimings{std::chrono::seconds(2), std::chrono::hours(6),
                                                   std::chrono::seconds(10)};

std::shared_ptr<Sharer> sharer(server::ServerContext& ctx, sync::LoopTimings timings = kDefaultTimings);
void startLoop(server::ServerContext& ctx, sync::LoopTimings timings = kDefaultTimings);

}  // namespace dravo::cloud

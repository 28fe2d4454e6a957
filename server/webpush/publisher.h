#pragma once
// Publishing the office's listings to its website: the published records with their image digests and
// hash, sent in batches under one session id, then the images the site says it lacks. One run at a time,
// scheduled by a sync loop (5 s after start, every 6 hours, 60 s after the last change, on request).
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sync/sync_loop.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::webpush {

struct WebSettings {
    bool enabled = false;
    std::string url;
    bool hasKey = false;
    std::string key;       // clear text, when it could be opened
    std::string keyError;  // why a stored key could not be opened
    bool includeSold = false;
    std::string lastSyncAt, lastError;
    bool configured() const { return !url.empty() && hasKey; }
};
WebSettings readSettings(server::ServerContext& ctx);

struct Summary {
    std::string status = "ok";  // "ok" or "disabled"
    int64_t totalProps = 0, batches = 0, inserted = 0, updated = 0, skipped = 0, imagesUploaded = 0, pruned = 0;
    nlohmann::json json() const;
};

struct RunResult {
    bool ok = true;
    std::string error;
    Summary summary;
};

struct PublishOptions {
    size_t batchSize = 50;
    int attempts = 3;  // per batch
    std::vector<std::chrono::milliseconds> waits = {std::chrono::seconds(2), std::chrono::seconds(10)};
    int parallelUploads = 3;
};

// The published records (publish_web = 1; "available", plus "sold" and "rented" when asked), each with its
// images' digests and the hash of the whole record.
nlohmann::json snapshot(server::ServerContext& ctx, bool includeSold);

// One whole sync; records webpush_last_sync_at and clears webpush_last_error, or records the error.
RunResult publish(server::ServerContext& ctx, const PublishOptions& options = {});

class Publisher {
public:
    Publisher(server::ServerContext& ctx, sync::LoopTimings timings, PublishOptions options);
    sync::SyncLoop& loop() { return loop_; }
    const PublishOptions& options() const { return options_; }

private:
    PublishOptions options_;
    sync::SyncLoop loop_;
};

inline constexpr sync::LoopTimings kDefaultTimings{std::chrono::seconds(5), std::chrono::hours(6),
                                                   std::chrono::seconds(60)};

// The context's publisher (made on first use, its loop not started).
std::shared_ptr<Publisher> publisher(server::ServerContext& ctx, sync::LoopTimings timings = kDefaultTimings,
                                     PublishOptions options = {});
// Starts the context's publishing loop.
void startLoop(server::ServerContext& ctx, sync::LoopTimings timings = kDefaultTimings, PublishOptions options = {});

}  // namespace dravo::webpush

#pragma once
// Start-up hooks owned by other areas of the server: one-shot modes and background work.
#include <optional>

namespace dravo::server {

struct ServerContext;
struct Flags;

// Runs the one-shot mode the flags ask for and returns its exit status; nullopt to go on serving.
std::optional<int> runOneShotMode(ServerContext& ctx, const Flags& flags);

void checkBasemap(ServerContext& ctx);
// After the archive database is open: reference data copied in, uploads_archive created; customers compared
// with their copies when they changed since the last copy, or always with `compareCustomers`.
void openArchive(ServerContext& ctx, bool compareCustomers);
void startBackupScheduler(ServerContext& ctx);
void startBackgroundLoops(ServerContext& ctx);
void startTileWarmup(ServerContext& ctx);

}  // namespace dravo::server

#pragma once
// Putting a backup back as the office database, from the settings screen (POST /api/backups/restore) or
// from the command line of a server that no longer starts (--restore FILE).
#include <functional>
#include <string>

#include "core/outcome.h"
#include "core/request.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::backups {

struct RestoreRequest {
    std::string name;   // a file of the backups folder, or of the drive's DravoBackups folder
    std::string drive;  // empty: the backups folder
};

struct Restored {
    std::string name;
    std::string drive;
    std::string safetyBackup;
    int sessionsEnded = 0;
};

// What a start does to a freshly opened main database beyond migrating it (first administrator, new
// default rights, repairs, ...); the program sets it, and a restore runs it on the restored database.
void setPrepareMainDatabase(std::function<void(server::ServerContext&)> prepare);

// Checks the file, makes the safety backup, waits for running requests (the caller's own `ownRequests`
// aside), swaps the file in with the pool closed, reopens and prepares it, and ends every login session.
server::Outcome<Restored> restoreBackup(server::ServerContext& ctx, const RestoreRequest& in, int ownRequests);

// The command-line restore, run before anything opens the databases: the same checks and safety backup,
// then the swap; prints what it did and returns the exit status.
int restoreFromCommandLine(const std::string& base, const std::string& file);

// The running server holds this lock (shared) on <base>/server.lock for its whole life, so that the
// command-line restore can tell that a server is using the folder. Kept in the context's services.
void holdServerLock(server::ServerContext& ctx);

void restoreRoute(httpd::Request& req, httpd::Response& res);  // POST /api/backups/restore

}  // namespace dravo::backups

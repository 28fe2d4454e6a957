#pragma once
// Moving finished deals (properties no longer available, with everything hanging on them) from the main
// database into the archive database.
#include <cstdint>
#include <string>

#include "core/request.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::archive {

struct Counts {
    int64_t properties = 0;
    int64_t invoices = 0;
    int64_t commissions = 0;
    int64_t transactions = 0;
};

struct RunResult {
    bool ok = true;
    std::string error;
    Counts moved;
    int failedProperties = 0;
};

// What a run would move now.
bool dryRun(server::ServerContext& ctx, Counts& out, std::string& error);
// Backup first, then one transaction per property. Only one run at a time; a second waits.
RunResult run(server::ServerContext& ctx);

// At start: the main database's reference rows copied into the archive with their ids, uploads_archive
// created. Customers are compared with their copies only when the main file's customers changed since the
// last copy (a marker its triggers keep) or `compareCustomers` asks for it (a new archive, a restore).
void copyReferenceData(server::ServerContext& ctx, bool compareCustomers = true);

// Test hook: the property at these coordinates fails to archive (to prove a failure stays contained).
void failPropertyForTesting(double lat, double lng);

void statusRoute(httpd::Request& req, httpd::Response& res);  // GET /api/archive/status
void runRoute(httpd::Request& req, httpd::Response& res);     // POST /api/archive/run

}  // namespace dravo::archive

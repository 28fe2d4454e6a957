#pragma once
// Snapshots of the main database in <base>/backups, their pruning, the daily automatic backup and the
// copy to a removable drive.
#include <cstdint>
#include <string>
#include <vector>

#include "core/request.h"

namespace dravo::server {
struct ServerContext;
}

namespace dravo::backups {

struct BackupFile {
    std::string name;
    int64_t size = 0;
    int64_t mtimeNs = 0;
};

struct Result {
    bool ok = true;
    std::string error;
    std::string file;  // name of the snapshot made
    int copied = 0;    // files copied to the drive
};

// Makes a snapshot with VACUUM INTO and prunes beyond the retention count; its name is `prefix`, the
// local time and ".db".
inline constexpr const char* kBackupPrefix = "dravo-backup-";
Result makeBackup(server::ServerContext& ctx, const std::string& prefix = kBackupPrefix);
// The ".db" files of a directory, newest first.
std::vector<BackupFile> listBackupFiles(const std::string& dir);
// Deletes all ".db" files beyond `keep`, newest kept.
void pruneBackups(const std::string& dir, int64_t keep);
// Fresh snapshot, then every local backup the drive lacks is copied to <drive>/DravoBackups.
Result syncToDrive(server::ServerContext& ctx);

// Hourly task making the daily automatic backup.
void startAutoBackupLoop(server::ServerContext& ctx);
// One pass of that task (exposed for tests).
void autoBackupTick(server::ServerContext& ctx);

// RFC 3339 text of a time in nanoseconds since the epoch, in local time ("Z" for UTC).
std::string rfc3339(int64_t unixNs);

void listBackupsRoute(httpd::Request& req, httpd::Response& res);   // GET /api/backups
void createBackupRoute(httpd::Request& req, httpd::Response& res);  // POST /api/backups
void usbStatusRoute(httpd::Request& req, httpd::Response& res);     // GET /api/backups/usb
void usbSelectRoute(httpd::Request& req, httpd::Response& res);     // PUT /api/backups/usb
void usbSyncRoute(httpd::Request& req, httpd::Response& res);       // POST /api/backups/usb/sync

}  // namespace dravo::backups

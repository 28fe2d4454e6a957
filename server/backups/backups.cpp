/*
 * Takes snapshots of the main SQLite database into the backups folder, trims old ones, copies them
 * to a chosen removable drive and answers the HTTP requests about them. The create route, the
 * hourly thread and the drive copy share makeBackup, which runs under g_backupMu, writes to a
 * temporary name and then renames. syncToDrive takes g_syncMu first and g_backupMu inside
 * makeBackup, so code that holds g_backupMu must not call it. The chosen drive, last sync, last
 * error and last automatic backup are kept as settings, where the status route and the next tick
 * read them back.
 */
#include "backups/backups.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/clock.h"
#include "activity_log/activity_log.h"
#include "core/context.h"
#include "backups/removable_drives.h"
#include "db/database.h"
#include "core/json.h"
#include "core/log.h"
#include "settings/app_settings.h"
#include "text/text.h"

namespace dravo::backups {
namespace {

namespace fs = std::filesystem;

// One snapshot at a time, so two requests in the same second pick distinct names.
std::mutex g_backupMu;
// One drive copy at a time.
std::mutex g_syncMu;

// A file that cannot be read by stat gets 0, which listBackupFiles sorts as the oldest, so
// pruneBackups reaches it first.
int64_t mtimeNs(const fs::path& p) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

std::string stampNow() { return server::clockText("%Y%m%d-%H%M%S"); }

std::string nowRfc3339() {
    return rfc3339(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
}

// Parses the RFC 3339 times this module writes; false for anything else.
bool parseRfc3339(const std::string& text, std::time_t& out) {
    // For "2024-03-01T10:00:00+03:30" the clock fields are first read as if they were UTC, then
    // the offset of 12600 seconds is subtracted, giving 06:30 UTC.
    std::tm tm{};
    int offH = 0, offM = 0;
    char sign = 'Z';
    // The shortest accepted text is 19 characters of date and time plus one for the zone.
    if (text.size() < 20) return false;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) != 6)
        return false;
    // Index 19 is the first character after the seconds; a fraction of any length is skipped
    // there, and its digits are not used.
    size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    if (pos >= text.size()) return false;
    sign = text[pos];
    if (sign == '+' || sign == '-') {
        if (std::sscanf(text.c_str() + pos + 1, "%2d:%2d", &offH, &offM) != 2) return false;
    } else if (sign != 'Z') {
        return false;
    }
    // struct tm counts years from 1900 and months from 0, while the text holds the calendar
    // numbers.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm, unlike mktime, ignores the machine's own time zone, so the only offset applied is
    // the one in the text.
    std::time_t utc = timegm(&tm);
    int offset = (offH * 3600 + offM * 60) * (sign == '-' ? -1 : 1);
    out = utc - offset;
    return true;
}

// Returns a pointer into `drives`, or null when nothing matches; the caller must keep that vector
// alive and unchanged while using it.
const Drive* findDrive(const std::vector<Drive>& drives, const std::string& path) {
    for (const auto& d : drives)
        if (iequals(d.path, path)) return &d;
    return nullptr;
}

bool copyFile(const fs::path& from, const fs::path& to, std::string& err) {
    std::error_code ec;
    // Overwriting lets a new attempt replace a ".part" file left on the drive by an earlier copy
    // that was cut short.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        err = ec.message();
        return false;
    }
    return true;
}

}  // namespace

std::string rfc3339(int64_t unixNs) {
    // Whole seconds only: the part below a second is dropped by the division.
    std::time_t t = static_cast<std::time_t>(unixNs / 1000000000LL);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    long off = tm.tm_gmtoff;
    // With an offset of 12600 seconds the code below gives 3 hours and 1800 / 60 = 30 minutes, so
    // "+03:30"; the sign is written separately because labs removes it.
    if (off == 0) return out + "Z";
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                  (std::labs(off) % 3600) / 60);
    return out + zone;
}

std::vector<BackupFile> listBackupFiles(const std::string& dir) {
    std::vector<BackupFile> out;
    std::error_code ec;
    // With the error code a missing directory yields an empty list instead of an exception, so
    // callers need not create it first.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        // Names ending in ".db.part" fail this test, which keeps unfinished snapshots and copies
        // out of listings, pruning and drive syncs.
        if (!endsWith(name, ".db") || !entry.is_regular_file(ec)) continue;
        out.push_back({name, static_cast<int64_t>(entry.file_size(ec)), mtimeNs(entry.path())});
    }
    // Equal times fall back to the name, larger first. Since '_' sorts after '.', a snapshot with
    // the "_1" suffix comes ahead of the one whose name it had to avoid.
    std::stable_sort(out.begin(), out.end(), [](const BackupFile& a, const BackupFile& b) {
        if (a.mtimeNs != b.mtimeNs) return a.mtimeNs > b.mtimeNs;
        return a.name > b.name;
    });
    return out;
}

void pruneBackups(const std::string& dir, int64_t keep) {
    auto files = listBackupFiles(dir);
    // The list is newest first, so with keep = 7 and 9 files the indexes 7 and 8 go, the two
    // oldest. A negative keep is raised to 0, because casting it directly would give a huge index
    // and delete nothing. The prefix plays no part: safety snapshots count towards the same limit.
    for (size_t i = static_cast<size_t>(std::max<int64_t>(keep, 0)); i < files.size(); ++i) {
        std::error_code ec;
        fs::remove(fs::path(dir) / files[i].name, ec);
        // One file that cannot be deleted does not stop the loop; a later prune will meet it
        // again.
        if (ec) log::warn("Failed to prune backup", {{"file", files[i].name}, {"error", ec.message()}});
    }
}

Result makeBackup(server::ServerContext& ctx, const std::string& prefix) {
    Result r;
    if (!ctx.main) return {false, "database not open", {}, 0};
    // Held until return, so the sweep of ".part" files below cannot hit a snapshot that another
    // thread of this process is still writing.
    std::lock_guard lock(g_backupMu);
    std::string dir = ctx.file("backups");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return {false, ec.message(), {}, 0};
    // Copies of the office's data: for the server's own user only, like the database itself.
    ::chmod(dir.c_str(), 0700);

    // A snapshot cut short (the process killed mid-write) only ever leaves a ".part" file behind.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (endsWith(entry.path().filename().string(), ".db.part")) fs::remove(entry.path(), ec);

    std::string stamp = stampNow();
    std::string name = prefix + stamp + ".db";
    // The first clash within a second gets "_1", the next "_2", up to "_100"; if that exists too,
    // the call gives up.
    for (int i = 1; fs::exists(fs::path(dir) / name); ++i) {
        if (i > 100) return {false, "too many backups within one second", {}, 0};
        name = prefix + stamp + "_" + std::to_string(i) + ".db";
    }
    std::string finalPath = dir + "/" + name;
    // The temporary file sits in the same directory, so the later rename stays within one
    // filesystem and the ".db" name appears only on a finished snapshot whose permissions are
    // already narrowed.
    std::string partPath = finalPath + ".part";

    std::string err;
    auto conn = ctx.main->acquire(&err);
    if (!conn) return {false, err, {}, 0};
    // VACUUM INTO writes a consistent, compacted copy while the database stays in use. The path
    // becomes part of the SQL text, hence the quoting.
    db::Status s = conn->exec("VACUUM INTO " + db::quoteLiteral(partPath));
    if (!s) {
        fs::remove(partPath, ec);
        log::error("backup failed", {{"error", s.error}});
        return {false, s.error, {}, 0};
    }
    ::chmod(partPath.c_str(), 0600);
    fs::rename(partPath, finalPath, ec);
    if (ec) {
        fs::remove(partPath, ec);
        return {false, ec.message(), {}, 0};
    }
    // Pruning comes after the rename so that the new snapshot is counted, and a failed snapshot
    // never costs an older one.
    pruneBackups(dir, settings::readBackupRetention(*ctx.main));
    log::info("backup created", {{"file", name}});
    r.file = name;
    return r;
}

// Needs a connected drive that matches the stored selection. Files already copied stay on the
// drive when a later one fails, so the next run continues from there.
Result syncToDrive(server::ServerContext& ctx) {
    std::lock_guard lock(g_syncMu);
    std::string selected = settings::getSetting(*ctx.main, "backup_usb_drive");
    auto drives = ctx.drives ? ctx.drives->removableDrives() : std::vector<Drive>{};
    const Drive* drive = selected.empty() ? nullptr : findDrive(drives, selected);
    // Every failure below goes through here, which also stores the message for usbStatusRoute to
    // show, since a sync started by createBackupRoute does not report its failure in the reply.
    auto fail = [&](std::string message) {
        log::error("usb backup sync failed: " + message);
        settings::setSetting(*ctx.main, "backup_usb_last_error", message);
        return Result{false, message, {}, 0};
    };
    // Covers both no selection and a selected drive that is not plugged in. The drive and its
    // folder are checked before the snapshot, so these failures add no local backup.
    if (!drive) return fail("drive not connected");
    fs::path target = fs::path(drive->path) / "DravoBackups";
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return fail("cannot create folder on drive: " + ec.message());

    Result snap = makeBackup(ctx);
    if (!snap.ok) return fail("snapshot failed: " + snap.error);

    int copied = 0;
    std::string backupsDir = ctx.file("backups");
    // This loop only adds or replaces files on the drive; backups pruned locally keep their copies
    // there.
    for (const auto& file : listBackupFiles(backupsDir)) {
        fs::path dest = target / file.name;
        std::error_code ec2;
        // A copy with the same name and size counts as present, and its contents are not compared.
        // usbStatusRoute uses the same test for its missing count, so change both together.
        if (fs::exists(dest, ec2) && static_cast<int64_t>(fs::file_size(dest, ec2)) == file.size) continue;
        // Asked again for each file because every copy uses up space. A result of -1 means
        // unknown, and the copy is then simply tried.
        int64_t free = ctx.drives->freeBytes(target.string());
        if (free >= 0 && free < file.size) return fail("insufficient space on drive for " + file.name);
        fs::path part = target / (file.name + ".part");
        std::string err;
        if (!copyFile(fs::path(backupsDir) / file.name, part, err)) {
            fs::remove(part, ec2);
            return fail("copy " + file.name + " failed: " + err);
        }
        // Only a complete copy gets the ".db" name; an interrupted one stays a ".part" file and is
        // copied anew by the next sync.
        fs::rename(part, dest, ec2);
        if (ec2) {
            fs::remove(part, ec2);
            return fail("finalize " + file.name + " failed: " + ec2.message());
        }
        ++copied;
    }
    settings::setSetting(*ctx.main, "backup_usb_last_sync", nowRfc3339());
    // Reached only when the whole list went through, so an old error stays visible until a sync
    // fully succeeds.
    settings::setSetting(*ctx.main, "backup_usb_last_error", "");
    return {true, {}, snap.file, copied};
}

void autoBackupTick(server::ServerContext& ctx) {
    if (!ctx.main || !settings::readAutoBackupEnabled(*ctx.main)) return;
    std::time_t last = 0;
    std::string stored = settings::getSetting(*ctx.main, "last_auto_backup");
    // An empty or unreadable stored time fails to parse and counts as due. A backup 86399 seconds
    // old still returns here; at 86400 a new one is made.
    if (parseRfc3339(stored, last) && std::time(nullptr) - last < 24 * 3600) return;
    Result r = makeBackup(ctx);
    if (!r.ok) {
        log::error("auto backup failed: " + r.error);
        // The stored time is left alone on failure, so the next hourly pass tries again instead of
        // waiting a day.
        return;
    }
    log::info("auto backup created", {{"file", r.file}});
    settings::setSetting(*ctx.main, "last_auto_backup", nowRfc3339());
}

// The thread is detached and loops forever, so `ctx` must live as long as the process. It sleeps
// before its first pass, so nothing happens in the first hour after the start.
void startAutoBackupLoop(server::ServerContext& ctx) {
    std::thread([&ctx] {
        while (true) {
            std::this_thread::sleep_for(std::chrono::hours(1));
            autoBackupTick(ctx);
        }
    }).detach();
}

void listBackupsRoute(httpd::Request& req, httpd::Response& res) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& f : listBackupFiles(req.ctx->file("backups")))
        list.push_back({{"name", f.name}, {"size", f.size}, {"timestamp", rfc3339(f.mtimeNs)}});
    httpd::sendJson(res, nlohmann::ordered_json{{"backups", list}});
}

// The local snapshot alone decides the reply: trouble with the drive is recorded in
// backup_usb_last_error and the answer is still "ok".
void createBackupRoute(httpd::Request& req, httpd::Response& res) {
    auto& ctx = *req.ctx;
    Result r = makeBackup(ctx);
    if (!r.ok) {
        httpd::sendError(res, 500, r.error);
        return;
    }
    activity::writeActivityLog(req, "create", "backup", r.file, nlohmann::json::object(),
                               nlohmann::json{{"file", r.file}});
    std::string selected = settings::getSetting(*ctx.main, "backup_usb_drive");
    if (!selected.empty()) {
        auto drives = ctx.drives ? ctx.drives->removableDrives() : std::vector<Drive>{};
        // Checked here so that an unplugged drive only leaves a note in the settings, without
        // going through syncToDrive and its error log.
        if (findDrive(drives, selected)) {
            Result s = syncToDrive(ctx);
            if (s.ok)
                activity::writeActivityLog(req, "create", "usb_backup", s.file, nlohmann::json::object(),
                                           nlohmann::json{{"copied", s.copied}});
        } else {
            settings::setSetting(*ctx.main, "backup_usb_last_error", "drive disconnected");
        }
    }
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"file", r.file}});
}

void usbStatusRoute(httpd::Request& req, httpd::Response& res) {
    auto& ctx = *req.ctx;
    auto drives = ctx.drives ? ctx.drives->removableDrives() : std::vector<Drive>{};
    std::string selected = settings::getSetting(*ctx.main, "backup_usb_drive");
    const Drive* drive = selected.empty() ? nullptr : findDrive(drives, selected);
    // Counts local backups the drive lacks or holds at another size. With 5 local files, 4 of them
    // on the drive and one of those cut short, the result is 2; with no drive it is 5.
    int64_t missing = 0;
    auto local = listBackupFiles(ctx.file("backups"));
    for (const auto& f : local) {
        if (!drive) {
            ++missing;
            continue;
        }
        std::error_code ec;
        fs::path dest = fs::path(drive->path) / "DravoBackups" / f.name;
        if (!fs::exists(dest, ec) || static_cast<int64_t>(fs::file_size(dest, ec)) != f.size) ++missing;
    }
    // The drive's own copies, which a restore can take back.
    nlohmann::ordered_json copies = nlohmann::ordered_json::array();
    if (drive)
        for (const auto& f : listBackupFiles((fs::path(drive->path) / "DravoBackups").string()))
            copies.push_back({{"name", f.name}, {"size", f.size}, {"timestamp", rfc3339(f.mtimeNs)}});
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& d : drives)
        list.push_back({{"path", d.path},
                        {"label", d.label},
                        {"free_bytes", d.freeBytes},
                        {"total_bytes", d.totalBytes},
                        {"writable", d.writable}});
    httpd::sendJson(res, nlohmann::ordered_json{{"drives", list},
                                                {"selected", selected},
                                                {"present", drive != nullptr},
                                                {"last_sync", settings::getSetting(*ctx.main, "backup_usb_last_sync")},
                                                {"last_error", settings::getSetting(*ctx.main, "backup_usb_last_error")},
                                                {"missing_count", missing},
                                                {"copies", copies}});
}

void usbSelectRoute(httpd::Request& req, httpd::Response& res) {
    nlohmann::json body;
    if (!httpd::parseBody(req, res, body)) return;
    // A missing "drive", null and blank text all pass and clear the selection; any other type is
    // refused.
    if (body.contains("drive") && !body["drive"].is_string() && !body["drive"].is_null()) {
        httpd::sendError(res, 400, "invalid request");
        return;
    }
    std::string wanted = body.contains("drive") && body["drive"].is_string() ? body["drive"].get<std::string>() : "";
    auto& ctx = *req.ctx;
    std::string selected;
    // An empty choice clears the selection, as the settings screen's "remove" sends.
    if (!trim(wanted).empty()) {
        auto drives = ctx.drives ? ctx.drives->removableDrives() : std::vector<Drive>{};
        const Drive* d = findDrive(drives, wanted);
        if (!d) {
            httpd::sendError(res, 400, "drive not found among removable drives");
            return;
        }
        // Stores the path as the provider spells it, not as the caller typed it, since the match
        // ignores case.
        selected = d->path;
    }
    // Read before the overwrite, because the activity log records both the old and the new choice.
    std::string old = settings::getSetting(*ctx.main, "backup_usb_drive");
    db::Status s = settings::setSetting(*ctx.main, "backup_usb_drive", selected);
    if (!s) {
        httpd::sendError(res, 500, s.error);
        return;
    }
    // The stored error belonged to the previous selection.
    settings::setSetting(*ctx.main, "backup_usb_last_error", "");
    activity::writeActivityLog(req, "update", "backup_usb_drive", "backup_usb_drive", nlohmann::json{{"drive", old}},
                               nlohmann::json{{"drive", selected}});
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"selected", selected}});
}

void usbSyncRoute(httpd::Request& req, httpd::Response& res) {
    Result r = syncToDrive(*req.ctx);
    if (!r.ok) {
        httpd::sendError(res, 500, r.error);
        return;
    }
    activity::writeActivityLog(req, "create", "usb_backup", r.file, nlohmann::json::object(),
                               nlohmann::json{{"copied", r.copied}});
    httpd::sendJson(res, nlohmann::json{{"status", "ok"}, {"copied", r.copied}, {"file", r.file}});
}

}  // namespace dravo::backups

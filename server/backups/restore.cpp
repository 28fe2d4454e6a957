/*
 * Replaces the main database with a chosen backup, either inside the running server or from the
 * command line. Both ways prepare a candidate first, then take a safety copy of the current data,
 * then swap, so a refused file changes nothing. The running server closes its request gate and its
 * database connections around the swap, while the command line relies on an exclusive lock on
 * server.lock. holdServerLock keeps a shared lock on that same file, which is how the two exclude
 * each other.
 */
#include "backups/restore.h"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "activity_log/activity_log.h"
#include "backups/backups.h"
#include "backups/removable_drives.h"
#include "backups/restore_file.h"
#include "core/clock.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "db/database.h"
#include "db/schema.h"
#include "http/answer.h"
#include "http/body_reader.h"
#include "text/text.h"

namespace dravo::backups {
namespace {

using server::Outcome;

// One restore at a time; a second one is refused rather than queued behind the closed gate.
std::mutex g_restoreMu;
// Applied separately to draining the requests and to closing the connections, so a restore may
// spend up to twice this waiting.
constexpr std::chrono::seconds kDrainWait{30};
const char* const kBusy = "سرور مشغول است؛ چند لحظهٔ دیگر دوباره امتحان کنید.";

// The static lives inside the function so that it is built on first use, whichever file asks
// first. The returned reference serves for both setting and calling the step.
std::function<void(server::ServerContext&)>& prepareStep() {
    static std::function<void(server::ServerContext&)> step;
    return step;
}

Outcome<std::string> sourcePath(server::ServerContext& ctx, const RestoreRequest& in) {
    if (in.drive.empty()) return backupFileIn(ctx.file("backups"), in.name);
    // Only a drive the system reports as removable, never a folder named by the caller.
    auto drives = ctx.drives ? ctx.drives->removableDrives() : std::vector<Drive>{};
    for (const auto& d : drives)
        if (iequals(d.path, in.drive)) return backupFileIn(d.path + "/DravoBackups", in.name);
    return Outcome<std::string>::fail(400, "درایو فلش متصل نیست.");
}

// Names the source for the log and for swapInCandidate, for example "backups/x.db" for a local
// file.
std::string sourceLabel(const RestoreRequest& in) {
    return in.drive.empty() ? "backups/" + in.name : in.drive + "/DravoBackups/" + in.name;
}

// Opens the gate again whatever way the restore ends.
struct GateOpener {
    server::RequestGate& gate;
    ~GateOpener() { gate.open(); }
};

// Both restore paths call this before the swap, so the safety copy is synced before the data it
// preserves is replaced.
void flushBackup(const std::string& dir, const std::string& name) {
    syncFile(dir + "/" + name);
    syncDirectory(dir);
}

// The command line's safety copy: a snapshot when the current file opens, else its bytes as they are
// (with its write-ahead log beside it under the name SQLite looks for).
Outcome<std::string> commandLineSafetyCopy(const std::string& base) {
    std::string mainPath = base + "/database.db";
    struct stat st {};
    // No current database is not an error: the empty name tells restoreFromCommandLine that there
    // was nothing to keep.
    if (::stat(mainPath.c_str(), &st) != 0) return std::string();
    // A bare context with only the base path and the database, which is what makeBackup needs.
    server::ServerContext ctx;
    ctx.basePath = base;
    std::string err;
    ctx.main = db::Database::open(mainPath, db::Kind::Office, err);
    if (ctx.main) {
        Result r = makeBackup(ctx, kSafetyPrefix);
        // Dropped whether or not the snapshot worked, so this handle is gone before the raw copy
        // or the swap touches the file.
        ctx.main.reset();
        if (r.ok) {
            flushBackup(ctx.file("backups"), r.file);
            return r.file;
        }
        log::warn("snapshot of the current database failed; copying its file as it is", {{"error", r.error}});
    }
    std::string dir = ctx.file("backups");
    ::mkdir(dir.c_str(), 0700);
    // "-file" marks a raw copy, as opposed to a snapshot; the name still ends in ".db", so it
    // shows up in the backup list.
    std::string name = std::string(kSafetyPrefix) + server::clockText("%Y%m%d-%H%M%S") + "-file.db";
    if (auto c = durableCopy(mainPath, dir + "/" + name); !c) return Outcome<std::string>::failedAs(c);
    if (::stat((mainPath + "-wal").c_str(), &st) == 0)
        if (auto c = durableCopy(mainPath + "-wal", dir + "/" + name + "-wal"); !c)
            return Outcome<std::string>::failedAs(c);
    flushBackup(dir, name);
    return name;
}

}  // namespace

void setPrepareMainDatabase(std::function<void(server::ServerContext&)> prepare) {
    prepareStep() = std::move(prepare);
}

// `ownRequests` is how many open requests belong to the caller itself. The drain must not wait for
// those, or a restore started by a request would wait for itself. Each failure after the candidate
// is prepared discards it again.
Outcome<Restored> restoreBackup(server::ServerContext& ctx, const RestoreRequest& in, int ownRequests) {
    std::unique_lock one(g_restoreMu, std::try_to_lock);
    if (!one) return Outcome<Restored>::fail(409, "بازگردانی دیگری در جریان است.");
    if (!ctx.main) return Outcome<Restored>::fail(500, "database not open");
    auto source = sourcePath(ctx, in);
    if (!source) return Outcome<Restored>::failedAs(source);
    // The slow checks run while the office keeps working; nothing of the office has changed yet.
    if (auto c = prepareCandidate(ctx.basePath, source.value); !c) {
        log::warn("restore refused", {{"file", sourceLabel(in)}, {"reason", c.error}});
        return Outcome<Restored>::failedAs(c);
    }
    pauseForTest("checked");
    if (!ctx.gate.closeAndDrain(ownRequests, kDrainWait)) {
        discardCandidate(ctx.basePath);
        return Outcome<Restored>::fail(503, kBusy);
    }
    // Declared after `one`, so on return the gate opens before the restore lock is released.
    GateOpener opener{ctx.gate};
    // Taken once no request can write any more, so it holds everything the office had.
    Result safety = makeBackup(ctx, kSafetyPrefix);
    if (!safety.ok) {
        discardCandidate(ctx.basePath);
        return Outcome<Restored>::fail(500, "safety backup failed: " + safety.error);
    }
    flushBackup(ctx.file("backups"), safety.file);
    // The file must not be open while it is replaced, and connections may be held by work that is
    // not a request, such as the hourly backup.
    if (!ctx.main->closeAll(kDrainWait)) {
        discardCandidate(ctx.basePath);
        return Outcome<Restored>::fail(503, kBusy);
    }
    auto swapped = swapInCandidate(ctx.basePath, {sourceLabel(in), safety.file});
    // Runs before the result is checked, because the connections were closed above and the server
    // needs its database again whether or not the swap worked.
    ctx.main->reopen();
    if (!swapped) {
        discardCandidate(ctx.basePath);
        return Outcome<Restored>::failedAs(swapped);
    }
    // The migration and the prepare step run while the gate is still closed, so no request meets
    // the restored data before they are done.
    db::migrateMain(*ctx.main, false);
    if (prepareStep()) prepareStep()(ctx);
    finishSwap(ctx.basePath);
    // Sessions opened against the previous data are ended; the count goes to the log and the
    // reply.
    int ended = ctx.sessions.removeAll();
    log::info("database restored",
              {{"file", sourceLabel(in)}, {"safety_backup", safety.file}, {"sessions_ended", ended}});
    return Restored{in.name, in.drive, safety.file, ended};
}

// Returns 0 on success and 1 on any refusal, for use as an exit code. Unlike restoreBackup it runs
// neither migrateMain nor the prepare step.
int restoreFromCommandLine(const std::string& base, const std::string& file) {
    std::string err;
    log::init(base + "/server.log", err);
    int lock = ::open((base + "/server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A running server holds the shared lock, so the exclusive one fails at once instead of
    // waiting for the server to stop.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::fprintf(stderr, "restore refused: a server is using %s; stop it first, or restore from the settings "
                             "screen\n", base.c_str());
        return 1;
    }
    // Done under the lock and before a new candidate is prepared, so leftovers of an earlier
    // restore are dealt with first.
    settleInterruptedRestore(base);
    char real[PATH_MAX];
    // Turns the argument into an absolute path without symbolic links, so the log and the swap
    // record name the actual file.
    if (!::realpath(file.c_str(), real)) {
        std::fprintf(stderr, "restore refused: cannot read %s\n", file.c_str());
        return 1;
    }
    if (auto c = prepareCandidate(base, real); !c) {
        log::warn("restore refused", {{"file", real}, {"reason", c.error}});
        std::fprintf(stderr, "restore refused, nothing was changed: %s\n", c.error.c_str());
        return 1;
    }
    auto safety = commandLineSafetyCopy(base);
    if (!safety) {
        discardCandidate(base);
        std::fprintf(stderr, "restore stopped, nothing was changed: safety backup failed: %s\n",
                     safety.error.c_str());
        return 1;
    }
    if (auto s = swapInCandidate(base, {real, safety.value}); !s) {
        discardCandidate(base);
        std::fprintf(stderr, "restore stopped, nothing was changed: %s\n", s.error.c_str());
        return 1;
    }
    finishSwap(base);
    log::info("database restored", {{"file", real}, {"safety_backup", safety.value}});
    std::printf("restored %s\n", real);
    if (safety.value.empty()) std::printf("there was no database to keep a safety backup of\n");
    else std::printf("safety backup of the previous database: backups/%s\n", safety.value.c_str());
    ::close(lock);
    return 0;
}

// The shared lock lets several holders coexist but keeps a command-line restore out for as long as
// it is held.
void holdServerLock(server::ServerContext& ctx) {
    // Closing the descriptor releases the lock, so the lock lasts as long as this object.
    struct LockFile {
        int fd;
        ~LockFile() { ::close(fd); }
    };
    // O_CLOEXEC keeps programs started by the server from inheriting the descriptor and holding
    // the lock after the server has gone.
    int fd = ::open(ctx.file("server.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Waits for a command-line restore that is running on this folder.
    ::flock(fd, LOCK_SH);
    std::shared_ptr<LockFile> held(new LockFile{fd});
    std::lock_guard lock(ctx.servicesMu);
    // The context's service map owns the object from here on, which keeps the lock after this
    // function returns.
    ctx.services["server_lock"] = held;
}

void restoreRoute(httpd::Request& req, httpd::Response& res) {
    httpd::BodyReader body(req);
    RestoreRequest in;
    if (!body.parsed() || !body.text("name", in.name) || !body.text("drive", in.drive) || in.name.empty())
        return httpd::sendError(res, 400, "invalid request");
    // The 1 stands for this very request, which is still open while the gate drains.
    auto out = restoreBackup(*req.ctx, in, 1);
    if (httpd::answerFailure(res, out)) return;
    const Restored& r = out.value;
    nlohmann::ordered_json what{{"name", r.name}, {"drive", r.drive}, {"safety_backup", r.safetyBackup}};
    activity::writeActivityLog(req, "restore", "backup", r.name, nlohmann::ordered_json::object(), what);
    httpd::sendJson(res, nlohmann::ordered_json{{"status", "ok"},
                                                {"restored", r.name},
                                                {"drive", r.drive},
                                                {"safety_backup", r.safetyBackup},
                                                {"sessions_ended", r.sessionsEnded}});
}

}  // namespace dravo::backups

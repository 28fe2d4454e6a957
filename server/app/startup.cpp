#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/context.h"
#include "app/flags.h"
#include "app/one_shot.h"
#include "app/routes.h"
#include "auth/first_admin.h"
#include "auth/permissions.h"
#include "backups/removable_drives.h"
#include "backups/restore.h"
#include "backups/restore_file.h"
#include "db/schema.h"
#include "app/dispatcher.h"
#include "http/listener.h"
#include "core/log.h"
#include "secrets/secret_store.h"
#include "sms/sms_service.h"
#include "sms/sms_triggers.h"
#include "text/text.h"
#include "web/web_ui.h"

namespace dravo::server {
namespace {

bool fileExists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

bool makeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (!cur.empty() && !fileExists(cur) && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
        }
        if (i < path.size()) cur += path[i];
    }
    return true;
}

std::string executableDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    std::string p(buf);
    auto pos = p.rfind('/');
    return pos == std::string::npos ? std::string(".") : (pos == 0 ? "/" : p.substr(0, pos));
}

std::unique_ptr<db::Database> openOffice(const std::string& path, const char* what) {
    std::string err;
    auto database = db::Database::open(path, db::Kind::Office, err);
    if (!database) log::error(std::string("Failed to open ") + what + " database", {{"path", path}, {"error", err}});
    return database;
}

// The office's data, its copies and the log are for the server's own user alone; files left readable by
// an older version are tightened at each start (new ones are made so by the process's file mask).
void tightenOfficeFiles(const ServerContext& ctx) {
    for (const char* name : {"database.db", "archive.db", "map.mbtiles", "server.log"}) {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::string path = ctx.file(std::string(name) + suffix);
            if (fileExists(path)) ::chmod(path.c_str(), 0600);
        }
    }
    std::string backups = ctx.file("backups");
    if (!fileExists(backups)) return;
    ::chmod(backups.c_str(), 0700);
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(backups, ec))
        if (entry.is_regular_file(ec)) ::chmod(entry.path().c_str(), 0600);
}

// The steps after the migration that every opened main database gets, at start and after a restore.
void prepareOpenedMain(ServerContext& ctx) {
    auth::initDefaultPermissions(*ctx.main);
    tightenOfficeFiles(ctx);
    // Outward messages: sends a stop interrupted are closed (never resent).
    sms::failInterruptedSends(*ctx.main);
    // The website key and the cloud credential were once kept in the clear: seal what is left of that.
    for (const char* key : {"webpush_key", "cloud_token"}) {
        std::string err;
        if (!secrets::sealIfClear(*ctx.main, ctx.basePath, key, err))
            log::warn("Cannot seal a secret setting", {{"key", key}, {"error", err}});
    }
}

// Drops sessions idle for longer than a day; runs for the life of the process.
void startSessionCleanup(ServerContext& ctx) {
    std::thread([&ctx] {
        while (true) {
            std::this_thread::sleep_for(std::chrono::seconds(10));
            int removed = ctx.sessions.removeExpired();
            for (int i = 0; i < removed; ++i) log::info("removed expired auth session");
        }
    }).detach();
}

// Request deadlines, in whole seconds from DRAVO_HTTP_HEAD_TIMEOUT and DRAVO_HTTP_IDLE_TIMEOUT when set.
httpd::ListenerLimits listenerLimits() {
    httpd::ListenerLimits limits;
    auto seconds = [](const char* name) -> std::optional<int64_t> {
        const char* v = std::getenv(name);
        auto n = v ? parseInt(v) : std::nullopt;
        return n && *n > 0 && *n <= 3600 ? n : std::nullopt;
    };
    if (auto n = seconds("DRAVO_HTTP_HEAD_TIMEOUT")) limits.headTimeout = std::chrono::seconds(*n);
    if (auto n = seconds("DRAVO_HTTP_IDLE_TIMEOUT")) limits.idleTimeout = std::chrono::seconds(*n);
    return limits;
}

}  // namespace

std::string basePath() {
    const char* env = std::getenv("DRAVO_DB_PATH");
    if (env && *env) return env;
    std::string exeDir = executableDir();
    if (!exeDir.empty() && !(exeDir == "/tmp" || startsWith(exeDir, "/tmp/"))) return exeDir;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) return cwd;
    return ".";
}

std::unique_ptr<ServerContext> openServer(const std::string& base) {
    auto ctx = std::make_unique<ServerContext>();
    ctx->basePath = base;
    if (!makeDirs(ctx->basePath)) {
        std::fprintf(stderr, "cannot create base directory %s: %s\n", ctx->basePath.c_str(), std::strerror(errno));
        return nullptr;
    }

    // 1. Log.
    std::string err;
    if (!log::init(ctx->file("server.log"), err))
        std::fprintf(stderr, "cannot open server.log: %s (logging to standard error)\n", err.c_str());

    // A restore cut short by the end of the process is settled before the file is opened.
    backups::holdServerLock(*ctx);
    backups::settleInterruptedRestore(ctx->basePath);

    // 2. Main database with the first administrator.
    std::string mainPath = ctx->file("database.db");
    bool fresh = !fileExists(mainPath);
    ctx->main = openOffice(mainPath, "main");
    if (!ctx->main) {
        std::fprintf(stderr, "cannot open %s\n", mainPath.c_str());
        return nullptr;
    }
    db::migrateMain(*ctx->main, fresh);
    auth::ensureFirstAdministrator(*ctx->main);

    // 3. Tile cache and uploads.
    {
        std::string tileErr;
        ctx->tiles = db::Database::open(ctx->file("map.mbtiles"), db::Kind::TileCache, tileErr);
        if (ctx->tiles) db::createTileCacheSchema(*ctx->tiles);
        else log::error("Failed to open tile cache", {{"error", tileErr}});
    }
    log::info("Databases initialized.");
    std::string uploads = ctx->file("uploads");
    if (makeDirs(uploads)) log::info("Uploads directory ready", {{"path", uploads}});
    else log::error("Failed to create uploads directory", {{"path", uploads}, {"error", std::strerror(errno)}});

    // 4. Repairs, archive, basemap.
    std::string archivePath = ctx->file("archive.db");
    bool archiveFresh = !fileExists(archivePath);
    ctx->archive = openOffice(archivePath, "archive");
    db::runDataRepairs(*ctx->main, ctx->archive.get());
    if (ctx->archive) db::migrateArchive(*ctx->archive, archiveFresh);
    // A new archive file has no copies yet; otherwise the customers are compared only when they changed.
    if (ctx->archive) openArchive(*ctx, archiveFresh);
    checkBasemap(*ctx);

    // 5. Permissions.
    prepareOpenedMain(*ctx);
    // New customers are welcomed by SMS.
    sms::installHooks();
    ctx->drives = backups::makeLinuxDriveProvider();
    backups::setPrepareMainDatabase([](ServerContext& c) {
        auth::ensureFirstAdministrator(*c.main);
        db::runDataRepairs(*c.main, c.archive.get());
        // The restored customers may differ from the archive's copies in any row.
        if (c.archive) openArchive(c, true);
        prepareOpenedMain(c);
    });
    return ctx;
}

int runServer(int argc, char** argv) {
    // The command line comes first, so that asking for the usage or mistyping a flag leaves no database,
    // log or account behind.
    std::vector<std::string> args(argv + 1, argv + argc);
    Flags flags;
    std::string message;
    switch (parseFlags(args, flags, message)) {
        case FlagsOutcome::Help:
            std::fputs(flagsUsage(argv[0]).c_str(), stderr);
            return 0;
        case FlagsOutcome::Error:
            std::fprintf(stderr, "%s\n%s", message.c_str(), flagsUsage(argv[0]).c_str());
            return 2;
        case FlagsOutcome::Run: break;
    }

    // Whatever the server creates from here on (databases, backups, log, uploads) is its user's alone.
    ::umask(077);
    // For a server that no longer starts: nothing opens the databases before the file is in place.
    if (!flags.restoreFile.empty()) return backups::restoreFromCommandLine(basePath(), flags.restoreFile);
    auto ctx = openServer(basePath());
    if (!ctx) return 1;

    // 6. Session clean-up and backups.
    startSessionCleanup(*ctx);
    startBackupScheduler(*ctx);

    // 7. One-shot modes.
    if (auto code = runOneShotMode(*ctx, flags)) return *code;

    // 8. Background loops.
    startBackgroundLoops(*ctx);

    // 9. Router and web UI.
    if (flags.web) {
        std::string dir = web::resolveWebDir(flags.webPath, ctx->basePath);
        if (dir.empty()) {
            log::warn("--web requested but frontend dist not found; falling back to API-only");
        } else if (!fileExists(dir + "/index.html")) {
            log::warn("Web frontend dist not found; starting without web UI", {{"path", dir}});
        } else {
            ctx->webEnabled = true;
            ctx->webDir = dir;
            log::info("Serving web frontend", {{"path", dir}});
        }
    }
    server::Dispatcher dispatcher(*ctx, buildRoutes());

    // 10. Tile warm-up.
    if (flags.warmTiles) startTileWarmup(*ctx);

    // 11. Serve until killed.
    httpd::Listener listener(
        [&dispatcher](httpd::Request& req, httpd::Response& res) { dispatcher.handle(req, res); },
        [&dispatcher](httpd::Request& req, httpd::Response& res, const httpd::BodyAnnouncement& body) {
            return dispatcher.admit(req, res, body);
        },
        listenerLimits());
    auto port = parseInt(flags.port);
    int bound = -1;
    if (port && *port >= 0 && *port <= 65535) bound = listener.bind("0.0.0.0", static_cast<int>(*port));
    if (bound < 0) {
        log::error("Failed to listen", {{"port", flags.port}});
        std::fprintf(stderr, "cannot listen on 0.0.0.0:%s\n", flags.port.c_str());
        return 1;
    }
    // Port 0 asks for any free port; the line below tells which one (tests read it).
    log::info("Server listening", {{"addr", "0.0.0.0:" + std::to_string(bound)}});
    std::printf("Server listening on 0.0.0.0:%d\n", bound);
    std::fflush(stdout);
    listener.serve();
    return 0;
}

}  // namespace dravo::server

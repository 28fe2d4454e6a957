/*
 * Compares the running client with the newest release and, on request, starts a helper process
 * that installs it while this process ends. Settings live in one mutex-guarded config:
 * applyUpdateConfig folds the environment into it, and checks work on a snapshot, so no lock is
 * held during network calls. downloadAndInstall repeats the check, starts the helper, then lets a
 * detached thread close the application and end the process. The test hooks replace the helper
 * start and the process end, under a separate mutex.
 */
#include "update_service.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app.h"
#include "client_paths.h"
#include "payloads.h"
#include "process_launch.h"
#include "updater/updater.h"

namespace dravo::shell {

namespace {

std::mutex g_configMu;
updater::Config g_config;

std::mutex g_hooksMu;
std::function<std::string(const std::string&, const std::vector<std::string>&)> g_launchHook;
std::function<void()> g_exitHook;

const char* kUpToDate = "شما آخرین نسخه را نصب کردهاید.";
const char* kCheckFailed = "بررسی به‌روزرسانی ناموفق بود: ";

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

updater::Config configSnapshot() {
    std::lock_guard<std::mutex> lock(g_configMu);
    return g_config;
}

std::string LaunchUpdater(const std::string& helperPath, const std::vector<std::string>& args) {
    {
        std::lock_guard<std::mutex> lock(g_hooksMu);
        // The hook runs while g_hooksMu is held, so it must not call the hook setters, which lock
        // the same non-recursive mutex.
        if (g_launchHook) return g_launchHook(helperPath, args);
    }
    return startInNewConsole(helperPath, args);
}

void endProcess() {
    // Copied out under the lock and called after it is released, so this hook may call the
    // setters.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_hooksMu);
        hook = g_exitHook;
    }
    if (hook) {
        hook();
        return;
    }
    // _Exit runs no static destructors or atexit handlers, which could collide with detached
    // threads still running, so stdio buffers are flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(0);
}

// Waits for the delay; false when the context was cancelled first.
bool sleepUnlessCancelled(const http::CancelToken& ctx, std::chrono::milliseconds delay) {
    struct Waiter {
        std::mutex mu;
        std::condition_variable cv;
        bool cancelled = false;
    };
    // Shared with the subscription's callback, so the waiter stays valid for as long as either
    // side still holds it.
    auto w = std::make_shared<Waiter>();
    uint64_t id = ctx.subscribe([w] {
        {
            std::lock_guard<std::mutex> lock(w->mu);
            w->cancelled = true;
        }
        w->cv.notify_all();
    });
    bool cancelled;
    {
        std::unique_lock<std::mutex> lock(w->mu);
        // The predicate covers both spurious wake-ups and a cancel that arrived between
        // subscribing and waiting, whose notification would otherwise be missed.
        cancelled = w->cv.wait_for(lock, delay, [&] { return w->cancelled; });
    }
    ctx.unsubscribe(id);
    return !cancelled && !ctx.cancelled();
}

}  // namespace

std::string updateInfoToJson(const UpdateInfo& info) {
    nlohmann::ordered_json j;
    j["current_version"] = info.current_version;
    j["available_version"] = info.available_version;
    j["available"] = info.available;
    j["release_notes"] = info.release_notes;
    j["published_at"] = info.published_at;
    j["download_url"] = info.download_url;
    j["message"] = info.message;
    // With the replace handler, invalid UTF-8 in release notes becomes U+FFFD; the default handler
    // would throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void applyUpdateConfig() {
    const std::string feed = envValue("DRAVO_UPDATE_FEED");
    const std::string repo = envValue("DRAVO_GITHUB_REPO");
    const std::string token = envValue("DRAVO_GITHUB_TOKEN");
    std::lock_guard<std::mutex> lock(g_configMu);
    if (!feed.empty()) g_config.FeedURL = feed;
    size_t slash = repo.find('/');
    // The repository counts only while the feed is still the default, so a custom feed wins. The
    // feed is then cleared because updaterArguments prefers it over the repository. "acme/tools"
    // gives owner "acme" and name "tools"; a value without a slash is ignored.
    if (!repo.empty() && slash != std::string::npos && g_config.FeedURL == updater::defaultFeedURL()) {
        g_config.RepoOwner = repo.substr(0, slash);
        g_config.RepoName = repo.substr(slash + 1);
        g_config.FeedURL.clear();
    }
    if (!token.empty() && g_config.Token.empty()) g_config.Token = token;
}

UpdateInfo checkForUpdates() {
    applyUpdateConfig();
    updater::Config config = configSnapshot();
    std::optional<updater::Release> newer;
    std::string error;
    UpdateInfo info;
    // A failed check and an up-to-date client both leave available false and current_version
    // empty; only the message tells them apart.
    if (!updater::Check(kClientVersion, config, newer, error)) {
        info.available_version = kClientVersion;
        info.message = kCheckFailed + error;
        return info;
    }
    if (!newer) {
        info.available_version = kClientVersion;
        info.message = kUpToDate;
        return info;
    }
    info.current_version = kClientVersion;
    info.available_version = updater::Version(*newer);
    info.available = true;
    info.release_notes = newer->body;
    info.published_at = newer->publishedAt;
    // Without a matching asset the update is still reported as available, with an empty
    // download_url.
    if (const updater::asset* a = updater::AssetByName(*newer, config.AssetName)) {
        info.download_url = a->browserDownloadURL;
    }
    return info;
}

std::vector<std::string> updaterArguments(const std::string& clientPath) {
    // Reads the config as it stands, so applyUpdateConfig has to run first for the environment to
    // count. At most one of -feed and -repo is passed.
    updater::Config config = configSnapshot();
    std::vector<std::string> args{"-current", clientPath, "-version", kClientVersion};
    if (!config.FeedURL.empty()) {
        args.push_back("-feed");
        args.push_back(config.FeedURL);
    } else if (config.RepoOwner != updater::defaultRepoOwner() || config.RepoName != updater::defaultRepoName()) {
        args.push_back("-repo");
        args.push_back(config.RepoOwner + "/" + config.RepoName);
    }
    return args;
}

std::string downloadAndInstall(std::function<void()> quit) {
    applyUpdateConfig();
    std::optional<updater::Release> newer;
    std::string error;
    if (!updater::Check(kClientVersion, configSnapshot(), newer, error)) return kCheckFailed + error;
    if (!newer) return {};

    std::string clientPath;
    if (!clientExecutablePath(clientPath, error)) return "شناسایی فایل اجرایی ناموفق بود: " + error;
    std::string helperPath;
    if (!EnsureUpdaterExists(helperPath, error)) return "آماده‌سازی به‌روزرسان ناموفق بود: " + error;
    std::string launchError = LaunchUpdater(helperPath, updaterArguments(clientPath));
    if (!launchError.empty()) return "راه‌اندازی به‌روزرسان ناموفق بود: " + launchError;

    // The web UI shows its notice first; then the client steps out of the helper's way.
    std::thread([quit = std::move(quit)] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (quit) quit();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        endProcess();
    }).detach();
    return {};
}

void startUpdateChecker(http::CancelToken ctx, std::function<void(const UpdateInfo&)> notify) {
    // notify is called on these background threads, not on the caller's. Cancelling ends a wait,
    // but a check already under way still delivers its result.
    std::thread([ctx, notify] {
        if (!sleepUnlessCancelled(ctx, std::chrono::seconds(3))) return;
        notify(checkForUpdates());
    }).detach();
    // Each 24-hour wait begins when the previous check and its notify have finished, so checks in
    // this loop never overlap.
    std::thread([ctx, notify] {
        while (sleepUnlessCancelled(ctx, std::chrono::hours(24))) notify(checkForUpdates());
    }).detach();
}

void resetUpdateConfigForTesting() {
    std::lock_guard<std::mutex> lock(g_configMu);
    g_config = updater::Config{};
}

void setLaunchUpdaterForTesting(std::function<std::string(const std::string&, const std::vector<std::string>&)> fn) {
    std::lock_guard<std::mutex> lock(g_hooksMu);
    g_launchHook = std::move(fn);
}

void setExitForTesting(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(g_hooksMu);
    g_exitHook = std::move(fn);
}

}  // namespace dravo::shell

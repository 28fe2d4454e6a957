#pragma once
// The client's side of updates: checking the release source and handing the installation
// over to the installer helper.
#include <functional>
#include <string>
#include <vector>

#include "http_client/http_client.h"

namespace dravo::shell {

struct UpdateInfo {
    std::string current_version;
    std::string available_version;
    bool available = false;
    std::string release_notes;
    std::string published_at;
    std::string download_url;
    std::string message;
};

std::string updateInfoToJson(const UpdateInfo& info);

// Adjusts the process-wide update configuration from DRAVO_UPDATE_FEED, DRAVO_GITHUB_REPO and
// DRAVO_GITHUB_TOKEN. Idempotent.
void applyUpdateConfig();

// One check against the release source, as the web UI sees it.
UpdateInfo checkForUpdates();

// The installer helper's command line for the running client.
std::vector<std::string> updaterArguments(const std::string& clientPath);

// Checks again, writes out the installer helper, starts it and arranges for the client to quit.
// `quit` closes the application; it runs on a background task one second after the helper
// started. Returns empty text on success (or when there is nothing to install).
std::string downloadAndInstall(std::function<void()> quit);

// Starts the two background checks (after 3 seconds, then every 24 hours) until ctx is cancelled;
// `notify` receives each result.
void startUpdateChecker(http::CancelToken ctx, std::function<void(const UpdateInfo&)> notify);

// Test hooks.
void resetUpdateConfigForTesting();
// Replaces the helper start (path, arguments) -> error text; null restores the real one.
void setLaunchUpdaterForTesting(std::function<std::string(const std::string&, const std::vector<std::string>&)> fn);
// Replaces the process end after the hand-over; null restores std::exit(0).
void setExitForTesting(std::function<void()> fn);

}  // namespace dravo::shell

#pragma once
// The update module: asks the release source for the latest release, downloads the client asset with a
// stall watchdog and checks it against the release's SHA-256 list. Used by the desktop shell (to tell
// the user about a newer client) and by the installer helper (to install it). Errors come back as
// values and are never shown or logged here.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/release.h"

namespace dravo::updater {

// Built-in release source of this build (set at configure time; see updater/CMakeLists.txt).
const std::string& defaultFeedURL();
const std::string& defaultRepoOwner();
const std::string& defaultRepoName();
inline constexpr const char* kDefaultAssetName = "Velkaram_Dravo.exe";
inline constexpr const char* kChecksumAssetName = "SHA256SUMS.txt";
inline constexpr const char* kGitHubAPIBase = "https://api.github.com";

// Settings of one use of the module; members start at the built-in defaults.
struct Config {
    std::string RepoOwner = defaultRepoOwner();
    std::string RepoName = defaultRepoName();
    std::string Token;                       // sent as a bearer token when set
    std::string FeedURL = defaultFeedURL();  // when set, the repository fields are ignored
    std::string AssetName = kDefaultAssetName;
    std::function<void(int64_t done, int64_t total)> Progress;  // download progress
    std::chrono::milliseconds DownloadStallTimeout{0};          // 0 or less: 120 s
    std::string APIBase;                                        // empty: the public GitHub API
};

// The feed address when set, else the GitHub "latest release" endpoint of the repository.
std::string lastReleaseURL(const Config& config);

// The stall period: the configured one, or 120 s when it is 0 or negative.
std::chrono::milliseconds downloadStallTimeout(const Config& config);

// Asks the release source for its latest release. On success newer holds a release later than
// current, or nothing when there is none (also for a draft, a pre-release or a 404 answer).
bool Check(std::string_view current, const Config& config, std::optional<Release>& newer, std::string& error);

// Downloads the asset named config.AssetName into a fresh "dravo-update-*.exe" file in the temporary
// directory and returns its path. A failed or stalled download leaves no file behind.
bool Download(const Release& release, const Config& config, std::string& path, std::string& error);

// Expected hex digest of the named asset from the release's "SHA256SUMS.txt". A release without that
// list is not an error: digest comes back empty.
bool ChecksumFor(const Release& release, const Config& config, std::string_view assetName, std::string& digest,
                 std::string& error);

// Compares the file's SHA-256 with expected (letter case ignored; a whole "<digest> <name>" line is
// accepted). True when they are equal.
bool VerifyChecksum(const std::string& path, std::string_view expected, std::string& error);

// Runs action once when the counter has not moved for one whole period, then ends. Returns the stop
// operation, which may be called any number of times; once it has returned, the watcher neither reads
// the counter nor runs the action any more.
std::function<void()> watchDownloadStall(const std::atomic<int64_t>& counter, std::chrono::milliseconds period,
                                         std::function<void()> action);

// Counts the bytes of a download body as they pass, for the progress callback and the stall watcher.
class progressReader {
public:
    progressReader(int64_t total, std::function<void(int64_t, int64_t)> progress)
        : total_(total), progress_(std::move(progress)) {}

    // Takes one piece just read from the body, counts it, reports progress (only when a total is
    // known) and hands the piece back.
    std::string_view Read(std::string_view chunk);

    const std::atomic<int64_t>& counter() const { return count_; }
    int64_t total() const { return total_; }

private:
    std::atomic<int64_t> count_{0};
    int64_t total_;
    std::function<void(int64_t, int64_t)> progress_;
};

// A duration the way the messages print it: "2m0s", "1h0m0s", "300ms", "1.5s".
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace dravo::updater

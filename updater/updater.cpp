/*
 * Asks a release feed whether a newer build exists, downloads an asset into a temporary file and
 * compares its SHA-256 with a published list. The caller chains the steps: Check yields a Release,
 * Download and ChecksumFor take it, and VerifyChecksum takes the resulting path and digest.
 * Failures are reported as false plus text in the error parameter. During a download the HTTP
 * callbacks pass chunks through progressReader into the file, while a watcher thread polls the
 * same atomic counter and cancels the request once it stops growing.
 */
#include "updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "http_client/http_client.h"
#include "text/text.h"

#ifndef DRAVO_UPDATE_FEED_URL
// The #ifndef lets a build supply its own value with a compiler define.
#define DRAVO_UPDATE_FEED_URL "https://updates.velkaram.ir/dravo/latest.json"
#endif
#ifndef DRAVO_UPDATE_REPO
#define DRAVO_UPDATE_REPO "velkaram/dravo"
#endif

namespace dravo::updater {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string& defaultFeedURL() {
    static const std::string v = DRAVO_UPDATE_FEED_URL;
    return v;
}

// Takes the part before the first slash, so "owner/app" gives "owner". Without a slash, find
// returns npos and the whole string is used.
const std::string& defaultRepoOwner() {
    static const std::string v = [] {
        std::string repo = DRAVO_UPDATE_REPO;
        return repo.substr(0, repo.find('/'));
    }();
    return v;
}

const std::string& defaultRepoName() {
    static const std::string v = [] {
        std::string repo = DRAVO_UPDATE_REPO;
        size_t slash = repo.find('/');
        // Without a slash there is no name part, so the result is empty rather than a repeat of
        // the owner.
        return slash == std::string::npos ? std::string() : repo.substr(slash + 1);
    }();
    return v;
}

// A configured FeedURL wins outright; the API base, owner and name matter only when it is empty.
std::string lastReleaseURL(const Config& config) {
    if (!config.FeedURL.empty()) return config.FeedURL;
    std::string base = config.APIBase.empty() ? std::string(kGitHubAPIBase) : config.APIBase;
    return base + "/repos/" + config.RepoOwner + "/" + config.RepoName + "/releases/latest";
}

// Zero or a negative setting means the default of 120 s, so a stall period can't be switched off
// through the config.
std::chrono::milliseconds downloadStallTimeout(const Config& config) {
    return config.DownloadStallTimeout.count() > 0 ? config.DownloadStallTimeout : std::chrono::milliseconds(120s);
}

namespace {

constexpr auto kCheckTimeout = 30s;
constexpr auto kDownloadHeaderTimeout = 60s;
constexpr auto kChecksumTimeout = 30s;
constexpr const char* kOctetStream = "application/octet-stream";
// Cancellation cause of a download the watchdog gave up on; tells a stall apart from other failures.
constexpr const char* kStallMarker = "download stalled";

// Double-quoted with escapes, so an odd asset name cannot garble a message.
std::string quote(std::string_view s) {
    // Iterates as unsigned char so that bytes from 0x80 up aren't negative and pass through
    // unchanged, which keeps UTF-8 names readable. A control byte such as 0x1b becomes \x1b: the
    // high nibble picks '1', the low one 'b'.
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += "\\x";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "\"";
}

// Splits on runs of blanks, so "ab12  app.exe" gives two fields and a blank line gives none. The
// results are views into s, which must outlive them.
std::vector<std::string_view> fields(std::string_view s) {
    std::vector<std::string_view> out;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (i < s.size()) {
        while (i < s.size() && blank(s[i])) ++i;
        size_t start = i;
        while (i < s.size() && !blank(s[i])) ++i;
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

void addAuth(http::Request& req, const Config& config) {
    if (!config.Token.empty()) req.headers.set("Authorization", "Bearer " + config.Token);
}

}  // namespace

// True means the check itself worked, not that an update exists; the caller has to look at newer,
// which is reset first so that an old result can't linger.
bool Check(std::string_view current, const Config& config, std::optional<Release>& newer, std::string& error) {
    newer.reset();
    http::Request req;
    req.url = lastReleaseURL(config);
    addAuth(req, config);
    // This media type belongs to the GitHub API, so a custom feed isn't sent it.
    if (config.FeedURL.empty()) req.headers.set("Accept", "application/vnd.github+json");
    req.timeout = kCheckTimeout;

    http::Response resp = http::send(req);
    if (!resp.ok) {
        error = resp.error;
        return false;
    }
    switch (resp.status) {
        case 200: {
            Release rel;
            if (!parseRelease(resp.body, rel, error)) return false;
            // Drafts, pre-releases and entries without a tag count as "nothing newer", not as
            // errors.
            if (rel.draft || rel.prerelease || rel.tagName.empty()) return true;
            if (isNewer(Version(rel), current)) newer = std::move(rel);
            return true;
        }
        case 401:
        case 403:
            error = "update server returned " + resp.statusText + " \xE2\x80\x94 check the feed token";
            return false;
        case 404:
            // A 404 is taken as no release published yet, so it succeeds with newer left empty.
            return true;
        default:
            error = "update server returned " + resp.statusText;
            return false;
    }
}

std::string_view progressReader::Read(std::string_view chunk) {
    // fetch_add returns the value before the addition, so the chunk is added again to get the
    // running total: 4096 already counted plus a 1024 chunk reports 5120. The counter moves even
    // when no progress callback is set, because the stall watcher depends on it.
    int64_t now = count_.fetch_add(static_cast<int64_t>(chunk.size())) + static_cast<int64_t>(chunk.size());
    if (progress_ && total_ > 0) progress_(now, total_);
    return chunk;
}

// Runs action once if counter stays unchanged over a whole period, and returns a function that
// stops the watch. Since the check is periodic, the delay after the last byte lies between one and
// two periods: if data stops 10 s into a 120 s window, the check at 120 s still sees growth, and
// the one at 240 s fires, 230 s after the last byte.
std::function<void()> watchDownloadStall(const std::atomic<int64_t>& counter, std::chrono::milliseconds period,
                                         std::function<void()> action) {
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        bool stopped = false;
    };
    // Shared between the detached thread and the returned function, since either may outlive the
    // other.
    auto state = std::make_shared<State>();
    const std::atomic<int64_t>* count = &counter;
    // The watcher holds the mutex whenever it reads the counter or runs the action, so once stop() has
    // taken the mutex and set the flag, the caller may let the counter go.
    std::thread([state, count, period, action = std::move(action)] {
        std::unique_lock<std::mutex> lock(state->mu);
        int64_t last = count->load();
        while (true) {
            auto deadline = std::chrono::steady_clock::now() + period;
            // The predicate form ignores spurious wakeups and returns true only when stopped is
            // set; false means a full period has passed.
            if (state->cv.wait_until(lock, deadline, [&] { return state->stopped; })) return;
            int64_t now = count->load();
            if (now == last) {
                // Runs with the mutex held, so action must not call the stop function: that would
                // deadlock on the same mutex.
                if (action) action();
                return;
            }
            last = now;
        }
    }).detach();
    return [state] {
        std::lock_guard<std::mutex> lock(state->mu);
        state->stopped = true;
        state->cv.notify_all();
    };
}

namespace {

// An open temporary download file that removes itself unless released.
class TempFile {
public:
    ~TempFile() { discard(); }

    bool create(std::string& error) {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        if (ec) dir = "/tmp";
        std::string pattern = (dir / "dravo-update-XXXXXX.exe").string();
        // mkstemps replaces the X's in place, so pattern holds the real file name afterwards. The
        // 4 is the length of the ".exe" suffix that must stay untouched.
        int fd = ::mkstemps(pattern.data(), 4);
        if (fd < 0) {
            error = "create temporary file in " + dir.string() + ": " + std::strerror(errno);
            return false;
        }
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        fd_ = fd;
        path_ = pattern;
        return true;
    }
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    bool write(std::string_view data, std::string& error) {
        // write may accept only part of the data, so the loop drops what was taken and goes on
        // with the rest; a signal interruption is simply retried.
        while (!data.empty()) {
            ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                error = "write " + path_ + ": " + std::strerror(errno);
                return false;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool sync(std::string& error) {
        if (::fsync(fd_) != 0) {
            error = "sync " + path_ + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    // Closes the file and keeps it; false (and the file removed) when closing fails.
    bool keep(std::string& error) {
        int fd = fd_;
        // Cleared before close so that the destructor can't close the same descriptor number
        // again, even if close reports an error.
        fd_ = -1;
        if (::close(fd) != 0) {
            error = "close " + path_ + ": " + std::strerror(errno);
            ::unlink(path_.c_str());
            path_.clear();
            return false;
        }
        // An empty path_ tells discard there is nothing to remove, which is what lets the file
        // survive this object.
        path_.clear();
        return true;
    }
    // Can be called repeatedly: both members are reset, so the destructor does nothing after an
    // explicit call.
    void discard() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
            path_.clear();
        }
    }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

// On success path names a closed temporary file that now belongs to the caller, who must remove
// it. On failure path stays empty.
bool Download(const Release& release, const Config& config, std::string& path, std::string& error) {
    path.clear();
    const asset* a = AssetByName(release, config.AssetName);
    if (!a) {
        error = "release " + release.tagName + " has no asset named " + quote(config.AssetName);
        return false;
    }
    const auto period = downloadStallTimeout(config);

    http::Request req;
    req.url = a->browserDownloadURL;
    addAuth(req, config);
    req.headers.set("Accept", kOctetStream);
    req.headerTimeout = kDownloadHeaderTimeout;  // the body itself may take as long as it keeps moving
    // Kept outside the request so that the watcher can cancel through it and the error handling
    // below can read the cause.
    http::CancelToken cancel = req.cancel;

    TempFile file;
    std::unique_ptr<progressReader> reader;
    std::function<void()> stopWatch;
    std::string refusal;     // why the answer was not taken (status, temporary file)
    std::string writeError;  // why the copy into the file failed

    // The status is checked before a file is created, so an error page isn't written to disk as if
    // it were the download.
    req.onHead = [&](const http::ResponseHead& head) {
        if (head.status != 200) {
            refusal = "download failed: " + head.statusText;
            return false;
        }
        if (!file.create(refusal)) return false;
        // Without a usable Content-Length the size from the release data serves as the progress
        // total.
        int64_t total = head.contentLength < 1 ? a->size : head.contentLength;
        reader = std::make_unique<progressReader>(total, config.Progress);
        stopWatch = watchDownloadStall(reader->counter(), period, [cancel]() mutable { cancel.cancel(kStallMarker); });
        return true;
    };
    req.onBody = [&](std::string_view chunk) {
        if (!reader) {  // a body without a header block; nothing was checked, so nothing is kept
            writeError = "download failed: the answer had no headers";
            return false;
        }
        return file.write(reader->Read(chunk), writeError);
    };

    http::Response resp = http::send(req);
    // The watcher holds a pointer to the counter inside reader, so it has to be stopped before
    // reader goes out of scope.
    if (stopWatch) stopWatch();

    if (!resp.ok) {
        file.discard();
        // The reasons recorded by the callbacks come first because they are more specific than the
        // transport's own text; the cancel cause then separates a stall from other failures.
        if (!refusal.empty()) error = refusal;
        else if (!writeError.empty()) error = writeError;
        else if (resp.cancelled && cancel.cause() == kStallMarker)
            error = "download stalled: no data received for " + formatDuration(period) +
                    " \xE2\x80\x94 the connection was lost";
        else error = resp.error;
        return false;
    }
    if (resp.status != 200) {  // only when the answer had no header block to look at
        error = "download failed: " + resp.statusText;
        return false;
    }
    if (!file.isOpen() && !file.create(error)) return false;
    // Flushes to disk before the path is handed out, so that a late write error turns into a
    // failed download.
    if (!file.sync(error)) {
        file.discard();
        return false;
    }
    // Copied first because keep clears the stored path.
    std::string kept = file.path();
    if (!file.keep(error)) return false;
    path = kept;
    return true;
}

// A release without a checksum asset returns true with an empty digest, so callers must test
// digest as well as the result. If the asset exists but doesn't list assetName, that is an error.
bool ChecksumFor(const Release& release, const Config& config, std::string_view assetName, std::string& digest,
                 std::string& error) {
    digest.clear();
    const asset* sums = AssetByName(release, kChecksumAssetName);
    if (!sums) return true;

    http::Request req;
    req.url = sums->browserDownloadURL;
    addAuth(req, config);
    req.headers.set("Accept", kOctetStream);
    req.timeout = kChecksumTimeout;
    http::Response resp = http::send(req);
    if (!resp.ok) {
        error = resp.error;
        return false;
    }
    if (resp.status != 200) {
        error = "checksum download failed: " + resp.statusText;
        return false;
    }
    for (const auto& line : split(resp.body, '\n')) {
        auto f = fields(line);
        // The size test guards f[1] on blank or one-word lines. The first matching line wins.
        if (f.size() >= 2 && f[1] == assetName) {
            digest = std::string(f[0]);
            return true;
        }
    }
    error = "no checksum found for " + quote(assetName);
    return false;
}

bool VerifyChecksum(const std::string& path, std::string_view expected, std::string& error) {
    auto f = fields(expected);
    // Only the first field counts, so a full "digest  name" line works as well as a bare digest.
    // The comparison ignores case because hex digests are written both ways.
    std::string want = f.empty() ? std::string() : std::string(f[0]);
    std::string got;
    if (!sha256File(path, got, error)) return false;
    if (!iequals(got, want)) {
        error = "sha256 mismatch: got " + got + " want " + want;
        return false;
    }
    return true;
}

std::string formatDuration(std::chrono::nanoseconds d) {
    int64_t n = d.count();
    if (n == 0) return "0s";
    const bool neg = n < 0;
    // Negating in unsigned arithmetic also handles the smallest int64_t, whose positive value
    // doesn't fit in the signed type.
    uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);

    // value / 10^digits written with its fraction, trailing zeros dropped.
    auto withFraction = [](uint64_t value, int digits) {
        uint64_t scale = 1;
        for (int i = 0; i < digits; ++i) scale *= 10;
        std::string out = std::to_string(value / scale);
        std::string frac = std::to_string(value % scale);
        // Restores the leading zeros that to_string drops. For 1050000 with 6 digits the remainder
        // 50000 becomes "050000", then "05" after trimming, giving "1.05". The remainder is below
        // scale, so it has at most digits characters and the subtraction can't wrap.
        frac.insert(0, static_cast<size_t>(digits) - frac.size(), '0');
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        if (!frac.empty()) out += "." + frac;
        return out;
    };

    std::string out;
    if (u < 1000000000ULL) {
        if (u < 1000ULL) out = std::to_string(u) + "ns";
        else if (u < 1000000ULL) out = withFraction(u, 3) + "\xC2\xB5s";
        else out = withFraction(u, 6) + "ms";
    } else {
        // Builds the text from right to left, adding larger units only when needed. 3661.5 s
        // leaves "1.5s" and 61 minutes, so "1m" and then "1h" go in front: "1h1m1.5s". Zero parts
        // below the largest unit stay, as in "2m0s" for 120 s.
        const uint64_t perMinute = 60ULL * 1000000000ULL;
        out = withFraction(u % perMinute, 9) + "s";
        uint64_t minutes = u / perMinute;
        if (minutes > 0) {
            out = std::to_string(minutes % 60) + "m" + out;
            uint64_t hours = minutes / 60;
            if (hours > 0) out = std::to_string(hours) + "h" + out;
        }
    }
    return neg ? "-" + out : out;
}

}  // namespace dravo::updater

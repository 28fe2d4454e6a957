/*
 * Carries out one update of the installed client: the options and environment become a Config,
 * which Check, Download and ChecksumFor use to find the release, fetch it and look up its digest.
 * run goes through these steps in a fixed order and returns at the first failure, so processes are
 * stopped and files in the client's directory changed only after the digest has matched.
 * installFile then retries installOnce, which swaps the executable by a rename. The caller uses
 * parseOptions first, then run, and closingPrompt last.
 */
#include "helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>
#include <thread>
#include <vector>

#include "process/process.h"
#include "text/text.h"

namespace dravo::updater::helper {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kMinFreeSpace = 1610612736;  // 1.5 GiB
constexpr int64_t kMiB = 1048576;
// Counted anew for each process name, so four names that refuse to exit hold the update up for
// about a minute.
constexpr auto kExitWait = 15s;
constexpr auto kExitPoll = 300ms;
constexpr int kInstallAttempts = 10;
constexpr auto kInstallPause = 500ms;
const char* const kRule = "===============================================";  // 47

// Names the client's payloads carry in release feeds and on Windows; mapped to this platform's names.
const char* const kServerNames[] = {"velkaram_server.exe", "server.exe", "server-admin.exe"};

struct Flag {
    const char* name;
    const char* usage;
    const char* defaultValue;
    std::string Options::*field;
};

const Flag kFlags[] = {
    // Sorted by name, the order the usage lists them in.
    {"current", "path to the currently installed Velkaram_Dravo.exe (required)", "", &Options::current},
    {"feed", "override the update manifest URL", "", &Options::feed},
    {"repo", "deprecated: GitHub repo as owner/name (falls back to GitHub releases)", "", &Options::repo},
    {"version", "version of the currently installed app", "0.0.0", &Options::version},
};

void printUsage(const char* program, std::ostream& err) {
    err << "Usage of " << program << ":\n";
    for (const auto& f : kFlags) {
        err << "  -" << f.name << " string\n    \t" << f.usage;
        if (*f.defaultValue) err << " (default \"" << f.defaultValue << "\")";
        err << "\n";
    }
}

std::string errnoText(const std::string& op, const std::string& path, int err) {
    return op + " " + path + ": " + std::strerror(err);
}

// One try at putting the downloaded file in place. The new content goes to a fresh file beside the
// target and is renamed over it, so a failed try never leaves a half-written client behind.
bool installOnce(const std::string& downloaded, const std::string& target, std::string& error) {
    int in = ::open(downloaded.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errnoText("open", downloaded, errno);
        return false;
    }
    fs::path t(target);
    std::string dir = t.parent_path().empty() ? std::string(".") : t.parent_path().string();
    // The temporary file must sit in the target's own directory, because rename replaces a file
    // atomically only within one file system and fails across two. For /c/app this gives
    // /c/.app.new- plus six characters that mkostemp fills in.
    std::string tmp = dir + "/." + t.filename().string() + ".new-XXXXXX";
    int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        error = errnoText("create", tmp, errno);
        ::close(in);
        return false;
    }
    // Common exit for failures after both files are open. The message is built before the closes,
    // which could overwrite errno; a descriptor set to -1 is already closed and is skipped.
    auto fail = [&](std::string msg) {
        error = std::move(msg);
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        ::unlink(tmp.c_str());
        return false;
    };
    std::vector<char> buf(1 << 16);
    while (true) {
        ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errnoText("read", downloaded, errno));
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail(errnoText("write", tmp, errno));
            }
            off += w;
        }
    }
    ::close(in);
    in = -1;
    // mkostemp creates the file with mode 0600; without this the new client could not be executed.
    if (::fchmod(out, 0755) != 0) return fail(errnoText("chmod", tmp, errno));
    // Flushed before the rename, so that after a crash the target's name does not point at content
    // that never reached the disk.
    if (::fsync(out) != 0) return fail(errnoText("sync", tmp, errno));
    int rc = ::close(out);
    out = -1;
    if (rc != 0) return fail(errnoText("close", tmp, errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errnoText("rename " + tmp + " to", target, errno));
    // By now the target already holds the new content. A download that can't be removed still
    // counts as a failed try, and the next try copies it over again.
    if (::unlink(downloaded.c_str()) != 0) {
        error = errnoText("remove", downloaded, errno);
        return false;
    }
    return true;
}

// Removes the downloaded file when the run ends, whichever way it ends.
struct DownloadCleanup {
    std::string path;
    ~DownloadCleanup() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

// Walks the arguments once, storing each value straight into out, so a repeated option keeps its
// last value and options read before a bad one stay set.
int parseOptions(int argc, const char* const* argv, Options& out, std::ostream& err) {
    const char* program = argc > 0 && argv[0] ? argv[0] : "updater";
    auto bad = [&](const std::string& msg) {
        err << msg << "\n";
        printUsage(program, err);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // the first plain argument ends the options
        size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) break;  // "--" ends the options
            dashes = 2;
        }
        std::string_view name = arg.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + std::string(arg));
        std::optional<std::string> value;
        // Splits at the first equals sign only, so "-feed=a=b" stores "a=b". "-version=" gives an
        // empty value, which is still a value, so the next argument is not consumed.
        if (size_t eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        if (name == "h" || name == "help") {
            printUsage(program, err);
            return 0;
        }
        const Flag* flag = nullptr;
        for (const auto& f : kFlags)
            if (name == f.name) flag = &f;
        if (!flag) return bad("flag provided but not defined: -" + std::string(name));
        if (!value) {
            if (i + 1 >= argc) return bad("flag needs an argument: -" + std::string(name));
            // The extra step of i keeps the value from being read as an option itself, so
            // "-version -1" stores "-1".
            value = argv[++i];
        }
        out.*(flag->field) = *value;
    }
    return -1;
}

// Precedence for the source is the feed option, then DRAVO_UPDATE_FEED, then repo, then the
// built-in settings. A repo without a slash is ignored, leaving the built-in ones.
Config buildConfig(const Options& options, std::function<std::string(const char*)> getenv) {
    Config cfg;  // built-in repository, feed, asset name and stall period
    std::string feed = options.feed.empty() ? getenv("DRAVO_UPDATE_FEED") : options.feed;
    if (!feed.empty()) {
        cfg.FeedURL = feed;
    } else if (size_t slash = options.repo.find('/'); !options.repo.empty() && slash != std::string::npos) {
        // The first slash divides, so "o/n/x" gives owner "o" and name "n/x".
        cfg.RepoOwner = options.repo.substr(0, slash);
        cfg.RepoName = options.repo.substr(slash + 1);
        // Without this the built-in feed address would stay in the config next to the new
        // repository.
        cfg.FeedURL.clear();
    }
    if (std::string token = getenv("DRAVO_GITHUB_TOKEN"); !token.empty()) cfg.Token = token;
    return cfg;
}

int64_t requiredFreeSpace(const Release& release, const std::string& assetName) {
    int64_t need = kMinFreeSpace;
    if (const asset* a = AssetByName(release, assetName); a && a->size > 0) {
        // Doubling a size above half the int64_t range would overflow, so it is capped at
        // INT64_MAX. 900 MiB gives 1800 MiB, while 100 MiB gives 200 MiB and the 1536 MiB floor
        // stays.
        int64_t twice = a->size > INT64_MAX / 2 ? INT64_MAX : a->size * 2;
        if (twice > need) need = twice;
    }
    return need;
}

bool installFile(const std::string& downloaded, const std::string& target, int attempts,
                 std::chrono::milliseconds pause, std::string& error) {
    std::string last;
    for (int i = 0; i < attempts; ++i) {
        if (installOnce(downloaded, target, last)) return true;
        std::this_thread::sleep_for(pause);
    }
    error = "replace " + downloaded + " -> " + target + ": " + last;
    return false;
}

void closingPrompt(std::ostream& out, std::istream& in) {
    out << "\nPress Enter to close this window...\n" << std::flush;
    std::string line;
    std::getline(in, line);
}

int run(const Options& options, std::ostream& out) {
    // (On Windows the helper first binds its standard streams to its own console window; a Linux
    // terminal already provides them.)
    out << kRule << "\n   Dravo Updater\n" << kRule << "\n";
    if (options.current.empty()) {
        out << "ERROR: missing -current (path to Velkaram_Dravo.exe)\n";
        return 1;
    }

    // A std::string can't be built from the null pointer getenv returns for an unset variable, so
    // unset and empty look the same to buildConfig.
    Config cfg = buildConfig(options, [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    });
    // The carriage return redraws the progress on one line, which is why the messages after the
    // download begin with a newline. An unknown total prints nothing and avoids dividing by zero.
    cfg.Progress = [&out](int64_t done, int64_t total) {
        if (total <= 0) return;
        out << "\r  " << (done * 100 / total) << "% (" << done << " / " << total << " bytes)" << std::flush;
    };

    std::optional<Release> release;
    std::string err;
    if (!Check(options.version, cfg, release, err)) {
        out << "check failed: " << err << "\n";
        return 1;
    }
    if (!release) {
        out << "No update available; you are already on the latest version.\n";
        return 0;
    }
    out << "New version " << Version(*release) << " found.\n";

    const fs::path current(options.current);
    const std::string clientDir = current.parent_path().empty() ? std::string(".") : current.parent_path().string();
    const int64_t need = requiredFreeSpace(*release, cfg.AssetName);
    struct statvfs vfs {};
    if (::statvfs(clientDir.c_str(), &vfs) != 0) {
        out << "warning: could not check free disk space: " << errnoText("statvfs", clientDir, errno) << "\n";
    } else {
        const int64_t avail = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
        if (avail < need) {
            out << "ERROR: not enough free disk space in " << clientDir << "\n";
            out << "  needed: ~" << need / kMiB << " MiB, available: " << avail / kMiB << " MiB\n";
            out << "  Free some space and run the update again.\n";
            return 1;
        }
    }

    out << "Downloading new version...\n" << std::flush;
    std::string downloaded;
    if (!Download(*release, cfg, downloaded, err)) {
        out << "\ndownload failed: " << err << "\n";
        return 1;
    }
    // Declared only once Download has succeeded, and runs at every return below. After a
    // successful install the file is already gone and the second unlink simply fails.
    DownloadCleanup cleanup{downloaded};
    out << "\nDownload complete.\n";

    std::string digest;
    // Three outcomes: false is a failed lookup, true with an empty digest means the release has no
    // checksum list, and true with a digest goes on to the comparison.
    if (!ChecksumFor(*release, cfg, cfg.AssetName, digest, err)) {
        out << "checksum lookup failed: " << err << "\n";
        return 1;
    }
    if (digest.empty()) {
        // A program from the network is never installed unverified.
        out << "checksum lookup failed: release " << release->tagName << " publishes no " << kChecksumAssetName
            << " \xE2\x80\x94 refusing to install an unverified download\n";
        return 1;
    }
    out << "Verifying checksum...\n";
    if (!VerifyChecksum(downloaded, digest, err)) {
        out << "checksum mismatch \xE2\x80\x94 aborting: " << err << "\n";
        return 1;
    }
    out << "Checksum verified.\n";

    const std::string clientName = current.filename().string();
    std::vector<std::string> names = {clientName};
    for (const char* n : kServerNames) names.push_back(process::executableName(n));
    out << "Stopping " << clientName << " and the embedded servers...\n" << std::flush;
    // Every name is told to stop before the first wait, so the processes shut down side by side.
    for (const auto& n : names) process::stopByImageName(n, clientDir);
    for (const auto& n : names) {
        const auto deadline = std::chrono::steady_clock::now() + kExitWait;
        bool gone = false;
        while (true) {
            if (!process::isRunning(n, clientDir)) {
                gone = true;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(kExitPoll);
        }
        if (!gone) out << "WARN: " << n << " did not exit; continuing anyway.\n";
    }

    out << "Removing old server binaries...\n";
    for (const char* n : kServerNames) {
        std::error_code ec;
        // The error_code overload keeps a missing file or a failed removal from throwing and
        // ending the update.
        fs::remove(fs::path(clientDir) / process::executableName(n), ec);
    }

    out << "Installing new version...\n" << std::flush;
    if (!installFile(downloaded, options.current, kInstallAttempts, kInstallPause, err)) {
        out << "install failed: " << err << "\n";
        return 1;
    }
    out << "Installation complete.\n";
    out << "Launching the new version...\n";
    process::StartOptions start;
    start.workingDir = clientDir;
    int pid = -1;
    process::startDetached(options.current, {}, start, pid, err);  // a failed start is not reported

    out << "\nThe update was successfully accomplished.\n";
    out << "The new version is starting...\n" << std::flush;
    return 0;
}

}  // namespace dravo::updater::helper

/*
 * Writes the embedded server and updater programs into the client directory, deletes files with
 * legacy names and starts the server. Both Ensure functions go through ensurePayload, which
 * creates the directory, and then extractEmbedded, which looks up the bytes and passes them to
 * writeExecutable. Most failures travel upward as text, with an empty string meaning success.
 */
#include "payloads.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client_paths.h"
#include "embedded_files.h"
#include "log.h"
#include "platform/platform.h"
#include "process/process.h"
#include "process_launch.h"

namespace dravo::shell {

namespace {

std::string writeExecutable(const std::string& target, std::string_view data) {
    // The mode given to open is reduced by the umask and ignored for an existing file, so fchmod
    // below sets 0755 explicitly.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0) return "open " + target + ": " + std::strerror(errno);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            // A signal interrupted the call before any byte was written, so the same range is
            // tried again.
            if (errno == EINTR) continue;
            std::string e = "write " + target + ": " + std::strerror(errno);
            ::close(fd);
            return e;
        }
        // write may take fewer bytes than asked: if 4 of 10 are accepted, the next round sends the
        // remaining 6 from offset 4.
        off += static_cast<size_t>(n);
    }
    ::fchmod(fd, 0755);
    if (::close(fd) != 0) return "close " + target + ": " + std::strerror(errno);
    return {};
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool ensurePayload(const char* embeddedPath, const char* fileName, std::string& path, std::string& error) {
    std::string dir;
    if (!clientDirectory(dir, error)) return false;
    std::string mkdirError;
    // Creates the client directory with its parents (0755) when missing.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        // For "/a/b" this creates "/a" at pos 2 and "/a/b" at pos 4. Starting at 1 skips the root
        // slash.
        if (pos == dir.size() || dir[pos] == '/') {
            std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                error = "mkdir " + part + ": " + std::strerror(errno);
                return false;
            }
        }
    }
    std::string target = dir + "/" + process::executableName(fileName);
    std::string e = extractEmbedded(embeddedPath, target);
    if (!e.empty()) {
        error = e;
        return false;
    }
    path = target;
    return true;
}

}  // namespace

std::string extractEmbedded(const std::string& embeddedPath, const std::string& target) {
    std::optional<std::string_view> data = embeddedFiles().read(embeddedPath);
    if (!data) return "open " + embeddedPath + ": file does not exist";
    std::string e = writeExecutable(target, *data);
    if (e.empty()) return {};
    // A copy that is running keeps its file busy; that copy is then used as it is.
    if (pathExists(target)) return {};
    return e;
}

bool EnsureServerExists(std::string& path, std::string& error) {
    if (!ensurePayload(kServerPayload, kServerFileName, path, error)) return false;
    // ensurePayload builds path as directory, slash and name, so rfind finds a slash. The legacy
    // file goes only after the new one is in place.
    std::string dir = path.substr(0, path.rfind('/'));
    ::unlink((dir + "/" + process::executableName(kLegacyServerFileName)).c_str());
    return true;
}

bool EnsureUpdaterExists(std::string& path, std::string& error) {
    return ensurePayload(kUpdaterPayload, kUpdaterFileName, path, error);
}

void RemoveLegacyAdminExe() {
    std::string dir, error;
    if (!clientDirectory(dir, error)) return;
    if (::unlink((dir + "/" + process::executableName(kLegacyAdminFileName)).c_str()) == 0) {
        logLine("removed legacy server-admin.exe");
    }
}

void StartServer(const std::string& path) {
    if (!isExecutableFile(path)) ShowErrorAndExit("Error!");
    std::string error = startDetached(path, {});
    // A failed start is logged and the client carries on, unlike a missing executable, which ends
    // the process above.
    if (!error.empty()) logLine("server start: " + error);
}

void ShowErrorAndExit(const std::string& message) {
    platform::showErrorBox(message);
    std::exit(1);
}

}  // namespace dravo::shell

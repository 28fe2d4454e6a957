/*
 * Starts programs through a double fork, and finds or kills running ones by reading the exe links
 * under /proc. startDetached resolves the program and builds its arguments before forking, then
 * learns the outcome from small records that the forked processes write into a close-on-exec pipe.
 * Stopping and the running check both go through findByImageName, so they share one rule for a
 * match: the full executable path, compared as text.
 */
#include "process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "text/text.h"

extern char** environ;

namespace dravo::process {

namespace fs = std::filesystem;

std::string executableName(std::string_view windowsName) {
    std::string name(windowsName);
    // Strictly more than 4 characters, so a bare ".exe" stays as it is instead of becoming an
    // empty name; "updater.exe" (11 characters) is cut to 7.
    if (name.size() > 4 && iequals(std::string_view(name).substr(name.size() - 4), ".exe")) name.resize(name.size() - 4);
    return name;
}

static bool readLink(const std::string& link, std::string& out) {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    // readlink does not report truncation, so a result that fills the whole buffer counts as a
    // failure rather than as a possibly cut path.
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return false;
    buf.resize(static_cast<size_t>(n));
    out = std::move(buf);
    return true;
}

bool executablePath(std::string& path, std::string& error) {
    if (!readLink("/proc/self/exe", path)) {
        error = std::string("cannot read /proc/self/exe: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

bool isExecutableFile(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Returns an empty string when PATH holds no match. A name with a slash comes back unchecked,
// which is why startDetached runs stat on the result.
std::string lookUpInPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    for (const auto& dir : split(path && *path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

// A terminal that can run a command in a window of its own: $TERMINAL, else the Debian alternative.
std::string terminalProgram() {
    if (const char* t = std::getenv("TERMINAL"); t && *t) {
        std::string found = lookUpInPath(t);
        if (!found.empty()) return found;
    }
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // Without a display there is no window to open; the empty result makes startDetached run the
    // program directly.
    if ((x && *x) || (w && *w)) return lookUpInPath("x-terminal-emulator");
    return {};
}

// Messages from the forked helpers back to the caller.
struct Report {
    char kind;  // 'P' pid of the started program, 'D' working directory failed, 'E' exec failed, 'F' fork failed
    // The process id for 'P', the errno of the failed call for the other kinds.
    int value;
};

void writeReport(int fd, char kind, int value) {
    Report r{kind, value};
    // A record is far smaller than PIPE_BUF, so the write is atomic and records from the two
    // forked processes cannot mix.
    ssize_t ignored = ::write(fd, &r, sizeof r);
    (void)ignored;
}

}  // namespace

bool startDetached(const std::string& program, const std::vector<std::string>& args, const StartOptions& options,
                   int& pid, std::string& error) {
    // Set first, so the early failure returns below all leave -1 in pid.
    pid = -1;
    if (program.empty()) {
        error = "no program to start";
        return false;
    }
    std::vector<std::string> argvStrings;
    bool inTerminal = false;
    if (options.newConsole) {
        std::string term = terminalProgram();
        if (!term.empty()) {
            argvStrings = {term, "-e"};
            inTerminal = true;
        }
    }
    // Resolved even when a terminal will run it, so a missing program is reported here and not
    // just inside the terminal's window.
    std::string resolved = lookUpInPath(program);
    if (resolved.empty()) {
        error = "start " + program + ": not found";
        return false;
    }
    struct stat st {};
    if (::stat(resolved.c_str(), &st) != 0) {
        error = "start " + resolved + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "start " + resolved + ": not a regular file";
        return false;
    }
    argvStrings.push_back(resolved);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    // With a terminal this is the terminal's path, and the program is only an argument after "-e".
    const std::string exe = argvStrings.front();

    // Everything the forked code needs is prepared here: after fork only async-signal-safe calls.
    std::vector<char*> argv;
    // The pointers borrow the buffers of argvStrings, which must not change from here until the
    // exec.
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    const char* wd = options.workingDir.empty() ? nullptr : options.workingDir.c_str();
    const bool keepOutput = options.inheritOutput || inTerminal;
    // Bounds the descriptor loop in the child, which would take very long under a huge or
    // unlimited setting.
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;

    int fds[2];
    // Close-on-exec is what signals success: a working exec closes the child's write end with no
    // failure record sent, and the caller reads end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t middle = ::fork();
    if (middle < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (middle == 0) {
        // The middle process gives the program its own session and leaves at once, so the program
        // is adopted by init and never lingers as our zombie.
        ::setsid();
        pid_t child = ::fork();
        if (child < 0) {
            writeReport(fds[1], 'F', errno);
            ::_exit(1);
        }
        if (child > 0) {
            // The child may already have reported a failure by now, so the records can arrive in
            // either order.
            writeReport(fds[1], 'P', child);
            ::_exit(0);
        }
        // The signal mask and ignored signals survive exec; without this reset a SIGTERM blocked
        // in the caller would stay blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < 32; ++s)
            if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
        if (wd && ::chdir(wd) != 0) {
            writeReport(fds[1], 'D', errno);
            ::_exit(127);
        }
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            if (!keepOutput) {
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            // If the caller ran with one of descriptors 0 to 2 closed, devnull may have landed
            // there itself, and closing it would undo the redirection.
            if (devnull > 2) ::close(devnull);
        }
        // Descriptors the caller forgot to mark close-on-exec (sockets, files) stay behind.
        for (long fd = 3; fd < maxFd; ++fd)
            if (fd != fds[1]) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        ::execve(exe.c_str(), argv.data(), environ);
        // Reached only when execve fails, since a successful one does not return.
        writeReport(fds[1], 'E', errno);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    // Reaps the middle process, which exits right after its fork. Its status is not examined
    // because the pipe carries the outcome.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    Report r{};
    bool ok = true;
    ssize_t n;
    // Reads until the write ends are closed by exec or exit, so the call returns only once the
    // outcome of the exec is known. The caller closed its own copy above; otherwise end of file
    // would never come.
    while ((n = ::read(fds[0], &r, sizeof r)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (n != sizeof r) break;
        switch (r.kind) {
            case 'P': pid = r.value; break;
            case 'D':
                error = "working directory " + options.workingDir + ": " + std::strerror(r.value);
                ok = false;
                break;
            case 'E':
                error = "start " + exe + ": " + std::strerror(r.value);
                ok = false;
                break;
            case 'F':
                error = std::string("fork: ") + std::strerror(r.value);
                ok = false;
                break;
        }
    }
    ::close(fds[0]);
    // No failure record and no pid either means the middle process ended without reporting.
    if (ok && pid <= 0) {
        error = "start " + exe + ": the process could not be created";
        ok = false;
    }
    // A failed chdir or exec can still have delivered a 'P' record, but that process is ending, so
    // its id is withheld.
    if (!ok) pid = -1;
    return ok;
}

static std::string canonicalDir(const std::string& directory) {
    std::error_code ec;
    // The exe links in /proc hold resolved paths, so symbolic links and ".." must be resolved here
    // too. canonical fails for a missing directory, and then the path is only tidied as text.
    fs::path p = fs::canonical(directory, ec);
    if (ec) p = fs::absolute(directory, ec).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::vector<int> findByImageName(std::string_view imageName, const std::string& directory) {
    std::vector<int> pids;
    if (imageName.empty() || imageName.find('/') != std::string_view::npos || directory.empty()) return pids;
    const std::string wanted = canonicalDir(directory) + "/" + std::string(imageName);
    const pid_t self = ::getpid();
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* e = ::readdir(d)) {
        // Skips entries that are not process ids, and the caller itself, so a program can stop
        // others of its own name without ending itself.
        auto id = parseInt(e->d_name);
        if (!id || *id <= 0 || *id == self) continue;
        std::string exe;
        // Zombies and other users' processes have no readable link and are skipped.
        if (!readLink("/proc/" + std::string(e->d_name) + "/exe", exe)) continue;
        // A program whose file was replaced while it ran still counts under its old path.
        static const std::string deleted = " (deleted)";
        if (endsWith(exe, deleted)) exe.resize(exe.size() - deleted.size());
        if (exe == wanted) pids.push_back(static_cast<int>(*id));
    }
    ::closedir(d);
    return pids;
}

// A process that has ended since the scan, or that the caller may not signal, is not counted. kill
// can return before the process is gone, so isRunning may still be true for a moment afterwards.
int stopByImageName(std::string_view imageName, const std::string& directory) {
    int n = 0;
    for (int pid : findByImageName(imageName, directory))
        if (::kill(pid, SIGKILL) == 0) ++n;
    return n;
}

bool isRunning(std::string_view imageName, const std::string& directory) {
    return !findByImageName(imageName, directory).empty();
}

}  // namespace dravo::process

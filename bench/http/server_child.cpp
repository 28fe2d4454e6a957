/*
 * Starts the server as a child with its standard output on a pipe, reads that output until the
 * line naming the port appears, and ends the child with SIGTERM and a wait.
 */
#include "server_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>

namespace dravo::bench {

void ServerChild::stop() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // With pid back at -1, the destructor's call after an explicit stop() signals nothing.
    pid = -1;
    port = 0;
}

bool startServer(const std::string& dataDir, ServerChild& child) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        setenv("DRAVO_DB_PATH", dataDir.c_str(), 1);
        setenv("DRAVO_ADMIN_PASSWORD", "bench-admin-pass", 1);
        setenv("DRAVO_UPDATE_FEED", "http://127.0.0.1:9/latest.json", 1);
        const char* bin = std::getenv("DRAVO_BENCH_SERVER");
        if (!bin || !*bin) bin = DRAVO_SERVER_BIN;
        execl(bin, bin, "--port=0", nullptr);
        _exit(127);
    }
    // While the parent held this write end, read() could not report end of file after the child's
    // exit.
    close(fds[1]);
    std::string out;
    char buf[1024];
    std::regex re("Server listening on 0\\.0\\.0\\.0:(\\d+)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        std::smatch m;
        if (std::regex_search(out, m, re)) {
            child.port = std::stoi(m[1]);
            break;
        }
    }
    close(fds[0]);
    // port is still 0 if the child ended before naming one.
    return child.port > 0;
}

}  // namespace dravo::bench

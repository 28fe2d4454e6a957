#include "client_paths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace dravo::shell {

namespace {
std::mutex g_mu;
std::string g_override;
}  // namespace

void setClientExecutableForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_override = path;
}

bool clientExecutablePath(std::string& path, std::string& error) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (!g_override.empty()) {
            path = g_override;
            return true;
        }
    }
    std::string buf(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
        error = std::string("readlink /proc/self/exe: ") + std::strerror(errno);
        return false;
    }
    if (static_cast<size_t>(n) >= buf.size()) {
        error = "readlink /proc/self/exe: path too long";
        return false;
    }
    buf.resize(static_cast<size_t>(n));
    path = buf;
    return true;
}

bool clientDirectory(std::string& dir, std::string& error) {
    std::string exe;
    if (!clientExecutablePath(exe, error)) return false;
    dir = std::filesystem::path(exe).parent_path().string();
    if (dir.empty()) dir = ".";
    return true;
}

}  // namespace dravo::shell

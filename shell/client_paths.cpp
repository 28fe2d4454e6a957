/*
 * Resolves the running client's executable path, and from it the directory, preferring a
 * mutex-guarded override over the real process lookup.
 */
#include "client_paths.h"

#include "process/process.h"

#include <filesystem>
#include <mutex>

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
    return process::executablePath(path, error);
}

bool clientDirectory(std::string& dir, std::string& error) {
    std::string exe;
    if (!clientExecutablePath(exe, error)) return false;
    dir = std::filesystem::path(exe).parent_path().string();
    // A bare file name such as "client" has an empty parent path, which means the current
    // directory, so callers get "." instead.
    if (dir.empty()) dir = ".";
    return true;
}

}  // namespace dravo::shell

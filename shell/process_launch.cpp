/*
 * Checks whether a path can be run and starts programs through the shared process layer. The two
 * start functions differ only in the option they set; both drop the new process id and pass a
 * failure on as the layer's error text.
 */
#include "process_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include "process/process.h"

namespace dravo::shell {

bool isExecutableFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a program passes, while a folder is refused even
    // though its execute bits may be set.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string startDetached(const std::string& path, const std::vector<std::string>& args) {
    process::StartOptions options;
    options.inheritOutput = true;
    int pid = -1;
    std::string error;
    if (!process::startDetached(path, args, options, pid, error)) return error;
    return {};
}

std::string startInNewConsole(const std::string& path, const std::vector<std::string>& args) {
    process::StartOptions options;
    options.newConsole = true;
    int pid = -1;
    std::string error;
    if (!process::startDetached(path, args, options, pid, error)) return error;
    return {};
}

}  // namespace dravo::shell

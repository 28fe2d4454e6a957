/*
 * Writes a whole buffer to a newly created or truncated file and reports failure as text; an empty
 * string means that every byte was written.
 */
#include "core/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dravo::server {

std::string writeNewFile(const std::string& path, std::string_view bytes, bool& synced) {
    synced = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "create " + path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            // The text is taken before close and unlink, since either may overwrite errno.
            std::string e = std::strerror(errno);
            ::close(fd);
            ::unlink(path.c_str());
            return "write " + path + ": " + e;
        }
        done += static_cast<size_t>(n);
    }
    // A failed flush does not make the call fail; only `synced` tells of it.
    synced = ::fsync(fd) == 0;
    ::close(fd);
    return {};
}

}  // namespace dravo::server

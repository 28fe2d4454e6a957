/*
 * Turns a level, a message and key=value fields into one line and appends it to the log file, or
 * to standard error while no file is open. The three level functions go through write(), which
 * builds the line before taking the mutex and then holds it until the line is out, so records of
 * different threads do not mix. init() swaps the descriptor under the same mutex, so no writer is
 * left using one that has just been closed.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

#include "text/substitute.h"

namespace dravo::log {
namespace {

std::mutex g_mu;
int g_fd = -1;
std::string g_path;

// An empty value counts too, so that it shows as k="" instead of a bare "k=". The bytes are read
// as unsigned, so those of UTF-8 letters lie above the space and need no quotes.
bool needsQuotes(std::string_view v) {
    if (v.empty()) return true;
    for (unsigned char c : v)
        if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
    return false;
}

void appendValue(std::string& out, std::string_view v) {
    if (!needsQuotes(v)) {
        out += v;
        return;
    }
    out += '"';
    appendReplaced(out, v, {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}});
    out += '"';
}

std::string timestamp() {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    char zone[8];
    std::strftime(zone, sizeof zone, "%z", &tm);
    std::string z(zone);
    // "%z" gives "+0330"; a colon at index 3 makes it "+03:30".
    if (z.size() == 5) z.insert(3, ":");
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, z.c_str());
    return buf;
}

void write(std::string_view level, std::string_view msg, std::initializer_list<Field> fields) {
    std::string line = formatRecord(level, msg, fields);
    line += '\n';
    std::lock_guard lock(g_mu);
    int fd = g_fd >= 0 ? g_fd : STDERR_FILENO;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        // An interrupted write is tried again; on other errors the rest of the record is dropped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string formatRecord(std::string_view level, std::string_view msg, std::initializer_list<Field> fields) {
    std::string out = "time=" + timestamp() + " level=" + std::string(level) + " msg=";
    appendValue(out, msg);
    for (const auto& f : fields) {
        out += ' ';
        out += f.key;
        out += '=';
        appendValue(out, f.value);
    }
    return out;
}

bool init(const std::string& path, std::string& error) {
    // The log names agents, records and errors: the server's own user alone reads it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    ::fchmod(fd, 0600);
    std::lock_guard lock(g_mu);
    // The new file is already open here, so a failed init() leaves the former log in use.
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
    g_path = path;
    return true;
}

const std::string& path() { return g_path; }

void info(std::string_view msg, std::initializer_list<Field> fields) { write("INFO", msg, fields); }
void warn(std::string_view msg, std::initializer_list<Field> fields) { write("WARN", msg, fields); }
void error(std::string_view msg, std::initializer_list<Field> fields) { write("ERROR", msg, fields); }

}  // namespace dravo::log

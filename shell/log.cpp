/*
 * Writes each message to standard error as one line stamped with local time, flushed at once; the
 * mutex keeps lines from different threads whole.
 */
#include "log.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace dravo::shell {

namespace {
std::mutex g_logMu;

void write(const std::string& message) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
    std::lock_guard<std::mutex> lock(g_logMu);
    std::fprintf(stderr, "%s %s\n", stamp, message.c_str());
    std::fflush(stderr);
}
}  // namespace

void logLine(const std::string& message) { write(message); }
void logFatal(const std::string& message) { write(message); }

}  // namespace dravo::shell

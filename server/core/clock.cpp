/*
 * Turns the current time, moved by addDays steps of 86400 seconds, into text through strftime, in
 * UTC or local time.
 */
#include "core/clock.h"

#include <ctime>

namespace dravo::server {

std::string clockText(const char* pattern, bool utc, int addDays) {
    std::time_t t = std::time(nullptr) + static_cast<std::time_t>(addDays) * 86400;
    std::tm tm{};
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, pattern, &tm);
    return buf;
}

}  // namespace dravo::server

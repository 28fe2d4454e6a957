#include "log.h"

#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace dravo::maprender {
namespace {

std::mutex& mutex() {
    static std::mutex m;
    return m;
}
std::function<void(const std::string&)>& sink() {
    static std::function<void(const std::string&)> s;
    return s;
}

}  // namespace

void setLogSink(std::function<void(const std::string&)> s) {
    std::lock_guard lock(mutex());
    sink() = std::move(s);
}

void logOnce(const std::string& key, const std::string& message) {
    static std::unordered_set<std::string> seen;
    std::lock_guard lock(mutex());
    if (seen.size() > 4096 || !seen.insert(key).second) return;
    if (sink()) {
        sink()(message);
    } else {
        std::fprintf(stderr, "maprender: %s\n", message.c_str());
    }
}

}  // namespace dravo::maprender

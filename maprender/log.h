#pragma once
// Where the renderer reports what it skipped. The host program points this at its own log; each
// distinct report is passed on once.
#include <functional>
#include <string>

namespace dravo::maprender {

void setLogSink(std::function<void(const std::string&)> sink);
void logOnce(const std::string& key, const std::string& message);

}  // namespace dravo::maprender

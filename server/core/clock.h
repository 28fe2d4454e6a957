#pragma once
// The wall clock as text: one place that turns "now" into a strftime pattern.
#include <string>

namespace dravo::server {

// Now (moved by addDays whole days) written with a strftime pattern, in local time or UTC.
std::string clockText(const char* pattern, bool utc = false, int addDays = 0);

}  // namespace dravo::server

#pragma once
// The client's log: date-and-time-prefixed lines on standard error, no file.
#include <string>

namespace dravo::shell {

void logLine(const std::string& message);
// A fatal line (written like any other; the caller decides how to end).
void logFatal(const std::string& message);

}  // namespace dravo::shell

#pragma once
// Where the running client lives.
#include <string>

namespace dravo::shell {

// Full path of the running client executable; false with an error text when unknown.
bool clientExecutablePath(std::string& path, std::string& error);
// Directory of the running client executable; false with an error text when unknown.
bool clientDirectory(std::string& dir, std::string& error);
// Test hook: pretend the executable lives at this path (empty = the real one).
void setClientExecutableForTesting(const std::string& path);

}  // namespace dravo::shell

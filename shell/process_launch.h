#pragma once
// Starting programs that the client does not wait for (over the shared process layer).
#include <string>
#include <vector>

namespace dravo::shell {

// True when path names an existing regular file that may be executed.
bool isExecutableFile(const std::string& path);

// Starts path with the arguments in a session of its own, detached from the client (it outlives
// the client and keeps the client's standard output and error). Returns an error text or empty.
std::string startDetached(const std::string& path, const std::vector<std::string>& args);

// Starts a console program in a terminal window of its own when the desktop has one, otherwise
// detached without one.
std::string startInNewConsole(const std::string& path, const std::vector<std::string>& args);

}  // namespace dravo::shell

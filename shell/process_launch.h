#pragma once
// Starting programs that the client does not wait for.
#include <string>
#include <vector>

namespace dravo::shell {

// True when path names an existing regular file that may be executed.
bool isExecutableFile(const std::string& path);

// Starts path with the arguments in a session of its own, detached from the client (no zombie
// is left behind, the child outlives the client). The working directory is the client's
// unless workDir is given. Returns an error text, empty on success.
std::string startDetached(const std::string& path, const std::vector<std::string>& args,
                          const std::string& workDir = {});

}  // namespace dravo::shell

namespace dravo::shell {

// Starts a console program in a terminal window of its own when the desktop has a terminal
// emulator (x-terminal-emulator), otherwise detached without one.
std::string startInNewConsole(const std::string& path, const std::vector<std::string>& args);

}  // namespace dravo::shell

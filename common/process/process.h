#pragma once
// Starting and stopping programs, behind an interface that names no operating system.
// Stopping and looking up act only on processes whose executable lies in a given directory
// (the client's own), never on every process that happens to carry the same name.
#include <string>
#include <string_view>
#include <vector>

namespace dravo::process {

// File name a program carries on this platform. Release feeds and the client's payloads speak of
// Windows names ("velkaram_server.exe", "updater.exe"); on Linux the same programs have no ".exe".
std::string executableName(std::string_view windowsName);

// Full path of the running program's executable.
bool executablePath(std::string& path, std::string& error);

struct StartOptions {
    std::string workingDir;      // empty: the caller's own
    bool newConsole = false;     // in a terminal window of its own when one can be opened
    bool inheritOutput = false;  // keep the caller's standard output and error (otherwise discarded)
};

// Starts a program that is not tied to the caller: it has its own session, is never waited for and
// outlives the caller. A program name without "/" is looked up in PATH. Fails when the program or the
// working directory cannot be used; pid receives the new process id.
bool startDetached(const std::string& program, const std::vector<std::string>& args, const StartOptions& options,
                   int& pid, std::string& error);

// Process ids (other than the caller's) whose executable is exactly <directory>/<imageName>.
std::vector<int> findByImageName(std::string_view imageName, const std::string& directory);

// Ends those processes at once, the way a forced end does; returns how many were signalled.
int stopByImageName(std::string_view imageName, const std::string& directory);

bool isRunning(std::string_view imageName, const std::string& directory);

}  // namespace dravo::process

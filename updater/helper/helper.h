#pragma once
// The installer helper: checks the release source again, downloads and verifies the new client,
// stops the client and its servers in the client's directory, swaps the executable and starts it.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

#include "updater/updater.h"

namespace dravo::updater::helper {

struct Options {
    std::string current;            // path of the installed client executable
    std::string version = "0.0.0";  // its version
    std::string feed;               // release feed address to use instead of the built-in one
    std::string repo;               // owner/name of a GitHub repository (older callers)
};

// Reads single-dash options ("-current x", "-current=x"; "--" prefixes work too). Returns -1 to go on,
// or the status to end with at once: 0 after a help request, 2 for bad options (message and usage
// written to err).
int parseOptions(int argc, const char* const* argv, Options& out, std::ostream& err);

// Update settings from the options and the environment (DRAVO_UPDATE_FEED, DRAVO_GITHUB_TOKEN).
// The repository comes only from -repo, never from the environment.
Config buildConfig(const Options& options, std::function<std::string(const char*)> getenv);

// Free space the update needs: 1.5 GiB, or twice the client asset's size when that is larger.
int64_t requiredFreeSpace(const Release& release, const std::string& assetName);

// The whole update, from the banner to the last message; returns the exit status.
int run(const Options& options, std::ostream& out);

// "Press Enter to close this window...", then waits for one line (or the end) of input.
void closingPrompt(std::ostream& out, std::istream& in);

// Copies the downloaded file over the client executable and removes the download, in up to
// attempts tries with pause after each failed one; the error carries the last try's reason.
bool installFile(const std::string& downloaded, const std::string& target, int attempts,
                 std::chrono::milliseconds pause, std::string& error);

}  // namespace dravo::updater::helper

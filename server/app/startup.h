#pragma once
#include <memory>
#include <string>

namespace dravo::server {

// Where every file of the server lives: DRAVO_DB_PATH, else the executable's directory (the working
// directory when that lies under /tmp), else ".".
std::string basePath();

struct ServerContext;

// Start-up up to the command line: log, databases with their migrations and repairs, the first
// administrator, default permissions. No background task is started. Null when the main database
// cannot be opened.
std::unique_ptr<ServerContext> openServer(const std::string& base);

// The whole process: open, migrate, parse flags, run a one-shot mode or serve until killed.
int runServer(int argc, char** argv);

}  // namespace dravo::server

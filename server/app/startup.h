#pragma once
#include <string>

namespace dravo::server {

// Where every file of the server lives: DRAVO_DB_PATH, else the executable's directory (the working
// directory when that lies under /tmp), else ".".
std::string basePath();

// The whole process: open, migrate, parse flags, run a one-shot mode or serve until killed.
int runServer(int argc, char** argv);

}  // namespace dravo::server

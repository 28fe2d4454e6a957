#pragma once
// nginx as the benchmarks' yardstick: a child process in the foreground, one worker, no access log,
// answering a few fixed paths from files, on a loopback port of its own.
#include <string>
#include <vector>

#include "server_child.h"

namespace dravo::bench {

// Where nginx is installed; empty when it is not.
std::string findNginx();

struct StaticFile {
    std::string path;         // "/health"
    std::string contentType;  // "application/json"
    std::string body;
};

// Writes the files and nginx's configuration under `dir`, starts nginx and waits until the first file's
// path answers; false (with the child stopped) when it never does.
bool startNginx(const std::string& bin, const std::string& dir, const std::vector<StaticFile>& files, ServerChild& child,
                int& port);

// The body of GET `path` on 127.0.0.1:`port` over one plain connection; empty on any failure.
std::string fetchBody(int port, const std::string& path);

}  // namespace dravo::bench

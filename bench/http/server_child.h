#pragma once
// The server program as a child process of a benchmark: started on a data folder with a port of its own
// choosing, stopped (SIGTERM, then reaped) when the handle goes.
#include <sys/types.h>

#include <string>

namespace dravo::bench {

struct ServerChild {
    pid_t pid = -1;
    int port = 0;
    ServerChild() = default;
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;
    ~ServerChild() { stop(); }
    void stop();
};

// Starts the server (DRAVO_BENCH_SERVER names another build to compare with) and waits up to a minute for
// it to say its port; false when it never does.
bool startServer(const std::string& dataDir, ServerChild& child);

}  // namespace dravo::bench

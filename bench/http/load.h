#pragma once
// A small HTTP load generator for the benchmarks: N keep-alive connections to 127.0.0.1, each sending the
// same GET again as soon as its answer is complete, for a fixed time, on one thread (epoll).
#include <chrono>
#include <cstdint>
#include <string>

namespace dravo::bench {

struct LoadResult {
    double seconds = 0;       // the measured window
    uint64_t requests = 0;    // answers with status 200 completed inside the window
    uint64_t failures = 0;    // other statuses, broken or refused connections
    uint64_t reconnects = 0;  // connections the server closed (and the generator opened again)
    uint64_t bodyBytes = 0;   // of the last answer
    double p50Ms = 0, p99Ms = 0, maxMs = 0;
    double perSecond() const { return seconds > 0 ? requests / seconds : 0; }
};

// Latency is taken from the request's send to the answer's last byte; a request that had to open its
// connection again counts that time too.
LoadResult runLoad(int port, const std::string& path, int connections, std::chrono::milliseconds duration,
                   std::chrono::milliseconds warmup = std::chrono::milliseconds(300));

// The whole answer (status line, headers, body) to one GET `path` on 127.0.0.1:`port` over a plain
// connection that closes; empty when nothing answers.
std::string plainAnswer(int port, const std::string& path);

}  // namespace dravo::bench

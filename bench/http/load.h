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

// The reading side of one connection: takes the bytes of an answer as they come and keeps only its head;
// the body is counted against its Content-Length, never stored. (A 55 KB tile appended to a buffer for
// every answer was work of the client's that the figures charged to the server.)
class AnswerReader {
public:
    // Takes the next n bytes; returns how many belong to the current answer (bytes past its end are not its).
    size_t feed(const char* data, size_t n);
    // Body bytes still owed once the head is in: what the caller may discard unread (0 before the head).
    uint64_t bodyLeft() const { return headDone_ ? length_ - got_ : 0; }
    // Counts body bytes the caller discarded itself (at most bodyLeft()).
    void skipped(uint64_t n) { got_ += n; }
    bool complete() const { return headDone_ && got_ >= length_; }
    bool started() const { return headDone_ || !head_.empty(); }
    int status() const { return status_; }
    bool closeAfter() const { return closeAfter_; }
    uint64_t contentLength() const { return length_; }
    void reset();

private:
    void parseHead();
    std::string head_;
    bool headDone_ = false;
    int status_ = 0;
    bool closeAfter_ = false;
    uint64_t length_ = 0, got_ = 0;
};

// Latency is taken from the request's send to the answer's last byte; a request that had to open its
// connection again counts that time too.
LoadResult runLoad(int port, const std::string& path, int connections, std::chrono::milliseconds duration,
                   std::chrono::milliseconds warmup = std::chrono::milliseconds(300));

// The whole answer (status line, headers, body) to one GET `path` on 127.0.0.1:`port` over a plain
// connection that closes; empty when nothing answers.
std::string plainAnswer(int port, const std::string& path);

}  // namespace dravo::bench

#pragma once
// Hands every request of a listening HTTP server to one handler (the application's dispatcher), after an
// admission check that sees the request's head before its body is read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/request.h"

namespace dravo::httpd {

// What the admission check knows of a request: its head (method, path, query and headers, reachable
// through the Request) and the body it announces.
struct BodyAnnouncement {
    uint64_t length = 0;   // Content-Length, 0 when absent
    bool chunked = false;  // Transfer-Encoding: chunked (no length known in advance)
};

struct ListenerLimits {
    // A request head (request line and headers) must arrive completely within this time.
    std::chrono::milliseconds headTimeout{std::chrono::seconds(10)};
    // A kept-alive connection without a new request for this long is closed.
    std::chrono::milliseconds idleTimeout{std::chrono::seconds(5)};
};

class Listener {
public:
    using Handler = std::function<void(Request&, Response&)>;
    // True to let the request through; false after filling the Response with the refusal, which is then
    // sent without reading the body, and the connection closed.
    using Admission = std::function<bool(Request&, Response&, const BodyAnnouncement&)>;

    explicit Listener(Handler handle, Admission admit = {}, ListenerLimits limits = {});
    ~Listener();
    // Binds host:port (port 0 picks a free one); returns the bound port or -1.
    int bind(const std::string& host, int port);
    // Serves until stop(); false if the server could not run.
    bool serve();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dravo::httpd

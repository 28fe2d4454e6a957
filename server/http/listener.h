#pragma once
// Binds the dispatcher to a listening HTTP server.
#include <memory>
#include <string>

namespace dravo::httpd {

class Dispatcher;

class Listener {
public:
    explicit Listener(const Dispatcher& dispatcher);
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

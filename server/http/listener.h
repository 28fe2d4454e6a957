#pragma once
// Hands every request of a listening HTTP server to one handler (the application's dispatcher).
#include <functional>
#include <memory>
#include <string>

#include "core/request.h"

namespace dravo::httpd {

class Listener {
public:
    using Handler = std::function<void(Request&, Response&)>;
    explicit Listener(Handler handle);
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

#pragma once
// A cpp-httplib server on 127.0.0.1 with a free port, run on its own thread for the life of a test.
// Also shared by the update module's tests.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace dravo::testing {

// Lets handlers that simulate a silent server wait until the test is done with them.
class Gate {
public:
    // True when opened, false when the wait ran out.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return open_; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

class LocalServer {
public:
    httplib::Server server;
    Gate gate;

    ~LocalServer() { stop(); }

    // Call after the routes are set; returns false when no port could be bound.
    bool start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        // The socket already listens after binding, so clients may connect before the loop runs.
        thread_ = std::thread([this] { server.listen_after_bind(); });
        // stop() only takes effect once the loop runs, so do not hand the server out before that.
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void stop() {
        gate.open();
        if (thread_.joinable()) {
            server.stop();
            thread_.join();
        }
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace dravo::testing

// The HTTP frame on its own, serving a trivial handler on 127.0.0.1: quiet kept-alive connections and
// unfinished heads hold no worker, pipelined requests are all answered in order, and a connection stays
// open across many requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/request.h"
#include "http/listener.h"

namespace dravo::httpd {
namespace {

class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }
    // Reads until `answers` complete answers (each with a Content-Length) are in, the server closes, or
    // `limit` passes; returns their bodies.
    std::vector<std::string> read(size_t answers, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::vector<std::string> bodies;
        auto end = std::chrono::steady_clock::now() + limit;
        while (bodies.size() < answers && std::chrono::steady_clock::now() < end) {
            size_t head = in_.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t at = in_.find("Content-Length: ");
                size_t length = at < head ? std::stoul(in_.substr(at + 16)) : 0;
                if (in_.size() >= head + 4 + length) {
                    bodies.push_back(in_.substr(head + 4, length));
                    in_.erase(0, head + 4 + length);
                    continue;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            in_.append(buf, static_cast<size_t>(n));
        }
        return bodies;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::string in_;
};

// A listener answering every path with its own path, on a thread of the test.
class Served {
public:
    explicit Served(ListenerLimits limits)
        : listener_([](Request& req, Response& res) { res.text(200, req.path); }, {}, limits) {
        port_ = listener_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { listener_.serve(); });
    }
    ~Served() {
        listener_.stop();
        thread_.join();
    }
    int port() const { return port_; }

private:
    Listener listener_;
    int port_ = -1;
    std::thread thread_;
};

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

TEST(Listener, QuietConnectionsDoNotHoldBackOthers) {
    // Long limits: a connection that held a worker while quiet would hold it for the rest of the test.
    ListenerLimits limits;
    limits.headTimeout = std::chrono::seconds(60);
    limits.idleTimeout = std::chrono::seconds(60);
    Served server(limits);
    ASSERT_GT(server.port(), 0);
    // Far more connections than the machine has workers: half kept alive after one answer, half stopped in
    // the middle of a head, a few that never sent a byte.
    std::vector<std::unique_ptr<Client>> quiet;
    for (int i = 0; i < 300; ++i) {
        auto c = std::make_unique<Client>(server.port());
        ASSERT_TRUE(c->ok());
        if (i % 2 == 0) {
            c->send(get("/first"));
            ASSERT_EQ(c->read(1), std::vector<std::string>{"/first"}) << i;
        } else if (i % 10 != 1) {
            c->send("GET /unfinished HTTP/1.1\r\nHost: 127.0.0.1\r\n");
        }
        quiet.push_back(std::move(c));
    }
    Client fresh(server.port());
    fresh.send(get("/fresh"));
    EXPECT_EQ(fresh.read(1), std::vector<std::string>{"/fresh"});
    // Each of them is still served when it goes on.
    for (size_t i = 0; i < quiet.size(); ++i) {
        if (i % 2 == 0) quiet[i]->send(get("/again"));
        else if (i % 10 != 1) quiet[i]->send("\r\n");
        else quiet[i]->send(get("/late"));
    }
    for (size_t i = 0; i < quiet.size(); ++i) {
        std::string want = i % 2 == 0 ? "/again" : i % 10 != 1 ? "/unfinished" : "/late";
        EXPECT_EQ(quiet[i]->read(1), std::vector<std::string>{want}) << i;
    }
}

TEST(Listener, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    Served server(ListenerLimits{});
    Client c(server.port());
    ASSERT_TRUE(c.ok());
    // Sent in one piece; more requests than one connection is served in a row while others wait.
    std::string all;
    std::vector<std::string> want;
    for (int i = 0; i < 50; ++i) {
        all += get("/p" + std::to_string(i));
        want.push_back("/p" + std::to_string(i));
    }
    c.send(all);
    EXPECT_EQ(c.read(want.size()), want);
    // The connection stays open for more, well past the handful the library allows by default.
    for (int i = 0; i < 20; ++i) {
        c.send(get("/q"));
        ASSERT_EQ(c.read(1), std::vector<std::string>{"/q"}) << i;
    }
    EXPECT_FALSE(c.closed());
}

TEST(Listener, AQuietConnectionIsClosedAndAnUnfinishedHeadAnswered408) {
    ListenerLimits limits;
    limits.headTimeout = std::chrono::seconds(1);
    limits.idleTimeout = std::chrono::seconds(1);
    Served server(limits);
    Client idle(server.port());
    idle.send(get("/one"));
    ASSERT_EQ(idle.read(1), std::vector<std::string>{"/one"});
    Client partial(server.port());
    partial.send("GET /partial HTTP/1.1\r\n");
    EXPECT_TRUE(idle.read(1, std::chrono::seconds(5)).empty());
    EXPECT_TRUE(idle.closed());
    auto refused = partial.read(1, std::chrono::seconds(5));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], R"({"error":"request timeout"})");
}

TEST(Listener, ALentBodyReplacedWhileItIsSentStillLeavesWhole) {
    // A cache entry the route lends its body from; far more bytes than the socket buffers hold, so the
    // answer is still leaving when the entry lets go of them.
    std::mutex mu;
    std::string original(32u << 20, '\0');
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>((i * 2654435761u) >> 13);
    auto entry = std::make_shared<const std::string>(original);
    Listener listener(
        [&](Request&, Response& res) {
            std::lock_guard lock(mu);
            res.sharedBody = entry;
            res.contentType = "image/png";
        },
        {}, ListenerLimits{});
    int port = listener.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serving([&] { listener.serve(); });
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string request = get("/tile");
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string in;
    char buf[64 * 1024];
    auto readSome = [&] {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0) in.append(buf, static_cast<size_t>(n));
        return n;
    };
    while (in.find("\r\n\r\n") == std::string::npos && readSome() > 0) {
    }
    ASSERT_NE(in.find("\r\n\r\n"), std::string::npos);
    {
        // Re-encoded meanwhile: the entry holds other bytes, and only the answer in flight has the old.
        std::lock_guard lock(mu);
        entry = std::make_shared<const std::string>("replacement");
    }
    size_t head = in.find("\r\n\r\n") + 4;
    EXPECT_NE(in.substr(0, head).find("Content-Length: " + std::to_string(original.size())), std::string::npos);
    while (in.size() < head + original.size() && readSome() > 0) {
    }
    ::close(fd);
    ASSERT_EQ(in.size(), head + original.size());
    EXPECT_TRUE(in.compare(head, std::string::npos, original) == 0);
    listener.stop();
    serving.join();
}

}  // namespace
}  // namespace dravo::httpd

// The HTTP frame on its own, serving a trivial handler on 127.0.0.1: quiet kept-alive connections and
// unfinished heads hold no worker, pipelined requests are all answered in order, and a connection stays
// open across many requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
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
                    heads_.push_back(in_.substr(0, head + 2));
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
    // The heads of the answers read so far (status line and header lines, each ending in CRLF), in order.
    const std::vector<std::string>& heads() const { return heads_; }
    // Whether the server closed the connection within `limit` (nothing more arrives).
    bool closesWithin(std::chrono::milliseconds limit) {
        read(1, limit);
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
    std::vector<std::string> heads_;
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


// A handler with the kinds of answer the frame tells apart: a lent body (as a cached tile is answered),
// a body of its own, and one that throws; it counts the requests it was handed.
class Routes {
public:
    Routes() : lent_(std::make_shared<const std::string>(pattern(100 * 1000))) {}
    static std::string pattern(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 11);
        return s;
    }
    const std::string& lentBytes() const { return *lent_; }
    int calls() const { return calls_; }
    void operator()(Request& req, Response& res) {
        ++calls_;
        if (req.path == "/lent") {
            res.sharedBody = lent_;
            res.contentType = "image/png";
            res.setHeader("ETag", "\"v1-" + req.query("n") + "\"");
            res.setHeader("Cache-Control", "public, max-age=86400");
            res.setHeader("X-Bad", "split\r\nInjected: yes");  // dropped, as the library drops it
        } else if (req.path == "/throw") {
            throw std::runtime_error("route failed");
        } else {
            res.text(200, req.path + "?" + req.query("n") + " " + req.header("X-Probe"));
        }
    }

private:
    std::shared_ptr<const std::string> lent_;
    std::atomic<int> calls_{0};
};

class RoutesServed {
public:
    RoutesServed() : listener_([this](Request& req, Response& res) { routes(req, res); }, {}, ListenerLimits{}) {
        port_ = listener_.bind("127.0.0.1", 0);
        thread_ = std::thread([this] { listener_.serve(); });
    }
    ~RoutesServed() {
        listener_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    Routes routes;

private:
    Listener listener_;
    int port_ = -1;
    std::thread thread_;
};

// The status line and the header lines of a head, the header lines in name order (their order carries
// no meaning).
std::vector<std::string> headLines(const std::string& head) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < head.size();) {
        size_t end = head.find("\r\n", at);
        lines.push_back(head.substr(at, end - at));
        at = end + 2;
    }
    std::sort(lines.begin() + 1, lines.end());
    return lines;
}

bool hasLine(const std::string& head, const std::string& line) { return head.find("\r\n" + line + "\r\n") != std::string::npos; }

TEST(Listener, ALentBodyAnsweredByTheFrameCarriesWhatTheLibraryWrites) {
    RoutesServed server;
    Client c(server.port());
    ASSERT_TRUE(c.ok());
    // The frame answers the plain GET itself; an HTTP/1.0 client's request goes through the library, whose
    // answer is the yardstick: the same status line, headers and bytes.
    c.send(get("/lent?n=7"));
    c.send("GET /lent?n=7 HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n");
    auto bodies = c.read(2);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(bodies[0] == server.routes.lentBytes());
    EXPECT_TRUE(bodies[1] == server.routes.lentBytes());
    EXPECT_EQ(headLines(c.heads()[0]), headLines(c.heads()[1]));
    const std::string& head = c.heads()[0];
    EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
    for (const char* line : {"ETag: \"v1-7\"", "Cache-Control: public, max-age=86400", "Content-Type: image/png",
                             "Content-Length: 100000", "X-Content-Type-Options: nosniff", "Access-Control-Allow-Origin: *"})
        EXPECT_TRUE(hasLine(head, line)) << line << "\n" << head;
    EXPECT_EQ(head.find("Injected"), std::string::npos);
    EXPECT_EQ(head.find("X-Bad"), std::string::npos);
    EXPECT_NE(head.find("\r\nKeep-Alive: timeout="), std::string::npos);
    EXPECT_EQ(server.routes.calls(), 2);
    EXPECT_FALSE(c.closed());
}

TEST(Listener, PipelinedRequestsOfEveryKindAreEachHandledOnceAndAnsweredInOrder) {
    RoutesServed server;
    Client c(server.port());
    ASSERT_TRUE(c.ok());
    // Lent bodies the frame writes between answers the library writes, a range and a request with a
    // header, all sent in one piece: each request's head is taken once, by one of the two, in order.
    const std::string lentRange = "GET /lent HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=10-19\r\n\r\n";
    const std::string probe = "GET /small?n=3 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Probe: here\r\n\r\n";
    std::string all;
    std::vector<std::string> want;
    for (int i = 0; i < 6; ++i) {
        all += get("/lent?n=" + std::to_string(i));
        want.push_back(server.routes.lentBytes());
        all += get("/small?n=" + std::to_string(i));
        want.push_back("/small?" + std::to_string(i) + " ");
    }
    all += lentRange + probe + get("/lent");
    want.push_back(server.routes.lentBytes().substr(10, 10));
    want.push_back("/small?3 here");
    want.push_back(server.routes.lentBytes());
    c.send(all);
    auto got = c.read(want.size());
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(got[i] == want[i]) << i << ": " << got[i].substr(0, 40);
    EXPECT_EQ(server.routes.calls(), static_cast<int>(want.size()));
    for (size_t i = 0; i < 12; i += 2) EXPECT_TRUE(hasLine(c.heads()[i], "ETag: \"v1-" + std::to_string(i / 2) + "\"")) << i;
    EXPECT_TRUE(hasLine(c.heads()[12], "Content-Range: bytes 10-19/100000")) << c.heads()[12];
}

TEST(Listener, ALentAnswerClosesTheConnectionWhenAskedAndOnItsLastRequest) {
    RoutesServed server;
    {
        Client c(server.port());
        c.send("GET /lent HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(c.read(1).size(), 1u);
        EXPECT_TRUE(hasLine(c.heads()[0], "Connection: close")) << c.heads()[0];
        EXPECT_EQ(c.heads()[0].find("Keep-Alive"), std::string::npos);
        EXPECT_TRUE(c.closesWithin(std::chrono::seconds(5)));
    }
    // A connection is closed after its thousandth request; the answer to it says so.
    Client c(server.port());
    for (int i = 1; i <= 1000; ++i) {
        c.send(get("/lent"));
        ASSERT_EQ(c.read(1).size(), 1u) << i;
        ASSERT_EQ(hasLine(c.heads().back(), "Connection: close"), i == 1000) << i;
    }
    EXPECT_TRUE(c.closesWithin(std::chrono::seconds(5)));
}

TEST(Listener, AHandlerThatThrowsIsAnswered500AndTheConnectionGoesOn) {
    RoutesServed server;
    Client c(server.port());
    c.send(get("/throw"));
    c.send(get("/small?n=1"));
    auto got = c.read(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(c.heads()[0].rfind("HTTP/1.1 500 ", 0), 0u) << c.heads()[0];
    EXPECT_EQ(got[1], "/small?1 ");
    EXPECT_EQ(server.routes.calls(), 2);
}

}  // namespace
}  // namespace dravo::httpd

// The benchmarks' load generator: it keeps only an answer's head and counts the body, so it must find
// the end of a head however the bytes are cut into reads, take exactly Content-Length bytes of body, and
// count answers, reconnects and failures right against a small server on 127.0.0.1 that cuts its answers
// into many writes and closes connections in the ways servers do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load.h"

namespace dravo::bench {
namespace {

std::string answer(int status, const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nServer: t\r\n" + extra + "Content-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct ReaderCase {
    const char* name;
    std::string bytes;
    size_t answerSize;  // bytes of `bytes` that are the answer; the rest is what follows it
    int status;
    uint64_t length;
    bool closeAfter;
};

std::vector<ReaderCase> readerCases() {
    std::string body(300, 'b');
    body[0] = '\r';  // a body that starts like a blank line must not move the end of the head
    body[1] = '\n';
    std::string plain = answer(200, body), closing = answer(200, "xy", "connection:   Close\r\n");
    std::string empty = answer(304, ""), lower = "HTTP/1.1 404 N\r\ncontent-length: 5\r\n\r\nhello";
    // A body of CRs and LFs right behind the head, and the next answer's bytes after this one.
    std::string tricky = answer(200, "\r\n\r\n\r\n");
    return {
        {"plain", plain, plain.size(), 200, 300, false},
        {"closing", closing, closing.size(), 200, 2, true},
        {"no body", empty, empty.size(), 304, 0, false},
        {"lowercase header", lower, lower.size(), 404, 5, false},
        {"next answer follows", tricky + plain, tricky.size(), 200, 6, false},
    };
}

// Feeds `bytes` in pieces cut at `cuts`; returns the bytes the reader took.
size_t feedCut(AnswerReader& r, const std::string& bytes, const std::vector<size_t>& cuts) {
    size_t taken = 0, from = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        size_t to = i < cuts.size() ? cuts[i] : bytes.size();
        if (to <= from) continue;
        taken += r.feed(bytes.data() + from, to - from);
        from = to;
    }
    return taken;
}

void expectWhole(const AnswerReader& r, const ReaderCase& c, size_t taken, const std::string& how) {
    EXPECT_TRUE(r.complete()) << c.name << " " << how;
    EXPECT_EQ(taken, c.answerSize) << c.name << " " << how;
    EXPECT_EQ(r.status(), c.status) << c.name << " " << how;
    EXPECT_EQ(r.contentLength(), c.length) << c.name << " " << how;
    EXPECT_EQ(r.closeAfter(), c.closeAfter) << c.name << " " << how;
}

TEST(HttpLoadAnswerReader, EveryCutIntoTwoOrThreeReadsAndByteByByte) {
    for (const auto& c : readerCases()) {
        const size_t n = c.bytes.size();
        for (size_t a = 0; a <= n; ++a) {
            AnswerReader r;
            expectWhole(r, c, feedCut(r, c.bytes, {a}), "cut at " + std::to_string(a));
        }
        // Three pieces, the middle one short, around the end of the head.
        const size_t headEnd = c.bytes.find("\r\n\r\n") + 4;
        for (size_t a = headEnd - 6; a <= headEnd + 2; ++a)
            for (size_t len = 1; len <= 4; ++len) {
                AnswerReader r;
                expectWhole(r, c, feedCut(r, c.bytes, {a, a + len}), "cut at " + std::to_string(a) + "+" + std::to_string(len));
            }
        std::vector<size_t> every;
        for (size_t i = 1; i < n; ++i) every.push_back(i);
        AnswerReader r;
        expectWhole(r, c, feedCut(r, c.bytes, every), "byte by byte");
    }
}

TEST(HttpLoadAnswerReader, BodySkippedUnreadIsCountedAndResetStartsOver) {
    const std::string body(1000, 'z');
    const std::string bytes = answer(200, body);
    const size_t headEnd = bytes.size() - body.size();
    AnswerReader r;
    EXPECT_FALSE(r.started());
    EXPECT_EQ(r.bodyLeft(), 0u);
    EXPECT_EQ(r.feed(bytes.data(), 10), 10u);
    EXPECT_TRUE(r.started());
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.bodyLeft(), 0u);  // the head is not in yet: nothing may be skipped
    EXPECT_EQ(r.feed(bytes.data() + 10, headEnd + 100 - 10), headEnd + 100 - 10);
    EXPECT_EQ(r.bodyLeft(), 900u);
    r.skipped(899);
    EXPECT_FALSE(r.complete());
    r.skipped(1);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.feed("more", 4), 0u);  // past the end: not this answer's
    r.reset();
    EXPECT_FALSE(r.started());
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(r.feed(bytes.data(), bytes.size()), bytes.size());
    EXPECT_TRUE(r.complete());
}

// A server on 127.0.0.1, one thread per connection, that writes each answer in pieces (TCP_NODELAY, a
// short pause between them, so reads see them apart) and closes connections as told.
class DribblingServer {
public:
    struct Plan {
        int status = 200;
        std::string body = std::string(3000, 'q');
        size_t headPiece = 1;      // bytes per write of the head
        size_t bodyPiece = 700;    // and of the body
        int closeEvery = 0;        // every n-th answer of a connection says Connection: close, then closes
        int dropEvery = 0;         // every n-th answer of a connection is followed by a close without a word
    };
    explicit DribblingServer(Plan plan) : plan_(std::move(plan)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~DribblingServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        std::vector<std::thread> conns;
        {
            std::lock_guard lock(mu_);
            for (int c : open_) ::shutdown(c, SHUT_RDWR);
            conns.swap(conns_);
        }
        for (auto& t : conns) t.join();
    }
    int port() const { return port_; }
    uint64_t answered() const { return answered_; }  // answers written whole
    uint64_t accepted() const { return accepted_; }

private:
    void acceptLoop() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            ++accepted_;
            int yes = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            std::lock_guard lock(mu_);
            open_.push_back(c);
            conns_.emplace_back([this, c] { serve(c); });
        }
    }
    bool writeInPieces(int c, const std::string& bytes, size_t from, size_t to, size_t piece) {
        for (size_t at = from; at < to; at += piece) {
            size_t n = std::min(piece, to - at);
            if (::send(c, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return true;
    }
    void serve(int c) {
        std::string in;
        char buf[4096];
        for (int count = 1; !stop_; ++count) {
            size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) return finish(c);
                in.append(buf, static_cast<size_t>(n));
            }
            in.erase(0, end + 4);
            bool closing = plan_.closeEvery && count % plan_.closeEvery == 0;
            bool dropping = plan_.dropEvery && count % plan_.dropEvery == 0;
            std::string bytes = answer(plan_.status, plan_.body, closing ? "Connection: close\r\n" : "");
            size_t head = bytes.size() - plan_.body.size();
            // Counted before its last byte goes, so the client can never have read more answers than this.
            size_t last = bytes.size() - 1;
            if (!writeInPieces(c, bytes, 0, head, plan_.headPiece) || !writeInPieces(c, bytes, head, last, plan_.bodyPiece))
                return finish(c);
            ++answered_;
            if (!writeInPieces(c, bytes, last, bytes.size(), 1)) return finish(c);
            if (closing || dropping) return finish(c);
        }
        finish(c);
    }
    void finish(int c) {
        std::lock_guard lock(mu_);
        std::erase(open_, c);
        ::close(c);
    }

    Plan plan_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> answered_{0}, accepted_{0};
    std::thread acceptor_;
    std::mutex mu_;
    std::vector<int> open_;
    std::vector<std::thread> conns_;
};

struct LoadCase {
    const char* name;
    DribblingServer::Plan plan;
    int connections;
    bool okStatus;          // answers count as requests (200) rather than failures
    bool serverCloses;      // every answer's connection is closed by the server at some point
};

// The server's acceptor may take the last connections a moment after the client opened them.
bool waitForAccepted(const DribblingServer& s, uint64_t n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.accepted() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s.accepted() == n;
}

TEST(HttpLoadGenerator, CountsAnswersCutIntoManyWritesAndEveryReconnect) {
    std::vector<LoadCase> cases;
    cases.push_back({"keep-alive, head byte by byte", {}, 2, true, false});
    DribblingServer::Plan big;
    big.body = std::string(200 * 1024, 'L');  // past the generator's read buffer: the body is skipped unread
    big.headPiece = 7;
    big.bodyPiece = 50 * 1024;
    cases.push_back({"large body", big, 3, true, false});
    DribblingServer::Plan closing;
    closing.closeEvery = 3;
    cases.push_back({"Connection: close every third answer", closing, 2, true, true});
    DribblingServer::Plan dropping;
    dropping.dropEvery = 4;
    cases.push_back({"silent close after every fourth answer", dropping, 2, true, true});
    DribblingServer::Plan refused;
    refused.status = 404;
    cases.push_back({"other status", refused, 1, false, false});
    for (const auto& c : cases) {
        DribblingServer server(c.plan);
        LoadResult r = runLoad(server.port(), "/x", c.connections, std::chrono::milliseconds(400), std::chrono::milliseconds(0));
        const uint64_t counted = c.okStatus ? r.requests : r.failures;
        // At the window's end each connection may have one answer read just too late to count, and the
        // request sent after it answered (or half written) too.
        EXPECT_GT(counted, 0u) << c.name;
        EXPECT_LE(counted, server.answered()) << c.name;
        EXPECT_GE(counted + 2 * static_cast<uint64_t>(c.connections), server.answered()) << c.name;
        EXPECT_EQ(r.bodyBytes, c.plan.body.size()) << c.name;
        if (c.okStatus) {
            EXPECT_EQ(r.failures, 0u) << c.name;
        } else {
            EXPECT_EQ(r.requests, 0u) << c.name;
        }
        if (c.serverCloses) {
            const int64_t every = c.plan.closeEvery ? c.plan.closeEvery : c.plan.dropEvery;
            const auto reconnects = static_cast<int64_t>(r.reconnects);
            EXPECT_GE(reconnects, static_cast<int64_t>(r.requests) / every - c.connections) << c.name;
            EXPECT_LE(reconnects, static_cast<int64_t>(server.answered()) / every) << c.name;
            EXPECT_GT(reconnects, 0) << c.name;
        } else {
            EXPECT_EQ(r.reconnects, 0u) << c.name;
        }
        // Every reconnect opened one connection more, and nothing else did.
        EXPECT_TRUE(waitForAccepted(server, static_cast<uint64_t>(c.connections) + r.reconnects))
            << c.name << ": " << server.accepted() << " accepted, " << r.reconnects << " reconnects";
    }
}

TEST(HttpLoadGenerator, NothingListeningIsAFailureNotAnAnswer) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);  // a port just free: nothing listens there
    LoadResult r = runLoad(port, "/x", 2, std::chrono::milliseconds(50), std::chrono::milliseconds(0));
    EXPECT_EQ(r.requests, 0u);
    EXPECT_GE(r.failures, 2u);
}

}  // namespace
}  // namespace dravo::bench

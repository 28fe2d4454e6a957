#include "http/listener.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <fstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "text/text.h"

namespace dravo::httpd {

namespace {

// Requests one kept-alive connection may send before it is closed (and opened again by the client).
constexpr size_t kRequestsPerConnection = 1000;
// The admission check sets each route's own limit; this only bounds what the library itself would take.
constexpr size_t kMaxBody = 256u * 1024 * 1024;
// Request line and headers together.
constexpr size_t kMaxHead = 64 * 1024;
// A single read or write that makes no progress for this long ends the connection.
constexpr std::chrono::milliseconds kIoWait{std::chrono::seconds(5)};
// A body must keep coming at a modest pace: half a minute plus one second per 64 KiB announced.
constexpr std::chrono::seconds kBodyGrace{30};
constexpr uint64_t kBodyBytesPerSecond = 64 * 1024;

Method toMethod(const std::string& m) {
    if (m == "POST") return Method::Post;
    if (m == "PUT") return Method::Put;
    if (m == "DELETE") return Method::Delete;
    if (m == "PATCH") return Method::Patch;
    if (m == "OPTIONS") return Method::Options;
    return Method::Get;
}

void streamFile(httplib::Response& out, const Response& res) {
    auto file = std::make_shared<std::ifstream>(res.filePath, std::ios::binary);
    if (!*file) {
        out.status = 500;
        out.set_content("{\"error\":\"file missing\"}", "application/json; charset=utf-8");
        return;
    }
    file->seekg(0, std::ios::end);
    size_t size = static_cast<size_t>(file->tellg());
    file->seekg(0);
    std::string path = res.filePath;
    bool remove = res.deleteFileAfterSend;
    out.set_content_provider(
        size, res.contentType,
        [file](size_t offset, size_t length, httplib::DataSink& sink) {
            char buf[64 * 1024];
            file->seekg(static_cast<std::streamoff>(offset));
            size_t n = std::min(length, sizeof buf);
            file->read(buf, static_cast<std::streamsize>(n));
            auto got = file->gcount();
            if (got <= 0) return false;
            return sink.write(buf, static_cast<size_t>(got));
        },
        [file, path, remove](bool) {
            file->close();
            if (remove) std::remove(path.c_str());
        });
}

// A body the route writes while it is being sent (Response::stream), in chunks of the library's framing.
void streamBody(httplib::Response& out, Response& res) {
    out.set_chunked_content_provider(res.contentType, [produce = std::move(res.stream)](size_t, httplib::DataSink& sink) {
        bool open = true;
        produce([&](std::string_view piece) {
            if (open && !piece.empty()) open = sink.write(piece.data(), piece.size());
            return open;
        });
        if (open) sink.done();
        return open;
    });
}

// The library copies a body handed to it whole; a large one it would not compress anyway (an image) is lent
// to it instead, so a cached tile leaves for the socket without a copy of its own.
bool compressible(std::string_view type) {
    return startsWith(type, "text/") || type.find("json") != std::string_view::npos ||
           type.find("xml") != std::string_view::npos || type.find("javascript") != std::string_view::npos;
}

void sendWhole(httplib::Response& out, Response& res) {
    std::shared_ptr<const std::string> body = res.sharedBody;
    if (!body) body = std::make_shared<const std::string>(std::move(res.body));
    out.set_content_provider(body->size(), res.contentType, [body](size_t offset, size_t length, httplib::DataSink& sink) {
        if (offset >= body->size()) return false;
        return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    });
}

using SteadyClock = std::chrono::steady_clock;

// Writes up to this size are gathered and leave with the next larger write or at the end of the answer, so
// a small answer goes out in one segment and a large body leaves together with its head.
constexpr size_t kGather = 16 * 1024;

// One client connection as the library reads it. Bytes are buffered here, so the head can be looked at
// (and refused) before the library parses it and reads a body; a body is read under the current deadline,
// so a client that sends slowly is cut off instead of holding a worker.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, std::chrono::milliseconds ioWait) : fd_(fd), ioWait_(ioWait) {}

    void setDeadline(SteadyClock::time_point d) { deadline_ = d; }

    // Takes what the socket holds without waiting: bytes read, 0 when the client closed, -1 when nothing is
    // there yet, -2 on an error.
    ssize_t fillNow() {
        compact();
        char tmp[16 * 1024];
        ssize_t n;
        do n = ::recv(fd_, tmp, sizeof tmp, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            buf_.append(tmp, static_cast<size_t>(n));
            return n;
        }
        if (n == 0) return 0;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
    }

    // The length of a complete head among the buffered bytes (up to the blank line after the headers), 0
    // while it is incomplete, -1 when it grew past `maxHead`.
    long headLength(size_t maxHead) {
        std::string_view pending(buf_.data() + pos_, buf_.size() - pos_);
        size_t from = scanned_ > 3 ? scanned_ - 3 : 0;
        size_t crlf = pending.find("\r\n\r\n", from);
        size_t lf = pending.find("\n\n", from);
        size_t end = std::min(crlf == std::string_view::npos ? std::string_view::npos : crlf + 4,
                              lf == std::string_view::npos ? std::string_view::npos : lf + 2);
        if (end != std::string_view::npos) {
            scanned_ = 0;
            return static_cast<long>(end);
        }
        scanned_ = pending.size();
        return pending.size() > maxHead ? -1 : 0;
    }
    std::string_view pending() const { return {buf_.data() + pos_, buf_.size() - pos_}; }
    // Drops the first n pending bytes (a head the frame answered without the library).
    void discard(size_t n) { pos_ += std::min(n, buf_.size() - pos_); }
    // Adds a header line to the pending head of `headLength` bytes, before its closing blank line.
    long addHeaderLine(long headLength, std::string_view name, std::string_view value) {
        std::string_view head = pending().substr(0, static_cast<size_t>(headLength));
        bool crlf = head.size() >= 4 && head.substr(head.size() - 4) == "\r\n\r\n";
        std::string line = std::string(name) + ": " + std::string(value) + (crlf ? "\r\n" : "\n");
        buf_.insert(pos_ + static_cast<size_t>(headLength) - (crlf ? 2 : 1), line);
        return headLength + static_cast<long>(line.size());
    }

    bool is_readable() const override {
        return pos_ < buf_.size() || const_cast<ConnectionStream*>(this)->pollFor(POLLIN, std::chrono::milliseconds(0)) > 0;
    }
    bool is_writable() const override {
        return const_cast<ConnectionStream*>(this)->pollFor(POLLOUT, ioWait_) > 0;
    }
    ssize_t read(char* ptr, size_t size) override {
        if (pos_ == buf_.size()) {
            compact();
            if (!waitReadable()) return -1;
            if (fill() <= 0) return -1;
        }
        size_t n = std::min(size, buf_.size() - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (out_.size() + size <= kGather) {
            out_.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        iovec parts[2] = {{out_.data(), out_.size()}, {const_cast<char*>(ptr), size}};
        bool ok = sendAll(parts, 2);
        out_.clear();
        return ok ? static_cast<ssize_t>(size) : -1;
    }
    // Adds to what leaves with the next send, whatever its size.
    void gather(std::string_view bytes) { out_.append(bytes); }
    // Sends what was gathered and `body` after it, in one send as far as the socket takes it; the body is
    // not copied.
    bool flushWith(std::string_view body) {
        iovec parts[2] = {{out_.data(), out_.size()}, {const_cast<char*>(body.data()), body.size()}};
        bool ok = sendAll(parts, 2);
        out_.clear();
        return ok;
    }
    // Sends what was gathered; false when the client does not take it.
    bool flush() {
        if (out_.empty()) return true;
        iovec part{out_.data(), out_.size()};
        bool ok = sendAll(&part, 1);
        out_.clear();
        return ok;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        if (remoteIp_.empty()) address(true, remoteIp_, remotePort_);
        ip = remoteIp_;
        port = remotePort_;
    }
    // Asked for every request; a connection's own address never changes.
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        if (localIp_.empty()) address(false, localIp_, localPort_);
        ip = localIp_;
        port = localPort_;
    }
    socket_t socket() const override { return fd_; }

private:
    void compact() {
        if (pos_ > 0 && pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
        }
    }
    // Sends every byte of `parts`, waiting at most the per-write time whenever the client's window is full.
    bool sendAll(iovec* parts, int count) {
        while (count > 0) {
            if (parts[0].iov_len == 0) {
                ++parts;
                --count;
                continue;
            }
            msghdr msg{};
            msg.msg_iov = parts;
            msg.msg_iovlen = static_cast<size_t>(count);
            ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (pollFor(POLLOUT, ioWait_) <= 0) return false;
                continue;
            }
            if (n <= 0) return false;
            size_t done = static_cast<size_t>(n);
            while (count > 0 && done >= parts[0].iov_len) {
                done -= parts[0].iov_len;
                ++parts;
                --count;
            }
            if (count > 0) {
                parts[0].iov_base = static_cast<char*>(parts[0].iov_base) + done;
                parts[0].iov_len -= done;
            }
        }
        return true;
    }
    // Ready to read before both the per-read wait and the current deadline run out.
    bool waitReadable() {
        auto now = SteadyClock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(ioWait_);
        if (deadline_ != SteadyClock::time_point{}) {
            if (now >= deadline_) return false;
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now) +
                                      std::chrono::milliseconds(1));
        }
        return pollFor(POLLIN, wait) > 0;
    }
    int pollFor(short events, std::chrono::milliseconds wait) {
        pollfd p{fd_, events, 0};
        int r;
        do r = ::poll(&p, 1, static_cast<int>(wait.count()));
        while (r < 0 && errno == EINTR);
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
        return r;
    }
    ssize_t fill() {
        compact();
        char tmp[16 * 1024];
        ssize_t n;
        do n = ::recv(fd_, tmp, sizeof tmp, 0);
        while (n < 0 && errno == EINTR);
        if (n > 0) buf_.append(tmp, static_cast<size_t>(n));
        return n;
    }
    void address(bool remote, std::string& ip, int& port) const {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        int r = remote ? ::getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len)
                       : ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        if (r != 0) return;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            port = ntohs(in->sin_port);
        } else if (a.ss_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
            ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            port = ntohs(in6->sin6_port);
        }
        ip = text;
    }

    int fd_;
    std::chrono::milliseconds ioWait_;
    SteadyClock::time_point deadline_{};
    std::string buf_;
    size_t pos_ = 0;
    size_t scanned_ = 0;  // pending bytes already searched for the end of the head
    std::string out_;
    mutable std::string remoteIp_, localIp_;
    mutable int remotePort_ = 0, localPort_ = 0;
};

// A client connection between requests.
struct Connection {
    explicit Connection(int fd) : strm(fd, kIoWait) {}
    ConnectionStream strm;
    size_t remaining = 0;                 // requests it may still send
    SteadyClock::time_point deadline;     // its next bytes must come by then
    bool headStarted = false;             // part of a head arrived: the deadline is the head's
    bool watched = false;                 // in the poller's epoll set
    int fd() const { return strm.socket(); }
    void close() {
        ::shutdown(fd(), SHUT_RDWR);
        ::close(fd());
    }
};

// The library's task queue, replaced: a fixed set of workers sized to the machine, all waiting on one epoll
// set that holds every connection waiting for its next bytes. A worker is busy only while a request is
// read, handled and answered; a quiet kept-alive connection, or one still sending its head, costs no worker.
// Each connection is armed for one wake-up at a time, so exactly one worker takes it when bytes come.
class ConnectionPool final : public httplib::TaskQueue {
public:
    using Serve = std::function<void(std::unique_ptr<Connection>)>;

    ConnectionPool(size_t workers, Serve serve) : serve_(std::move(serve)) {
        ep_ = ::epoll_create1(EPOLL_CLOEXEC);
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake_;
        ::epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
        for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { workLoop(); });
    }
    ~ConnectionPool() override {
        shutdown();
        ::close(ep_);
        ::close(wake_);
    }

    // The library's accept loop hands over each new connection here; it only parks it, so it runs at once.
    void enqueue(std::function<void()> fn) override { fn(); }

    // Waits for the connection's next bytes (or its deadline) without a worker. A connection that already
    // has bytes comes back at once, behind the others that are ready.
    void park(std::unique_ptr<Connection> c) {
        std::unique_lock lock(mu_);
        if (down_) {
            lock.unlock();
            c->close();
            return;
        }
        int fd = c->fd();
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
        ev.data.fd = fd;
        Connection* raw = c.get();
        parked_[fd] = std::move(c);
        int r = ::epoll_ctl(ep_, raw->watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
        if (r != 0 && errno == EEXIST) r = ::epoll_ctl(ep_, EPOLL_CTL_MOD, fd, &ev);
        if (r != 0 && errno == ENOENT) r = ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
        if (r != 0) {
            auto back = std::move(parked_[fd]);
            parked_.erase(fd);
            lock.unlock();
            back->close();
            return;
        }
        raw->watched = true;
    }

    void shutdown() override {
        {
            std::lock_guard lock(mu_);
            if (down_) return;
            down_ = true;
        }
        // The event stays readable, so every worker sees it.
        uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        for (auto& t : workers_) t.join();
        for (auto& [fd, c] : parked_) c->close();
        parked_.clear();
    }

private:
    static constexpr auto kSweep = std::chrono::milliseconds(100);

    std::unique_ptr<Connection> take(int fd) {
        std::lock_guard lock(mu_);
        auto it = parked_.find(fd);
        if (it == parked_.end()) return nullptr;
        auto c = std::move(it->second);
        parked_.erase(it);
        return c;
    }

    void workLoop() {
        epoll_event ev{};
        while (true) {
            int n = ::epoll_wait(ep_, &ev, 1, static_cast<int>(kSweep.count()));
            {
                std::lock_guard lock(mu_);
                if (down_) return;
            }
            if (n == 1 && ev.data.fd != wake_) {
                if (auto c = take(ev.data.fd)) serve_(std::move(c));
            }
            sweep();
        }
    }

    // Connections quiet past their deadline: one between requests is closed, a head cut short answered.
    void sweep() {
        auto now = SteadyClock::now();
        std::vector<std::unique_ptr<Connection>> expired;
        {
            std::lock_guard lock(mu_);
            if (now < nextSweep_) return;
            nextSweep_ = now + kSweep;
            for (auto it = parked_.begin(); it != parked_.end();) {
                if (now < it->second->deadline) {
                    ++it;
                    continue;
                }
                expired.push_back(std::move(it->second));
                it = parked_.erase(it);
            }
        }
        for (auto& c : expired) {
            if (c->headStarted) serve_(std::move(c));
            else c->close();
        }
    }

    Serve serve_;
    std::vector<std::thread> workers_;
    int ep_ = -1, wake_ = -1;
    std::mutex mu_;
    std::unordered_map<int, std::unique_ptr<Connection>> parked_;
    SteadyClock::time_point nextSweep_{};
    bool down_ = false;
};

// The parts of a request head the frame reads itself: for the admission check, and to hand a plain GET to
// the handler before the library parses it.
struct Head {
    std::string method, target, version;
    httplib::Headers headers;
    BodyAnnouncement body;
    bool hasLength = false;  // a Content-Length header was sent
};

bool parseHead(std::string_view text, Head& out) {
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (first) {
            first = false;
            size_t a = line.find(' ');
            size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b == std::string_view::npos) return false;
            out.method = std::string(line.substr(0, a));
            out.target = std::string(line.substr(a + 1, b - a - 1));
            out.version = std::string(line.substr(b + 1));
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        out.headers.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (first) return false;
    for (const auto& [k, v] : out.headers) {
        if (iequals(k, "Content-Length")) {
            out.hasLength = true;
            auto n = parseInt(v);
            out.body.length = n && *n > 0 ? static_cast<uint64_t>(*n) : 0;
        } else if (iequals(k, "Transfer-Encoding") && toLowerAscii(v).find("chunked") != std::string::npos) {
            out.body.chunked = true;
        }
    }
    return true;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        default: return "Error";
    }
}

// The library's request as handlers see it (Request reads its query and headers), made from a head the
// frame parsed itself.
void fillNative(ConnectionStream& strm, Head& head, httplib::Request& native) {
    native.method = head.method;
    size_t q = head.target.find('?');
    native.path = httplib::detail::decode_url(head.target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(head.target.substr(q + 1), native.params);
    native.headers = std::move(head.headers);
    int port = 0;
    strm.get_remote_ip_and_port(native.remote_addr, port);
}

void runHandler(const Listener::Handler& handle, const httplib::Request& in, Response& res) {
    Request req;
    req.method = toMethod(in.method);
    req.path = in.path;
    req.body = in.body;
    req.native = &in;
    handle(req, res);
}

// The route's answer in the library's terms, for the library to write.
void toLibrary(Response& res, httplib::Response& out) {
    out.status = res.status;
    // Moved, not copied as set_header would (a tile's ETag and Cache-Control cost an allocation each);
    // a name or value with a line break is dropped, as set_header drops it.
    for (auto& [k, v] : res.headers)
        if (k.find_first_of("\r\n") == std::string::npos && v.find_first_of("\r\n") == std::string::npos)
            out.headers.emplace(std::move(k), std::move(v));
    if (!res.filePath.empty()) {
        streamFile(out, res);
    } else if (res.stream) {
        streamBody(out, res);
    } else if (res.sharedBody || (res.body.size() > kGather && !compressible(res.contentType))) {
        sendWhole(out, res);
    } else if (!res.body.empty() || !res.contentType.empty()) {
        out.set_content(std::move(res.body), res.contentType);
    }
}

// An answer the frame already has for the request the library is about to parse (see GatedServer::serve):
// the library's routing takes it instead of calling the handler again.
struct EarlyAnswer {
    Response res;
    std::exception_ptr error;  // what the handler threw, thrown again where the library catches it
};
thread_local EarlyAnswer* tEarly = nullptr;

bool hasHeader(const httplib::Headers& headers, std::string_view name) {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return true;
    return false;
}

// The library with its connection loop replaced: each request's head is read here first, under a deadline,
// and shown to the admission check before the library parses it and reads any body. Between requests the
// connection waits in the pool's poller, not on a worker.
class GatedServer : public httplib::Server {
public:
    const Listener::Handler* handle = nullptr;
    Listener::Admission admit;
    ListenerLimits limits;
    httplib::Headers answerHeaders;  // the headers every answer carries (the library adds them itself)
    ConnectionPool* pool = nullptr;  // while serving

    // The library listens with a queue of 5 connections not yet accepted; a burst of new connections
    // (a few browsers opening their six each) would overflow it and leave clients retrying for seconds.
    void widenBacklog() {
        if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
    }

    // The parts of a lent answer's head that every one shares, made once the library's settings are made.
    void prepareLentHeads() {
        fixedHead_ = "HTTP/1.1 200 OK\r\n";
        for (const auto& [k, v] : answerHeaders) fixedHead_.append(k).append(": ").append(v).append("\r\n");
        keepAlive_ = "Keep-Alive: timeout=" + std::to_string(keep_alive_timeout_sec_) +
                     ", max=" + std::to_string(keep_alive_max_count_) + "\r\n";
    }

    // A connection with bytes to read (or its deadline passed): serves requests while they come without
    // waiting, then parks it again.
    void serve(std::unique_ptr<Connection> c) {
        ConnectionStream& strm = c->strm;
        int inARow = 0;
        while (c->remaining > 0) {
            if (stopping()) return c->close();
            if (!c->headStarted && !strm.pending().empty()) startHead(*c);
            long headLength = strm.headLength(kMaxHead);
            while (headLength == 0) {
                ssize_t got = strm.fillNow();
                if (got == 0 || got == -2) return c->close();
                if (got > 0) {
                    if (!c->headStarted) startHead(*c);
                    headLength = strm.headLength(kMaxHead);
                    continue;
                }
                if (SteadyClock::now() < c->deadline) return pool->park(std::move(c));
                // Quiet past the deadline: a connection between requests is closed, a head cut short answered.
                if (!c->headStarted) return c->close();
                break;
            }
            if (headLength <= 0) {
                Response res;
                res.status = headLength < 0 ? 431 : 408;
                res.body = headLength < 0 ? R"({"error":"request head too large"})" : R"({"error":"request timeout"})";
                sendRefusal(strm, res);
                return lingerAndClose(std::move(c));
            }
            Head head;
            if (!parseHead(strm.pending().substr(0, static_cast<size_t>(headLength)), head)) {
                // Refused here, so that no body behind a head this reader cannot follow is ever read.
                Response res;
                res.status = 400;
                res.body = R"({"error":"bad request"})";
                sendRefusal(strm, res);
                return lingerAndClose(std::move(c));
            }
            bool early = answerableEarly(head);
            httplib::Request native;
            if (admit || early) fillNative(strm, head, native);
            if (admit && !admitted(strm, native, head.body)) return lingerAndClose(std::move(c));
            // A request with neither length nor chunks has no body; the library would refuse a POST, PUT or
            // PATCH sent that way (as clients send body-less ones), so its length is said outright.
            bool mayCarryBody = head.method == "POST" || head.method == "PUT" || head.method == "PATCH";
            if (mayCarryBody && !head.hasLength && !head.body.chunked) strm.addHeaderLine(headLength, "Content-Length", "0");
            strm.setDeadline(SteadyClock::now() + kBodyGrace + std::chrono::seconds(head.body.length / kBodyBytesPerSecond));
            bool closeConnection = c->remaining == 1 || stopping();
            bool connectionClosed = false;
            bool ok = early ? answerEarly(strm, native, static_cast<size_t>(headLength), closeConnection, connectionClosed)
                            : process_request(strm, closeConnection, connectionClosed, nullptr);
            ok = strm.flush() && ok;
            if (!ok || connectionClosed || closeConnection) return c->close();
            strm.setDeadline({});
            --c->remaining;
            c->headStarted = false;
            c->deadline = SteadyClock::now() + limits.idleTimeout;
            // A client that keeps sending gets its turn again behind the connections already waiting.
            // (Bytes already taken in are served here: the poller only sees what is still in the socket.)
            if (++inARow >= kRequestsInARow && strm.pending().empty()) return pool->park(std::move(c));
        }
        c->close();
    }

private:
    // Requests one connection is served in a row before others that wait get their turn.
    static constexpr int kRequestsInARow = 16;

    std::string fixedHead_, keepAlive_;  // prepareLentHeads()

    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    void startHead(Connection& c) {
        c.headStarted = true;
        c.deadline = SteadyClock::now() + limits.headTimeout;
    }

    void sendRefusal(ConnectionStream& strm, const Response& res) {
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
        for (const auto& [k, v] : answerHeaders) out += k + ": " + v + "\r\n";
        for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
        if (!res.contentType.empty()) out += "Content-Type: " + res.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
        strm.write(out.data(), out.size());
        strm.flush();
    }

    // Closing with unread bytes pending would reset the connection and could destroy the answer before the
    // client reads it: stop sending, take (and drop) what still comes for a moment, then close.
    static void lingerAndClose(std::unique_ptr<Connection> c) {
        int fd = c->fd();
        ::shutdown(fd, SHUT_WR);
        auto until = SteadyClock::now() + std::chrono::seconds(2);
        size_t dropped = 0;
        char buf[16 * 1024];
        while (dropped < (4u << 20) && SteadyClock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            dropped += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    // The admission check of a parsed head; false after answering (the connection then closes).
    bool admitted(ConnectionStream& strm, const httplib::Request& native, const BodyAnnouncement& body) {
        Request req;
        req.method = toMethod(native.method);
        req.path = native.path;
        req.native = &native;
        Response res;
        if (admit(req, res, body)) return true;
        sendRefusal(strm, res);
        return false;
    }

    // A plain GET without a body, which the frame hands to the handler itself before the library parses
    // it: if the answer is a lent body, the frame writes it too (lent()), else the library writes the
    // answer already made. Anything the library must look at first (a range, an expectation, another
    // version, a target it would refuse as too long) goes through the library alone.
    static bool answerableEarly(const Head& head) {
        return head.method == "GET" && head.version == "HTTP/1.1" && !head.hasLength && !head.body.chunked &&
               head.target.size() <= CPPHTTPLIB_REQUEST_URI_MAX_LENGTH && !head.target.empty() &&
               head.target[0] == '/' && !hasHeader(head.headers, "Range") && !hasHeader(head.headers, "Expect") &&
               !hasHeader(head.headers, "Transfer-Encoding");
    }

    // Hands an answerableEarly() request to the handler; a lent answer is written here and its head
    // consumed, any other answer goes to the library with the request.
    bool answerEarly(ConnectionStream& strm, const httplib::Request& native, size_t headLength, bool closeConnection,
                     bool& connectionClosed) {
        EarlyAnswer answer;
        try {
            runHandler(*handle, native, answer.res);
        } catch (...) {
            answer.error = std::current_exception();
        }
        if (!answer.error && lent(answer.res)) {
            strm.discard(headLength);
            connectionClosed = native.get_header_value("Connection") == "close";
            return sendLent(strm, answer.res, closeConnection || connectionClosed);
        }
        tEarly = &answer;
        bool ok = process_request(strm, closeConnection, connectionClosed, nullptr);
        tEarly = nullptr;
        return ok;
    }

    // A body the route lends (a cached tile, an image), whole: nothing the library would add to it.
    static bool lent(const Response& res) {
        return res.status == 200 && res.sharedBody && res.filePath.empty() && !res.stream;
    }

    // The lent answer as the library would write it (the same headers, keep-alive or close) without its
    // header map, formatting and body provider: the head is gathered and leaves with the body in one send.
    bool sendLent(ConnectionStream& strm, const Response& res, bool close) {
        strm.gather(fixedHead_);
        for (const auto& [k, v] : res.headers) {
            if (k.find_first_of("\r\n") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
            strm.gather(k);
            strm.gather(": ");
            strm.gather(v);
            strm.gather("\r\n");
        }
        if (!res.contentType.empty()) {
            strm.gather("Content-Type: ");
            strm.gather(res.contentType);
            strm.gather("\r\n");
        }
        char digits[24];
        strm.gather("Content-Length: ");
        strm.gather({digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, res.sharedBody->size()).ptr - digits)});
        strm.gather("\r\n");
        strm.gather(close ? std::string_view("Connection: close\r\n") : std::string_view(keepAlive_));
        strm.gather("\r\n");
        return strm.flushWith(*res.sharedBody);
    }

    bool process_and_close_socket(socket_t sock) override {
        auto c = std::make_unique<Connection>(sock);
        c->remaining = keep_alive_max_count_;
        c->deadline = SteadyClock::now() + limits.headTimeout;
        pool->park(std::move(c));
        return true;
    }
};

}  // namespace

struct Listener::Impl {
    Handler handle;
    GatedServer server;
    explicit Impl(Handler h) : handle(std::move(h)) {}
};

Listener::Listener(Handler dispatch, Admission admit, ListenerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(dispatch))) {
    auto& svr = impl_->server;
    svr.admit = std::move(admit);
    svr.limits = limits;
    // Workers are busy only while a request is handled (a quiet connection waits in the poller): a few per
    // core leave room for requests that wait on the disk, a lock or a remote tile server.
    size_t workers = std::clamp<size_t>(4 * std::max(1u, std::thread::hardware_concurrency()), 8, 64);
    svr.new_task_queue = [&svr, workers] {
        auto* pool = new ConnectionPool(workers, [&svr](std::unique_ptr<Connection> c) { svr.serve(std::move(c)); });
        svr.pool = pool;
        return pool;
    };
    svr.set_keep_alive_max_count(kRequestsPerConnection);
    // The idle time announced in Keep-Alive is a second short of the one enforced: clients that reuse a
    // connection until the announced time (with timers of their own that fire late) must never send a
    // request into a connection the server is closing at that same moment.
    auto idleSeconds = std::chrono::duration_cast<std::chrono::seconds>(limits.idleTimeout).count();
    svr.set_keep_alive_timeout(std::max<time_t>(1, idleSeconds - 1));
    svr.set_payload_max_length(kMaxBody);
    // Small JSON answers must not wait for the client's delayed acknowledgement.
    svr.set_tcp_nodelay(true);
    // Address reuse only: with the library's default SO_REUSEPORT a second server could share the port
    // silently and split the office's requests between two processes.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
    });
    // Browsers must take every answer as the type it is sent with (an upload can never run as a page).
    svr.answerHeaders = {
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"},
        {"Access-Control-Allow-Headers", "Origin, Content-Type, Accept, Authorization, X-Database"},
        {"Access-Control-Expose-Headers", "Content-Length, Content-Disposition"},
        {"X-Content-Type-Options", "nosniff"},
    };
    svr.set_default_headers(svr.answerHeaders);
    svr.handle = &impl_->handle;
    svr.prepareLentHeads();
    const Handler* handle = &impl_->handle;
    auto handler = [handle](const httplib::Request& in, httplib::Response& out) {
        Response res;
        runHandler(*handle, in, res);
        toLibrary(res, out);
    };
    // A request without a body is handled before the library's routing (a regular expression per request);
    // one with a body takes the route below, after the library has read it. A request the frame already
    // handed to the handler (GatedServer::serve) is answered with what it made.
    svr.set_pre_routing_handler([handler](const httplib::Request& in, httplib::Response& out) {
        if (in.has_header("Transfer-Encoding") || std::strtoull(in.get_header_value("Content-Length").c_str(), nullptr, 10) > 0)
            return httplib::Server::HandlerResponse::Unhandled;
        if (EarlyAnswer* early = std::exchange(tEarly, nullptr)) {
            if (early->error) std::rethrow_exception(early->error);
            toLibrary(early->res, out);
        } else {
            handler(in, out);
        }
        return httplib::Server::HandlerResponse::Handled;
    });
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Put(".*", handler);
    svr.Delete(".*", handler);
    svr.Patch(".*", handler);
    svr.Options(".*", handler);
}

Listener::~Listener() = default;

int Listener::bind(const std::string& host, int port) {
    int bound = port == 0 ? impl_->server.bind_to_any_port(host) : (impl_->server.bind_to_port(host, port) ? port : -1);
    if (bound > 0) impl_->server.widenBacklog();
    return bound;
}

bool Listener::serve() { return impl_->server.listen_after_bind(); }

void Listener::stop() {
    // stop() before the serving thread has started listening would be lost and leave serve() running.
    for (int i = 0; i < 200 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    impl_->server.stop();
}

}  // namespace dravo::httpd

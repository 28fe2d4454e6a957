#include "http/listener.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include "text/text.h"

namespace dravo::httpd {

namespace {

// Enough workers that the idle keep-alive connections of a busy office never starve new requests.
constexpr size_t kWorkerThreads = 128;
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

using SteadyClock = std::chrono::steady_clock;

// One client connection as the library reads it. Bytes are buffered here, so the head can be looked at
// (and refused) before the library parses it and reads a body; every read waits only until the current
// deadline, so a client that sends slowly is cut off instead of holding a worker.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, std::chrono::milliseconds ioWait) : fd_(fd), ioWait_(ioWait) {}

    void setDeadline(SteadyClock::time_point d) { deadline_ = d; }

    // Waits for the first byte of a request; false when the connection closed, went quiet until `until`, or
    // the server is stopping.
    template <class Stopping>
    bool awaitData(SteadyClock::time_point until, const Stopping& stopping) {
        while (pos_ == buf_.size()) {
            if (stopping()) return false;
            auto now = SteadyClock::now();
            if (now >= until) return false;
            auto slice = std::min<SteadyClock::duration>(until - now, std::chrono::milliseconds(200));
            int r = pollFor(POLLIN, std::chrono::duration_cast<std::chrono::milliseconds>(slice));
            if (r < 0) return false;
            if (r > 0 && fill() <= 0) return false;
        }
        return true;
    }

    // Reads until the buffered bytes hold a complete head (the blank line after the headers). Returns its
    // length, 0 when the deadline passed or the client went away, -1 when it grew past `maxHead`.
    long awaitHead(size_t maxHead) {
        size_t scanned = pos_;
        while (true) {
            std::string_view pending(buf_.data() + pos_, buf_.size() - pos_);
            size_t from = scanned > pos_ + 3 ? scanned - pos_ - 3 : 0;
            size_t crlf = pending.find("\r\n\r\n", from);
            size_t lf = pending.find("\n\n", from);
            size_t end = std::min(crlf == std::string_view::npos ? std::string_view::npos : crlf + 4,
                                  lf == std::string_view::npos ? std::string_view::npos : lf + 2);
            if (end != std::string_view::npos) return static_cast<long>(end);
            if (pending.size() > maxHead) return -1;
            scanned = buf_.size();
            if (!waitReadable()) return 0;
            if (fill() <= 0) return 0;
        }
    }
    std::string_view pending() const { return {buf_.data() + pos_, buf_.size() - pos_}; }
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
            buf_.clear();
            pos_ = 0;
            if (!waitReadable()) return -1;
            if (fill() <= 0) return -1;
        }
        size_t n = std::min(size, buf_.size() - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        pos_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        size_t done = 0;
        while (done < size) {
            if (pollFor(POLLOUT, ioWait_) <= 0) return done ? static_cast<ssize_t>(done) : -1;
            ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return done ? static_cast<ssize_t>(done) : -1;
            done += static_cast<size_t>(n);
        }
        return static_cast<ssize_t>(done);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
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
        if (pos_ > 0 && pos_ == buf_.size()) {
            buf_.clear();
            pos_ = 0;
        }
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
};


// The parts of a request head the admission check needs.
struct Head {
    std::string method, target;
    httplib::Headers headers;
    BodyAnnouncement body;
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
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return false;
        out.headers.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (first) return false;
    for (const auto& [k, v] : out.headers) {
        if (iequals(k, "Content-Length")) {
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

// The library with its connection loop replaced: each request's head is read here first, under a deadline,
// and shown to the admission check before the library parses it and reads any body.
class GatedServer : public httplib::Server {
public:
    Listener::Admission admit;
    ListenerLimits limits;
    httplib::Headers answerHeaders;  // the headers every answer carries (the library adds them itself)

private:
    bool stopping() const { return svr_sock_ == INVALID_SOCKET; }

    void sendRefusal(ConnectionStream& strm, const Response& res) {
        std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reasonPhrase(res.status) + "\r\n";
        for (const auto& [k, v] : answerHeaders) out += k + ": " + v + "\r\n";
        for (const auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
        if (!res.contentType.empty()) out += "Content-Type: " + res.contentType + "\r\n";
        out += "Content-Length: " + std::to_string(res.body.size()) + "\r\nConnection: close\r\n\r\n" + res.body;
        strm.write(out.data(), out.size());
    }

    // Closing with unread bytes pending would reset the connection and could destroy the answer before the
    // client reads it: stop sending, take (and drop) what still comes for a moment, then close.
    static void lingerAndClose(int fd) {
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

    // Admission of one head; false after answering (the connection then closes).
    bool admitted(ConnectionStream& strm, std::string_view headText) {
        Head head;
        if (!parseHead(headText, head)) {
            // Refused here, so that no body behind a head this reader cannot follow is ever read.
            Response res;
            res.status = 400;
            res.body = R"({"error":"bad request"})";
            sendRefusal(strm, res);
            return false;
        }
        if (!admit) return true;
        httplib::Request native;
        native.method = head.method;
        size_t q = head.target.find('?');
        native.path = httplib::detail::decode_url(head.target.substr(0, q), false);
        if (q != std::string::npos) httplib::detail::parse_query_text(head.target.substr(q + 1), native.params);
        native.headers = head.headers;
        int port = 0;
        strm.get_remote_ip_and_port(native.remote_addr, port);
        Request req;
        req.method = toMethod(head.method);
        req.path = native.path;
        req.native = &native;
        Response res;
        if (admit(req, res, head.body)) return true;
        sendRefusal(strm, res);
        return false;
    }

    bool process_and_close_socket(socket_t sock) override {
        ConnectionStream strm(sock, kIoWait);
        size_t remaining = keep_alive_max_count_;
        auto waitUntil = SteadyClock::now() + limits.headTimeout;
        bool refused = false;
        while (remaining > 0 && !stopping()) {
            strm.setDeadline({});
            if (!strm.awaitData(waitUntil, [this] { return stopping(); })) break;
            strm.setDeadline(SteadyClock::now() + limits.headTimeout);
            long headLength = strm.awaitHead(kMaxHead);
            if (headLength <= 0) {
                Response res;
                res.status = headLength < 0 ? 431 : 408;
                res.body = headLength < 0 ? R"({"error":"request head too large"})" : R"({"error":"request timeout"})";
                sendRefusal(strm, res);
                refused = true;
                break;
            }
            if (!admitted(strm, strm.pending().substr(0, static_cast<size_t>(headLength)))) {
                refused = true;
                break;
            }
            uint64_t announced = 0;
            Head head;
            if (parseHead(strm.pending().substr(0, static_cast<size_t>(headLength)), head)) {
                announced = head.body.length;
                // A request with neither length nor chunks has no body; the library would refuse a POST, PUT
                // or PATCH sent that way (as clients send body-less ones), so its length is said outright.
                bool hasLength = false;
                for (const auto& [k, v] : head.headers) hasLength = hasLength || iequals(k, "Content-Length");
                bool mayCarryBody = head.method == "POST" || head.method == "PUT" || head.method == "PATCH";
                if (mayCarryBody && !hasLength && !head.body.chunked) strm.addHeaderLine(headLength, "Content-Length", "0");
            }
            strm.setDeadline(SteadyClock::now() + kBodyGrace + std::chrono::seconds(announced / kBodyBytesPerSecond));
            bool closeConnection = remaining == 1 || stopping();
            bool connectionClosed = false;
            bool ok = process_request(strm, closeConnection, connectionClosed, nullptr);
            if (!ok || connectionClosed || closeConnection) break;
            --remaining;
            waitUntil = SteadyClock::now() + limits.idleTimeout;
        }
        if (refused) {
            lingerAndClose(sock);
            return true;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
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
    svr.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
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
    const Handler* handle = &impl_->handle;
    auto handler = [handle](const httplib::Request& in, httplib::Response& out) {
        Request req;
        req.method = toMethod(in.method);
        req.path = in.path;
        req.body = in.body;
        req.native = &in;
        Response res;
        (*handle)(req, res);
        out.status = res.status;
        for (const auto& [k, v] : res.headers) out.set_header(k, v);
        if (!res.filePath.empty()) {
            streamFile(out, res);
        } else if (!res.body.empty() || !res.contentType.empty()) {
            out.set_content(std::move(res.body), res.contentType);
        }
    };
    svr.Get(".*", handler);
    svr.Post(".*", handler);
    svr.Put(".*", handler);
    svr.Delete(".*", handler);
    svr.Patch(".*", handler);
    svr.Options(".*", handler);
}

Listener::~Listener() = default;

int Listener::bind(const std::string& host, int port) {
    if (port == 0) return impl_->server.bind_to_any_port(host);
    return impl_->server.bind_to_port(host, port) ? port : -1;
}

bool Listener::serve() { return impl_->server.listen_after_bind(); }

void Listener::stop() {
    // stop() before the serving thread has started listening would be lost and leave serve() running.
    for (int i = 0; i < 200 && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    impl_->server.stop();
}

}  // namespace dravo::httpd

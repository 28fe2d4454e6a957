/*
 * Loads an HTTP server on the loopback address from a single thread and measures its throughput
 * and latency. Each connection is a slot with at most one request in flight, and the next request
 * goes out as soon as the answer is complete. One epoll loop wakes the slots, while the answer
 * reader keeps the head, takes the body length from it and counts body bytes to find where the
 * answer ends. Only answers that complete between the end of the warm-up and the end of the run
 * are counted. A separate helper fetches one raw answer with plain blocking calls.
 */
#include "load.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace dravo::bench {
namespace {

using Clock = std::chrono::steady_clock;

// One slot. Its index, not its descriptor, is what epoll hands back, so a slot can be reconnected
// without any lookup table.
struct Conn {
    int fd = -1;
    AnswerReader answer;
    size_t sent = 0;  // bytes of the request written so far
    Clock::time_point started;
};

int openConnection(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connects while the socket is still blocking, so the result is known at once. Non-blocking
    // mode is switched on only afterwards, for the epoll loop, and TCP_NODELAY sends small
    // requests without delay.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Header names are compared without regard to case, as HTTP requires. The casts matter because
// tolower is undefined for negative char values.
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

constexpr std::string_view kBlankLine = "\r\n\r\n";

}  // namespace

// Must run before each new answer on a connection, since the old head and byte counts would
// otherwise be taken for part of the new one.
void AnswerReader::reset() {
    head_.clear();
    headDone_ = false;
    status_ = 0;
    closeAfter_ = false;
    length_ = got_ = 0;
}

// Reads the status, Content-Length and Connection of the complete head.
void AnswerReader::parseHead() {
    std::string_view head(head_);
    size_t sp = head.find(' ');
    // Takes the three characters after the first space: "HTTP/1.1 200 OK" gives 200. A head
    // without a space gives 0.
    status_ = sp == std::string_view::npos ? 0 : std::atoi(std::string(head.substr(sp + 1, 3)).c_str());
    length_ = 0;
    closeAfter_ = false;
    size_t pos = head.find("\r\n");
    // Each step takes the line between two line ends. The blank line closing the head yields an
    // empty line without a colon, which is skipped, and then the position reaches the end and the
    // loop stops.
    while (pos != std::string_view::npos && pos + 2 < head.size()) {
        size_t end = head.find("\r\n", pos + 2);
        if (end == std::string_view::npos) break;
        std::string_view line = head.substr(pos + 2, end - pos - 2);
        pos = end;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (ieq(name, "Content-Length")) length_ = std::strtoull(std::string(value).c_str(), nullptr, 10);
        else if (ieq(name, "Connection") && ieq(value, "close")) closeAfter_ = true;
    }
}

// Returns how many bytes belong to this answer. Until the blank line is found everything goes into
// the head; after that bytes are only counted, up to Content-Length. Bytes past the answer's end
// are left out of the result.
size_t AnswerReader::feed(const char* data, size_t n) {
    size_t used = 0;
    if (!headDone_) {
        std::string_view in(data, n);
        // The blank line may have begun in an earlier read: up to three of its bytes end the kept head.
        size_t end = std::string_view::npos;
        // Tries the longest split first. If the kept head ends in "\r\n\r" and the new data begins
        // with "\n", then k is 3 and the head ends after 1 new byte.
        for (size_t k = std::min<size_t>(3, head_.size()); k > 0 && end == std::string_view::npos; --k) {
            if (n >= 4 - k && std::string_view(head_).substr(head_.size() - k) == kBlankLine.substr(0, k) &&
                in.substr(0, 4 - k) == kBlankLine.substr(k))
                end = 4 - k;
        }
        if (end == std::string_view::npos) {
            size_t at = in.find(kBlankLine);
            if (at != std::string_view::npos) end = at + 4;
        }
        if (end == std::string_view::npos) {
            head_.append(data, n);
            return n;
        }
        head_.append(data, end);
        headDone_ = true;
        parseHead();
        used = end;
    }
    // Without a Content-Length the length is 0, so no body byte is taken.
    size_t take = static_cast<size_t>(std::min<uint64_t>(n - used, length_ - got_));
    got_ += take;
    return used + take;
}

LoadResult runLoad(int port, const std::string& path, int connections, std::chrono::milliseconds duration,
                   std::chrono::milliseconds warmup) {
    LoadResult out;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: dravo-bench\r\n\r\n";
    int ep = ::epoll_create1(0);
    std::vector<Conn> conns(static_cast<size_t>(connections));
    std::vector<uint32_t> micros;
    // Room for about a million samples up front, so the vector does not have to grow and copy
    // during a usual measurement.
    micros.reserve(1 << 20);

    auto arm = [&](size_t i, uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_MOD, conns[i].fd, &ev);
    };
    // Writes (the rest of) the request; waits for writability when the socket is full.
    auto pushRequest = [&](size_t i) {
        // Returns false only when the connection is broken. A full socket counts as success: the
        // slot then also waits for writability, and a later call goes on from the bytes already
        // sent.
        Conn& c = conns[i];
        while (c.sent < request.size()) {
            ssize_t n = ::send(c.fd, request.data() + c.sent, request.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                arm(i, EPOLLIN | EPOLLOUT);
                return true;
            }
            if (n <= 0) return false;
            c.sent += static_cast<size_t>(n);
        }
        arm(i, EPOLLIN);
        return true;
    };
    auto connectSlot = [&](size_t i) {
        Conn& c = conns[i];
        // Closes the old connection first, if there is one. When the new one cannot be opened the
        // slot stays at -1 and takes no further part unless it is connected again.
        if (c.fd >= 0) {
            ::epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
        }
        c.fd = openConnection(port);
        c.answer.reset();
        c.sent = 0;
        if (c.fd < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        ::epoll_ctl(ep, EPOLL_CTL_ADD, c.fd, &ev);
        return true;
    };
    auto startRequest = [&](size_t i, Clock::time_point started) {
        Conn& c = conns[i];
        c.started = started;
        c.sent = 0;
        c.answer.reset();
        return pushRequest(i);
    };

    auto t0 = Clock::now();
    auto measureFrom = t0 + warmup, measureTo = measureFrom + duration;
    for (size_t i = 0; i < conns.size(); ++i) {
        if (!connectSlot(i) || !startRequest(i, Clock::now())) ++out.failures;
    }
    std::vector<epoll_event> events(conns.size());
    // Heads only, in reads no larger than the heads measured need (a few hundred bytes each): the part of a
    // body that shares such a read is counted, not kept, and the rest is never copied out (below).
    char buf[1024];
    // A broken connection is opened again and its request sent anew, its clock still running.
    auto restart = [&](size_t i, bool failed) {
        // Read before the slot is started anew, which overwrites it. A connection lost before any
        // of the answer arrived keeps this start, so the reconnect counts in the latency; after a
        // failure the clock starts afresh. Failures during the warm-up are not counted here.
        Clock::time_point started = conns[i].started;
        if (failed && Clock::now() >= measureFrom) ++out.failures;
        if (!connectSlot(i) || !startRequest(i, failed ? Clock::now() : started)) {
            ++out.failures;
            return false;
        }
        return true;
    };
    while (true) {
        auto now = Clock::now();
        if (now >= measureTo) break;
        // The cast cuts to whole milliseconds, so 0.4 ms left would become 0 and the loop would
        // spin. Adding 1 makes it wait.
        int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(measureTo - now).count()) + 1;
        int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        for (int e = 0; e < n; ++e) {
            size_t i = events[e].data.u64;
            Conn& c = conns[i];
            if (events[e].events & EPOLLOUT) {
                if (!pushRequest(i)) restart(i, true);
                // Input that arrived meanwhile is not lost: epoll is level-triggered here and
                // reports it again on the next wait.
                continue;
            }
            bool closed = false;
            // Reads until the socket is empty, fails or is closed. The answer is judged only
            // afterwards, so one that ends together with the connection still counts as complete.
            while (true) {
                // Body bytes the answer still owes are dropped in the kernel (MSG_TRUNC), never copied out:
                // the figure is the server's moving of the bytes, not this client's. Every answer measured
                // is read this way, small or large, from the server or from nginx, so the columns compare
                // the servers alone.
                uint64_t left = c.answer.bodyLeft();
                ssize_t r = left > 0 ? ::recv(c.fd, nullptr, static_cast<size_t>(std::min<uint64_t>(left, 1u << 30)), MSG_TRUNC)
                                     : ::recv(c.fd, buf, sizeof buf, 0);
                if (r > 0) {
                    if (left > 0) c.answer.skipped(static_cast<uint64_t>(r));
                    else c.answer.feed(buf, static_cast<size_t>(r));
                    continue;
                }
                if (r < 0 && errno == EINTR) continue;
                if (r == 0 || (r < 0 && errno != EAGAIN)) closed = true;
                break;
            }
            if (c.answer.complete()) {
                auto done = Clock::now();
                // Judged by the time of completion. An answer begun in the warm-up but finished
                // later counts with its full latency; one still under way at the end does not
                // count.
                if (done >= measureFrom && done < measureTo) {
                    if (c.answer.status() == 200) {
                        ++out.requests;
                        micros.push_back(static_cast<uint32_t>(
                            std::chrono::duration_cast<std::chrono::microseconds>(done - c.started).count()));
                    } else {
                        ++out.failures;
                    }
                }
                out.bodyBytes = c.answer.contentLength();
                if (c.answer.closeAfter() || closed) {
                    ++out.reconnects;
                    // The next request starts its clock at the moment the last answer ended, so
                    // the cost of reconnecting is part of its latency.
                    if (!connectSlot(i) || !startRequest(i, done)) ++out.failures;
                } else if (!startRequest(i, done)) {
                    restart(i, true);
                }
            } else if (closed) {
                // Closed before the answer was complete (or while idle between requests).
                ++out.reconnects;
                restart(i, c.answer.started());
            }
        }
    }
    for (auto& c : conns)
        if (c.fd >= 0) ::close(c.fd);
    ::close(ep);
    // The planned duration without the warm-up, matching the window in which answers are counted.
    out.seconds = std::chrono::duration<double>(duration).count();
    if (!micros.empty()) {
        // The percentiles are read by position, so the samples must be sorted. With 1000 samples
        // p50 is index 500 and p99 index 990; with a single sample all three figures are that one.
        // With none they are left untouched.
        std::sort(micros.begin(), micros.end());
        out.p50Ms = micros[micros.size() / 2] / 1000.0;
        out.p99Ms = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)] / 1000.0;
        out.maxMs = micros.back() / 1000.0;
    }
    return out;
}

std::string plainAnswer(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string in;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // "Connection: close" asks the server to end the stream after the answer, so reading to
        // the end gives head and body without looking at Content-Length. A failed connect gives an
        // empty string.
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        (void)!write(fd, req.data(), req.size());
        char buf[64 * 1024];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) in.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return in;
}

}  // namespace dravo::bench

#include "http/listener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <thread>


namespace dravo::httpd {

namespace {

// Enough workers that the idle keep-alive connections of a busy office never starve new requests.
constexpr size_t kWorkerThreads = 128;
constexpr size_t kMaxBody = 256u * 1024 * 1024;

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

}  // namespace

struct Listener::Impl {
    Handler handle;
    httplib::Server server;
    explicit Impl(Handler h) : handle(std::move(h)) {}
};

Listener::Listener(Handler dispatch) : impl_(std::make_unique<Impl>(std::move(dispatch))) {
    auto& svr = impl_->server;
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
    svr.set_default_headers({
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"},
        {"Access-Control-Allow-Headers", "Origin, Content-Type, Accept, Authorization, X-Database"},
        {"Access-Control-Expose-Headers", "Content-Length, Content-Disposition"},
    });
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

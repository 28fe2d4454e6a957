/*
 * Serves the web UI's files over HTTP and relays API calls to the backend, so the browser needs
 * just one origin. Each request goes through Impl::handle, which answers the config path, proxies
 * paths with a known prefix and treats the rest as static files, falling back to the index page.
 * The calls must come in the order prepare, bind, serve; serve blocks until stop is called from
 * another thread. StartWebServer runs that sequence, and startWebServerIfLocal puts it on a
 * detached thread when the server address is local.
 */
#include "web_server.h"

#include <httplib.h>

#include <array>
#include <atomic>
#include <thread>

#include "http_client/http_client.h"
#include "log.h"
#include "platform/assets.h"
#include "text/text.h"
#include "url.h"

namespace dravo::shell {

namespace {

// The array size must match the list: too small does not compile, too large leaves null pointers
// that isForwardedPath would hand to startsWith. Entries match as plain prefixes, so "/me" also
// claims "/menu.js", and an asset with such a name would go to the backend.
constexpr std::array<const char*, 23> kForwardedPrefixes = {
    "/api/",  "/login",  "/logout", "/health",  "/ping",    "/map/",          "/uploads/", "/get_",
    "/get_all_", "/create", "/create_", "/edit", "/update_", "/delete", "/delete_", "/add_type",
    "/me",    "/my-permissions", "/agents/", "/activity_log", "/revert_", "/match_", "/log",
};

// These headers describe a single connection, so the proxy drops them in both directions.
bool isHopByHop(const std::string& name) {
    static const char* names[] = {"connection", "proxy-connection", "keep-alive", "proxy-authenticate",
                                  "proxy-authorization", "te", "trailer", "transfer-encoding", "upgrade"};
    for (const char* n : names) {
        if (iequals(name, n)) return true;
    }
    return false;
}

// httplib records the peer and local addresses among the request headers.
bool isHttplibInternal(const std::string& name) {
    return iequals(name, "REMOTE_ADDR") || iequals(name, "REMOTE_PORT") || iequals(name, "LOCAL_ADDR") ||
           iequals(name, "LOCAL_PORT");
}


}  // namespace

bool isLocalServer(const std::string& address) {
    Url u;
    std::string error;
    if (!parseUrl(address, u, error)) return false;
    return u.host == "localhost" || u.host == "127.0.0.1" || u.host == "::1";
}

int webPortFromServerURL(const std::string& address) {
    Url u;
    std::string error;
    if (!parseUrl(address, u, error) || u.port.empty()) return 6678;
    std::optional<int64_t> p = parseInt(u.port);
    if (!p || *p > 2147483646 || *p < 0) return 6678;
    return static_cast<int>(*p) + 1;
}

bool isForwardedPath(const std::string& path) {
    for (const char* prefix : kForwardedPrefixes) {
        if (startsWith(path, prefix)) return true;
    }
    return false;
}

struct LanWebServer::Impl {
    // Held by reference, so the asset source must outlive the server.
    const platform::AssetSource& assets;
    std::string backend;
    std::string backendBase;  // without trailing slash
    std::string index;
    httplib::Server server;
    int port = 0;
    std::atomic<bool> stopped{false};

    Impl(const platform::AssetSource& a, std::string b) : assets(a), backend(std::move(b)) {}

    void proxy(const httplib::Request& req, httplib::Response& res) {
        http::Request out;
        out.method = req.method;
        // The target still has its query string and original escapes, which the decoded path
        // lacks.
        std::string target = req.target.empty() ? req.path : req.target;
        out.url = backendBase + target;
        out.body = req.body;
        // Redirects go back to the browser, which must see the new location itself.
        out.followRedirects = false;
        out.connectTimeout = std::chrono::seconds(30);
        std::string forwardedFor;
        for (const auto& [name, value] : req.headers) {
            // Host and Content-Length belong to the incoming request, not to the one being built.
            if (isHopByHop(name) || isHttplibInternal(name) || iequals(name, "Host") ||
                iequals(name, "Content-Length")) {
                continue;
            }
            if (iequals(name, "X-Forwarded-For")) {
                forwardedFor = value;
                continue;
            }
            out.headers.add(name, value);
        }
        // An empty body still needs its zero length for methods that carry one; the client library
        // announces it by itself only for POST.
        if (out.body.empty() && out.method != "POST" && out.method != "GET" && out.method != "HEAD" &&
            (req.has_header("Content-Length") || out.method == "PUT" || out.method == "PATCH")) {
            out.headers.set("Content-Length", "0");
        }
        if (!req.remote_addr.empty()) {
            out.headers.set("X-Forwarded-For", forwardedFor.empty() ? req.remote_addr
                                                                    : forwardedFor + ", " + req.remote_addr);
        }
        http::Response back = http::send(out);
        if (!back.ok) {
            logLine("http: proxy error: " + back.error);
            res.status = 502;
            return;
        }
        res.status = back.status;
        std::string contentType;
        for (const auto& f : back.headers.fields()) {
            if (isHopByHop(f.name) || iequals(f.name, "Content-Length")) continue;
            if (iequals(f.name, "Content-Type")) {
                contentType = f.value;
                continue;
            }
            // The header container is a multimap, so repeated fields such as Set-Cookie all
            // survive.
            res.headers.emplace(f.name, f.value);
        }
        res.body = std::move(back.body);
        if (!contentType.empty()) res.set_header("Content-Type", contentType);
    }

    // no-cache makes the browser revalidate the page before reusing it, so a changed index is
    // picked up.
    void sendIndex(httplib::Response& res) {
        res.status = 200;
        res.set_header("Cache-Control", "no-cache");
        res.set_content(index, "text/html; charset=utf-8");
    }

    void serveStatic(const std::string& rel, const httplib::Request& req, httplib::Response& res) {
        if (auto body = assets.file(rel)) {
            res.status = 200;
            res.set_content(std::string(*body), platform::mimeTypeForPath(rel).c_str());
            return;
        }
        // A folder: redirect to its slash form, then its index.html or a listing.
        if (req.path.empty() || req.path.back() != '/') {
            res.status = 301;
            res.set_header("Location", req.path + "/");
            return;
        }
        std::string dir = rel;
        while (!dir.empty() && dir.back() == '/') dir.pop_back();
        std::string indexPath = dir.empty() ? "index.html" : dir + "/index.html";
        if (auto body = assets.file(indexPath)) {
            res.status = 200;
            res.set_content(std::string(*body), "text/html; charset=utf-8");
            return;
        }
        res.status = 200;
        // A folder without an index.html gets an empty listing that names no files.
        res.set_content("<pre>\n</pre>\n", "text/html; charset=utf-8");
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // The order matters: exact config path first, then the backend prefixes, and assets only
        // for what is left.
        if (req.path == "/web-config") {
            res.status = 200;
            res.set_content(kWebConfigBody, "application/json");
            return;
        }
        if (isForwardedPath(req.path)) {
            proxy(req, res);
            return;
        }
        std::string rel = req.path;
        if (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
        if (rel.empty()) rel = "index.html";
        bool exists = assets.file(rel).has_value() || assets.isDir(rel);
        // Unknown paths answer 200 with the index page instead of 404, as does a path containing
        // "..", even inside a name like "a..b.js".
        if (rel.find("..") != std::string::npos || !exists) {
            sendIndex(res);
            return;
        }
        serveStatic(rel, req, res);
    }
};

LanWebServer::LanWebServer(const platform::AssetSource& assets, std::string backend)
    : impl_(std::make_unique<Impl>(assets, std::move(backend))) {}

LanWebServer::~LanWebServer() { stop(); }

bool LanWebServer::prepare(std::string& error) {
    Url u;
    if (!parseUrl(impl_->backend, u, error)) return false;
    impl_->backendBase = impl_->backend;
    while (!impl_->backendBase.empty() && impl_->backendBase.back() == '/') impl_->backendBase.pop_back();
    auto index = impl_->assets.file("index.html");
    if (!index) {
        error = "open index.html: file does not exist";
        return false;
    }
    impl_->index = std::string(*index);
    // The raw pointer stays valid because the server holding the handler is itself a member of
    // this Impl.
    Impl* self = impl_.get();
    // One catch-all route per method (the request body is read only for routed handlers).
    auto handler = [self](const httplib::Request& req, httplib::Response& res) { self->handle(req, res); };
    const char* all = "/.*";
    impl_->server.Get(all, handler);
    impl_->server.Post(all, handler);
    impl_->server.Put(all, handler);
    impl_->server.Patch(all, handler);
    impl_->server.Delete(all, handler);
    impl_->server.Options(all, handler);
    // SO_REUSEADDR only: with the library's default SO_REUSEPORT a second client would share the
    // port silently instead of failing to listen.
    impl_->server.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    return true;
}

bool LanWebServer::bind(const std::string& host, int port, std::string& error) {
    if (port == 0) {
        // Port 0 lets the system choose a free port, which port() then reports.
        impl_->port = impl_->server.bind_to_any_port(host);
        if (impl_->port <= 0) {
            error = "listen tcp " + host + ":0: cannot bind";
            return false;
        }
        return true;
    }
    if (!impl_->server.bind_to_port(host, port)) {
        error = "listen tcp " + host + ":" + std::to_string(port) + ": bind: address already in use or not permitted";
        return false;
    }
    impl_->port = port;
    return true;
}

int LanWebServer::port() const { return impl_->port; }

std::string LanWebServer::serve() {
    bool ok = impl_->server.listen_after_bind();
    // Separates a requested stop, which returns empty text, from a listener that ended by itself.
    if (impl_->stopped.load()) return {};
    return ok ? std::string() : "web server stopped unexpectedly";
}

void LanWebServer::stop() {
    // Set before the server is stopped, so serve() already sees the flag when its listen call
    // returns.
    impl_->stopped = true;
    impl_->server.stop();
}

std::string StartWebServer(const platform::AssetSource& assets, const std::string& backend, int port) {
    LanWebServer server(assets, backend);
    std::string error;
    if (!server.prepare(error)) return error;
    std::string listenAddr = "0.0.0.0:" + std::to_string(port);
    logLine("Web UI listening on " + listenAddr + " (API -> " + backend + ")");
    if (!server.bind("0.0.0.0", port, error)) return error;
    // Blocks for the server's whole lifetime; empty text means it ended without an error.
    return server.serve();
}

void startWebServerIfLocal(const platform::AssetSource& assets, const std::string& serverUrl) {
    if (!isLocalServer(serverUrl)) {
        logLine("web UI disabled: server is remote (" + serverUrl + ")");
        return;
    }
    // The URL is copied, but assets is captured by reference and has to outlive this detached
    // thread.
    std::thread([&assets, serverUrl] {
        int port = webPortFromServerURL(serverUrl);
        std::string error = StartWebServer(assets, serverUrl, port);
        if (!error.empty()) logLine("web UI failed: " + error);
    }).detach();
}

}  // namespace dravo::shell

#pragma once
// The server's own request/response types, so handlers never see the HTTP library.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::db {
class Database;
}

namespace dravo::server {
struct ServerContext;
}

namespace dravo::httpd {

enum class Method { Get, Post, Put, Delete, Patch, Options };

struct UploadedFile {
    std::string field;
    std::string filename;
    std::string contentType;
    std::string content;
};

// Who is calling, filled in by the authentication middleware.
struct Caller {
    int64_t agentId = 0;
    std::string agentName;
    std::string role;
    std::string database;  // "main" or "archive"
};

class Request {
public:
    Method method = Method::Get;
    std::string path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> pathParams;

    server::ServerContext* ctx = nullptr;
    Caller caller;
    db::Database* db = nullptr;  // the request's database (getDB)
    bool targetsArchive = false;

    // Path parameter ":name"; empty when absent.
    std::string param(std::string_view name) const;
    bool hasQuery(std::string_view name) const;
    std::string query(std::string_view name) const;  // first value, "" when absent
    std::string header(std::string_view name) const;  // case-insensitive, "" when absent
    bool hasHeader(std::string_view name) const;
    // Multipart parts named `field` (uploads); empty when the body is not multipart.
    std::vector<UploadedFile> files(std::string_view field) const;
    // Plain form/multipart text field.
    std::string formValue(std::string_view field) const;
    // The client's address: the peer's, or for a request forwarded by the LAN web server on this machine
    // the address that server saw (the last X-Forwarded-For entry; trusted from the loopback peer only).
    std::string clientAddress() const;

    // The underlying library request; only the HTTP frame uses it.
    const void* native = nullptr;
};

class Response;

// The type of every route function: `httpd::RouteFunction createZone, updateZone;` declares two.
using RouteFunction = void(Request&, Response&);

class Response {
public:
    int status = 200;
    std::string body;
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    // A body held elsewhere (a cached tile, say), sent as it is instead of `body` and never copied.
    std::shared_ptr<const std::string> sharedBody;
    // When set, the frame sends this file's bytes as the body (and deletes it afterwards if asked).
    std::string filePath;
    bool deleteFileAfterSend = false;
    bool handled = false;

    // A body too large to hold whole: when set, the frame calls it once, after the route has returned,
    // to write the body piece by piece as it is sent (chunked). It may not touch a database or the
    // request: whatever it needs it owns. The writer answers false once the client has gone; stop then.
    using BodyWriter = std::function<bool(std::string_view piece)>;
    std::function<void(const BodyWriter& write)> stream;

    void setHeader(std::string name, std::string value);
    void text(int statusCode, std::string content, std::string type = "text/plain; charset=utf-8");
    void empty(int statusCode);
};

}  // namespace dravo::httpd

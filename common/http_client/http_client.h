#pragma once
// Outgoing HTTP for every native program, on libcurl, behind a header that pulls in neither curl nor JSON.
// Errors come back as values in Response; nothing here throws.
// HTTPS peers are verified against the system's trust store plus, when the environment variable
// DRAVO_EXTRA_CA_FILE names one, the certificates of that PEM file (an office's own private CA).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravo::http {

// Ordered header list; lookups ignore letter case, as HTTP field names do.
class Headers {
public:
    struct Field {
        std::string name;
        std::string value;
    };

    void add(std::string name, std::string value);         // keeps earlier fields of the same name
    void set(std::string name, std::string value);         // replaces every field of that name
    void remove(std::string_view name);
    bool has(std::string_view name) const;
    std::string get(std::string_view name) const;           // first value, empty when absent
    std::vector<std::string> getAll(std::string_view name) const;
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    void clear() { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

// Cancellation that may be triggered from any thread. The cause becomes the error text of the
// request it stops, so a caller can tell its own reasons (for example a stall) from other failures.
// Copies share one state.
class CancelToken {
public:
    CancelToken();
    // First call wins; later calls keep the first cause. An empty cause reads as "request cancelled".
    void cancel(std::string cause = {});
    bool cancelled() const;
    std::string cause() const;

    // Runs fn at cancellation (at once when already cancelled); returns an id for unsubscribe.
    uint64_t subscribe(std::function<void()> fn) const;
    void unsubscribe(uint64_t id) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// What is known once the final response's headers have arrived (redirects already followed).
struct ResponseHead {
    int status = 0;
    std::string statusText;       // code and reason phrase as sent, e.g. "401 Unauthorized"
    Headers headers;
    int64_t contentLength = -1;   // announced length, -1 when none
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;                          // sent as is; set Content-Type in headers
    // Whole exchange, from start to the last body byte; zero means no limit.
    std::chrono::milliseconds timeout{0};
    // Time until the final response's headers have arrived; zero means no limit. Lets a download
    // wait a bounded time for an answer while the body itself may take as long as it needs.
    std::chrono::milliseconds headerTimeout{0};
    std::chrono::milliseconds connectTimeout{0};  // zero: libcurl's default
    bool followRedirects = true;
    CancelToken cancel;
    // Called once when the final headers are in; returning false stops the transfer.
    std::function<bool(const ResponseHead&)> onHead;
    // When set, receives the body in pieces instead of Response::body; returning false stops it.
    std::function<bool(std::string_view chunk)> onBody;
};

struct Response {
    bool ok = false;          // a complete response arrived (any status); false with error otherwise
    std::string error;        // transport, time-out, cancellation or stop text when !ok
    bool cancelled = false;   // stopped through Request::cancel (error then holds its cause)
    bool stoppedByCaller = false;  // onHead or onBody returned false
    int status = 0;           // 0 when no response was received
    std::string statusText;   // "200 OK", "404 Not Found" ...
    Headers headers;
    std::string body;         // empty when Request::onBody was set
};

// Performs the request on the calling thread.
Response send(const Request& request);

// What the clients of outside services say when an exchange gives no usable answer, each text after the
// client's own prefix: the transport's error, or for a status outside 200-299 the status and the start of
// the body (one line, at most 200 characters). Both are empty when there is nothing to say.
std::string transportFailure(const Response& response, std::string_view prefix);
std::string statusFailure(const Response& response, std::string_view prefix);
// The start of an answer's body for an error text: one line, at most 200 characters.
std::string bodyExcerpt(std::string_view body);
// A credential with control characters would let it write further header lines.
bool hasControlCharacters(std::string_view value);

// Standard reason phrase for a status code ("Not Found"), empty when unknown.
std::string reasonPhrase(int status);

// Percent-encoding of everything except RFC 3986 unreserved characters.
std::string urlEncode(std::string_view s);
// application/x-www-form-urlencoded body (spaces as "+").
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
// Appends query parameters to a URL, with "?" or "&" as needed.
std::string withQuery(std::string_view url, const std::vector<std::pair<std::string, std::string>>& params);

struct MultipartPart {
    std::string name;
    std::string value;        // field value or file content
    std::string fileName;     // set for a file part
    std::string contentType;  // for file parts; default application/octet-stream
};
struct MultipartBody {
    std::string contentType;  // "multipart/form-data; boundary=..."
    std::string body;
};
MultipartBody multipart(const std::vector<MultipartPart>& parts);

}  // namespace dravo::http

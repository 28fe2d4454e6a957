/*
 * Answers a handler's questions about a request by reading the HTTP library's object behind
 * `native`, and fills in the response fields. Path parameters are the exception: they come from
 * the request's own list. Without a native request the readers give empty or false results.
 */
#include "core/request.h"

#include <httplib.h>

#include "text/text.h"

namespace dravo::httpd {

namespace {
// The cast is unchecked, so `native` must point to an httplib::Request or be null.
const httplib::Request* nat(const void* p) { return static_cast<const httplib::Request*>(p); }
}  // namespace

std::string Request::param(std::string_view name) const {
    for (const auto& [k, v] : pathParams)
        if (k == name) return v;
    return {};
}

bool Request::hasQuery(std::string_view name) const {
    return native && nat(native)->has_param(std::string(name).c_str());
}

std::string Request::query(std::string_view name) const {
    if (!native) return {};
    return nat(native)->get_param_value(std::string(name).c_str());
}

std::string Request::header(std::string_view name) const {
    if (!native) return {};
    return nat(native)->get_header_value(std::string(name).c_str());
}

bool Request::hasHeader(std::string_view name) const {
    return native && nat(native)->has_header(std::string(name).c_str());
}

std::vector<UploadedFile> Request::files(std::string_view field) const {
    std::vector<UploadedFile> out;
    if (!native) return out;
    // One field may carry several uploads, so the whole range of equal keys is copied out.
    auto range = nat(native)->files.equal_range(std::string(field));
    for (auto it = range.first; it != range.second; ++it)
        out.push_back({it->second.name, it->second.filename, it->second.content_type, it->second.content});
    return out;
}

std::string Request::formValue(std::string_view field) const {
    if (!native) return {};
    const auto* r = nat(native);
    std::string key(field);
    // A multipart part wins over a parameter of the same name.
    if (r->has_file(key.c_str())) return r->get_file_value(key.c_str()).content;
    return r->get_param_value(key.c_str());
}

std::string Request::clientAddress() const {
    if (!native) return {};
    const std::string& peer = nat(native)->remote_addr;
    // Loopback shows up as plain IPv4, as IPv6, or as IPv4 mapped into IPv6.
    bool loopback = startsWith(peer, "127.") || peer == "::1" || startsWith(peer, "::ffff:127.");
    std::string forwarded = header("X-Forwarded-For");
    if (!loopback || forwarded.empty()) return peer;
    // Each forwarder appends the peer it saw, so only the last entry comes from the local web
    // server; earlier ones may be whatever the client sent. "a, b" gives "b", and "a," gives an
    // empty entry, which falls back to the peer.
    auto comma = forwarded.rfind(',');
    std::string last = trim(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
    return last.empty() ? peer : last;
}

void Response::setHeader(std::string name, std::string value) {
    for (auto& [k, v] : headers) {
        // Header names ignore case, so setting one again replaces its value and adds no second
        // line.
        if (iequals(k, name)) {
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

void Response::text(int statusCode, std::string content, std::string type) {
    status = statusCode;
    body = std::move(content);
    contentType = std::move(type);
    handled = true;
}

void Response::empty(int statusCode) {
    status = statusCode;
    body.clear();
    contentType.clear();
    handled = true;
}

}  // namespace dravo::httpd

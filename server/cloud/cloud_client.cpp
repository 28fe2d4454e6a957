/*
 * Turns calls to the listing service into HTTP requests and every outcome into a CloudResult. The
 * public methods only choose a verb, path, query and body; call does the rest, checking the
 * address and credential before sending and then sorting the answer. A result is ok only after
 * passing every check, so callers may treat the body of an ok result as a JSON object. Nothing is
 * kept between calls.
 */
#include "cloud/cloud_client.h"

#include "http_client/http_client.h"
#include "text/text.h"

namespace dravo::cloud {
namespace {

// Matches part of the text in any letter case, so "Insufficient credits." counts. The type checks
// come first because reading a missing key from a const JSON value is undefined.
bool saysInsufficientCredits(const nlohmann::json& j) {
    if (!j.is_object() || !j.contains("error") || !j["error"].is_string()) return false;
    return toLowerAscii(j["error"].get<std::string>()).find("insufficient credit") != std::string::npos;
}

}  // namespace

bool CloudClient::base(std::string_view url, std::string& out, std::string& error) {
    std::string u = trim(url);
    auto sep = u.find("://");
    // The lower-case scheme is only for the comparison; the address is passed on with the letters
    // it was given.
    std::string scheme = sep == std::string::npos ? std::string() : toLowerAscii(u.substr(0, sep));
    if (scheme != "http" && scheme != "https") {
        error = "cloud: bad service url " + quotedText(u);
        return false;
    }
    // The service path is appended to this address, so a "?" or "#" in it would turn that path
    // into a query or fragment. The unsigned type keeps bytes from 0x80 up from looking like
    // control characters.
    for (unsigned char c : u) {
        if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\') {
            error = "cloud: bad service url " + quotedText(u);
            return false;
        }
    }
    // What follows "://" must begin with a host. An "@" is refused only before the first "/",
    // where it would mark a user name; later in the path it is allowed.
    std::string rest = u.substr(sep + 3);
    if (rest.empty() || rest[0] == '/' || rest.substr(0, rest.find('/')).find('@') != std::string::npos) {
        error = "cloud: bad service url " + quotedText(u);
        return false;
    }
    while (!u.empty() && u.back() == '/') u.pop_back();
    out = u;
    return true;
}

CloudResult CloudClient::call(std::string_view method, std::string_view path, const Query& query,
                              std::string body) const {
    CloudResult r;
    std::string b;
    if (!base(url_, b, r.error)) return r;
    // A line break in the credential would break up the Authorization header, so the call stops
    // before a request is built.
    if (http::hasControlCharacters(token_)) {
        r.error = "cloud: the credential contains control characters";
        return r;
    }
    http::Request req;
    req.method = std::string(method);
    // Query values are percent-encoded by withQuery; the paths are fixed.
    req.url = http::withQuery(b + std::string(path), query);
    req.headers.set("Authorization", "Bearer " + token_);
    req.headers.set("Accept", "application/json");
    req.headers.set("Content-Type", "application/json");
    req.body = std::move(body);
    req.timeout = timeout_;
    req.followRedirects = false;  // the credential stays with the configured service
    http::Response resp = http::send(req);
    if (r.error = http::transportFailure(resp, "cloud: "); !r.error.empty()) return r;
    // Text that is not JSON becomes null instead of throwing, so the status check below can still
    // report the HTTP error.
    r.body = nlohmann::json::parse(resp.body, nullptr, false);
    if (r.body.is_discarded()) r.body = nlohmann::json();
    // This comes before the status check, so missing credits are recognised whatever HTTP status
    // carries them, and the body stays available for balance and cost.
    if (saysInsufficientCredits(r.body)) {
        r.insufficientCredits = true;
        r.error = "insufficient credits";
        return r;
    }
    if (r.error = http::statusFailure(resp, "cloud: service answered HTTP "); !r.error.empty()) return r;
    if (!r.body.is_object()) {
        r.error = "cloud: the answer is not a JSON object: " + http::bodyExcerpt(resp.body);
        return r;
    }
    // A successful status can still carry an error text. An empty one does not count as a failure.
    if (r.body.contains("error") && r.body["error"].is_string() && !r.body["error"].get<std::string>().empty()) {
        r.error = "cloud: " + r.body["error"].get<std::string>();
        return r;
    }
    r.ok = true;
    return r;
}

CloudResult CloudClient::status() const { return call("GET", "/api/v1/status", {}, {}); }

CloudResult CloudClient::syncBatch(std::string_view sessionId, int seq, bool final,
                                   const nlohmann::json& listings) const {
    nlohmann::json body = {{"session_id", sessionId}, {"seq", seq}, {"final", final}, {"listings", listings}};
    // Bytes that are not valid UTF-8 are replaced in the output; with the default handler, one bad
    // listing text would make dump throw.
    return call("POST", "/api/v1/sync/batch", {},
                body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

CloudResult CloudClient::search(const Query& query) const { return call("GET", "/api/v1/search", query, {}); }

CloudResult CloudClient::divarSearch(const Query& query) const {
    return call("GET", "/api/v1/divar/search", query, {});
}

CloudResult CloudClient::divarFacets() const { return call("GET", "/api/v1/divar/facets", {}, {}); }

}  // namespace dravo::cloud

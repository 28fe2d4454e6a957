/*
 * Talks to the website's plug-in over HTTPS and turns each outcome into a SiteResult. The public
 * requests all go through call, which checks the address and the key before anything is sent, then
 * rejects transport errors, bad statuses and answers that are not JSON objects, in that order.
 * Callers therefore find a usable object in body whenever ok is true. missingImages afterwards
 * picks the wanted images out of a batch answer.
 */
#include "webpush/site_client.h"

#include <cmath>
#include <cstdio>

#include "http_client/http_client.h"
#include "text/text.h"

namespace dravo::webpush {
namespace {

constexpr const char* kApi = "/wp-json/dravo/v1";

// Ten significant digits without trailing zeros: 35.70 becomes "35.7", and a two-digit degree
// value keeps up to eight decimals.
std::string coordinate(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Accepts numbers sent as text as well, so "35.7" and 35.7 read the same; a missing or unreadable
// value gives 0.
double numberOf(const nlohmann::json& j, const char* key) {
    if (!j.contains(key)) return 0;
    const auto& v = j[key];
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parseDouble(v.get<std::string>()).value_or(0);
    return 0;
}

}  // namespace

bool siteBase(std::string_view url, std::string& base, std::string& error) {
    std::string u = trim(url);
    auto sep = u.find("://");
    if (sep == std::string::npos) {
        error = "webpush: bad site url: missing scheme in " + quotedText(u);
        return false;
    }
    std::string scheme = toLowerAscii(u.substr(0, sep));
    if (scheme != "https") {
        error = "webpush: unsupported url scheme " + quotedText(scheme);
        return false;
    }
    std::string rest = u.substr(sep + 3);
    std::string host = rest.substr(0, rest.find('/'));
    // An "@" before the first "/" would mean that user information precedes the real host, so such
    // addresses are refused.
    if (host.empty() || host.find('@') != std::string::npos) {
        error = "webpush: bad site url: no host in " + quotedText(u);
        return false;
    }
    // call appends its path to this address, and after a "?" or "#" that path would end up in the
    // query or fragment. Spaces, control characters and backslashes are refused as well.
    for (unsigned char c : u) {
        if (c <= 0x20 || c == 0x7f || c == '?' || c == '#' || c == '\\') {
            error = "webpush: bad site url: " + quotedText(u) + " has characters a site address cannot have";
            return false;
        }
    }
    while (!u.empty() && u.back() == '/') u.pop_back();
    // Rebuilt with the scheme in lower case. Only the end of u was trimmed, so sep still points at
    // the separator, and a path ending in "/blog//" ends in "/blog".
    base = "https://" + u.substr(sep + 3);
    return true;
}

SiteResult SiteClient::call(std::string_view method, std::string_view path, std::string body,
                            std::string contentType) const {
    SiteResult r;
    std::string base;
    if (!siteBase(url_, base, r.error)) return r;
    // A key with line breaks or control characters would let it write further headers.
    if (http::hasControlCharacters(key_)) {
        r.error = "webpush: the site key contains control characters";
        return r;
    }
    http::Request req;
    req.method = std::string(method);
    req.url = base + kApi + std::string(path);
    req.headers.set("X-Dravo-Key", key_);
    req.headers.set("Accept", "application/json");
    if (!contentType.empty()) req.headers.set("Content-Type", contentType);
    req.body = std::move(body);
    req.timeout = timeout_;
    req.followRedirects = false;  // a redirect would carry the key to another address
    http::Response resp = http::send(req);
    if (r.error = http::transportFailure(resp, "webpush: "); !r.error.empty()) return r;
    if (r.error = http::statusFailure(resp, "webpush: site answered HTTP "); !r.error.empty()) return r;
    // With exceptions off, bad JSON yields a discarded value, which is tested next.
    r.body = nlohmann::json::parse(resp.body, nullptr, false);
    if (r.body.is_discarded() || !r.body.is_object()) {
        r.error = "webpush: the site's answer is not a JSON object: " + http::bodyExcerpt(resp.body);
        r.body = nlohmann::json();
        return r;
    }
    r.ok = true;
    return r;
}

SiteResult SiteClient::ping() const { return call("GET", "/ping", {}, {}); }

SiteResult SiteClient::pushBatch(std::string_view sessionId, int seq, bool final, const nlohmann::json& props) const {
    // The replace handler below keeps invalid UTF-8 in a record from making dump throw.
    nlohmann::json body = {{"session_id", sessionId}, {"seq", seq}, {"final", final}, {"props", props}};
    return call("POST", "/push/batch", body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                "application/json");
}

std::string SiteClient::uploadName(const ImageUpload& image) {
    std::string ext = "jpg";
    if (image.mimeType == "image/png") ext = "png";
    else if (image.mimeType == "image/webp") ext = "webp";
    else if (image.mimeType == "image/gif") ext = "gif";
    std::string digest;
    // Keeps only lower-case hex digits, so quotes or slashes cannot reach the form's file name. A
    // shorter digest simply gives a shorter name.
    for (char c : image.sha256.substr(0, 16))
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) digest.push_back(c);
    return "photo-" + digest + "." + ext;
}

SiteResult SiteClient::uploadImage(const ImageUpload& image) const {
    auto mb = http::multipart({
        {"lat", coordinate(image.lat), {}, {}},
        {"lng", coordinate(image.lng), {}, {}},
        {"display_order", std::to_string(image.displayOrder), {}, {}},
        {"sha256", image.sha256, {}, {}},
        {"file", image.content, uploadName(image), image.mimeType.empty() ? "image/jpeg" : image.mimeType},
    });
    SiteResult r = call("POST", "/push/image", std::move(mb.body), mb.contentType);
    // Rewords a status error for uploads: "webpush: site answered HTTP 500" becomes "webpush:
    // image upload status 500". The prefix must match the one in call; other errors pass
    // unchanged.
    if (!r.ok && startsWith(r.error, "webpush: site answered HTTP ")) {
        r.error = "webpush: image upload status " + r.error.substr(std::string("webpush: site answered HTTP ").size());
    }
    return r;
}

std::vector<MissingImage> SiteClient::missingImages(const nlohmann::json& answer) {
    std::vector<MissingImage> out;
    if (!answer.is_object() || !answer.contains("missing_images") || !answer["missing_images"].is_array()) return out;
    for (const auto& m : answer["missing_images"]) {
        if (!m.is_object()) continue;
        MissingImage mi;
        mi.lat = numberOf(m, "lat");
        mi.lng = numberOf(m, "lng");
        mi.displayOrder = static_cast<int64_t>(std::llround(numberOf(m, "display_order")));
        if (m.contains("sha256") && m["sha256"].is_string()) mi.sha256 = m["sha256"].get<std::string>();
        if (m.contains("mime_type") && m["mime_type"].is_string()) mi.mimeType = m["mime_type"].get<std::string>();
        // Entries without a digest are dropped, since the digest is what the publisher uses to
        // find the file.
        if (!mi.sha256.empty()) out.push_back(std::move(mi));
    }
    return out;
}

}  // namespace dravo::webpush

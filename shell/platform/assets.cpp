/*
 * Maps a request path to a file in the asset source and picks its content type. resolveAsset drops
 * the query and fragment, decodes escapes, rejects NUL bytes and ".." segments, strips leading
 * slashes and then tries the candidate names in order. A hit is wrapped by found, while a miss
 * returns a default AssetResponse, whose status is 404. The checks run on the decoded path, so
 * "%2e%2e" is recognised as "..".
 */
#include "assets.h"

#include <array>
#include <cctype>
#include <utility>

namespace dravo::platform {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool hasDotDotSegment(std::string_view p) {
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string_view::npos) end = p.size();
        // Only a whole segment counts: "a/../b" is refused, while "a..b" passes.
        if (p.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

bool hasExtension(std::string_view p) {
    size_t slash = p.rfind('/');
    // Looks at the last segment alone, so "v1.2/about" has no extension and can still be tried as
    // "v1.2/about.html".
    std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    return last.find('.') != std::string_view::npos;
}

AssetResponse found(std::string path, std::string_view body) {
    AssetResponse r;
    r.status = 200;
    // The type comes from the resolved name, so a request for "/" gets the type of index.html.
    r.mimeType = mimeTypeForPath(path);
    r.body = body;
    return r;
}

}  // namespace

bool decodeUrlPath(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Both hex digits must be present: "%41" has size 3 and yields 4 * 16 + 1 = 65, 'A', while
        // "%4" fails here.
        if (i + 2 >= in.size()) return false;
        int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

std::string mimeTypeForPath(std::string_view path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".txt", "text/plain; charset=utf-8"},
        {".xml", "text/xml; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".pdf", "application/pdf"},
    }};
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: in "a.b/c" the dot is at 1 and the
    // slash at 3.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string ext;
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char c : path.substr(dot)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    for (const auto& [e, t] : types) {
        if (ext == e) return std::string(t);
    }
    return "application/octet-stream";
}

AssetResponse resolveAsset(const AssetSource& assets, std::string_view urlPath) {
    // Cut before decoding, so that an escaped "%3F" stays part of the file name instead of
    // starting a query.
    size_t cut = urlPath.find_first_of("?#");
    if (cut != std::string_view::npos) urlPath = urlPath.substr(0, cut);
    std::string path;
    if (!decodeUrlPath(urlPath, path)) return {};
    if (path.find('\0') != std::string::npos || hasDotDotSegment(path)) return {};
    while (!path.empty() && path.front() == '/') path.erase(path.begin());

    if (path.empty() || path.back() == '/') {
        std::string index = path + "index.html";
        if (auto body = assets.file(index)) return found(index, *body);
        return {};
    }
    if (auto body = assets.file(path)) return found(path, *body);
    if (!hasExtension(path)) {
        std::string html = path + ".html";
        if (auto body = assets.file(html)) return found(html, *body);
    }
    return {};
}

}  // namespace dravo::platform

/*
 * Splits URLs into components, writes them back in a uniform escaped form, and decides whether a
 * link may be opened externally. parseUrl cuts from the outside in: fragment, scheme, query,
 * authority, then path. It stores path, query, fragment and userinfo as written, decoding all but
 * the query merely to prove their escapes are well formed. toString re-escapes path and fragment
 * only if they hold characters that need it. validateExternalURL adds its own checks on the raw
 * text around parseUrl and returns the toString form.
 */
#include "url.h"

#include <cstdio>
#include <cstdint>
#include <vector>

namespace dravo::shell {

namespace {

// The URL component being handled; it selects which punctuation shouldEscape leaves alone.
enum class Mode { Path, Host, Fragment, Userinfo };

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decides per byte whether it must be written as %XX in the given component. Letters, digits and
// "-_.~" never are, while whatever no case names is, including "%", space and bytes from 0x80 up.
// In a path "?" is escaped because it would start the query, but "/" stays. In userinfo "@", "/",
// "?" and ":" are escaped because they delimit the parts.
bool shouldEscape(unsigned char c, Mode mode) {
    if (isAlnum(c)) return false;
    if (mode == Mode::Host) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
                return false;
            default: break;
        }
    }
    switch (c) {
        case '-': case '_': case '.': case '~': return false;
        case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
            if (mode == Mode::Path) return c == '?';
            if (mode == Mode::Userinfo) return c == '@' || c == '/' || c == '?' || c == ':';
            return false;
        default: break;
    }
    if (mode == Mode::Fragment) {
        switch (c) {
            case '!': case '(': case ')': case '*': return false;
            default: break;
        }
    }
    return true;
}

// Percent-decodes; false when an escape is malformed or (in a host) names a character
// that may not appear there.
bool unescape(std::string_view s, Mode mode, std::string& out, std::string& error) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            // Two more characters must follow the percent sign: in "%4" at i = 0, i + 2 equals the
            // size 2 and the escape is rejected, while "%41" passes and yields 4 * 16 + 1 = 65,
            // "A".
            if (i + 2 >= s.size() || hexValue(static_cast<unsigned char>(s[i + 1])) < 0 ||
                hexValue(static_cast<unsigned char>(s[i + 2])) < 0) {
                std::string bad(s.substr(i, std::min<size_t>(3, s.size() - i)));
                error = "invalid URL escape \"" + bad + "\"";
                return false;
            }
            // Even a well-formed escape is refused in a host, so a successfully decoded host
            // equals its input.
            if (mode == Mode::Host) {
                error = "invalid URL escape \"" + std::string(s.substr(i, 3)) + "\"";
                return false;
            }
            out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            hexValue(static_cast<unsigned char>(s[i + 2]))));
            i += 2;
            continue;
        }
        // Bytes from 0x80 up are let through, so a non-ASCII host is stored raw and
        // percent-encoded only by toString.
        if (mode == Mode::Host && c < 0x80 && shouldEscape(c, mode)) {
            error = std::string("invalid character \"") + static_cast<char>(c) + "\" in host name";
            return false;
        }
        out.push_back(static_cast<char>(c));
    }
    return true;
}

std::string escape(std::string_view s, Mode mode) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned loop variable matters: with a signed char, bytes from 0x80 up would give a
    // negative index into hex. 0xC3 is written as "%C3".
    for (unsigned char c : s) {
        if (shouldEscape(c, mode)) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Tells toString whether the raw text can be written unchanged, which keeps "%2F" distinct from
// "/". A "%" is accepted without looking at the digits after it, because parseUrl has already
// checked them.
bool validEncoded(std::string_view s, Mode mode) {
    for (unsigned char c : s) {
        switch (c) {
            case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
            case ';': case '=': case ':': case '@': case '[': case ']': case '%':
                continue;
            default:
                if (shouldEscape(c, mode)) return false;
        }
    }
    return true;
}

bool validUserinfo(std::string_view s) {
    for (unsigned char c : s) {
        if (isAlnum(c)) continue;
        switch (c) {
            case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
            case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
                continue;
            default:
                return false;
        }
    }
    return true;
}

// True for empty text, so "example.com:" parses with an empty port. There is no range check.
bool allDigits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool parseAuthority(std::string_view auth, Url& u, std::string& error) {
    size_t at = auth.rfind('@');
    std::string_view hostport = auth;
    if (at != std::string_view::npos) {
        std::string_view userinfo = auth.substr(0, at);
        if (!validUserinfo(userinfo)) {
            error = "net/url: invalid userinfo";
            return false;
        }
        // Only the success of the decoding matters here; the raw userinfo is what gets stored.
        std::string decoded;
        if (!unescape(userinfo, Mode::Userinfo, decoded, error)) return false;
        u.userinfo = std::string(userinfo);
        hostport = auth.substr(at + 1);
    }
    std::string_view hostPart = hostport;
    std::string_view portPart;
    if (!hostport.empty() && hostport.front() == '[') {
        // For "[::1]:80" the bracket is at 4, the remainder ":80" gives port "80", and the three
        // characters from index 1 give host "::1".
        size_t close = hostport.rfind(']');
        if (close == std::string_view::npos) {
            error = "missing ']' in host";
            return false;
        }
        std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || !allDigits(after.substr(1))) {
                error = "invalid port \"" + std::string(after) + "\" after host";
                return false;
            }
            portPart = after.substr(1);
        }
        hostPart = hostport.substr(1, close - 1);
        u.ipv6 = true;
        // Only the part before a "%" zone suffix is checked for hex digits, colons and dots; the
        // suffix stays in u.host unchecked.
        std::string_view zoneless = hostPart.substr(0, hostPart.find('%'));
        for (unsigned char c : zoneless) {
            if (!(hexValue(c) >= 0 || c == ':' || c == '.')) {
                error = "invalid IPv6 host";
                return false;
            }
        }
        u.host = std::string(hostPart);
    } else {
        size_t colon = hostport.rfind(':');
        if (colon != std::string_view::npos) {
            std::string_view p = hostport.substr(colon + 1);
            if (!allDigits(p)) {
                error = "invalid port \"" + std::string(hostport.substr(colon)) + "\" after host";
                return false;
            }
            portPart = p;
            hostPart = hostport.substr(0, colon);
        }
        std::string decoded;
        if (!unescape(hostPart, Mode::Host, decoded, error)) return false;
        u.host = decoded;
    }
    u.port = std::string(portPart);
    return true;
}

bool isSchemeChar(unsigned char c, bool first) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (first) return false;
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool parseUrl(std::string_view text, Url& out, std::string& error) {
    // Filled locally and copied to out only on success, so a failed parse leaves the caller's Url
    // untouched.
    Url u;
    const std::string quoted = "parse \"" + std::string(text) + "\": ";
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            error = quoted + "net/url: invalid control character in URL";
            return false;
        }
    }
    std::string_view rest = text;
    // The fragment goes first because it may itself contain "?" or ":". "/a?b#c?d" has query "b"
    // and fragment "c?d".
    size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string_view frag = rest.substr(hash + 1);
        std::string decoded;
        if (!unescape(frag, Mode::Fragment, decoded, error)) {
            error = quoted + error;
            return false;
        }
        u.fragment = std::string(frag);
        u.hasFragment = true;
        rest = rest.substr(0, hash);
    }
    // Scheme: letters first, then letters, digits, "+", "-", "."; a colon ends it.
    for (size_t i = 0; i < rest.size(); ++i) {
        // The scan stops at the first character a scheme cannot contain, so "/a:b" has no scheme.
        // "localhost:8080" does have one: scheme "localhost" with opaque text "8080", and an empty
        // host.
        unsigned char c = static_cast<unsigned char>(rest[i]);
        if (c == ':') {
            if (i == 0) {
                error = quoted + "missing protocol scheme";
                return false;
            }
            u.scheme = lower(rest.substr(0, i));
            rest = rest.substr(i + 1);
            break;
        }
        if (!isSchemeChar(c, i == 0)) break;
    }
    size_t q = rest.find('?');
    if (q != std::string_view::npos) {
        // The query is kept without any escape check, so a stray "%" in it does not fail the
        // parse.
        u.query = std::string(rest.substr(q + 1));
        u.hasQuery = true;
        rest = rest.substr(0, q);
    }
    if (!u.scheme.empty() && !rest.empty() && rest.front() != '/') {
        u.opaque = std::string(rest);
        out = u;
        return true;
    }
    if (rest.empty() && !u.scheme.empty()) {
        out = u;
        return true;
    }
    // Reached without a scheme, for example by "1a:b", whose leading digit ended the scan. A colon
    // after the first slash, as in "/a:b", is allowed.
    if (u.scheme.empty()) {
        size_t colon = rest.find(':');
        size_t slash = rest.find('/');
        if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
            error = quoted + "first path segment in URL cannot contain colon";
            return false;
        }
    }
    // This also matches scheme-less "//host/path". The path keeps its leading slash, and is empty
    // when no slash follows the authority.
    if (rest.substr(0, 2) == "//") {
        std::string_view authAndPath = rest.substr(2);
        size_t slash = authAndPath.find('/');
        std::string_view auth = authAndPath.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : authAndPath.substr(slash);
        u.hasAuthority = true;
        if (!parseAuthority(auth, u, error)) {
            error = quoted + error;
            return false;
        }
    }
    std::string decoded;
    if (!unescape(rest, Mode::Path, decoded, error)) {
        error = quoted + error;
        return false;
    }
    u.path = std::string(rest);
    out = u;
    return true;
}

// An empty port adds no colon, so "example.com:" comes back as "example.com".
std::string Url::hostPort() const {
    std::string h = ipv6 ? "[" + host + "]" : host;
    if (!port.empty()) h += ":" + port;
    return h;
}

std::string Url::toString() const {
    std::string out;
    if (!opaque.empty()) {
        out = scheme + ":" + opaque;
    } else {
        if (!scheme.empty()) out += scheme + ":";
        if (!scheme.empty() || !host.empty() || !userinfo.empty() || hasAuthority) {
            if (!host.empty() || !path.empty() || !userinfo.empty() || hasAuthority) out += "//";
            if (!userinfo.empty()) out += userinfo + "@";
            if (ipv6) {
                out += "[" + host + "]";
            } else {
                out += escape(host, Mode::Host);
            }
            if (!port.empty()) out += ":" + port;
        }
        std::string p;
        if (validEncoded(path, Mode::Path)) {
            p = path;
        } else {
            // Decoding before escaping avoids double-encoding: "/a b%20c" becomes "/a b c" and
            // then "/a%20b%20c", not "%2520". The result can be ignored for a path from parseUrl,
            // which passed the same check.
            std::string decoded, err;
            unescape(path, Mode::Path, decoded, err);
            p = escape(decoded, Mode::Path);
        }
        if (!p.empty() && p.front() != '/' && !host.empty()) out += "/";
        out += p;
    }
    if (hasQuery) out += "?" + query;
    // An empty fragment is dropped along with its "#", whereas an empty query keeps its "?".
    if (hasFragment && !fragment.empty()) {
        if (validEncoded(fragment, Mode::Fragment)) {
            out += "#" + fragment;
        } else {
            std::string decoded, err;
            unescape(fragment, Mode::Fragment, decoded, err);
            out += "#" + escape(decoded, Mode::Fragment);
        }
    }
    return out;
}

namespace {

// Decodes one UTF-8 sequence; invalid bytes come back as themselves (one byte long).
uint32_t nextCodePoint(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Checks the bounds as well as the 10xxxxxx pattern, so a sequence cut off at the end of the
    // text falls through to the invalid case.
    auto cont = [&](size_t k) { return k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80; };
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && cont(i + 1)) {
        // Five bits come from the first byte and six from the second: C2 A0 gives (2 << 6) | 0x20
        // = 0xA0, the no-break space.
        uint32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        i += 2;
        return cp;
    }
    if ((c & 0xF0) == 0xE0 && cont(i + 1) && cont(i + 2)) {
        uint32_t cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
                      (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
        i += 3;
        return cp;
    }
    if ((c & 0xF8) == 0xF0 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
        uint32_t cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
                      ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
                      (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
        i += 4;
        return cp;
    }
    ++i;
    // 0xFFFD lies in the 0xFFF0 to 0xFFFF range of dangerousCodePoint, so malformed UTF-8 makes
    // validateExternalURL refuse the link.
    return 0xFFFD;
}

// Covers control characters, unusual spaces, zero-width characters and direction marks, which can
// hide or reorder part of a displayed link.
bool dangerousCodePoint(uint32_t cp) {
    return cp <= 0x1F || cp == 0x7F || cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202F) || cp == 0x205F || (cp >= 0x2060 && cp <= 0x2064) ||
           (cp >= 0x206A && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF || (cp >= 0xFFF0 && cp <= 0xFFFF);
}

}  // namespace

bool validateExternalURL(std::string_view url, std::string& normalized, std::string& error) {
    if (url.find('\0') != std::string_view::npos) {
        error = "null bytes not allowed in URL";
        return false;
    }
    for (size_t i = 0; i < url.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        // A tab passes this loop but not parseUrl, so it is reported as an invalid URL format
        // instead of by position.
        if (c < 32 && c != '\t') {
            char buf[64];
            std::snprintf(buf, sizeof buf, "control character at position %zu not allowed", i);
            error = buf;
            return false;
        }
    }
    Url u;
    std::string parseError;
    if (!parseUrl(url, u, parseError)) {
        error = "invalid URL format: " + parseError;
        return false;
    }
    // parseUrl has lower-cased the scheme, so "JavaScript:" is caught too. Schemes not listed,
    // such as mailto, pass.
    if (u.scheme.empty() || u.scheme == "javascript" || u.scheme == "data" || u.scheme == "file" ||
        u.scheme == "ftp") {
        error = "scheme not allowed";
        return false;
    }
    if ((u.scheme == "http" || u.scheme == "https") && u.host.empty()) {
        error = "missing host for " + u.scheme + " URL";
        return false;
    }
    // Searches the raw text, so query and fragment are covered too. "&" is not in the set, which
    // lets queries like "a=1&b=2" through.
    if (url.find_first_of(";|`$\\<> \t\r\n") != std::string_view::npos) {
        error = "shell metacharacters not allowed";
        return false;
    }
    for (size_t i = 0; i < url.size();) {
        if (dangerousCodePoint(nextCodePoint(url, i))) {
            error = "dangerous unicode characters not allowed";
            return false;
        }
    }
    normalized = u.toString();
    return true;
}

}  // namespace dravo::shell

/*
 * Splits a Content-Type style header value into a lowercased media type and a map of parameters.
 * parseMediaType checks the part before the first semicolon, then takes one parameter per pass
 * through consumeParam, each consumer handing back the unread remainder. Parameters with a star in
 * the name are set aside and, after the loop, decoded or joined into one plain entry per name.
 */
#include "media_type.h"

#include <cstring>

namespace dravo::shell {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// strchr also matches the terminating zero, so a NUL byte has to be excluded by hand.
bool isTSpecial(char c) { return c != '\0' && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }

bool isTokenChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && !isTSpecial(c);
}

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view consumeToken(std::string_view v, std::string_view& rest) {
    size_t i = 0;
    while (i < v.size() && isTokenChar(v[i])) ++i;
    rest = v.substr(i);
    return v.substr(0, i);
}

// A token or a quoted string; empty value with rest == v on failure.
std::string consumeValue(std::string_view v, std::string_view& rest) {
    if (v.empty()) {
        rest = v;
        return {};
    }
    if (v.front() != '"') return std::string(consumeToken(v, rest));
    std::string out;
    for (size_t i = 1; i < v.size(); ++i) {
        char c = v[i];
        if (c == '"') {
            rest = v.substr(i + 1);
            return out;
        }
        // A backslash escapes only the special characters: "a\"b" yields a"b, while "C:\dir" keeps
        // its backslash because d is not special.
        if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
            out.push_back(v[i + 1]);
            ++i;
            continue;
        }
        // A raw line break fails the quoted string just as a missing closing quote does, and
        // nothing is consumed.
        if (c == '\r' || c == '\n') break;
        out.push_back(c);
    }
    rest = v;
    return {};
}

bool consumeParam(std::string_view v, std::string& key, std::string& value, std::string_view& rest) {
    std::string_view r = trimLeft(v);
    if (r.empty() || r.front() != ';') return false;
    r = trimLeft(r.substr(1));
    std::string_view after;
    std::string_view name = consumeToken(r, after);
    if (name.empty()) return false;
    r = trimLeft(after);
    if (r.empty() || r.front() != '=') return false;
    r = trimLeft(r.substr(1));
    std::string_view after2;
    std::string val = consumeValue(r, after2);
    // An empty value alone is not an error: "" in quotes consumes two characters and is accepted,
    // whereas a failed read leaves the remainder at its full length.
    if (val.empty() && after2.size() == r.size()) return false;
    key = lower(name);
    value = std::move(val);
    rest = after2;
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool percentHexUnescape(std::string_view s, std::string& out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Two hex digits must follow the percent sign: "%41" gives 4 * 16 + 1 = 65, the letter A,
        // and a cut-off "%4" fails.
        if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0) return false;
        out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
        i += 2;
    }
    return true;
}

// Decodes charset'language'bytes, so utf-8'en'%41b becomes "Ab". The language is dropped and the
// bytes are not converted or checked against the charset.
bool decode2231(std::string_view v, std::string& out) {
    size_t a = v.find('\'');
    if (a == std::string_view::npos) return false;
    size_t b = v.find('\'', a + 1);
    if (b == std::string_view::npos) return false;
    std::string charset = lower(v.substr(0, a));
    if (charset != "us-ascii" && charset != "utf-8") return false;
    return percentHexUnescape(v.substr(b + 1), out);
}

// Accepts type/subtype and also a lone token such as "form-data"; "text/" fails for its empty
// subtype.
bool checkMediaType(std::string_view s) {
    std::string_view rest;
    std::string_view typ = consumeToken(s, rest);
    if (typ.empty()) return false;
    if (rest.empty()) return true;
    if (rest.front() != '/') return false;
    std::string_view rest2;
    std::string_view sub = consumeToken(rest.substr(1), rest2);
    return !sub.empty() && rest2.empty();
}

std::string trimBoth(std::string_view s) {
    s = trimLeft(s);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

bool parseMediaType(const std::string& value, std::string& mediaType, std::map<std::string, std::string>& params) {
    params.clear();
    std::string_view v = value;
    size_t semi = v.find(';');
    std::string_view base = v.substr(0, semi);
    mediaType = trimBoth(lower(base));
    if (!checkMediaType(mediaType)) return false;
    v = v.substr(base.size());

    std::map<std::string, std::map<std::string, std::string>> continuation;
    while (!v.empty()) {
        v = trimLeft(v);
        if (v.empty()) break;
        std::string key, val;
        std::string_view rest;
        if (!consumeParam(v, key, val, rest)) {
            if (trimBoth(v) == ";") break;  // a trailing semicolon is harmless
            return false;
        }
        std::map<std::string, std::string>* target = &params;
        size_t star = key.find('*');
        // Both "title*" and "title*0*" are grouped under "title", keeping their full names as keys
        // for the decoding below.
        if (star != std::string::npos) target = &continuation[key.substr(0, star)];
        auto it = target->find(key);
        // Repeating a parameter with the same value is allowed. On a failure here or above, params
        // may already hold earlier entries, so callers should use it only after a true return.
        if (it != target->end() && it->second != val) return false;  // duplicate parameter
        (*target)[key] = val;
        v = rest;
    }
    for (auto& [name, pieces] : continuation) {
        // The unnumbered form takes precedence over numbered pieces. If it cannot be decoded it is
        // dropped without failing the whole value.
        auto single = pieces.find(name + "*");
        if (single != pieces.end()) {
            std::string decoded;
            if (decode2231(single->second, decoded)) params[name] = decoded;
            continue;
        }
        std::string joined;
        bool valid = false;
        // Pieces are joined by number, not by position in the header, and the first gap ends the
        // join: with *0 and *2 present, only *0 is used.
        for (int n = 0;; ++n) {
            std::string simple = name + "*" + std::to_string(n);
            auto p = pieces.find(simple);
            if (p != pieces.end()) {
                valid = true;
                joined += p->second;
                continue;
            }
            auto e = pieces.find(simple + "*");
            if (e == pieces.end()) break;
            valid = true;
            std::string decoded;
            // Only piece 0 carries the charset and language prefix; later encoded pieces are plain
            // percent escapes. So title*0=ab with title*1*=%20c gives "ab c".
            if (n == 0) {
                if (decode2231(e->second, decoded)) joined += decoded;
            } else if (percentHexUnescape(e->second, decoded)) {
                joined += decoded;
            }
        }
        // The joined value replaces a plain parameter of the same name, if there was one.
        if (valid) params[name] = joined;
    }
    return true;
}

}  // namespace dravo::shell

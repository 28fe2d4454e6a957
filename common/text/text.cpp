/*
 * Stateless helpers that trim, compare, split, parse and quote text; letter case is folded for
 * ASCII only, and the number parsers accept a text only when it is used up to its last character.
 */
#include "text.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace dravo {

// The result points into the caller's text and must not outlive it; trim makes an owned copy. Text
// of blanks alone gives an empty view. For " a b " b is 1 and e is 3, so 3 characters remain.
std::string_view trimView(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

std::string trim(std::string_view s) { return std::string(trimView(s)); }

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a suffix longer
    // than the text.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Gives one part more than there are separators: "a,,b" becomes "a", "" and "b", and empty text
// becomes one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::optional<int64_t> parseInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    // from_chars reads a minus sign but no plus, so a leading plus is dropped first.
    if (digits.front() == '+') digits.remove_prefix(1);
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // A number beyond int64_t sets ec, and for "12x" ptr stops at the x; both give nullopt.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    return v;
}

std::optional<double> parseDouble(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string copy(s);
    char* end = nullptr;
    // strtod does not clear errno on success, so an old ERANGE would look like a failure below.
    errno = 0;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || errno == ERANGE) return std::nullopt;
    if (copy.front() == ' ' || copy.front() == '\t') return std::nullopt;
    return v;
}

std::string quotedText(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    // Unsigned, so bytes from 0x80 up are not taken for control characters and are copied
    // unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

}  // namespace dravo

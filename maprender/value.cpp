/*
 * Turns CSS-style colour text into channels of 0..1 and gives values their equality, type names
 * and text form. Colour text enters at parseColor, which trims it and tries the '#' form, the word
 * transparent, the name table and last the functional syntax; text that fits none gives nullopt.
 * Table names go through the same hex parser as '#' text. toText leans on formatNumber for numbers
 * and colour channels, and calls itself for list elements, so nested arrays end up in one string.
 */
#include "value.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace dravo::maprender {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Narrows the view without copying, so the result lives only as long as the text behind s.
// std::isspace is undefined for negative char values, hence the casts.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<Color> parseHex(std::string_view hex) {
    int n = static_cast<int>(hex.size());
    // Length alone picks the form: 3 or 4 digits mean one per channel, 6 or 8 mean two, and 4 and
    // 8 include alpha.
    if (n != 3 && n != 4 && n != 6 && n != 8) return std::nullopt;
    std::array<int, 8> d{};
    for (int i = 0; i < n; ++i) {
        d[i] = hexDigit(hex[i]);
        if (d[i] < 0) return std::nullopt;
    }
    Color c;
    if (n <= 4) {
        // Times 17 repeats the digit: '8' gives 136, the same as "88" (8*16+8).
        c.r = d[0] * 17 / 255.0;
        c.g = d[1] * 17 / 255.0;
        c.b = d[2] * 17 / 255.0;
        c.a = n == 4 ? d[3] * 17 / 255.0 : 1.0;
    } else {
        c.r = (d[0] * 16 + d[1]) / 255.0;
        c.g = (d[2] * 16 + d[3]) / 255.0;
        c.b = (d[4] * 16 + d[5]) / 255.0;
        c.a = n == 8 ? (d[6] * 16 + d[7]) / 255.0 : 1.0;
    }
    return c;
}

// One numeric argument of a functional colour; percentages are returned as fractions with pct set.
bool parseNumber(std::string_view s, double& out, bool& pct) {
    s = trim(s);
    pct = !s.empty() && s.back() == '%';
    if (pct) s.remove_suffix(1);
    if (s.empty()) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars stops at the first character it can't use, so the end check rejects "12px"; it
    // also accepts "inf" and "nan", which isfinite turns away.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(out)) return false;
    if (pct) out /= 100.0;
    return true;
}

double hueToRgb(double p, double q, double t) {
    // One wrap is enough: h is within 0..1 and the callers shift it by at most a third.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

std::optional<Color> parseFunctional(std::string_view name, std::string_view args) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Running one step past the end pushes the last argument, which has no comma after it.
    for (size_t i = 0; i <= args.size(); ++i) {
        if (i == args.size() || args[i] == ',') {
            parts.push_back(args.substr(start, i - start));
            start = i + 1;
        }
    }
    bool wantAlpha = name == "rgba" || name == "hsla";
    // The exact count also keeps the loop below inside the four slots of v and pct.
    if (parts.size() != (wantAlpha ? 4u : 3u)) return std::nullopt;
    double v[4] = {0, 0, 0, 1};
    bool pct[4] = {false, false, false, false};
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parseNumber(parts[i], v[i], pct[i])) return std::nullopt;
    Color c;
    c.a = std::clamp(v[3], 0.0, 1.0);
    if (name[0] == 'r') {
        for (int i = 0; i < 3; ++i) {
            // Percentages are already fractions, so 50% stays 0.5 while a plain 128 becomes
            // 128/255.
            double x = pct[i] ? v[i] : v[i] / 255.0;
            (&c.r)[i] = std::clamp(x, 0.0, 1.0);
        }
        return c;
    }
    if (pct[0] || !pct[1] || !pct[2]) return std::nullopt;
    double h = std::fmod(v[0], 360.0);
    // fmod keeps the sign: a hue of -30 stays -30 and becomes 330 here.
    if (h < 0) h += 360;
    h /= 360.0;
    double s = std::clamp(v[1], 0.0, 1.0), l = std::clamp(v[2], 0.0, 1.0);
    if (s == 0) {
        c.r = c.g = c.b = l;
        return c;
    }
    // q and p are the highest and lowest channel levels. For s=1, l=0.5 they are 1 and 0, and hue
    // 0 then gives pure red.
    double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    double p = 2 * l - q;
    c.r = hueToRgb(p, q, h + 1.0 / 3);
    c.g = hueToRgb(p, q, h);
    c.b = hueToRgb(p, q, h - 1.0 / 3);
    return c;
}

struct NamedColor {
    const char* name;
    const char* hex;
};
constexpr NamedColor kNamed[] = {
    {"black", "000000"}, {"white", "ffffff"}, {"red", "ff0000"},    {"green", "008000"},  {"blue", "0000ff"},
    {"yellow", "ffff00"}, {"orange", "ffa500"}, {"gray", "808080"}, {"grey", "808080"},  {"silver", "c0c0c0"},
    {"navy", "000080"},  {"teal", "008080"},  {"purple", "800080"}, {"maroon", "800000"}, {"olive", "808000"},
    {"lime", "00ff00"},  {"aqua", "00ffff"},  {"fuchsia", "ff00ff"},
};

}  // namespace

std::optional<Color> parseColor(std::string_view text) {
    std::string_view s = trim(text);
    if (s.empty()) return std::nullopt;
    if (s[0] == '#') return parseHex(s.substr(1));
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    if (lower == "transparent") return Color{0, 0, 0, 0};
    for (const auto& n : kNamed)
        if (lower == n.name) return parseHex(n.hex);
    auto open = lower.find('(');
    if (open == std::string::npos || lower.back() != ')') return std::nullopt;
    std::string name = std::string(trim(std::string_view(lower).substr(0, open)));
    if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla") return std::nullopt;
    // "rgb(1,2,3)" has 10 characters with '(' at 3, so 10-3-2 = 5 characters remain: "1,2,3".
    return parseFunctional(name, std::string_view(lower).substr(open + 1, lower.size() - open - 2));
}

bool operator==(const Value& a, const Value& b) {
    if (a.v.index() != b.v.index()) return false;
    // Lists are held by shared pointer, and comparing the variants would compare addresses; two
    // equal lists built apart need this element-wise test.
    if (auto l = a.asList()) {
        const ValueList* r = b.asList();
        return l->size() == r->size() && std::equal(l->begin(), l->end(), r->begin());
    }
    if (a.isError()) return a.errorMessage() == b.errorMessage();
    return a.v == b.v;
}

std::string typeName(const Value& v) {
    // The numbers follow the order of the alternatives in Value::v, so reordering the variant
    // means changing this switch too.
    switch (v.v.index()) {
        case 0: return "null";
        case 1: return "boolean";
        case 2: return "number";
        case 3: return "string";
        case 4: return "color";
        case 5: return "array";
        default: return "error";
    }
}

std::string formatNumber(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    if (d == std::floor(d) && std::fabs(d) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d);
        // "%.0f" prints negative zero as "-0".
        return buf == std::string("-0") ? "0" : buf;
    }
    char buf[40];
    // Takes the shortest precision that reads back as the same double: 0.1 stops at 6 digits, and
    // 17 are enough for any finite double.
    for (int prec = 6; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

std::string toText(const Value& v) {
    if (v.isNull()) return "";
    if (auto b = v.asBool()) return *b ? "true" : "false";
    if (auto d = v.asNumber()) return formatNumber(*d);
    if (auto s = v.asString()) return *s;
    if (auto c = v.asColor()) {
        return "rgba(" + formatNumber(std::round(c->r * 255)) + "," + formatNumber(std::round(c->g * 255)) + "," +
               formatNumber(std::round(c->b * 255)) + "," + formatNumber(c->a) + ")";
    }
    if (auto l = v.asList()) {
        std::string out = "[";
        for (size_t i = 0; i < l->size(); ++i) {
            if (i) out += ",";
            const Value& e = (*l)[i];
            out += e.asString() ? "\"" + *e.asString() + "\"" : toText(e);
        }
        return out + "]";
    }
    // errorMessage throws for any other alternative, so this has to stay after all the other
    // tests.
    return v.errorMessage();
}

}  // namespace dravo::maprender

/*
 * Turns release JSON into a Release and decides which of two version texts is later. parseRelease
 * fills a local Release through the read helpers, which return true for an absent or null key and
 * false with a message for a wrong type. The result reaches the caller's object once the whole
 * document has been read. isNewer rests on parseSemver, which reads each dotted part with
 * leadingInt. No state is kept between calls.
 */
#include "release.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace dravo::updater {

using nlohmann::json;

namespace {

const char* typeName(const json& v) { return v.type_name(); }

// Leaves out as it was when the key is absent or null. The where prefix goes before the key in the
// message, as in "asset name is number, not a string".
bool readString(const json& obj, const char* key, std::string& out, std::string& error, const char* where) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_string()) {
        error = std::string("cannot decode release: ") + where + key + " is " + typeName(*it) + ", not a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool readBool(const json& obj, const char* key, bool& out, std::string& error) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    if (!it->is_boolean()) {
        error = std::string("cannot decode release: ") + key + " is " + typeName(*it) + ", not a boolean";
        return false;
    }
    out = it->get<bool>();
    return true;
}

bool readInt64(const json& obj, const char* key, int64_t& out, std::string& error, const char* where) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return true;
    // The library counts unsigned values as integers too, so the second test leaves signed ones
    // here. Its parser stores -1 as signed but 1234 as unsigned, which takes the next branch.
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<int64_t>();
        return true;
    }
    // The range check comes before the cast, which would otherwise turn 18446744073709551615 into
    // -1.
    if (it->is_number_unsigned() && it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out = static_cast<int64_t>(it->get<uint64_t>());
        return true;
    }
    error = std::string("cannot decode release: ") + where + key + " is not a 64-bit integer";
    return false;
}

}  // namespace

bool parseRelease(std::string_view text, Release& out, std::string& error) {
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        error = std::string("cannot decode release: ") + e.what();
        return false;
    }
    Release r;
    if (doc.is_null()) {  // an explicit null is an empty document
        out = r;
        return true;
    }
    if (!doc.is_object()) {
        error = std::string("cannot decode release: the document is ") + typeName(doc) + ", not an object";
        return false;
    }
    if (!readString(doc, "tag_name", r.tagName, error, "") || !readBool(doc, "prerelease", r.prerelease, error) ||
        !readBool(doc, "draft", r.draft, error) || !readString(doc, "body", r.body, error, "") ||
        !readString(doc, "published_at", r.publishedAt, error, ""))
        return false;
    if (auto it = doc.find("assets"); it != doc.end() && !it->is_null()) {
        if (!it->is_array()) {
            error = std::string("cannot decode release: assets is ") + typeName(*it) + ", not an array";
            return false;
        }
        for (const auto& a : *it) {
            // A null element still adds an asset with default values, so positions match the JSON
            // array.
            asset item;
            if (!a.is_null()) {
                if (!a.is_object()) {
                    error = std::string("cannot decode release: an asset is ") + typeName(a) + ", not an object";
                    return false;
                }
                if (!readString(a, "name", item.name, error, "asset ") ||
                    !readString(a, "browser_download_url", item.browserDownloadURL, error, "asset ") ||
                    !readInt64(a, "size", item.size, error, "asset "))
                    return false;
            }
            r.assets.push_back(std::move(item));
        }
    }
    out = std::move(r);
    return true;
}

std::string Version(const Release& release) {
    std::string_view tag = release.tagName;
    if (!tag.empty() && tag.front() == 'v') tag.remove_prefix(1);
    return std::string(tag);
}

// The pointer refers into release.assets and is valid only while that vector lives unchanged.
const asset* AssetByName(const Release& release, std::string_view name) {
    for (const auto& a : release.assets)
        if (a.name == name) return &a;
    return nullptr;
}

namespace {

// Decimal integer at the start of the text: blanks before it and a sign are allowed, anything after
// the digits is ignored. False when there are no digits or the number does not fit.
bool leadingInt(std::string_view s, int64_t& out) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t start = i;
    uint64_t v = 0;
    // A negative number may be one larger in magnitude, because int64_t reaches
    // -9223372036854775808.
    const uint64_t limit = neg ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                               : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tested before multiplying, so v cannot wrap. With v at 922337203685477580 and a positive
        // sign, digit 7 still fits and digit 8 is refused.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    if (i == start) return false;
    out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

}  // namespace

semver parseSemver(std::string_view text) {
    semver v;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    // Cutting before the split means a dot inside a suffix, as in "3.9.0-beta.1", cannot start
    // another part.
    text = text.substr(0, text.find_first_of("-+"));
    for (size_t part = 0; part < 3; ++part) {
        size_t dot = text.find('.');
        std::string_view piece = text.substr(0, dot);
        // Returns a fresh value so that parts already read, such as the 1 of "1.x.2", do not leak
        // out.
        if (!leadingInt(piece, v.parts[part])) return semver{};
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    v.ok = true;
    return v;
}

bool isNewer(std::string_view candidate, std::string_view current) {
    semver a = parseSemver(candidate);
    semver b = parseSemver(current);
    if (!a.ok || !b.ok) return candidate > current;
    // The first differing part decides: 3.10.0 beats 3.9.9 at the second part, and the third is
    // not looked at.
    for (size_t i = 0; i < 3; ++i)
        if (a.parts[i] != b.parts[i]) return a.parts[i] > b.parts[i];
    return false;
}

}  // namespace dravo::updater

/*
 * Turns a request body into typed values for the routes. The constructor decodes once and keeps
 * the JSON tree; each reader then looks its member up through present(), checks the kind and
 * either writes the target or calls fail(). A body that is not an object makes every lookup come
 * back empty, so the readers succeed without writing and ok() stays true. Callers therefore have
 * to check parsed() as well as ok().
 */
#include "http/body_reader.h"

#include <cmath>

#include "text/text.h"

namespace dravo::httpd {
namespace {

// The optional readers: an absent (or null) member leaves `out` empty, a present one reads like the plain
// reader and fails like it.
template <class T, class Read>
bool readOptional(bool present, std::optional<T>& out, Read read) {
    if (!present) return true;
    T v{};
    // The value is read into a local first, so a failed read leaves `out` as it was.
    if (!read(v)) return false;
    out = std::move(v);
    return true;
}

}  // namespace

BodyReader::BodyReader(nlohmann::json value, BodyStyle style) : value_(std::move(value)), style_(style) {
    parsed_ = value_.is_object();
}

BodyReader::BodyReader(const Request& req, BodyStyle style) : style_(style) {
    try {
        value_ = nlohmann::json::parse(req.body);
    } catch (const nlohmann::json::exception& e) {
        decodeError_ = e.what();
        // A discarded value is not an object, so parsed() turns false below. A body such as [1]
        // also ends with parsed() false, but with an empty decodeError(), because it is valid
        // JSON.
        value_ = nlohmann::json::value_t::discarded;
    }
    parsed_ = value_.is_object();
}

const nlohmann::json* BodyReader::member(const nlohmann::json& object, std::string_view name, BodyStyle style) {
    if (!object.is_object()) return nullptr;
    auto exact = object.find(std::string(name));
    if (exact != object.end()) return &*exact;
    if (!style.anyCaseNames) return nullptr;
    // Keys are stored sorted, so among several spellings the first in byte order wins: asked for
    // "Lat", a body with "lat" and "LAT" gives "LAT". The pointer refers into `object` and lives
    // no longer than it.
    for (auto it = object.begin(); it != object.end(); ++it)
        if (iequals(it.key(), name)) return &it.value();
    return nullptr;
}

const nlohmann::json* BodyReader::find(std::string_view name) const {
    return parsed_ ? member(value_, name, style_) : nullptr;
}

const nlohmann::json* BodyReader::present(std::string_view name) const {
    const auto* v = find(name);
    return v && !v->is_null() ? v : nullptr;
}

bool BodyReader::has(std::string_view name) const { return present(name) != nullptr; }

// Returns false in both cases, so a reader can record the failure and report it in one return
// statement.
bool BodyReader::fail(std::string_view name, std::string_view expected) {
    if (!error_.empty()) return false;
    failedMember_ = std::string(name);
    error_ = failedMember_ + ": expected " + std::string(expected);
    return false;
}

bool BodyReader::asInteger(const nlohmann::json& v, int64_t& out, BodyStyle style) {
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 5.0 passes as 5 and 5.5 is refused. The bound lies just under 2^53 (about 9.007e15), up
        // to which a double holds each whole number exactly, and it keeps the cast within int64_t.
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    if (style.booleansAsIntegers && v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    return false;
}

bool BodyReader::asNumber(const nlohmann::json& v, double& out) {
    if (!v.is_number()) return false;
    double d = v.get<double>();
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
}

bool BodyReader::text(std::string_view name, std::string& out) {
    const auto* v = present(name);
    if (!v) return true;
    if (!v->is_string()) return fail(name, "text");
    out = v->get<std::string>();
    return true;
}

bool BodyReader::text(std::string_view name, std::optional<std::string>& out) {
    return readOptional(has(name), out, [&](std::string& v) { return text(name, v); });
}

bool BodyReader::number(std::string_view name, double& out) {
    const auto* v = present(name);
    if (!v) return true;
    return asNumber(*v, out) || fail(name, "number");
}

bool BodyReader::number(std::string_view name, std::optional<double>& out) {
    return readOptional(has(name), out, [&](double& v) { return number(name, v); });
}

bool BodyReader::integer(std::string_view name, int64_t& out) {
    const auto* v = present(name);
    if (!v) return true;
    return asInteger(*v, out, style_) || fail(name, "integer");
}

bool BodyReader::integer(std::string_view name, std::optional<int64_t>& out) {
    return readOptional(has(name), out, [&](int64_t& v) { return integer(name, v); });
}

bool BodyReader::flag(std::string_view name, bool& out) {
    const auto* v = present(name);
    if (!v) return true;
    if (v->is_boolean()) out = v->get<bool>();
    else if (v->is_number()) out = v->get<double>() != 0;
    else return fail(name, "boolean");
    return true;
}

const nlohmann::json* BodyReader::array(std::string_view name) {
    const auto* v = present(name);
    if (!v) return nullptr;
    if (!v->is_array()) {
        fail(name, "array");
        return nullptr;
    }
    return v;
}

}  // namespace dravo::httpd

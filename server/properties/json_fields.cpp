#include "properties/json_fields.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "text/text.h"

namespace dravo::fields {

const nlohmann::json* find(const nlohmann::json& obj, std::string_view name) {
    if (!obj.is_object()) return nullptr;
    auto exact = obj.find(std::string(name));
    if (exact != obj.end()) return &*exact;
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (iequals(it.key(), name)) return &it.value();
    return nullptr;
}

const nlohmann::json* findAny(const nlohmann::json& obj, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (const auto* v = find(obj, n)) return v;
    return nullptr;
}

bool present(const nlohmann::json& obj, std::string_view name) {
    const auto* v = find(obj, name);
    return v && !v->is_null();
}

bool asInt(const nlohmann::json& v, int64_t& out) {
    if (v.is_number_integer()) {
        out = v.get<int64_t>();
        return true;
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
        return true;
    }
    return false;
}

bool asDouble(const nlohmann::json& v, double& out) {
    if (!v.is_number()) return false;
    out = v.get<double>();
    return std::isfinite(out);
}

bool asText(const nlohmann::json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool readInt(const nlohmann::json& obj, std::string_view name, int64_t& out) {
    const auto* v = find(obj, name);
    if (!v || v->is_null()) return true;
    return asInt(*v, out);
}

bool readDouble(const nlohmann::json& obj, std::string_view name, double& out) {
    const auto* v = find(obj, name);
    if (!v || v->is_null()) return true;
    return asDouble(*v, out);
}

bool readText(const nlohmann::json& obj, std::string_view name, std::string& out) {
    const auto* v = find(obj, name);
    if (!v || v->is_null()) return true;
    return asText(*v, out);
}

bool readOptionalInt(const nlohmann::json& obj, std::string_view name, std::optional<int64_t>& out) {
    const auto* v = find(obj, name);
    if (!v || v->is_null()) return true;
    int64_t n = 0;
    if (!asInt(*v, n)) return false;
    out = n;
    return true;
}

std::string coord(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

std::string propertyEntityId(double lat, double lng) { return coord(lat) + "," + coord(lng); }

bool parse(std::string_view text, nlohmann::json& out, std::string& error) {
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace dravo::fields

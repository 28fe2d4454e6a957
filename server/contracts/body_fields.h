#pragma once
// Typed reads of optional request members: absent or null leaves the output alone; a member of the wrong
// type makes the read fail (the caller answers 400).
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace dravo::contracts::body {

inline bool text(const nlohmann::json& b, const char* key, std::optional<std::string>& out) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

inline bool number(const nlohmann::json& b, const char* key, std::optional<double>& out) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

inline bool integer(const nlohmann::json& b, const char* key, std::optional<int64_t>& out) {
    auto it = b.find(key);
    if (it == b.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
        out = it->get<int64_t>();
        return true;
    }
    if (it->is_number_float()) {
        double d = it->get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9e15) return false;
        out = static_cast<int64_t>(d);
        return true;
    }
    return false;
}

}  // namespace dravo::contracts::body

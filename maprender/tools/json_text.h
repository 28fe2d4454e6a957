/*
 * Prints a JSON value by walking it recursively and appending to one string; brackets and
 * separators are written here, and scalars are left to dump().
 */
#pragma once
// One-line JSON with ", " and ": " between items, the form the developer tools print.
#include <nlohmann/json.hpp>
#include <string>

namespace dravo::maprender::tools {

template <class J>
void appendJson(const J& j, std::string& out) {
    if (j.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            // The key is wrapped as a JSON string to get quotes and escapes. Invalid UTF-8 becomes
            // U+FFFD, where the default handler would throw.
            out += J(it.key()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            out += ": ";
            appendJson(it.value(), out);
        }
        out += '}';
    } else if (j.is_array()) {
        out += '[';
        for (size_t i = 0; i < j.size(); ++i) {
            if (i) out += ", ";
            appendJson(j[i], out);
        }
        out += ']';
    } else {
        out += j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

template <class J>
std::string jsonText(const J& j) {
    std::string out;
    appendJson(j, out);
    return out;
}

}  // namespace dravo::maprender::tools

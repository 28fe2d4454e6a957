#pragma once
// Writing text with parts of it replaced: escapes and "{{key}}" placeholders.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dravo {

// A character and the text written in its place.
struct Replacement {
    char from;
    const char* to;
};
// Appends `s` to `out` with each character that `table` names written as its replacement.
void appendReplaced(std::string& out, std::string_view s, std::initializer_list<Replacement> table);

// `body` with its "{{key}}" placeholders filled in one pass: `fill(key, out)` appends the value of a key it
// knows and says whether it did. An unknown placeholder is copied as written; the scan then goes on after
// its "}}", or, with `rescanUnknown`, right after its "{{" (so that "{{a {{b}}" still fills "{{b}}").
using PlaceholderFill = std::function<bool(std::string_view key, std::string& out)>;
std::string fillPlaceholders(std::string_view body, const PlaceholderFill& fill, bool rescanUnknown = false);

}  // namespace dravo

/*
 * Turns trimmed text into a whole number; "3.5" gives nullopt.
 */
#include "db/record.h"

#include "text/text.h"

namespace dravo::db {

std::optional<int64_t> numericTextNumber(const std::string& text) {
    std::string t = trim(text);
    // Tried first because doubles lose integer precision above 2^53.
    if (auto v = parseInt(t)) return v;
    if (auto d = parseDouble(t); d && *d == static_cast<double>(static_cast<int64_t>(*d)))
        return static_cast<int64_t>(*d);
    return std::nullopt;
}

}  // namespace dravo::db

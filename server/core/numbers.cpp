/*
 * Turns doubles into JSON numbers and into texts, each function working from its argument alone.
 */
#include "core/numbers.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace dravo::server {

nlohmann::ordered_json wholeNumber(double value) {
    // Whole values within the exactly representable range go out as integers.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value)) return 0;
    return value;
}

std::string amountText(double value) {
    char buf[64];
    // This rounds and does not cut: 1499.7 gives "1500".
    std::snprintf(buf, sizeof buf, "%.0f", value);
    return buf;
}

std::string coordinateText(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", value);
    return buf;
}

}  // namespace dravo::server

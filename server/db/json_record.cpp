#include "db/json_record.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace dravo::db::record {

using nlohmann::ordered_json;

ordered_json number(double value) {
    // Whole values within the exactly representable range go out as integers.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9007199254740992.0)
        return static_cast<int64_t>(value);
    if (!std::isfinite(value)) return 0;
    return value;
}

ordered_json num(Statement& row, int col) { return number(row.f64(col)); }

ordered_json nullString(const std::string& value, bool valid) {
    ordered_json o;
    o["String"] = valid ? value : std::string();
    o["Valid"] = valid;
    return o;
}

ordered_json nullString(Statement& row, int col) { return nullString(row.text(col), !row.isNull(col)); }

void putIfNotEmpty(ordered_json& rec, const char* key, const std::string& value) {
    if (!value.empty()) rec[key] = value;
}

void putIfNotZero(ordered_json& rec, const char* key, int64_t value) {
    if (value != 0) rec[key] = value;
}

void putIfNotZero(ordered_json& rec, const char* key, double value) {
    if (value != 0) rec[key] = number(value);
}

void putIfTrue(ordered_json& rec, const char* key, bool value) {
    if (value) rec[key] = true;
}

}  // namespace dravo::db::record

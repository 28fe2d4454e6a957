/*
 * Builds JSON members from column values; ordered_json keeps members in the order they are added,
 * so the order of calls fixes the record's layout.
 */
#include "db/json_record.h"

#include "core/numbers.h"

#include <nlohmann/json.hpp>

namespace dravo::db::record {

using nlohmann::ordered_json;

ordered_json number(double value) { return server::wholeNumber(value); }

ordered_json num(Statement& row, int col) { return number(row.f64(col)); }

ordered_json nullString(const std::string& value, bool valid) {
    ordered_json o;
    o["String"] = valid ? value : std::string();
    o["Valid"] = valid;
    return o;
}

// The NULL flag is passed apart from the text because both read as "": a stored empty text gives
// Valid true, a NULL gives Valid false.
ordered_json nullString(Statement& row, int col) { return nullString(row.text(col), !row.isNull(col)); }

void putIfNotEmpty(ordered_json& rec, const char* key, const std::string& value) {
    if (!value.empty()) rec[key] = value;
}

void putIfNotZero(ordered_json& rec, const char* key, int64_t value) {
    if (value != 0) rec[key] = value;
}

// Tests the raw value, before number() converts it.
void putIfNotZero(ordered_json& rec, const char* key, double value) {
    if (value != 0) rec[key] = number(value);
}

void putIfTrue(ordered_json& rec, const char* key, bool value) {
    if (value) rec[key] = true;
}

}  // namespace dravo::db::record

#pragma once
// Helpers for writing JSON records from result rows, members in the record's fixed order.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/database.h"

namespace dravo::db::record {

// server::wholeNumber, under the name the record helpers use.
nlohmann::ordered_json number(double value);

// Column readers: NULL reads as 0 / "".
inline int64_t i64(Statement& row, int col) { return row.i64(col); }
nlohmann::ordered_json num(Statement& row, int col);  // number() of the column
inline std::string text(Statement& row, int col) { return row.text(col); }

// {"String": text, "Valid": not NULL} — how "paid_date" of commissions and salaries is sent.
nlohmann::ordered_json nullString(Statement& row, int col);
nlohmann::ordered_json nullString(const std::string& value, bool valid);

// Members left out when empty: text when "", numbers when 0, booleans when false.
void putIfNotEmpty(nlohmann::ordered_json& rec, const char* key, const std::string& value);
void putIfNotZero(nlohmann::ordered_json& rec, const char* key, int64_t value);
void putIfNotZero(nlohmann::ordered_json& rec, const char* key, double value);
void putIfTrue(nlohmann::ordered_json& rec, const char* key, bool value);

}  // namespace dravo::db::record

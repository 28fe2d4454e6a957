#pragma once
// Record descriptions: one table of columns per entity, from which come the SELECT list, the row reader
// (row -> struct) and the JSON writer (struct -> record), so that every place that reads or sends the
// entity agrees on its columns, its keys and their order. The owning area defines the table once; lists,
// single reads, the history file, the archive mirror, revert and the export all reuse it.
//
//   struct Zone { int64_t id = 0; std::string name; double area = 0; };
//   const db::Record<Zone> kZone = {
//       {"id", "$id", &Zone::id},
//       {"name", "$name", &Zone::name},
//       {"area", "COALESCE($area,0)", &Zone::area, db::Send::Whole},
//   };
//   kZone.select("z")            -> "z.id, z.name, COALESCE(z.area,0)"
//   kZone.read(row)              -> Zone
//   kZone.json(zone)             -> {"id":1,"name":"...","area":12}
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/numbers.h"
#include "db/database.h"
#include "text/text.h"

namespace dravo::db {

// How a member is sent in the JSON record.
enum class Send {
    Plain,       // as it is (a double keeps its fraction: 0.0)
    Whole,       // a double without a fraction goes out as an integer ("1500000", not "1500000.0")
    IfSet,       // left out when "", 0 or false
    WholeIfSet,  // Whole, left out when 0
    TrimIfSet,   // a text with its surrounding white space removed, left out when nothing remains
    Never,       // read from the row but not sent
};

// How the JSON writer sends the members marked Whole: as described, or as stored (a double keeps its
// fraction), for the places whose clients have always received the stored numbers.
enum class Numbers { AsDescribed, AsStored };

// A text column whose NULL is kept apart from "" ({"String": text, "Valid": not NULL} on the wire).
struct NullableText {
    std::string text;
    bool valid = false;
};

// A whole number coded as text in its column (melk.Type): sent as the number it holds, 0 when none.
struct NumericText {
    std::string text;
    NumericText() = default;
    NumericText(std::string t) : text(std::move(t)) {}  // NOLINT: holds the stored text as it is
    NumericText(const char* t) : text(t) {}             // NOLINT
};

// The whole number a NumericText holds ("3", " 3 ", "3.0"), nullopt when it holds none; 0 for none.
std::optional<int64_t> numericTextNumber(const std::string& text);
inline int64_t numericTextValue(const std::string& text) { return numericTextNumber(text).value_or(0); }

template <class T>
struct Field {
    using Member = std::variant<int64_t T::*, double T::*, std::string T::*, bool T::*, NullableText T::*,
                                NumericText T::*, std::optional<int64_t> T::*>;
    std::string_view key;  // JSON key
    std::string_view sql;  // SQL expression; each "$" stands for the table alias and its dot ("c.")
    Member member;
    Send send = Send::Plain;
};

template <class T>
class Record {
public:
    Record(std::initializer_list<Field<T>> fields) : fields_(fields) {}

    const std::vector<Field<T>>& fields() const { return fields_; }
    int size() const { return static_cast<int>(fields_.size()); }

    // The SELECT list, "$" replaced by `alias` + "." (or by nothing without an alias). The members named in
    // `blank` are selected as '' (a column the table lacks, a join the statement does not make).
    std::string select(std::string_view alias = {}, const std::vector<std::string_view>& blank = {}) const {
        std::string out;
        for (const auto& f : fields_) {
            if (!out.empty()) out += ", ";
            if (std::find(blank.begin(), blank.end(), f.key) != blank.end()) {
                out += "''";
                continue;
            }
            for (char c : f.sql) {
                if (c != '$') out += c;
                else if (!alias.empty()) (out += alias) += '.';
            }
        }
        return out;
    }

    // The row's columns first .. first + size() - 1, in table order. NULL reads as 0 / "" (and as an
    // empty optional or an invalid NullableText).
    T read(const Statement& row, int first = 0) const {
        T out{};
        int col = first;
        for (const auto& f : fields_) {
            std::visit([&](auto member) { readInto(row, col, out.*member); }, f.member);
            ++col;
        }
        return out;
    }

    // The record, members in table order.
    nlohmann::ordered_json json(const T& value, Numbers numbers = Numbers::AsDescribed) const {
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        for (const auto& f : fields_) {
            if (f.send == Send::Never) continue;
            std::visit([&](auto member) { put(out, f, value.*member, numbers); }, f.member);
        }
        return out;
    }

    // The record of the row's columns first .. (read, then written).
    nlohmann::ordered_json rowJson(const Statement& row, int first = 0) const { return json(read(row, first)); }

    // The field sent under `key`, or null.
    const Field<T>* field(std::string_view key) const {
        for (const auto& f : fields_)
            if (f.key == key) return &f;
        return nullptr;
    }

private:
    static void readInto(const Statement& row, int col, int64_t& v) { v = row.i64(col); }
    static void readInto(const Statement& row, int col, double& v) { v = row.f64(col); }
    static void readInto(const Statement& row, int col, std::string& v) { v = row.text(col); }
    static void readInto(const Statement& row, int col, bool& v) { v = row.i64(col) != 0; }
    static void readInto(const Statement& row, int col, NumericText& v) { v.text = row.text(col); }
    static void readInto(const Statement& row, int col, NullableText& v) {
        v.valid = !row.isNull(col);
        v.text = row.text(col);
    }
    static void readInto(const Statement& row, int col, std::optional<int64_t>& v) {
        if (row.isNull(col)) v.reset();
        else v = row.i64(col);
    }

    static bool skipped(const Field<T>& f, bool empty) {
        return (f.send == Send::IfSet || f.send == Send::WholeIfSet) && empty;
    }
    template <class V>
    static void put(nlohmann::ordered_json& out, const Field<T>& f, const V& v, Numbers) {
        put(out, f, v);
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, double v, Numbers numbers) {
        if (skipped(f, v == 0)) return;
        bool whole = numbers == Numbers::AsDescribed && (f.send == Send::Whole || f.send == Send::WholeIfSet);
        out[std::string(f.key)] = whole ? server::wholeNumber(v) : nlohmann::ordered_json(v);
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, int64_t v) {
        if (!skipped(f, v == 0)) out[std::string(f.key)] = v;
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, const std::string& v) {
        if (f.send == Send::TrimIfSet) {
            if (std::string t = trim(v); !t.empty()) out[std::string(f.key)] = std::move(t);
            return;
        }
        if (!skipped(f, v.empty())) out[std::string(f.key)] = v;
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, bool v) {
        if (!skipped(f, !v)) out[std::string(f.key)] = v;
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, const NumericText& v) {
        int64_t n = numericTextValue(v.text);
        if (!skipped(f, n == 0)) out[std::string(f.key)] = n;
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, const NullableText& v) {
        nlohmann::ordered_json j;
        j["String"] = v.text;
        j["Valid"] = v.valid;
        out[std::string(f.key)] = std::move(j);
    }
    static void put(nlohmann::ordered_json& out, const Field<T>& f, const std::optional<int64_t>& v) {
        if (v) out[std::string(f.key)] = *v;
        else if (f.send != Send::IfSet) out[std::string(f.key)] = nullptr;
    }

    std::vector<Field<T>> fields_;
};

}  // namespace dravo::db

#pragma once
// Values that style expressions compute and compare: null, booleans, numbers, text, colours, arrays and
// errors. An error travels as a value so one bad property never stops a render.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dravo::maprender {

// Straight (not premultiplied) colour, each channel 0..1.
struct Color {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const Color&) const = default;
};

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", rgb(), rgba(), hsl(), hsla() and a few CSS names.
std::optional<Color> parseColor(std::string_view text);

struct Value;
using ValueList = std::vector<Value>;

struct EvalError {
    std::string message;
    bool operator==(const EvalError&) const = default;
};

struct Value {
    std::variant<std::monostate, bool, double, std::string, Color, std::shared_ptr<const ValueList>, EvalError> v;

    Value() = default;
    Value(bool b) : v(b) {}
    Value(double d) : v(d) {}
    Value(int i) : v(static_cast<double>(i)) {}
    Value(int64_t i) : v(static_cast<double>(i)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(Color c) : v(c) {}
    Value(ValueList list) : v(std::make_shared<const ValueList>(std::move(list))) {}
    static Value error(std::string message) {
        Value out;
        out.v = EvalError{std::move(message)};
        return out;
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    bool isError() const { return std::holds_alternative<EvalError>(v); }
    const bool* asBool() const { return std::get_if<bool>(&v); }
    const double* asNumber() const { return std::get_if<double>(&v); }
    const std::string* asString() const { return std::get_if<std::string>(&v); }
    const Color* asColor() const { return std::get_if<Color>(&v); }
    const ValueList* asList() const {
        auto p = std::get_if<std::shared_ptr<const ValueList>>(&v);
        return p ? p->get() : nullptr;
    }
    const std::string& errorMessage() const { return std::get<EvalError>(v).message; }
};

bool operator==(const Value& a, const Value& b);

// The type name used in messages ("number", "string", ...).
std::string typeName(const Value& v);

// The text form "to-string" gives: numbers without a needless ".0", colours as rgba(...).
std::string toText(const Value& v);

// Number formatting shared by text conversion and the developer tools.
std::string formatNumber(double d);

}  // namespace dravo::maprender

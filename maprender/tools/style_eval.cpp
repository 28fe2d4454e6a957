// style-eval: evaluates style expressions, one JSON line in, one JSON line out.
//   in:  {"expression": ..., "zoom": z, "properties": {...}, "geometry-type": "Point"}
//   out: {"value": ...} or {"error": "..."}; colours print as [r, g, b, a], each from 0 to 1.
#include <iostream>
#include <string>

#include "../expression_parse.h"
#include "json_text.h"

using dravo::maprender::EvalContext;
using dravo::maprender::PropertyMapFeature;
using dravo::maprender::Value;
using nlohmann::json;

namespace {

// Any problem returns an object with "error", so one bad line does not stop those after it. Only
// "expression" is required; a missing zoom, geometry type or property map leaves the defaults in
// place.
json evaluateLine(const std::string& line) {
    // The false turns exceptions off: text that does not parse comes back as a discarded value,
    // tested next.
    json in = json::parse(line, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return {{"error", "input line is not a JSON object"}};
    auto expr = in.find("expression");
    if (expr == in.end()) return {{"error", "missing \"expression\""}};
    EvalContext ctx;
    if (auto z = in.find("zoom"); z != in.end()) {
        if (!z->is_number()) return {{"error", "\"zoom\" must be a number"}};
        ctx.zoom = z->get<double>();
    }
    PropertyMapFeature feature;
    if (auto g = in.find("geometry-type"); g != in.end()) {
        if (!g->is_string()) return {{"error", "\"geometry-type\" must be a string"}};
        feature.geometry = g->get<std::string>();
    }
    if (auto props = in.find("properties"); props != in.end()) {
        if (!props->is_object()) return {{"error", "\"properties\" must be an object"}};
        for (auto it = props->begin(); it != props->end(); ++it) {
            Value v;
            std::string err;
            if (!dravo::maprender::jsonToValue(it.value(), v, err)) return {{"error", "property \"" + it.key() + "\": " + err}};
            feature.properties.emplace_back(it.key(), std::move(v));
        }
    }
    // The context holds only a pointer, so feature must stay alive until eval has returned.
    ctx.feature = &feature;
    std::string error;
    auto e = dravo::maprender::parseExpression(*expr, dravo::maprender::ValueType::Any, error);
    if (!e) return {{"error", error}};
    Value v = e->eval(ctx);
    // An expression may parse and still fail on the data of its feature, so evaluation has an
    // error check of its own.
    if (v.isError()) return {{"error", v.errorMessage()}};
    return {{"value", dravo::maprender::valueToJson(v)}};
}

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Blank lines get no answer, so answers match the non-blank input lines in order. The \r
        // covers empty lines in files with Windows line ends.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::cout << dravo::maprender::tools::jsonText(evaluateLine(line)) << '\n';
    }
    return 0;
}

#pragma once
// Parsing of style expressions and filters from JSON. Kept apart from expression.h so that only the
// style reader and the tools see the JSON library.
#include <nlohmann/json.hpp>
#include <string>

#include "expression.h"

namespace dravo::maprender {

// nullptr with error set when the JSON is not a supported expression (unknown operators included).
ExprPtr parseExpression(const nlohmann::json& j, ValueType expected, std::string& error);

// Filters in both forms: expressions, and the older form whose first argument names a property.
ExprPtr parseFilter(const nlohmann::json& j, std::string& error);

// Whether name is an operator this renderer knows.
bool isOperator(const std::string& name);

// JSON member values as expression values (arrays become lists; objects are refused).
bool jsonToValue(const nlohmann::json& j, Value& out, std::string& error);
nlohmann::json valueToJson(const Value& v);

}  // namespace dravo::maprender

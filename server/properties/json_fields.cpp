/*
 * Forwards each read to httpd::BodyReader, with kLegacyBody for member lookup and integers;
 * asNumber is called without a rule set.
 */
#include "properties/json_fields.h"

#include "http/body_reader.h"

namespace dravo::fields {

const nlohmann::json* find(const nlohmann::json& obj, std::string_view name) {
    return httpd::BodyReader::member(obj, name, httpd::kLegacyBody);
}

bool asInt(const nlohmann::json& v, int64_t& out) { return httpd::BodyReader::asInteger(v, out, httpd::kLegacyBody); }

bool asDouble(const nlohmann::json& v, double& out) { return httpd::BodyReader::asNumber(v, out); }

}  // namespace dravo::fields

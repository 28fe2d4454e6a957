#pragma once
// Reads of logged records (the activity revert), by the rules of the older endpoints' bodies
// (httpd::kLegacyBody): member names exactly first and then without regard to case, JSON booleans as 0/1.
// Every reader fails (false) on a member of the wrong kind; an absent or null member leaves the target alone.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace dravo::fields {

// The member named `name`, or null when absent.
const nlohmann::json* find(const nlohmann::json& obj, std::string_view name);

// Kind checks for one value; whole numbers only for integers (a JSON boolean counts as 0/1).
bool asInt(const nlohmann::json& v, int64_t& out);
bool asDouble(const nlohmann::json& v, double& out);

}  // namespace dravo::fields

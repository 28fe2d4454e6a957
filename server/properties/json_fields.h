#pragma once
// Reading members of request and activity-log bodies. Member names match exactly first and then without
// regard to case, as the web UI and older clients send them both ways ("Lat" / "lat", "Name" / "name").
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
// First member found among `names`.
const nlohmann::json* findAny(const nlohmann::json& obj, std::initializer_list<std::string_view> names);

bool present(const nlohmann::json& obj, std::string_view name);

// Kind checks for one value; whole numbers only for integers (a JSON boolean counts as 0/1).
bool asInt(const nlohmann::json& v, int64_t& out);
bool asDouble(const nlohmann::json& v, double& out);
bool asText(const nlohmann::json& v, std::string& out);

bool readInt(const nlohmann::json& obj, std::string_view name, int64_t& out);
bool readDouble(const nlohmann::json& obj, std::string_view name, double& out);
bool readText(const nlohmann::json& obj, std::string_view name, std::string& out);
// Leaves `out` empty when absent or null.
bool readOptionalInt(const nlohmann::json& obj, std::string_view name, std::optional<int64_t>& out);

// "%f" of a coordinate, as used in activity entity ids and image folders.
std::string coord(double v);
// "%f,%f": a property's entity id in the activity log.
std::string propertyEntityId(double lat, double lng);

// Decodes text as a JSON value; false with the decoder's message.
bool parse(std::string_view text, nlohmann::json& out, std::string& error);

}  // namespace dravo::fields

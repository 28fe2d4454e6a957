#pragma once
// The client settings record and settings.json beside the client executable.
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace dravo::shell {

struct Settings {
    std::string server_url;
    std::string language;
    std::string theme;
    std::string default_city;
    double default_city_lat = 0;
    double default_city_lng = 0;
    int64_t default_zoom = 0;
    bool is_server = false;
    bool show_archived_on_map = false;

    bool operator==(const Settings&) const = default;
};

Settings defaultSettings();

// Encodes the record as the file holds it: all nine keys in order, four-space indent,
// no trailing newline.
std::string encodeSettings(const Settings& s);
// Applies the members of a JSON text to the record: keys matched without regard to case,
// unknown keys ignored, absent (or null) keys leave the field alone. Returns an error text
// (empty on success); on a syntax error nothing is applied, on a wrong member type the
// other members are still applied and the first such error is returned.
std::string decodeSettingsInto(const std::string& text, Settings& s);
std::string decodeSettingsInto(const nlohmann::json& value, Settings& s);
// The record as a JSON object text (GetSettings result).
std::string settingsToJson(const Settings& s);

// The process-wide record. Reads and writes are serialised by a lock of its own.
Settings currentSettings();
void setCurrentSettings(const Settings& s);

// settings.json in the client directory, or the bare name when the executable's
// location cannot be found.
std::string settingsPath();
// Test hook: use this directory instead of the executable's (empty = the executable's).
void setSettingsDirForTesting(const std::string& dir);

// Loads settings.json into the process-wide record, writing the defaults when missing.
std::string LoadSettings();
// Writes the process-wide record to settings.json (0644).
std::string SaveSettings();

}  // namespace dravo::shell

/*
 * Keeps the client's settings in memory and moves them to and from a JSON file. Loading reads the
 * file and merges it into the shared copy, or stores and writes the defaults when there is no
 * file; saving takes a copy of the shared settings, encodes it and writes it out. Decoding is a
 * merge: a field changes only when its key is present with a fitting value. Failures come back as
 * text, with an empty string for success. One mutex guards the shared settings and another the
 * directory override.
 */
#include "settings.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "client_paths.h"

namespace dravo::shell {

namespace {

// Not recursive: code that holds it must not call currentSettings, setCurrentSettings,
// LoadSettings or SaveSettings, which all lock it.
std::mutex g_settingsMu;
Settings g_settings;  // all fields empty, 0 or false until the first load

std::mutex g_dirMu;
std::string g_dirOverride;

// Key comparison without regard to letter case, with the two non-ASCII letters that
// fold onto ASCII ones (KELVIN SIGN, LATIN SMALL LETTER LONG S).
std::string foldKey(const std::string& key) {
    // "Server_URL" becomes "server_url". Apart from the two special letters, bytes outside A to Z
    // are copied unchanged, so other UTF-8 text stays intact.
    std::string out;
    for (size_t i = 0; i < key.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        // E2 84 AA is the UTF-8 form of the KELVIN SIGN; the length check keeps a cut-off sequence
        // at the end from being read past.
        if (c == 0xE2 && i + 2 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0x84 &&
            static_cast<unsigned char>(key[i + 2]) == 0xAA) {
            out.push_back('k');
            i += 2;
        } else if (c == 0xC5 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) == 0xBF) {
            out.push_back('s');
            i += 1;
        } else if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The default covers the integer, unsigned and floating kinds. Null would land there too, but
// applyObject deals with null before asking for a name.
const char* jsonKindName(const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::string: return "string";
        case nlohmann::json::value_t::boolean: return "bool";
        case nlohmann::json::value_t::array: return "array";
        case nlohmann::json::value_t::object: return "object";
        default: return "number";
    }
}

// For 1.5 in default_zoom the text reads "json: cannot unmarshal number 1.5 into Go struct field
// Settings.default_zoom of type int".
std::string typeError(const nlohmann::ordered_json& v, const char* field, const char* goType) {
    std::string what = jsonKindName(v);
    if (v.is_number()) what = "number " + v.dump();
    return "json: cannot unmarshal " + what + " into Go struct field Settings." + field + " of type " + goType;
}

nlohmann::ordered_json numberValue(double d) {
    // Whole numbers are written without a fraction, as the file has always held them.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        // 35.0 is written as 35, while 35.7 stays a fraction. The 1e15 bound keeps the cast well
        // inside int64_t, and the finite check keeps NaN and infinity away from it.
        return nlohmann::ordered_json(static_cast<int64_t>(d));
    }
    return nlohmann::ordered_json(d);
}

nlohmann::ordered_json toJson(const Settings& s) {
    // The ordered type keeps the keys in the order they are added here, so this order is the one
    // seen in the file.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["server_url"] = s.server_url;
    j["language"] = s.language;
    j["theme"] = s.theme;
    j["default_city"] = s.default_city;
    j["default_city_lat"] = numberValue(s.default_city_lat);
    j["default_city_lng"] = numberValue(s.default_city_lng);
    j["default_zoom"] = s.default_zoom;
    j["is_server"] = s.is_server;
    j["show_archived_on_map"] = s.show_archived_on_map;
    return j;
}

// Merges obj into s. Null changes nothing and unknown keys are ignored. A value of the wrong kind
// leaves its field alone, but the loop goes on, so later good fields are still applied even when
// an error is returned. If keys differ only in case, such as "Theme" and "theme", the later one
// wins.
std::string applyObject(const nlohmann::ordered_json& obj, Settings& s) {
    if (obj.is_null()) return {};
    if (!obj.is_object()) {
        return std::string("json: cannot unmarshal ") + jsonKindName(obj) + " into Go value of type main.Settings";
    }
    std::string firstError;
    auto fail = [&](std::string e) {
        // Only the first mismatch is reported; later ones are dropped.
        if (firstError.empty()) firstError = std::move(e);
    };
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        const std::string key = foldKey(it.key());
        const auto& v = it.value();
        if (v.is_null()) continue;
        auto setString = [&](std::string& field, const char* name) {
            if (v.is_string()) field = v.get<std::string>();
            else fail(typeError(v, name, "string"));
        };
        auto setDouble = [&](double& field, const char* name) {
            if (v.is_number()) field = v.get<double>();
            else fail(typeError(v, name, "float64"));
        };
        auto setBool = [&](bool& field, const char* name) {
            if (v.is_boolean()) field = v.get<bool>();
            else fail(typeError(v, name, "bool"));
        };
        if (key == "server_url") setString(s.server_url, "server_url");
        else if (key == "language") setString(s.language, "language");
        else if (key == "theme") setString(s.theme, "theme");
        else if (key == "default_city") setString(s.default_city, "default_city");
        else if (key == "default_city_lat") setDouble(s.default_city_lat, "default_city_lat");
        else if (key == "default_city_lng") setDouble(s.default_city_lng, "default_city_lng");
        else if (key == "default_zoom") {
            // Integers only: 13 is accepted, 13.0 is refused as a floating value. Unsigned values
            // above the int64_t maximum are refused too, since the conversion would turn them
            // negative.
            if (v.is_number_integer() && !(v.is_number_unsigned() &&
                                           v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
                s.default_zoom = v.get<int64_t>();
            } else {
                fail(typeError(v, "default_zoom", "int"));
            }
        } else if (key == "is_server") setBool(s.is_server, "is_server");
        else if (key == "show_archived_on_map") setBool(s.show_archived_on_map, "show_archived_on_map");
    }
    return firstError;
}

std::string writeFile(const std::string& path, const std::string& data, mode_t mode) {
    // The mode counts only when the file is created, and the umask still applies; an existing file
    // keeps its permissions.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return "open " + path + ": " + std::strerror(errno);
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::string e = "write " + path + ": " + std::strerror(errno);
            ::close(fd);
            return e;
        }
        // write may accept fewer bytes than asked, so the loop continues from where it stopped.
        off += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return "close " + path + ": " + std::strerror(errno);
    return {};
}

}  // namespace

Settings defaultSettings() {
    Settings s;
    s.server_url = "http://127.0.0.1:6677";
    s.language = "fa";
    s.theme = "light";
    s.default_zoom = 13;
    return s;
}

std::string encodeSettings(const Settings& s) {
    // Indents by four spaces for the file. The replace handler substitutes invalid UTF-8, where
    // the default one would throw.
    return toJson(s).dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string settingsToJson(const Settings& s) {
    return toJson(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string decodeSettingsInto(const std::string& text, Settings& s) {
    // With exceptions switched off, bad input gives a discarded value, and s is left untouched.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text, nullptr, false);
    if (j.is_discarded()) return "invalid JSON in settings";
    return applyObject(j, s);
}

std::string decodeSettingsInto(const nlohmann::json& value, Settings& s) {
    // Round trip through text keeps one decoding path (and the document's key order
    // only matters for duplicate keys, which a parsed nlohmann::json no longer has).
    return decodeSettingsInto(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), s);
}

Settings currentSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMu);
    return g_settings;
}

void setCurrentSettings(const Settings& s) {
    std::lock_guard<std::mutex> lock(g_settingsMu);
    g_settings = s;
}

void setSettingsDirForTesting(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_dirMu);
    g_dirOverride = dir;
}

std::string settingsPath() {
    {
        std::lock_guard<std::mutex> lock(g_dirMu);
        if (!g_dirOverride.empty()) return g_dirOverride + "/settings.json";
    }
    std::string dir, error;
    if (!clientDirectory(dir, error)) return "settings.json";
    return dir + "/settings.json";
}

std::string LoadSettings() {
    const std::string path = settingsPath();
    struct stat st {};
    // Only a missing file leads to defaults. Other stat failures fall through to the open below,
    // which reports its own error.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        setCurrentSettings(defaultSettings());
        return SaveSettings();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return "open " + path + ": " + std::strerror(errno);
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return "read " + path + ": read error";
    // Locked only now, because the branch for a missing file takes the same mutex through
    // setCurrentSettings and SaveSettings. The merge goes into the live settings, so keys absent
    // from the file keep their present values rather than the defaults.
    std::lock_guard<std::mutex> lock(g_settingsMu);
    return decodeSettingsInto(buf.str(), g_settings);
}

std::string SaveSettings() {
    // currentSettings returns a copy and releases the lock, so the file is written without holding
    // up other users of the settings.
    const std::string text = encodeSettings(currentSettings());
    return writeFile(settingsPath(), text, 0644);
}

}  // namespace dravo::shell

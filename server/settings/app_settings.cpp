/*
 * Keeps the office settings as text rows and serves them over HTTP. Reads are forgiving: the typed
 * readers turn missing or unusable text into a default, so getSettings has an answer even on an
 * empty table. Writes are strict: putSettings first checks the request body into a list of key and
 * value pairs, then stores them through setSetting with an activity row after each. The cloud
 * credential takes its own path through the secrets store, after the plain rows. The text written
 * for a key must be a form its reader accepts.
 */
#include "settings/app_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include "activity_log/activity_log.h"
#include "core/context.h"
#include "core/json.h"
#include "core/log.h"
#include "secrets/secret_store.h"
#include "text/text.h"

namespace dravo::settings {

// A missing row, a failed connection and a stored empty text look the same to the caller, so the
// typed readers treat "" as not set.
std::string getSetting(db::Database& database, std::string_view key) {
    auto conn = database.acquire();
    if (!conn) return {};
    db::Statement st(*conn, "SELECT value FROM app_settings WHERE key = ?");
    st.bind(1, key);
    if (st.step()) return st.text(0);
    return {};
}

// The upsert needs key to be unique in app_settings: a second write of the same key replaces the
// value and moves updated_at instead of adding a row. A failed connection comes back as a failure
// status with its message.
db::Status setSetting(db::Database& database, std::string_view key, std::string_view value) {
    std::string err;
    auto conn = database.acquire(&err);
    if (!conn) return db::Status::failure(err);
    db::Statement st(*conn,
                     "INSERT INTO app_settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET "
                     "value=excluded.value, updated_at=datetime('now','localtime')");
    st.bindAll(key, value);
    return st.run();
}

namespace {

constexpr std::array<std::string_view, 6> kMapLayers = {"hot", "satellite", "map", "hybrid", "terrain", "roadmap"};

// Empty when the text is missing or not a whole number, which leaves the default to each reader.
// The trimmed view points into the temporary string from getSetting, which lives only until this
// return expression ends, so the view must not be kept in a variable.
std::optional<int64_t> storedInt(db::Database& database, std::string_view key) {
    return parseInt(trimView(getSetting(database, key)));
}

}  // namespace

int64_t readIntOrZero(db::Database& database, std::string_view key) { return storedInt(database, key).value_or(0); }

bool readShowArchivedOnMap(db::Database& database) {
    std::string v = getSetting(database, "show_archived_on_map");
    return v == "true" || v == "1";
}

std::string readMapLayer(db::Database& database) {
    std::string v = getSetting(database, "map_layer");
    // The match is exact and case-sensitive; a stored "bogus" reads as "hot".
    if (std::find(kMapLayers.begin(), kMapLayers.end(), v) == kMapLayers.end()) return "hot";
    return v;
}

std::string readMapProvider(db::Database& database) {
    std::string v = getSetting(database, "map_provider");
    return v == "remote" ? "remote" : "local";
}

int64_t readMapCacheMaxMB(db::Database& database) {
    auto v = storedInt(database, "map_cache_max_mb");
    // Only the sign is checked here, as the bounds 128 to 32768 are applied on writing. A stored
    // "500" reads as 500, while "-5" and "abc" read as 3072.
    return v && *v > 0 ? *v : 3072;
}

// Only "1" means on, so a stored "true" reads as off. putSettings therefore writes "1" or "0" for
// this key, but "true" or "false" for show_archived_on_map.
bool readAutoBackupEnabled(db::Database& database) { return getSetting(database, "auto_backup_enabled") == "1"; }

int64_t readBackupRetention(db::Database& database) {
    auto v = storedInt(database, "backup_retention");
    return v && *v > 0 ? *v : 14;
}

int64_t readDefaultZoom(db::Database& database) {
    auto v = storedInt(database, "default_zoom");
    // A value out of range falls back to 13 and not to the nearest bound: a stored "21" reads as
    // 13, though putSettings would have clamped 21 to 20 before storing it.
    return v && *v >= 1 && *v <= 20 ? *v : 13;
}

void getSettings(httpd::Request& req, httpd::Response& res) {
    auto& db = *req.ctx->main;
    // tile_epoch and the two default_city values are answered here but not accepted by
    // putSettings. The city coordinates stay text, so an unset one is "" and not 0.
    nlohmann::json out = {
        {"default_bank_account_id", readIntOrZero(db, "default_bank_account_id")},
        {"show_archived_on_map", readShowArchivedOnMap(db)},
        {"default_rental_template_id", readIntOrZero(db, "default_rental_template_id")},
        {"default_match_report_template_id", readIntOrZero(db, "default_match_report_template_id")},
        {"default_match_all_report_template_id", readIntOrZero(db, "default_match_all_report_template_id")},
        {"default_invoice_template_id", readIntOrZero(db, "default_invoice_template_id")},
        {"map_layer", readMapLayer(db)},
        {"map_provider", readMapProvider(db)},
        {"map_cache_max_mb", readMapCacheMaxMB(db)},
        {"tile_epoch", readIntOrZero(db, "tile_epoch")},
        {"cloud_url", getSetting(db, "cloud_url")},
        {"auto_backup_enabled", readAutoBackupEnabled(db)},
        {"backup_retention", readBackupRetention(db)},
        {"default_zoom", readDefaultZoom(db)},
        {"default_city_lat", getSetting(db, "default_city_lat")},
        {"default_city_lng", getSetting(db, "default_city_lng")},
        // The credential itself is never answered, only whether one is kept.
        {"has_cloud_token", secrets::isSet(db, "cloud_token")},
    };
    httpd::sendJson(res, out);
}

namespace {

// Whole-number JSON values (a float with no fraction counts, as clients send 13.0 as 13).
std::optional<int64_t> jsonInt(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The bound lies just under 2^63 (about 9.223e18), so the cast cannot overflow. 13.0 gives
        // 13, while 1.5 gives nothing.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    }
    return std::nullopt;
}

}  // namespace

void putSettings(httpd::Request& req, httpd::Response& res) {
    nlohmann::json body;
    if (!httpd::parseBody(req, res, body)) return;
    auto& db = *req.ctx->main;

    // Validate everything first so that a bad member writes nothing.
    std::vector<std::pair<std::string, std::string>> writes;
    // Answers 400 and returns false, so that takeInt can pass the refusal straight on.
    auto bad = [&](const std::string& key) {
        httpd::sendError(res, 400, "invalid value for " + key);
        return false;
    };
    // An absent member is fine and leaves the stored value alone. A null is present but no number,
    // so it is refused; 0 is the value for "none chosen", matching readIntOrZero.
    auto takeInt = [&](const char* key) -> bool {
        if (!body.contains(key)) return true;
        auto v = jsonInt(body[key]);
        if (!v) return bad(key);
        writes.emplace_back(key, std::to_string(*v));
        return true;
    };
    for (const char* key : {"default_bank_account_id", "default_rental_template_id", "default_match_report_template_id",
                            "default_match_all_report_template_id", "default_invoice_template_id"}) {
        if (!takeInt(key)) return;
    }
    if (body.contains("show_archived_on_map")) {
        if (!body["show_archived_on_map"].is_boolean()) {
            bad("show_archived_on_map");
            return;
        }
        writes.emplace_back("show_archived_on_map", body["show_archived_on_map"].get<bool>() ? "true" : "false");
    }
    if (body.contains("map_layer")) {
        const auto& v = body["map_layer"];
        // A layer outside the list is skipped without an error, and the other members of the
        // request are still stored.
        if (v.is_string() && std::find(kMapLayers.begin(), kMapLayers.end(), v.get<std::string>()) != kMapLayers.end())
            writes.emplace_back("map_layer", v.get<std::string>());
    }
    if (body.contains("map_provider")) {
        const auto& v = body["map_provider"];
        if (v.is_string() && (v == "local" || v == "remote")) writes.emplace_back("map_provider", v.get<std::string>());
    }
    if (body.contains("map_cache_max_mb")) {
        auto v = jsonInt(body["map_cache_max_mb"]);
        // Null and numbers below 1 are ignored, but text or a fraction is refused. Positive sizes
        // are clamped: 100 is stored as 128 and 99999 as 32768.
        if (!body["map_cache_max_mb"].is_null() && !v) {
            bad("map_cache_max_mb");
            return;
        }
        if (v && *v > 0) writes.emplace_back("map_cache_max_mb", std::to_string(std::clamp<int64_t>(*v, 128, 32768)));
    }
    if (body.contains("cloud_url")) {
        if (!body["cloud_url"].is_string()) {
            bad("cloud_url");
            return;
        }
        writes.emplace_back("cloud_url", body["cloud_url"].get<std::string>());
    }
    // The cloud service credential: sealed with the installation key, never logged or answered. An empty
    // text removes it.
    std::optional<std::string> cloudToken;
    if (body.contains("cloud_token") && !body["cloud_token"].is_null()) {
        if (!body["cloud_token"].is_string()) {
            bad("cloud_token");
            return;
        }
        cloudToken = trim(body["cloud_token"].get<std::string>());
        // Outer blanks are already trimmed, so this refuses control characters inside the text.
        // The loop variable is unsigned so that bytes from 0x80 up do not turn negative and fall
        // under the 0x20 test.
        for (unsigned char c : *cloudToken) {
            if (c < 0x20 || c == 0x7f) {
                bad("cloud_token");
                return;
            }
        }
    }
    if (body.contains("auto_backup_enabled")) {
        const auto& v = body["auto_backup_enabled"];
        if (!v.is_boolean()) {
            bad("auto_backup_enabled");
            return;
        }
        writes.emplace_back("auto_backup_enabled", v.get<bool>() ? "1" : "0");
    }
    if (body.contains("backup_retention")) {
        auto v = jsonInt(body["backup_retention"]);
        // Stricter than map_cache_max_mb: zero, a negative number and null are all refused with
        // 400.
        if (!v || *v <= 0) {
            bad("backup_retention");
            return;
        }
        writes.emplace_back("backup_retention", std::to_string(*v));
    }
    if (body.contains("default_zoom")) {
        auto v = jsonInt(body["default_zoom"]);
        if (!v) {
            bad("default_zoom");
            return;
        }
        // Clamped into the range readDefaultZoom accepts, so 25 is stored as 20 and -3 as 1.
        writes.emplace_back("default_zoom", std::to_string(std::clamp<int64_t>(*v, 1, 20)));
    }

    for (const auto& [key, value] : writes) {
        // The old value has to be read before the write, for the activity row. The row is written
        // even when old and new are equal.
        std::string old = getSetting(db, key);
        db::Status s = setSetting(db, key, value);
        if (!s) {
            log::error("Failed to save setting", {{"key", key}, {"error", s.error}});
            httpd::sendError(res, 500, s.error);
            return;
        }
        activity::writeActivityLog(req, "update", "app_settings", key, nlohmann::json{{"value", old}},
                                   nlohmann::json{{"value", value}});
    }
    if (cloudToken) {
        // Asked before the write, since afterwards the earlier state is gone. The activity row
        // gets only "(set)" or "" for either side, and the client gets a fixed text on failure
        // while the detail goes to the log.
        bool had = secrets::isSet(db, "cloud_token");
        if (db::Status s = secrets::write(db, req.ctx->basePath, "cloud_token", *cloudToken); !s) {
            log::error("Failed to save setting", {{"key", "cloud_token"}, {"error", s.error}});
            httpd::sendError(res, 500, "cannot store the cloud credential");
            return;
        }
        activity::writeActivityLog(req, "update", "app_settings", "cloud_token",
                                   nlohmann::json{{"value", had ? "(set)" : ""}},
                                   nlohmann::json{{"value", cloudToken->empty() ? "" : "(set)"}});
    }
    httpd::sendStatusOk(res);
}

}  // namespace dravo::settings

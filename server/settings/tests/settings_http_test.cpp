// Office settings over HTTP: read defaults, write rules and the activity rows they leave.
#include <gtest/gtest.h>

#include "tests/test_server.h"

namespace dravo {
namespace {

using testing::TestServer;

// Each test gets a fixture of its own, and so its own server and admin login.
class SettingsHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(server.start()) << server.lastError();
        token = server.loginAdmin();
    }
    // Asks the server afresh on each call, so a check after a write sees what the server now reads
    // and not an earlier answer.
    nlohmann::json settings() { return server.get("/api/settings", token).json(); }
    // Writes straight into the database file, past the PUT rules. This is how the tests plant
    // values that putSettings would refuse or clamp, such as a zoom of "21".
    void store(const std::string& key, const std::string& value) {
        ASSERT_TRUE(testing::execSql(server.file("database.db"),
                                     "INSERT OR REPLACE INTO app_settings (key, value) VALUES ('" + key + "', '" +
                                         value + "')"));
    }
    TestServer server;
    std::string token;
};

TEST_F(SettingsHttp, DefaultsOnAnEmptyOffice) {
    // Compares the whole object, so a member added to getSettings or taken out of it fails here
    // until this list is changed as well.
    EXPECT_EQ(settings(), nlohmann::json::parse(R"({
        "default_bank_account_id": 0, "show_archived_on_map": false, "default_rental_template_id": 0,
        "default_match_report_template_id": 0, "default_match_all_report_template_id": 0,
        "default_invoice_template_id": 0, "map_layer": "hot", "map_provider": "local", "map_cache_max_mb": 3072,
        "tile_epoch": 0, "cloud_url": "", "auto_backup_enabled": false, "backup_retention": 14, "default_zoom": 13,
        "default_city_lat": "", "default_city_lng": "", "has_cloud_token": false})"));
}

TEST_F(SettingsHttp, StoredValuesReadWithTheirRules) {
    // One raw stored text and the JSON value that GET must answer for it.
    struct Case {
        std::string key, stored;
        nlohmann::json read;
    };
    const Case cases[] = {
        {"show_archived_on_map", "1", true},    {"show_archived_on_map", "true", true},
        {"show_archived_on_map", "yes", false}, {"map_layer", "satellite", "satellite"},
        {"map_layer", "bogus", "hot"},          {"map_provider", "remote", "remote"},
        {"map_provider", "REMOTE", "local"},    {"map_cache_max_mb", "abc", 3072},
        {"map_cache_max_mb", "-5", 3072},       {"map_cache_max_mb", "500", 500},
        {"backup_retention", "0", 14},          {"backup_retention", "7", 7},
        {"default_zoom", "21", 13},             {"default_zoom", "20", 20},
        {"default_zoom", "0", 13},              {"default_match_report_template_id", "x9", 0},
        {"auto_backup_enabled", "true", false}, {"auto_backup_enabled", "1", true},
        {"tile_epoch", "12", 12},               {"default_city_lat", "35.69", "35.69"},
    };
    // The cases share one database and replace each other's rows. Each checks only its own key, so
    // rows left by earlier cases do not matter.
    for (const auto& c : cases) {
        store(c.key, c.stored);
        EXPECT_EQ(settings()[c.key], c.read) << c.key << "=" << c.stored;
    }
}

TEST_F(SettingsHttp, WritesFollowTheirRulesAndAreLogged) {
    // Mixes plain values with ones that get clamped (cache 100, zoom 25) and a member that
    // putSettings does not know, which must be ignored without failing the request.
    auto r = server.put("/api/settings",
                        {{"default_bank_account_id", 4},
                         {"show_archived_on_map", true},
                         {"map_layer", "terrain"},
                         {"map_provider", "remote"},
                         {"map_cache_max_mb", 100},
                         {"auto_backup_enabled", true},
                         {"backup_retention", 30},
                         {"default_zoom", 25},
                         {"cloud_url", "http://cloud.example/api"},
                         {"unknown_member", "ignored"}},
                        token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (nlohmann::json{{"status", "ok"}}));
    auto s = settings();
    EXPECT_EQ(s["default_bank_account_id"], 4);
    EXPECT_EQ(s["show_archived_on_map"], true);
    EXPECT_EQ(s["map_layer"], "terrain");
    EXPECT_EQ(s["map_provider"], "remote");
    EXPECT_EQ(s["map_cache_max_mb"], 128);
    EXPECT_EQ(s["auto_backup_enabled"], true);
    EXPECT_EQ(s["backup_retention"], 30);
    EXPECT_EQ(s["default_zoom"], 20);
    EXPECT_EQ(s["cloud_url"], "http://cloud.example/api");
    // Checks the stored text itself, because readShowArchivedOnMap also accepts "1" and the GET
    // answer would not show the difference.
    EXPECT_EQ(testing::querySql(server.file("database.db"), "SELECT value FROM app_settings WHERE key='show_archived_on_map'"),
              "true");
    // One row for each of the nine known members sent; unknown_member leaves none.
    EXPECT_EQ(testing::querySql(server.file("database.db"),
                                "SELECT COUNT(*) FROM activity_log WHERE entity_type='app_settings' AND action='update'"),
              "9");
    // The old value is "" because no row existed before, and the new one is the clamped 20 that
    // was stored, not the 25 that was sent.
    EXPECT_EQ(testing::querySql(server.file("database.db"),
                                "SELECT old_values || ' ' || new_values || ' ' || agent_name FROM activity_log "
                                "WHERE entity_id='default_zoom'"),
              R"({"value":""} {"value":"20"} مدیر سیستم)");

    // Values outside a list or not positive leave the stored value alone.
    ASSERT_EQ(server.put("/api/settings",
                         {{"map_layer", "moon"}, {"map_provider", "both"}, {"map_cache_max_mb", 0}, {"default_zoom", -3}},
                         token)
                  .status,
              200);
    s = settings();
    EXPECT_EQ(s["map_layer"], "terrain");
    EXPECT_EQ(s["map_provider"], "remote");
    EXPECT_EQ(s["map_cache_max_mb"], 128);
    // Zoom differs from the other three members: -3 is clamped to 1 and stored over the earlier
    // 20.
    EXPECT_EQ(s["default_zoom"], 1);
    ASSERT_EQ(server.put("/api/settings", {{"map_cache_max_mb", 99999}}, token).status, 200);
    EXPECT_EQ(settings()["map_cache_max_mb"], 32768);
}

TEST_F(SettingsHttp, BadBodiesWriteNothing) {
    // The JSON object keeps its keys sorted, so two dumps are equal exactly when the settings are.
    const std::string before = settings().dump();
    // Two bodies pair a bad member with a valid map_layer. putSettings checks map_layer before
    // zoom and retention, so the layer is already queued when the refusal comes, which shows that
    // queued values are dropped.
    const char* bodies[] = {
        "not json",
        R"({"default_zoom": "five", "map_layer": "satellite"})",
        R"({"backup_retention": 0})",
        R"({"backup_retention": -2, "map_layer": "satellite"})",
        R"({"default_bank_account_id": 1.5})",
        R"({"show_archived_on_map": "yes"})",
    };
    for (const char* b : bodies) {
        // Sent as raw text with a hand-made header, since "not json" could not be passed as a JSON
        // value.
        auto r = server.request("PUT", "/api/settings", b, {{"Authorization", "Bearer " + token}});
        EXPECT_EQ(r.status, 400) << b;
        EXPECT_TRUE(r.json().contains("error")) << b;
    }
    EXPECT_EQ(settings().dump(), before);
    // Counts the whole table, so it also relies on the login in SetUp leaving no activity row.
    EXPECT_EQ(testing::querySql(server.file("database.db"), "SELECT COUNT(*) FROM activity_log"), "0");
}

}  // namespace
}  // namespace dravo

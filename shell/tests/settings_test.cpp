// settings.json: defaults on first start, the exact file format, and tolerant reading.
#include <gtest/gtest.h>

#include "settings.h"
#include "test_support.h"

namespace {

using namespace dravo::shell;
using dravo::testing::readFile;
using dravo::testing::ScratchDir;
using dravo::testing::writeFile;

// LoadSettings and SaveSettings work on state shared by the whole process: the settings directory
// and the current record. The fixture therefore gives each test its own scratch directory and
// starting record, so no test sees a file or a value left by another.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        setSettingsDirForTesting(dir.path());
        // The record starts as Settings{}, not as defaultSettings(). The two differ, for example
        // zoom 0 against 13, so a test can tell a field the loader filled with a default from one
        // it never touched.
        setCurrentSettings(Settings{});
    }
    void TearDown() override { setSettingsDirForTesting(""); }
    ScratchDir dir;
};

// The text is compared byte for byte, so key order, the four-space indent, coordinates written as
// 0 without a fraction, and the lack of a newline after the closing brace all belong to the
// format. A change to any of them fails the first-start test.
const char* kDefaultFile =
    "{\n"
    "    \"server_url\": \"http://127.0.0.1:6677\",\n"
    "    \"language\": \"fa\",\n"
    "    \"theme\": \"light\",\n"
    "    \"default_city\": \"\",\n"
    "    \"default_city_lat\": 0,\n"
    "    \"default_city_lng\": 0,\n"
    "    \"default_zoom\": 13,\n"
    "    \"is_server\": false,\n"
    "    \"show_archived_on_map\": false\n"
    "}";

TEST_F(SettingsFile, FirstStartWritesTheDefaultsExactly) {
    EXPECT_EQ(LoadSettings(), "");
    EXPECT_EQ(readFile(dir.file("settings.json")), kDefaultFile);
    EXPECT_EQ(dravo::testing::fileMode(dir.file("settings.json")), 0644);
    // SetUp left an empty record, so this equality shows that a first start fills the memory as
    // well as the file.
    EXPECT_EQ(currentSettings(), defaultSettings());
}

// Defaults belong to a missing file only. When a file exists, its members are laid over the
// current record, here the empty one from SetUp, so language stays "" instead of becoming "fa" and
// zoom stays 0 instead of 13.
TEST_F(SettingsFile, FileWithOnlyServerUrlLeavesOtherFieldsEmpty) {
    writeFile(dir.file("settings.json"), R"({"server_url":"http://10.0.0.5:6677"})");
    EXPECT_EQ(LoadSettings(), "");
    Settings s = currentSettings();
    EXPECT_EQ(s.server_url, "http://10.0.0.5:6677");
    EXPECT_EQ(s.language, "");
    EXPECT_EQ(s.theme, "");
    EXPECT_EQ(s.default_zoom, 0);
    EXPECT_FALSE(s.is_server);
    // Reading never rewrites the file.
    EXPECT_EQ(readFile(dir.file("settings.json")), R"({"server_url":"http://10.0.0.5:6677"})");
}

// The nested "extra" object must be skipped whole without an error, and the members after it must
// still be read.
TEST_F(SettingsFile, KeysMatchWithoutLetterCaseAndUnknownKeysAreIgnored) {
    writeFile(dir.file("settings.json"),
              R"({"SERVER_URL":"http://h:1","Theme":"dark","Default_Zoom":9,"DEFAULT_CITY_LAT":35.5,)"
              R"("is_server":true,"extra":{"a":[1]},"Show_Archived_On_Map":true,"default_city":"تهران"})");
    EXPECT_EQ(LoadSettings(), "");
    Settings s = currentSettings();
    EXPECT_EQ(s.server_url, "http://h:1");
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.default_zoom, 9);
    EXPECT_DOUBLE_EQ(s.default_city_lat, 35.5);
    EXPECT_TRUE(s.is_server);
    EXPECT_TRUE(s.show_archived_on_map);
    EXPECT_EQ(s.default_city, "تهران");
}

TEST_F(SettingsFile, AbsentAndNullKeysLeaveTheRecordAlone) {
    Settings before = defaultSettings();
    // The city differs both from the default and from the value in an empty record. If null were
    // read as "clear" or as "use the default", the name set here would be lost and the check below
    // would fail.
    before.default_city = "قم";
    setCurrentSettings(before);
    writeFile(dir.file("settings.json"), R"({"theme":"dark","default_city":null})");
    EXPECT_EQ(LoadSettings(), "");
    Settings s = currentSettings();
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.default_city, "قم");
    EXPECT_EQ(s.server_url, before.server_url);
    EXPECT_EQ(s.default_zoom, 13);
}

// The first two texts are not JSON at all, the third has the wrong top-level shape, and the rest
// hold one member of the wrong type. No value is converted to fit: 13.5 is not cut to 13, "13" is
// not parsed as a number, and 1 does not count as true.
TEST_F(SettingsFile, BadFilesReturnAnErrorAndKeepTheRecord) {
    struct Case {
        const char* text;
        const char* errorPart;
    } cases[] = {
        {"{\"server_url\": \"http://x\"", "invalid JSON"},
        {"not json at all", "invalid JSON"},
        {"[1,2]", "cannot unmarshal array"},
        {"{\"default_zoom\": \"13\"}", "default_zoom of type int"},
        {"{\"default_zoom\": 13.5}", "default_zoom of type int"},
        {"{\"is_server\": 1}", "is_server of type bool"},
        {"{\"default_city_lat\": \"35\"}", "default_city_lat of type float64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The record is put back on each pass, so a case that changed it cannot affect the next
        // one.
        setCurrentSettings(defaultSettings());
        writeFile(dir.file("settings.json"), c.text);
        std::string err = LoadSettings();
        EXPECT_NE(err.find(c.errorPart), std::string::npos) << err;
        // The whole record can stay equal here because the mistyped member is the only one in its
        // file. Valid neighbours would have been applied, as the next test shows.
        EXPECT_EQ(currentSettings(), defaultSettings());
        EXPECT_EQ(readFile(dir.file("settings.json")), c.text);  // nothing is lost
    }
}

// A returned error does not mean that nothing changed. The bad member sits between two good ones,
// so the test proves that reading neither stops at the mismatch nor rolls back what came before
// it.
TEST_F(SettingsFile, WrongTypeStillAppliesTheOtherMembers) {
    writeFile(dir.file("settings.json"), R"({"theme":"dark","default_zoom":"x","language":"en"})");
    EXPECT_NE(LoadSettings(), "");
    EXPECT_EQ(currentSettings().theme, "dark");
    EXPECT_EQ(currentSettings().language, "en");
}

TEST_F(SettingsFile, UnreadablePathIsAnError) {
    // A directory in the file's place exists but cannot be read as a file. That must end in an
    // error, not in the first-start path that writes defaults. Unlike removed permission bits, it
    // also works when the tests run as root.
    std::filesystem::create_directory(dir.file("settings.json"));
    setCurrentSettings(defaultSettings());
    EXPECT_NE(LoadSettings(), "");
    EXPECT_EQ(currentSettings(), defaultSettings());
}

TEST_F(SettingsFile, SaveWritesNineKeysInOrderWithFractionsKept) {
    // theme and is_server are left unset and must still be written, as "" and false, so empty
    // members are not dropped.
    Settings s;
    s.server_url = "http://192.168.1.20:6677";
    s.language = "fa";
    s.default_city = "اصفهان";
    s.default_city_lat = 32.6546;
    s.default_city_lng = 51.668;
    s.default_zoom = 12;
    s.show_archived_on_map = true;
    setCurrentSettings(s);
    EXPECT_EQ(SaveSettings(), "");
    EXPECT_EQ(readFile(dir.file("settings.json")),
              "{\n"
              "    \"server_url\": \"http://192.168.1.20:6677\",\n"
              "    \"language\": \"fa\",\n"
              "    \"theme\": \"\",\n"
              "    \"default_city\": \"اصفهان\",\n"
              "    \"default_city_lat\": 32.6546,\n"
              "    \"default_city_lng\": 51.668,\n"
              "    \"default_zoom\": 12,\n"
              "    \"is_server\": false,\n"
              "    \"show_archived_on_map\": true\n"
              "}");
    // And it reads back to the same record.
    setCurrentSettings(Settings{});
    EXPECT_EQ(LoadSettings(), "");
    // The record was emptied before loading, so equality means that every compared value came from
    // the file, including the fractions and the Persian text.
    EXPECT_EQ(currentSettings(), s);
}

TEST_F(SettingsFile, SaveIntoMissingDirectoryFails) {
    setSettingsDirForTesting(dir.file("no/such/dir"));
    EXPECT_NE(SaveSettings(), "");
    // A missing file whose defaults cannot be written: error, but the defaults are in memory.
    EXPECT_NE(LoadSettings(), "");
    // SetUp left an empty record, so the defaults seen here were set by the failed LoadSettings
    // itself.
    EXPECT_EQ(currentSettings(), defaultSettings());
}

}  // namespace

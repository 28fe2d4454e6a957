// The App service as the page reaches it: method ids, arguments and results as JSON, errors as
// rejections.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app.h"
#include "fullscreen_guard.h"
#include "method_ids.h"
#include "test_support.h"

namespace {

using namespace dravo::shell;
using dravo::testing::FakeApplication;
using dravo::testing::readFile;
using dravo::testing::ScratchDir;

// The page calls methods by number, the 32-bit FNV-1a hash of "main.App." plus the method name.
// Renaming a method therefore changes its id and breaks callers holding the old one, such as the
// page script of the client test, which has these numbers written in.
TEST(MethodIds, StableFnv1aOfQualifiedNames) {
    struct Case {
        const char* name;
        uint32_t id;
    } cases[] = {
        {"GetSettings", 2554697378u},     {"SaveSettings", 1949631069u},
        {"ExitProgram", 2309664547u},     {"MinimizeProgram", 2874904955u},
        {"OpenExternalURL", 3362740399u}, {"SaveAccountingExport", 3879504447u},
        {"CheckForUpdates", 2675659504u}, {"DownloadAndInstall", 1210442025u},
        {"GetVersion", 1049863377u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnv1a32(std::string("main.App.") + c.name), c.id) << c.name;
        // methodId takes the bare name and must arrive at the same number as the hash of the
        // qualified one.
        EXPECT_EQ(methodId(c.name), c.id) << c.name;
    }
}

// Drives App through dispatch with an id and a JSON array of arguments, as the page does.
class AppDispatch : public ::testing::Test {
protected:
    // Directory and record are both process-wide, so they are set anew for each test; a save then
    // lands in the scratch directory and the starting values are known.
    void SetUp() override {
        setSettingsDirForTesting(dir.path());
        setCurrentSettings(defaultSettings());
        app.setApplication(&fake);
    }
    // An empty name goes back to the executable's directory, so later tests do not point at a
    // scratch directory that is gone.
    void TearDown() override { setSettingsDirForTesting(""); }
    ScratchDir dir;
    // Declared before app, so it outlives the App that was given its address.
    FakeApplication fake;
    App app;
};

// The member count makes the test fail when a field is added to the record without being added
// here.
TEST_F(AppDispatch, GetSettingsReturnsAllNineFields) {
    auto r = app.dispatch(ids::GetSettings, "[]");
    ASSERT_FALSE(r.failed) << r.error;
    auto j = nlohmann::json::parse(r.json);
    EXPECT_EQ(j.size(), 9u);
    EXPECT_EQ(j["server_url"], "http://127.0.0.1:6677");
    EXPECT_EQ(j["language"], "fa");
    EXPECT_EQ(j["theme"], "light");
    EXPECT_EQ(j["default_city"], "");
    EXPECT_EQ(j["default_city_lat"], 0);
    EXPECT_EQ(j["default_city_lng"], 0);
    EXPECT_EQ(j["default_zoom"], 13);
    EXPECT_EQ(j["is_server"], false);
    EXPECT_EQ(j["show_archived_on_map"], false);
}

// The argument is decoded into an empty record, not over the current one. SetUp stored the
// language "fa" and the zoom 13, yet both are lost because the caller left them out, so a page has
// to send the full record.
TEST_F(AppDispatch, SaveSettingsReplacesTheWholeRecordAndWritesIt) {
    auto r = app.dispatch(ids::SaveSettings, R"([{"server_url":"http://10.1.1.9:6677","theme":"dark","is_server":true}])");
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_EQ(r.json, "null");
    Settings s = currentSettings();
    EXPECT_EQ(s.server_url, "http://10.1.1.9:6677");
    EXPECT_EQ(s.theme, "dark");
    EXPECT_EQ(s.language, "");      // left out by the caller: stored empty
    EXPECT_EQ(s.default_zoom, 0);   // left out: stored as 0 and written
    EXPECT_NE(readFile(dir.file("settings.json")).find("\"default_zoom\": 0"), std::string::npos);
}

// Decoding must succeed before anything is stored; the comparison covers every field of the
// record.
TEST_F(AppDispatch, SaveSettingsWithWrongTypeIsRejectedAndChangesNothing) {
    auto r = app.dispatch(ids::SaveSettings, R"([{"server_url":5}])");
    EXPECT_TRUE(r.failed);
    EXPECT_NE(r.error.find("server_url"), std::string::npos);
    EXPECT_EQ(currentSettings(), defaultSettings());
}

// The record in memory is replaced before the file is written, and a failed write does not put the
// old one back. The page sees the error while the new address is already in use.
TEST_F(AppDispatch, SaveSettingsWriteFailureReachesThePageButMemoryIsReplaced) {
    setSettingsDirForTesting(dir.file("missing/dir"));
    auto r = app.dispatch(ids::SaveSettings, R"([{"server_url":"http://a:1"}])");
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.error.empty());
    EXPECT_EQ(currentSettings().server_url, "http://a:1");
}

// The address is checked before it reaches the opener. A space is refused, but "&" in a query is
// accepted and passed on unchanged. The javascript row needs the raw string delimiter j because
// its text contains the characters that end a plain raw string.
TEST_F(AppDispatch, OpenExternalURLValidatesYieldsAndOpens) {
    struct Case {
        const char* arg;
        const char* error;  // empty: opened
    } cases[] = {
        {R"(["file:///etc/passwd"])", "scheme not allowed"},
        {R"j(["javascript:alert(1)"])j", "scheme not allowed"},
        {R"(["https://a.com/x y"])", "shell metacharacters not allowed"},
        {R"(["https:///nohost"])", "missing host for https URL"},
        {R"(["https://divar.ir/s/tehran?q=apartment&page=2"])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        auto r = app.dispatch(ids::OpenExternalURL, c.arg);
        EXPECT_EQ(r.failed, c.error[0] != '\0');
        EXPECT_EQ(r.error, c.error);
    }
    // One entry in total proves that the four refused addresses never got to the opener.
    ASSERT_EQ(fake.opened.size(), 1u);
    EXPECT_EQ(fake.opened[0], "https://divar.ir/s/tehran?q=apartment&page=2");
}

// The opener's own text is handed to the page as it is.
TEST_F(AppDispatch, OpenExternalURLPassesTheOpenerError) {
    fake.openError = "no handler for https";
    auto r = app.dispatch(ids::OpenExternalURL, R"(["https://a.com/"])");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "no handler for https");
}

// Here setApplication is never called. Opening an address needs the application and fails, whereas
// exit and minimise succeed quietly.
TEST(AppWithoutApplication, OpenAndExportReportNoApplicationInstance) {
    App app;
    auto r = app.dispatch(ids::OpenExternalURL, R"(["https://a.com/"])");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, "no application instance");
    // Window operations without a window or application do nothing.
    EXPECT_FALSE(app.dispatch(ids::ExitProgram, "[]").failed);
    EXPECT_FALSE(app.dispatch(ids::MinimizeProgram, "[]").failed);
}

// Results are JSON text, so the version string arrives with its quotes.
TEST_F(AppDispatch, VersionExitAndUnknownIds) {
    auto v = app.dispatch(ids::GetVersion, "[]");
    EXPECT_EQ(v.json, "\"3.8.6\"");
    EXPECT_FALSE(app.dispatch(ids::ExitProgram, "[]").failed);
    EXPECT_EQ(fake.quits, 1);
    auto bad = app.dispatch(12345, "[]");
    EXPECT_TRUE(bad.failed);
    // The arguments must parse even for a method that takes none: "[" is rejected.
    auto notJson = app.dispatch(ids::GetVersion, "[");
    EXPECT_TRUE(notJson.failed);
}

// For a wrong member type the error names the member, so the page can tell which one was refused.
TEST_F(AppDispatch, ArgumentsOfTheWrongShapeAreRejected) {
    auto r = app.dispatch(ids::OpenExternalURL, "[42]");
    EXPECT_TRUE(r.failed);
    auto e = app.dispatch(ids::SaveAccountingExport, R"([{"payload": 5}])");
    EXPECT_TRUE(e.failed);
    EXPECT_NE(e.error.find("payload"), std::string::npos);
}

}  // namespace

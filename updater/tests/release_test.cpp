/*
 * Pins down the version rules and the reading of release documents with literal inputs, needing
 * neither network nor files. The version tests run tables through isNewer and parseSemver,
 * including texts that cannot be read as numbers. The document tests parse JSON and then query the
 * result through Version and AssetByName, and check that a failed parse leaves the caller's object
 * alone.
 */
#include "updater/release.h"

#include <gtest/gtest.h>

namespace dravo::updater {
namespace {

// Several pairs appear in both directions, since a comparison that answered true both ways would
// offer an update without end. Equal versions must give false either way round.
TEST(Versions, IsNewerTable) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {"3.9.0", "3.8.6", true},          // tag v3.9.0 reaches the comparison without its "v"
        {"v3.9.0", "3.8.6", true},
        {"3.8.6", "3.8.6", false},
        {"v3.8.6", "3.8.6", false},
        {"3.10.0", "3.9.9", true},         // numeric, not textual
        {"3.9.9", "3.10.0", false},
        {"3.9.0-beta.1", "3.9.0", false},  // suffix ignored, numbers equal
        {"3.9.0", "3.9.0-beta.1", false},
        {"3.9.1+build.7", "3.9.0", true},
        {"3.9", "3.9.0", false},           // missing parts count as 0
        {"3.9.0", "3.9", false},
        {"3.9.1", "3.9", true},
        {"4", "3.99.99", true},
        {"3.8.6.1", "3.8.6", false},       // fourth part ignored
        {"V3.0.0", "3.8.6", true},         // capital V cannot be read: byte order, 'V' after '3'
        {"3.8.6", "V3.0.0", false},
        {"abc", "3.8.6", true},
        {"1.0.0", "abc", false},
        {"", "3.8.6", false},
        {"3.8.7", "", true},               // current unreadable: "3.8.7" sorts after ""
        {"3.8.10rc", "3.8.9", true},       // anything after a part's number is ignored
        {" 3.8.7", "3.8.6", true},         // leading blanks before a number are skipped
        {"3.-1.0", "3.0.0", false},        // cut at "-" leaves "3.", unreadable: byte order
        {"99999999999999999999.0.0", "1.0.0", true},  // too large to read: byte order
    };
    // The message names both texts, because the line number is the same for every row.
    for (const auto& c : cases)
        EXPECT_EQ(isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(Versions, ParseSemverTable) {
    struct Case {
        const char* text;
        bool ok;
        std::array<int64_t, 3> parts;
    } cases[] = {
        {"v3.9.0", true, {3, 9, 0}},      {"3.9", true, {3, 9, 0}},       {"7", true, {7, 0, 0}},
        {"3.8.6.1", true, {3, 8, 6}},     {"1.2.3-rc.1", true, {1, 2, 3}}, {"1.2.3+meta", true, {1, 2, 3}},
        {" 3. 4.5x", true, {3, 4, 5}},   {"vv1.0.0", false, {}},         {"V1.0.0", false, {}},
        {"", false, {}},                  {"v", false, {}},               {"1..2", false, {}},
        {"1.x.2", false, {}},             {"1.", false, {}},              {"-1.0.0", false, {}},  // cut at "-" leaves nothing
    };
    for (const auto& c : cases) {
        semver v = parseSemver(c.text);
        EXPECT_EQ(v.ok, c.ok) << c.text;
        // The parts are compared only for readable texts; the empty braces in the other rows are
        // placeholders.
        if (c.ok) {
            EXPECT_EQ(v.parts, c.parts) << c.text;
        }
    }
}

TEST(ReleaseDocument, ReadsKnownKeysAndIgnoresOthers) {
    // In a raw string the \n of the body stays a backslash and an n, so it is the JSON parser that
    // turns it into the line break expected below. The asset list holds a repeated name and one
    // that differs only in letter case, to test the lookup.
    const char* doc = R"({
      "tag_name": "v3.9.0", "prerelease": false, "draft": false, "body": "notes\nline 2",
      "published_at": "2025-01-02T03:04:05Z", "html_url": "ignored", "author": {"login": "x"},
      "assets": [
        {"name": "Velkaram_Dravo.exe", "browser_download_url": "http://h/a", "size": 1234, "id": 5},
        {"name": "SHA256SUMS.txt", "browser_download_url": "http://h/s", "size": 99},
        {"name": "velkaram_dravo.exe", "browser_download_url": "http://h/lower"},
        {"name": "Velkaram_Dravo.exe", "browser_download_url": "http://h/second"}
      ]})";
    Release r;
    std::string err;
    ASSERT_TRUE(parseRelease(doc, r, err)) << err;
    EXPECT_EQ(r.tagName, "v3.9.0");
    EXPECT_EQ(Version(r), "3.9.0");
    EXPECT_EQ(r.body, "notes\nline 2");
    EXPECT_EQ(r.publishedAt, "2025-01-02T03:04:05Z");
    // Stops the test on a wrong count, because the next lines index into the vector.
    ASSERT_EQ(r.assets.size(), 4u);
    EXPECT_EQ(r.assets[1].size, 99);
    // The third asset has no size key and keeps the default 0.
    EXPECT_EQ(r.assets[2].size, 0);

    const asset* a = AssetByName(r, "Velkaram_Dravo.exe");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->browserDownloadURL, "http://h/a");  // the first of two
    EXPECT_EQ(AssetByName(r, "velkaram_dravo.exe")->browserDownloadURL, "http://h/lower");
    EXPECT_EQ(AssetByName(r, "VELKARAM_DRAVO.EXE"), nullptr);
    EXPECT_EQ(AssetByName(r, "Velkaram_Dravo"), nullptr);
}

TEST(ReleaseDocument, VersionRemovesOneLowerCaseV) {
    struct Case {
        const char* tag;
        const char* version;
    } cases[] = {{"v3.9.0", "3.9.0"}, {"vv3", "v3"}, {"V3.9.0", "V3.9.0"}, {"3.9.0", "3.9.0"}, {"", ""}};
    for (const auto& c : cases) {
        Release r;
        r.tagName = c.tag;
        EXPECT_EQ(Version(r), c.version) << c.tag;
    }
}

// Separates two outcomes: null, as a value or as the whole document, is accepted as empty, while a
// wrong type or broken JSON is refused.
TEST(ReleaseDocument, NullsKeepDefaultsAndBadInputIsAnError) {
    Release r;
    std::string err;
    ASSERT_TRUE(parseRelease(R"({"tag_name": null, "draft": null, "assets": null})", r, err)) << err;
    EXPECT_EQ(r.tagName, "");
    EXPECT_TRUE(r.assets.empty());
    ASSERT_TRUE(parseRelease("null", r, err)) << err;

    Release kept;
    kept.tagName = "untouched";
    // The list mixes texts that are not complete JSON, valid JSON whose top level is not an
    // object, and known keys of the wrong type. 1.5 is refused as a size for its fraction, and
    // 18446744073709551615 because it exceeds the signed 64-bit range.
    for (const char* bad : {"", "not json", "[1,2]", "\"v1\"", R"({"tag_name": 3})", R"({"draft": "yes"})",
                            R"({"prerelease": 1})", R"({"assets": {}})", R"({"assets": [1]})",
                            R"({"assets": [{"size": "12"}]})", R"({"assets": [{"size": 1.5}]})",
                            R"({"assets": [{"size": 18446744073709551615}]})", R"({"assets": [{"name": 7}]})",
                            R"({"tag_name": "v1")"}) {
        // Cleared each round so that a message left by the previous input cannot satisfy the
        // check.
        err.clear();
        EXPECT_FALSE(parseRelease(bad, kept, err)) << bad;
        EXPECT_NE(err.find("cannot decode release"), std::string::npos) << bad << ": " << err;
        EXPECT_EQ(kept.tagName, "untouched") << bad;  // a failed read leaves the target alone
    }
}

}  // namespace
}  // namespace dravo::updater

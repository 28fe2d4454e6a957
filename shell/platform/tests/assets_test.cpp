// Request paths against the embedded web UI files, as the window's asset handler resolves them.
#include <gtest/gtest.h>

#include <map>

#include "platform/assets.h"

namespace {

using dravo::platform::AssetSource;

// Keeps the files in memory, keyed by path relative to the root without a leading slash. The view
// returned by file() points into the map's own string, so the set must outlive the result and the
// entry must not change meanwhile.
class MapAssets final : public AssetSource {
public:
    // std::less<> lets find() take the string_view directly, without building a std::string key
    // first.
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::string_view> file(std::string_view path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return std::string_view(it->second);
    }
    // No path counts as a folder here, so the expected answers below must come from file() lookups
    // alone.
    bool isDir(std::string_view) const override { return false; }
};

MapAssets sample() {
    MapAssets a;
    a.files["index.html"] = "INDEX";
    a.files["about.html"] = "ABOUT";
    a.files["docs/index.html"] = "DOCS";
    a.files["assets/app-1.js"] = "JS";
    a.files["assets/font.woff2"] = "FONT";
    // A name without an extension that exists as it stands: its row expects the file itself with
    // the generic binary type, not an HTML page.
    a.files["secret"] = "NOEXT";
    return a;
}

// Each row gives a request path and the answer expected for it. For "/assets/%61pp-1.js" the
// escape %61 is the letter a, so the row expects the contents of assets/app-1.js.
TEST(ResolveAsset, TableOfPaths) {
    const MapAssets a = sample();
    struct Case {
        const char* path;
        int status;
        const char* body;
        const char* type;
    } cases[] = {
        {"/", 200, "INDEX", "text/html; charset=utf-8"},
        {"/index.html", 200, "INDEX", "text/html; charset=utf-8"},
        {"/about", 200, "ABOUT", "text/html; charset=utf-8"},           // ".html" tried for a bare name
        {"/docs/", 200, "DOCS", "text/html; charset=utf-8"},            // folder index
        {"/docs", 404, "", ""},                                          // folder without slash names no file
        {"/assets/app-1.js", 200, "JS", "text/javascript; charset=utf-8"},
        {"/assets/font.woff2", 200, "FONT", "font/woff2"},
        {"/assets/app-1.js?v=2", 200, "JS", "text/javascript; charset=utf-8"},
        {"/assets/%61pp-1.js", 200, "JS", "text/javascript; charset=utf-8"},
        {"/secret", 200, "NOEXT", "application/octet-stream"},
        {"/web-config", 404, "", ""},                                    // the LAN server's probe fails here
        {"/missing.js", 404, "", ""},                                    // has an extension: no ".html" retry
        {"/assets/", 404, "", ""},                                       // folder without index
        {"/../index.html", 404, "", ""},
        {"/assets/../index.html", 404, "", ""},
        {"/%2e%2e/index.html", 404, "", ""},
        {"/bad%zzescape", 404, "", ""},
    };
    for (const auto& c : cases) {
        // Adds the request path to a failure message, since all rows share the same expectations.
        SCOPED_TRACE(c.path);
        auto r = dravo::platform::resolveAsset(a, c.path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(std::string(r.body), c.body);
        // The 404 rows hold an empty type only as filler, so the type is compared for found files
        // alone.
        if (c.status == 200) EXPECT_EQ(r.mimeType, c.type);
    }
}

TEST(ResolveAsset, EmptySetAnswers404ForIndex) {
    MapAssets empty;
    EXPECT_EQ(dravo::platform::resolveAsset(empty, "/").status, 404);
}

}  // namespace

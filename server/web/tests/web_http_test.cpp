// Serving the web UI from the server: directory search, cache headers, client-side routes and refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/test_server.h"
#include "web/web_ui.h"

namespace dravo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestServer;

// Creates the parent folders first, as an ofstream does not. The stream is a temporary, so the
// file is flushed and closed before the function returns.
void writeFile(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

TEST(ResolveWebDir, FlagThenEnvironmentThenSearchUpwards) {
    TempDir root;
    fs::path base = fs::path(root.path()) / "a" / "b";
    fs::create_directories(base);
    // A value inherited from the shell would win over the search and spoil the checks below.
    unsetenv("DRAVO_WEB_PATH");
    EXPECT_EQ(web::resolveWebDir("", base.string()), "");

    // A candidate without index.html does not count; one two levels up does.
    fs::create_directories(fs::path(root.path()) / "a" / "b" / "dist");
    writeFile(fs::path(root.path()) / "frontend" / "dist" / "index.html", "x");
    std::string found = web::resolveWebDir("", base.string());
    // Compares canonical paths, so a symbolic link in the temporary folder's path or a ".." in the
    // result does not matter.
    EXPECT_EQ(fs::canonical(found), fs::canonical(fs::path(root.path()) / "frontend" / "dist"));

    // Nearer levels win; at one level the listed order decides (dist before web).
    writeFile(base / "web" / "index.html", "x");
    // Gives the empty dist folder made earlier its index.html, which turns it into a candidate
    // that counts.
    writeFile(base / "dist" / "index.html", "x");
    EXPECT_EQ(fs::canonical(web::resolveWebDir("", base.string())), fs::canonical(base / "dist"));

    // Neither /from/env nor /from/flag is created here, so these checks also show that an explicit
    // path is returned as given, without a search for index.html.
    setenv("DRAVO_WEB_PATH", "/from/env", 1);
    EXPECT_EQ(web::resolveWebDir("", base.string()), "/from/env");
    EXPECT_EQ(web::resolveWebDir("/from/flag", base.string()), "/from/flag");
    // The environment belongs to the whole process, so a value left set would reach later tests.
    unsetenv("DRAVO_WEB_PATH");
}

class WebHttp : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(fs::path(site.path()) / "index.html", "<html>index</html>");
        writeFile(fs::path(site.path()) / "assets" / "app-123.js", "console.log(1)");
        writeFile(fs::path(site.path()) / "favicon.svg", "<svg/>");
        // Placed one level above the served folder, where the parent-path requests below would
        // find it if they got through.
        writeFile(fs::path(site.path()).parent_path() / "secret.txt", "outside");
        ASSERT_TRUE(server.start({"--web", "--web-path", site.path()})) << server.lastError();
    }
    // Declared before the server, so it is destroyed after it and the folder outlives the server
    // that reads from it.
    TempDir site;
    TestServer server;
};

TEST_F(WebHttp, ServesFilesIndexAndConfig) {
    auto index = server.get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<html>index</html>");
    EXPECT_EQ(index.header("cache-control"), "no-cache");

    auto asset = server.get("/assets/app-123.js");
    EXPECT_EQ(asset.body, "console.log(1)");
    // The asset may be kept for 365 days (31536000 seconds) without asking again, while the index
    // and the icon must be revalidated before each reuse.
    EXPECT_EQ(asset.header("cache-control"), "public, max-age=31536000, immutable");
    // rfind with position 0 tests for a prefix, so a charset after the type is allowed.
    EXPECT_EQ(asset.header("content-type").rfind("text/javascript", 0), 0u);

    auto icon = server.get("/favicon.svg");
    EXPECT_EQ(icon.header("cache-control"), "no-cache");
    EXPECT_EQ(icon.header("content-type"), "image/svg+xml");

    // Client-side routes fall back to the page.
    for (const std::string path : {"/customers", "/settings/backups", "/assets/missing.js"}) {
        auto r = server.get(path);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, "<html>index</html>") << path;
        // Matters most for the missing script: with the long asset lifetime, a browser would keep
        // the page under the script's name.
        EXPECT_EQ(r.header("cache-control"), "no-cache");
    }

    auto cfg = server.get("/web-config");
    // Compares the whole object, so an added key fails the test as well as a changed one.
    EXPECT_EQ(cfg.json(), (nlohmann::json{{"web", true}, {"app", "dravo"}, {"default_city_lat", ""},
                                          {"default_city_lng", ""}}));
}

TEST_F(WebHttp, ApiPrefixesAndParentPathsAreNotThePage) {
    for (const std::string path : {"/api/nothing", "/get_everything", "/uploads/none.jpg", "/agents/x"}) {
        auto r = server.get(path);
        // Without a token the API-like prefixes answer 401, and only the missing upload gives 404.
        EXPECT_EQ(r.status, path.rfind("/api/", 0) == 0 || path.rfind("/get_", 0) == 0 || path.rfind("/agents/", 0) == 0
                                ? 401
                                : 404)
            << path;
    }
    std::string token = server.loginAdmin();
    // With a login the same path gives a JSON 404, neither the 401 from before nor the index page.
    auto reserved = server.get("/api/nothing", token);
    EXPECT_EQ(reserved.status, 404);
    EXPECT_EQ(reserved.json(), (nlohmann::json{{"error", "not found"}}));
    for (const std::string path : {"/../secret.txt", "/assets/../../secret.txt", "/%2e%2e/secret.txt"}) {
        auto r = server.get(path);
        // Only the body is compared, so a refusal and the index page both pass; %2e is an encoded
        // dot.
        EXPECT_NE(r.body, "outside") << path;
    }
    EXPECT_EQ(server.get("/health").json()["status"], "ok");  // API still answers
}

TEST(WebHttpMissing, WithoutADistTheApiStillRuns) {
    TestServer server;
    TempDir empty;
    // The folder exists but holds no index.html, and the start must still succeed. The flag and
    // its value are joined by "=" here, unlike in the fixture above.
    ASSERT_TRUE(server.start({"--web", "--web-path=" + empty.path()})) << server.lastError();
    EXPECT_EQ(server.get("/").status, 401);  // no page: the API's answer
    EXPECT_EQ(server.get("/health").status, 200);
    // Reads the server's log over HTTP as admin to find the message written at start.
    auto log = server.get("/log?lines=50", server.loginAdmin()).body;
    EXPECT_NE(log.find("Web frontend dist not found; starting without web UI"), std::string::npos);
}

}  // namespace
}  // namespace dravo

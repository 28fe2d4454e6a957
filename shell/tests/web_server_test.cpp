// The LAN web server against a fake backend on 127.0.0.1: /web-config, forwarding, static files
// and the index fallback.
#include <gtest/gtest.h>

#include <map>

#include "embedded_files.h"
#include "http_client/http_client.h"
#include "http_client/tests/local_server.h"
#include "web_server.h"

namespace {

using namespace dravo::shell;
using dravo::testing::LocalServer;
namespace http = dravo::http;

TEST(LanWebServerConfig, LocalAddresses) {
    struct Case {
        const char* url;
        bool local;
        int port;
    } cases[] = {
        {"http://127.0.0.1:6677", true, 6678},
        {"http://127.0.0.1:7000", true, 7001},
        {"http://localhost", true, 6678},
        {"http://[::1]:6677", true, 6678},
        {"http://192.168.1.20:6677", false, 6678},
        {"http://LOCALHOST:6677", false, 6678},
        {"http://127.0.0.2:6677", false, 6678},
        {"", false, 6678},
        {"127.0.0.1:6677", false, 6678},
        {"http://127.0.0.1:abc", false, 6678},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isLocalServer(c.url), c.local);
        EXPECT_EQ(webPortFromServerURL(c.url), c.port);
    }
}

// Matching looks only at the first characters, not at whole path segments. "/measure" is therefore
// forwarded because of "/me", and "/logo.svg" because of "/log". A static file whose path begins
// like this would never be served from the embedded files.
TEST(LanWebServerConfig, ForwardedPrefixesArePlainTextPrefixes) {
    for (const char* p : {"/api/x", "/login", "/logout", "/health", "/ping", "/map/1/2/3.png", "/uploads/a.jpg",
                          "/get_all_files", "/create", "/create_customer", "/edit", "/update_x", "/delete",
                          "/delete_x", "/add_type", "/me", "/measure", "/my-permissions", "/agents/4/permissions",
                          "/activity_log", "/revert_5", "/match_x", "/log", "/logo.svg"}) {
        EXPECT_TRUE(isForwardedPath(p)) << p;
    }
    // "/api" and "/uploads_archive/a.jpg" stay local because those two prefixes match only with
    // their closing slash.
    for (const char* p : {"/", "/index.html", "/assets/app.js", "/web-config", "/uploads_archive/a.jpg", "/api"}) {
        EXPECT_FALSE(isForwardedPath(p)) << p;
    }
}

// Each request passes through two real servers: the test calls the LAN server, which answers from
// the embedded files or forwards to the fake backend. The backend stores what arrived in the last*
// fields, so a test can compare both ends.
class LanWebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        files.add("frontend/dist/index.html", "<html>INDEX</html>");
        files.add("frontend/dist/assets/app-1.js", "console.log(1)");
        files.add("frontend/dist/assets/font.woff2", "WOFF");
        // This file lies outside the served folder. It exists so that the path tests can show that
        // ".." does not lead to it.
        files.add("frontend/src/assets/server.exe", "SECRET-PAYLOAD");
        backend.server.Post("/login", [this](const httplib::Request& req, httplib::Response& res) {
            lastBody = req.body;
            lastAuth = req.get_header_value("Authorization");
            lastCustom = req.get_header_value("X-Database");
            // A failing status with an extra header is used so that the test can see both passed
            // on as they are.
            res.status = 401;
            res.set_header("X-Backend", "yes");
            res.set_content(R"({"error":"نام کاربری یا رمز عبور اشتباه است"})", "application/json");
        });
        backend.server.Put("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
            lastBody = "PUT:" + req.body;
            res.set_content(R"({"status":"ok"})", "application/json");
        });
        backend.server.Get("/api/items", [this](const httplib::Request& req, httplib::Response& res) {
            lastQuery = req.get_param_value("page") + "|" + req.get_param_value("q");
            res.set_content("[1,2]", "application/json");
        });
        ASSERT_TRUE(backend.start());
        // The backend is already running here because its address, with the chosen port, is fixed
        // when the server is built.
        server = std::make_unique<LanWebServer>(tree, backend.url(""));
        std::string error;
        ASSERT_TRUE(server->prepare(error)) << error;
        // Port 0 lets the system pick a free port, so parallel runs do not collide. The real
        // number is read later through port().
        ASSERT_TRUE(server->bind("127.0.0.1", 0, error)) << error;
        thread = std::thread([this] { server->serve(); });
    }
    void TearDown() override {
        // serve() occupies the thread until the server is stopped, so joining first would wait
        // forever.
        server->stop();
        thread.join();
    }
    // Despite its name it sends any method. Every request carries the two headers whose forwarding
    // is tested, and a Content-Type is added only when there is a body.
    http::Response get(const std::string& path, const std::string& method = "GET", const std::string& body = "") {
        http::Request r;
        r.method = method;
        r.url = "http://127.0.0.1:" + std::to_string(server->port()) + path;
        r.body = body;
        r.timeout = std::chrono::seconds(10);
        // Redirects are not followed, so a test can see the 301 itself.
        r.followRedirects = false;
        if (!body.empty()) r.headers.set("Content-Type", "application/json");
        r.headers.set("Authorization", "Bearer tok");
        r.headers.set("X-Database", "archive");
        return http::send(r);
    }

    EmbeddedFiles files;
    // The tree is built from files, so it must be declared after it. Members are destroyed in
    // reverse order, which takes the server down before the tree and the files.
    EmbeddedTree tree{files, "frontend/dist"};
    LocalServer backend;
    std::unique_ptr<LanWebServer> server;
    std::thread thread;
    // Written on the backend's threads. Tests read them only after the reply has come back, when
    // the handler has already stored its values.
    std::string lastBody, lastAuth, lastCustom, lastQuery;
};

TEST_F(LanWebServerTest, WebConfigAnswersEveryMethod) {
    for (const char* m : {"GET", "POST", "PUT", "DELETE"}) {
        auto r = get("/web-config", m, std::string(m) == "GET" ? "" : "{}");
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200) << m;
        EXPECT_EQ(r.body, R"({"web":true,"app":"dravo"})");
        // The length is part of the check: the 26 bytes leave no room for a trailing newline.
        EXPECT_EQ(r.body.size(), 26u);
        EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    }
}

TEST_F(LanWebServerTest, LoginIsForwardedWithBodyHeadersAndAnswerUnchanged) {
    auto r = get("/login", "POST", R"({"username":"admin","password":"x"})");
    ASSERT_TRUE(r.ok) << r.error;
    // The backend's 401 must reach the browser as it is, not become an error of the web server.
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.body, R"({"error":"نام کاربری یا رمز عبور اشتباه است"})");
    EXPECT_EQ(r.headers.get("X-Backend"), "yes");
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(lastBody, R"({"username":"admin","password":"x"})");
    EXPECT_EQ(lastAuth, "Bearer tok");
    EXPECT_EQ(lastCustom, "archive");
}

TEST_F(LanWebServerTest, EmptyPutIsForwardedWithItsZeroLength) {
    // A browser's PUT without a body announces Content-Length: 0.
    httplib::Client c("127.0.0.1", server->port());
    // The raw client is used because the get helper sends no Content-Type with an empty body.
    auto r = c.Put("/api/settings", "", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, R"({"status":"ok"})");
    // The handler adds "PUT:" in front, so an empty body that arrived differs from a request that
    // never reached the backend, which would leave lastBody empty.
    EXPECT_EQ(lastBody, "PUT:");
}

TEST_F(LanWebServerTest, QueryIsForwarded) {
    auto r = get("/api/items?page=2&q=%D8%AE%D8%A7%D9%86%D9%87");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.body, "[1,2]");
    // The backend has decoded the value once. Had the web server escaped the query again, percent
    // signs would be left in it here.
    EXPECT_EQ(lastQuery, "2|خانه");
}

// A path that names no file gets the index with status 200, so that the web UI can handle
// addresses such as /customers/12 itself. This copy is marked no-cache, while "/" and real files
// are not. Both spellings of the climb out of the folder, plain and with %2f, must end in the
// index and not in the payload.
TEST_F(LanWebServerTest, StaticFilesAndIndexFallback) {
    struct Case {
        const char* path;
        const char* body;
        const char* type;
        bool noCache;
    } cases[] = {
        {"/", "<html>INDEX</html>", "text/html; charset=utf-8", false},
        {"/assets/app-1.js", "console.log(1)", "text/javascript; charset=utf-8", false},
        {"/assets/font.woff2", "WOFF", "font/woff2", false},
        {"/customers/12", "<html>INDEX</html>", "text/html; charset=utf-8", true},
        {"/assets/missing.js", "<html>INDEX</html>", "text/html; charset=utf-8", true},
        {"/assets/../../src/assets/server.exe", "<html>INDEX</html>", "text/html; charset=utf-8", true},
        {"/assets/..%2f..%2fsrc/assets/server.exe", "<html>INDEX</html>", "text/html; charset=utf-8", true},
        {"/uploads_archive/a.jpg", "<html>INDEX</html>", "text/html; charset=utf-8", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto r = get(c.path);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.headers.get("Content-Type"), c.type);
        // One comparison checks both directions: the header must be no-cache where expected and
        // must not be so elsewhere.
        EXPECT_EQ(r.headers.get("Cache-Control") == "no-cache", c.noCache);
    }
}

TEST_F(LanWebServerTest, FolderWithoutSlashRedirects) {
    auto r = get("/assets");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 301);
    // The redirect names only the path, so it stays valid under whatever address the browser used.
    EXPECT_EQ(r.headers.get("Location"), "/assets/");
}

TEST(LanWebServer, BackendDownAnswers502AndStaticFilesStillServe) {
    EmbeddedFiles files;
    files.add("frontend/dist/index.html", "INDEX");
    EmbeddedTree tree(files, "frontend/dist");
    int deadPort;
    {
        // The server lives only inside this block. Its port is kept after it is gone, which gives
        // an address on which nothing should be listening.
        LocalServer gone;
        ASSERT_TRUE(gone.start());
        deadPort = gone.port();
    }
    LanWebServer server(tree, "http://127.0.0.1:" + std::to_string(deadPort));
    std::string error;
    ASSERT_TRUE(server.prepare(error));
    ASSERT_TRUE(server.bind("127.0.0.1", 0, error));
    std::thread t([&] { server.serve(); });
    http::Request r;
    r.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/x";
    r.timeout = std::chrono::seconds(10);
    auto res = http::send(r);
    // A backend that cannot be reached becomes a proper 502 answer and not a dropped connection.
    EXPECT_EQ(res.status, 502);
    r.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    res = http::send(r);
    // The same server still answers from its embedded files, so the UI loads even when forwarding
    // fails.
    EXPECT_EQ(res.body, "INDEX");
    server.stop();
    t.join();
}

TEST(LanWebServer, StartFailsWithoutIndexOrWhenThePortIsTaken) {
    EmbeddedFiles empty;
    // The tree has no index.html, which every fallback answer needs, so the start must be refused
    // with an error text.
    EmbeddedTree none(empty, "frontend/dist");
    EXPECT_NE(StartWebServer(none, "http://127.0.0.1:6677", 0), "");

    EmbeddedFiles files;
    files.add("frontend/dist/index.html", "INDEX");
    EmbeddedTree tree(files, "frontend/dist");
    LocalServer taken;
    ASSERT_TRUE(taken.start());
    LanWebServer second(tree, "http://127.0.0.1:6677");
    std::string error;
    // prepare succeeds because the index exists, so the failure that follows can only come from
    // the port.
    ASSERT_TRUE(second.prepare(error));
    // The port is already held by the other server. bind must report this as false with a filled
    // error, so the caller learns of it before serve() is reached.
    EXPECT_FALSE(second.bind("127.0.0.1", taken.port(), error));
    EXPECT_FALSE(error.empty());
}

}  // namespace

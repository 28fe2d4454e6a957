// The GTK/WebKit platform layer in a real window on a private X server: the asset handler,
// the page bridge both ways, and the window queries.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "http_client/tests/local_server.h"
#include "platform/assets.h"
#include "platform/platform.h"
#include "xvfb_display.h"

namespace {

using dravo::platform::AssetSource;
using dravo::platform::CallResult;

// In-memory files for the window. The application keeps only a pointer to this object, and file()
// returns views into its strings, so the entries are filled in before the application is created
// and left alone afterwards.
class MapAssets final : public AssetSource {
public:
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::string_view> file(std::string_view path) const override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return std::string_view(it->second);
    }
    // A folder exists only as a prefix of some key. "assets" becomes "assets/", which starts
    // "assets/app.js", so it is a folder; "page" becomes "page/" and matches nothing. An empty
    // path matches every key, so the root is a folder as soon as there is one file.
    bool isDir(std::string_view path) const override {
        std::string p(path);
        if (!p.empty() && p.back() != '/') p += '/';
        for (const auto& [k, v] : files) {
            if (k.rfind(p, 0) == 0) return true;
        }
        return false;
    }
};

// The page runs its probes one after another and collects the results in out. A throw outside the
// inner try skips the remaining probes and is stored as out.error, yet call 9999 still sends the
// report. The "ping" listener is registered before call 3 asks for the event, so the event cannot
// arrive ahead of it.
const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>t</title></head><body>
<script>
const out = {};
(async () => {
  try {
    out.hasBridge = typeof window.dravoBridge === 'object' && typeof window.dravoBridge.call === 'function';
    out.echo = await window.dravoBridge.call(1, JSON.stringify(["a", 2]));
    try {
      await window.dravoBridge.call(2, '[]');
      out.reject = 'resolved';
    } catch (e) {
      out.reject = { isError: e instanceof Error, message: e.message };
    }
    out.webConfig = (await fetch('/web-config')).status;
    out.page = await (await fetch('/page')).text();
    out.sub = await (await fetch('/sub/')).text();
    out.jsType = (await fetch('/assets/app.js')).headers.get('content-type');
    localStorage.setItem('dravo_probe', 'kept');
    out.storage = localStorage.getItem('dravo_probe');
    out.cors = await (await fetch('http://127.0.0.1:__PORT__/data')).text();
    out.event = await new Promise((resolve) => {
      window.dravoBridge.on('ping', (d) => resolve(typeof d === 'string' ? JSON.parse(d) : 'not text'));
      window.dravoBridge.call(3, '[]');
    });
  } catch (e) {
    out.error = String((e && e.message) || e);
  }
  window.dravoBridge.call(9999, JSON.stringify(out));
})();
</script></body></html>)HTML";

TEST(GtkPlatform, PageBridgeAssetsAndWindow) {
    dravo::testing::XvfbDisplay x;
    if (!x.ok()) GTEST_SKIP() << "Xvfb not available";
    ::setenv("DISPLAY", x.display().c_str(), 1);
    // Web storage and cache go under the test's temporary folder instead of the user's own. The
    // variables are set before the application is created, because the libraries may read them
    // once and keep the value.
    std::string home = ::testing::TempDir() + "/gtk_bridge_home";
    std::filesystem::create_directories(home);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", home.c_str(), 1);

    dravo::testing::LocalServer backend;
    backend.server.Get("/data", [](const httplib::Request&, httplib::Response& res) {
        // The backend is on another origin than the page, so without this header the web view
        // would not let the script read the response.
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content("{\"x\":1}", "application/json");
    });
    ASSERT_TRUE(backend.start());

    MapAssets assets;
    std::string page = kPage;
    // The port is known only once the server has started, so it is put into the page text here; 8
    // is the length of "__PORT__".
    page.replace(page.find("__PORT__"), 8, std::to_string(backend.port()));
    assets.files["index.html"] = page;
    assets.files["page.html"] = "fallback-page";
    assets.files["sub/index.html"] = "sub-index";
    assets.files["assets/app.js"] = "1;";

    std::mutex mu;
    std::string report;
    // The handler needs the application, but the application is created from options that already
    // hold the handler. The pointer breaks that circle: it is filled in after creation, before
    // run() lets the page make a call.
    dravo::platform::Application* appPtr = nullptr;

    dravo::platform::AppOptions options;
    options.name = "dravo-platform-test";
    options.assets = &assets;
    // Runs on a background thread and captures the test's locals by reference, so they must live
    // until the event loop has ended. The ids match the calls in the page: 1 echoes, 2 fails, 3
    // sends an event, 9999 delivers the report.
    options.onCall = [&](uint32_t id, const std::string& args) {
        CallResult r;
        if (id == 1) {
            // The arguments are already JSON text and are inserted unquoted: ["a",2] gives
            // {"echo":["a",2]}.
            r.json = "{\"echo\":" + args + "}";
        } else if (id == 2) {
            r.failed = true;
            r.error = "خطای آزمایشی";
        } else if (id == 3) {
            // The event is sent from inside the call, before its answer, which also exercises
            // emitEvent off the user-interface thread.
            appPtr->emitEvent("ping", "{\"n\":5,\"s\":\"سلام\"}");
            r.json = "null";
        } else if (id == 9999) {
            {
                std::lock_guard<std::mutex> lock(mu);
                report = args;
            }
            r.json = "null";
        }
        return r;
    };
    std::string error;
    auto app = dravo::platform::createApplication(options, error);
    ASSERT_TRUE(app) << error;
    appPtr = app.get();

    dravo::platform::WindowOptions wo;
    wo.title = "مدیریت املاک ولکارم";
    wo.width = 1920;
    wo.height = 1080;
    wo.alwaysOnTop = true;
    wo.resizable = false;
    wo.startFullscreen = true;
    wo.background = {27, 38, 54, 255};
    dravo::platform::Window* window = app->createWindow(wo);
    ASSERT_NE(window, nullptr);

    std::atomic<bool> done{false};
    dravo::platform::Rect bounds;
    std::optional<dravo::platform::Rect> screen;
    std::atomic<int> resizeEvents{0};
    window->onEvent(dravo::platform::WindowEvent::DidResize, [&] { ++resizeEvents; });

    // A watcher off the user-interface thread: waits for the page's report, queries the window
    // the way the fullscreen guard does, then quits.
    std::thread watcher([&] {
        // At most 600 waits of 100 ms, about a minute, so a page that never reports cannot hang
        // the test. The flag done ends the wait early when run() has returned by itself.
        for (int i = 0; i < 600 && !done; ++i) {
            {
                std::lock_guard<std::mutex> lock(mu);
                if (!report.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Window queries are handed to the user-interface thread, so they are made while the event
        // loop still runs, before quit().
        bounds = window->bounds();
        screen = window->screenBounds();
        app->quit();
    });
    std::string runError = app->run();
    done = true;
    // After the join, bounds and screen can be read here without a lock, as their only writer has
    // finished.
    watcher.join();
    EXPECT_EQ(runError, "");

    ASSERT_FALSE(report.empty()) << "the page never reported";
    nlohmann::json r = nlohmann::json::parse(report);
    EXPECT_FALSE(r.contains("error")) << r.dump();
    EXPECT_EQ(r["hasBridge"], true);
    // The page receives the result as JSON text, not as a parsed object, so the expected value is
    // a string.
    EXPECT_EQ(r["echo"], "{\"echo\":[\"a\",2]}");
    EXPECT_EQ(r["reject"]["isError"], true);
    EXPECT_EQ(r["reject"]["message"], "خطای آزمایشی");
    EXPECT_EQ(r["webConfig"], 404);
    // The request was "/page", which is no key of the set, so this shows the ".html" retry
    // reaching page.html.
    EXPECT_EQ(r["page"], "fallback-page");
    EXPECT_EQ(r["sub"], "sub-index");
    EXPECT_EQ(r["jsType"], "text/javascript; charset=utf-8");
    EXPECT_EQ(r["storage"], "kept");
    EXPECT_EQ(r["cors"], "{\"x\":1}");
    EXPECT_EQ(r["event"]["n"], 5);
    EXPECT_EQ(r["event"]["s"], "سلام");

    ASSERT_TRUE(screen.has_value());
    // The private X server's default screen is 1920x1080, and the window starts fullscreen, so
    // screen and window must both report that size.
    EXPECT_EQ(screen->width, 1920);
    EXPECT_EQ(screen->height, 1080);
    EXPECT_EQ(bounds.width, 1920);
    EXPECT_EQ(bounds.height, 1080);
}

}  // namespace

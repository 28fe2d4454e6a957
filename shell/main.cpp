// The desktop client: finds or starts the backend server, serves the web UI on the LAN when the
// server runs here, and shows the web UI in one full-screen window.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "app.h"
#include "discovery.h"
#include "embedded_files.h"
#include "fullscreen_guard.h"
#include "log.h"
#include "payloads.h"
#include "platform/platform.h"
#include "settings.h"
#include "timers.h"
#include "web_server.h"

struct DravoEmbedEntry {
    const char* path;
    const unsigned char* begin;
    const unsigned char* end;
};
extern const DravoEmbedEntry dravo_embed_entries[];
extern const std::size_t dravo_embed_count;

using namespace dravo;
using namespace dravo::shell;

int main() {
    static EmbeddedFiles files;
    for (std::size_t i = 0; i < dravo_embed_count; ++i) {
        const DravoEmbedEntry& e = dravo_embed_entries[i];
        files.add(e.path, std::string_view(reinterpret_cast<const char*>(e.begin),
                                           static_cast<std::size_t>(e.end - e.begin)));
    }
    installEmbeddedFiles(&files);
    static EmbeddedTree webFiles(files, kWebRoot);

    // 1. The service object; its window and guard come later.
    static App app;

    // 2. The installer helper, written at every start.
    {
        std::string path, error;
        if (!EnsureUpdaterExists(path, error)) logLine("updater extract failed: " + error);
    }
    // 3. A file older versions left behind.
    RemoveLegacyAdminExe();

    // 4. A backend server: configured, found on the subnet, or started from the payload.
    std::string findError = FindServer();
    if (!findError.empty()) {
        logLine("server search failed: " + findError);
        std::string serverPath, error;
        if (!EnsureServerExists(serverPath, error)) {
            logLine("server extract failed: " + error);
            serverPath.clear();
        }
        StartServer(serverPath);
        findError = FindServer();
        if (!findError.empty()) logLine("server search after start failed: " + findError);
    }

    // 5. The web UI for LAN browsers, when the server runs on this machine.
    startWebServerIfLocal(webFiles, currentSettings().server_url);

    // 6. The application with its one service and the asset handler.
    platform::AppOptions options;
    options.name = "dravo-frontend";
    options.description = "Dravo real estate management";
    options.assets = &webFiles;
    options.onCall = [](uint32_t id, const std::string& args) { return app.dispatch(id, args); };
    // End-to-end tests drive the page through the bridge with a script of their own.
    if (const char* script = std::getenv("DRAVO_TEST_PAGE_SCRIPT"); script && *script) {
        std::ifstream in(script, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        options.extraPageScript = text.str();
    }
    std::string error;
    std::unique_ptr<platform::Application> application = platform::createApplication(options, error);
    if (!application) {
        logFatal("application failed: " + error);
        return 1;
    }
    app.setApplication(application.get());

    // 7. The main window.
    platform::WindowOptions windowOptions;
    windowOptions.title = "مدیریت املاک ولکارم";
    windowOptions.width = 1920;
    windowOptions.height = 1080;
    windowOptions.alwaysOnTop = true;
    windowOptions.resizable = false;
    windowOptions.frameless = false;
    windowOptions.startFullscreen = true;
    windowOptions.startUrl = "/";
    windowOptions.background = platform::Colour{27, 38, 54, 255};
    platform::Window* window = application->createWindow(windowOptions);
    app.setWindow(window);

    // 8. The fullscreen guard, matching the window's always-on-top start.
    static fullscreenGuard guard(window, systemTimers(), true, true);
    guard.attach();
    app.setGuard(&guard);

    // 9-10. Enforce once the application runs; the service starts its update checker then.
    http::CancelToken context;
    application->onStarted([&context] {
        guard.schedule();
        app.ServiceStartup(context);
    });
    std::string runError = application->run();
    context.cancel("application shut down");
    app.setApplication(nullptr);
    app.setWindow(nullptr);

    // 11.
    // Background tasks (scan stragglers, the web server, timers) end with the process, without
    // running destructors under their feet.
    std::fflush(nullptr);
    if (!runError.empty()) {
        logFatal(runError);
        std::_Exit(1);
    }
    std::_Exit(0);
}

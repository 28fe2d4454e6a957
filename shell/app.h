#pragma once
// The shell's one service object, whose methods the web UI calls through the page bridge.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "accounting_export.h"
#include "http_client/http_client.h"
#include "platform/platform.h"
#include "settings.h"
#include "update_service.h"

namespace dravo::shell {

inline constexpr const char* kClientVersion = "3.8.6";
inline constexpr const char* kUpdateCheckedEvent = "update-checked";

class fullscreenGuard;

class App {
public:
    App() = default;

    void setApplication(platform::Application* app) { app_ = app; }
    void setWindow(platform::Window* window) { window_ = window; }
    void setGuard(fullscreenGuard* guard) { guard_ = guard; }
    platform::Application* application() const { return app_; }

    // Called once by the platform when the application starts.
    void ServiceStartup(http::CancelToken context);
    // The application context (cancelled when the application shuts down).
    http::CancelToken context() const;

    Settings GetSettings();
    std::string SaveSettings(const Settings& record);
    void ExitProgram();
    void MinimizeProgram();
    std::string OpenExternalURL(const std::string& url);
    bool SaveAccountingExport(const AccountingExportSaveRequest& request, std::string& path, std::string& error);
    UpdateInfo CheckForUpdates();
    std::string DownloadAndInstall();
    std::string GetVersion();

    // Emits "update-checked" with the result of one check.
    void checkAndNotify();

    // Page-side entry: method id plus its arguments as a JSON array.
    platform::CallResult dispatch(uint32_t methodId, const std::string& argsJson);

private:
    // Set by the startup sequence while bridge calls may already run on other threads.
    std::atomic<platform::Application*> app_{nullptr};
    std::atomic<platform::Window*> window_{nullptr};
    std::atomic<fullscreenGuard*> guard_{nullptr};
    mutable std::mutex ctxMu_;
    http::CancelToken ctx_;
};

}  // namespace dravo::shell

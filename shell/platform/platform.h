#pragma once
// The desktop platform as the client sees it: one application with one web-view window,
// native dialogs, the browser opener and a page bridge. The Linux build implements it on
// GTK 3 + WebKitGTK; nothing outside this folder touches a toolkit type.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::platform {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Colour {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Window events the client may subscribe to; names follow the desktop framework's own.
enum class WindowEvent {
    UnMinimise,
    UnFullscreen,
    Restore,
    Maximise,
    UnMaximise,
    DPIChanged,
    DidResize,
    DidMove,
    Focus,
    LostFocus,
};

// A top-level window. Every method may be called from any thread; the implementation
// moves the work to the user-interface thread. Event callbacks run on a background
// thread, never on the user-interface thread, so they may block on window queries.
class Window {
public:
    virtual ~Window() = default;
    virtual bool isMinimised() = 0;
    virtual bool isFocused() = 0;
    virtual bool isFullscreen() = 0;
    virtual Rect bounds() = 0;
    // Bounds of the screen (monitor) the window is on; nullopt when there is none.
    virtual std::optional<Rect> screenBounds() = 0;
    virtual void fullscreen() = 0;
    virtual void unFullscreen() = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    virtual void minimise() = 0;
    virtual void onEvent(WindowEvent event, std::function<void()> callback) = 0;
};

// Files served to the web view under the application's own origin.
class AssetSource {
public:
    virtual ~AssetSource() = default;
    // Contents of the file at a slash-separated path relative to the root ("index.html",
    // "assets/app.js"); nullopt when no such file.
    virtual std::optional<std::string_view> file(std::string_view path) const = 0;
    // True when the path names a folder of the set.
    virtual bool isDir(std::string_view path) const = 0;
};

// Answer of one page-side call: a JSON result text, or an error text that the page
// receives as a rejected promise.
struct CallResult {
    std::string json;
    std::string error;
    bool failed = false;
};

// Handles `call(methodId, argsJson)` from the page. Runs on a background thread.
using CallHandler = std::function<CallResult(uint32_t methodId, const std::string& argsJson)>;

struct AppOptions {
    std::string name;
    std::string description;
    const AssetSource* assets = nullptr;  // must outlive the application
    CallHandler onCall;
    // Extra script run in the application's own pages after they load (end-to-end tests drive
    // the page with it); empty for normal use.
    std::string extraPageScript;
};

struct WindowOptions {
    std::string title;
    int width = 0;
    int height = 0;
    bool alwaysOnTop = false;
    bool resizable = true;
    bool frameless = false;
    bool startFullscreen = false;
    std::string startUrl = "/";
    Colour background;
};

struct SaveDialogOptions {
    std::string title;
    std::string suggestedName;
    bool canCreateDirectories = true;
    std::string filterName;     // "Excel Workbook"
    std::string filterPattern;  // "*.xlsx"
};

struct SaveDialogResult {
    std::string path;   // empty when the user cancelled
    std::string error;  // non-empty when the dialog could not be shown
};

class Application {
public:
    virtual ~Application() = default;
    // Creates the one main window. Call before run(), on the thread that will call run().
    virtual Window* createWindow(const WindowOptions& options) = 0;
    // Called once on the user-interface thread when the event loop starts.
    virtual void onStarted(std::function<void()> callback) = 0;
    // Runs the event loop until quit; returns an error text, empty on a normal end.
    virtual std::string run() = 0;
    // Quits the application on the user-interface thread and waits until that is done.
    virtual void quit() = 0;
    // Sends an event with a JSON data item to the page.
    virtual void emitEvent(const std::string& name, const std::string& dataJson) = 0;
    // Opens a URL with the system's default handler; returns an error text or empty.
    virtual std::string openURL(const std::string& url) = 0;
    // Native save-file dialog, modal to the main window.
    virtual SaveDialogResult saveFileDialog(const SaveDialogOptions& options) = 0;
};

// Creates the application; nullptr with an error text when no display can be opened.
std::unique_ptr<Application> createApplication(const AppOptions& options, std::string& error);

// Modal native error box; returns when the user dismisses it. Usable before an
// application exists (the startup sequence shows it before any window).
void showErrorBox(const std::string& message);

}  // namespace dravo::platform

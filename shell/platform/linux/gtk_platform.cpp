// GTK 3 + WebKitGTK 4.1 implementation of the platform layer.
//
// Threading: GTK may only be touched on the thread that runs the event loop. Calls that
// arrive from other threads are handed to that thread with g_main_context_invoke and,
// when they return a value, waited for. Window event callbacks go out on a separate
// dispatcher thread so that a callback may block on window queries without stalling the
// loop that has to answer them.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../assets.h"
#include "../bridge_script.h"
#include "../platform.h"

namespace dravo::platform {

namespace {

constexpr const char* kScheme = "dravo";
// Must begin with kScheme. Page loads, the script allow list and the check on bridge messages are
// all built from this value.
constexpr const char* kOrigin = "dravo://app";

// Set once by ensureGtk, to the thread on which GTK was initialised successfully.
std::thread::id g_uiThread;
// True from the start of run() until gtk_main returns. Other threads read it to decide whether
// waiting for the user-interface thread makes sense.
std::atomic<bool> g_loopRunning{false};

bool onUiThread() { return std::this_thread::get_id() == g_uiThread; }

gboolean runPosted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    // postToUi allocated the function object on the heap, and this callback owns it.
    // G_SOURCE_REMOVE keeps the source from firing again with the freed pointer.
    delete fn;
    return G_SOURCE_REMOVE;
}

// Queues work for the user-interface thread without waiting.
void postToUi(std::function<void()> fn) {
    // When the calling thread already owns the default context, or can acquire it, GLib runs the
    // function before this call returns. Otherwise it becomes an idle source for the loop.
    g_main_context_invoke(nullptr, runPosted, new std::function<void()>(std::move(fn)));
}

// State shared by a waiting thread and the user-interface thread. Both hold it through a
// shared_ptr, so the mutex and condition variable outlive whichever side finishes first.
struct SyncTask {
    std::function<void()> fn;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
};

gboolean runSyncTask(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<SyncTask>*>(data);
    // Takes its own reference before the heap-allocated holder is freed, which keeps the task
    // alive through the notification below.
    auto task = *holder;
    delete holder;
    task->fn();
    {
        // Setting done under the lock means the waiter cannot miss the change between testing done
        // and going to sleep.
        std::lock_guard<std::mutex> lock(task->mu);
        task->done = true;
    }
    task->cv.notify_all();
    return G_SOURCE_REMOVE;
}

// Runs fn on the user-interface thread and waits for it. Returns false without running
// it when the event loop is not (or no longer) running.
bool runOnUi(std::function<void()> fn) {
    // Waiting here on the user-interface thread would block the very loop that has to run the
    // task, so fn is called directly.
    if (onUiThread()) {
        fn();
        return true;
    }
    if (!g_loopRunning.load()) return false;
    auto task = std::make_shared<SyncTask>();
    task->fn = std::move(fn);
    g_main_context_invoke(nullptr, runSyncTask, new std::shared_ptr<SyncTask>(task));
    std::unique_lock<std::mutex> lock(task->mu);
    while (!task->done) {
        // The end of the loop does not signal this condition variable. The wait therefore wakes at
        // least every 200 ms to look at g_loopRunning again.
        task->cv.wait_for(lock, std::chrono::milliseconds(200));
        if (!task->done && !g_loopRunning.load()) return false;
    }
    return true;
}

// One long-lived thread that delivers window event callbacks in order.
class EventDispatcher {
public:
    static EventDispatcher& instance() {
        static EventDispatcher* d = new EventDispatcher();  // lives until the process ends
        return *d;
    }
    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            queue_.push_back(std::move(fn));
        }
        cv_.notify_one();
    }

private:
    EventDispatcher() {
        std::thread([this] {
            for (;;) {
                std::function<void()> fn;
                {
                    std::unique_lock<std::mutex> lock(mu_);
                    // The predicate covers spurious wake-ups and functions queued before the
                    // thread began to wait.
                    cv_.wait(lock, [this] { return !queue_.empty(); });
                    fn = std::move(queue_.front());
                    queue_.pop_front();
                }
                // Runs with the mutex released, so a callback may post further events. A callback
                // that blocks delays the ones behind it, because this one thread serves the whole
                // queue.
                fn();
            }
        }).detach();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
};

// Takes ownership of err and frees it, so the caller must not use the pointer afterwards. The text
// is copied first.
std::string gerrorText(GError* err, const char* fallback) {
    std::string text = err && err->message ? err->message : fallback;
    if (err) g_error_free(err);
    return text;
}

// The first call decides the outcome for the whole process: a failure is remembered and not
// retried. The thread that succeeds becomes the user-interface thread, so it should be the one
// that later calls run().
bool ensureGtk(std::string& error) {
    static bool ok = false;
    static bool tried = false;
    if (!tried) {
        tried = true;
        ok = gtk_init_check(nullptr, nullptr);
        if (ok) g_uiThread = std::this_thread::get_id();
    }
    if (!ok) error = "cannot open display";
    return ok;
}

class GtkWindowImpl;

// Owns the single window and connects callers on any thread to GTK. Methods that touch widgets go
// through runOnUi when they need a result and through postToUi when they do not.
class GtkApplicationImpl final : public Application {
public:
    explicit GtkApplicationImpl(const AppOptions& options) : options_(options) {}
    ~GtkApplicationImpl() override = default;

    Window* createWindow(const WindowOptions& options) override;
    // run() copies this list once at its start, so callbacks have to be registered before then.
    void onStarted(std::function<void()> callback) override { started_.push_back(std::move(callback)); }
    std::string run() override;
    void quit() override;
    void emitEvent(const std::string& name, const std::string& dataJson) override;
    std::string openURL(const std::string& url) override;
    SaveDialogResult saveFileDialog(const SaveDialogOptions& options) override;

    const AppOptions& options() const { return options_; }

private:
    AppOptions options_;
    std::unique_ptr<GtkWindowImpl> window_;
    std::vector<std::function<void()>> started_;
};

// Wraps the top-level GTK window and its web view. GTK signals update the atomic state flags and
// queue events, while geometry queries and commands are carried out on the user-interface thread.
// The object can outlive its widgets, and onDestroy then clears both pointers.
class GtkWindowImpl final : public Window {
public:
    GtkWindowImpl(GtkApplicationImpl* app, const WindowOptions& options);

    bool isMinimised() override { return minimised_.load(); }
    bool isFocused() override { return focused_.load(); }
    bool isFullscreen() override { return fullscreen_.load(); }
    Rect bounds() override {
        Rect r;
        // If the loop is not running and the caller is on another thread, the result of runOnUi is
        // ignored and r keeps its default values.
        runOnUi([&] {
            gtk_window_get_position(GTK_WINDOW(window_), &r.x, &r.y);
            gtk_window_get_size(GTK_WINDOW(window_), &r.width, &r.height);
        });
        return r;
    }
    std::optional<Rect> screenBounds() override {
        std::optional<Rect> out;
        runOnUi([&] {
            GdkWindow* gw = gtk_widget_get_window(window_);
            GdkDisplay* display = gtk_widget_get_display(window_);
            // There is no GdkWindow until the widget is realised. In that case, or when no monitor
            // is found, the optional stays empty.
            if (!gw || !display) return;
            GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gw);
            if (!monitor) return;
            GdkRectangle g;
            gdk_monitor_get_geometry(monitor, &g);
            out = Rect{g.x, g.y, g.width, g.height};
        });
        return out;
    }
    void fullscreen() override {
        runOnUi([&] { gtk_window_fullscreen(GTK_WINDOW(window_)); });
    }
    void unFullscreen() override {
        runOnUi([&] { gtk_window_unfullscreen(GTK_WINDOW(window_)); });
    }
    void setAlwaysOnTop(bool on) override {
        runOnUi([&] { gtk_window_set_keep_above(GTK_WINDOW(window_), on); });
    }
    void minimise() override {
        runOnUi([&] { gtk_window_iconify(GTK_WINDOW(window_)); });
    }
    void onEvent(WindowEvent event, std::function<void()> callback) override {
        // Handlers can be added from any thread while fire reads the map on the user-interface
        // thread, so both sides take mu_.
        std::lock_guard<std::mutex> lock(mu_);
        handlers_[event].push_back(std::move(callback));
    }

    // User-interface thread only.
    void destroy() {
        // Emits the "destroy" signal, whose handler clears window_. A second call therefore does
        // nothing.
        if (window_) gtk_widget_destroy(window_);
    }
    GtkWindow* gtkWindow() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
    WebKitWebView* view() const { return view_; }

private:
    void fire(WindowEvent event) {
        std::vector<std::function<void()>> list;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = handlers_.find(event);
            if (it == handlers_.end()) return;
            // Copies the handlers so that the lock is released before they are queued. Handlers
            // added later see only later events.
            list = it->second;
        }
        for (auto& fn : list) EventDispatcher::instance().post(fn);
    }

    static gboolean onWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        auto changed = ev->changed_mask;
        auto state = ev->new_window_state;
        // The flags are stored before any event is queued, so a callback that asks for the window
        // state does not see a value older than its own event.
        w->minimised_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        w->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        if (changed & GDK_WINDOW_STATE_ICONIFIED) {
            // Only leaving the minimised state produces events, in the order UnMinimise, Restore.
            // Becoming minimised just updates the flag.
            if (!(state & GDK_WINDOW_STATE_ICONIFIED)) {
                w->fire(WindowEvent::UnMinimise);
                w->fire(WindowEvent::Restore);
            }
        }
        // Likewise, entering full screen is recorded without an event, and only leaving it is
        // reported.
        if ((changed & GDK_WINDOW_STATE_FULLSCREEN) && !(state & GDK_WINDOW_STATE_FULLSCREEN)) {
            w->fire(WindowEvent::UnFullscreen);
        }
        if (changed & GDK_WINDOW_STATE_MAXIMIZED) {
            if (state & GDK_WINDOW_STATE_MAXIMIZED) {
                w->fire(WindowEvent::Maximise);
            } else {
                w->fire(WindowEvent::UnMaximise);
                w->fire(WindowEvent::Restore);
            }
        }
        if (changed & GDK_WINDOW_STATE_FOCUSED) {
            bool focused = (state & GDK_WINDOW_STATE_FOCUSED) != 0;
            // Focus changes can arrive here and through the focus-in and focus-out signals.
            // exchange returns the previous value, so whichever handler comes first fires and the
            // other finds nothing changed.
            if (focused != w->focused_.exchange(focused)) {
                w->fire(focused ? WindowEvent::Focus : WindowEvent::LostFocus);
            }
        }
        // FALSE lets GTK pass the event on to its other handlers.
        return FALSE;
    }

    static gboolean onConfigure(GtkWidget*, GdkEventConfigure* ev, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        // One configure event can carry a move, a resize, both or neither, so it is compared with
        // the last geometry seen. For example, going from 800x600 at 0,0 to 800x600 at 10,0 fires
        // DidMove alone.
        bool moved = ev->x != w->lastX_ || ev->y != w->lastY_;
        bool resized = ev->width != w->lastW_ || ev->height != w->lastH_;
        w->lastX_ = ev->x;
        w->lastY_ = ev->y;
        w->lastW_ = ev->width;
        w->lastH_ = ev->height;
        if (resized) w->fire(WindowEvent::DidResize);
        if (moved) w->fire(WindowEvent::DidMove);
        return FALSE;
    }

    static gboolean onFocusIn(GtkWidget*, GdkEventFocus*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        // Fires only if the flag was false before, which drops the duplicate of a change already
        // reported by onWindowState.
        if (!w->focused_.exchange(true)) w->fire(WindowEvent::Focus);
        return FALSE;
    }

    static gboolean onFocusOut(GtkWidget*, GdkEventFocus*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        if (w->focused_.exchange(false)) w->fire(WindowEvent::LostFocus);
        return FALSE;
    }

    static void onScaleFactor(GObject*, GParamSpec*, gpointer self) {
        static_cast<GtkWindowImpl*>(self)->fire(WindowEvent::DPIChanged);
    }

    // Reached both when the user closes the window and when quit() destroys it. Clearing the
    // pointers makes gtkWindow() and view() return null to work that was queued earlier.
    static void onDestroy(GtkWidget*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        w->window_ = nullptr;
        w->view_ = nullptr;
        gtk_main_quit();  // the application ends with its only window
    }

    // Answers requests for the application's own scheme from the embedded assets. Without an asset
    // source, res keeps its default 404 status and empty body.
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        const AssetSource* assets = w->app_->options().assets;
        const char* path = webkit_uri_scheme_request_get_path(request);
        AssetResponse res;
        if (assets) res = resolveAsset(*assets, path ? path : "/");
        // The stream does not copy the bytes and, with no destroy function, does not free them.
        // The asset source must stay valid until WebKit has read the response.
        GInputStream* stream = g_memory_input_stream_new_from_data(res.body.data(),
                                                                   static_cast<gssize>(res.body.size()), nullptr);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(res.body.size()));
        if (res.status == 200) {
            webkit_uri_scheme_response_set_status(response, 200, "OK");
            webkit_uri_scheme_response_set_content_type(response, res.mimeType.c_str());
        } else {
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
        }
        // The response takes ownership of these headers in set_http_headers, so they are not
        // released here, unlike response and stream below.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type",
                                    res.status == 200 ? res.mimeType.c_str() : "text/plain; charset=utf-8");
        soup_message_headers_append(headers, "Cache-Control", "no-cache");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // Receives a call from the page, checks its origin, unpacks method number and arguments, and
    // runs the service handler on a worker thread. The result returns to the user-interface
    // thread, where the reply settles the page's promise.
    static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        // Only the application's own pages may reach the native service.
        const char* uri = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
        std::string origin = std::string(kOrigin) + "/";
        if (!uri || std::string(uri).rfind(origin, 0) != 0) {
            webkit_script_message_reply_return_error_message(reply, "bridge not available on this page");
            return TRUE;
        }
        // These defaults are used when the message lacks a usable field: method 0 and an empty
        // argument list are then passed to the handler.
        uint32_t methodId = 0;
        std::string args = "[]";
        if (jsc_value_is_object(value)) {
            JSCValue* m = jsc_value_object_get_property(value, "m");
            JSCValue* a = jsc_value_object_get_property(value, "a");
            if (m && jsc_value_is_number(m)) {
                double d = jsc_value_to_double(m);
                // Converting a double outside the target range to uint32_t is undefined, so the
                // range is tested first. NaN fails both comparisons and leaves the number at 0.
                if (d >= 0 && d <= 4294967295.0) methodId = static_cast<uint32_t>(d);
            }
            if (a && jsc_value_is_string(a)) {
                char* s = jsc_value_to_string(a);
                args = s ? s : "";
                g_free(s);
            }
            // Each property lookup returned a new reference, which has to be dropped here.
            if (m) g_object_unref(m);
            if (a) g_object_unref(a);
        }
        CallHandler handler = w->app_->options().onCall;
        if (!handler) {
            webkit_script_message_reply_return_error_message(reply, "no service bound");
            return TRUE;
        }
        // The reply is sent after this function returns. The extra references on the reply and the
        // context keep both alive until the posted function releases them.
        webkit_script_message_reply_ref(reply);
        JSCContext* ctx = jsc_value_get_context(value);
        g_object_ref(ctx);
        // Each call gets its own thread, so a slow handler does not freeze the window. Calls can
        // overlap and finish in a different order, which means the handler must cope with
        // concurrent use.
        std::thread([handler, methodId, args, reply, ctx] {
            CallResult result = handler(methodId, args);
            // The JavaScript value has to be created and the reply sent on the thread that runs
            // WebKit, so only the plain CallResult crosses over from the worker.
            postToUi([result, reply, ctx] {
                if (result.failed) {
                    webkit_script_message_reply_return_error_message(reply, result.error.c_str());
                } else {
                    JSCValue* v = jsc_value_new_string(ctx, result.json.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(ctx);
            });
        }).detach();
        return TRUE;
    }

    GtkApplicationImpl* app_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> minimised_{false};
    std::atomic<bool> focused_{false};
    std::atomic<bool> fullscreen_{false};
    // Start values for onConfigure. No real width or height is -1, so the first configure event
    // counts as a resize.
    int lastX_ = -1, lastY_ = -1, lastW_ = -1, lastH_ = -1;
    std::mutex mu_;
    std::map<WindowEvent, std::vector<std::function<void()>>> handlers_;
};

// Builds the page environment first and the window second. The scheme, scripts and message handler
// must be in place before the load near the end, because the first page already depends on them.
GtkWindowImpl::GtkWindowImpl(GtkApplicationImpl* app, const WindowOptions& options) : app_(app) {
    WebKitWebContext* context = webkit_web_context_get_default();
    // The default web context is shared by the whole process and a scheme can be registered on it
    // only once.
    static bool schemeRegistered = false;
    if (!schemeRegistered) {
        schemeRegistered = true;
        webkit_web_context_register_uri_scheme(context, kScheme, onSchemeRequest, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // This pattern limits both injected scripts to pages of the application's own origin.
    std::string allow = std::string(kOrigin) + "/*";
    const char* allowList[] = {allow.c_str(), nullptr};
    // Document start places the bridge ahead of the page's own scripts, which can therefore use
    // window.dravoBridge immediately.
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string& extra = app_->options().extraPageScript;
    if (!extra.empty()) {
        // Injected at document end, when the document has been parsed and the bridge script has
        // already run.
        WebKitUserScript* more =
            webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allowList, nullptr);
        webkit_user_content_manager_add_script(content, more);
        webkit_user_script_unref(more);
    }
    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // name after "::" must equal kBridgeMessageHandler.
    g_signal_connect(content, "script-message-with-reply-received::dravo", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeMessageHandler, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content, nullptr));
    // The web view holds its own reference to the content manager, so the one from its creation
    // can be dropped.
    g_object_unref(content);

    // GdkRGBA expects channels from 0 to 1, so a channel of 51 becomes 51 / 255 = 0.2.
    GdkRGBA bg{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0,
               options.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &bg);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
    gtk_window_set_decorated(GTK_WINDOW(window_), !options.frameless);
    gtk_window_set_keep_above(GTK_WINDOW(window_), options.alwaysOnTop);
    // X11 window managers (Mutter among them) refuse full-screen to a window whose size hints pin
    // it, which is how GTK marks a non-resizable window. A window that starts full-screen therefore
    // stays resizable for the window manager; the fullscreen guard puts back any change the user
    // makes to its geometry.
    gtk_window_set_resizable(GTK_WINDOW(window_), options.resizable || options.startFullscreen);
    char css[160];
    // The GTK window behind the web view gets the same background colour through CSS, using the 0
    // to 255 channels directly.
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", options.background.r,
                  options.background.g, options.background.b, options.background.a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(onFocusOut), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(onScaleFactor), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

    // Requested before the window is shown, so GTK maps it in full screen from the outset.
    if (options.startFullscreen) gtk_window_fullscreen(GTK_WINDOW(window_));
    std::string start = options.startUrl.empty() ? "/" : options.startUrl;
    if (start.front() != '/') start.insert(start.begin(), '/');
    webkit_web_view_load_uri(view_, (std::string(kOrigin) + start).c_str());
    gtk_widget_show_all(window_);
}

Window* GtkApplicationImpl::createWindow(const WindowOptions& options) {
    // Only the first call creates a window. Later calls return the same one and ignore their
    // options. The application keeps ownership of the returned pointer.
    if (!window_) window_ = std::make_unique<GtkWindowImpl>(this, options);
    return window_.get();
}

std::string GtkApplicationImpl::run() {
    if (!window_) return "no window to run";
    // Set before the started callbacks go out, because emitEvent drops events while this is false.
    g_loopRunning = true;
    auto callbacks = started_;
    postToUi([callbacks] {
        for (auto& fn : callbacks) fn();
    });
    // Blocks until gtk_main_quit is called, either by quit() or by onDestroy when the window
    // closes.
    gtk_main();
    // Threads waiting in runOnUi notice this within about 200 ms and give up, and new calls from
    // other threads are refused.
    g_loopRunning = false;
    // Let pending destroy notifications finish before the caller tears things down.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    return {};
}

void GtkApplicationImpl::quit() {
    // From another thread this does nothing once the loop has ended, since runOnUi then declines
    // the work.
    runOnUi([this] {
        if (window_) window_->destroy();
        // Destroying the window already asks the loop to stop. This request also covers the case
        // where no window exists.
        if (gtk_main_level() > 0) gtk_main_quit();
    });
}

void GtkApplicationImpl::emitEvent(const std::string& name, const std::string& dataJson) {
    // Events sent before run() or after the loop has ended are dropped, not kept for later.
    if (!g_loopRunning.load()) return;
    // Both arguments go into the script as JSON string literals.
    auto quote = [](const std::string& s) {
        std::string out = "\"";
        for (unsigned char c : s) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out.push_back(static_cast<char>(c));
                    }
            }
        }
        // U+2028 and U+2029 end a line in older JavaScript string literals.
        size_t pos = 0;
        while ((pos = out.find("\xE2\x80\xA8", pos)) != std::string::npos) out.replace(pos, 3, "\\u2028");
        // The second separator needs its own pass from the beginning. Searching on from the
        // replaced position is fine, because the inserted escape is plain ASCII and cannot match
        // again.
        pos = 0;
        while ((pos = out.find("\xE2\x80\xA9", pos)) != std::string::npos) out.replace(pos, 3, "\\u2029");
        return out + "\"";
    };
    // dataJson is quoted as a string, so listeners receive text and parse it themselves. The
    // leading test skips pages where the bridge was not installed.
    std::string script = "window.__dravoBridgeEmit && window.__dravoBridgeEmit(" + quote(name) + "," +
                         quote(dataJson) + ");";
    postToUi([this, script] {
        // Checked when the script is about to run, as the window may have been destroyed after the
        // event was queued.
        if (!window_ || !window_->view()) return;
        webkit_web_view_evaluate_javascript(window_->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
}

std::string GtkApplicationImpl::openURL(const std::string& url) {
    std::string error;
    bool ran = runOnUi([&] {
        GError* err = nullptr;
        GtkWindow* parent = window_ ? window_->gtkWindow() : nullptr;
        // GTK fills err only on failure, so error stays empty when the URL was handed over.
        if (!gtk_show_uri_on_window(parent, url.c_str(), GDK_CURRENT_TIME, &err)) {
            error = gerrorText(err, "cannot open URL");
        }
    });
    if (!ran) return "no application instance";
    return error;
}

// Shows a modal save dialog and waits for the user. Cancelling leaves both path and error empty,
// so callers have to treat an empty path as "nothing chosen".
SaveDialogResult GtkApplicationImpl::saveFileDialog(const SaveDialogOptions& options) {
    SaveDialogResult result;
    bool ran = runOnUi([&] {
        GtkWindow* parent = window_ ? window_->gtkWindow() : nullptr;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            options.title.empty() ? nullptr : options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
            "_Cancel", GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        gtk_file_chooser_set_create_folders(chooser, options.canCreateDirectories);
        // The chooser itself asks before an existing file is picked, so an accepted path may name
        // a file that already exists.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!options.suggestedName.empty()) gtk_file_chooser_set_current_name(chooser, options.suggestedName.c_str());
        if (!options.filterPattern.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, options.filterName.c_str());
            gtk_file_filter_add_pattern(filter, options.filterPattern.c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        // gtk_dialog_run spins a nested main loop, so other window events and posted work continue
        // while the calling code waits here.
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            char* name = gtk_file_chooser_get_filename(chooser);
            // The filename is null when the selection has no local path. The path is copied before
            // GLib's string is freed.
            if (name) result.path = name;
            g_free(name);
        }
        gtk_widget_destroy(dialog);
    });
    if (!ran) result.error = "no application instance";
    return result;
}

}  // namespace

std::unique_ptr<Application> createApplication(const AppOptions& options, std::string& error) {
    // GTK has to be initialised before any window is created. On failure the caller gets null and
    // the reason in error.
    if (!ensureGtk(error)) return nullptr;
    if (!options.name.empty()) {
        g_set_prgname(options.name.c_str());
        g_set_application_name(options.name.c_str());
    }
    return std::make_unique<GtkApplicationImpl>(options);
}

void showErrorBox(const std::string& message) {
    std::string error;
    // Without a display, or on a thread that may not touch GTK, the message goes to stderr instead
    // of being lost.
    if (!ensureGtk(error) || !onUiThread()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    // The message is passed as an argument to "%s", so percent signs in it are shown as text and
    // not read as format codes.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(dialog));
    // The loop below processes the pending events, so the box disappears even if the caller ends
    // the process or runs no event loop afterwards.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace dravo::platform

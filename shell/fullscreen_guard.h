#pragma once
// Keeps the main window covering its screen and on top while the user works in it.
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/platform.h"
#include "timers.h"

namespace dravo::shell {

class fullscreenGuard {
public:
    static constexpr std::chrono::milliseconds kEnforceDelay{100};
    static constexpr std::chrono::milliseconds kYieldTime{2000};
    static constexpr int kTolerance = 1;

    fullscreenGuard(platform::Window* window, Timers& timers, bool topmostWhileFocused = true, bool topmost = true);

    // Subscribes to the window events that trigger an enforcement or a focus re-check.
    void attach();
    // (Re)arms the enforcement timer; the last call within the delay wins.
    void schedule();
    // Restores full-screen coverage when the window no longer covers its screen.
    void enforce();
    // Brings always-on-top in line with focus and yielding.
    void syncZOrder();
    void onFocusChanged();
    // Steps aside for an external window (the browser) for two seconds.
    void yieldToExternalWindow();

    static bool rectCovers(const platform::Rect& a, const platform::Rect& b);

    // For tests and diagnostics.
    bool yielding() const;
    bool topmost() const;

private:
    platform::Window* window_;
    Timers& timers_;
    mutable std::mutex mu;
    std::shared_ptr<TimerHandle> timer;
    bool topmostWhileFocused_;
    bool topmost_;
    bool yielding_ = false;
};

}  // namespace dravo::shell

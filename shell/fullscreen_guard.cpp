/*
 * Reacts to window events by restoring full-screen coverage after a short delay and keeping the
 * always-on-top flag in step with focus. Geometry events go through schedule to enforce, focus
 * events through onFocusChanged, and both lead to syncZOrder. The mutex guards the timer, the
 * yielding flag and the last applied topmost value. Callbacks capture this, so the guard must
 * outlive the window's events and pending timers.
 */
#include "fullscreen_guard.h"

#include <cstdlib>

namespace dravo::shell {

fullscreenGuard::fullscreenGuard(platform::Window* window, Timers& timers, bool topmostWhileFocused, bool topmost)
    : window_(window), timers_(timers), topmostWhileFocused_(topmostWhileFocused), topmost_(topmost) {}

void fullscreenGuard::attach() {
    if (!window_) return;
    using E = platform::WindowEvent;
    for (E e : {E::UnMinimise, E::UnFullscreen, E::Restore, E::Maximise, E::UnMaximise, E::DPIChanged, E::DidResize,
                E::DidMove}) {
        window_->onEvent(e, [this] { schedule(); });
    }
    window_->onEvent(E::Focus, [this] { onFocusChanged(); });
    window_->onEvent(E::LostFocus, [this] { onFocusChanged(); });
}

void fullscreenGuard::schedule() {
    std::lock_guard<std::mutex> lock(mu);
    // Moves and resizes can come in bursts; replacing the pending timer collapses them into one
    // check 100 ms after the last.
    if (timer) timer->stop();
    timer = timers_.after(kEnforceDelay, [this] { enforce(); });
}

void fullscreenGuard::enforce() {
    if (!window_ || window_->isMinimised()) return;
    std::optional<platform::Rect> screen = window_->screenBounds();
    if (!screen) return;
    if (!rectCovers(window_->bounds(), *screen)) {
        // A window can report full-screen yet have the wrong bounds; leaving that state first
        // makes the next call a real change.
        if (window_->isFullscreen()) window_->unFullscreen();
        window_->fullscreen();
    }
    syncZOrder();
}

void fullscreenGuard::syncZOrder() {
    if (!window_) return;
    std::lock_guard<std::mutex> lock(mu);
    bool want;
    if (yielding_) want = false;
    else if (!topmostWhileFocused_) want = true;
    else want = window_->isFocused();
    if (want != topmost_) {
        window_->setAlwaysOnTop(want);
        topmost_ = want;
    }
}

void fullscreenGuard::onFocusChanged() {
    if (window_ && window_->isFocused()) {
        std::lock_guard<std::mutex> lock(mu);
        // Regaining focus ends the yield at once, ahead of the two-second timer.
        yielding_ = false;
    }
    syncZOrder();
}

void fullscreenGuard::yieldToExternalWindow() {
    {
        std::lock_guard<std::mutex> lock(mu);
        yielding_ = true;
    }
    syncZOrder();
    timers_.after(kYieldTime, [this] {
        {
            std::lock_guard<std::mutex> lock(mu);
            yielding_ = false;
        }
        syncZOrder();
    });
}

bool fullscreenGuard::rectCovers(const platform::Rect& a, const platform::Rect& b) {
    // All four edges must agree within one pixel: against a 1920-wide screen at x 0, a width of
    // 1919 passes and 1918 fails. The long long sums keep x + width from overflowing int.
    auto within = [](long long d) { return (d < 0 ? -d : d) <= kTolerance; };
    return within(static_cast<long long>(a.x) - b.x) && within(static_cast<long long>(a.y) - b.y) &&
           within((static_cast<long long>(a.x) + a.width) - (static_cast<long long>(b.x) + b.width)) &&
           within((static_cast<long long>(a.y) + a.height) - (static_cast<long long>(b.y) + b.height));
}

bool fullscreenGuard::yielding() const {
    std::lock_guard<std::mutex> lock(mu);
    return yielding_;
}

bool fullscreenGuard::topmost() const {
    std::lock_guard<std::mutex> lock(mu);
    return topmost_;
}

}  // namespace dravo::shell

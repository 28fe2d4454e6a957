// The fullscreen guard against a fake window, with timers fired by hand.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <vector>

#include "fullscreen_guard.h"

namespace {

using dravo::platform::Rect;
using dravo::platform::WindowEvent;
using dravo::shell::fullscreenGuard;
using dravo::shell::TimerHandle;
using dravo::shell::Timers;

// Stands in for both the window and the clock, so the guard's decisions can be checked without a
// display or real waiting. A test sets the fake window's fields, fires an event that calls the
// guard's handlers at once, and then fires the timers the guard has scheduled. The resulting calls
// collect in ops, in order. Two delays keep the guard's jobs apart: 100 ms for restoring full
// screen and 2000 ms for the pause in staying on top.
class FakeWindow final : public dravo::platform::Window {
public:
    bool minimised = false, focused = true, isFull = true;
    // The defaults describe a focused window that exactly covers its screen, so a guard has
    // nothing to correct until a test changes something.
    Rect rect{0, 0, 1920, 1080};
    // An empty value stands for a window whose screen cannot be determined.
    std::optional<Rect> screen = Rect{0, 0, 1920, 1080};
    std::vector<std::string> ops;
    std::map<WindowEvent, std::vector<std::function<void()>>> handlers;

    bool isMinimised() override { return minimised; }
    bool isFocused() override { return focused; }
    bool isFullscreen() override { return isFull; }
    Rect bounds() override { return rect; }
    std::optional<Rect> screenBounds() override { return screen; }
    void fullscreen() override {
        ops.push_back("fullscreen");
        isFull = true;
        // Snapping to the screen lets tests check the final bounds as well as the calls.
        // unFullscreen leaves the bounds alone.
        if (screen) rect = *screen;
    }
    void unFullscreen() override {
        ops.push_back("unfullscreen");
        isFull = false;
    }
    void setAlwaysOnTop(bool on) override { ops.push_back(on ? "top:on" : "top:off"); }
    void minimise() override { minimised = true; }
    void onEvent(WindowEvent e, std::function<void()> fn) override { handlers[e].push_back(std::move(fn)); }
    void fire(WindowEvent e) {
        // Runs the handlers synchronously. An event without handlers gets an empty list from the
        // map, so firing it before attach does nothing.
        for (auto& fn : handlers[e]) fn();
    }
};

// Timers that run only when the test says so.
class ManualTimers final : public Timers {
public:
    struct Pending final : TimerHandle {
        std::chrono::milliseconds delay;
        std::function<void()> fn;
        bool stopped = false;
        void stop() override { stopped = true; }
    };
    // Stopped and fired timers stay in the list, so its size counts all that were ever scheduled.
    std::vector<std::shared_ptr<Pending>> all;

    std::shared_ptr<TimerHandle> after(std::chrono::milliseconds d, std::function<void()> fn) override {
        auto p = std::make_shared<Pending>();
        p->delay = d;
        p->fn = std::move(fn);
        all.push_back(p);
        return p;
    }
    // Matches the delay exactly, which is how a test tells an enforcement timer from a yield
    // timer.
    std::vector<std::shared_ptr<Pending>> live(std::chrono::milliseconds d) const {
        std::vector<std::shared_ptr<Pending>> out;
        for (auto& p : all) {
            if (!p->stopped && p->delay == d) out.push_back(p);
        }
        return out;
    }
    // Fires every live timer of that delay once.
    int fire(std::chrono::milliseconds d) {
        // Works on a copy, because a callback may schedule a new timer and so grow the list. Such
        // a timer waits for the next fire call.
        auto list = live(d);
        for (auto& p : list) {
            // Marked before the call, so a callback that looks at or fires the timers again does
            // not run this one twice.
            p->stopped = true;
            p->fn();
        }
        return static_cast<int>(list.size());
    }
};

// Both values must equal the delays the guard asks for; otherwise live finds no timers and the
// tests fail.
constexpr auto kEnforce = std::chrono::milliseconds(100);
constexpr auto kYield = std::chrono::milliseconds(2000);

// Each edge is judged by itself, the right one as x + width. {1, 0, 1919, 1080} has edges 1 and
// 1920 and passes; {0, 0, 1918, 1080} ends at 1918, two short of 1920, and fails. One pixel past
// the screen is accepted as well.
TEST(RectCovers, OnePixelToleranceEachEdge) {
    Rect screen{0, 0, 1920, 1080};
    struct Case {
        Rect r;
        bool covers;
    } cases[] = {
        {{0, 0, 1920, 1080}, true},   {{1, 0, 1919, 1080}, true},  {{-1, -1, 1922, 1082}, true},
        {{0, 0, 1921, 1080}, true},   {{2, 0, 1918, 1080}, false}, {{0, 0, 1918, 1080}, false},
        {{0, 0, 1920, 1078}, false},  {{1920, 0, 1920, 1080}, false}, {{0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fullscreenGuard::rectCovers(c.r, screen), c.covers)
            << c.r.x << "," << c.r.y << " " << c.r.width << "x" << c.r.height;
    }
    // A second monitor to the left has negative coordinates.
    EXPECT_TRUE(fullscreenGuard::rectCovers({-1280, 0, 1280, 1024}, {-1280, 0, 1280, 1024}));
}

TEST(FullscreenGuard, BurstOfEventsGivesOneEnforcementAfterTheLast) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    g.attach();
    // Moved off the screen edges so that the enforcement has something to do; a covering window
    // would leave ops empty either way.
    w.rect = {100, 100, 800, 600};
    for (int i = 0; i < 5; ++i) w.fire(WindowEvent::DidResize);
    w.fire(WindowEvent::DidMove);
    // Five resizes and one move schedule six timers, five of which are stopped by their
    // successors.
    EXPECT_EQ(t.all.size(), 6u);
    EXPECT_EQ(t.live(kEnforce).size(), 1u);  // each event stopped the one before
    EXPECT_TRUE(w.ops.empty());
    EXPECT_EQ(t.fire(kEnforce), 1);
    // The window still claims to be full screen although its bounds do not cover the screen, so
    // the guard has to leave that state and enter it again.
    EXPECT_EQ(w.ops, (std::vector<std::string>{"unfullscreen", "fullscreen"}));
}

TEST(FullscreenGuard, EveryTriggeringEventSchedules) {
    // Focus and LostFocus are not in this list; they drive the topmost state, which later tests
    // cover.
    for (WindowEvent e : {WindowEvent::UnMinimise, WindowEvent::UnFullscreen, WindowEvent::Restore,
                          WindowEvent::Maximise, WindowEvent::UnMaximise, WindowEvent::DPIChanged,
                          WindowEvent::DidResize, WindowEvent::DidMove}) {
        FakeWindow w;
        ManualTimers t;
        fullscreenGuard g(&w, t);
        g.attach();
        w.fire(e);
        EXPECT_EQ(t.live(kEnforce).size(), 1u) << static_cast<int>(e);
    }
}

TEST(FullscreenGuard, EnforceLeavesACoveringWindowAloneAndFixesOthers) {
    struct Case {
        Rect rect;
        bool full;
        std::vector<std::string> ops;
    } cases[] = {
        {{0, 0, 1920, 1080}, true, {}},
        {{1, 1, 1919, 1079}, true, {}},                                // off by one: left alone
        {{2, 0, 1918, 1080}, true, {"unfullscreen", "fullscreen"}},    // off by two
        {{0, 0, 1280, 720}, false, {"fullscreen"}},                    // not in full-screen state
    };
    for (const auto& c : cases) {
        FakeWindow w;
        ManualTimers t;
        fullscreenGuard g(&w, t);
        w.rect = c.rect;
        w.isFull = c.full;
        // Called directly, without attach or timers, so only the decision itself is tested. The
        // first step, leaving full screen, is skipped when the window is not in that state.
        g.enforce();
        EXPECT_EQ(w.ops, c.ops);
    }
}

TEST(FullscreenGuard, NothingWhileMinimisedOrWithoutScreenOrWindow) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    w.rect = {0, 0, 10, 10};
    w.minimised = true;
    g.enforce();
    // Cleared so that the missing screen is the only thing left to hold the guard back.
    w.minimised = false;
    w.screen.reset();
    g.enforce();
    EXPECT_TRUE(w.ops.empty());

    // A guard without a window must accept these calls and do nothing. There is no state to
    // compare, so getting through them is the whole test.
    fullscreenGuard none(nullptr, t);
    none.attach();
    none.enforce();
    none.syncZOrder();
    none.onFocusChanged();
    SUCCEED();
}

TEST(FullscreenGuard, RestoringAMinimisedWindowReturnsToFullScreen) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    g.attach();
    w.minimised = true;
    w.isFull = false;
    w.rect = {0, 0, 1280, 720};
    w.minimised = false;
    w.fire(WindowEvent::UnMinimise);
    t.fire(kEnforce);
    EXPECT_EQ(w.ops, (std::vector<std::string>{"fullscreen"}));
    EXPECT_TRUE(fullscreenGuard::rectCovers(w.rect, *w.screen));
}

TEST(FullscreenGuard, MovedToAnotherMonitorEndsFullScreenThere) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    g.attach();
    w.screen = Rect{1920, 0, 2560, 1440};
    // The window keeps its old size on the larger monitor: its right edge is 1920 + 1920 = 3840,
    // while the screen ends at 1920 + 2560 = 4480. It therefore no longer covers the screen,
    // although it still reports full screen.
    w.rect = {1920, 0, 1920, 1080};
    w.fire(WindowEvent::DidMove);
    t.fire(kEnforce);
    EXPECT_EQ(w.rect.x, 1920);
    EXPECT_EQ(w.rect.width, 2560);
}

TEST(FullscreenGuard, TopmostFollowsFocus) {
    FakeWindow w;
    ManualTimers t;
    // With both flags true the guard begins as topmost, so the first loss of focus already
    // produces "top:off".
    fullscreenGuard g(&w, t, true, true);
    g.attach();
    w.focused = false;
    w.fire(WindowEvent::LostFocus);
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:off"}));
    EXPECT_FALSE(g.topmost());
    w.fire(WindowEvent::LostFocus);  // no change, no call
    EXPECT_EQ(w.ops.size(), 1u);
    w.focused = true;
    w.fire(WindowEvent::Focus);
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:off", "top:on"}));
    EXPECT_TRUE(g.topmost());
}

TEST(FullscreenGuard, TopmostAlwaysWhenNotTiedToFocus) {
    FakeWindow w;
    ManualTimers t;
    // With both flags false it begins as not topmost, and the missing focus does not stop the sync
    // from switching it on.
    fullscreenGuard g(&w, t, false, false);
    w.focused = false;
    g.syncZOrder();
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:on"}));
}

TEST(FullscreenGuard, YieldTurnsTopmostOffAndBackAfterTheTimerWhenFocused) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    g.attach();
    g.yieldToExternalWindow();
    EXPECT_TRUE(g.yielding());
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:off"}));
    // The count of 1 confirms a single yield timer. The window kept the focus throughout, so the
    // end of the pause puts it back on top.
    EXPECT_EQ(t.fire(kYield), 1);
    EXPECT_FALSE(g.yielding());
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:off", "top:on"}));
}

TEST(FullscreenGuard, YieldEndsWithoutTopmostWhenTheBrowserKeptTheFocus) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    g.attach();
    g.yieldToExternalWindow();
    w.focused = false;
    // The yield has already switched topmost off, so this event must not add a second "top:off".
    w.fire(WindowEvent::LostFocus);
    t.fire(kYield);
    EXPECT_FALSE(g.yielding());
    EXPECT_FALSE(g.topmost());
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:off"}));
}

TEST(FullscreenGuard, ClickingBackEndsTheYieldEarly) {
    FakeWindow w;
    ManualTimers t;
    fullscreenGuard g(&w, t);
    g.attach();
    w.focused = false;
    g.yieldToExternalWindow();
    w.fire(WindowEvent::LostFocus);
    w.focused = true;
    // Regaining the focus ends the pause at once; the yield timer is not fired in this test.
    w.fire(WindowEvent::Focus);
    EXPECT_FALSE(g.yielding());
    EXPECT_TRUE(g.topmost());
    EXPECT_EQ(w.ops, (std::vector<std::string>{"top:off", "top:on"}));
}

}  // namespace

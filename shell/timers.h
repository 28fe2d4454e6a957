#pragma once
// One-shot timers behind a small interface, so timed behaviour can be driven by hand in tests.
#include <chrono>
#include <functional>
#include <memory>

namespace dravo::shell {

class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    // Prevents the callback from running when it has not started yet; safe to call twice.
    virtual void stop() = 0;
};

class Timers {
public:
    virtual ~Timers() = default;
    // Runs fn once on a background thread after the delay, unless stopped first.
    virtual std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// Timers on real threads.
Timers& systemTimers();

}  // namespace dravo::shell

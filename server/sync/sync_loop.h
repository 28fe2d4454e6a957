#pragma once
// The schedule of an outward sync (website publishing, cloud sharing): a first run a little after start,
// then one every interval, one a debounce delay after the last recorded change (each change restarts the
// delay), and runs on request. Runs never overlap: a request while one runs is told so, and a change
// during a run arms the delay again so that it is published too.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sync/sync_hook.h"

namespace dravo::sync {

struct LoopTimings {
    std::chrono::milliseconds startDelay;
    std::chrono::milliseconds interval;
    std::chrono::milliseconds debounce;
};

class SyncLoop {
public:
    // `run` does one sync; it is called on the loop's thread or on the requesting thread, never twice at once.
    SyncLoop(Target target, LoopTimings timings, std::function<void()> run);
    ~SyncLoop();
    SyncLoop(const SyncLoop&) = delete;
    SyncLoop& operator=(const SyncLoop&) = delete;

    // Starts the timer thread and listens to the changes recorded for the target.
    void start();
    void stop();

    // A change: (re)arms the debounce delay.
    void changed();
    // Runs now on the calling thread unless a run is in progress (then false, nothing done).
    bool runNow();
    // Same, with the caller's own body instead of `run` (a route that wants the run's answer).
    bool runNow(const std::function<void()>& body);
    bool running() const;

private:
    void loop();
    bool runGuarded(const std::function<void()>& body);

    Target target_;
    LoopTimings timings_;
    std::function<void()> run_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::mutex runMu_;  // held for the length of one run
    bool running_ = false;
    bool stopping_ = false;
    bool started_ = false;
    std::chrono::steady_clock::time_point debounceAt_{};  // zero: not armed
    uint64_t subscription_ = 0;
    std::thread thread_;
};

}  // namespace dravo::sync

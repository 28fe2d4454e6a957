/*
 * Runs one sync function from a timer thread and on request. Recorded changes arrive through a
 * subscription and move a deadline, which the thread weighs against the periodic one. One mutex
 * guards this state and a second admits a single run at a time. A loop that was stopped cannot be
 * started again.
 */
#include "sync/sync_loop.h"

#include "core/log.h"

namespace dravo::sync {

using Clock = std::chrono::steady_clock;

SyncLoop::SyncLoop(Target target, LoopTimings timings, std::function<void()> run)
    : target_(target), timings_(timings), run_(std::move(run)) {}

SyncLoop::~SyncLoop() { stop(); }

void SyncLoop::start() {
    std::lock_guard lock(mu_);
    if (started_) return;
    started_ = true;
    subscription_ = subscribe(target_, [this](const SyncRequest&) { changed(); });
    thread_ = std::thread([this] { loop(); });
}

void SyncLoop::stop() {
    {
        std::lock_guard lock(mu_);
        if (!started_ || stopping_) return;
        stopping_ = true;
    }
    // Called without mu_: unsubscribe waits for a callback in progress, and that callback needs
    // mu_ to finish.
    unsubscribe(subscription_);
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SyncLoop::changed() {
    std::lock_guard lock(mu_);
    debounceAt_ = Clock::now() + timings_.debounce;
    cv_.notify_all();
}

bool SyncLoop::running() const {
    std::lock_guard lock(mu_);
    return running_;
}

bool SyncLoop::runGuarded(const std::function<void()>& body) {
    // Tried, not waited for, so a second caller gets false at once. The body must not call runNow
    // on the same loop, as runMu_ is not recursive.
    std::unique_lock run(runMu_, std::try_to_lock);
    if (!run.owns_lock()) return false;
    {
        std::lock_guard lock(mu_);
        running_ = true;
    }
    body();
    std::lock_guard lock(mu_);
    running_ = false;
    return true;
}

bool SyncLoop::runNow() { return runGuarded(run_); }
bool SyncLoop::runNow(const std::function<void()>& body) { return runGuarded(body); }

void SyncLoop::loop() {
    auto nextPeriodic = Clock::now() + timings_.startDelay;
    std::unique_lock lock(mu_);
    while (!stopping_) {
        auto wake = nextPeriodic;
        bool debounceArmed = debounceAt_ != Clock::time_point{};
        if (debounceArmed && debounceAt_ < wake) wake = debounceAt_;
        // Only an earlier deadline wakes the thread. With a 200 ms debounce, changes at 0 and 100
        // leave it asleep until 200, where nothing is due, and it waits again until 300.
        cv_.wait_until(lock, wake, [&] {
            return stopping_ || (debounceAt_ != Clock::time_point{} && debounceAt_ < wake);
        });
        if (stopping_) break;
        auto now = Clock::now();
        bool periodicDue = now >= nextPeriodic;
        bool debounceDue = debounceAt_ != Clock::time_point{} && now >= debounceAt_;
        if (!periodicDue && !debounceDue) continue;  // a change moved the debounce time earlier
        // Disarmed before the run, so a change made during it arms a fresh delay.
        if (debounceDue) debounceAt_ = {};
        if (periodicDue) nextPeriodic = now + timings_.interval;
        lock.unlock();
        bool ran = runGuarded(run_);
        lock.lock();
        // A run on request was in progress: it may have read the data before this change, so go again.
        if (!ran && debounceDue && debounceAt_ == Clock::time_point{}) debounceAt_ = Clock::now() + timings_.debounce;
    }
}

}  // namespace dravo::sync

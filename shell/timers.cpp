/*
 * Runs each delayed callback on its own detached thread, which waits on a condition variable that
 * the returned handle can signal, with handle and thread sharing one state object.
 */
#include "timers.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace dravo::shell {

namespace {

class ThreadTimer final : public TimerHandle {
public:
    void stop() override {
        {
            std::lock_guard<std::mutex> lock(mu);
            stopped = true;
        }
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
};

class ThreadTimers final : public Timers {
public:
    std::shared_ptr<TimerHandle> after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        auto timer = std::make_shared<ThreadTimer>();
        // The thread keeps its own reference to the timer, so dropping the returned handle neither
        // cancels the callback nor destroys the mutex in use.
        std::thread([timer, delay, fn = std::move(fn)] {
            {
                std::unique_lock<std::mutex> lock(timer->mu);
                if (timer->cv.wait_for(lock, delay, [&] { return timer->stopped; })) return;
                timer->stopped = true;  // fired: a later stop() changes nothing
            }
            // Called after the lock is released, so fn may call stop() on its own handle without
            // deadlocking.
            fn();
        }).detach();
        return timer;
    }
};

}  // namespace

Timers& systemTimers() {
    static ThreadTimers* timers = new ThreadTimers();
    return *timers;
}

}  // namespace dravo::shell

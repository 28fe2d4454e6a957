#pragma once
// Lets requests through while the server is in normal service, and lets one task (a database restore)
// hold new requests back and wait for the running ones to finish.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dravo::server {

class RequestGate {
public:
    // Held by a request for as long as it runs; made only by enter().
    class Pass {
    public:
        Pass(Pass&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        Pass& operator=(Pass&&) = delete;
        ~Pass() {
            if (gate_) gate_->leave();
        }

    private:
        friend class RequestGate;
        explicit Pass(RequestGate* gate) : gate_(gate) {}
        RequestGate* gate_;
    };

    // Waits while the gate is closed, then counts the caller in.
    Pass enter() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return !closed_; });
        ++inside_;
        return Pass(this);
    }

    // Closes the gate and waits until no more than `own` requests (the caller's own) are inside. After
    // `wait` without that, the gate opens again and the answer is false.
    bool closeAndDrain(int own, std::chrono::milliseconds wait) {
        std::unique_lock lock(mu_);
        closed_ = true;
        if (changed_.wait_for(lock, wait, [&] { return inside_ <= own; })) return true;
        closed_ = false;
        changed_.notify_all();
        return false;
    }

    void open() {
        std::lock_guard lock(mu_);
        closed_ = false;
        changed_.notify_all();
    }

private:
    void leave() {
        std::lock_guard lock(mu_);
        --inside_;
        changed_.notify_all();
    }

    std::mutex mu_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool closed_ = false;
};

}  // namespace dravo::server

#pragma once
// Failed-login counting, per user name and per client address, so passwords cannot be guessed at speed.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dravo::auth {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        int perName = 5;          // failures per user name within the window
        int perAddress = 20;      // failures per client address (the LAN web server forwards many browsers)
        std::chrono::seconds window{15 * 60};
    };
    LoginThrottle() = default;
    explicit LoginThrottle(Limits limits) : limits_(limits) {}

    // True while the name or the address has used up its failures within the window.
    bool refused(std::string_view username, std::string_view address, Clock::time_point now = Clock::now());
    void failed(std::string_view username, std::string_view address, Clock::time_point now = Clock::now());
    // A successful login clears the name's count; the address keeps its own until the window passes.
    void succeeded(std::string_view username);

private:
    using Times = std::deque<Clock::time_point>;
    static std::string nameKey(std::string_view username);
    void prune(Times& t, Clock::time_point now) const;
    void forgetIdle(Clock::time_point now);

    Limits limits_;
    std::mutex mu_;
    std::unordered_map<std::string, Times> byName_, byAddress_;
    Clock::time_point lastSweep_{};
};

}  // namespace dravo::auth

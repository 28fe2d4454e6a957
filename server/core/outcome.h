#pragma once
// What a business function returns: its value, or the status and message the route answers with.
// Business functions do the work (inside one db::Transaction) and never see the request or the answer.
#include <string>
#include <utility>

namespace dravo::server {

struct Done {};  // the value of an outcome that carries none

template <class T = Done>
struct Outcome {
    int status = 200;
    std::string error;
    T value{};

    Outcome() = default;
    Outcome(T v) : value(std::move(v)) {}  // NOLINT: a value is a success
    static Outcome success(T v = T{}) { return Outcome(std::move(v)); }
    static Outcome fail(int status, std::string message) {
        Outcome o;
        o.status = status;
        o.error = std::move(message);
        return o;
    }
    // The same failure as another outcome's, for passing one on.
    template <class U>
    static Outcome failedAs(const Outcome<U>& other) {
        return fail(other.status, other.error);
    }

    bool ok() const { return status == 200; }
    explicit operator bool() const { return ok(); }
};

// A row before and after a change (the activity log records both).
template <class T>
struct Change {
    T before, after;
};

}  // namespace dravo::server

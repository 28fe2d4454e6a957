#pragma once
// Errors travel as values beside results; nothing in the renderer throws to its caller.
#include <string>
#include <utility>

namespace dravo::maprender {

template <class T>
struct Result {
    T value{};
    std::string error;  // empty on success

    bool ok() const { return error.empty(); }
    static Result fail(std::string message) {
        Result r;
        r.error = message.empty() ? "unknown error" : std::move(message);
        return r;
    }
};

}  // namespace dravo::maprender

#include "core/engine_errors.h"

#include <string>
#include <vector>

namespace dravo::server {
namespace {
// A request meets a few at most; the bound keeps a long-lived background thread from growing the list.
constexpr size_t kKept = 16;
thread_local std::vector<std::string> noted;
}  // namespace

void noteEngineError(std::string_view text) {
    if (text.empty()) return;
    for (const auto& t : noted)
        if (t == text) return;
    if (noted.size() >= kKept) noted.erase(noted.begin());
    noted.emplace_back(text);
}

bool carriesEngineError(std::string_view message) {
    for (const auto& t : noted)
        if (message.find(t) != std::string_view::npos) return true;
    return false;
}

void forgetEngineErrors() { noted.clear(); }

}  // namespace dravo::server

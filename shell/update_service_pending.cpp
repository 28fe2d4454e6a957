// Stand-in used while the update library is not part of the build: every check reports a
// failure, so the web UI shows its message instead of a wrong "up to date".
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app.h"
#include "update_service.h"

namespace dravo::shell {

std::string updateInfoToJson(const UpdateInfo& info) {
    nlohmann::ordered_json j;
    j["current_version"] = info.current_version;
    j["available_version"] = info.available_version;
    j["available"] = info.available;
    j["release_notes"] = info.release_notes;
    j["published_at"] = info.published_at;
    j["download_url"] = info.download_url;
    j["message"] = info.message;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void applyUpdateConfig() {}

UpdateInfo checkForUpdates() {
    UpdateInfo info;
    info.available_version = kClientVersion;
    info.message = "بررسی بهروزرسانی ناموفق بود: update module not built";
    return info;
}

std::vector<std::string> updaterArguments(const std::string& clientPath) {
    return {"-current", clientPath, "-version", kClientVersion};
}

std::string downloadAndInstall(std::function<void()>) {
    return "بررسی بهروزرسانی ناموفق بود: update module not built";
}

void startUpdateChecker(http::CancelToken, std::function<void(const UpdateInfo&)>) {}
void resetUpdateConfigForTesting() {}
void setLaunchUpdaterForTesting(std::function<std::string(const std::string&, const std::vector<std::string>&)>) {}
void setExitForTesting(std::function<void()>) {}

}  // namespace dravo::shell

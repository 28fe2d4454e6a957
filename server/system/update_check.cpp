/*
 * Fetches a release description over HTTP and reports whether it is newer than the running server.
 * The answer starts out as "no update" with blank fields. A failed check, or a release that is not
 * offered, fills in just the message and returns; the other fields are set once the release has
 * passed the checks. Failures are thus told in the message and not by the HTTP status.
 */
#include "system/update_check.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

#include "core/context.h"
#include "core/json.h"
#include "http_client/http_client.h"
#include "settings/app_settings.h"
#include "text/text.h"
#include "updater/release.h"

namespace dravo::system {
namespace {

// The vendor's release feed; deployments override it with DRAVO_UPDATE_FEED or the update_feed_url setting.
constexpr const char* kDefaultFeedURL = "https://updates.velkaram.ir/dravo/latest.json";

std::string feedURL(db::Database& db) {
    const char* env = std::getenv("DRAVO_UPDATE_FEED");
    // Trimmed first, so a variable holding only spaces counts as unset and the setting is tried
    // next, then the default.
    std::string fromEnv = env ? trim(env) : std::string();
    if (!fromEnv.empty()) return fromEnv;
    std::string fromSetting = trim(settings::getSetting(db, "update_feed_url"));
    if (!fromSetting.empty()) return fromSetting;
    return kDefaultFeedURL;
}

}  // namespace

void updateCheck(httpd::Request& req, httpd::Response& res) {
    const std::string current = server::kServerVersion;
    nlohmann::ordered_json out = {{"current_version", current}, {"available_version", ""}, {"available", false},
                                  {"release_notes", ""},         {"published_at", ""},      {"download_url", ""},
                                  {"message", ""}};
    auto answer = [&](const std::string& message) {
        out["message"] = message;
        httpd::sendJson(res, out);
    };

    http::Request feedReq;
    feedReq.url = feedURL(*req.ctx->main);
    // The request waits for the feed, so this limit also bounds how long a silent feed can hold up
    // the answer.
    feedReq.timeout = std::chrono::seconds(30);
    http::Response feed = http::send(feedReq);
    // Tested before the status, because without a completed exchange there is no status to judge.
    if (!feed.ok) return answer("بررسی به‌روزرسانی ناموفق بود: " + feed.error);
    if (feed.status == 401 || feed.status == 403)
        return answer("بررسی به‌روزرسانی ناموفق بود: دسترسی به سرور به‌روزرسانی رد شد");
    if (feed.status != 200) return answer("بررسی به‌روزرسانی ناموفق بود: سرور به‌روزرسانی پاسخ " + feed.statusText + " داد");

    updater::Release release;
    std::string err;
    if (!updater::parseRelease(feed.body, release, err)) return answer("بررسی به‌روزرسانی ناموفق بود: " + err);

    std::string version = updater::Version(release);
    // Drafts, prereleases, a release without a version and one no newer than this server share one
    // answer: with 3.8.6 running, 3.8.5 and 3.8.6 both end here.
    if (release.draft || release.prerelease || version.empty() || !updater::isNewer(version, current))
        return answer("شما آخرین نسخه را نصب کردهاید.");

    std::string download;
    // The named program wins wherever it stands in the list, ignoring case. Failing that, the
    // first .exe is taken: from notes.txt, a.exe and b.EXE it would be a.exe. With neither, the
    // link stays empty while the update is still reported.
    for (const auto& a : release.assets) {
        if (iequals(a.name, "Velkaram_Dravo.exe")) {
            download = a.browserDownloadURL;
            break;
        }
    }
    if (download.empty()) {
        for (const auto& a : release.assets) {
            if (endsWith(toLowerAscii(a.name), ".exe")) {
                download = a.browserDownloadURL;
                break;
            }
        }
    }
    out["available_version"] = version;
    out["available"] = true;
    out["release_notes"] = release.body;
    out["published_at"] = release.publishedAt;
    out["download_url"] = download;
    httpd::sendJson(res, out);
}

}  // namespace dravo::system

// The client's update check and hand-over against a fake release feed on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <nlohmann/json.hpp>

#include "app.h"
#include "client_paths.h"
#include "embedded_files.h"
#include "http_client/tests/local_server.h"
#include "test_support.h"
#include "update_service.h"
#include "updater/updater.h"

namespace {

using namespace dravo::shell;
using dravo::testing::LocalServer;
using dravo::testing::ScratchDir;

// The tag is higher than the 3.8.6 the client reports, so by default a check in this fixture finds
// an update. Tests that need another answer replace body or status.
const char* kNewer = R"({"tag_name":"v3.9.0","prerelease":false,"draft":false,"body":"تغییرات","published_at":"2025-01-02T03:04:05Z",
  "assets":[{"name":"Velkaram_Dravo.exe","browser_download_url":"http://127.0.0.1/dl/Velkaram_Dravo.exe","size":10}]})";

// The feed answers every GET path with the current status and body and remembers what it was
// asked. Environment variables, update configuration and test hooks are shared by the whole
// process, so they are cleared before and after each test.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DRAVO_UPDATE_FEED");
        ::unsetenv("DRAVO_GITHUB_REPO");
        ::unsetenv("DRAVO_GITHUB_TOKEN");
        // The reset follows the removal of the variables, so that neither the environment nor
        // configuration already taken from it reaches the test.
        resetUpdateConfigForTesting();
        feed.server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs on a server thread, so the recorded request is written under
                // the lock. The tests change status and body only between checks, not while a
                // request is running.
                std::lock_guard<std::mutex> lock(mu);
                paths.push_back(req.path);
                accept = req.get_header_value("Accept");
                auth = req.get_header_value("Authorization");
            }
            res.status = status;
            res.set_content(body, "application/json");
        });
        ASSERT_TRUE(feed.start());
    }
    void TearDown() override {
        ::unsetenv("DRAVO_UPDATE_FEED");
        ::unsetenv("DRAVO_GITHUB_REPO");
        ::unsetenv("DRAVO_GITHUB_TOKEN");
        resetUpdateConfigForTesting();
        // The hooks must go before the next test: some of them capture locals of the test body by
        // reference, and those locals are already destroyed when TearDown runs. The same holds for
        // the embedded files, which were installed by pointer.
        setLaunchUpdaterForTesting(nullptr);
        setExitForTesting(nullptr);
        installEmbeddedFiles(nullptr);
        setClientExecutableForTesting("");
    }
    // The address contains the port of the running feed, so this works only after SetUp has
    // started it.
    void useFeed() { ::setenv("DRAVO_UPDATE_FEED", feed.url("/latest.json").c_str(), 1); }

    LocalServer feed;
    std::mutex mu;
    std::vector<std::string> paths;
    std::string accept, auth;
    int status = 200;
    std::string body = kNewer;
};

TEST_F(UpdateTest, NewerReleaseFillsEveryField) {
    useFeed();
    UpdateInfo info = checkForUpdates();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.current_version, "3.8.6");
    // The leading "v" of the tag is removed: "v3.9.0" becomes "3.9.0".
    EXPECT_EQ(info.available_version, "3.9.0");
    EXPECT_EQ(info.release_notes, "تغییرات");
    EXPECT_EQ(info.published_at, "2025-01-02T03:04:05Z");
    EXPECT_EQ(info.download_url, "http://127.0.0.1/dl/Velkaram_Dravo.exe");
    EXPECT_EQ(info.message, "");
    // Comparing the whole list also proves that one check makes exactly one request.
    EXPECT_EQ(paths, std::vector<std::string>{"/latest.json"});
    EXPECT_EQ(accept, "");  // the feed gets no Accept header
    EXPECT_EQ(auth, "");
}

// A 404 counts as "no release yet" and not as a failure, so it gives the same result as an equal
// version. In both cases current_version stays empty and available_version carries the running
// version, unlike in the result for a newer release.
TEST_F(UpdateTest, NoNewerAnd404MeanUpToDate) {
    useFeed();
    for (auto [st, b] : {std::pair<int, std::string>{200, R"({"tag_name":"v3.8.6"})"}, {404, "{}"}}) {
        status = st;
        body = b;
        UpdateInfo info = checkForUpdates();
        EXPECT_FALSE(info.available);
        EXPECT_EQ(info.current_version, "");
        EXPECT_EQ(info.available_version, "3.8.6");
        EXPECT_EQ(info.message, "شما آخرین نسخه را نصب کردهاید.");
    }
}

TEST_F(UpdateTest, FailedCheckCarriesTheError) {
    useFeed();
    status = 500;
    UpdateInfo info = checkForUpdates();
    EXPECT_FALSE(info.available);
    EXPECT_EQ(info.available_version, "3.8.6");
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is left open except that it must contain the status code.
    EXPECT_EQ(info.message.rfind("بررسی به‌روزرسانی ناموفق بود: ", 0), 0u) << info.message;
    EXPECT_NE(info.message.find("500"), std::string::npos);
}

TEST_F(UpdateTest, UpdateInfoJsonHasTheSevenKeys) {
    useFeed();
    auto j = nlohmann::json::parse(updateInfoToJson(checkForUpdates()));
    for (const char* k : {"current_version", "available_version", "available", "release_notes", "published_at",
                          "download_url", "message"}) {
        EXPECT_TRUE(j.contains(k)) << k;
    }
    // Together with the seven lookups above, the size rules out any extra key.
    EXPECT_EQ(j.size(), 7u);
}

TEST_F(UpdateTest, GitHubRepoFromEnvironmentUsesTheApiAndRepoArgument) {
    ::setenv("DRAVO_GITHUB_REPO", "office/client", 1);
    ::setenv("DRAVO_GITHUB_TOKEN", "t0k", 1);
    // The configuration is applied twice, and the arguments must come out as if it had been
    // applied once. The repository is passed as -repo in place of -feed, and the token does not
    // appear among the arguments, although it is set.
    applyUpdateConfig();
    applyUpdateConfig();  // idempotent
    auto args = updaterArguments("/opt/dravo/dravo_client");
    EXPECT_EQ(args, (std::vector<std::string>{"-current", "/opt/dravo/dravo_client", "-version", "3.8.6", "-repo",
                                              "office/client"}));
}

TEST_F(UpdateTest, FeedFromEnvironmentWinsOverRepo) {
    useFeed();
    ::setenv("DRAVO_GITHUB_REPO", "office/client", 1);
    ::setenv("DRAVO_GITHUB_TOKEN", "t0k", 1);
    // applyUpdateConfig is not called first, so the check has to pick up the environment by
    // itself. The token goes to the feed as a bearer header even though the repository setting is
    // overruled.
    checkForUpdates();
    EXPECT_EQ(auth, "Bearer t0k");
    auto args = updaterArguments("/c");
    EXPECT_EQ(args, (std::vector<std::string>{"-current", "/c", "-version", "3.8.6", "-feed",
                                              feed.url("/latest.json")}));
}

TEST_F(UpdateTest, NoEnvironmentPassesTheBuiltInFeed) {
    applyUpdateConfig();
    auto args = updaterArguments("/c");
    EXPECT_EQ(args, (std::vector<std::string>{"-current", "/c", "-version", "3.8.6", "-feed",
                                              dravo::updater::defaultFeedURL()}));
    ::setenv("DRAVO_GITHUB_REPO", "noslash", 1);
    // A value without a slash does not name an owner and a repository, so it is ignored and the
    // built-in feed stays in force. back() is the value that follows the last flag.
    applyUpdateConfig();
    EXPECT_EQ(updaterArguments("/c").back(), dravo::updater::defaultFeedURL());
}

// An empty result means only that no error occurred. It is returned here, where nothing was
// launched, just as after a real hand-over, so the caller cannot use it to tell whether an update
// has begun.
TEST_F(UpdateTest, DownloadAndInstallWithNothingNewerDoesNothing) {
    useFeed();
    body = R"({"tag_name":"v3.8.6"})";
    std::atomic<int> launches{0};
    setLaunchUpdaterForTesting([&](const std::string&, const std::vector<std::string>&) {
        ++launches;
        return std::string();
    });
    std::atomic<int> quits{0};
    EXPECT_EQ(downloadAndInstall([&] { ++quits; }), "");
    EXPECT_EQ(launches.load(), 0);
    EXPECT_EQ(quits.load(), 0);
}

// Covers the whole path: the check finds 3.9.0, the payload is written as "updater" beside the
// client executable, the helper is launched with the arguments, the quit callback runs, and then
// the exit hook.
TEST_F(UpdateTest, DownloadAndInstallHandsOverAndQuits) {
    useFeed();
    ScratchDir dir;
    EmbeddedFiles files;
    files.add(kUpdaterPayload, "#!/bin/sh\n");
    installEmbeddedFiles(&files);
    setClientExecutableForTesting(dir.file("dravo_client"));

    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::string helper;
        std::vector<std::string> args;
        bool quit = false, exited = false;
    };
    // The hooks share ownership of this state. If the wait below times out and the test ends
    // early, a hook that fires late still locks a living mutex.
    auto sh = std::make_shared<Shared>();
    setLaunchUpdaterForTesting([sh](const std::string& helper, const std::vector<std::string>& args) {
        std::lock_guard<std::mutex> lock(sh->mu);
        sh->helper = helper;
        sh->args = args;
        return std::string();
    });
    setExitForTesting([sh] {
        std::lock_guard<std::mutex> lock(sh->mu);
        sh->exited = true;
        sh->cv.notify_all();
    });
    EXPECT_EQ(downloadAndInstall([sh] {
                  std::lock_guard<std::mutex> lock(sh->mu);
                  sh->quit = true;
              }),
              "");
    // The lock is taken only after downloadAndInstall has returned, because the hooks lock the
    // same mutex and would block if this thread already held it. wait_for releases it while
    // waiting.
    std::unique_lock<std::mutex> lock(sh->mu);
    // The predicate covers an exit that happened before the wait began. The 30 seconds are only an
    // upper limit, since the wait ends as soon as exited is set.
    ASSERT_TRUE(sh->cv.wait_for(lock, std::chrono::seconds(30), [&] { return sh->exited; }));
    // quit is not waited for separately, so this holds only if the quit callback ran before the
    // exit hook.
    EXPECT_TRUE(sh->quit);
    EXPECT_EQ(sh->helper, dir.file("updater"));
    EXPECT_EQ(sh->args, (std::vector<std::string>{"-current", dir.file("dravo_client"), "-version", "3.8.6",
                                                  "-feed", feed.url("/latest.json")}));
    EXPECT_TRUE(std::filesystem::exists(dir.file("updater")));
}

// Fails the three stages one at a time: writing the helper, launching it, and the check itself.
// Each has its own message prefix, so the user can see which stage stopped.
TEST_F(UpdateTest, DownloadAndInstallFailureMessages) {
    useFeed();
    ScratchDir dir;
    setClientExecutableForTesting(dir.file("dravo_client"));
    EmbeddedFiles none;
    installEmbeddedFiles(&none);  // the helper cannot be written
    std::string msg = downloadAndInstall([] {});
    EXPECT_EQ(msg.rfind("آماده‌سازی به‌روزرسان ناموفق بود: ", 0), 0u) << msg;

    EmbeddedFiles files;
    files.add(kUpdaterPayload, "#!/bin/sh\n");
    // With the payload present the helper can be written, so the run now gets as far as the
    // launcher, whose error text is appended to the prefix unchanged.
    installEmbeddedFiles(&files);
    setLaunchUpdaterForTesting([](const std::string&, const std::vector<std::string>&) {
        return std::string("exec format error");
    });
    EXPECT_EQ(downloadAndInstall([] {}), "راه‌اندازی به‌روزرسان ناموفق بود: exec format error");

    // The launcher still fails, but the check comes first, so its message is the one returned.
    status = 403;
    msg = downloadAndInstall([] {});
    EXPECT_EQ(msg.rfind("بررسی به‌روزرسانی ناموفق بود: ", 0), 0u) << msg;
}

TEST_F(UpdateTest, CheckerStopsWhenTheApplicationEndsFirst) {
    useFeed();
    dravo::http::CancelToken ctx;
    // The token is cancelled before the checker starts, so the outcome does not depend on timing
    // between the two.
    ctx.cancel("application shut down");
    std::atomic<int> notified{0};
    startUpdateChecker(ctx, [&](const UpdateInfo&) { ++notified; });
    // Both tasks see the cancelled context at their first wait and end without a check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(notified.load(), 0);
    // An empty list shows that no request was sent at all, which the notification count alone
    // could not prove.
    EXPECT_TRUE(paths.empty());
}

TEST_F(UpdateTest, AppEmitsUpdateCheckedWithTheResult) {
    useFeed();
    // The fake is declared before the App that holds its pointer, so it is destroyed after it.
    dravo::testing::FakeApplication fake;
    App app;
    app.setApplication(&fake);
    app.checkAndNotify();
    ASSERT_EQ(fake.events.size(), 1u);
    EXPECT_EQ(fake.events[0].first, "update-checked");
    EXPECT_EQ(nlohmann::json::parse(fake.events[0].second)["available_version"], "3.9.0");
}

}  // namespace

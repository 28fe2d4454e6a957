/*
 * Checks the loop against real time, with short delays for the trigger under test and one hour for
 * those that must stay quiet. Counters are atomic because runs happen on other threads. Sleeps
 * leave a margin around the expected moments.
 */
#include "sync/sync_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace dravo::sync {
namespace {

using namespace std::chrono_literals;

TEST(SyncLoop, FirstRunThenOneRunPerBurstOfChanges) {
    std::atomic<int> runs{0};
    SyncLoop loop(Target::Website, {50ms, 1h, 200ms}, [&] { ++runs; });
    loop.start();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(runs, 1);  // the run shortly after start
    // Changes fall at about 150, 250 and 350 ms, so the run is due near 550 and the count is still
    // 1 at 450.
    for (int i = 0; i < 3; ++i) {
        scheduleSync(Target::Website, "test", 1, 2);  // recorded changes reach the loop
        std::this_thread::sleep_for(100ms);           // each one restarts the delay
    }
    EXPECT_EQ(runs, 1);
    scheduleSync(Target::Cloud, "other target", 1, 2);
    std::this_thread::sleep_for(350ms);
    EXPECT_EQ(runs, 2);
    loop.stop();
    scheduleSync(Target::Website, "after stop", 1, 2);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(runs, 2);
    takeSyncRequests();
}

TEST(SyncLoop, RunsNeverOverlap) {
    std::atomic<int> runs{0};
    // The loop is not started: runNow works on the calling thread without the timer.
    SyncLoop loop(Target::Cloud, {1h, 1h, 1h}, [&] { ++runs; });
    std::atomic<bool> inside{false};
    std::thread slow([&] {
        loop.runNow([&] {
            inside = true;
            std::this_thread::sleep_for(300ms);
        });
    });
    while (!inside) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(loop.running());
    EXPECT_FALSE(loop.runNow());  // refused while the other runs
    slow.join();
    EXPECT_FALSE(loop.running());
    EXPECT_TRUE(loop.runNow());
    // The slow call used its own body, so only the last runNow counted.
    EXPECT_EQ(runs, 1);
}

TEST(SyncLoop, PeriodicRuns) {
    std::atomic<int> runs{0};
    SyncLoop loop(Target::Cloud, {10ms, 100ms, 1h}, [&] { ++runs; });
    loop.start();
    std::this_thread::sleep_for(360ms);
    loop.stop();
    // Runs are due near 10, 110, 210 and 310 ms; the bounds allow one either way.
    EXPECT_GE(runs, 3);
    EXPECT_LE(runs, 5);
}

}  // namespace
}  // namespace dravo::sync

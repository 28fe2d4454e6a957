// The sync scheduling hook remembers each request in order until it is taken.
#include <gtest/gtest.h>

#include "sync/sync_hook.h"

namespace dravo::sync {
namespace {

TEST(SyncHook, RequestsAreRecordedInOrderAndTakenOnce) {
    // The queue is shared by the process, so requests left by earlier tests are dropped first.
    takeSyncRequests();
    scheduleSync("property_edit", 35.5, 51.25);
    scheduleSync(Target::Website, "image_upload", 1, 2);
    auto pending = pendingSyncRequests();
    // The call without a target records two requests, cloud then website, and the image upload
    // adds the third.
    ASSERT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending[0].target, Target::Cloud);
    EXPECT_EQ(pending[1].target, Target::Website);
    EXPECT_EQ(pending[1].reason, "property_edit");
    EXPECT_EQ(pending[1].lat, 35.5);
    EXPECT_EQ(pending[1].lng, 51.25);
    EXPECT_EQ(pending[2].reason, "image_upload");
    EXPECT_EQ(targetName(pending[2].target), "website");

    EXPECT_EQ(takeSyncRequests().size(), 3u);
    // The first take emptied the queue, so both ways of reading it now find nothing.
    EXPECT_TRUE(takeSyncRequests().empty());
    EXPECT_TRUE(pendingSyncRequests().empty());
}

}  // namespace
}  // namespace dravo::sync

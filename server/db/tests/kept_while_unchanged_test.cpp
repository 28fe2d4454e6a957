#include <gtest/gtest.h>

#include "db/change_token.h"

namespace dravo::db {
namespace {

struct Made {
    int value = 0;
};

bool small(const Made& m) { return m.value < 100; }

TEST(KeptWhileUnchanged, WorksOutAgainOnlyWhenATokenChanges) {
    KeptWhileUnchanged<Made> kept;
    int calls = 0;
    auto make = [&] { return std::make_shared<const Made>(Made{++calls}); };
    EXPECT_EQ(kept.get({"a", "b"}, make)->value, 1);
    EXPECT_EQ(kept.get({"a", "b"}, make)->value, 1);
    EXPECT_EQ(kept.get({"a", "c"}, make)->value, 2);
    EXPECT_EQ(kept.get({"a", "b"}, make)->value, 3);  // an older state is not remembered beside the newest
}

TEST(KeptWhileUnchanged, AValueTooLargeToKeepIsHandedOutAndWorkedOutAgain) {
    KeptWhileUnchanged<Made> kept;
    int next = 100;
    auto make = [&] { return std::make_shared<const Made>(Made{next++}); };
    auto first = kept.get({"a"}, make, small);
    EXPECT_EQ(first->value, 100);
    EXPECT_EQ(kept.get({"a"}, make, small)->value, 101);
    // Once a value is small enough it is kept for the same tokens.
    next = 5;
    EXPECT_EQ(kept.get({"a"}, make, small)->value, 5);
    EXPECT_EQ(kept.get({"a"}, make, small)->value, 5);
    EXPECT_EQ(first->value, 100);  // what was handed out stays whole while its caller holds it
}

TEST(KeptWhileUnchanged, AFailureIsNotKept) {
    KeptWhileUnchanged<Made> kept;
    int calls = 0;
    auto make = [&]() -> std::shared_ptr<const Made> {
        if (++calls == 1) return nullptr;
        return std::make_shared<const Made>(Made{calls});
    };
    EXPECT_EQ(kept.get({"a"}, make), nullptr);
    EXPECT_EQ(kept.get({"a"}, make)->value, 2);
}

}  // namespace
}  // namespace dravo::db

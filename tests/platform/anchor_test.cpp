/*
 * Checks the index limits of the anchor's tables, where 63 is the last data slot, and that its
 * destructor runs cleanup just for owned, non-null data.
 */
#include <gtest/gtest.h>

#include "platform/anchor.h"

namespace {

int cleaned[3];

TEST(AnchorTest, OutOfRangeIndexesAreIgnored) {
  DccAnchor a;
  EXPECT_EQ(nullptr, a.getData(64));
  // A result of -1 does not tell a bad index from an unset entry.
  EXPECT_EQ(-1, a.getValue1(10));
  EXPECT_EQ(-1, a.getValue2(10));
  EXPECT_EQ(-1, a.getValue1(0));  // tables start at -1
  EXPECT_EQ(-1, a.setValue1(10, 7));
  EXPECT_EQ(0, a.setValue2(9, 7));
  EXPECT_EQ(7, a.getValue2(9));
  a.setData(64, &a);  // ignored
  a.setData(63, &a);
  EXPECT_EQ(&a, a.getData(63));
}

TEST(AnchorTest, DeletionCleansOwnedSlotsOnly) {
  cleaned[0] = cleaned[1] = cleaned[2] = 0;
  auto cleanup = [](void* p) { ++*static_cast<int*>(p); };
  {
    DccAnchorVS a;  // the derived anchor cleans up the same way
    // The stored pointer is itself the counter, so its value shows how often that slot was
    // cleaned.
    a.setDataOwned(0, &cleaned[0], 1, cleanup);
    a.setDataOwned(63, &cleaned[1], 1, cleanup);
    a.setDataOwned(5, &cleaned[2], 0, cleanup);  // not owned
    a.setData(6, &cleaned[2]);
    a.setDataOwned(7, nullptr, 1, cleanup);  // no data
  }
  EXPECT_EQ(1, cleaned[0]);
  EXPECT_EQ(1, cleaned[1]);
  EXPECT_EQ(0, cleaned[2]);
}

}  // namespace

/*
 * Checks that the availability query passes its type to an installed test function and answers
 * false while none is installed.
 */
#include "common/util/sys_obj_available.h"

#include <gtest/gtest.h>

namespace {

bool onlyType64(int type) { return type == 64; }

TEST(SysObjAvailableTest, ForwardsToInstalledTestElseFalse) {
  EXPECT_FALSE(qsSysObjAvailable(64));
  qsSetSysObjAvailableTest(onlyType64);
  EXPECT_TRUE(qsSysObjAvailable(64));
  EXPECT_FALSE(qsSysObjAvailable(32));
  qsSetSysObjAvailableTest(nullptr);
  EXPECT_FALSE(qsSysObjAvailable(64));
}

}  // namespace

// Enabling a privilege raises its capabilities from the thread's permitted
// set into its effective set, and never gains one that was not permitted.
// Each case runs on a thread of its own: capabilities are the thread's, so
// the test process keeps its own.
#include <gtest/gtest.h>
#include <sys/capability.h>

#include <thread>

#include "host/system_facts.h"

namespace {

// Clears a capability from the calling thread's effective set (and from
// its permitted set too when dropPermitted).
bool drop(cap_value_t c, bool dropPermitted) {
  cap_t caps = cap_get_proc();
  cap_set_flag(caps, CAP_EFFECTIVE, 1, &c, CAP_CLEAR);
  if (dropPermitted) cap_set_flag(caps, CAP_PERMITTED, 1, &c, CAP_CLEAR);
  int rc = cap_set_proc(caps);
  cap_free(caps);
  return rc == 0;
}

bool effective(cap_value_t c) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, c, CAP_EFFECTIVE, &v);
  cap_free(caps);
  return v == CAP_SET;
}

bool permitted(cap_value_t c) {
  cap_t caps = cap_get_proc();
  cap_flag_value_t v = CAP_CLEAR;
  cap_get_flag(caps, c, CAP_PERMITTED, &v);
  cap_free(caps);
  return v == CAP_SET;
}

TEST(Privileges, APermittedCapabilityIsRaisedToEffective) {
  std::thread([] {
    if (!permitted(CAP_DAC_READ_SEARCH) || !permitted(CAP_DAC_OVERRIDE)) {
      GTEST_SKIP() << "the process is not permitted the capabilities";
    }
    ASSERT_TRUE(drop(CAP_DAC_READ_SEARCH, false));
    ASSERT_TRUE(drop(CAP_FOWNER, false));
    EXPECT_FALSE(effective(CAP_DAC_READ_SEARCH));
    EXPECT_TRUE(host::enablePrivilege(host::Privilege::kBackup));
    EXPECT_TRUE(effective(CAP_DAC_READ_SEARCH));
    EXPECT_FALSE(effective(CAP_FOWNER)) << "only the privilege's own capabilities";
    EXPECT_TRUE(host::enablePrivilege(host::Privilege::kRestore));
    EXPECT_TRUE(effective(CAP_FOWNER));
  }).join();
}

// The restore privilege takes CAP_FSETID: a restore without it would clear
// the set-group-id bits it gives back.
TEST(Privileges, TheRestorePrivilegeNeedsTheSetIdCapability) {
  std::thread([] {
    if (!permitted(CAP_FSETID) || !permitted(CAP_FOWNER)) GTEST_SKIP() << "not permitted to begin with";
    ASSERT_TRUE(drop(CAP_FSETID, false));
    EXPECT_TRUE(host::enablePrivilege(host::Privilege::kRestore));
    EXPECT_TRUE(effective(CAP_FSETID));
    ASSERT_TRUE(drop(CAP_FSETID, true));
    EXPECT_FALSE(host::enablePrivilege(host::Privilege::kRestore));
  }).join();
}

TEST(Privileges, NothingIsGainedThatWasNotPermitted) {
  std::thread([] {
    if (!permitted(CAP_SYS_BOOT)) GTEST_SKIP() << "not permitted to begin with";
    ASSERT_TRUE(drop(CAP_SYS_BOOT, true));
    EXPECT_FALSE(host::enablePrivilege(host::Privilege::kShutdown));
    EXPECT_FALSE(effective(CAP_SYS_BOOT));
    EXPECT_FALSE(permitted(CAP_SYS_BOOT));
  }).join();
}

}  // namespace

/*
 * Tests how issued messages turn into one return code shared by the whole process. msgRC maps a
 * message number to a code, by a fixed list, by severity in the repository or by the TF_AUDITLOGRC
 * flag, and changes nothing. set() applies that mapping to the shared instance and can only raise
 * its code, and nlprintf raises it as well. The repository must therefore be open before a test
 * asks for codes, and the instance and the flag are reset around each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/trace/test_flags.h"
#include "common/util/global_rc.h"

namespace {

// The return-code rules over the repository the build generated.
class GlobalRcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nlsCreateObject(nullptr, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    // Without QEL_BUILD_DIR the repository is looked for under the current directory.
    const char* b = std::getenv("QEL_BUILD_DIR");
    std::string dir = std::string(b != nullptr ? b : ".") + "/generated";
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, dir.c_str(), nullptr), 0);
    // Dropping the instance after the repository is open makes the next instance() start from 0,
    // whatever was raised while opening.
    GlobalrC::destroy();
    TF_AUDITLOGRC = testFlag{};
  }
  void TearDown() override {
    // The flag is global, so a value left set would change the code of message 2046 in later
    // tests.
    TF_AUDITLOGRC = testFlag{};
    GlobalrC::destroy();
    nlsTerm();
    nlsCreateObject(nullptr, 0);
  }
  GlobalrC* rc() { return GlobalrC::instance(); }
};

TEST_F(GlobalRcTest, CodeOfEachMessage) {
  struct Case {
    unsigned msg;
    int code;
  } cases[] = {
      {326, 4},   {1802, 4},   {14987, 4}, {5823, 4},  // the fixed list
      {9999, 12},                                       // whatever its severity
      {102, 8},                                         // severity 5
      {1398, 12},                                       // severity 6
      {1530, 0},                                        // severity 4
      {11143, 0},                                       // severity 0
      {30000, 0},                                       // no repository has it
  };
  for (const Case& c : cases) EXPECT_EQ(GlobalrC::msgRC(c.msg), c.code) << c.msg;
  // With no severity to go by, the code 4 for 1802 can come only from the fixed list.
  EXPECT_EQ(nlGetSeverityQuiet(1802), kNlsNoSeverity);  // listed without a text here
  EXPECT_EQ(GlobalrC::instance()->rc(), 0);  // the rule's look-ups report nothing
}

TEST_F(GlobalRcTest, Message2046FollowsAuditLogRc) {
  EXPECT_EQ(GlobalrC::msgRC(2046), 12);
  TF_AUDITLOGRC.set = 1;
  // A set flag with value 0 does not give code 0 but 8, while 4 and 16 are taken as they are. With
  // the flag not set the code is 12.
  TF_AUDITLOGRC.value = 0;
  EXPECT_EQ(GlobalrC::msgRC(2046), 8);
  TF_AUDITLOGRC.value = 4;
  EXPECT_EQ(GlobalrC::msgRC(2046), 4);
  TF_AUDITLOGRC.value = 16;
  EXPECT_EQ(GlobalrC::msgRC(2046), 16);
}

TEST_F(GlobalRcTest, CodesOnlyRise) {
  EXPECT_TRUE(rc()->set(1802));
  EXPECT_EQ(rc()->rc(), 4);
  EXPECT_TRUE(rc()->set(102));
  EXPECT_EQ(rc()->rc(), 8);
  // set() returns true only when the code rises: 1802 stands for 4 and 30000 for 0, both below the
  // 8 already reached.
  EXPECT_FALSE(rc()->set(1802));
  EXPECT_FALSE(rc()->set(30000));
  EXPECT_EQ(rc()->rc(), 8);
  EXPECT_TRUE(rc()->set(9999));
  EXPECT_EQ(rc()->rc(), 12);
  EXPECT_EQ(rc()->rcMacroMax(), 12);
  EXPECT_EQ(rc()->rcMax(), 12);
  EXPECT_FALSE(rc()->set(102));
  EXPECT_EQ(rc()->rc(), 12);
}

TEST_F(GlobalRcTest, IssuingAMessageRaisesTheCode) {
  nlprintf(102, "qscdeu.txt");
  EXPECT_EQ(rc()->rc(), 8);
  // Issuing a number that no repository has is an internal error: the
  // failed lookup raises the code as message 9999 does.
  nlprintf(30000);
  EXPECT_EQ(rc()->rc(), 12);
}

TEST_F(GlobalRcTest, ConcurrentRaisesKeepTheHighest) {
  std::vector<std::thread> threads;
  // These stand for codes 4, 8, 12 and 0, so in whatever order the threads run, the highest is 12.
  const unsigned msgs[] = {1802, 102, 9999, 1530};
  for (unsigned m : msgs) {
    threads.emplace_back([this, m] {
      for (int i = 0; i < 200; ++i) rc()->set(m);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(rc()->rc(), 12);
  EXPECT_EQ(rc()->rcMax(), 12);
}

}  // namespace

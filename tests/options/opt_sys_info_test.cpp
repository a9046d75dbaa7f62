// The options' refresh of the system record: RUNASSERVICE and REPLACE from
// the process's option block, on every psGetSysInfo call of any thread.
#include "options/opt_sys_info.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "opt_fixture.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/sys_info.h"

namespace {

// Values of the REPLACE keywords.
constexpr int32_t kYes = 2, kNo = 3, kPrompt = 1, kAll = 4;

class OptSysInfoTest : public opttest::OptBlock {
 protected:
  void SetUp() override {
    OptBlock::SetUp();
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    psSetSysInfoOptionsHook(optRefreshSysInfo);
  }
  void TearDown() override {
    psSetSysInfoOptionsHook(nullptr);
    optSetGlobalOptions(saved_);
    OptBlock::TearDown();
  }
  optStruct* saved_ = nullptr;
};

TEST_F(OptSysInfoTest, AServiceHasNobodyToAskAboutReplacing) {
  const struct {
    uint8_t service;
    int32_t replace, wantReplace;
  } cases[] = {
      {0, kPrompt, kPrompt}, {1, kPrompt, kNo}, {1, kYes, kYes}, {1, kAll, kAll}, {0, kNo, kNo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.service} << " " << c.replace);
    opt->v.runasservice = c.service;
    opt->v.replace = c.replace;
    EXPECT_EQ(psGetSysInfo()->bRunningAsService, int{c.service});
    EXPECT_EQ(opt->v.replace, c.wantReplace);
  }
}

// Worker threads read the record while others' calls refresh it.
TEST_F(OptSysInfoTest, ThreadsReadTheRecordWhileOthersRefreshIt) {
  opt->v.runasservice = 1;
  ASSERT_EQ(psGetSysInfo()->bRunningAsService, 1);  // as at start-up
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) EXPECT_EQ(psGetSysInfo()->bRunningAsService, 1);
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace

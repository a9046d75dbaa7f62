// An option block with its include-exclude set (ie_fixture.h) and a policy
// set object bound to it, whose query is served by the scripted session
// services of policy_set_fixture.h.
#pragma once

#include "ie_fixture.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "policy_set_fixture.h"

namespace pstest {

class PolicySetTestBase : public ietest::IeTest {
 protected:
  void SetUp() override {
    IeTest::SetUp();
    pbResetMatchLatches();
    ps = new_PolicySetObj(opt);
    ASSERT_NE(ps, nullptr);
    Current() = &script;
    psqSetSessionServices(&Services());
  }
  void TearDown() override {
    delete_PolicySetObj(ps);
    psqSetSessionServices(nullptr);
    Current() = nullptr;
    IeTest::TearDown();
  }

  PolicySetObj* ps = nullptr;
  Script script;
};

}  // namespace pstest

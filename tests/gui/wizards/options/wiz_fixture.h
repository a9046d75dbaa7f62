// An option block and a temporary directory for the wizard editor and
// option data tests: the user options file is <dir>/qel.opt, the system
// options file <dir>/qel.sys (the block's options directory).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/trace/trace.h"
#include "host/utf.h"
#include "platform/ps_thread.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"
#include "support/temp_dir.h"

namespace wiztest {

// The trace facility started for the test and switched off again.
class ScopedTrace {
 public:
  ScopedTrace() {
    psThreadInit(1);
    trTerm();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
  }
  ~ScopedTrace() {
    trClose(0);
    trTerm();
  }
};

class WizFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
    std::u16string d = host::toUtf16(dir.path());
    optStoreFixed(opt->optionsDir, OPT_PATH_CHARS, d.c_str());
  }
  void TearDown() override { optDeleteOptions(opt); }

  std::u16string userName() const { return host::toUtf16(dir.file("qel.opt")); }
  std::string user() const { return dir.read("qel.opt"); }
  std::string system() const { return dir.read("qel.sys"); }

  qeltest::TempDir dir;
  optStruct* opt = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
};

}  // namespace wiztest

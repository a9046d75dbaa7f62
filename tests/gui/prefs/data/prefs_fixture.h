// The preferences data tests' surroundings: the client's layers wired, the
// system excludes (which read this machine) off, a private directory for
// options files and a live GUI option block that names the user options
// file, as the GUI's would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "client/client_modules.h"
#include "common/trace/test_flags.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"
#include "support/temp_dir.h"

namespace prefstest {

// The file's client name: under the default volume table a Linux path
// names itself.
inline void setOptionsFilePath(optStruct* opt, const std::string& path) {
  std::u16string w = host::toUtf16(path);
  std::memset(opt->optionsFilePath, 0, sizeof opt->optionsFilePath);
  std::memcpy(opt->optionsFilePath, w.data(), w.size() * sizeof(qsChar));
}

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool wired = [] {
      qsRegisterServiceTables();
      return true;
    }();
    (void)wired;
    savedSkip_ = TF_SKIPSYSTEMEXCLUDE.set;
    TF_SKIPSYSTEMEXCLUDE.set = 1;
    block_ = std::make_unique<optStruct>();
    live = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(live->initialised, 1);
    optSetDefaultLogNames(live);
    savedGlobal_ = optGetGlobalOptions();
    optSetGlobalOptions(live);
    setOptionsFilePath(live, dir.file("qel.opt"));
  }
  void TearDown() override {
    optSetGlobalOptions(savedGlobal_);
    optDeleteOptions(live);
    TF_SKIPSYSTEMEXCLUDE.set = savedSkip_;
  }

  std::string path(const std::string& name = "qel.opt") const { return dir.file(name); }
  void put(const std::string& bytes, const std::string& name = "qel.opt") const {
    dir.write(name, bytes);
  }
  std::string bytes(const std::string& name = "qel.opt") const { return dir.read(name); }

  qeltest::TempDir dir;
  optStruct* live = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
  optStruct* savedGlobal_ = nullptr;
  uint8_t savedSkip_ = 0;
};

}  // namespace prefstest

// A constructed option block for the option tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/string/mb_convert.h"
#include "host/system_facts.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "platform/os_version.h"
#include "platform/sys_info.h"

namespace opttest {

// The block lives on the heap (it is large) and is deleted with the test.
class OptBlock : public ::testing::Test {
 protected:
  void SetUp() override { init(ctCLBackup); }
  void TearDown() override { optDeleteOptions(opt); }

  void init(int clientType) {
    if (block_) optDeleteOptions(block_.get());
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), clientType);
    ASSERT_EQ(opt->initialised, 1);
  }

  template <typename T>
  T value(int id) {
    uint32_t type = 0;
    void* at = nullptr;
    EXPECT_NE(optGetValueRef(opt, id, &type, &at), nullptr) << id;
    T v{};
    if (at) std::memcpy(&v, at, sizeof v);
    return v;
  }

  // A fixed or allocated string value as UTF-8.
  std::string text(int id) {
    uint32_t type = 0;
    void* at = nullptr;
    EXPECT_NE(optGetValueRef(opt, id, &type, &at), nullptr) << id;
    const qsChar* s = nullptr;
    if (type == OPT_TYPE_FIXED_STR) s = static_cast<const qsChar*>(at);
    if (type == OPT_TYPE_ALLOC_STR) s = *static_cast<qsChar**>(at);
    if (s == nullptr) return "<null>";
    char buf[16384];
    qstr::WideToMb(buf, s, sizeof buf - 1);
    buf[sizeof buf - 1] = '\0';
    return buf;
  }

  uint8_t source(int id) {
    uint8_t b = 0xEE;
    EXPECT_EQ(optGetSource(opt, id, &b), 1);
    return b;
  }

  optStruct* opt = nullptr;

 private:
  std::unique_ptr<optStruct> block_;
};

// Runs a test on an emulated Windows release (NT platform unless nt is
// false) and goes back to the default release afterwards.
class ScopedWindowsVersion {
 public:
  ScopedWindowsVersion(uint16_t major, uint16_t minor, bool nt = true) {
    host::WindowsVersion v;
    v.major = major;
    v.minor = minor;
    v.nt = nt;
    host::setWindowsVersion(v);
    resetCaches();
  }
  ~ScopedWindowsVersion() {
    host::resetWindowsVersion();
    resetCaches();
  }
  ScopedWindowsVersion(const ScopedWindowsVersion&) = delete;
  ScopedWindowsVersion& operator=(const ScopedWindowsVersion&) = delete;

 private:
  static void resetCaches() {
    psResetOsVersion();
    psResetSysInfo();
  }
};

}  // namespace opttest

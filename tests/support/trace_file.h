// A test's private trace file: open turns the named trace flags on and
// traces into trace.out of the test's directory; text answers what has been
// traced so far (the file is closed for the read and opened again).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/trace/trace.h"
#include "support/temp_dir.h"

namespace qeltest {

class TraceFile {
 public:
  explicit TraceFile(const TempDir& dir) : dir_(dir) {}

  void open(const char* flags) {
    path_ = dir_.file("trace.out");
    ASSERT_EQ(0, trSetFlagString(flags, 1));
    ASSERT_EQ(0, trOpen(path_.c_str(), 0));
  }
  std::string text() {
    trClose(0);
    std::string t = dir_.read("trace.out");
    trOpen(path_.c_str(), 0);
    return t;
  }

 private:
  const TempDir& dir_;
  std::string path_;
};

}  // namespace qeltest

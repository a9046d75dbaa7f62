// A fresh trace state per test, a temporary directory, and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/trace/trace.h"
#include "platform/ps_thread.h"
#include "support/temp_dir.h"

namespace qeltest {

inline void fixedNow(char* date, size_t dateSize, char* time, size_t timeSize,
                     unsigned long* us) {
  std::snprintf(date, dateSize, "12/16/2026");
  std::snprintf(time, timeSize, "04:50:27");
  *us = 123456;
}

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    psThreadInit(1);
    trTerm();
    trInit(0, psThreadSelf(), nullptr);
    trSetDateTimeFormatter(fixedNow);
    trSetMegabyteForTest(0);
  }
  void TearDown() override {
    trClose(0);
    trTerm();
    trSetDateTimeFormatter(nullptr);
    trSetErrorLogWriter(nullptr);
    trSetMessageFormatter(nullptr);
    trSetMessageLogger(nullptr);
    trSetMegabyteForTest(0);
    TR_ERROR = 0;
  }
  // Opens a plain trace file with only the given flags on.
  void openPlain(const std::string& name, const char* flags) {
    path_ = dir_.file(name);
    ASSERT_EQ(0, trSetFlagString(flags, 1));
    ASSERT_EQ(0, trOpen(path_.c_str(), 0));
  }
  // The trace file's contents after its plain header.
  std::string body() {
    std::string all = dir_.read(path_.substr(dir_.path().size() + 1));
    size_t p = all.find("BEGINNING NEW TRACE\n\n");
    return p == std::string::npos ? all : all.substr(p + 21);
  }

  TempDir dir_;
  std::string path_;
};

}  // namespace qeltest

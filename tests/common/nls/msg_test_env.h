// Fixtures for the message tests: repositories compiled from a small source
// into a private directory, and output callbacks that record what they get.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/nls/msg_format.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/util/global_rc.h"
#include "msg_compiler.h"
#include "support/temp_dir.h"

namespace msgtest {

struct Output {
  int severity;
  std::string text;  // UTF-8 of the wide text the callback received
};

// What the nine callbacks received, in order.
inline std::vector<Output>& Outputs() {
  static std::vector<Output> outputs;
  return outputs;
}
inline std::mutex& OutputsMutex() {
  static std::mutex m;
  return m;
}

template <int Sev>
int Record(const qsChar* text) {
  std::lock_guard<std::mutex> lock(OutputsMutex());
  Outputs().push_back({Sev, nlReplaceUnconvertible(text)});
  return 0;
}

inline const nlsOutputCallback kRecorders[kNlsCallbackCount] = {
    Record<0>, Record<1>, Record<2>, Record<3>, Record<4>,
    Record<5>, Record<6>, Record<7>, Record<8>};

// The outputs joined, for "contains" checks.
inline std::string AllOutput() {
  std::string all;
  for (const Output& o : Outputs()) all += o.text;
  return all;
}

inline std::string Compile(const std::string& source) {
  std::string bytes, error;
  EXPECT_TRUE(msgc::CompileSource(source, &bytes, &error)) << error;
  return bytes;
}

// The path of the repository the build generated.
inline std::string BuiltRepositoryDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return std::string(b != nullptr ? b : ".") + "/generated";
}

// A fresh NLS object, return code and recorded outputs for each test.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nlsCreateObject(kRecorders, 0);
    Outputs().clear();
    GlobalrC::destroy();
  }
  void TearDown() override {
    nlsTerm();
    nlsFreeObject();
    nlsCreateObject(nullptr, 0);
    GlobalrC::destroy();
    Outputs().clear();
  }
  // Compiles `source` into dir/name.
  void WriteRepository(const std::string& name, const std::string& source) {
    dir_.write(name, Compile(source));
  }
  // Opens English "qscenu.txt" (and a language file) from the test's dir.
  int OpenEnglish(const std::string& source, nlsOpenRecord* rec = nullptr) {
    WriteRepository("qscenu.txt", source);
    return nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, dir_.path().c_str(),
                            rec);
  }
  // Opens the repository the build generated.
  int OpenBuilt() {
    return nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                            BuiltRepositoryDir().c_str(), nullptr);
  }
  qeltest::TempDir dir_;
};

// Formats a message into a std::string (empty when none).
inline std::string Msg(unsigned num, ...) {
  va_list ap;
  va_start(ap, num);
  char* p = nlvMessage(num, nullptr, ap, nullptr);
  va_end(ap);
  std::string s = p != nullptr ? p : "";
  nlFree(p);
  return s;
}

inline std::u16string MsgW(unsigned num, ...) {
  va_list ap;
  va_start(ap, num);
  qsChar* p = nlvMessageW(num, nullptr, ap, nullptr);
  va_end(ap);
  std::u16string s = p != nullptr ? p : u"";
  nlFreeW(p);
  return s;
}

}  // namespace msgtest

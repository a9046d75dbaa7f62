/*
 * Drives the trace console through its hook, whose first argument selects the action: 0 starts the
 * viewer, 1 sends text, 2 closes, and another code gives -1. A shell script stands in for the
 * viewer and copies its input to a file, so the exact bytes can be compared.
 */
#include "platform/trace_console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace {

// Low byte first: U+00E9 becomes E9 00.
std::string utf16le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Waits (bounded) until the file holds n bytes.
std::string readWhenSize(const qeltest::TempDir& dir, const char* name,
                         size_t n) {
  std::string got;
  for (int i = 0; i < 250; ++i) {
    got = dir.read(name);
    if (got.size() >= n) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return got;
}

TEST(TraceConsoleTest, OffWithoutAbsoluteProgram) {
  psSetTraceConsoleProgram(nullptr);
  EXPECT_EQ(psStartTraceConsole(), 0);
  EXPECT_EQ(psTraceConsoleHook(0, nullptr), -1);
  EXPECT_EQ(psTraceConsoleHook(1, "text"), -1);  // no pipe
  EXPECT_EQ(psTraceConsoleHook(2, nullptr), 0);
  EXPECT_EQ(psTraceConsoleHook(7, nullptr), -1);
  // A bare name leaves the console off.
  psSetTraceConsoleProgram("sh");  // relative: never searched for
  EXPECT_EQ(psStartTraceConsole(), 0);
}

TEST(TraceConsoleTest, ViewerReceivesBannerAndTextAsWide) {
  qeltest::TempDir dir;
  dir.write("viewer", "#!/bin/sh\nexec cat > \"" + dir.file("seen") + "\"\n");
  ASSERT_EQ(chmod(dir.file("viewer").c_str(), 0700), 0);
  psSetTraceConsoleProgram(dir.file("viewer").c_str());
  ASSERT_EQ(psTraceConsoleHook(0, nullptr), 0);
  EXPECT_EQ(psStartTraceConsole(), 1);  // already running
  EXPECT_EQ(psTraceConsoleHook(1, "line \xC3\xA9\n"), 0);
  EXPECT_EQ(psTraceConsoleHook(1, nullptr), -1);
  EXPECT_EQ(psTraceConsoleHook(2, nullptr), 0);
  const std::string expect =
      utf16le(u"QELM Trace Started\r\n") + utf16le(u"line \u00E9\n");
  // The viewer is a separate process and may still be writing after the close, so the file is
  // polled for up to five seconds.
  EXPECT_EQ(readWhenSize(dir, "seen", expect.size()), expect);
  EXPECT_EQ(psTraceConsoleHook(1, "late"), -1);  // closed
  psSetTraceConsoleProgram(nullptr);
}

}  // namespace

/*
 * Connects the guarded allocator to the trace layer through memTraceReportHooks, damages a block's
 * trailer and checks that freeing it sends exactly one line to the error log writer.
 */
#include "common/util/mem_trace_link.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/trace/trace_hooks.h"
#include "common/util/mem.h"
#include "common/util/mem_block.h"

namespace {

std::vector<std::string>* g_lines = nullptr;
int captureErrorLog(const char* text) {
  g_lines->emplace_back(text);
  return 0;
}

// Once connected, a damaged guard reaches the client's error log with the
// caller's file and line.
TEST(MemTraceLinkTest, DamageReachesErrorLog) {
  std::vector<std::string> lines;
  g_lines = &lines;
  trSetErrorLogWriter(captureErrorLog);
  memSetReportHooks(memTraceReportHooks());

  auto* p = static_cast<unsigned char*>(memAlloc(2, "x.cpp", 1));
  p[2] = 0;
  memFree(p, "Owner.cpp", 321);

  // Both connections are undone before g_lines is cleared, because captureErrorLog writes through
  // it.
  memSetReportHooks(nullptr);
  trSetErrorLogWriter(nullptr);
  g_lines = nullptr;
  // memFree refused the damaged block, so it is released here from its header.
  std::free(p - kMemHeaderSize);

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Block trailer invalid, possible memory overwrite."),
            std::string::npos);
  EXPECT_NE(lines[0].find("File Owner.cpp, Line 321"), std::string::npos);
}

}  // namespace

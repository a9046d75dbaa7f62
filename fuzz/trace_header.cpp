// The trace file's header: a trace opened over an existing file resumes a
// wrapping trace from its header (magic, next-write offset, limit) or makes
// the file anew; then writes wrap inside the limit.
//
// Input: byte 0 chooses the limit in units (bits 0-2, 0: a plain file) and
// the segment size (bit 3); the rest is the existing file.
#include <cstdint>
#include <string>

#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/trace/trace_print.h"
#include "fuzz_support.h"
#include "platform/ps_thread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t maxUnits = data[0] & 7;
  const std::string path = qelfuzz::WriteFile("trace/t.out", data + 1, size - 1);
  qelfuzz::Remove("trace/t.out.1");
  qelfuzz::Remove("trace/t.out.2");

  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  trSetMegabyteForTest(1024);  // one "MB" is a kilobyte here
  if (maxUnits != 0) trSetMax(maxUnits);
  if ((data[0] & 8) != 0 && maxUnits > 1) trSetSegSize(1);
  trSetFlagString("GENERAL", 1);
  if (trOpen(path.c_str(), 0) == 0) {
    for (int i = 0; i < 40; ++i) trPrintf("fuzz.cpp", 1, "line %04d of the resumed trace\n", i);
  }
  trClose(0);
  trTerm();
  trClearFlags();
  trSetMegabyteForTest(0);
  return 0;
}

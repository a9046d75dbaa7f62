// Trace and test flag lists as the TRACEFLAGS and TESTFLAGS options give
// them: names, "-NAME", aggregates, NAME:VALUE with numbers, quoted texts
// and instrumentation classes.
//
// Input: byte 0 chooses the list (bit 0: test flags) and whether the trace
// list is parsed quietly (bit 1); the rest is the list text.
#include <cstdint>
#include <string>

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) {
    trSetTestFlags(text.c_str());
    trFreeTestFlagTexts();
    trSetTestFlags(text.c_str());  // again over the values of the first pass
  } else {
    trSetFlagString(text.c_str(), 1);
    trParseFlags(text.c_str(), 0, 1, trFlagTable, trAggregateTable);
  }
  trClearTestFlags();
  trClearFlags();
  trTerm();
  return 0;
}

/*
 * Gives the tracked allocator one static table with the address of the MEMORY flag and two
 * functions that pass its text on.
 */
#include "common/util/mem_trace_link.h"

#include "common/trace/trace_flags.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"

namespace {

void toTrace(const char* srcFile, int srcLine, const char* text) {
  // "%s" keeps percent signs in the text from being read as formats.
  trPrintf(srcFile, static_cast<unsigned>(srcLine), "%s", text);
}

void toErrorLog(const char* srcFile, int srcLine, const char* text) {
  trLogPrintf(srcFile, static_cast<unsigned>(srcLine), TR_MEMORY, "%s", text);
}

}  // namespace

const MemReportHooks* memTraceReportHooks() {
  static const MemReportHooks hooks = {&TR_MEMORY, toTrace, toErrorLog};
  return &hooks;
}

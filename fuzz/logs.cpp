// The logs opened over damaged files: the error log wrapping in place
// behind its header line, converted between wrapping and pruned forms, or
// pruned by the dates of its lines (with the pruned lines saved), then
// written to.
//
// Input: byte 0 chooses the shape asked for (bits 0-1: pruned, wrapping at
// 1 KB, at 4 KB, wrapping at 300 bytes), the prune mode (bit 2) and the
// retention (bit 3); the rest is the existing log.
#include <cstdint>
#include <string>

#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "fuzz_support.h"

namespace {

int Quiet(const qsChar*) { return 0; }
const nlsOutputCallback kQuiet[kNlsCallbackCount] = {Quiet, Quiet, Quiet, Quiet, Quiet,
                                                     Quiet, Quiet, Quiet, Quiet};

constexpr uint32_t kMaxBytes[4] = {0, 1024, 4096, 300};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    nlsCreateObject(kQuiet, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  const std::string path = qelfuzz::WriteFile("logs/qelerror.log", data + 1, size - 1);
  qelfuzz::Remove("logs/qelerlog.pru");

  utResetLogState();
  logFileRec* rec = nlErrorLogRec();
  const int retain = (data[0] & 8) != 0 ? 2 : kLogNeverPrune;
  utSetLogParms(rec, 0, "qelerlog.pru", retain, (data[0] & 4) != 0 ? 'S' : 'D', 0, 0);
  rec->maxSize = kMaxBytes[data[0] & 3];
  if (utOpenLogFileA(rec, path.c_str()) != nullptr) {
    for (int i = 0; i < 8; ++i) nlErrorLogWrite("An entry written after the open.\n");
  }
  utCloseLogFile(rec);
  utResetLogState();
  return 0;
}

// The options files: the client options file, the user file after a
// system file, the system options file with its server stanzas, and the
// plain line reader, each over arbitrary text.
//
// Input: byte 0 chooses the kind (bits 0-1), whether prescan options are
// skipped (bit 2) and the client type (bit 3: backup client or API); the
// rest is the file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fuzz_support.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_process.h"

namespace {

std::u16string WorkDir() { return u"C:\\work"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int kind = data[0] & 3;
  const int skipPrescan = (data[0] >> 2) & 1;
  const int clientType = (data[0] & 8) != 0 ? ctCLAPI : ctCLBackup;
  const std::string file = qelfuzz::WriteFile("dsm.opt", data + 1, size - 1);

  // The built-in system excludes belong to a layer not built yet.
  TF_SKIPSYSTEMEXCLUDE.set = 1;
  optSetCurrentDirFn(WorkDir);
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), clientType);
  optErrObj* err = new_OptErrObj();
  if (opt == nullptr || err == nullptr) qelfuzz::Fail("no option block");
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  std::strncpy(path.data(), file.c_str(), path.size() - 1);
  if (kind == OPT_KIND_PLAIN) {
    optReadOptionsFilePlain(opt, err, path.data());
  } else {
    optProcessOptions(opt, kind, path.data(), 1, err, skipPrescan);
  }
  err->destroy(err);
  optDeleteOptions(opt);

  // TRACEFLAGS, TESTFLAGS and TRACEFILE lines reach the trace's state.
  optSetCurrentDirFn(nullptr);
  trTerm();
  trClearFlags();
  trClearTestFlags();
  return 0;
}

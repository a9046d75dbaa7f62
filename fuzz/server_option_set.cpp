// The records of a server option set over arbitrary bytes, applied to a
// fresh option block as the session's query would apply them: lengths,
// option ids, force flags and texts all come from the input.
//
// Input: byte 0 chooses the block (bit 0 the client type is the GUI, bit 1
// SRVOPTSETENCRYPTIONDISABLED, bit 2 SRVPREPOSTSCHEDDISABLED, bit 3 the
// texts go through the EBCDIC table); the rest is the option-set data.
#include <cstdint>
#include <memory>

#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "fuzz_support.h"
#include "options/opt_block.h"
#include "options/opt_server_set.h"
#include "options/opt_set.h"

namespace {

void flipCase(uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(b[i] ^ 0x40);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static qelfuzz::PrivateDir dir;
  TF_SKIPSYSTEMEXCLUDE.set = 1;
  const uint8_t mode = data[0];
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), (mode & 1) ? ctGUIBackup : ctCLBackup);
  if (opt == nullptr || opt->initialised != 1) qelfuzz::Fail("no option block");
  if (mode & 2) optProcessOptionString(opt, "SRVOPTSETENCRYPTIONDISABLED yes", 1, OPT_SRC_FILE);
  if (mode & 4) optProcessOptionString(opt, "SRVPREPOSTSCHEDDISABLED yes", 1, OPT_SRC_FILE);
  optProcessOptionString(opt, "COMPRESSION no", 1, OPT_SRC_FILE);
  (void)optApplyServerSetData(opt, data + 1, static_cast<uint32_t>(size - 1),
                              (mode & 8) ? flipCase : nullptr);
  optDeleteOptions(opt);
  trTerm();
  trClearFlags();
  trClearTestFlags();
  return 0;
}

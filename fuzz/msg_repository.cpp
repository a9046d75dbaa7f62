// The message repository reader and the formatter over a damaged file:
// the input is opened as the English repository and messages are looked
// up, formatted in both forms and encoded as event inserts.
//
// Every insert argument is a pointer to bytes that read as the multibyte
// string "a" and as the wide string u"ab" alike, so whatever slot types the
// damaged body declares, the arguments stay valid memory. The pointer lies
// low in the address space where it can: read as a "*" width, it is 65,536
// and not billions of blanks.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "fuzz_support.h"

namespace {

const char* MakeInsert() {
  static const char kBytes[8] = {'a', 0, 'b', 0, 0, 0, 0, 0};
  void* low = mmap(reinterpret_cast<void*>(0x10000), 4096, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (low == MAP_FAILED || low != reinterpret_cast<void*>(0x10000)) return kBytes;
  std::memcpy(low, kBytes, sizeof kBytes);
  return static_cast<const char*>(low);
}

const char* const kInsert = MakeInsert();

int Quiet(const qsChar*) { return 0; }
const nlsOutputCallback kQuiet[kNlsCallbackCount] = {Quiet, Quiet, Quiet, Quiet, Quiet,
                                                     Quiet, Quiet, Quiet, Quiet};

#define QEL_I8 kInsert, kInsert, kInsert, kInsert, kInsert, kInsert, kInsert, kInsert
#define QEL_INSERTS QEL_I8, QEL_I8, QEL_I8, QEL_I8, QEL_I8, QEL_I8, QEL_I8, QEL_I8, QEL_I8, QEL_I8

void FormatAll(unsigned num) {
  char* text = nullptr;
  nlMessageLen(&text, num, QEL_INSERTS);
  nlFree(text);
  qsChar* wide = nullptr;
  nlMessageLenW(&wide, num, QEL_INSERTS);
  nlFreeW(wide);
  unsigned char event[1024];
  nlEventRecord rec;
  rec.msgNum = static_cast<uint16_t>(num);
  rec.flags = NL_EVT_TYPED_INSERTS;
  nlLogPrintfV(&rec, event, sizeof event, QEL_INSERTS);
  (void)nlGetSeverityQuiet(num);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    nlsCreateObject(kQuiet, 0);
    nlsSetOutputMode(NLS_OUTPUT_QUIET);
    return true;
  }();
  (void)once;
  qelfuzz::WriteFile("repo/qscenu.txt", data, size);
  const std::string dir = qelfuzz::Dir() + "/repo";
  if (nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, dir.c_str(), nullptr) == 0) {
    // The first messages, and numbers the file itself names.
    for (unsigned n = 0; n < 48; ++n) FormatAll(n);
    for (size_t i = 64; i + 1 < size && i < 64 + 2 * 16; i += 2)
      FormatAll(static_cast<unsigned>(data[i]) << 8 | data[i + 1]);
    FormatAll(65535);
  }
  nlCloseRepositories();
  nlCacheFlush();
  return 0;
}

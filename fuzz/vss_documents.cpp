// The documents of the shadow-copy stand-in (writers, providers,
// snapshots, backup components) as its readers take them from the host
// root: any bytes are read or refused, and what is read writes out and
// reads back the same.
//
// Input: byte 0 chooses the reader (0 writer, 1 provider, 2 snapshot,
// 3 backup components); the rest is the document.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "host/vss/vss_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);
  using namespace host::vssdoc;
  switch (data[0] % 4) {
    case 0: {
      Writer w, again;
      if (readWriter(doc, &w) && (!readWriter(writeWriter(w), &again) || again.name != w.name ||
                                  again.components.size() != w.components.size())) {
        __builtin_trap();
      }
      break;
    }
    case 1: {
      Provider p, again;
      if (readProvider(doc, &p) && (!readProvider(writeProvider(p), &again) || again.id != p.id)) {
        __builtin_trap();
      }
      break;
    }
    case 2: {
      Snapshot s, again;
      if (readSnapshot(doc, &s) && (!readSnapshot(writeSnapshot(s), &again) || again.volume != s.volume)) {
        __builtin_trap();
      }
      break;
    }
    default: {
      BackupComponents b, again;
      if (readBackupComponents(doc, &b) &&
          (!readBackupComponents(writeBackupComponents(b), &again) ||
           again.writers.size() != b.writers.size())) {
        __builtin_trap();
      }
      break;
    }
  }
  return 0;
}

// Calls of the file layer that later parts of it build. Each answers
// RC_NOT_BUILT and changes nothing, so a caller sees a failure, never a
// success that did not happen.
#include <sys/stat.h>

#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/fs_name_parts.h"
#include "fileio/fio_ops.h"
#include "fileio/fs_stat.h"
#include "fileio/attrib.h"
#include "fileio/attrib_extras.h"
#include "fileio/hard_links.h"
#include "fileio/ps_file_helpers.h"
#include "fileio/sdb_objects.h"
#include "fileio/sdb_vector.h"
#include "host/file_system.h"
#include "platform/uc_file.h"
#include "fileio/hl_open.h"

// ---- The extra data of objects (attrib_extras.h) ----

namespace {
int notBuilt(const char* what) {
  TRACE(TR_FS, "%s(): not built yet\n", what);
  return RC_NOT_BUILT;
}
}  // namespace




// Mechanisms of the table not built yet. On backup a mechanism answers
// "nothing to do" only where the attribute record shows that the object
// carries none of its data (or this platform has none of it), and
// RC_NOT_BUILT where it does; on restore it answers RC_NOT_BUILT, so that
// no block is dropped unseen.
namespace {


int nothing(uint64_t* sizeP, void** mechHandleP) {
  if (mechHandleP != nullptr) *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  return RC_OK;
}

// carries: the record shows data of this kind.
int unbuiltOpen(const char* what, const Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                void** mechHandleP, bool (*carries)(const Attrib&)) {
  nothing(sizeP, mechHandleP);
  if (fioIsBackupOpen(openType) && attrib != nullptr && !carries(*attrib)) return RC_OK;
  return notBuilt(what);
}

bool always(const Attrib&) { return true; }

int unbuiltRead(void* mech, uint8_t*, uint32_t, uint32_t* gotP) {
  if (gotP != nullptr) *gotP = 0;
  return mech == nullptr ? RC_OK : notBuilt("mechanism read");
}
int unbuiltClose(void*) { return RC_OK; }

}  // namespace

#define QEL_UNBUILT_OPEN(name, carries)                                                   \
  int name(fileSpec*, Attrib* attrib, uint16_t openType, uint64_t* sizeP, void** mechP, \
           void*) {                                                                     \
    return unbuiltOpen(#name, attrib, openType, sizeP, mechP, carries);                 \
  }
#define QEL_UNBUILT_RWC(read, write, close)                                                  \
  int read(void* m, uint8_t* b, uint32_t l, uint32_t* g) { return unbuiltRead(m, b, l, g); } \
  int write(void* m, const uint8_t* b, uint32_t l, uint32_t* d) {                            \
    return unbuiltWrite(m, b, l, d);                                                         \
  }                                                                                          \
  int close(void* m) { return unbuiltClose(m); }

// Linux has no DFS roots.
// Only visited for directory-database and certificate-services objects.
QEL_UNBUILT_OPEN(NTDSOpen, always)
int NTDSRead(void* m, uint8_t* b, uint32_t l, uint32_t* g) { return unbuiltRead(m, b, l, g); }
int NTDSClose(void* m) { return unbuiltClose(m); }
QEL_UNBUILT_OPEN(CERTSRVOpen, always)
int CERTSRVRead(void* m, uint8_t* b, uint32_t l, uint32_t* g) { return unbuiltRead(m, b, l, g); }
int CERTSRVClose(void* m) { return unbuiltClose(m); }

// Calls of the file layer that later parts of it build. Each answers
// RC_NOT_BUILT and changes nothing, so a caller sees a failure, never a
// success that did not happen.
#include <sys/stat.h>

#include <string>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/hard_links.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/stream/sdb_objects.h"
#include "fileio/stream/sdb_vector.h"
#include "host/file_system.h"
#include "platform/uc_file.h"
#include "fileio/stream/hl_open.h"

namespace {
int notBuilt(const char* what) {
  TRACE(TR_FS, "%s(): not built yet\n", what);
  return RC_NOT_BUILT;
}
}  // namespace

// Mechanisms of the table not built yet: the directory-database and
// certificate-services objects. Their open answers RC_NOT_BUILT (on backup
// and on restore alike: every such object carries data this build cannot
// read or write), so no block is dropped unseen; a read or close that
// comes anyway answers RC_NOT_BUILT as well, never success.
namespace {

int unbuiltOpen(const char* what, uint64_t* sizeP, void** mechHandleP) {
  if (mechHandleP != nullptr) *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  return notBuilt(what);
}

int unbuiltRead(const char* what, uint32_t* gotP) {
  if (gotP != nullptr) *gotP = 0;
  return notBuilt(what);
}

}  // namespace

int NTDSOpen(fileSpec*, Attrib*, uint16_t, uint64_t* sizeP, void** mechP, void*) {
  return unbuiltOpen("NTDSOpen", sizeP, mechP);
}
int NTDSRead(void*, uint8_t*, uint32_t, uint32_t* gotP) { return unbuiltRead("NTDSRead", gotP); }
int NTDSClose(void*) { return notBuilt("NTDSClose"); }
int CERTSRVOpen(fileSpec*, Attrib*, uint16_t, uint64_t* sizeP, void** mechP, void*) {
  return unbuiltOpen("CERTSRVOpen", sizeP, mechP);
}
int CERTSRVRead(void*, uint8_t*, uint32_t, uint32_t* gotP) {
  return unbuiltRead("CERTSRVRead", gotP);
}
int CERTSRVClose(void*) { return notBuilt("CERTSRVClose"); }

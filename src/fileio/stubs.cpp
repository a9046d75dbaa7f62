// Calls of the file layer that later parts of it build. Each answers
// RC_NOT_BUILT and changes nothing, so a caller sees a failure, never a
// success that did not happen.
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/fs_name_parts.h"
#include "fileio/fio_ops.h"
#include "fileio/fs_stat.h"

int psParseFsName(const qsChar* path, qsChar* canonical, qsChar* rest, fsNameParts* parts) {
  (void)path;
  (void)canonical;
  (void)rest;
  (void)parts;
  TRACE(TR_FS, "psParseFsName(): not built yet\n");
  return RC_NOT_BUILT;
}

int fioStatFS(fileSpec* spec, fsStatInfo* stats) {
  (void)spec;
  (void)stats;
  TRACE(TR_FS, "fioStatFS(): not built yet\n");
  return RC_NOT_BUILT;
}

int psGetNonUncName(const qsChar* volume, qsChar* out, size_t outBytes, int* isSubdirectory,
                    int* sameComputer) {
  (void)volume;
  (void)outBytes;
  if (out != nullptr) out[0] = 0;
  if (isSubdirectory != nullptr) *isSubdirectory = 0;
  if (sameComputer != nullptr) *sameComputer = 1;
  TRACE(TR_FS, "psGetNonUncName(): not built yet\n");
  return RC_NOT_BUILT;
}

// Both read the object attribute record, which is not built yet.
bool fioSetFileShortName(fileSpec* spec, const Attrib* attrib) {
  (void)spec;
  (void)attrib;
  TRACE(TR_FS, "fioSetFileShortName(): not built yet\n");
  return false;
}

bool fioIsDepAttribInvalid(const Attrib* attrib) {
  (void)attrib;
  TRACE(TR_FS, "fioIsDepAttribInvalid(): not built yet\n");
  return true;
}

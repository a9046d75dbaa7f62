// Calls of the file layer that later parts of it build. Each answers
// RC_NOT_BUILT and changes nothing, so a caller sees a failure, never a
// success that did not happen.
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/fs_name_parts.h"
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

// Calls of the file layer that later parts of it build. Each answers
// RC_NOT_BUILT and changes nothing, so a caller sees a failure, never a
// success that did not happen.
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/fs_name_parts.h"
#include "fileio/fio_ops.h"
#include "fileio/fs_stat.h"
#include "fileio/attrib_extras.h"
#include "fileio/hard_links.h"
#include "fileio/ps_file_helpers.h"

// Short names do not exist on this platform's file systems yet.
bool fioSetFileShortName(fileSpec* spec, const Attrib* attrib) {
  (void)spec;
  (void)attrib;
  TRACE(TR_FS, "fioSetFileShortName(): not built yet\n");
  return false;
}

// ---- The extra data of objects (attrib_extras.h) ----

namespace {
int notBuilt(const char* what) {
  TRACE(TR_FS, "%s(): not built yet\n", what);
  return RC_NOT_BUILT;
}
}  // namespace

int getFileSecurityInfo(const qsChar*, Attrib*, uint32_t*, uint32_t* sysErr) {
  if (sysErr != nullptr) *sysErr = 0;
  return notBuilt("getFileSecurityInfo");
}
int GetBackupStreamInfo(fileSpec*, Attrib*, int, int) { return notBuilt("GetBackupStreamInfo"); }
int fioGetAllocatedRanges(fileSpec*, fioAllocRangeList* list) {
  if (list != nullptr) *list = fioAllocRangeList{};
  return notBuilt("fioGetAllocatedRanges");
}
int GetReparsePoint(fileSpec*, uint32_t* dataLength, uint32_t* isMountPoint) {
  if (dataLength != nullptr) *dataLength = 0;
  if (isMountPoint != nullptr) *isMountPoint = 0;
  return notBuilt("GetReparsePoint");
}
// Without the reparse module no object is known as a stub.
bool HasFindDataHsmReparseTag(const ucFindData*) { return false; }
bool HasFindDataVarnikReparseTag(const ucFindData*) { return false; }
bool HasFileHsmReparseTag(fileSpec*) { return false; }
bool isSisReparseTag(const fioReparseRecord*) { return false; }
int getDfsSDBSize(fileSpec*, uint32_t* size) {
  if (size != nullptr) *size = 0;
  return notBuilt("getDfsSDBSize");
}
int GetFileShareInfo(fileSpec*, Attrib*) { return notBuilt("GetFileShareInfo"); }
bool NTShareGetDirLevelShareInfo(fileSpec*, uint32_t*, uint32_t*) {
  notBuilt("NTShareGetDirLevelShareInfo");
  return false;
}
int efsRawSizeEstimate(const Attrib*, uint64_t* size) {
  if (size != nullptr) *size = 0;
  return notBuilt("efsRawSizeEstimate");
}
int fioCreateParkedHardLinks(fileSpec*, fioHardLinkRecord* record) {
  return record == nullptr ? RC_OK : notBuilt("fioCreateParkedHardLinks");
}
// Nothing parks these records until their modules exist.
void fioFreeReparseRecord(fioReparseRecord*) {}
void fioFreeDfsRecord(fioDfsRecord*) {}
void fioFreeHardLinkRecord(fioHardLinkRecord*) {}

// The backup stream (BackupRead and BackupWrite) is not built yet.
int psFileBackupCopy(const qsChar* source, const qsChar* destination, int copyTimes) {
  (void)source;
  (void)destination;
  (void)copyTimes;
  TRACE(TR_FILEOPS, "psFileBackupCopy(): not built yet\n");
  return RC_NOT_BUILT;
}

// The hard links of a file are not looked up yet.
int psIsHardLink(fileSpec* spec, qsLinkedList* hardLinks) {
  (void)spec;
  (void)hardLinks;
  TRACE(TR_FS, "psIsHardLink(): not built yet\n");
  return RC_NOT_BUILT;
}

// What the attribute read and the open and close of objects ask of the
// modules that handle an object's extra data: security descriptors and
// backup streams, allocated ranges, reparse points and DFS junctions,
// shares, raw encrypted files and hard links. Each call is declared here
// with the smallest shape its callers need; the modules that own them
// implement them, and until they do each one answers RC_NOT_BUILT (or the
// answer of an object without the feature) from stubs.cpp.
//
// The records an object's restore parks on its open-object record (hl_open.h)
// are declared here too; the open-object record owns them once parked.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct fileSpec;
struct Attrib;
struct ucFindData;

// ---- Records parked for the close of a restored object ----

// The security of one object: the current form (one self-relative
// descriptor) or the legacy form (owner, group, DACL and SACL descriptors,
// each self-relative). Memory from the tracked allocator, freed by
// fioFreeSecurityInfo.
struct NtSecurityInfo {
  int32_t bLegacy;
  uint8_t* descriptor;  // current form
  uint32_t length;
  int32_t bHasDacl;     // the DACL pointer of the descriptor is set
  int32_t bHasSacl;     // the SACL pointer is set
  uint8_t* legacy[4];   // owner, group, DACL, SACL
  uint32_t legacyLength[4];
};
void fioFreeSecurityInfo(NtSecurityInfo* info);

// An object's allocated ranges, in ascending order without overlap.
struct fioAllocRange {
  uint64_t offset;
  uint64_t length;
};
struct fioAllocRangeList {
  uint32_t count;
  fioAllocRange* ranges;  // tracked allocator
};
void fioFreeAllocRanges(fioAllocRangeList* list);

// Records of the reparse, DFS and hard-link modules; opaque here.
struct fioReparseRecord;
struct fioDfsRecord;
struct fioHardLinkRecord;
void fioFreeReparseRecord(fioReparseRecord* record);
void fioFreeDfsRecord(fioDfsRecord* record);
void fioFreeHardLinkRecord(fioHardLinkRecord* record);
// Creates the parked hard links for the restored name. 0 or a code. With
// restored (the restored version's record) the names are also noted for
// the objects of the restore still to come (fileio/links/restored_links.h).
// A name that another object holds is then told at the end of the
// restore (fioReportHeldLinks), where it still is not the file: its own
// object, restored later, may give it to the file.
int fioCreateParkedHardLinks(fileSpec* spec, fioHardLinkRecord* record, const Attrib* restored = nullptr);
// Reports (message 1707, system error 183) each name of the noted groups
// that another object held and that still is not its file. Called at the
// end of a restore, before its groups are forgotten.
void fioReportHeldLinks();
// The parked reparse record is a single-instance-storage link.
bool isSisReparseTag(const fioReparseRecord* record);

// ---- Calls of the attribute read ----

// The security summary in the legacy form: owner, group, DACL and SACL
// queried one at a time, their sizes into the record and the CRC of the
// four end to end into *crc. 0 or the failing query's code with the system
// error in *sysErr.
int getFileSecurityInfo(const qsChar* name, Attrib* attrib, uint32_t* crc, uint32_t* sysErr);
// Walks the object's backup streams: the total into totalBackupStreamSize
// (backup-stream form) or the named streams' count and total. 0, 280 for
// an object that is not a disk file, or another code.
int GetBackupStreamInfo(fileSpec* spec, Attrib* attrib, int isRoot, int encrypted);
// The object's allocated ranges (caller frees with fioFreeAllocRanges).
int fioGetAllocatedRanges(fileSpec* spec, fioAllocRangeList* list);
// The object's reparse data length and whether it is a volume mount point.
int GetReparsePoint(fileSpec* spec, uint32_t* dataLength, uint32_t* isMountPoint);
// The find data carry an HSM stub's reparse tag, or the HSM client's own.
bool HasFindDataHsmReparseTag(const ucFindData* data);
bool HasFindDataVarnikReparseTag(const ucFindData* data);
// The open object is an HSM stub.
bool HasFileHsmReparseTag(fileSpec* spec);
// The file of that name carries the HSM client's own reparse tag (0x13).
bool HasFileVarnikReparseTag(const qsChar* path);
// The size of a DFS junction's data.
int getDfsSDBSize(fileSpec* spec, uint32_t* size);
// The share definitions of a volume root of this machine, into the share
// fields of the record; and of a share on another machine.
int GetFileShareInfo(fileSpec* spec, Attrib* attrib);
bool NTShareGetDirLevelShareInfo(fileSpec* spec, uint32_t* bufferLength, uint32_t* crc);
// The raw encrypted form's size estimate of an encrypted file.
int efsRawSizeEstimate(const Attrib* attrib, uint64_t* size);

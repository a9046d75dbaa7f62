/*
 * Makes, adapts, copies and frees the request record that describes one piece of backup work. A
 * record starts in baInitBackupSpec as zeros plus defaults and option values, and
 * baSetSysObjSpecType may then rewrite its selection members from a constant row per system-object
 * kind. Copying takes the raw bytes first and then replaces the owned pointers with duplicates,
 * and the free functions release that same set of pointers. An owned member added to the record
 * must therefore be handled in both the copy and the free, or two records end up freeing one
 * block.
 */
#include "backup/control/backup_spec.h"

#include <cstring>
#include <new>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

namespace {

// What baSetSysObjSpecType sets besides the common part, per kind.
struct SysObjRow {
  uint32_t kind;
  int32_t requestType;  // -1: stays 2
  bool filesOnly;
  bool tlMode;
  bool wildcards;       // isFullyWildcarded, isWildcarded, isSubdirsIncluded
  bool emptyNames;      // sysObjName1 and sysObjName2
};

// The mask in the last row is the OR of the kinds in the rows above it, so a kind added here needs
// its bit in BA_SYSOBJ_ALL_KINDS as well. As an example of a row, 4096 gives request type 18 and
// filesOnly 1, and leaves tlMode and the wildcard flags at 0.
constexpr SysObjRow kSysObjRows[] = {
    {32, -1, true, true, false, true},        {0x20000, -1, true, true, false, true},
    {64, -1, true, true, false, false},       {0x40000, -1, true, true, false, false},
    {128, -1, false, false, false, false},    {256, -1, false, false, true, false},
    {512, 7, true, true, false, false},       {0x10000, 7, true, true, false, false},
    {2048, -1, false, false, false, false},   {4096, 18, true, false, false, false},
    {0x4000, 18, true, false, false, false},  {8192, 2, false, false, true, false},
    {0x8000, -1, true, false, false, false},  {0x200000, -1, true, false, false, false},
    {BA_SYSOBJ_ALL_KINDS, -1, false, false, false, false},
};

// Compares the whole value, not single bits: 32 finds its row, while 96 (32 and 64 together) finds
// none and gives null.
const SysObjRow* sysObjRow(uint32_t kind) {
  for (const SysObjRow& r : kSysObjRows)
    if (r.kind == kind) return &r;
  return nullptr;
}

void freeText(qsChar** p) {
  if (*p != nullptr) StrFree(*p);
  *p = nullptr;
}

// A duplicate of an owned text into *out; false when it cannot be made.
bool dupText(const qsChar* src, qsChar** out) {
  *out = nullptr;
  // A missing source text counts as success with a null copy, so only a failed duplication makes
  // the caller give up.
  if (src == nullptr) return true;
  *out = StrDup(src);
  return *out != nullptr;
}

}  // namespace

backupSpec baInitBackupSpec(fileSpec* spec, int32_t requestType) {
  backupSpec r;
  // The structure has no constructor, so without this the members not set below, owned pointers
  // among them, would hold stack garbage that the free functions act on.
  std::memset(&r, 0, sizeof r);
  r.fileSpecP = spec;
  r.requestType = requestType;
  r.objectType = BA_OBJ_FILE;
  r.useJournal = 1;
  r.jnlIntegral = 1;
  r.jnlState = 2;
  r.tlMode = 1;
  r.filesInTreeState = 2;
  r.groupBlock.kind = 2;
  r.txnMark = 255;
  r.notSysObj = 0;
  if (const optStruct* opt = optGetGlobalOptions(); opt != nullptr) {
    r.compression = static_cast<uint8_t>(opt->v.compression);
    r.compressAlways = opt->v.compressalways;
    r.resetArchiveAttr = opt->v.resetarchiveattribute;
    if (requestType == BA_REQ_INCREMENTAL) {
      r.useDiskCache = opt->diskCacheMethod;
      if (opt->v.diskcachelocation[0] != 0) {
        const size_t n = StrLen(opt->v.diskcachelocation);
        // Keeps at most 1279 characters so that the terminator still fits: a location of 1300
        // characters is cut to 1279 and the 0 goes to index 1279.
        const size_t keep = n < BA_DISK_CACHE_LOCATION_CHARS - 1 ? n : BA_DISK_CACHE_LOCATION_CHARS - 1;
        std::memcpy(r.diskCacheLocation, opt->v.diskcachelocation, keep * sizeof(qsChar));
        r.diskCacheLocation[keep] = 0;
      }
    }
  }
  return r;
}

int baSetSysObjSpecType(backupSpec* spec, uint32_t kind) {
  if (spec == nullptr) return RC_INVALID_PARM;
  const SysObjRow* row = sysObjRow(kind);
  if (row == nullptr) {
    TRACE(TR_GENERAL, "baSetSysObjSpecType(): system-object kind 0x%X refused\n", kind);
    return RC_SYSOBJ_KIND_UNKNOWN;
  }
  // The system object's records first, so that a failure changes nothing.
  Attrib* attr = spec->sysObjAttribP;
  if (attr == nullptr) attr = static_cast<Attrib*>(MEM_CALLOC(1, sizeof(Attrib)));
  fileSpec* sysSpec = spec->sysObjFileSpecP;
  if (sysSpec == nullptr)
    sysSpec = fmNewFileSpec(static_cast<const qsChar*>(nullptr), nullptr, nullptr);
  if (attr == nullptr || sysSpec == nullptr) {
    // Frees only what this call made. A record that was already in the request compares equal here
    // and stays with it.
    if (attr != spec->sysObjAttribP && attr != nullptr) MEM_FREE(attr);
    if (sysSpec != spec->sysObjFileSpecP && sysSpec != nullptr) fmDeleteFileSpec(sysSpec);
    return RC_NO_MEMORY;
  }
  // An attribute record from an earlier call is reused, so its old contents are wiped. A file spec
  // that is already there is kept as it stands.
  std::memset(static_cast<void*>(attr), 0, sizeof(Attrib));
  spec->sysObjAttribP = attr;
  spec->sysObjFileSpecP = sysSpec;

  // The request may have been prepared for another kind before, so the flags go back to the common
  // state first and the row only has to switch on what differs.
  spec->isFullyWildcarded = spec->isWildcarded = spec->isSubdirsIncluded = 0;
  spec->walkFlag = spec->dirsOnly = spec->filesOnly = spec->tlMode = 0;
  spec->isEntireFilespace = 0;
  spec->filesInTreeState = 2;
  spec->objectType = kind;
  spec->requestType = BA_REQ_SELECTIVE;
  spec->compressAlways = 1;
  spec->fullFsFlag = 1;
  spec->notSysObj = 0;

  // Must follow the common part, which set type 2: kind 512 turns it into 7 here, and a row with
  // -1 leaves it alone.
  if (row->requestType >= 0) spec->requestType = row->requestType;
  if (row->filesOnly) spec->filesOnly = 1;
  if (row->tlMode) spec->tlMode = 1;
  if (row->wildcards) spec->isFullyWildcarded = spec->isWildcarded = spec->isSubdirsIncluded = 1;
  if (row->emptyNames) {
    spec->sysObjName1[0] = 0;
    spec->sysObjName2[0] = 0;
  }
  return RC_OK;
}

backupSpec* baCopyBackupSpec(const backupSpec* src) {
  if (src == nullptr) return nullptr;
  auto* copy = static_cast<backupSpec*>(MEM_ALLOC(sizeof(backupSpec)));
  if (copy == nullptr) return nullptr;
  // Also brings over the plain values, the borrowed pointers and snapVolListOps, which the copy
  // needs later to free its own volume list.
  std::memcpy(static_cast<void*>(copy), src, sizeof(backupSpec));
  // From here every owned member of the copy is its own or null, so a
  // failure part-way frees only what the copy made.
  copy->fileSpecP = nullptr;
  copy->sysObjFileSpecP = nullptr;
  copy->sysObjAttribP = nullptr;
  copy->archDescription = copy->previewFileName = copy->objEnumText = nullptr;
  copy->snapText1 = copy->snapText2 = copy->fsStatsText = nullptr;
  copy->hardLinksRoot = copy->snapDiffReason = nullptr;
  copy->snapVolList = nullptr;

  bool ok = true;
  // Each step from here on runs only while ok holds. After the first failure the remaining owned
  // members stay null, which is what lets baDeleteBackupSpec clean up a half-made copy.
  if (src->fileSpecP != nullptr) ok = (copy->fileSpecP = fmFileSpecDup(src->fileSpecP)) != nullptr;
  if (ok && src->sysObjFileSpecP != nullptr)
    ok = (copy->sysObjFileSpecP = fmFileSpecDup(src->sysObjFileSpecP)) != nullptr;
  if (ok && src->sysObjAttribP != nullptr) {
    copy->sysObjAttribP = static_cast<Attrib*>(MEM_ALLOC(sizeof(Attrib)));
    ok = copy->sysObjAttribP != nullptr;
    if (ok) std::memcpy(static_cast<void*>(copy->sysObjAttribP), src->sysObjAttribP, sizeof(Attrib));
  }
  ok = ok && dupText(src->archDescription, &copy->archDescription) &&
       dupText(src->previewFileName, &copy->previewFileName) &&
       dupText(src->objEnumText, &copy->objEnumText) && dupText(src->snapText1, &copy->snapText1) &&
       dupText(src->snapText2, &copy->snapText2) && dupText(src->fsStatsText, &copy->fsStatsText) &&
       dupText(src->hardLinksRoot, &copy->hardLinksRoot) &&
       dupText(src->snapDiffReason, &copy->snapDiffReason);
  // A list without its operations cannot be duplicated; the copy then has a null list and still
  // counts as complete.
  if (ok && src->snapVolList != nullptr && src->snapVolListOps != nullptr)
    ok = (copy->snapVolList = src->snapVolListOps->copy(src->snapVolList)) != nullptr;
  if (!ok) {
    baDeleteBackupSpec(copy);
    return nullptr;
  }
  return copy;
}

// Works for a caller's own record as well as for a heap copy. The pointers are cleared after the
// free, so a second call finds nothing left to release.
void baFreeBackupSpecMembers(backupSpec* spec) {
  if (spec == nullptr) return;
  if (spec->fileSpecP != nullptr) fmDeleteFileSpec(spec->fileSpecP);
  if (spec->sysObjFileSpecP != nullptr) fmDeleteFileSpec(spec->sysObjFileSpecP);
  if (spec->sysObjAttribP != nullptr) MEM_FREE(spec->sysObjAttribP);
  spec->fileSpecP = spec->sysObjFileSpecP = nullptr;
  spec->sysObjAttribP = nullptr;
  freeText(&spec->archDescription);
  freeText(&spec->previewFileName);
  freeText(&spec->objEnumText);
  freeText(&spec->snapText1);
  freeText(&spec->snapText2);
  freeText(&spec->fsStatsText);
  freeText(&spec->hardLinksRoot);
  freeText(&spec->snapDiffReason);
  if (spec->snapVolList != nullptr && spec->snapVolListOps != nullptr) spec->snapVolListOps->free(spec->snapVolList);
  spec->snapVolList = nullptr;
}

void baDeleteBackupSpec(backupSpec* spec) {
  if (spec == nullptr) return;
  baFreeBackupSpecMembers(spec);
  // The record itself goes back to the allocator baCopyBackupSpec took it from, so a record on the
  // stack must go through baFreeBackupSpecMembers instead.
  MEM_FREE(spec);
}

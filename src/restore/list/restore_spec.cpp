// Restore requests (RestoreSpec): creation in a pool, the request's fields, the
// selection types and the flags they imply.
#include "restore/list/restore_spec.h"

#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/wide_helpers.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/hl_open.h"
#include "operation/inventory/dir_tree.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "session/core/sess.h"
#include "snapshot/snap_restore.h"

namespace {

// Builds and adjusts restore requests and prepares a restore object from them. new_RestoreSpec
// makes a zeroed request with its method slots set, rsInitSpec fills it from the session and file
// specs, and the setters refine the selection before rsPrepareRestObj turns the flags into an
// object state and type. Strings and file specs are copied into the pool named in the request, so
// replacing one leaves the old copy there until the pool goes. rsFreeSpecExtras comes last and
// ends the request itself when it owns its pool.
constexpr int32_t kOwnPoolKb = 2;

// Null stands for an empty input as well as for a failed allocation. Callers that report errors
// must look at the text again to tell the two apart, as setObjSetName does.
qsChar* poolCopy(int32_t pool, const qsChar* s) {
  if (s == nullptr || s[0] == 0) return nullptr;
  return mpStrDup(pool, s);
}

int setObjSetName(RestoreSpec* spec, const qsChar* text) {
  spec->objSetName = poolCopy(spec->pool, text);
  return text != nullptr && text[0] != 0 && spec->objSetName == nullptr ? RC_NO_MEMORY : 0;
}

// The field is cleared first, so an empty text removes an earlier name and a failed copy leaves
// null, not the old value.
int setNarrow(RestoreSpec* spec, const char* text, qsChar** field) {
  *field = nullptr;
  if (text == nullptr || text[0] == 0) return RC_OK;
  std::u16string w;
  // Each byte becomes one character of the same value. The cast matters where char is signed: byte
  // 0xE9 must give 0x00E9, not 0xFFE9.
  for (const char* p = text; *p != 0; ++p) w.push_back(static_cast<unsigned char>(*p));
  *field = mpStrDup(spec->pool, w.c_str());
  return *field == nullptr ? RC_NO_MEMORY : 0;
}
int setExtraName1(RestoreSpec* spec, const char* text) { return setNarrow(spec, text, &spec->extraName1); }
int setExtraName2(RestoreSpec* spec, const char* text) { return setNarrow(spec, text, &spec->extraName2); }
int setExtraName3(RestoreSpec* spec, const qsChar* text) {
  spec->extraName3 = poolCopy(spec->pool, text);
  return text != nullptr && text[0] != 0 && spec->extraName3 == nullptr ? RC_NO_MEMORY : 0;
}

// A null source is no error and leaves the target as it is, so passing null cannot be used to
// clear a file spec. The target is replaced only after the copy succeeded.
int copyInto(RestoreSpec* spec, const fileSpec* from, fileSpec** to) {
  if (from == nullptr) return RC_OK;
  fileSpec* c = fmMPCopyFileSpec(spec->pool, from);
  if (c == nullptr) return RC_NO_MEMORY;
  *to = c;
  return RC_OK;
}

struct SysObjFlags {
  uint32_t kind;
  uint32_t procSubDirs, dirFlagA, dirFlagB, filesOnly;
};
// Looked up by exact kind, not by testing bits, so a combined value matches no row. For example,
// 256 gives procSubDirs, dirFlagA and dirFlagB 1 and filesOnly 0.
constexpr SysObjFlags kSysObj[] = {
    {32, 0, 0, 1, 1},       {64, 0, 0, 1, 1},       {128, 0, 0, 1, 1},      {512, 0, 0, 1, 1},
    {0x4000, 0, 0, 1, 1},   {0x10000, 0, 0, 1, 1},  {0x20000, 0, 0, 1, 1},  {0x40000, 0, 0, 1, 1},
    {256, 1, 1, 1, 0},      {4096, 1, 1, 1, 0},     {8192, 1, 1, 1, 0},     {2048, 0, 1, 0, 1},
    {0x8000, 1, 0, 0, 1},   {0x200000, 1, 0, 0, 1},
};

}  // namespace

RestoreSpec* new_RestoreSpec(int32_t pool) {
  bool own = false;
  if (pool == -1) {
    pool = MP_CREATE(kOwnPoolKb);
    if (pool == -1) {
      TRACE(TR_RESTORE, "new_RestoreSpec: Error allocating memory pool\n");
      return nullptr;
    }
    own = true;
  }
  auto* spec = static_cast<RestoreSpec*>(mpAlloc(pool, sizeof(RestoreSpec)));
  // The ownership flag and the name limits are records of their own in the same pool. The chain
  // stops at the first failure, so testing limits covers all three allocations.
  auto* owned = spec != nullptr ? static_cast<uint32_t*>(mpAlloc(pool, sizeof(uint32_t))) : nullptr;
  auto* limits = owned != nullptr ? static_cast<rsNameLimits*>(mpAlloc(pool, sizeof(rsNameLimits))) : nullptr;
  if (limits == nullptr) {
    TRACE(TR_RESTORE, "new_RestoreSpec: Memory Allocation failure\n");
    // Destroying the own pool frees whatever was allocated so far. In a given pool the partial
    // allocations stay until its owner destroys it.
    if (own) MP_DESTROY(pool);
    return nullptr;
  }
  std::memset(spec, 0, sizeof *spec);
  *owned = own ? 1 : 0;
  std::memset(limits, 0, sizeof *limits);
  spec->initSpec = rsInitSpec;
  spec->setObjSetName = setObjSetName;
  spec->setExtraName1 = setExtraName1;
  spec->setExtraName2 = setExtraName2;
  spec->setExtraName3 = setExtraName3;
  spec->copyFrom = rsCopyFrom;
  spec->pool = pool;
  spec->poolOwnedP = owned;
  spec->nameLimits = limits;
  return spec;
}

// Meant for a request fresh from new_RestoreSpec: it sets list and buffer pointers to null without
// releasing them, and leaves fields such as specType, procSubDirs and filesOnly as they were.
int rsInitSpec(RestoreSpec* spec, Sess* sess, const fileSpec* src, const fileSpec* dest,
               uint32_t func, int copyKind) {
  (void)copyKind;  // both kinds copy into the request's pool, so that the copy dies with it
  if (sess != nullptr) {
    const qsChar* asNode = sessGetString(sess, sessAttrId::asNode);
    // The asNode name is used only in session mode 2 and when it is not empty; otherwise fromNode
    // is taken.
    const qsChar* node = sessGetUint8(sess, sessAttrId::sessMode) == 2 && asNode != nullptr && asNode[0] != 0
                             ? asNode
                             : sessGetString(sess, sessAttrId::fromNode);
    spec->nodeName = poolCopy(spec->pool, node);
    spec->owner = poolCopy(spec->pool, sessGetString(sess, sessAttrId::fromOwner));
  }
  spec->func = func;
  spec->rootDir = 1;
  spec->confirm = 1;
  spec->singleObject = 0;
  spec->subRequest = 0;
  spec->processLAN = 0;
  spec->snapKind = 0;
  spec->msgName = nullptr;
  spec->bLocalFileCopy = 0;
  std::memset(spec->snapWords, 0, sizeof spec->snapWords);
  spec->snapBuffer = nullptr;
  spec->snapPtr = nullptr;
  spec->snapWord = 0;
  spec->snapVolList = nullptr;
  spec->restFileLists = nullptr;
  spec->volMapFile = nullptr;
  spec->lpm = nullptr;
  spec->vssStaging = 0;
  spec->vssRequestor = nullptr;
  spec->vssComponents = nullptr;
  qsDateSetZero(&spec->startDate);
  if (int rc = copyInto(spec, src, &spec->srcSpec)) return rc;
  return copyInto(spec, dest, &spec->destSpec);
}

// A shallow copy: names and file specs still point into the other request's pool, which must
// outlive this one's use of them. The pool handle and its ownership flag stay this request's own,
// so that rsFreeSpecExtras destroys the right pool.
void rsCopyFrom(RestoreSpec* spec, const RestoreSpec* other) {
  if (spec == nullptr || other == nullptr || spec == other) return;
  const int32_t pool = spec->pool;
  uint32_t* owned = spec->poolOwnedP;
  const uint32_t ownedValue = owned != nullptr ? *owned : 0;
  rsNameLimits* limits = spec->nameLimits;
  std::memcpy(spec, other, sizeof *spec);
  spec->pool = pool;
  spec->poolOwnedP = owned;
  if (owned != nullptr) *owned = ownedValue;
  // The limits are the consumer's, set per request: a record of its own.
  if (limits != nullptr && other->nameLimits != nullptr) *limits = *other->nameLimits;
  spec->nameLimits = limits;
}

int rsSetSpecType(RestoreSpec* spec, uint32_t type) {
  spec->specType = type;
  switch (type) {
    case RS_SEL_OBJECT:
      // A single object takes no directories with it, so the directory flags are cleared,
      // including any left by an earlier selection type.
      spec->procSubDirs = spec->subDirs = spec->rootDir = 0;
      spec->dirFlagA = spec->dirFlagB = 0;
      spec->singleObject = 1;
      return RC_OK;
    case RS_SEL_DIR_FILES:
    case RS_SEL_DIR_TREE: {
      // The two directory types differ only in subDirs and rootDir: RS_SEL_DIR_FILES gives 0 for
      // both, RS_SEL_DIR_TREE gives 1, and procSubDirs is 1 either way.
      const uint32_t tree = type == RS_SEL_DIR_TREE ? 1 : 0;
      spec->procSubDirs = 1;
      spec->subDirs = tree;
      spec->rootDir = tree;
      spec->dirFlagA = spec->dirFlagB = 1;
      if (spec->srcSpec != nullptr) {
        const qsChar ll[3] = {spec->srcSpec->dirDelim != 0 ? spec->srcSpec->dirDelim : u'\\', u'*', 0};
        if (fmSetLl(spec->srcSpec, ll) != 0) return RC_NO_MEMORY;
      }
      return RC_OK;
    }
    default:
      return RC_OK;
  }
}

int rsSetFileSpecs(RestoreSpec* spec, const fileSpec* src, const fileSpec* dest) {
  if (int rc = copyInto(spec, src, &spec->srcSpec)) return rc;
  return copyInto(spec, dest, &spec->destSpec);
}

int rsSetSysObjSpecType(RestoreSpec* spec, uint32_t kind, int withExtension) {
  spec->specType = kind;
  spec->subDirs = 0;
  spec->rootDir = 0;
  if (withExtension) {
    spec->ext = static_cast<Attrib*>(mpAlloc(spec->pool, sizeof(Attrib)));
    if (spec->ext == nullptr) return RC_NO_MEMORY;
    std::memset(spec->ext, 0, sizeof(Attrib));
  }
  // A kind without a row, such as 1024, keeps the four flags it had; specType, subDirs and rootDir
  // are set regardless.
  for (const SysObjFlags& f : kSysObj) {
    if (f.kind != kind) continue;
    spec->procSubDirs = f.procSubDirs;
    spec->dirFlagA = f.dirFlagA;
    spec->dirFlagB = f.dirFlagB;
    spec->filesOnly = f.filesOnly;
  }
  return RC_OK;
}

void rsFreeSpecExtras(RestoreSpec* spec) {
  if (spec == nullptr) return;
  spec->vssLists[0] = spec->vssLists[1] = nullptr;
  spec->extraBuffers[0] = spec->extraBuffers[1] = nullptr;
  spec->snapBuffer = nullptr;
  // Must run before the pool is destroyed, because the snapshot volume entries and the request
  // itself live in it.
  rpFreeLocalRestLists(spec);
  if (spec->poolOwnedP != nullptr && *spec->poolOwnedP == 1) {
    // With an own pool the request's memory goes here too, so the caller must not touch spec
    // afterwards. In a given pool it stays until the pool's owner destroys it.
    const int32_t pool = spec->pool;
    MP_DESTROY(pool);
  }
}

// The case numbers are the RS_FUNC values. Codes without a case, among them RS_FUNC_RESTORE and
// RS_FUNC_VSS, share the result 0.
int getRestListType(uint32_t func) {
  switch (func) {
    case 3: case 6: case 15: return 1;
    case 4: return 2;
    case 5: return 3;
    case 7: return 4;
    case 9: case 10: return 5;
    case 14: return 6;
    case 16: return 7;
    case 19: case 20: return 8;
    default: return 0;
  }
}

// Tests the directory part and cuts the last component until something exists. If only \a of
// \a\b\c exists, it tries \a\b\c, \a\b and \a, then reports the full name's length at \a and
// returns 0. A length of 0 also comes with a result of 1, so the result is needed to tell a
// complete path from nothing found.
int rsFindExistingParent(const fileSpec* dest, uint32_t* outLen, const fileSpec* src) {
  if (outLen != nullptr) *outLen = 0;
  const fileSpec* from = dest != nullptr ? dest : src;
  if (from == nullptr) return 0;
  // The loop shortens the high-level name, so it works on a duplicate and leaves the request's own
  // spec unchanged.
  fileSpec* probe = fmFileSpecDup(from);
  if (probe == nullptr) return 0;
  fmSetLl(probe, u"");
  int whole = 1;
  for (;;) {
    if (fioCheckFileAccess(probe, FIO_ACCESS_EXIST) == 0) {
      if (!whole && outLen != nullptr) {
        const qsChar* full = fmGetFullName(probe);
        *outLen = full != nullptr ? static_cast<uint32_t>(std::char_traits<qsChar>::length(full)) : 0;
      }
      break;
    }
    whole = 0;
    const std::u16string hl(probe->hl);
    const size_t cut = hl.find_last_of(probe->dirDelim != 0 ? probe->dirDelim : u'\\');
    // Cutting at a leading delimiter leaves an empty name, which is still tested once, as the file
    // space alone, before the search ends here.
    if (cut == std::u16string::npos || hl.empty()) break;
    fmSetHl(probe, hl.substr(0, cut).c_str());
  }
  fmDeleteFileSpec(probe);
  return whole;
}

int rsPrepareRestObj(RestObj* obj, RestoreSpec* spec) {
  if (obj == nullptr || spec == nullptr) return RC_INVALID_PARM;
  const uint32_t op = spec->func;
  // These keep no journal connection and need nothing more.
  if (op == RS_FUNC_TOMBSTONE || op == RS_FUNC_DIR_OBJECT) {
    spec->jnlHandle = nullptr;
    return RC_OK;
  }
  // Comes before the directory tree is created further down, which reads the spec's fs and fsID.
  if (op != RS_FUNC_IMAGE && op != RS_FUNC_NAS && spec->srcSpec != nullptr) fmResolveFsName(spec->srcSpec);
  // A plain restore in place would tell the journal service of the restore;
  // no journal service runs beside this client, so the contact cannot be
  // made and the connection goes, as it does for every other request.
  spec->jnlHandle = nullptr;

  // Picking inactive versions implies asking for all of them, so the request's flag is raised to
  // agree with the object state set next.
  if (spec->pickInactive != 0) spec->allVersions = 1;
  obj->objState = spec->pickInactive != 0 || spec->allVersions != 0 ? 255 : 1;
  const optStruct* opt = optGetGlobalOptions();
  spec->followSymbolic = opt != nullptr && opt->v.followsymbolic == 1 ? 1 : 0;
  // For these deletes delVersions replaces the state chosen above. This has to precede the
  // filesOnly test: with delVersions 2, dirFlagB 1 and procSubDirs 0, procSubDirs becomes 1 here
  // and the request is not narrowed to files.
  if (op == RS_FUNC_BACKUP_DELETE || op == RS_FUNC_IMAGE_DELETE) {
    if (spec->delVersions == 0) {
      obj->objState = 1;
    } else if (spec->delVersions == 1) {
      obj->objState = 2;
    } else {
      obj->objState = 255;
      spec->procSubDirs = 1;
    }
  }
  if ((op == RS_FUNC_BACKUP_DELETE || op == RS_FUNC_IMAGE_DELETE || op == RS_FUNC_ARCHIVE_DELETE) && (spec->dirFlagB == 0 || spec->procSubDirs == 0))
    spec->filesOnly = 1;
  // The first flag set wins: group leaders, then directories, then files. With none of them the
  // type is 255.
  if (spec->groupLeaders != 0) obj->objType = 11;
  else if (spec->dirsOnly != 0) obj->objType = 2;
  else if (spec->filesOnly != 0) obj->objType = 1;
  else obj->objType = 255;

  // A tree the restore object already has is kept, not rebuilt for this request's file space.
  if (obj->dirTreeP == nullptr) {
    const fileSpec* src = spec->srcSpec;
    obj->dirTreeP = dtListCreate(src != nullptr ? src->fsID : 0, src != nullptr && src->fs != nullptr ? src->fs : u"",
                              src != nullptr && fmGetbIsCaseSensitive(src) == 1 ? 1 : 0);
    if (obj->dirTreeP == nullptr) return RC_NO_MEMORY;
  }
  // Skipped for group deletes and VSS requests, and for a staged request that has neither a
  // destination nor a system-object source; existingPathLen then keeps its value.
  if (op != RS_FUNC_GROUP_DELETE && op != RS_FUNC_VSS &&
      ((spec->srcSpec != nullptr && spec->srcSpec->systemObjectType != 0) || spec->destSpec != nullptr ||
       spec->vssStaging == 0))
    rsFindExistingParent(spec->destSpec, &spec->existingPathLen, spec->srcSpec);
  return RC_OK;
}


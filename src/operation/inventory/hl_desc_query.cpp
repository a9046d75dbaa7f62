// Description and backup-set queries into the caller's lists, and the
// media record of the backup-set volume answers.
#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "operation/inventory/backupset_prompt.h"
#include "operation/inventory/hl_query.h"
#include "platform/gui_hooks.h"
#include "session/core/func_map.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "session/verbs/cu_txn.h"

namespace {

// Both codes are the normal end of an answer stream, so a query that matches nothing succeeds and
// leaves the list as it was.
int endCode(int rc) { return rc == RC_FINISHED || rc == RC_NOT_FOUND ? RC_OK : rc; }

// Pumps the GUI after every kHlPumpEvery answers.
void pumpAfter(int* answers) {
  // The counter belongs to the caller's loop and is raised before the test, so it is the last
  // answer of each full group that pumps.
  if (++*answers % kHlPumpEvery == 0) psPumpGuiMessages(0);
}

// Pool copies; an empty text stays the pool's shared empty string.
bool poolCopy(int pool, const qsChar* s, qsChar** out) {
  *out = mpStrDup(pool, s != nullptr ? s : u"");
  // The caller must test this before using the entry. Copies made earlier are not undone, since
  // they belong to the pool.
  return *out != nullptr;
}

// The widest possible range, used where a query needs date limits but the caller sets none.
void openDates(qsDate* lo, qsDate* hi) {
  qsDateSetZero(lo);
  qsDateSetMax(hi);
}

// One pass of the archive-description query in the code set given.
int archDescPass(Sess* sess, qsLinkedList* list, int pool, const qsChar* filter,
                 const qsChar* node, const qsChar* owner, int readerOption, uint8_t utf8) {
  qsDate lo, hi;
  openDates(&lo, &hi);
  // The transaction has to be open before the query verb is sent; if it fails, its code is
  // returned and no query goes out.
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuArchDescQry(sess, node, owner, &lo, &hi, filter, utf8);
  if (rc != RC_OK) return rc;
  // Allocated once and overwritten by each answer, which is why the texts are copied into the pool
  // before the next read.
  std::vector<qsChar> descr(CU_QRY_DESCR_CHARS), fsName(CU_QRY_FSNAME_CHARS),
      who(CU_QRY_OWNER_CHARS);
  int answers = 0;
  for (;;) {
    uint32_t fsID = 0;
    uint8_t date[7] = {}, version = 0;
    int ucs2 = 0;
    rc = cuGetArchDescQryResp(sess, descr.data(), fsName.data(), &fsID, who.data(), date,
                              &version, readerOption, &ucs2);
    // The loop has no other normal exit. The end-of-answers code is returned as it came, so the
    // caller can tell a finished pass from a failed one before it goes through endCode.
    if (rc != RC_OK) return rc;
    auto* e = static_cast<ArchDescEntry*>(mpAlloc(pool, sizeof(ArchDescEntry)));
    if (e == nullptr) return RC_NO_MEMORY;
    // Pool memory is cleared here so that fields not set below read as zero.
    std::memset(e, 0, sizeof *e);
    if (!poolCopy(pool, descr.data(), &e->description) || !poolCopy(pool, fsName.data(), &e->fsName) ||
        !poolCopy(pool, who.data(), &e->owner))
      return RC_NO_MEMORY;
    e->fsID = fsID;
    // The answer carries the date as seven raw bytes, which are laid over the start of insDate.
    std::memcpy(&e->insDate, date, sizeof date);
    e->version = version;
    e->flag = static_cast<uint8_t>(ucs2);
    // The list gets the pointer only. The entry lives in the pool, so the pool must outlast the
    // list's use, and entries added before a later failure stay in the list.
    if (list->addLast(list, e) == nullptr) return RC_NO_MEMORY;
    pumpAfter(&answers);
  }
}

// The answers of an object-set reader that are no entry: the user's stop,
// the server's volume questions and confirms. 1 when the reading goes on,
// 0 when rc is the result.
int objectSetSpecial(Sess* sess, int* rc, const char* stopText, const qsChar* volumeName,
                     uint8_t volumeType, DccBStatusOutput* output) {
  // Replaces *rc with the outcome of the reply it sends. The callers' loops read the next answer
  // on 1, and leave with *rc on 0.
  switch (*rc) {
    case 3:
      TRACE(TR_RESTORE, "%s", stopText);
      *rc = RC_ABORT_BY_CLIENT;
      return 0;
    case RC_OBJSET_VOLUME_FIRST:
    case RC_OBJSET_VOLUME_LAST:
    case RC_OBJSET_VOLUME_OTHER:
      *rc = hlAnswerVolumeQuestion(sess, *rc, volumeName, volumeType, output);
      return *rc == RC_OK ? 1 : 0;
    case RC_OBJSET_CONFIRM:
      *rc = cuConfirmRespNum(sess, 1, 1);
      return *rc == RC_OK ? 1 : 0;
    default:
      // The end of the answers and real errors pass through with *rc unchanged, for endCode to
      // sort out.
      return 0;
  }
}

}  // namespace

void hlSetMediaRecSpec(MediaRecSpec* out) {
  // A test flag that is not set gives 0 in its field, here and in the three fields below.
  out->blockSizeTape = TF_PVRBLOCKSIZET.set ? static_cast<uint32_t>(TF_PVRBLOCKSIZET.value) : 0;
  out->blockSizeDisk = TF_PVRBLOCKSIZED.set ? static_cast<uint32_t>(TF_PVRBLOCKSIZED.value) : 0;
  out->buffersTape = TF_PVRNUMBUFFST.set ? static_cast<uint32_t>(TF_PVRNUMBUFFST.value) : 0;
  out->buffersDisk = TF_PVRNUMBUFFSD.set ? static_cast<uint32_t>(TF_PVRNUMBUFFSD.value) : 0;
}

void hlMediaRecSpecBytes(const MediaRecSpec* spec, uint8_t out[kMediaRecSpecBytes]) {
  // Four big-endian words at offsets 0, 4, 8 and 12 fill 16 bytes. A tape block size of 262144
  // (0x00040000) is written as 00 04 00 00, whatever the byte order of the host.
  putU32BE(out, spec->blockSizeTape);
  putU32BE(out + 4, spec->blockSizeDisk);
  putU32BE(out + 8, spec->buffersTape);
  putU32BE(out + 12, spec->buffersDisk);
}

int hlQryArchDescriptions(Sess* sess, qsLinkedList* list, int pool, const qsChar* filter,
                          const qsChar* node, const qsChar* owner, int readerOption,
                          int codeSetChoice, uint8_t codeSetValue) {
  if (!sessTestFuncMap(sess, HL_FUNC_ARCH_DESCRIPTIONS)) return RC_NOT_SUPPORTED;
  const bool tagged = sessIsUtf8Tagged(sess) == 1;
  // A null or empty filter, or a lone "*", asks for everything. A pattern such as "*abc" has a
  // second character and counts as specific.
  const bool specific = filter != nullptr && filter[0] != 0 && !(filter[0] == u'*' && filter[1] == 0);
  uint8_t utf8 = tagged ? 1 : 0;
  bool repeat = false;
  if (codeSetChoice == 1) {
    // A code set chosen by the caller is taken as it is and gives a single pass.
    utf8 = codeSetValue;
  } else if (tagged && specific) {
    // A specific filter on a Unicode-enabled session is tried in both code sets, first 0 and then
    // 1, and both passes add to the same list. An unspecific filter needs just the one pass with
    // 1.
    utf8 = 0;
    repeat = true;
  }
  int rc = archDescPass(sess, list, pool, filter, node, owner, readerOption, utf8);
  // The second pass runs if the first one ended normally, even with no match. A real error skips
  // it and is returned.
  if (repeat && (rc == RC_OK || rc == RC_NOT_FOUND || rc == RC_FINISHED))
    rc = archDescPass(sess, list, pool, filter, node, owner, readerOption, 1);
  return endCode(rc);
}

int hlHasOneArchDescription(Sess* sess, const qsChar* node, const qsChar* owner,
                            const qsChar* filter, int readerOption, int* exactlyOne) {
  *exactlyOne = 0;
  // A private pool holds the entries of this one question, so nothing is left to the caller but
  // the flag and the code.
  const int pool = MP_CREATE(4);
  if (pool < 0) return RC_NO_MEMORY;
  qsLinkedList* list = qsListCreate(nullptr, pool);
  int rc = RC_NO_MEMORY;
  if (list != nullptr) {
    rc = hlQryArchDescriptions(sess, list, pool, filter, node, owner, readerOption, 0, 0);
    // No match is also RC_OK, so the count decides: 0 or 2 entries leave the flag at 0.
    if (rc == RC_OK && list->count(list) == 1) *exactlyOne = 1;
  }
  // This releases the entries, so the count has to be taken before it. It also runs when the list
  // could not be created.
  MP_DESTROY(pool);
  return rc;
}

int hlQryUniqueObjDescr(Sess* sess, qsLinkedList* list, int pool, const qsChar* node,
                        const qsChar* owner, const qsChar* description, uint8_t objectSetType,
                        const qsChar* volumeName, uint8_t volumeType,
                        DccBStatusOutput* statusOutput) {
  if (!sessTestFuncMap(sess, HL_FUNC_OBJECT_SETS)) return RC_NOT_SUPPORTED;
  qsDate lo, hi;
  openDates(&lo, &hi);
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuObjectDescQry(sess, objectSetType, node, owner, &lo, &hi, description);
  if (rc != RC_OK) return rc;
  cuObjectDesc answer;
  int answers = 0;
  for (;;) {
    rc = cuObjectDescQryResp(sess, &answer);
    if (rc != RC_OK) {
      // A volume question or confirm that was answered is no entry, so the loop goes back for the
      // next reply.
      if (objectSetSpecial(sess, &rc, "hlQryUniqueObjDescr(): Operation stopped by user.\n",
                           volumeName, volumeType, statusOutput))
        continue;
      return endCode(rc);
    }
    auto* e = static_cast<ArchDescEntry*>(mpAlloc(pool, sizeof(ArchDescEntry)));
    if (e == nullptr) return RC_NO_MEMORY;
    std::memset(e, 0, sizeof *e);
    // The shared ArchDescEntry type also has file space fields. They get an empty name here and
    // the fixed id 1 below, not values from the answer.
    if (!poolCopy(pool, answer.descr, &e->description) || !poolCopy(pool, u"", &e->fsName) ||
        !poolCopy(pool, answer.owner, &e->owner))
      return RC_NO_MEMORY;
    e->fsID = 1;
    e->insDate = answer.insDate;
    e->version = answer.descrVer;
    if (list->addLast(list, e) == nullptr) return RC_NO_MEMORY;
    pumpAfter(&answers);
  }
}

int hlQryDescriptions(Sess* sess, int kind, qsLinkedList* list, int pool, const qsChar* filter,
                      const qsChar* node, const qsChar* owner, int readerOption,
                      int codeSetChoice, uint8_t codeSetValue, uint8_t objectSetType) {
  // Kind 8 uses the filter as the description to look for and drops the code set and reader
  // options. It passes no volume name or status output, so a volume question is answered without
  // them.
  if (kind == 8)
    return hlQryUniqueObjDescr(sess, list, pool, node, owner, filter, objectSetType, nullptr, 0,
                               nullptr);
  return hlQryArchDescriptions(sess, list, pool, filter, node, owner, readerOption, codeSetChoice,
                               codeSetValue);
}

int hlQryBackupSet(Sess* sess, qsLinkedList* list, int pool, const qsChar* owner,
                   const qsChar* node, const qsChar* description, uint8_t objectSetType,
                   const qsChar* name, const qsDate* insLower, const qsDate* insUpper,
                   const qsDate* expLower, const qsDate* expUpper, const qsChar* volumeName,
                   uint8_t volumeType, uint8_t dataType, uint8_t tocReqd,
                   DccBStatusOutput* statusOutput) {
  if (!sessTestFuncMap(sess, HL_FUNC_OBJECT_SETS)) return RC_NOT_SUPPORTED;
  qsDate lo, hi;
  openDates(&lo, &hi);
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK)
    rc = cuObjectSetQuery(sess, node, owner, name, objectSetType, description,
                          insLower != nullptr ? insLower : &lo, insUpper != nullptr ? insUpper : &hi,
                          expLower != nullptr ? expLower : &lo, expUpper != nullptr ? expUpper : &hi,
                          dataType, tocReqd);
  if (rc != RC_OK) return rc;
  // Zeroed, because the loop tests fsNameList before the first answer has been read.
  auto* r = static_cast<cuObjectSetRecord*>(MEM_CALLOC(1, sizeof(cuObjectSetRecord)));
  if (r == nullptr) return RC_NO_MEMORY;
  int answers = 0;
  for (;;) {
    // The list of the previous answer is released before the next read replaces it. Standing at
    // the top of the loop, this also covers answers that were skipped or handled by continue.
    if (r->fsNameList != nullptr) MEM_FREE(r->fsNameList);
    rc = cuObjectSetQryResp(sess, r);
    if (rc != RC_OK) {
      if (objectSetSpecial(sess, &rc, "hlQryBackupSet(): Operation stopped by user.\n", volumeName,
                           volumeType, statusOutput))
        continue;
      break;
    }
    pumpAfter(&answers);
    // A backup set of this version or later is left out of the list and the query goes on, so one
    // such set does not hide the others.
    if (r->version >= kHlUplevelObjectSetVersion) {
      TRACEW(TR_RESTORE,
             u"hlQueryBackupSet: cannot process: %s  Skipping. Uplevel server generated backupset.\n",
             r->objectSetName);
      continue;
    }
    auto* e = static_cast<BackupSetEntry*>(mpAlloc(pool, sizeof(BackupSetEntry)));
    if (e == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    std::memset(e, 0, sizeof *e);
    // The chain stops at the first copy that fails. The result is tested together with addLast
    // below, so an incomplete entry is never added.
    const bool ok =
        poolCopy(pool, r->nodeName, &e->node) && poolCopy(pool, r->platform, &e->platform) &&
        poolCopy(pool, r->domainName, &e->domainName) &&
        poolCopy(pool, r->objectSetName, &e->objectSetName) &&
        poolCopy(pool, r->fsNameList, &e->fsNameList) && poolCopy(pool, r->descr, &e->descr) &&
        poolCopy(pool, r->command, &e->command) && poolCopy(pool, r->langAttr, &e->langAttr) &&
        poolCopy(pool, r->serverName, &e->serverName) &&
        poolCopy(pool, r->nodeNmList, &e->nodeNmList);
    e->objectSetType = r->objectSetType;
    e->tocExists = r->tocExists;
    e->retention = r->retention;
    e->generationDate = r->generationDate;
    e->objId = r->objId;
    e->version = r->version;
    e->protocol = r->protocol;
    e->baseObjId = r->baseObjId;
    e->dataType = r->dataType;
    e->baseDataType = r->baseDataType;
    if (!ok || list->addLast(list, e) == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
  }
  // After the record is allocated, each exit from the loop is a break to this point, so the last
  // answer's list and the record are freed on errors too.
  if (r->fsNameList != nullptr) MEM_FREE(r->fsNameList);
  MEM_FREE(r);
  return endCode(rc);
}

// The restart list: the server's restartable restores, their options
// blocks read with every length checked, and a restart entry turned into a
// request.
#include "cache/subfile/temp_dir_name.h"
#include "restore/list/restart_list.h"

#include <cassert>
#include <cstring>
#include <string>

#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "host/byte_order.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_write.h"
#include "session/core/sess.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_txn.h"

namespace {

// Keeps restart entries in a linked list, with the entries themselves in a memory pool owned by
// the same list object. queryRestartList asks the server and hands each answer to the list's add
// slot, createRestartEntry, which allocates an entry, copies the fixed fields and has
// rsParseRestartOptions read the options block before linking the entry in. rsSetupRestartSpec
// later fills a RestoreSpec from one entry, copying the names into that request's pool. Entries
// are not freed singly: they go with the list's pool in delete_RestartList, so a pointer from
// getEntry must not be used after that.
constexpr int32_t kListPoolKb = 1;

// One UTF-16LE name of byteLen bytes (its terminator, when there, dropped)
// into out (at most maxChars characters): false when it does not fit.
bool takeName(const uint8_t* p, uint32_t byteLen, qsChar* out, uint32_t maxChars) {
  // An odd byteLen loses its last byte: 7 bytes give 3 characters. The working directory's name
  // arrives with half of its terminator, so this is a normal case.
  uint32_t chars = byteLen / 2;
  out[0] = 0;
  uint32_t n = 0;
  for (; n < chars; ++n) {
    // Joined from single bytes, low byte first, so neither the alignment of the received data nor
    // the host's byte order matters: 0x41 0x00 gives 0x0041.
    const qsChar c = static_cast<qsChar>(p[2 * n] | p[2 * n + 1] << 8);
    if (c == 0) break;
    // Tested after the terminator, so a name of exactly maxChars characters followed by its zero
    // still fits. The closing zero can then land at out[maxChars], so out needs maxChars + 1
    // elements.
    if (n == maxChars) return false;
    out[n] = c;
  }
  out[n] = 0;
  return true;
}

int32_t listCount(RestartList* list) {
  assert(list != nullptr && "rListP != NULL");
  assert(list->privData->tableHandle != nullptr && "privData->tableHandle != NULL");
  return list->privData->tableHandle->count(list->privData->tableHandle);
}

RestartEntry* listGetEntry(RestartList* list, int32_t index) {
  assert(list != nullptr && "rListP != NULL");
  qsLinkedList* l = list->privData->tableHandle;
  qsListNode* node = l->getAt(l, index);
  return node != nullptr ? static_cast<RestartEntry*>(l->getData(l, node)) : nullptr;
}

// Cuts a longer name to 64 characters, so that the zero still fits the 65-character field. A null
// input gives an empty name.
void copyName(qsChar* out, const qsChar* in) {
  int i = 0;
  for (; in != nullptr && in[i] != 0 && i < RESTART_NAME_CHARS - 1; ++i) out[i] = in[i];
  out[i] = 0;
}

RestartEntry* createRestartEntry(RestartList* list, const NqrRestoreInfo* info, const uint8_t* data,
                                 uint32_t dataLength, const qsChar* node, const qsChar* owner) {
  TRACE(TR_RESTORE, "=========> Entering createRestartEntry()\n");
  assert(list != nullptr && "rListP != NULL");
  RestartPriv* priv = list->privData;
  auto* e = static_cast<RestartEntry*>(mpAlloc(priv->pool, sizeof(RestartEntry)));
  if (e == nullptr) return nullptr;
  std::memset(e, 0, sizeof *e);
  e->pitRestDate = info->pitRestDate;
  e->restStartTime = info->restStartTime;
  e->objType = info->objType;
  e->mountWait = info->mountWait;
  e->includeTopDir = info->includeTopDir;
  e->confirmsRequested = info->confirmsRequested;
  e->requestMigrInfo = info->requestMigrInfo;
  e->aclInfoRequested = info->aclInfoRequested;
  e->maxTxnByteLimit = info->maxTxnByteLimit;
  e->minFileSize = info->minFileSize;
  e->sessionNum = info->sessionNum;
  copyName(e->node, node);
  copyName(e->owner, owner);
  // Parsed before the entry is linked in, so a refused block never shows in the list. The refused
  // entry's memory stays in the pool until the list is deleted.
  if (rsParseRestartOptions(data, dataLength, e) != 0) {
    TRACE(TR_RESTORE, "createRestartEntry(): an options block that does not fit its lengths\n");
    return nullptr;
  }
  qsListNode* n = priv->tableHandle->addLast(priv->tableHandle, e);
  if (n == nullptr) return nullptr;
  e->listNode = n;
  return e;
}

// A source "{"fs"}path" names its path without the leading delimiter; one
// written by an earlier client has it. Both come back in the form the
// operand parse takes: the delimiter after the braces.
void withDelimiterAfterBraces(qsChar* src) {
  const std::u16string s(src);
  if (s.size() < 4 || s[0] != u'{' || s[1] != u'"') return;
  // The search starts behind the opening brace and quote, so the first closing pair ends the
  // file-space name.
  const size_t close = s.find(u"\"}", 2);
  if (close == std::u16string::npos) return;
  const size_t rest = close + 2;
  // The insertion adds one character, so it is made up to 9,216 characters; the result then fills
  // 9,217 and its zero takes the last element of the field. Example: {"fs"}dir becomes {"fs"}\dir,
  // while {"fs"} alone and {"fs"}\dir stay as they are.
  if (rest >= s.size() || s[rest] == u'\\' || s.size() + 1 > static_cast<size_t>(RESTART_OPERAND_CHARS)) return;
  const std::u16string out = s.substr(0, rest) + u'\\' + s.substr(rest);
  std::char_traits<char16_t>::copy(src, out.c_str(), out.size() + 1);
}

}  // namespace

// Walks the block with one offset, at, that never passes length, so length - at cannot wrap below
// zero. Example of 14 bytes: three flags, length 6, "AB" with its terminator, length 0,
// restoreIfNewer; at goes 3, 5, 11, 13, 14. After a failure the entry can be partly filled, so the
// caller must drop it.
int rsParseRestartOptions(const uint8_t* data, uint32_t length, RestartEntry* e) {
  e->srcOperand[0] = e->destOperand[0] = e->dcSubPathName[0] = 0;
  if (data == nullptr || length < 3 + 2) return RC_PROTOCOL_VIOLATION;
  e->preservePath = data[0];
  e->replaceFile = data[1];
  e->procSubDirs = data[2];
  uint32_t at = 3;
  const uint32_t srcLen = getU16BE(data + at);
  at += 2;
  if (srcLen > length - at || !takeName(data + at, srcLen, e->srcOperand, RESTART_OPERAND_CHARS))
    return RC_PROTOCOL_VIOLATION;
  withDelimiterAfterBraces(e->srcOperand);
  at += srcLen;
  // Room for the destination's length field and the restoreIfNewer byte behind the name; the
  // name's own bytes are checked once its length is known.
  if (length - at < 2 + 1) return RC_PROTOCOL_VIOLATION;
  const uint32_t destLen = getU16BE(data + at);
  at += 2;
  if (destLen > length - at || !takeName(data + at, destLen, e->destOperand, RESTART_OPERAND_CHARS))
    return RC_PROTOCOL_VIOLATION;
  at += destLen;
  if (length - at < 1) return RC_PROTOCOL_VIOLATION;
  e->restoreIfNewer = data[at++];
  // The working directory is optional. It needs at least the two bytes of its length field, so a
  // single byte left over is ignored rather than refused.
  if (length > at + 1) {
    const uint32_t subLen = getU16BE(data + at);
    at += 2;
    if (subLen > length - at || !takeName(data + at, subLen, e->dcSubPathName, RESTART_SUBDIR_CHARS))
      return RC_PROTOCOL_VIOLATION;
    // It becomes a local working directory: only in the form this client
    // gives it.
    if (e->dcSubPathName[0] != 0 && !rcIsTempDirName(e->dcSubPathName)) {
      TRACE(TR_RESTORE, "createRestartEntry(): a working directory not of this client's form is ignored\n");
      e->dcSubPathName[0] = 0;
    }
  }
  return RC_OK;
}

RestartList* new_RestartList() {
  auto* list = static_cast<RestartList*>(MEM_CALLOC(1, sizeof(RestartList)));
  auto* priv = static_cast<RestartPriv*>(MEM_CALLOC(1, sizeof(RestartPriv)));
  // Each step runs only when the one before it succeeded, so the single test of l below covers a
  // failure of any of them, and -1 tells whether there is a pool to destroy.
  const int32_t pool = list != nullptr && priv != nullptr ? MP_CREATE(kListPoolKb) : -1;
  qsLinkedList* l = pool != -1 ? qsListCreate(nullptr, 0) : nullptr;
  if (l == nullptr) {
    if (pool != -1) MP_DESTROY(pool);
    if (priv != nullptr) MEM_FREE(priv);
    if (list != nullptr) MEM_FREE(list);
    return nullptr;
  }
  priv->pool = pool;
  priv->tableHandle = l;
  list->count = listCount;
  list->getEntry = listGetEntry;
  list->add = createRestartEntry;
  list->privData = priv;
  return list;
}

void delete_RestartList(RestartList* list) {
  assert(list != nullptr && "rListP != NULL");
  assert(list->privData != nullptr && "privData != NULL");
  if (list == nullptr || list->privData == nullptr) return;
  RestartPriv* priv = list->privData;
  // The nodes refer to entries in the pool, so they are removed before the pool goes. The pool's
  // handle is in priv, which therefore has to be freed after it.
  priv->tableHandle->removeAll(priv->tableHandle);
  qsListDestroy(priv->tableHandle);
  MP_DESTROY(priv->pool);
  MEM_FREE(priv);
  MEM_FREE(list);
}

int queryRestartList(Sess* sess, const qsChar* node, const qsChar* owner, RestartList* list) {
  (void)cuBeginTxn(sess);
  static const qsChar kMatchAll[] = u"*";
  // A null or empty owner is sent as the match-all pattern. A failed send returns its own code and
  // leaves the list as it was.
  if (int rc = cuRestoreQry(sess, node, owner == nullptr || owner[0] == 0 ? kMatchAll : owner)) return rc;
  int added = 0;
  for (;;) {
    // Fresh zeroed buffers for each answer, so that nothing of the previous session carries over
    // into the next entry.
    qsChar n[SESS_NAME_CHARS] = {};
    qsChar o[SESS_NAME_CHARS] = {};
    NqrRestoreInfo info{};
    const uint8_t* options = nullptr;
    uint16_t optionsLength = 0;
    const int rc = cuGetRestoreQryResp(sess, n, o, &info, &options, &optionsLength);
    if (rc != RC_OK) return added == 0 ? RC_NOT_FOUND : 0;
    if (list->add(list, &info, options, optionsLength, n, o) == nullptr) return -1;
    ++added;
  }
}

int rsSetupRestartSpec(Sess* sess, DccRestoreGlobalData* global, RestoreSpec* spec,
                       const RestartEntry* entry, psFsTable* table, qsChar* dcSubPathName) {
  (void)sess;
  spec->nodeName = entry->node[0] != 0 ? mpStrDup(spec->pool, entry->node) : nullptr;
  spec->owner = entry->owner[0] != 0 ? mpStrDup(spec->pool, entry->owner) : nullptr;
  qsChar fsName[PARSE_COMPONENT_CHARS] = {};
  // The entry's node goes in as the default for the operand, and fsName receives the file-space
  // name that later becomes serverFsName. A result without a file space is refused as a bad
  // operand.
  fileSpec* src = parseRestOperandDefault(entry->srcOperand, entry->node, fsName, table, nullptr);
  if (src == nullptr || src->fs == nullptr || src->fs[0] == 0) {
    if (src != nullptr) fmDeleteFileSpec(src);
    return RC_RESTART_OPERAND;
  }
  spec->srcSpec = fmMPCopyFileSpec(spec->pool, src);
  // The parsed spec is released whether or not the copy worked; from here on the code uses the
  // copy in the request's pool.
  fmDeleteFileSpec(src);
  if (spec->srcSpec == nullptr) return RC_NO_MEMORY;
  if (entry->destOperand[0] != 0) {
    const parseDestDescription d{spec->srcSpec->nameType, 0};
    fileSpec* dest = parseDestOperand(&d, entry->destOperand, spec->pool);
    if (dest == nullptr) return RC_RESTART_OPERAND;
    // When the destination's last name equals the source's, it is cleared, which leaves the
    // destination naming just the directory part.
    if (std::u16string(dest->ll) == std::u16string(spec->srcSpec->ll)) fmSetLl(dest, u"");
    spec->destSpec = dest;
  }
  spec->serverFsName = mpStrDup(spec->pool, fsName);
  spec->pitDate = entry->pitRestDate;
  const qsDate& p = entry->pitRestDate;
  // A date with every part zero means no point in time; one nonzero part is enough to set the
  // flag.
  spec->pitSet = (p.year[0] | p.year[1] | p.mon | p.day | p.hour | p.min | p.sec) != 0 ? 1 : 0;
  spec->preservePath = entry->preservePath;
  // The block's byte is taken as a strict flag: 1 means yes and another value, such as 2, counts
  // as no.
  spec->procSubDirs = entry->procSubDirs == 1 ? 1 : 0;
  spec->subDirs = spec->procSubDirs;
  spec->restoreIfNewer = entry->restoreIfNewer == 1 ? 1 : 0;
  if (global != nullptr) {
    global->tapePrompt.store(entry->mountWait);
    global->replaceFile.store(entry->replaceFile);
    // The open kind is derived from the replace mode, so the two are stored together and must be
    // kept in step.
    global->openKind.store(rsOpenKindFor(entry->replaceFile));
  }
  if (spec->preservePath == RS_PRESERVE_NONE) {
    // dirsOnly has to be cleared too: rsPrepareRestObj tests it before filesOnly, so a value left
    // set would choose directories.
    spec->filesOnly = 1;
    spec->dirsOnly = 0;
  }
  if (entry->dcSubPathName[0] != 0 && dcSubPathName != nullptr) {
    int i = 0;
    // Copies at most 8,192 characters, so the zero lands at index 8,192 at the latest. Without a
    // working directory the caller's buffer is not touched, so the caller should start with it
    // empty.
    for (; entry->dcSubPathName[i] != 0 && i < RESTART_SUBDIR_CHARS; ++i) dcSubPathName[i] = entry->dcSubPathName[i];
    dcSubPathName[i] = 0;
  }
  spec->restartRestore = 1;
  spec->noQuery = 1;
  return RC_OK;
}

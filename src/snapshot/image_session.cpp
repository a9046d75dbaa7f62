/*
 * Gives the image plug-in a table of functions that work on an opaque session handle. Opening
 * signs on and returns the handle; after that an image is stored through begin, data and end,
 * looked up by query, or read back through retrieve begin, read and end. The handle carries the
 * state between these calls: an open transaction while storing, and the unread rest of the last
 * data verb while retrieving. Functions that use the server share the handle's one session, so a
 * sequence has to be ended before another exchange starts. Closing aborts a store that is still
 * open and frees what the handle owns.
 */
#include "snapshot/image_session.h"

#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/backup_txn.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_signon.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_data_verbs.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "trace/verb_codes.h"

namespace {

// The object's attribute block: a marker byte outside the file layer's
// block versions, then the image's size (8 bytes, most significant first).
constexpr uint8_t kImageInfoMarker = 0x49;
constexpr uint16_t kImageInfoLength = 9;
constexpr uint8_t kImageObjType = 1;  // stored as a file object
constexpr uint32_t kDefaultClass = 1;

// The state behind the plug-in's void pointer. A non-null txn means a store is under way;
// retrieving means a retrieve has begun and not been ended, and ended that its EndTxn has already
// been received. pendingAt never passes pending.size(), and the two are equal when all received
// bytes are handed out.
struct ImgSession {
  Sess* sess = nullptr;
  // Stays null when the session runs on the shared options; otherwise this struct owns the block
  // and closeSession frees it.
  optStruct* options = nullptr;  // the session's copy, for another node name
  std::u16string fromNode;
  // Store.
  std::unique_ptr<BackupTxn> txn;
  // Kept here because the inserted object's names point into these strings.
  std::u16string fs, hl, ll;
  // Retrieve.
  bool retrieving = false, ended = false;
  std::vector<uint8_t> pending;
  size_t pendingAt = 0;
};

// Names travel tagged in UTF-8 to a server that keeps them so.
uint8_t utf8Names(Sess* sess) { return sessTestFuncMap(sess, FUNC_UTF8_TAGGED) == 1 ? 1 : 0; }

// The writes go through a volatile pointer so that they are not dropped as dead stores. They must
// come before clear(), which sets the size to 0 without overwriting the characters.
void wipe(std::string* s) {
  volatile char* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

std::u16string text(const char16_t* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

int openSession(const piImgIdentity* id, void** out) {
  if (id == nullptr || out == nullptr) return RC_INVALID_PARM;
  *out = nullptr;
  optStruct* base = optGetActiveOptions();
  if (base == nullptr) base = optGetGlobalOptions();
  if (base == nullptr) return RC_INVALID_PARM;
  // The unique_ptr deletes only the struct. sess and options are raw pointers, so each failure
  // path below has to release them itself.
  auto s = std::make_unique<ImgSession>();
  const std::u16string node = text(id->node);
  optStruct* options = base;
  if (!node.empty() && node != std::u16string(base->v.nodename)) {
    // The byte copy below is valid only while optStruct stays trivially copyable; a member such as
    // a std::string would stop the build here.
    static_assert(std::is_trivially_copyable_v<optStruct>);
    // The node name is changed in a private copy, so that other users of the shared options keep
    // their own name.
    s->options = optAllocBlock();
    if (s->options == nullptr) return RC_NO_MEMORY;
    std::memcpy(static_cast<void*>(s->options), base, sizeof(optStruct));
    // A longer name is cut to leave room for the terminator.
    const size_t n = std::min(node.size(), std::size(s->options->v.nodename) - 1);
    std::copy(node.begin(), node.begin() + static_cast<std::ptrdiff_t>(n), s->options->v.nodename);
    s->options->v.nodename[n] = 0;
    options = s->options;
  }
  s->sess = new_Session(options, 1);
  if (s->sess == nullptr) {
    optFreeBlock(s->options);
    return RC_NO_MEMORY;
  }
  std::string pw = host::toUtf8(text(id->password));
  if (!pw.empty()) sessSetPassword(s->sess, pw.c_str());
  wipe(&pw);
  int rc = scSignOnWithPrompt(s->sess);
  // Runs on success and failure alike, so the session does not keep the password after the
  // sign-on.
  sessClearPassword(s->sess);
  if (rc == RC_OK && id->owner != nullptr && id->owner[0] != 0) sessSetString(s->sess, sessAttrId::owner, id->owner);
  if (rc != RC_OK) {
    TRACE(TR_IMAGE, "image session: sign-on failed, rc=%d\n", rc);
    sessRelease(&s->sess);
    optFreeBlock(s->options);
    return rc;
  }
  s->fromNode = text(id->fromNode);
  // A non-empty asNode takes the place of fromNode, and query then asks for that node's file
  // spaces. With both empty, query passes null.
  if (id->asNode != nullptr && id->asNode[0] != 0) s->fromNode = id->asNode;
  *out = s.release();
  return RC_OK;
}

// The order matters: the transaction works on the session, so it is aborted and destroyed before
// the session is released, and the options the session was made with go after it.
void closeSession(void* p) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr) return;
  if (s->txn != nullptr && s->txn->isOpen()) (void)s->txn->end(TXN_VOTE_ABORT, nullptr, 0);
  s->txn.reset();
  if (s->sess != nullptr) sessRelease(&s->sess);
  optFreeBlock(s->options);
  delete s;
}

// The file space's id on the server (0 when it has none); node null: the
// session's own.
int findFs(Sess* sess, const qsChar* node, const qsChar* fsName, uint32_t* fsID, qsChar* delim) {
  *fsID = 0;
  int rc = cuFSQry(sess, node, fsName, utf8Names(sess));
  if (rc != RC_OK) return rc;
  // The loop reads to the end of the answer even after a match, so that no response is left over
  // for the next exchange. The first entry with exactly this name wins. RC_NOT_FOUND also counts
  // as success, with *fsID still 0, so callers must test the id as well as the code.
  for (;;) {
    cuFSQryEntry e{};
    rc = cuGetFSQryResp(sess, &e);
    if (rc == RC_FINISHED || rc == RC_NOT_FOUND) return RC_OK;
    if (rc != RC_OK) return rc;
    if (*fsID == 0 && std::u16string(e.name) == fsName) {
      *fsID = e.fsID;
      if (delim != nullptr) *delim = e.dirDelimiter;
    }
  }
}

// Finds or registers the file space, opens a transaction and inserts the image object, whose bytes
// storeData then sends. On failure txn is null again, so another store can be begun; on success
// the caller owes a storeEnd.
int storeBegin(void* p, const char16_t* fsName, char16_t delimiter, uint64_t size) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || fsName == nullptr || fsName[0] == 0) return RC_INVALID_PARM;
  if (s->txn != nullptr) return RC_UNEXPECTED_VERB;
  uint32_t fsID = 0;
  int rc = findFs(s->sess, nullptr, fsName, &fsID, nullptr);
  if (rc == RC_OK && fsID == 0) {
    rc = cuFSAdd(s->sess, fsName, u"IMAGE", nullptr, 0, delimiter, 0, size, size);
    // The add yields only a return code, so the new id is read back with a second query.
    if (rc == RC_OK) rc = findFs(s->sess, nullptr, fsName, &fsID, nullptr);
    if (rc == RC_OK && fsID == 0) rc = RC_FS_NOT_REGISTERED_HERE;
  }
  if (rc != RC_OK) {
    TRACE(TR_IMAGE, "image session: the file space cannot be had, rc=%d\n", rc);
    return rc;
  }
  s->fs = fsName;
  s->hl = std::u16string(1, delimiter) + kPiImgHl;
  s->ll = std::u16string(1, delimiter) + kPiImgLl;
  s->txn = std::make_unique<BackupTxn>(s->sess);
  rc = s->txn->begin();
  if (rc != RC_OK) {
    s->txn.reset();
    return rc;
  }
  uint8_t info[kImageInfoLength] = {kImageInfoMarker};
  // Shifts run from 56 down to 0, making the first byte the highest. A size of 0x40000000 gives
  // 0x40 in info[5] and zeros in the other size bytes; query rebuilds the number in the same
  // order.
  for (int i = 0; i < 8; ++i) info[1 + i] = static_cast<uint8_t>(size >> (56 - 8 * i));
  BackupObject o;
  o.names.fsID = fsID;
  o.names.fs = s->fs.c_str();
  o.names.hl = s->hl.c_str();
  o.names.ll = s->ll.c_str();
  o.names.dirDelim = delimiter;
  o.names.groupFlag = utf8Names(s->sess);
  o.objType = kImageObjType;
  o.mgmtClass = kDefaultClass;
  o.copyGroup = kDefaultClass;
  o.owner = u"";
  o.objInfo = info;
  o.objInfoLength = kImageInfoLength;
  o.sizeEstimate = size;
  rc = s->txn->insert(o, nullptr);
  if (rc != RC_OK) {
    TRACE(TR_IMAGE, "image session: the image's insert failed, rc=%d\n", rc);
    s->txn->abandon();
    s->txn.reset();
  }
  return rc;
}

// Cuts the caller's buffer into verbs of at most dataMax() bytes: with room for 100, a length of
// 250 goes out as 100, 100 and 50. A length of 0 sends nothing. After an error the transaction
// stays in place, so storeEnd or closeSession still has to end it.
int storeData(void* p, const uint8_t* data, uint32_t length) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || s->txn == nullptr || (data == nullptr && length != 0)) return RC_INVALID_PARM;
  const uint32_t header = s->txn->dataHeaderLength(), room = s->txn->dataMax();
  while (length > 0) {
    uint8_t* verb = s->txn->dataVerb();
    if (verb == nullptr) return RC_SYSTEM_ERROR;
    const uint32_t n = length < room ? length : room;
    std::memcpy(verb + header, data, n);
    const int rc = s->txn->sendData(verb, n);
    if (rc != RC_OK) return rc;
    data += n;
    length -= n;
  }
  return RC_OK;
}

int storeEnd(void* p, int commit) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || s->txn == nullptr) return RC_INVALID_PARM;
  BackupTxnOutcome outcome;
  const int rc = s->txn->end(commit ? TXN_VOTE_COMMIT : TXN_VOTE_ABORT, &outcome, commit ? 0 : 1);
  // The transaction is dropped whatever end returned, so storeEnd cannot be repeated for the same
  // store.
  s->txn.reset();
  return rc;
}

// Looks up the file space first, because the object query needs its id and its delimiter. A file
// space that is not found answers 2, with *count at 0.
int query(void* p, const char16_t* fsName, uint8_t objState, piImgImageInfo* out, uint32_t room,
          uint32_t* count) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || fsName == nullptr || count == nullptr) return RC_INVALID_PARM;
  *count = 0;
  const qsChar* node = s->fromNode.empty() ? nullptr : s->fromNode.c_str();
  uint32_t fsID = 0;
  qsChar delim = u'\\';
  int rc = findFs(s->sess, node, fsName, &fsID, &delim);
  if (rc != RC_OK) return rc;
  if (fsID == 0) return 2;
  // These must be built just as storeBegin builds them, or stored images would not match; the
  // delimiter is the one the server reported.
  const std::u16string hl = std::u16string(1, delim) + kPiImgHl, ll = std::u16string(1, delim) + kPiImgLl;
  cuNameSpec spec;
  spec.fsID = fsID;
  spec.fs = fsName;
  spec.hl = hl.c_str();
  spec.ll = ll.c_str();
  spec.dirDelim = delim;
  spec.groupFlag = utf8Names(s->sess);
  rc = cuBeginTxn(s->sess);
  if (rc == RC_OK) rc = cuBackQry(s->sess, node, &spec, kImageObjType, 0, 0, nullptr, objState, 1, nullptr, 0);
  if (rc != RC_OK) return rc;
  std::vector<qsChar> qhl(CU_QRY_HL_CHARS), qll(CU_QRY_LL_CHARS);
  for (;;) {
    uint32_t id = 0;
    cuQryBlocks blocks{};
    ServerAttrib attr{};
    uint8_t leader = 0, media = 0;
    rc = cuGetBackQryResp(s->sess, &id, qhl.data(), qll.data(), &blocks, &attr, spec.groupFlag, &leader, 0,
                          &media);
    if (rc == RC_FINISHED) break;
    if (rc != RC_OK) {
      // The attributes are cleared on this path as well as after each entry, since a fresh attr is
      // filled on every pass.
      cuClearServerAttrib(&attr);
      return rc;
    }
    // Entries beyond room are counted but not written: with room 2 and five images, two are filled
    // and *count ends at 5. A null out therefore only counts.
    if (*count < room && out != nullptr) {
      piImgImageInfo& i = out[*count];
      i = piImgImageInfo{};
      i.objId = attr.objId;
      i.fsID = id;
      std::memcpy(i.insDate, attr.insDate, sizeof i.insDate);
      i.active = attr.objState == 1 ? 1 : 0;
      // The size is taken only from a block that is long enough and carries the marker; for other
      // objects it keeps its initial value.
      if (blocks.objInfo != nullptr && blocks.objInfoLength >= kImageInfoLength &&
          blocks.objInfo[0] == kImageInfoMarker)
        for (int b = 0; b < 8; ++b) i.size = i.size << 8 | blocks.objInfo[1 + b];
      ++*count;
    }
    cuClearServerAttrib(&attr);
  }
  return RC_OK;
}

int retrieveBegin(void* p, uint64_t objId) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || s->retrieving) return RC_INVALID_PARM;
  int rc = cuBeginTxn(s->sess);
  if (rc == RC_OK) rc = cuObjRtrv(s->sess, &objId, 1, REPOS_BACKUP, 1);
  if (rc != RC_OK) return rc;
  // Set only once the request has been accepted, so a failed begin leaves nothing for retrieveEnd
  // to finish.
  s->retrieving = true;
  s->ended = false;
  s->pending.clear();
  s->pendingAt = 0;
  return RC_OK;
}

// The next verb's data into pending; RC_FINISHED after EndTxn.
int nextData(ImgSession* s) {
  for (;;) {
    // Without this test, a read after EndTxn would wait for a verb that is not coming.
    if (s->ended) return RC_FINISHED;
    uint8_t* verb = nullptr;
    int rc = sessRecvVerb(s->sess, &verb);
    if (rc != RC_OK || verb == nullptr) return rc != RC_OK ? rc : RC_SYSTEM_ERROR;
    cuDataVerb v{};
    if ((rc = cuReadDataVerb(verb, verbLength(verb), &v)) != RC_OK) return rc;
    switch (v.code) {
      case VB_BeginObjData:
      case VB_BeginObjDataEnhanced:
        break;
      case VB_Data:
      case VB_ExtData:
        // A data verb holding only its header is skipped, so RC_OK always means at least one new
        // byte. The bytes are copied because a read may take only part of them.
        if (v.length > v.headerLen) {
          s->pending.assign(verb + v.headerLen, verb + v.length);
          s->pendingAt = 0;
          return RC_OK;
        }
        break;
      case VB_EndObjData:
        // The rest of the transaction is read off before the reason is returned, and ended keeps
        // retrieveEnd from waiting for a second EndTxn.
        if (v.abortReason != 0) {
          (void)cuRecvUntilEndTxn(s->sess);
          s->ended = true;
          return v.abortReason;
        }
        break;
      case VB_EndTxn:
        s->ended = true;
        if (v.vote == TXN_VOTE_ABORT && v.abortReason != 0) return v.abortReason;
        return RC_FINISHED;
      default:
        TRACE(TR_IMAGE, "image session: verb 0x%x in a retrieve's answer\n", static_cast<unsigned>(v.code));
        return RC_SYSTEM_ERROR;
    }
  }
}

// Fills the buffer across verb borders. With room for 100 and two verbs of 60 bytes, it takes 60
// and then 40, and the remaining 20 wait in pending for the next call.
int retrieveRead(void* p, uint8_t* buffer, uint32_t room, uint32_t* got) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || !s->retrieving || buffer == nullptr || got == nullptr) return RC_INVALID_PARM;
  *got = 0;
  while (*got < room) {
    if (s->pendingAt == s->pending.size()) {
      const int rc = nextData(s);
      // A last, partly filled buffer is reported as success; the next call finds ended set and
      // returns RC_FINISHED with *got at 0.
      if (rc == RC_FINISHED && *got > 0) return RC_OK;
      if (rc != RC_OK) return rc;
    }
    const size_t n = std::min<size_t>(room - *got, s->pending.size() - s->pendingAt);
    std::memcpy(buffer + *got, s->pending.data() + s->pendingAt, n);
    s->pendingAt += n;
    *got += static_cast<uint32_t>(n);
  }
  return RC_OK;
}

int retrieveEnd(void* p) {
  auto* s = static_cast<ImgSession*>(p);
  if (s == nullptr || !s->retrieving) return RC_INVALID_PARM;
  int rc = RC_OK;
  // When the caller stops early, the unread verbs are received here, up to EndTxn, so the next
  // exchange does not meet them.
  if (!s->ended) rc = cuRecvUntilEndTxn(s->sess);
  s->retrieving = false;
  s->pending.clear();
  return rc;
}

// Filled by position, so the order must follow the fields of piImgSessionApi.
const piImgSessionApi kApi = {1,          openSession,  closeSession,  storeBegin,  storeData,
                              storeEnd,   query,        retrieveBegin, retrieveRead, retrieveEnd};

}  // namespace

const piImgSessionApi* imgSessionApi() { return &kApi; }

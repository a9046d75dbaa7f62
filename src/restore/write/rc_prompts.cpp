// The restore core's prompts: access denied, file in use, file exists and
// disk full, each answered through the restore object's status callback.
// Replace-all and skip-all change the operation's shared replace mode.
#include <string>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_sink.h"
#include "fileio/ops/ps_file_helpers.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_write.h"

namespace {

// The callback sees the destination only through the status info, so each prompt copies it there
// before it asks.
void setDest(RestObj* obj, rcState* st) {
  if (obj->statusInfo != nullptr) obj->statusInfo->destSpec = st->destSpec;
}

// The open kind of the object's next open; for every object after it too
// when the answer is for all of them.
void setOpenKind(RestObj* obj, rcState* st, uint8_t kind, bool forAll) {
  // A kind set here takes precedence over the shared one in openKindOf until openLoop resets it to
  // 0, which means that the shared kind applies.
  st->openKind = kind;
  if (forAll && obj->globalData != nullptr) obj->globalData->openKind.store(kind);
}

// The mode outlasts the object: rcApplyReplace derives the shared open kind from it after each
// open loop.
void setReplace(RestObj* obj, uint8_t mode) {
  if (obj->globalData != nullptr) obj->globalData->replaceFile.store(mode);
}

// The answers the access-denied and in-use prompts share.
int accessAnswer(RestObj* obj, rcState* st, int answer) {
  // Two values matter to the callers: RS_ANSWER_RETRY makes openLoop open again with the kind set
  // here, and RC_SKIP_OBJECT ends the object. An answer not listed is passed back unchanged, with
  // the state untouched.
  switch (answer) {
    case RS_ANSWER_STOP:
      st->fileGood = 0;
      return RS_ANSWER_STOP;
    // Going on without access is not possible, so this answer counts as a skip.
    case RS_ANSWER_GO_ON:
    case RS_ANSWER_SKIP:
    case RS_ANSWER_SKIP_OBJECT:
      st->fileGood = 0;
      st->notDone = 1;
      return RC_SKIP_OBJECT;
    case RS_ANSWER_RETRY:
      setOpenKind(obj, st, RS_OPEN_OVERWRITE_READONLY, false);
      return RS_ANSWER_RETRY;
    // Returned as a retry: the current object is opened again, while the stored mode and kind
    // serve the objects after it.
    case RS_ANSWER_ALL:
      setReplace(obj, RS_REPLACE_ALL);
      setOpenKind(obj, st, RS_OPEN_OVERWRITE_READONLY, true);
      return RS_ANSWER_RETRY;
    case RS_ANSWER_NONE:
      if (obj->statusInfo != nullptr) obj->statusInfo->skipAll = 1;
      setOpenKind(obj, st, RS_OPEN_CREATE, true);
      st->fileGood = 0;
      st->notDone = 1;
      return RC_SKIP_OBJECT;
    default:
      return answer;
  }
}

}  // namespace

int rcAccessDenied(RestObj* obj, const RestoreSpec* spec, rcState* st) {
  (void)spec;
  setDest(obj, st);
  // The in-use prompt sends the same message, so this flag is what tells the two apart for the
  // callback.
  if (obj->statusInfo != nullptr) obj->statusInfo->inUse = 0;
  return accessAnswer(obj, st, rsNotify(obj, RS_MSG_ACCESS_DENIED, RC_ACCESS_DENIED));
}

// Asks about a file in use, and on retry or all turns the destination to a temporary name. The
// caller still gets RS_ANSWER_RETRY and opens again, now under that name; rcCloseFile later puts
// ownLl back and registers the replacement for the reboot.
int rcHandleInUseCallBack(RestObj* obj, const RestoreSpec* spec, rcState* st) {
  (void)spec;
  setDest(obj, st);
  RestStatusInfo* si = obj->statusInfo;
  if (si == nullptr) return RC_FILE_IN_USE;
  si->inUse = 1;
  // An earlier answer of all is applied without asking again.
  int answer = si->replaceAnswer == RS_REPLACE_ALL ? RS_ANSWER_ALL
                                                   : rsNotify(obj, RS_MSG_ACCESS_DENIED, RC_ACCESS_DENIED);
  if (answer == RS_ANSWER_RETRY || answer == RS_ANSWER_ALL) si->replaceAtReboot = 1;
  const int rc = accessAnswer(obj, st, answer);
  // A tempLl already set means the name was turned before, so a second call for the same object
  // does not make a temporary name of a temporary name.
  if (si->replaceAtReboot && si->tempLl == nullptr && st->destSpec != nullptr) {
    // The file in use stays; the restored one is written beside it and
    // takes its place at the next reboot.
    fileSpec* d = st->destSpec;
    (void)fioObjectSink::setNormalAttributes(d);
    // A copy is needed because fmSetLl below replaces d->ll, and the own name is still used for
    // ownLl and the trace.
    const std::u16string own(d->ll);
    const qsChar* path = fmGetPathName(d);
    std::u16string temp;
    if (path == nullptr || psGetAccessibleTempName(path, own.c_str() + (own.empty() ? 0 : 1), 1, &temp) != 0) {
      si->replaceAtReboot = 0;
      return RC_FILE_IN_USE;
    }
    // Saved before the name changes; without it rcCloseFile could not find the way back to the
    // file's own name.
    si->ownLl = mpStrDup(d->memPool, own.c_str());
    if (fmSetLl(d, temp.c_str()) != 0 || si->ownLl == nullptr) {
      si->replaceAtReboot = 0;
      return RC_NO_MEMORY;
    }
    si->tempLl = d->ll;
    TRACEW(TR_RESTORE,
           u"rcHandleInUseCallBack():\n   Restoring '%s' -> '%s'\n   File will be replaced at system reboot.\n",
           own.c_str(), d->ll);
    // The temporary name is written as a new file.
    setOpenKind(obj, st, RS_OPEN_OVERWRITE, false);
  }
  return rc;
}

int rcFileExists(RestObj* obj, const RestoreSpec* spec, rcState* st) {
  (void)spec;
  setDest(obj, st);
  const int answer = rsNotify(obj, RS_MSG_FILE_EXISTS, RC_FILE_EXISTS);
  switch (answer) {
    case RS_ANSWER_REPLACE:
      setOpenKind(obj, st, RS_OPEN_OVERWRITE, false);
      st->fileGood = 1;
      // RC_OK here means replace; openLoop turns it into another open with the kind just set.
      return RC_OK;
    case RS_ANSWER_SKIP:
      st->existingSkipped = 1;
      return RC_SKIP_OBJECT;
    case RS_ANSWER_ALL:
      // All stands for RS_REPLACE_YES here, not RS_REPLACE_ALL: the open kind is the plain
      // overwrite, so a file that refuses writing can still bring up the access-denied prompt.
      setReplace(obj, RS_REPLACE_YES);
      setOpenKind(obj, st, RS_OPEN_OVERWRITE, true);
      if (obj->statusInfo != nullptr) obj->statusInfo->replaceAnswer = RS_REPLACE_YES;
      st->fileGood = 1;
      return RC_OK;
    case RS_ANSWER_NONE:
      setReplace(obj, RS_REPLACE_NO);
      setOpenKind(obj, st, RS_OPEN_CREATE, true);
      if (obj->statusInfo != nullptr) obj->statusInfo->replaceAnswer = 0;
      st->existingSkipped = 1;
      return RC_SKIP_OBJECT;
    case RS_ANSWER_STOP:
      return RS_ANSWER_STOP;
    default:
      st->existingSkipped = 1;
      return RC_SKIP_OBJECT;
  }
}

// Code is the error shown to the user, disk or quota full. Only openLoop acts on a returned retry
// by opening again; failStep, where data was already being written, turns it into a skip of the
// object.
int rcDiskFull(RestObj* obj, const RestoreSpec* spec, rcState* st, int code) {
  setDest(obj, st);
  const int answer = rsNotify(obj, RS_MSG_DISK_FULL, code);
  switch (answer) {
    case RC_DISK_FULL:
      return RC_DISK_FULL;
    case RS_ANSWER_RETRY:
      // With an object set name in the request a retry is not granted: the object fails with the
      // code it came with.
      if (spec != nullptr && spec->objSetName != nullptr && spec->objSetName[0] != 0) {
        st->fileGood = 0;
        return code;
      }
      return RS_ANSWER_RETRY;
    case RS_ANSWER_SKIP_OBJECT:
      rcAbandonFile(st);
      st->fileGood = 0;
      return RC_SKIP_OBJECT;
    case RS_ANSWER_STOP:
      st->fileGood = 0;
      return RS_ANSWER_STOP;
    case RC_QUOTA_FULL:
      return RC_QUOTA_FULL;
    default:
      st->fileGood = 0;
      return RC_SKIPPED;
  }
}

int rcReopenCallback(Sess* sess, int kind, void* word, const qsChar* text) {
  (void)sess;
  auto* obj = static_cast<RestObj*>(word);
  // Kinds 1 to 5 map onto consecutive messages: 1 gives RS_MSG_REOPEN_FIRST, 5 gives that plus 4.
  // Other kinds go on without a prompt.
  if (obj == nullptr || kind < 1 || kind > 5) return RS_ANSWER_GO_ON;
  RestStatusInfo* si = obj->statusInfo;
  const qsChar* saved = si != nullptr ? si->objectText : nullptr;
  if (si != nullptr) si->objectText = text;
  const int answer = rsNotify(obj, RS_MSG_REOPEN_FIRST + kind - 1, 0);
  // The text is lent for this one call; putting the earlier pointer back keeps the status info
  // from holding it afterwards.
  if (si != nullptr) si->objectText = saved;
  return answer;
}

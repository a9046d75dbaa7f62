// Retrieving objects and receiving their data verbs.
#include "restore/rp_retrieve.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/hl_open.h"
#include "restore/rc_write.h"
#include "restore/rest_list.h"
#include "restore/rest_obj.h"
#include "restore/restore_spec.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_data_verbs.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"
#include "session/verbs/data_verb_format.h"
#include "trace/verb_codes.h"

// Builds the spec an entry is written to; the caller owns it and gets null on failure. destSpec,
// or else srcSpec, serves as the template, and its three name parts are then replaced by those of
// the entry, so just the remaining fields come from the template.
fileSpec* getDestFileSpec(const RestListEntry* entry, const RestoreSpec* spec) {
  const fileSpec* from = spec->destSpec != nullptr ? spec->destSpec : spec->srcSpec;
  fileSpec* out = from != nullptr ? fmFileSpecDup(from) : fmNewFileSpec(entry->destFs, entry->destHl, entry->destLl);
  if (out == nullptr) return nullptr;
  if (fmSetFs(out, entry->destFs) != 0 || fmSetHl(out, entry->destHl) != 0 || fmSetLl(out, entry->destLl) != 0) {
    fmDeleteFileSpec(out);
    return nullptr;
  }
  fmSetFsID(out, entry->fsID);
  return out;
}

// Lends dest to the status record for the reports that follow. The record does not own it: whoever
// deletes dest has to clear destSpec first, as dropCurrent() and reportFailed() do.
void rpFillStatusInfo(const RestoreSpec* spec, RestObj* obj, const RestListEntry* entry, fileSpec* dest) {
  (void)spec;
  (void)entry;
  RestStatusInfo* si = obj->statusInfo;
  if (si == nullptr) return;
  si->destSpec = dest;
  si->replaceAnswer = obj->globalData != nullptr ? obj->globalData->replaceFile.load() : si->replaceAnswer;
  si->sess = obj->sessP;
}

namespace {

bool isDataVerb(uint32_t code) {
  return code == VB_Data || code == VB_ExtData || code == VB_FramedData || code == VB_PartialObjData;
}

// A new stream of the same object: the stream header and key state start
// again; the output stays open.
void newStream(rcState* st, Crypto** crypto) {
  // The old cipher state belongs to the stream that ended. If it or fdbReady stayed, the first
  // bytes of the new stream would be taken for data instead of for a header.
  delete_Crypto(*crypto);
  *crypto = nullptr;
  st->endSeen = 0;
  st->fdbHave = 0;
  st->fdbPartial = 0;
  st->fdbReady = 0;
  st->fdb = rcStreamHeader{};
  st->compressed = 0;
  st->keyState = RC_KEY_UNCHECKED;
  st->cipherStarted = 0;
  st->dataOffset = 0;
}

// Where the answer's objects are: the first entry to do with the id.
int findEntry(RestListEntry** entries, uint32_t count, uint64_t id) {
  // Entries already done are passed over. If an id is listed twice, its second begin therefore
  // finds the second entry, and a begin for an object that is finished finds nothing and counts as
  // a protocol break.
  for (uint32_t i = 0; i < count; ++i) {
    const RestListEntry* e = entries[i];
    if (e->done == 0 && (uint64_t{e->objId[1]} << 32 | e->objId[0]) == id) return static_cast<int>(i);
  }
  return -1;
}

uint64_t entryId(const RestListEntry* e) { return uint64_t{e->objId[1]} << 32 | e->objId[0]; }

// The object being received. entry points into the caller's list, while dest and crypto are owned
// here and released by dropCurrent(). While skip is set, the object's data verbs are still
// received but not handed to the writer.
struct Current {
  RestListEntry* entry = nullptr;
  fileSpec* dest = nullptr;
  bool dataStarted = false;
  bool skip = false;
  Crypto* crypto = nullptr;
};

// Ends the object in hand, whether finished or not. Both borrowed copies of dest, in the status
// record and in st, are cleared before it is deleted. entry is left alone: the caller resets it,
// or still needs it to set done.
void dropCurrent(RestObj* obj, rcState* st, Current* c) {
  rcAbandonFile(st);
  delete_Crypto(c->crypto);
  c->crypto = nullptr;
  if (obj->statusInfo != nullptr && obj->statusInfo->destSpec == c->dest) obj->statusInfo->destSpec = nullptr;
  st->destSpec = nullptr;
  if (c->dest != nullptr) fmDeleteFileSpec(c->dest);
  c->dest = nullptr;
  c->dataStarted = false;
  c->skip = false;
}

// The object's data verb (or the end verb that flushes it) to the writer.
int writeData(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, uint32_t code, uint8_t* verb,
              uint32_t len) {
  rcSetVerb(st, code, verb, len);
  // The first data verbs carry the stream header, and the transformer can be set up once that is
  // complete. An end verb does not start this step; it goes straight to the writer.
  if (!rcHeaderReady(st) && isDataVerb(code)) {
    int rc = rcInitDataTransformer(st, obj, &c->crypto, obj->keyRing);
    // done is not set here; the end verb of the object does that when it finds skip set.
    if (rc == RC_DATA_SKIPPED) {
      c->skip = true;
      return RC_OK;
    }
    if (rc == RC_SKIP_OBJECT) {
      TRACE(TR_RESTORE, "File skipped by user\n");
      c->skip = true;
      return RC_OK;
    }
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "error %d From rcInitDataTransformer.\n", rc);
      return rc;
    }
    // The header may be spread over several verbs. Until it is complete there is nothing to write,
    // and the next data verb comes back to this step.
    if (!rcHeaderReady(st)) return RC_OK;
  }
  int rc = rcWriteFile(obj, spec, st, c->crypto, obj->keyRing);
  if (rc == RC_FINISHED) rc = RC_OK;
  // A prompt's skip skips the rest of this object's data only.
  if (rc == RC_SKIPPED || rc == RC_SKIP_OBJECT) {
    // done is set at once and not left to the end verb, so that the object is not asked for again
    // if the batch fails before that verb arrives.
    c->skip = true;
    if (c->entry != nullptr) c->entry->done = 1;
    rc = RC_OK;
  }
  return rc;
}

}  // namespace

// Receives verbs until the transaction ends or result is no longer RC_OK, and takes each object
// from its begin verb through the data verbs to its end verb. endSeen tells the caller whether
// anything is left to read. broken separates a breach of the protocol from other failures, since
// the code in result may be the same for both.
int ReceiveAndProcessVerbs(RestoreSpec* spec, RestListEntry** entries, RestObj* obj, rcState* st,
                           uint32_t count, uint32_t* index, bool* endSeen, bool* broken) {
  Sess* sess = obj->sessP;
  Current c;
  int result = RC_OK;
  *endSeen = false;
  bool protocol = false;
  auto breaks = [&] {
    protocol = true;
    return RC_SYSTEM_ERROR;
  };
  while (result == RC_OK && !*endSeen) {
    uint8_t* verb = nullptr;
    int rc = sessRecvVerb(sess, &verb);
    // A failed receive or a null verb ends the loop without setting protocol, unlike a verb that
    // arrives but cannot be read.
    if (rc != RC_OK || verb == nullptr) {
      result = rc != RC_OK ? rc : RC_SYSTEM_ERROR;
      break;
    }
    cuDataVerb v{};
    if ((rc = cuReadDataVerb(verb, verbLength(verb), &v)) != RC_OK) {
      protocol = true;
      result = rc;
      break;
    }
    switch (v.code) {
      case VB_BeginObjData:
      case VB_BeginObjDataEnhanced:
      case VB_ObjectInsNorm: {
        // An object that ended properly has reset c.entry, so an entry with data started or a file
        // open means that its end verb did not come.
        if (c.entry != nullptr && (c.dataStarted || st->fileHandle != nullptr)) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: a new object began before the end of the last one\n");
          result = breaks();
          // This leaves the switch alone; the loop then stops because result is no longer RC_OK.
          // The other error cases below work the same way.
          break;
        }
        dropCurrent(obj, st, &c);
        const int at = findEntry(entries, count, v.objId);
        if (at < 0) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: the server began object %llu, which was not asked for\n",
                static_cast<unsigned long long>(v.objId));
          result = breaks();
          break;
        }
        *index = static_cast<uint32_t>(at);
        c.entry = entries[at];
        c.dest = getDestFileSpec(c.entry, spec);
        if (c.dest == nullptr) {
          result = RC_NO_MEMORY;
          break;
        }
        rcBeginObject(st, c.dest, c.entry->attrib);
        rpFillStatusInfo(spec, obj, c.entry, c.dest);
        if (v.code == VB_BeginObjDataEnhanced) {
          bool hasKey = false;
          rc = cuTakeObjectKey(sess, v.keyField, v.keyFieldLen, st->transparentKey, RS_KEY_CHARS, &hasKey);
          if (rc != RC_OK) {
            result = rc;
            break;
          }
          st->transparentOn = hasKey ? 1 : 0;
        }
        if (obj->mode == RP_TYPE_RESTORE && rpAloneType(c.entry)) {
          result = RC_RETRY;
          break;
        }
        c.dataStarted = true;
        c.skip = false;
        // Once the user said skip all, an existing file is kept unasked.
        if (obj->globalData != nullptr && obj->globalData->replaceFile.load() == RS_REPLACE_NO &&
            (c.entry->attrib.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR &&
            fioCheckFileAccess(c.dest, FIO_ACCESS_EXIST) == 0) {
          // The server sends the data regardless. With skip set, the data verbs pass without
          // effect and the end verb closes the object without marking it restored.
          c.skip = true;
          c.entry->done = 1;
        }
        break;
      }
      case VB_MigrBeginData:
        c.dataStarted = true;
        break;
      case VB_Data:
      case VB_ExtData:
      case VB_FramedData:
      case VB_PartialObjData:
        // Data for a skipped object, or with no object begun, is dropped without an error.
        if (c.entry != nullptr && c.dataStarted && !c.skip)
          result = writeData(obj, spec, st, &c, v.code, verb, v.length);
        break;
      case VB_StreamMarker:
        // The writer gets the marker while the old header and key state still hold; newStream()
        // resets them after that. In the reverse order the rest of the old stream would meet an
        // empty state.
        if (c.entry != nullptr && c.dataStarted && !c.skip && v.markerType == STREAM_MARKER_NEW_STREAM) {
          result = writeData(obj, spec, st, &c, v.code, verb, v.length);
          if (result == RC_OK) newStream(st, &c.crypto);
        }
        break;
      case VB_EndObjData:
      case VB_EndFramedData: {
        // An end with abortReason 0 has to name the current object. With a reason set the id is
        // not compared, but there must still be an object in hand.
        if (c.entry == nullptr || (v.abortReason == 0 && v.objId != entryId(c.entry))) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: an end of object %llu that is not the current one\n",
                static_cast<unsigned long long>(v.objId));
          result = breaks();
          break;
        }
        // The end verb goes through the writer too, so that data it still holds reaches the file
        // before the close. An aborted object is left out, as its file is abandoned below.
        if (c.dataStarted && !c.skip && v.abortReason == 0) result = writeData(obj, spec, st, &c, v.code, verb, v.length);
        if (result == RC_OK && v.abortReason != 0) {
          result = v.abortReason;
          rcAbandonFile(st);
          // An empty file has no data to send, so this reason together with a size of 0 is not a
          // failure: the file is created here and then passes through the success path below.
          if (v.abortReason == RC_ABORT_NO_DATA && c.entry->attrib.fileSize == 0) {
            rc = rcCreateZeroLengthFile(obj, spec, st);
            result = rc == RS_ANSWER_GO_ON ? RC_OK : rc;
            if (result == RC_SKIPPED || result == RC_SKIP_OBJECT) {
              c.entry->done = 1;
              result = RC_OK;
              c.skip = true;
            }
          }
        }
        if (result == RC_OK && !c.skip) {
          if (st->fileHandle != nullptr) {
            rc = rcCloseFile(obj, st);
            if (rc == RC_DISK_FULL || rc == RC_FILE_TOO_LARGE || rc == RC_QUOTA_FULL) {
              const int a = rcDiskFull(obj, spec, st, rc == RC_QUOTA_FULL ? RC_QUOTA_FULL : RC_DISK_FULL);
              result = a == RS_ANSWER_RETRY || a == RC_SKIP_OBJECT || a == RS_ANSWER_GO_ON ? RC_OK : a;
              c.entry->done = 1;
              dropCurrent(obj, st, &c);
              c.entry = nullptr;
              break;
            }
            result = rc;
          }
          if (result == RC_OK) {
            // done says that the entry needs no further request, restored that it succeeded.
            // Skipped and failed objects get done alone.
            c.entry->done = 1;
            c.entry->restored = 1;
            const int a = obj->mode == 3 ? RS_ANSWER_GO_ON : rsNotify(obj, RS_MSG_RESTORED, 0);
            if (a != RS_ANSWER_GO_ON) result = a;
          }
        } else if (result == RC_OK && c.skip) {
          c.entry->done = 1;
        }
        // These errors concern one object. After the report the batch goes on if the answer allows
        // it: access denied on the second of five objects still lets the third arrive.
        if (result == RC_ACCESS_DENIED || result == RC_INVALID_NAME || result == RC_CASE_ALIAS) {
          const int a = rsNotify(obj, RS_MSG_FAILED, result);
          c.entry->done = 1;
          result = a == RS_ANSWER_GO_ON ? RC_OK : a;
        }
        // With an error still in result, c.entry stays set, because the check after the loop needs
        // it to mark the object as done.
        if (result == RC_OK) {
          dropCurrent(obj, st, &c);
          c.entry = nullptr;
        }
        break;
      }
      case VB_MigrEndData:
        TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: migrated objects are not restored by this client\n");
        result = breaks();
        break;
      case VB_Confirm:
        result = cuConfirmResp(sess, 1);
        break;
      case VB_EndTxn:
        *endSeen = true;
        // endSeen is set before the vote is looked at, so after an abort rpRetrieveOneObj() does
        // not wait for a second end of the transaction.
        if (v.vote == TXN_VOTE_ABORT) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: the server aborted the retrieve, reason %u\n", unsigned{v.abortReason});
          // A reason of 0 would read as RC_OK, so an abort without a reason gets a code of its
          // own.
          result = v.abortReason != 0 ? int{v.abortReason} : int{RC_TXN_ABORT_NO_REASON};
          if (v.abortReason == RC_ABORT_NO_DATA && c.entry != nullptr) c.entry->done = 1;
        }
        break;
      case VB_ObjectSetInsNorm:
        break;
      default:
        TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: message 20345, unexpected verb 0x%x\n", v.code);
        result = breaks();
        break;
    }
  }
  if (c.entry != nullptr && (result == RC_SKIP_OBJECT || result == RC_WRITE_FAILED || result == RC_CORRUPT_BLOCK ||
                             result == RC_STREAM_NOT_CREATED))
    c.entry->done = 1;
  // A partly written object never keeps a real name.
  dropCurrent(obj, st, &c);
  if (broken != nullptr) *broken = protocol;
  return result;
}

// Asks for all the entries in one transaction and receives them. count must be at least 1, because
// entries[0] is read for the mount setting, and that one value then holds for the whole batch.
int rpRetrieveOneObj(RestoreSpec* spec, RestListEntry** entries, uint32_t count, RestObj* obj, bool* broken) {
  if (broken != nullptr) *broken = false;
  Sess* sess = obj->sessP;
  rcState st;
  rcPrepareState(obj, spec, &st);
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  std::vector<uint64_t> ids(count);
  for (uint32_t i = 0; i < count; ++i) ids[i] = entryId(entries[i]);
  const uint8_t repository = obj->mode == RP_TYPE_RESTORE ? REPOS_BACKUP : REPOS_ARCHIVE;
  const uint8_t mountWait = entries[0]->waitForMounts != 0 ? 2 : 1;
  if (spec->backupSetToken != 0)
    rc = cuObjRtrvEnhanced(sess, ids.data(), count, repository, mountWait, spec->backupSetToken);
  else
    rc = cuObjRtrv(sess, ids.data(), count, repository, mountWait);
  if (rc != RC_OK) return rc;
  uint32_t index = 0;
  bool endSeen = false;
  rc = ReceiveAndProcessVerbs(spec, entries, obj, &st, count, &index, &endSeen, broken);
  // After a positive code the session still works and the rest of the answer has to be read, or it
  // would be taken for the reply to the next request. A negative code means the session itself
  // broke. An error while reading the rest replaces the first one.
  if (rc != RC_OK && !endSeen && rc > 0) {
    const int drained = cuRecvUntilEndTxn(sess);
    if (drained != RC_OK) rc = drained;
  }
  return rc;
}

int rpHandleMountWait(RestObj* obj, int result) {
  (void)result;
  // mountState holds both the setting and the last answer. In these two states the user is asked
  // and the answer becomes the new state; a state such as RC_MOUNT_NO_PROMPT is kept from object
  // to object and used without asking.
  if (obj->mountState == RC_MOUNT_PROMPT || obj->mountState == RC_MOUNT_WAIT_ALL) {
    obj->mountState = rsNotify(obj, RS_MSG_MOUNT, RC_ABORT_MOUNT_NEEDED);
  }
  switch (obj->mountState) {
    case RS_ANSWER_STOP:
      return RS_ANSWER_STOP;
    case RC_MOUNT_PROMPT:
    case RC_MOUNT_NO_PROMPT: {
      const int a = rsNotify(obj, RS_MSG_MOUNT_WAITING, 0);
      return a == RS_ANSWER_GO_ON ? RC_MOUNT_RETRY : a;
    }
    case RC_MOUNT_WAIT_ALL:
    case RC_MOUNT_SKIP_OBJECT: {
      const int a = rsNotify(obj, RS_MSG_FAILED, RC_SKIP_OBJECT);
      return a == RS_ANSWER_GO_ON ? RC_SKIPPED : a;
    }
    case RC_MOUNT_SKIP_ALL:
      return RC_MOUNT_RETRY;
    default:
      // An answer not listed above sets the state back to prompting, so the next mount asks again.
      obj->mountState = RC_MOUNT_PROMPT;
      return RC_MOUNT_RETRY;
  }
}

namespace {

// Message type 4 with rc for the entry; 0 for go on, else the answer.
int reportFailed(RestObj* obj, RestoreSpec* spec, RestListEntry* entry, int rc) {
  // dest may be null if the copy failed; the report is made all the same, just without a
  // destination.
  fileSpec* dest = getDestFileSpec(entry, spec);
  rpFillStatusInfo(spec, obj, entry, dest);
  const int a = rsNotify(obj, RS_MSG_FAILED, rc);
  obj->statusInfo->destSpec = nullptr;
  if (dest != nullptr) fmDeleteFileSpec(dest);
  return a == RS_ANSWER_GO_ON ? RC_OK : a;
}

bool in(int rc, std::initializer_list<int> codes) {
  for (int c : codes)
    if (rc == c) return true;
  return false;
}

}  // namespace

// Requests one object and sorts the result: some codes go back as they are, some are reported
// first and return the user's answer, and some count as finished. RC_RETRY is left to
// rpRestoreOneObjBounded(), which calls again.
int rpRestoreOneObj(RestObj* obj, RestoreSpec* spec, RestListEntry* entry) {
  RestListEntry* batch[1] = {entry};
  bool broken = false;
  int rc = rpRetrieveOneObj(spec, batch, 1, obj, &broken);
  // Tested before the lists, because a verb that could not be read may bring a code that also
  // stands in one of them.
  if (broken) return RC_SYSTEM_ERROR;
  if (in(rc, {1, 3, 4, 6, 7, 8, 10, 11, 12, 13, 15, RC_ABORT_BY_CLIENT, RC_FILE_NOT_FOUND, RC_DISK_FULL,
              RC_NOT_DIRECTORY, 127, RC_RETRY, 645}))
    return rc;
  if (in(rc, {2, RC_CRYPTO_FAILED, RC_CRYPTO_LOAD_FAILED, RC_KEY_PROMPT_NOT_ALLOWED})) {
    const int a = reportFailed(obj, spec, entry, rc);
    return rc == RC_KEY_PROMPT_NOT_ALLOWED ? RC_OK : a;
  }
  if (rc == RC_ABORT_MOUNT_NEEDED) {
    const int a = rpHandleMountWait(obj, rc);
    if (a == RC_MOUNT_RETRY) {
      // Changes the next request: rpRetrieveOneObj() then passes 2 instead of 1 as the mount
      // setting. RC_RETRY makes the bounded loop send it.
      entry->waitForMounts = 1;
      TRACE(TR_RESTORE, "rpRestoreOneObj(): message 21771, waiting for a mount\n");
      return RC_RETRY;
    }
    if (a != RC_SKIPPED) return a;
    return reportFailed(obj, spec, entry, RC_SKIPPED);
  }
  // No message is sent here. RC_ACCESS_DENIED and RC_CASE_ALIAS, for instance, can already have
  // been reported at the end verb.
  if (in(rc, {0, RC_ABORT_NO_DATA, 105, RC_ACCESS_DENIED, 107, 109, 110, 112, 116, 117, 118, 119, 122, 128, 129,
              130, 137, 150, 164, RC_WRITE_FAILED, RC_FILE_TOO_LARGE, 176, RC_DIR_NOT_EMPTY, RC_QUOTA_FULL,
              RC_CASE_ALIAS}))
    return RC_OK;
  if (rc == RC_ABORT_DATA_UNAVAILABLE) {
    fileSpec* dest = getDestFileSpec(entry, spec);
    rpFillStatusInfo(spec, obj, entry, dest);
    const int a = rsNotify(obj, RS_MSG_DATA_UNAVAILABLE, rc);
    obj->statusInfo->destSpec = nullptr;
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (in(rc, {RC_FILE_EXISTS, RC_SKIPPED, RC_SKIP_OBJECT, 167, RC_CORRUPT_BLOCK, 204, 209, 236, RC_STREAM_NOT_CREATED,
              RC_INVALID_NAME, RC_KEY_MISMATCH, RC_DATA_SKIPPED, RC_KEY_UNVERIFIED_DATA, RC_UNKNOWN_ENCRYPTION})) {
    return reportFailed(obj, spec, entry, rc);
  }
  if (rc == 180) {
    const int a = rsNotify(obj, RS_MSG_OBJECT_NOTE, 0);
    return a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (rc == RC_EXCLUDED) {
    reportFailed(obj, spec, entry, rc);
    return RC_OK;
  }
  return rc;
}

int rpRestoreOneObjBounded(RestObj* obj, RestoreSpec* spec, RestListEntry* entry) {
  int rc = RC_OK;
  for (int attempt = 0;; ++attempt) {
    rc = rpRestoreOneObj(obj, spec, entry);
    if (rc != RC_RETRY && rc != RC_MOUNT_RETRY) break;
    // The test follows the request, so a limit of 3 allows attempts 0 to 3, four requests in all.
    // Without it, an object that keeps answering RC_RETRY would hold the loop forever.
    if (attempt == RP_MAX_OBJECT_RETRIES) {
      TRACE(TR_RESTORE, "rpRestoreOneObj(): the object was asked for %d times: given up with %d\n",
            RP_MAX_OBJECT_RETRIES + 1, rc);
      rc = reportFailed(obj, spec, entry, rc);
      break;
    }
  }
  // Set whatever the outcome, so that no later pass over the list asks for the object again.
  entry->done = 1;
  return rc;
}

// Tries the whole batch in one request first. If that fails with a code that may concern a single
// object, the entries not yet done are requested one by one, so that one bad object does not cost
// the others. Codes that concern the whole operation go straight back.
int rpRetrieveObjects(RestObj* obj, RestoreSpec* spec, RestListEntry** entries, uint32_t count) {
  bool broken = false;
  int rc = rpRetrieveOneObj(spec, entries, count, obj, &broken);
  bool retryEach = false;
  if (rc == RC_OK) return RC_OK;
  if (broken) return RC_SYSTEM_ERROR;  // the server broke the protocol: the request ends
  if (in(rc, {1, 3, 6, 7, 8, 11, 12, 13, RC_ABORT_BY_CLIENT, RC_NOT_DIRECTORY})) return rc;
  if (rc < 0) return rc;                 // the session broke: re-opened by the caller
  if (in(rc, {2, 4, RC_ABORT_NO_DATA, RC_ABORT_MOUNT_NEEDED, 10, RC_ABORT_DATA_UNAVAILABLE, 15, 105, RC_ACCESS_DENIED,
              107, RC_FILE_EXISTS, 109, 110, RC_DISK_FULL, 116, 117, 118, 119, 122, 127, 128, 129, 130, 137,
              RC_RETRY, 150, 164, RC_WRITE_FAILED, RC_FILE_TOO_LARGE, 176, RC_DIR_NOT_EMPTY, RC_QUOTA_FULL, 645,
              RC_CASE_ALIAS})) {
    retryEach = true;
  } else if (in(rc, {RC_SKIPPED, 167, RC_CORRUPT_BLOCK, 204, 209, 236, RC_STREAM_NOT_CREATED, RC_INVALID_NAME,
                     RC_KEY_MISMATCH, RC_KEY_UNVERIFIED_DATA, RC_UNKNOWN_ENCRYPTION, RC_SKIP_OBJECT})) {
    // The object in hand when the batch failed is done with the report.
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i]->done == 0) {
        entries[i]->done = 1;
        const int a = reportFailed(obj, spec, entries[i], rc);
        if (a != RC_OK) return a;
        break;
      }
    retryEach = true;
  } else if (rc == RC_EXCLUDED) {
    reportFailed(obj, spec, entries[0], rc);
    return RC_OK;
  } else if (in(rc, {RC_KEY_PROMPT_NOT_ALLOWED, RC_CRYPTO_FAILED, RC_CRYPTO_LOAD_FAILED})) {
    const int a = reportFailed(obj, spec, entries[0], rc);
    return a;
  } else {
    return rc;
  }
  if (!retryEach) return rc;
  for (uint32_t i = 0; i < count; ++i) {
    // Objects that the batch completed or skipped before it failed are not fetched twice.
    if (entries[i]->done != 0) continue;
    const int r = rpRestoreOneObjBounded(obj, spec, entries[i]);
    // The first result other than RC_OK, such as a stop by the user, ends the pass; the entries
    // after it stay undone.
    if (r != RC_OK) return r;
  }
  return RC_OK;
}

// Retrieving objects and receiving their data verbs.
#include "restore/control/rp_retrieve.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/hl_open.h"
#include "host/random_bytes.h"
#include "restore/control/rest_obj.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_subfile.h"
#include "restore/write/rc_write.h"
#include "restore/write/rp_writers.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_data_verbs.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"
#include "session/verbs/data_verb_format.h"
#include "trace/verb_codes.h"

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

// Where the answer's objects are: the first entry to do with the id that
// this answer has not begun yet.
int findEntry(RestListEntry** entries, uint32_t count, uint64_t id, const std::vector<char>& taken) {
  for (uint32_t i = 0; i < count; ++i) {
    const RestListEntry* e = entries[i];
    if (taken[i] == 0 && e->done == 0 && (uint64_t{e->objId[1]} << 32 | e->objId[0]) == id) return static_cast<int>(i);
  }
  return -1;
}

uint64_t entryId(const RestListEntry* e) { return uint64_t{e->objId[1]} << 32 | e->objId[0]; }

bool in(int rc, std::initializer_list<int> codes) {
  for (int c : codes)
    if (rc == c) return true;
  return false;
}

// The codes that end the request rather than one object: the user's stop,
// the server's refusals of the transaction as a whole, a disk full the user
// chose to stop at, no memory. A session that broke answers a negative
// code (re-opened by the caller), a server that broke the protocol is told
// apart by the caller. Every other code is the object's own: it is
// reported and the restore goes on.
bool endsTheRequest(int rc) {
  return rc < 0 || in(rc, {1, 3, 4, 6, 7, 8, 10, RC_ABORT_NO_SPACE, RC_ABORT_NO_SPACE_LIST, 13, 15, RC_ABORT_BY_CLIENT,
                           RC_NO_MEMORY, RC_DISK_FULL, 127, RC_RETRY, RC_DIFF_REBUILD_FAILED});
}

struct Current {
  RestListEntry* entry = nullptr;
  fileSpec* dest = nullptr;
  // A component of a subfile pair: the file's final name (dest names the
  // working file the component is written to).
  fileSpec* finalDest = nullptr;
  bool dataStarted = false;
  bool skip = false;
  Crypto* crypto = nullptr;
};

void dropCurrent(RestObj* obj, rcState* st, Current* c) {
  obj->objectInHand = nullptr;
  rcAbandonFile(st);
  delete_Crypto(c->crypto);
  c->crypto = nullptr;
  if (obj->statusInfo != nullptr && obj->statusInfo->destSpec == c->dest) obj->statusInfo->destSpec = nullptr;
  st->destSpec = nullptr;
  if (obj->statusInfo != nullptr && c->finalDest != nullptr && obj->statusInfo->destSpec == c->finalDest)
    obj->statusInfo->destSpec = nullptr;
  if (c->dest != nullptr) fmDeleteFileSpec(c->dest);
  c->dest = nullptr;
  if (c->finalDest != nullptr) fmDeleteFileSpec(c->finalDest);
  c->finalDest = nullptr;
  st->subfileRec = nullptr;
  c->dataStarted = false;
  c->skip = false;
}

// The object's data verb (or the end verb that flushes it) to the writer.
int writeData(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, uint32_t code, uint8_t* verb,
              uint32_t len) {
  rcSetVerb(st, code, verb, len);
  if (!rcHeaderReady(st) && isDataVerb(code)) {
    int rc = rcInitDataTransformer(st, obj, &c->crypto, obj->keyRing);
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
    if (!rcHeaderReady(st)) return RC_OK;
  }
  int rc = rcWriteFile(obj, spec, st, c->crypto, obj->keyRing);
  if (rc == RC_FINISHED) rc = RC_OK;
  // A prompt's skip skips the rest of this object's data only, as does a
  // failure reported with the answer to go on.
  if (rc == RC_SKIPPED || rc == RC_SKIP_OBJECT || (rc == RC_OK && st->gaveUp != 0)) {
    c->skip = true;
    if (c->entry != nullptr) c->entry->done = 1;
    rc = RC_OK;
  }
  return rc;
}

// A component of a subfile pair: written to its working file, its final
// name checked. A component that cannot be (no pair of the list, a final
// name refused) is told of and its data skipped, never written as the
// file; one of a pair declined or failed already is passed over. 0 or the
// user's stop.
int beginSubfilePart(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, RestListEntry* entry) {
  const int rc = rcSubfileRedirect(obj, spec, st, entryId(entry), c->dest, &c->finalDest);
  if (obj->statusInfo != nullptr && c->finalDest != nullptr) obj->statusInfo->destSpec = c->finalDest;
  if (rc == RC_OK) return RC_OK;
  c->skip = true;
  entry->done = 1;
  if (rc == RS_ANSWER_STOP) return RS_ANSWER_STOP;
  if (rc == RC_SKIP_OBJECT) return RC_OK;
  entry->reported = 1;
  const int a = rsNotify(obj, RS_MSG_FAILED, rc);
  return a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
}

// The object's start once the answer named it: its destination, record
// and key taken, an existing file kept unasked (and told) once the user
// said skip all. 0 or the user's stop.
int beginObject(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, RestListEntry* entry, fileSpec* dest,
                const qsChar* key, bool keyVerb, bool hasKey) {
  c->entry = entry;
  c->dest = dest;
  obj->objectInHand = entry;
  rcBeginObject(st, c->dest, entry->attrib);
  rpFillStatusInfo(spec, obj, entry, c->dest);
  if (keyVerb) {
    std::memcpy(st->transparentKey, key, sizeof st->transparentKey);
    st->transparentOn = hasKey ? 1 : 0;
  }
  c->dataStarted = true;
  c->skip = false;
  if (entry->delta != 0) return beginSubfilePart(obj, spec, st, c, entry);
  if (obj->globalData != nullptr && obj->globalData->replaceFile.load() == RS_REPLACE_NO &&
      (entry->attrib.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR && fioCheckFileAccess(c->dest, FIO_ACCESS_EXIST) == 0) {
    c->skip = true;
    entry->done = 1;
    // Told as the restore list tells of an existing file it leaves out, so
    // that the file is counted skipped. Nothing is asked: the answer is
    // the replace mode's.
    (void)rsNotify(obj, RS_MSG_FILE_EXISTS, RC_FILE_EXISTS);
  }
  return RC_OK;
}

// A data verb or stream marker of the object in hand.
int objectVerb(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, const cuDataVerb& v, uint8_t* verb) {
  if (c->entry == nullptr || !c->dataStarted || c->skip) return RC_OK;
  if (v.code == VB_StreamMarker) {
    if (v.markerType != STREAM_MARKER_NEW_STREAM) return RC_OK;
    const int rc = writeData(obj, spec, st, c, v.code, verb, v.length);
    if (rc == RC_OK) newStream(st, &c->crypto);
    return rc;
  }
  return writeData(obj, spec, st, c, v.code, verb, v.length);
}

// The object in hand could not be finished (rc, as rcCloseFile gave it:
// its data or its name could not be written): nothing of it is left. A
// full disk is asked about, any other code reported unless it was (a write
// failure is, by rcCloseFile), as the object asked for again would fail
// the same way. The object is then done with and the answer goes on (0),
// or the user's stop (101, or 111 at the full disk) is returned.
int closeFailed(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, int rc, bool* ended) {
  int a = RS_ANSWER_GO_ON;
  if (rc == RC_DISK_FULL || rc == RC_FILE_TOO_LARGE || rc == RC_QUOTA_FULL) {
    a = rcDiskFull(obj, spec, st, rc == RC_QUOTA_FULL ? RC_QUOTA_FULL : RC_DISK_FULL);
  } else if (c->entry->reported == 0) {
    a = rsNotify(obj, RS_MSG_FAILED, rc);
  }
  c->entry->done = 1;
  dropCurrent(obj, st, c);
  c->entry = nullptr;
  *ended = true;
  return a == RS_ANSWER_STOP || a == RC_DISK_FULL ? a : int{RC_OK};
}

// The end of the object in hand (EndObjData, EndFramedData): its last
// data written, the object closed, given its name and reported. *ended:
// the object is done with (the state ready for the next).
int endObject(RestObj* obj, RestoreSpec* spec, rcState* st, Current* c, const cuDataVerb& v, uint8_t* verb,
              bool* ended) {
  *ended = false;
  int result = RC_OK;
  if (c->dataStarted && !c->skip && v.abortReason == 0) result = writeData(obj, spec, st, c, v.code, verb, v.length);
  if (result == RC_OK && v.abortReason != 0) {
    result = v.abortReason;
    rcAbandonFile(st);
    if (v.abortReason == RC_ABORT_NO_DATA && c->entry->attrib.fileSize == 0) {
      const int rc = rcCreateZeroLengthFile(obj, spec, st);
      result = rc == RS_ANSWER_GO_ON ? RC_OK : rc;
      if (result == RC_SKIPPED || result == RC_SKIP_OBJECT) {
        c->entry->done = 1;
        result = RC_OK;
        c->skip = true;
      }
    }
  }
  if (result == RC_OK && !c->skip) {
    if (st->fileHandle != nullptr) result = rcCloseFile(obj, st);
    bool told = false;
    if (result == RC_OK && st->subfileRec != nullptr) {
      // A component: the file is told of once its pair stands at its name.
      bool placed = false;
      const int rc = rcSubfileFinish(obj, st, &placed);
      if (obj->statusInfo != nullptr && c->finalDest != nullptr) obj->statusInfo->destSpec = c->finalDest;
      told = !placed;
      if (rc != RC_OK) {
        c->entry->done = 1;
        c->entry->reported = 1;
        const int a = rsNotify(obj, RS_MSG_FAILED, rc);
        result = a == RS_ANSWER_STOP ? a : int{RC_OK};
        told = true;
        c->skip = true;
      }
    }
    if (result == RC_OK && !c->skip) {
      c->entry->done = 1;
      c->entry->restored = 1;
      const int a = obj->mode == 3 || told ? RS_ANSWER_GO_ON : rsNotify(obj, RS_MSG_RESTORED, 0);
      if (a != RS_ANSWER_GO_ON) result = a;
    }
  } else if (result == RC_OK && c->skip) {
    c->entry->done = 1;
  }
  // A file whose close failed, with data or without.
  if (result != RC_OK && result == st->closeRc) return closeFailed(obj, spec, st, c, result, ended);
  if (result == RC_ACCESS_DENIED || result == RC_INVALID_NAME || result == RC_CASE_ALIAS) {
    const int a = rsNotify(obj, RS_MSG_FAILED, result);
    c->entry->done = 1;
    result = a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (result == RC_OK) {
    dropCurrent(obj, st, c);
    c->entry = nullptr;
    *ended = true;
  }
  return result;
}

// What ends the object in hand when its answer ended with rc: a file that
// could not be written (reported already) is not asked for again. An
// object skipped with 159, a corrupt block or a stream that could not be
// made stays to do: the batch's settling reports it (the first object of
// the batch still to do) and marks it done; marked done here, the report
// would name the object after it, which would then never come.
void endedWith(Current* c, int result) {
  if (c->entry != nullptr && result == RC_WRITE_FAILED) c->entry->done = 1;
}

// An object of the answer that a writer writes (rp_writers.h): the same
// steps as the receiver's own, on the writer's restore object and state.
class RetrieveJob : public rpWriterJob {
 public:
  RetrieveJob(RestoreSpec* spec, RestListEntry* entry, fileSpec* dest, const qsChar* key, bool keyVerb, bool hasKey)
      : spec_(spec), entry_(entry), dest_(dest), keyVerb_(keyVerb), hasKey_(hasKey) {
    std::memcpy(key_, key, sizeof key_);
  }
  ~RetrieveJob() override {
    host::secureWipe(key_, sizeof key_);
    if (dest_ != nullptr) fmDeleteFileSpec(dest_);
  }
  // The answer ended without data for the object in hand: it is done.
  void doneWithoutData() { doneWithoutData_ = true; }

  int begin(RestObj* obj, rcState* st) override {
    rcPrepareState(obj, spec_, st);
    const int rc = beginObject(obj, spec_, st, &c_, entry_, dest_, key_, keyVerb_, hasKey_);
    dest_ = nullptr;  // the object's own now
    return rc;
  }
  int verb(RestObj* obj, rcState* st, uint32_t code, uint8_t* bytes, uint32_t length) override {
    cuDataVerb v{};
    if (int rc = cuReadDataVerb(bytes, length, &v)) return rc;
    if (code == VB_EndObjData || code == VB_EndFramedData) {
      bool ended = false;
      return endObject(obj, spec_, st, &c_, v, bytes, &ended);
    }
    return objectVerb(obj, spec_, st, &c_, v, bytes);
  }
  int end(RestObj* obj, rcState* st, int rc) override {
    if (rc != RP_JOB_DROPPED) endedWith(&c_, rc);
    if (doneWithoutData_ && c_.entry != nullptr) c_.entry->done = 1;
    // A partly written object never keeps a real name.
    dropCurrent(obj, st, &c_);
    c_.entry = nullptr;
    return rc == RP_JOB_DROPPED ? RC_OK : rc;
  }

 private:
  RestoreSpec* spec_;
  RestListEntry* entry_;
  fileSpec* dest_;
  qsChar key_[RS_KEY_CHARS] = {};
  bool keyVerb_, hasKey_;
  bool doneWithoutData_ = false;
  Current c_;
};

// Whether writers may take the object: a file of its own, written as any.
bool forWriters(const RestObj* obj, const RestListEntry* e) {
  return obj->writers != nullptr && obj->writers->started() && (e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE &&
         e->delta == 0 && e->base == 0 && (obj->mode == RP_TYPE_RESTORE || obj->mode == RP_TYPE_ARCHIVE);
}

}  // namespace

int ReceiveAndProcessVerbs(RestoreSpec* spec, RestListEntry** entries, RestObj* obj, rcState* st,
                           uint32_t count, uint32_t* index, bool* endSeen, bool* broken, rpRequestAhead* ahead) {
  Sess* sess = obj->sessP;
  rpWriterPool* pool = obj->writers != nullptr && obj->writers->started() ? obj->writers : nullptr;
  Current c;
  RetrieveJob* job = nullptr;  // the object in hand, when a writer has it
  RestListEntry* jobEntry = nullptr;
  uint64_t inHand = 0;         // the number of the object in hand (writers only)
  bool writerFailed = false;   // the result is a writer's
  std::vector<char> taken(count, 0);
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
        if (job != nullptr || (c.entry != nullptr && (c.dataStarted || st->fileHandle != nullptr))) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: a new object began before the end of the last one\n");
          result = breaks();
          break;
        }
        dropCurrent(obj, st, &c);
        c.entry = nullptr;
        const int at = findEntry(entries, count, v.objId, taken);
        if (at < 0) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: the server began object %llu, which was not asked for\n",
                static_cast<unsigned long long>(v.objId));
          result = breaks();
          break;
        }
        taken[at] = 1;
        *index = static_cast<uint32_t>(at);
        RestListEntry* entry = entries[at];
        fileSpec* dest = getDestFileSpec(entry, spec);
        if (dest == nullptr) {
          result = RC_NO_MEMORY;
          break;
        }
        qsChar key[RS_KEY_CHARS] = {};
        bool hasKey = false;
        const bool keyVerb = v.code == VB_BeginObjDataEnhanced;
        if (keyVerb) {
          rc = cuTakeObjectKey(sess, v.keyField, v.keyFieldLen, key, RS_KEY_CHARS, &hasKey);
          if (rc != RC_OK) {
            fmDeleteFileSpec(dest);
            result = rc;
            break;
          }
        }
        if (obj->mode == RP_TYPE_RESTORE && rpAloneType(entry)) {
          // Asked for again on its own.
          c.entry = entry;
          c.dest = dest;
          rcBeginObject(st, c.dest, entry->attrib);
          rpFillStatusInfo(spec, obj, entry, c.dest);
          host::secureWipe(key, sizeof key);
          result = RC_RETRY;
          break;
        }
        if (pool != nullptr) inHand = pool->number();
        if (forWriters(obj, entry)) {
          job = new RetrieveJob(spec, entry, dest, key, keyVerb, hasKey);
          jobEntry = entry;
          pool->submit(job, inHand);
        } else {
          if (pool != nullptr) pool->receiverObject(inHand, st);
          result = beginObject(obj, spec, st, &c, entry, dest, key, keyVerb, hasKey);
        }
        host::secureWipe(key, sizeof key);
        break;
      }
      case VB_MigrBeginData:
        if (job == nullptr) c.dataStarted = true;
        break;
      case VB_Data:
      case VB_ExtData:
      case VB_FramedData:
      case VB_PartialObjData:
      case VB_StreamMarker:
        if (job != nullptr) {
          if (v.code != VB_StreamMarker || v.markerType == STREAM_MARKER_NEW_STREAM)
            pool->append(job, v.code, verb, v.length, false);
        } else {
          result = objectVerb(obj, spec, st, &c, v, verb);
        }
        break;
      case VB_EndObjData:
      case VB_EndFramedData: {
        const RestListEntry* current = job != nullptr ? jobEntry : c.entry;
        if (current == nullptr || (v.abortReason == 0 && v.objId != entryId(current))) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: an end of object %llu that is not the current one\n",
                static_cast<unsigned long long>(v.objId));
          result = breaks();
          break;
        }
        if (job != nullptr) {
          pool->append(job, v.code, verb, v.length, true);
          job = nullptr;
          if (v.abortReason != 0) {
            // The server ended the object: what that does to the answer is
            // known before anything after it goes to a writer.
            pool->flush();
            pool->waitBefore(inHand + 1);
          }
          break;
        }
        bool ended = false;
        result = endObject(obj, spec, st, &c, v, verb, &ended);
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
        if (v.vote == TXN_VOTE_ABORT) {
          TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: the server aborted the retrieve, reason %u\n", unsigned{v.abortReason});
          result = v.abortReason != 0 ? int{v.abortReason} : int{RC_TXN_ABORT_NO_REASON};
          if (v.abortReason == RC_ABORT_NO_DATA) {
            if (job != nullptr) job->doneWithoutData();
            else if (c.entry != nullptr) c.entry->done = 1;
          }
        }
        break;
      case VB_ObjectSetInsNorm:
        break;
      default:
        TRACE(TR_RESTORE, "ReceiveAndProcessVerbs: message 20345, unexpected verb 0x%x\n", v.code);
        result = breaks();
        break;
    }
    // A writer's failure stops the answer where it would have stopped.
    uint64_t failedAt = 0;
    int failedRc = RC_OK;
    if (result == RC_OK && pool != nullptr && pool->failure(&failedAt, &failedRc)) {
      result = ahead != nullptr && failedAt <= ahead->earlierUpTo ? int{RP_EARLIER_ANSWER_FAILED} : failedRc;
      writerFailed = true;
    }
  }
  if (pool != nullptr) {
    // The object whose verbs stopped coming is dropped; the receiver's own
    // failure counts from where it stopped; the objects after the first
    // failure are dropped, those before it finish.
    if (job != nullptr) pool->cut(job);
    job = nullptr;
    uint64_t failedAt = 0;
    int failedRc = RC_OK;
    if (result != RC_OK && !writerFailed) pool->fail(c.entry != nullptr ? inHand : pool->number(), result);
    bool settled = true;
    if (pool->failure(&failedAt, &failedRc)) {
      pool->cancelAfter(failedAt);
    } else if (result == RC_OK && *endSeen && ahead != nullptr) {
      // The next answer is prepared while the writers finish this one's.
      pool->flush();
      if (ahead->send) ahead->sent = ahead->send();
      settled = !ahead->settleLater;
      ahead->unsettled = !settled;
    }
    if (settled) {
      pool->drain();
      if (pool->failure(&failedAt, &failedRc)) {
        if (ahead != nullptr && failedAt <= ahead->earlierUpTo) {
          // An earlier answer's object failed first: this answer is not
          // this batch's end; its objects not done are asked for again.
          ahead->earlierFailed = true;
          ahead->failedRc = failedRc;
          if (c.entry != nullptr) c.entry = nullptr;
          result = RP_EARLIER_ANSWER_FAILED;
        } else {
          // The object in hand is done with only when it is the one that failed.
          if (c.entry != nullptr && failedAt != inHand) c.entry = nullptr;
          result = failedRc;
          pool->clearFailure();
        }
      }
    }
  }
  endedWith(&c, result);
  // A partly written object never keeps a real name.
  dropCurrent(obj, st, &c);
  if (broken != nullptr) *broken = protocol;
  return result;
}

int rpSendRetrieve(RestoreSpec* spec, RestListEntry** entries, uint32_t count, RestObj* obj) {
  Sess* sess = obj->sessP;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  std::vector<uint64_t> ids(count);
  for (uint32_t i = 0; i < count; ++i) ids[i] = entryId(entries[i]);
  const uint8_t repository = obj->mode == RP_TYPE_RESTORE ? REPOS_BACKUP : REPOS_ARCHIVE;
  const uint8_t mountWait = entries[0]->waitForMounts != 0 ? 2 : 1;
  if (spec->backupSetToken != 0)
    return cuObjRtrvEnhanced(sess, ids.data(), count, repository, mountWait, spec->backupSetToken);
  return cuObjRtrv(sess, ids.data(), count, repository, mountWait);
}

int rpRetrieveOneObj(RestoreSpec* spec, RestListEntry** entries, uint32_t count, RestObj* obj, bool* broken,
                     rpRequestAhead* ahead, bool requested) {
  if (broken != nullptr) *broken = false;
  if (ahead != nullptr) ahead->sent = false;
  Sess* sess = obj->sessP;
  rcState st;
  rcPrepareState(obj, spec, &st);
  int rc = requested ? int{RC_OK} : rpSendRetrieve(spec, entries, count, obj);
  if (rc != RC_OK) return rc;
  uint32_t index = 0;
  bool endSeen = false;
  rc = ReceiveAndProcessVerbs(spec, entries, obj, &st, count, &index, &endSeen, broken, ahead);
  if (rc != RC_OK && !endSeen && rc > 0) {
    const int drained = cuRecvUntilEndTxn(sess);
    if (drained != RC_OK) rc = drained;
  }
  return rc;
}

int rpHandleMountWait(RestObj* obj, int result) {
  (void)result;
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
      obj->mountState = RC_MOUNT_PROMPT;
      return RC_MOUNT_RETRY;
  }
}

namespace {

// Message type 4 with rc for the entry, unless it was reported already;
// 0 for go on, else the answer.
int reportFailed(RestObj* obj, RestoreSpec* spec, RestListEntry* entry, int rc) {
  if (entry->reported != 0) return RC_OK;
  entry->reported = 1;
  fileSpec* dest = getDestFileSpec(entry, spec);
  rpFillStatusInfo(spec, obj, entry, dest);
  const int a = rsNotify(obj, RS_MSG_FAILED, rc);
  obj->statusInfo->destSpec = nullptr;
  if (dest != nullptr) fmDeleteFileSpec(dest);
  return a == RS_ANSWER_GO_ON ? RC_OK : a;
}

}  // namespace

int rpRestoreOneObj(RestObj* obj, RestoreSpec* spec, RestListEntry* entry) {
  RestListEntry* batch[1] = {entry};
  bool broken = false;
  int rc = rpRetrieveOneObj(spec, batch, 1, obj, &broken);
  if (broken) return RC_SYSTEM_ERROR;
  if (rc == RC_OK) return RC_OK;
  if (endsTheRequest(rc)) return rc;
  if (in(rc, {RC_NOT_FOUND, RC_CRYPTO_FAILED, RC_CRYPTO_LOAD_FAILED, RC_KEY_PROMPT_NOT_ALLOWED})) {
    const int a = reportFailed(obj, spec, entry, rc);
    return rc == RC_KEY_PROMPT_NOT_ALLOWED ? RC_OK : a;
  }
  if (rc == RC_ABORT_MOUNT_NEEDED) {
    // The dialogue speaks of this object; a skip there tells of it.
    fileSpec* dest = getDestFileSpec(entry, spec);
    rpFillStatusInfo(spec, obj, entry, dest);
    obj->objectInHand = entry;
    const int a = rpHandleMountWait(obj, rc);
    obj->objectInHand = nullptr;
    obj->statusInfo->destSpec = nullptr;
    if (dest != nullptr) fmDeleteFileSpec(dest);
    if (a == RC_MOUNT_RETRY) {
      entry->waitForMounts = 1;
      TRACE(TR_RESTORE, "rpRestoreOneObj(): message 21771, waiting for a mount\n");
      return RC_RETRY;
    }
    if (a != RC_SKIPPED) return a;
    return reportFailed(obj, spec, entry, RC_SKIPPED);
  }
  if (rc == RC_ABORT_DATA_UNAVAILABLE) {
    if (entry->reported != 0) return RC_OK;
    entry->reported = 1;
    fileSpec* dest = getDestFileSpec(entry, spec);
    rpFillStatusInfo(spec, obj, entry, dest);
    const int a = rsNotify(obj, RS_MSG_DATA_UNAVAILABLE, rc);
    obj->statusInfo->destSpec = nullptr;
    if (dest != nullptr) fmDeleteFileSpec(dest);
    return a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (rc == 180) {
    const int a = rsNotify(obj, RS_MSG_OBJECT_NOTE, 0);
    return a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (rc == RC_EXCLUDED) {
    reportFailed(obj, spec, entry, rc);
    return RC_OK;
  }
  // Any other code is the object's failure: reported where it failed, or
  // here, once; the restore goes on unless the user stops it.
  return reportFailed(obj, spec, entry, rc);
}

int rpRestoreOneObjBounded(RestObj* obj, RestoreSpec* spec, RestListEntry* entry) {
  int rc = RC_OK;
  for (int attempt = 0;; ++attempt) {
    rc = rpRestoreOneObj(obj, spec, entry);
    if (rc != RC_RETRY && rc != RC_MOUNT_RETRY) break;
    if (attempt == RP_MAX_OBJECT_RETRIES) {
      TRACE(TR_RESTORE, "rpRestoreOneObj(): the object was asked for %d times: given up with %d\n",
            RP_MAX_OBJECT_RETRIES + 1, rc);
      rc = reportFailed(obj, spec, entry, rc);
      break;
    }
  }
  // Under a session that broke the object is not settled: it goes again
  // after a re-open, or stays unreached.
  if (rc >= 0) entry->done = 1;
  return rc;
}

int rpRetrieveObjects(RestObj* obj, RestoreSpec* spec, RestListEntry** entries, uint32_t count,
                      rpRequestAhead* ahead, bool requested) {
  bool broken = false;
  int rc = rpRetrieveOneObj(spec, entries, count, obj, &broken, ahead, requested);
  if (rc == RC_OK) return RC_OK;
  if (ahead != nullptr && ahead->sent) {
    // Its batch is asked for again once this one is settled.
    ahead->sent = false;
    const int drained = cuRecvUntilEndTxn(obj->sessP);
    if (drained != RC_OK) return drained;
  }
  if (rc == RP_EARLIER_ANSWER_FAILED) return rc;
  return rpSettleFailedBatch(obj, spec, entries, count, rc, broken);
}

int rpSettleFailedBatch(RestObj* obj, RestoreSpec* spec, RestListEntry** entries, uint32_t count, int rc,
                        bool broken) {
  if (rc == RC_OK) return RC_OK;
  if (broken) return RC_SYSTEM_ERROR;  // the server broke the protocol: the request ends
  if (rc < 0) return rc;                 // the session broke: re-opened by the caller
  if (in(rc, {1, 3, 6, 7, 8, RC_ABORT_NO_SPACE, RC_ABORT_NO_SPACE_LIST, 13, RC_ABORT_BY_CLIENT, RC_NO_MEMORY})) return rc;
  if (in(rc, {RC_SKIPPED, RC_CREATE_REFUSED, RC_CORRUPT_BLOCK, RC_EFS_OPEN_FAILED, 209, RC_CRC_FAILED,
              RC_STREAM_NOT_CREATED, RC_INVALID_NAME,
              RC_KEY_MISMATCH, RC_KEY_UNVERIFIED_DATA, RC_UNKNOWN_ENCRYPTION, RC_SKIP_OBJECT, RC_EXCLUDED,
              RC_KEY_PROMPT_NOT_ALLOWED, RC_CRYPTO_FAILED, RC_CRYPTO_LOAD_FAILED})) {
    // The object in hand when the batch failed (the first still to do) is
    // done with the report.
    for (uint32_t i = 0; i < count; ++i)
      if (entries[i]->done == 0) {
        entries[i]->done = 1;
        const int a = reportFailed(obj, spec, entries[i], rc);
        if (a != RC_OK) return a;
        break;
      }
  }
  // The others are asked for alone (a code no object of the answer is
  // known to have failed with, a server that refused one object's data:
  // the object alone fails with it and is reported); an object reported
  // failed already is done with.
  for (uint32_t i = 0; i < count; ++i) {
    if (entries[i]->done != 0) continue;
    if (entries[i]->reported != 0) {
      entries[i]->done = 1;
      continue;
    }
    const int r = rpRestoreOneObjBounded(obj, spec, entries[i]);
    if (r != RC_OK) return r;
  }
  return RC_OK;
}

// Writing one restored object verb by verb: the stream header, the key
// check over held bytes, deciphering, expansion and the object sink.
#include "restore/write/rc_write.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/trace.h"
#include "common/util/lzw.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_sink.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/win_error.h"
#include "host/random_bytes.h"
#include "platform/os_util.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rp_writers.h"

namespace {

// LZW streams of restored objects are 12 bits wide at most.
constexpr uint32_t kExpandBits = 12;

bool isEndVerb(uint32_t type) {
  return type == RC_VERB_END_OBJ_DATA || type == RC_VERB_END_FRAMED_DATA ||
         type == RC_VERB_STREAM_MARKER;
}

bool isDirectory(const Attrib& a) { return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }

// The data of the current verb: behind its header, none in an end verb.
void positionData(rcState* st) {
  st->dataP = nullptr;
  st->dataLen = 0;
  if (st->verbP == nullptr || isEndVerb(st->verbType)) return;
  uint32_t at = st->verbType == RC_VERB_FRAMED_DATA ? RC_FRAMED_DATA_OFFSET
                : st->extHeader                     ? RC_EXT_HEADER_LEN
                                                    : RC_SHORT_HEADER_LEN;
  st->headerLen = at;
  if (st->verbLen <= at) return;
  st->dataP = st->verbP + at;
  st->dataLen = st->verbLen - at;
}

std::u16string text16(const qsChar* s) { return s == nullptr ? std::u16string() : std::u16string(s); }

// The key text an object is deciphered with.
const qsChar* currentKey(RestObj* obj, rcState* st) {
  if (st->transparentOn) return st->transparentKey;
  return obj->statusInfo != nullptr ? obj->statusInfo->encrKey : nullptr;
}

int holdBytes(rcState* st, const uint8_t* p, uint32_t n) {
  if (n == 0) return RC_OK;
  if (st->heldLen + n > st->heldCap) {
    const uint32_t cap = std::max<uint32_t>(st->heldLen + n, 2 * st->heldCap);
    auto* grown = static_cast<uint8_t*>(MEM_ALLOC(cap));
    if (grown == nullptr) return RC_NO_MEMORY;
    if (st->heldLen != 0) std::memcpy(grown, st->held, st->heldLen);
    if (st->held != nullptr) {
      host::secureWipe(st->held, st->heldCap);
      MEM_FREE(st->held);
    }
    st->held = grown;
    st->heldCap = cap;
  }
  std::memcpy(st->held + st->heldLen, p, n);
  st->heldLen += n;
  return RC_OK;
}

void freeHeld(rcState* st) {
  if (st->held != nullptr) {
    host::secureWipe(st->held, st->heldCap);
    MEM_FREE(st->held);
  }
  st->held = nullptr;
  st->heldLen = st->heldCap = 0;
}

// The sink's write of n bytes of the object stream, with the prompts of
// the file layer's refusals. A failed write leaves nothing of the object.
int writeOut(RestObj* obj, const RestoreSpec* spec, rcState* st, const uint8_t* p, uint32_t n) {
  if (n == 0) return RC_OK;
  if (st->fileHandle == nullptr) return RC_BAD_HANDLE;
  int rc = st->fileHandle->write(p, n);
  st->bytesWritten = rc == RC_OK ? n : 0;
  if (rc == RC_OK) return RC_OK;
  // The object cannot be resumed after a failed write: the sink dropped
  // what it had. A prompt may still stop the restore or skip the object.
  if (rc == RC_UNKNOWN_BLOCK && st->keyState == RC_KEY_UNVERIFIED) return RC_KEY_UNVERIFIED_DATA;
  if (rc == RC_ACCESS_DENIED) {
    rc = rcAccessDenied(obj, spec, st);
    if (rc == RS_ANSWER_RETRY || rc == RS_ANSWER_ALL || rc == RC_OK) rc = RC_SKIP_OBJECT;
  } else if (rc == RC_FILE_IN_USE) {
    rc = rcHandleInUseCallBack(obj, spec, st);
    if (rc == RS_ANSWER_RETRY || rc == RS_ANSWER_ALL || rc == RC_OK) rc = RC_SKIP_OBJECT;
  }
  return rc;
}

// Expands n bytes (none with last: the end of the data) into the write
// buffer and writes every full buffer; the expander keeps what it has not
// handed out yet.
int expandOut(RestObj* obj, const RestoreSpec* spec, rcState* st, const uint8_t* p, uint32_t n,
              bool last) {
  if (obj->expander == nullptr || obj->ioBuffer == nullptr) return RC_NO_MEMORY;
  if (n == 0 && !last) return RC_OK;  // a call without input would end the data
  if (n != 0) {
    for (;;) {
      uint32_t used = 0;
      int status = 0;
      int rc = cmExpandData(obj->expander, p, n, obj->ioBuffer, obj->ioBufferSize, &used, &status);
      if (rc != RC_OK) return rc;
      st->cmStatus = static_cast<uint32_t>(status);
      if (status == CM_NEED_INPUT) break;
      st->actSize = used;
      int a = rsNotify(obj, RS_MSG_PROGRESS, 0, used, 0, 0, 2);
      if (a == RC_SKIP_OBJECT) return RC_SKIPPED;
      if (a != RS_ANSWER_GO_ON) return a;
      if ((rc = writeOut(obj, spec, st, obj->ioBuffer, used)) != 0) return rc;
    }
  }
  if (!last) return RC_OK;
  TRACE(TR_RESTORE, "rcWriteFile(): process the residual data.\n");
  for (;;) {
    uint32_t used = 0;
    int status = 0;
    // No input marks the end; a real address goes with it, as the expander
    // copies from it (zero bytes) before it looks at the length.
    static const uint8_t kNone = 0;
    int rc = cmExpandData(obj->expander, &kNone, 0, obj->ioBuffer, obj->ioBufferSize, &used, &status);
    if (rc == RC_FINISHED) return RC_OK;
    if (rc != RC_OK) return rc;
    st->cmStatus = static_cast<uint32_t>(status);
    if (status != CM_OUTPUT_FULL) return RC_COMPRESS_CORRUPT;  // the expander asked for more after the end
    st->actSize = used;
    int a = rsNotify(obj, RS_MSG_PROGRESS, 0, used, 0, 0, 2);
    if (a == RC_SKIP_OBJECT) return RC_SKIPPED;
    if (a != RS_ANSWER_GO_ON) return a;
    if ((rc = writeOut(obj, spec, st, obj->ioBuffer, used)) != 0) return rc;
  }
}

// The open of step 2 with its prompts: 0 once open.
int openLoop(RestObj* obj, const RestoreSpec* spec, rcState* st) {
  st->notDone = 1;
  st->fileGood = 0;
  int a = rsNotify(obj, RS_MSG_PROGRESS, 0);
  if (a != RS_ANSWER_GO_ON) return a;
  int rc = RC_OK;
  bool inUseAsked = false;
  do {
    a = rsNotify(obj, RS_MSG_OBJECT_START, 0);
    if (a != RS_ANSWER_GO_ON) return a;
    rc = rcOpenForRestore(obj, spec, st, nullptr, 0);
    switch (rc) {
      case RC_ACCESS_DENIED:
      case RC_ACCESS_DENIED_NET:
        rc = rcAccessDenied(obj, spec, st);
        break;
      case RC_FILE_EXISTS:
        rc = rcFileExists(obj, spec, st);
        if (rc == RC_OK) rc = RS_ANSWER_RETRY;  // replace: open again, overwriting
        break;
      case RC_DISK_FULL:
      case RC_FILE_TOO_LARGE:
        rc = rcDiskFull(obj, spec, st, RC_DISK_FULL);
        break;
      case RC_QUOTA_FULL:
        rc = rcDiskFull(obj, spec, st, RC_QUOTA_FULL);
        break;
      case RC_FILE_IN_USE:
        if (inUseAsked && obj->statusInfo->inUse && obj->statusInfo->replaceAtReboot) break;
        inUseAsked = true;
        rc = rcHandleInUseCallBack(obj, spec, st);
        break;
      case RC_NOT_DIRECTORY:
      case RC_OPEN_FAILED_OTHER:
      case RC_DIR_NOT_EMPTY:
        (void)rsNotify(obj, RS_MSG_FAILED, rc);
        break;
      case RC_OPEN_FAILED_NAME:
      case RC_NAME_TOO_LONG:
      case RC_FULL_NAME_TOO_LONG:
      case RC_CREATE_REFUSED:
        (void)rsNotify(obj, RS_MSG_FAILED, rc);
        rc = RC_ACCESS_DENIED;
        break;
      default:
        break;
    }
  } while (rc == RS_ANSWER_RETRY);
  st->openKind = 0;
  rcApplyReplace(obj);
  if (rc == RC_NOT_DIRECTORY) {
    if (!(isDirectory(st->attrib) && obj->mode != RP_TYPE_ARCHIVE)) {
      rc = RC_SKIPPED;
      st->existingSkipped = 1;
    }
  } else if (rc == RC_SKIPPED) {
    st->existingSkipped = 1;
  }
  if (rc != RC_OK) return rc;
  st->notDone = 0;
  st->fileGood = 1;
  st->needOpen = 0;
  return 0;
}

// Ciphers n held or received bytes; *out is the state's data buffer.
int decipher(RestObj* obj, rcState* st, Crypto* crypto, const uint8_t* p, uint32_t n, bool last,
             const uint8_t** out, uint32_t* outLen) {
  if (!st->cipherStarted) {
    const qsChar* key = currentKey(obj, st);
    if (key == nullptr || key[0] == 0) return RC_KEY_PROMPT_NOT_ALLOWED;
    if (int rc = crypto->encDataInitW(0, key)) return rc;
    st->cipherStarted = 1;
  }
  const uint32_t need = n + static_cast<uint32_t>(crypto->getBlockSize());
  // One buffer per call, sized for this data.
  if (st->dataBuf != nullptr) {
    MEM_FREE(st->dataBuf);
    st->dataBuf = nullptr;
  }
  st->dataBuf = static_cast<uint8_t*>(MEM_ALLOC(need == 0 ? 1 : need));
  if (st->dataBuf == nullptr) return RC_NO_MEMORY;
  uint32_t got = 0;
  static const uint8_t kNone = 0;  // the cipher copies from its input even when empty
  int rc = crypto->encData(last ? 1 : 0, p != nullptr ? p : &kNone, n, st->dataBuf, &got);
  if (rc != RC_OK) {
    TRACE(TR_RESTORE, "encData() failed, rc = %d\n", rc);
    return rc;
  }
  if (last && crypto->encDataTerm() != 0) return RC_SYSTEM_ERROR;
  *out = st->dataBuf;
  *outLen = got;
  return RC_OK;
}

// The outcome of a failed step: the failure prompt and what it answers.
int failStep(RestObj* obj, const RestoreSpec* spec, rcState* st, int rc) {
  if (rc == RC_FINISHED) return RC_OK;
  TRACE(TR_RESTORE, "rcWriteFile(): message 22209, rc = %d\n", rc);
  if (st->keyState == RC_KEY_UNVERIFIED &&
      (rc == RC_UNKNOWN_BLOCK || rc == RC_NOT_COMPRESSED || rc == RC_COMPRESS_CORRUPT)) {
    rc = RC_KEY_UNVERIFIED_DATA;
  }
  switch (rc) {
    case RC_SKIPPED:
    case RC_SKIP_OBJECT:
      rcAbandonFile(st);
      st->fileGood = 0;
      st->notDone = 1;
      return rc;
    case RC_DISK_FULL:
    case RC_QUOTA_FULL: {
      const int r = rcDiskFull(obj, spec, st, rc);
      rcAbandonFile(st);
      st->fileGood = 0;
      st->notDone = 1;
      return r == RS_ANSWER_RETRY ? RC_SKIP_OBJECT : r;
    }
    case RC_NOT_COMPRESSED:
      TRACE(TR_RESTORE, "rcWriteFile(): message 22207\n");
      st->compressed = 0;
      break;
    case RC_COMPRESS_TOO_WIDE:
      TRACE(TR_RESTORE, "rcWriteFile(): message 22208\n");
      break;
    case RC_INVALID_NAME:
    case RC_CASE_ALIAS:
      rcAbandonFile(st);
      st->fileGood = 0;
      st->notDone = 1;
      return rc;
    case RC_CORRUPT_BLOCK:
    case RC_STREAM_NOT_CREATED:
      rcAbandonFile(st);
      st->fileGood = 0;
      st->notDone = 1;
      return rc;
    default:
      break;
  }
  rcAbandonFile(st);
  st->fileGood = 0;
  st->notDone = 1;
  const int a = rsNotify(obj, RS_MSG_FAILED, rc);
  // The user's stop ends the restore; a key that does not fit, or data
  // that cannot be read under an unverified one, fails the object whatever
  // the answer.
  if (a == RS_ANSWER_STOP) return RS_ANSWER_STOP;
  if (rc == RC_KEY_MISMATCH || rc == RC_KEY_UNVERIFIED_DATA) return rc;
  if (a != RS_ANSWER_GO_ON) return rc;
  st->gaveUp = 1;
  return RC_OK;
}

// Keeps a copy of the key text an object is tried with; null clears it.
void useKey(RestStatusInfo* si, const qsChar* text) {
  host::secureWipe(si->usedKey, sizeof si->usedKey);
  si->encrKey = nullptr;
  if (text == nullptr || text[0] == 0) return;
  for (int i = 0; i < RS_KEY_CHARS - 1 && text[i] != 0; ++i) si->usedKey[i] = text[i];
  si->encrKey = si->usedKey;
}

// Held around a use of the key ring or a key prompt while writers run:
// one object at a time uses them (an object's own transparent key needs
// nothing shared).
std::unique_lock<std::mutex> sharedKeys(RestObj* obj) {
  if (obj->writers == nullptr) return {};
  return std::unique_lock<std::mutex>(obj->writers->keyLock());
}

// Before a key prompt while writers run: the objects before this one are
// asked first (keys let go meanwhile); true when they may have put keys on
// the ring since it was looked at.
bool othersAskedFirst(RestObj* obj, std::unique_lock<std::mutex>* keys) {
  return obj->writers != nullptr && obj->writers->awaitTurnToAsk(obj, keys);
}

// The key the user entered (message 84) goes onto the ring and is tried.
int takeEnteredKey(RestStatusInfo* si, KeyRingObj* keyRing) {
  if (si->keyText[0] == 0) return RC_KEY_PROMPT_NOT_ALLOWED;
  keySetKeyText(keyRing, si->keyText);
  host::secureWipe(si->keyText, sizeof si->keyText);
  const qsChar* key = keyAddKeyToRing(keyRing);
  if (key == nullptr) return RC_NO_MEMORY;
  useKey(si, key);
  return RC_OK;
}

}  // namespace

rcState::rcState() = default;
rcState::~rcState() { rcResetState(this); }

void rcResetState(rcState* st) {
  host::secureWipe(st->transparentKey, sizeof st->transparentKey);
  if (st->dataBuf != nullptr) MEM_FREE(st->dataBuf);
  st->dataBuf = nullptr;
  freeHeld(st);
  rcAbandonFile(st);
}

void rcPrepareState(RestObj* obj, const RestoreSpec* spec, rcState* st) {
  st->startClock = st->lastClock = host::steadyMicros();
  st->percent = 0;
  st->dataOffset = 0;
  st->fdbHave = 0;
  st->fdbPartial = 0;
  st->fdbReady = 0;
  st->noQuery = spec != nullptr ? spec->noQuery : 0;
  st->restart = spec != nullptr ? spec->restartRestore : 0;
  st->subfileBase = st->subfilePart = 0;
  st->transparentOn = 0;
  host::secureWipe(st->transparentKey, sizeof st->transparentKey);
  RestStatusInfo* si = obj != nullptr ? obj->statusInfo : nullptr;
  if (si == nullptr) return;
  si->replaceAnswer = obj->globalData != nullptr ? obj->globalData->replaceFile.load() : 0;
  si->sess = obj->sessP;
  si->ownLl = nullptr;
  si->tempLl = nullptr;
  si->inUse = 0;
  si->replaceAtReboot = 0;
  for (uint64_t& c : si->lanFree) c = 0;
}

void rcBeginObject(rcState* st, fileSpec* destSpec, const Attrib& attrib) {
  rcAbandonFile(st);
  freeHeld(st);
  // The last object's directory is kept only while it is still where the
  // root and its path reach: one moved away since (out of the destination,
  // say) gets nothing more, the object's directory is opened beneath the
  // root again.
  st->heldDir.keepIfInPlace();
  st->destSpec = destSpec;
  st->attrib = attrib;
  st->needOpen = 1;
  st->fileGood = 0;
  st->notDone = 1;
  st->gaveUp = 0;
  st->closeRc = RC_OK;
  st->openKind = 0;
  st->existingSkipped = 0;
  st->fdbHave = 0;
  st->fdbPartial = 0;
  st->fdbReady = 0;
  st->fdb = rcStreamHeader{};
  st->compressed = 0;
  st->keyState = RC_KEY_UNCHECKED;
  st->cipherStarted = 0;
  st->endSeen = 0;
  st->dataOffset = 0;
  st->subfileRec = nullptr;
  st->subfileBase = st->subfilePart = 0;
  st->startClock = st->lastClock = host::steadyMicros();
}

void rcSetVerb(rcState* st, uint32_t verbType, const uint8_t* verb, uint32_t verbLen) {
  st->verbType = verbType;
  st->verbP = verb;
  st->verbLen = verbLen;
  st->extHeader = verbType > 0xFF && verbType != RC_VERB_FRAMED_DATA ? 1 : 0;
  st->dataOffset = 0;
}

int rcNormaliseStreamHeader(const uint8_t raw[rcfdb::kLongLength], rcStreamHeader* out) {
  const uint8_t v = raw[rcfdb::kVersion];
  if (v != rcfdb::kVersion2 && v != rcfdb::kVersion3) {
    TRACE(TR_RESTORE, "trInitDataTransformer(): invalid fdb version: %d\n", v);
    return RC_UNKNOWN_BLOCK;
  }
  out->version = v;
  out->compression = raw[rcfdb::kCompression];
  out->encryption = raw[rcfdb::kEncryption];
  out->build = v == rcfdb::kVersion3 ? raw[rcfdb::kBuild] : 0;
  out->mod = v == rcfdb::kVersion3 ? raw[rcfdb::kMod] : 0;
  const uint8_t* c = raw + rcfdb::kCheck;
  out->check = v == rcfdb::kVersion3
                   ? getU32BE(c)
                   : static_cast<uint32_t>(c[0]) | static_cast<uint32_t>(c[1]) << 8 |
                         static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[3]) << 24;
  return RC_OK;
}

int rcInitDataTransformer(rcState* st, RestObj* obj, Crypto** crypto, KeyRingObj* keyRing) {
  if (crypto != nullptr) *crypto = nullptr;
  positionData(st);
  const uint8_t* p = st->dataP;
  uint32_t n = st->dataLen;
  st->dataOffset = 0;
  if (st->fdbReady) return RC_OK;
  if (st->fdbPartial) {
    if (n == 0) return RC_OK;  // nothing more of the header in this verb
    const uint32_t take = std::min<uint32_t>(rcfdb::kLongLength - st->fdbHave, n);
    std::memcpy(st->fdbRaw + st->fdbHave, p, take);
    st->fdbHave = static_cast<uint8_t>(st->fdbHave + take);
    st->dataOffset = take;
    if (st->fdbHave < rcfdb::kLongLength) return RC_OK;
    st->fdbPartial = 0;
  } else {
    if (n == 0) return RC_OK;  // nothing of the header yet
    if (!(p[0] & rcfdb::kMarkerBit)) {
      st->fdb = rcStreamHeader{};
      st->fdb.compression = p[0];
      st->compressed = p[0] != 0 ? 1 : 0;
      st->dataOffset = rcfdb::kShortLength;
      st->fdbReady = 1;
      TRACE(TR_RESTORE, "fdb: vers: %d, comp: %#2.2x, encr: %#2.2x, checksum: %#8.8x\n", 0,
            p[0], 0, 0);
      if (st->compressed) {
        if (obj->expander == nullptr || cmInitExpand(obj->expander, kExpandBits) != 0) return RC_NO_MEMORY;
        st->endOfData = 0;
      }
      return RC_OK;
    }
    if (n > 1 && p[1] != rcfdb::kVersion2 && p[1] != rcfdb::kVersion3) {
      TRACE(TR_RESTORE, "trInitDataTransformer(): invalid fdb version: %d\n", p[1]);
      return RC_UNKNOWN_BLOCK;
    }
    const uint32_t take = std::min<uint32_t>(rcfdb::kLongLength, n);
    std::memcpy(st->fdbRaw, p, take);
    st->fdbHave = static_cast<uint8_t>(take);
    st->dataOffset = take;
    if (take < rcfdb::kLongLength) {
      st->fdbPartial = 1;
      TRACE(TR_RESTORE,
            "rcInitDataTransformer: not enough data in buffer to initialize FDB; requesting more "
            "data. Have %d bytes.\n",
            static_cast<int>(take));
      return RC_OK;
    }
  }
  if (int rc = rcNormaliseStreamHeader(st->fdbRaw, &st->fdb)) return rc;
  st->fdbReady = 1;
  st->compressed = st->fdb.compression != 0 ? 1 : 0;
  if (st->fdb.build != 0) {
    TRACE(TR_RESTORE, "fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encr: %#2.2x, checksum: %#8.8x\n",
          st->fdb.version, st->fdb.build, st->fdb.mod, st->fdb.compression, st->fdb.encryption,
          st->fdb.check);
  } else {
    TRACE(TR_RESTORE, "fdb: vers: %d, comp: %#2.2x, encr: %#2.2x, checksum: %#8.8x\n",
          st->fdb.version, st->fdb.compression, st->fdb.encryption, st->fdb.check);
  }
  uint8_t cryptType = 0;
  if (st->fdb.encryption != 0) {
    cryptType = st->fdb.encryption == CRYPT_ALG_DES56    ? CRYPT_TYPE_DES
                : st->fdb.encryption == CRYPT_ALG_AES128 ? CRYPT_TYPE_AES
                                                         : 0;
    if (cryptType == 0 || (cryptoGetAvailableTypes() & cryptType) == 0) {
      TRACE(TR_RESTORE, "trInitDataTransformer(): invalid encryption type: %d\n", st->fdb.encryption);
      return RC_UNKNOWN_ENCRYPTION;
    }
  }
  if (st->compressed) {
    if (obj->expander == nullptr || cmInitExpand(obj->expander, kExpandBits) != 0) return RC_NO_MEMORY;
    st->endOfData = 0;
  }
  if (cryptType == 0) return RC_OK;
  RestStatusInfo* si = obj->statusInfo;
  if (!st->transparentOn) {
    auto keys = sharedKeys(obj);
    // The ring's first key; the key check tries the others.
    auto firstOfRing = [&] {
      KeyRingObj* walk = keyRing != nullptr ? keyCopyKeyRingObj(keyRing, obj->sessP) : nullptr;
      const qsChar* key = walk != nullptr ? keyGetKeyFromRing(walk) : nullptr;
      useKey(si, key);
      if (walk != nullptr) keyDeleteKeyRingObj(walk);
    };
    if (si->encrKey == nullptr) firstOfRing();
    if (si->encrKey == nullptr) {
      if (keyRing == nullptr || !keyRing->promptAllowed) return RC_KEY_PROMPT_NOT_ALLOWED;
      if (othersAskedFirst(obj, &keys)) firstOfRing();
    }
    if (si->encrKey == nullptr) {
      int a = rsNotify(obj, RS_MSG_OBJECT_START, 0);
      if (a != RS_ANSWER_GO_ON) return a;
      a = rsNotify(obj, RS_MSG_KEY_WAIT, 0);
      if (a != RS_ANSWER_GO_ON) {
        TRACE(TR_RESTORE, "error (%d) obtaining encryption key from notify function\n", a);
        return a;
      }
      if (int rc = takeEnteredKey(si, keyRing)) return rc;
    }
  } else {
    TRACE(TR_RESTORE, "Process transparent encryption key\n");
  }
  int rc = RC_OK;
  Crypto* c = new_Crypto(cryptType, &rc);
  if (c == nullptr) {
    TRACE(TR_RESTORE, "error %d creating encrypt object.\n", rc);
    return rc != RC_OK ? rc : RC_NO_MEMORY;
  }
  if (crypto != nullptr) {
    *crypto = c;
  } else {
    delete_Crypto(c);
  }
  return RC_OK;
}

namespace {

// Whether key deciphers the first ten of bytes (need of them are there) to
// the header's check value: 1 yes, 0 no, or a negative cipher code. The
// check runs on cipher, the object's own, when it has one (its stream is
// started again with the key that fits before the data is deciphered),
// else on one made for it.
int keyFits(rcState* st, Crypto* cipher, const qsChar* key, const uint8_t* bytes, uint32_t need) {
  int rc = RC_OK;
  Crypto* made = nullptr;
  if (cipher == nullptr) {
    const uint8_t type = st->fdb.encryption == CRYPT_ALG_DES56 ? CRYPT_TYPE_DES : CRYPT_TYPE_AES;
    made = new_Crypto(type, &rc);
    if (made == nullptr) {
      TRACE(TR_RESTORE, "error %d creating encrypt object.\n", rc);
      return rc != RC_OK ? -rc : -RC_NO_MEMORY;
    }
    cipher = made;
  }
  uint8_t plain[64];
  uint32_t got = 0;
  rc = cipher->encDataInitW(0, key);
  if (rc == RC_OK) rc = cipher->encData(0, bytes, need, plain, &got);
  if (made != nullptr) delete_Crypto(made);
  if (rc != RC_OK) return -rc;
  const int fits = got >= 10 && cryptoKeyCheckValue(plain, 10) == st->fdb.check ? 1 : 0;
  host::secureWipe(plain, sizeof plain);
  if (!fits) TRACE(TR_RESTORE, "CheckKeyValidity(): checksum data does not match.\n");
  return fits;
}

// Keys a user may enter for one object before it is given up.
constexpr int kMaxEnteredKeys = 3;

// CheckKeyValidity over the object's first length bytes, checked on
// cipher (null: on ciphers made for the check).
int checkKey(int* valid, int* unverified, RestObj* obj, rcState* st, KeyRingObj* keyRing, Crypto* cipher,
             const uint8_t* bytes, uint32_t length) {
  *valid = 0;
  *unverified = 0;
  const int block = st->fdb.encryption == CRYPT_ALG_DES56 ? 8 : 16;
  const uint32_t need = static_cast<uint32_t>(block) + 10;
  if (length < need) {
    TRACE(TR_RESTORE, "CheckKeyValidity: not enough data to perform checksum.\n");
    *valid = 1;
    *unverified = 1;
    return RC_OK;
  }
  RestStatusInfo* si = obj->statusInfo;
  if (st->transparentOn) {
    TRACE(TR_RESTORE, "CheckKeyValidity: for transparent encryption\n");
    const int f = keyFits(st, cipher, st->transparentKey, bytes, need);
    if (f < 0) return -f;
    if (f == 1) {
      *valid = 1;
      return RC_OK;
    }
    useKey(si, nullptr);
    return RS_ANSWER_GO_ON;
  }
  TRACE(TR_RESTORE, "CheckKeyValidity: for SAVE or PROMPT\n");
  auto keys = sharedKeys(obj);
  // The key the object was opened with, then every key of the ring, then
  // the keys the user enters.
  if (si->encrKey != nullptr) {
    const int f = keyFits(st, cipher, si->encrKey, bytes, need);
    if (f < 0) return -f;
    if (f == 1) {
      *valid = 1;
      return RC_OK;
    }
  }
  // 1 with the ring's key that fits in use, 0 when none does, or a
  // negative code.
  auto tryRing = [&]() -> int {
    if (keyRing == nullptr) return RC_OK;
    KeyRingObj* walk = keyCopyKeyRingObj(keyRing, obj->sessP);
    if (walk == nullptr) return -RC_NO_MEMORY;
    for (const qsChar* key = keyGetKeyFromRing(walk); key != nullptr; key = keyGetKeyFromRing(walk)) {
      const int f = keyFits(st, cipher, key, bytes, need);
      if (f != 0) {
        if (f == 1) {
          keySetKeyValid(walk);
          useKey(si, key);
        }
        keyDeleteKeyRingObj(walk);
        return f;
      }
    }
    keyDeleteKeyRingObj(walk);
    return RC_OK;
  };
  int f = tryRing();
  if (f == 0 && keyRing != nullptr && keyRing->promptAllowed && othersAskedFirst(obj, &keys)) f = tryRing();
  if (f < 0) return -f;
  if (f == 1) {
    *valid = 1;
    return RC_OK;
  }
  useKey(si, nullptr);
  for (int entered = 0; keyRing != nullptr && keyRing->promptAllowed && entered < kMaxEnteredKeys;
       ++entered) {
    int a = rsNotify(obj, RS_MSG_KEY_PROMPT, 0);
    if (a != RS_ANSWER_GO_ON) return a;
    a = rsNotify(obj, RS_MSG_KEY_WAIT, 0);
    if (a != RS_ANSWER_GO_ON) {
      TRACE(TR_RESTORE, "error (%d) obtaining encryption key from notify function\n", a);
      return a;
    }
    if (si->keyText[0] == 0) continue;
    if (int rc = takeEnteredKey(si, keyRing)) return rc;
    const int f = keyFits(st, cipher, si->encrKey, bytes, need);
    if (f < 0) return -f;
    if (f == 1) {
      keySetKeyValid(keyRing);
      *valid = 1;
      return RC_OK;
    }
    useKey(si, nullptr);
  }
  return RS_ANSWER_GO_ON;  // no key fits
}

}  // namespace

int CheckKeyValidity(int* valid, int* unverified, RestObj* obj, rcState* st, KeyRingObj* keyRing) {
  return checkKey(valid, unverified, obj, st, keyRing, nullptr, st->held, st->heldLen);
}

int rcWriteFile(RestObj* obj, const RestoreSpec* spec, rcState* st, Crypto* crypto,
                KeyRingObj* keyRing) {
  if (obj == nullptr || st == nullptr) return RC_INVALID_PARM;
  if (st->endSeen) return RC_OK;
  const bool endVerb = isEndVerb(st->verbType);
  positionData(st);
  const uint8_t* in = st->dataP != nullptr ? st->dataP + st->dataOffset : nullptr;
  uint32_t inLen = st->dataLen > st->dataOffset ? st->dataLen - st->dataOffset : 0;
  st->dataOffset = 0;
  const bool encrypted = crypto != nullptr && (st->fdb.encryption & rcfdb::kEncryptedBit) != 0;

  // 1. The key is checked before anything is opened or written.
  if (encrypted && st->keyState == RC_KEY_UNCHECKED) {
    const uint32_t need = static_cast<uint32_t>(crypto->getBlockSize()) + 10;
    // A verb that brings the check's bytes whole (an object's first mostly
    // does) is checked where it lies; fewer are held until there are
    // enough or the object ends.
    const bool inPlace = st->heldLen == 0 && inLen >= need;
    if (!inPlace) {
      if (int rc = holdBytes(st, in, inLen)) return rc;
      if (st->heldLen < need && !endVerb) return RC_OK;
    }
    int valid = 0, unverified = 0;
    int rc = checkKey(&valid, &unverified, obj, st, keyRing, crypto, inPlace ? in : st->held,
                      inPlace ? inLen : st->heldLen);
    if (rc != RC_OK && rc != RS_ANSWER_GO_ON) {
      st->notDone = 1;
      return rc;
    }
    if (!valid) {
      st->notDone = 1;
      st->fileGood = 0;
      freeHeld(st);
      (void)rsNotify(obj, RS_MSG_FAILED, RC_KEY_MISMATCH);
      return RC_KEY_MISMATCH;
    }
    st->keyState = unverified ? RC_KEY_UNVERIFIED : RC_KEY_VERIFIED;
    if (!inPlace) {
      in = st->held;
      inLen = st->heldLen;
    }
  }

  // 2. Open.
  if (st->needOpen) {
    int rc = openLoop(obj, spec, st);
    if (rc != RC_OK) {
      freeHeld(st);
      return rc;
    }
  }
  if (!st->fileGood) {
    freeHeld(st);
    return RC_OK;
  }
  // 4. A partial object: raw contents behind the framing's start.
  if (st->verbType == RC_VERB_PARTIAL_OBJ_DATA) TRACE(TR_RESTORE, "In PFR, calling fioPrepareForPFR\n");

  // 5. Progress: the verb's bytes and the microseconds since the last
  // progress of the object (or its start), which the status callback adds
  // up as the time the data took.
  const uint64_t now = host::steadyMicros();
  st->percent = static_cast<double>(now >= st->lastClock ? now - st->lastClock : 0);
  st->lastClock = now;
  int a = rsNotify(obj, RS_MSG_PROGRESS, 0, st->verbLen, 0, st->percent, st->compressed ? 3 : 1);
  if (a != RS_ANSWER_GO_ON) {
    freeHeld(st);
    return failStep(obj, spec, st, a == RC_SKIP_OBJECT ? RC_SKIPPED : a);
  }

  // 7. Deciphering.
  int rc = RC_OK;
  if (encrypted) {
    const uint8_t* plain = nullptr;
    uint32_t plainLen = 0;
    rc = decipher(obj, st, crypto, in, inLen, endVerb, &plain, &plainLen);
    freeHeld(st);
    if (rc != RC_OK) {
      // A short object whose padding does not check out was enciphered
      // under another key.
      if (st->keyState == RC_KEY_UNVERIFIED) rc = RC_KEY_MISMATCH;
      return failStep(obj, spec, st, rc);
    }
    in = plain;
    inLen = plainLen;
  }
  // 8 and 9. Writing, expanded when compressed. A stream whose header
  // says it ends with its check is not finished without it.
  if (st->fdb.mod >= rcfdb::kModChecked && st->fileHandle != nullptr) st->fileHandle->requireCheck();
  if (st->compressed) {
    rc = expandOut(obj, spec, st, in, inLen, endVerb);
  } else {
    rc = writeOut(obj, spec, st, in, inLen);
  }
  freeHeld(st);
  if (endVerb && rc == RC_OK) st->endSeen = 1;
  if (rc != RC_OK) return failStep(obj, spec, st, rc);
  return RC_OK;
}

namespace {

// The way an open treats what exists at the object's name.
uint8_t openKindOf(const RestObj* obj, const rcState* st) {
  return st->openKind != 0 ? st->openKind
         : obj->globalData != nullptr ? obj->globalData->openKind.load()
                                      : uint8_t{RS_OPEN_CREATE};
}

// The directory of a directory object, made with the missing ones above
// it. A symbolic link standing at its name (a link restored before, or put
// there since the backup) is an object of the user's like an existing
// file, never followed: the replace mode decides, as for a file, whether
// it is kept (159, told as a file kept under replace no; 108 to ask) or
// replaced (the link removed, the directory made; a directory object that
// is a link itself becomes one again when it is finished). A link or a
// file on the way above, or a file at the name: 126.
int makeDirectory(RestObj* obj, rcState* st, fileSpec* dest) {
  int rc = fioObjectSink::makeDirectory(dest);
  if (rc != RC_NOT_DIRECTORY || !fioObjectSink::linkAtName(dest)) return rc;
  if (obj->globalData != nullptr && obj->globalData->replaceFile.load() == RS_REPLACE_NO) {
    // Told as an existing file kept under the replace mode is, unasked.
    st->existingSkipped = 1;
    if (obj->statusInfo != nullptr) obj->statusInfo->destSpec = dest;
    (void)rsNotify(obj, RS_MSG_FILE_EXISTS, RC_FILE_EXISTS);
    return RC_SKIP_OBJECT;
  }
  if (openKindOf(obj, st) == RS_OPEN_CREATE) return RC_FILE_EXISTS;
  TRACEW(TR_RESTORE, u"rcOpenForRestore: the symbolic link '%s' is replaced by the directory restored\n",
         fmGetAccessFullName(dest));
  if (const uint32_t err = fioObjectSink::removeLinkAtName(dest)) {
    TRACE(TR_RESTORE, "rcOpenForRestore: the link was not removed, error %u\n", static_cast<unsigned>(err));
    return err == host::kErrAccessDenied ? int{RC_ACCESS_DENIED} : rc;
  }
  return fioObjectSink::makeDirectory(dest);
}

}  // namespace

int rcOpenForRestore(RestObj* obj, const RestoreSpec* spec, rcState* st, Attrib* outAttrib,
                     int attribFlag) {
  (void)attribFlag;
  if (st->destSpec == nullptr) return RC_INVALID_PARM;
  fileSpec* dest = st->destSpec;
  if (isDirectory(st->attrib)) {
    int rc = makeDirectory(obj, st, dest);
    if (rc == RC_NOT_DIRECTORY && outAttrib != nullptr) {
      const int g = fioGetAttrib(dest, outAttrib);
      if (g != 0)
        TRACE(TR_RESTORE,
              "rcOpenForRestore: Failed to fioGetAttrib, with return code %d, when rcOpenForRestore "
              "will return %d\n",
              g, rc);
    }
    if (rc != RC_OK) return rc;
  }
  (void)spec;
  std::unique_ptr<fioObjectSink> sink(new (std::nothrow) fioObjectSink(dest, &st->heldDir));
  if (sink == nullptr) return RC_NO_MEMORY;
  if (!isDirectory(st->attrib)) {
    // The sink takes the name and holds its directory open beneath the
    // root, once for the object: the checks, its look at the name and its
    // open of the file go through them.
    sink->target(dest);
    // The destination's own name decides: the sink writes beside it.
    const uint8_t kind = openKindOf(obj, st);
    const bool atReboot = obj->statusInfo != nullptr && obj->statusInfo->replaceAtReboot;
    // A name this restore has made a link to a restored file holds nothing
    // of the user's: no prompt for it.
    if (!atReboot && !sink->targetIsRestoredLink()) {
      if (kind == RS_OPEN_CREATE) {
        if (sink->targetExists()) return RC_FILE_EXISTS;
      } else {
        const int rc = sink->checkTargetWritable(kind == RS_OPEN_OVERWRITE_READONLY);
        if (rc == RC_ACCESS_DENIED || rc == RC_FILE_IN_USE || rc == RC_NOT_DIRECTORY) return rc;
      }
    }
  }
  rcAbandonFile(st);
  if (st->beforeLinkedFinish) sink->setBeforeLinkedFinish(st->beforeLinkedFinish);
  std::u16string hl = text16(dest->hl);
  if (isDirectory(st->attrib)) {
    // The directory itself: its parent's names, its own name last.
    std::u16string full = hl + text16(dest->ll);
    const size_t cut = full.find_last_of(u'\\');
    // The file space's root is there already; its stream (attributes,
    // named streams) is written to it as to any directory.
    const bool root = cut == std::u16string::npos || cut + 1 == full.size();
    hl = root ? std::u16string() : full.substr(0, cut);
    const int rc = sink->begin(hl, root ? std::u16string(1, u'\\') : full.substr(cut), st->attrib);
    if (rc != RC_OK) return rc;
  } else {
    const int rc = sink->begin(hl, text16(dest->ll), st->attrib);
    if (rc != RC_OK) return rc;
  }
  st->fileHandle = sink.release();
  return RC_OK;
}

void rcAbandonFile(rcState* st) {
  if (st->fileHandle == nullptr) return;
  st->fileHandle->abandon();
  delete st->fileHandle;
  st->fileHandle = nullptr;
}

int rcCloseFile(RestObj* obj, rcState* st) {
  st->closeRc = RC_OK;
  if (st->fileHandle == nullptr) return 0;
  int rc = st->fileHandle->finish();
  delete st->fileHandle;
  st->fileHandle = nullptr;
  RestStatusInfo* si = obj->statusInfo;
  if (rc == RC_OK && si != nullptr && si->replaceAtReboot && si->ownLl != nullptr && st->destSpec != nullptr) {
    const std::u16string temp = text16(fmGetFullName(st->destSpec));
    fmSetLl(st->destSpec, si->ownLl);
    const std::u16string own = text16(fmGetFullName(st->destSpec));
    const int r = psReplaceOnReboot(own.c_str(), temp.c_str());
    if (r == 0) rsSetRebootStatus(obj, RC_REPLACE_AT_REBOOT);
    si->replaceAtReboot = 0;
    rc = r;
  }
  st->closeRc = rc;
  if (rc == RC_WRITE_FAILED) {
    st->fileGood = 0;
    st->notDone = 1;
    if (rsNotify(obj, RS_MSG_FAILED, RC_WRITE_FAILED) == RS_ANSWER_STOP) return RS_ANSWER_STOP;
  }
  return rc;
}

void rcApplyReplace(RestObj* obj) {
  if (obj == nullptr || obj->globalData == nullptr) return;
  obj->globalData->openKind.store(rsOpenKindFor(obj->globalData->replaceFile.load()));
}

int rcCreateZeroLengthFile(RestObj* obj, const RestoreSpec* spec, rcState* st) {
  st->closeRc = RC_OK;
  int a = rsNotify(obj, RS_MSG_OBJECT_START, 0);
  if (a != RS_ANSWER_GO_ON) return a;
  if (isDirectory(st->attrib)) {
    int rc = makeDirectory(obj, st, st->destSpec);
    if (rc == RC_FILE_EXISTS) {
      rc = rcFileExists(obj, spec, st);
      if (rc == RC_OK) rc = makeDirectory(obj, st, st->destSpec);
      st->openKind = 0;
      rcApplyReplace(obj);
    }
    if (rc == RC_OK) {
      (void)FIOChgAttrib(st->destSpec, &st->attrib);
      return RS_ANSWER_GO_ON;
    }
    return rc;
  }
  // A file: opened and closed through the same steps as one with data.
  st->needOpen = 1;
  int rc = openLoop(obj, spec, st);
  if (rc != RC_OK) return rc;
  rc = rcCloseFile(obj, st);
  if (rc != RC_OK) return rc;
  return RS_ANSWER_GO_ON;
}

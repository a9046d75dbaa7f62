/*
 * Prepares one transaction item from a file spec, its attributes and the active options, then
 * settles whether it is encrypted and with which key. InitializeTxnItem comes first: it wipes the
 * item and fills in the attribute copy that FulfillKeyPasswordNeeds later reads its
 * include/exclude answer from. Both take that answer from fioSendRules and their settings from the
 * active option block. Memory the item points to comes from the caller's pool, except the key
 * text, which it merely refers to.
 */
#include "backup/txn/txn_item.h"

#include <cstring>

#include "backup/txn/txn_list.h"
#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/send_rules.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"

namespace {

// The two answers are used asymmetrically: compression is dropped just for an excluded object,
// while encryption needs an explicit include, so an object with neither answer may be compressed
// but is not encrypted.
constexpr int kMatchIncluded = 1;
constexpr int kMatchExcluded = 2;

// Without an active option block each option reads as 0, which selects the defaults below: DES, no
// generated key, mount wait 2.
int32_t optValue(int32_t optValues::*field) {
  optStruct* opt = optGetActiveOptions();
  return opt != nullptr ? opt->v.*field : 0;
}

// Both the option and the crypto library must offer AES; otherwise the callers fall back to the
// matching DES type.
bool aesWanted() {
  return optValue(&optValues::encryptiontype) == 1 &&
         (cryptoGetAvailableTypes() & CRYPT_TYPE_AES) != 0;
}

// The item type picks the backup or the archive copy group of the object's management class. Types
// not listed give 0 even when the class has copy groups.
uint8_t serializationOf(int32_t type, const Attrib& a) {
  const psMgmtClass* mc = a.mcEntry;
  if (mc == nullptr) return 0;
  switch (type) {
    case TXN_BACKUP_FILE: case TXN_BACKUP_DIR: case TXN_BACKUP_OTHER:
    case TXN_BACKUP_FILE_VARIANT:
      return mc->backupCG != nullptr ? mc->backupCG->serialization : 0;
    case TXN_ARCHIVE_FILE: case TXN_ARCHIVE_DESCR_24: case TXN_ARCHIVE_DESCR_FILE:
    case TXN_ARCHIVE_DESCR_28: case TXN_ARCHIVE_DIR: case TXN_ARCHIVED_DIR:
      return mc->archiveCG != nullptr ? mc->archiveCG->serialization : 0;
    default:
      return 0;
  }
}

}  // namespace

// A failure after the node is obtained leaves the item in the list, partly filled; *out is written
// on success alone.
int InitializeTxnItem(qsLinkedList* items, int32_t index, int pool, int32_t type, fileSpec* spec,
                      const Attrib* attrib, const void* serverObjInfo, size_t infoSize,
                      int32_t inserterValue, uint32_t archObjIdHi, uint32_t archObjIdLo,
                      int32_t newMgmtClass, const qsChar* archDescription, uint32_t sizeHi,
                      uint32_t sizeLo, uint8_t compression, TBTxn** out) {
  if (items == nullptr || spec == nullptr || attrib == nullptr) return RC_INVALID_PARM;
  TBTxn* item = nullptr;
  if (qsListNode* n = items->getAt(items, index); n != nullptr) {
    item = static_cast<TBTxn*>(items->getData(items, n));
  } else {
    // A new node goes to the tail, whatever index was asked for.
    item = static_cast<TBTxn*>(mpAlloc(pool, sizeof(TBTxn)));
    if (item == nullptr || items->addLast(items, item) == nullptr) return RC_NO_MEMORY;
  }
  // A reused node still holds its former item's pointers and results; the later steps set fields
  // selectively and rely on the rest being zero.
  std::memset(static_cast<void*>(item), 0, sizeof *item);

  item->type = type;
  item->attrib = *attrib;
  item->auditValue = optValue(&optValues::auditlogging);
  item->inserterValue = inserterValue;
  item->archObjIdHi = archObjIdHi;
  item->archObjIdLo = archObjIdLo;
  item->newMgmtClass = newMgmtClass;
  item->state = 1;
  item->encryptionType = TXN_ENCRYPT_NONE;
  if (archDescription != nullptr) {
    item->archDescription = mpStrDup(pool, archDescription);
    if (item->archDescription == nullptr) return RC_NO_MEMORY;
  }
  if (serverObjInfo != nullptr && infoSize != 0) {
    item->serverObjInfo = mpAlloc(pool, static_cast<int32_t>(infoSize));
    if (item->serverObjInfo == nullptr) return RC_NO_MEMORY;
    std::memcpy(item->serverObjInfo, serverObjInfo, infoSize);
  }

  // The statements' answers travel with the record (matched for this
  // object once, where it entered the backup, or here).
  if (compression != 0 && fioSendRules(spec, &item->attrib).compress == kMatchExcluded) {
    TRACEW(TR_COMPRESS, u"InitializeTxnItem: file (%s) excluded from compression.\n",
           psGetFileSpecName(spec));
    compression = 0;
  }

  item->objName = fmMPCopyFileSpec(pool, spec);
  if (item->objName == nullptr) return RC_NO_MEMORY;
  fmSetConnection(item->objName, 0);
  // The copy refers to the request's key through the item; it keeps none.
  fmSetEncKeyText(item->objName, nullptr);

  // The high word must be tested too: 1024 bytes clears compression and 1025 keeps it, and so does
  // exactly 4 GiB (sizeHi 1, sizeLo 0), whose low word alone would look small.
  if (sizeHi == 0 && sizeLo <= TXN_COMPRESS_MIN_BYTES) compression = 0;
  const int32_t tapeWait = optValue(&optValues::tapeprompt) != 0 ? 1 : 2;
  switch (type) {
    case TXN_ARCHIVE_DELETE: case TXN_REBIND:
      item->compression = 0;
      item->mountWait = tapeWait;
      break;
    // Group set-up takes wait 2 even when the tape prompt option is on.
    case TXN_GROUP_SETUP:
      item->compression = 0;
      item->mountWait = 2;
      break;
    default:
      item->compression = compression;
      item->mountWait = tapeWait;
      break;
  }

  item->serialization = serializationOf(type, *attrib);
  // Applies to backed-up directories alone: a copy group value of 2 becomes 3, while 1, 3 and 4
  // pass unchanged.
  if (type == TXN_BACKUP_DIR && item->serialization == 2) item->serialization = 3;
  if (out != nullptr) *out = item;
  return RC_OK;
}

int FulfillKeyPasswordNeeds(Sess* sess, KeyRingObj** ring, fileSpec* spec, txnList* list,
                            const Attrib* /*attrib*/, TBTxn* item) {
  // Cleared before any return, so the caller can tell from null that there is no ring to delete.
  if (ring != nullptr) *ring = nullptr;
  const int match = fioSendRules(spec, &item->attrib).encrypt;
  if (match != kMatchIncluded) {
    item->encryptionType = TXN_ENCRYPT_NONE;
    if (match == kMatchExcluded)
      TRACEW(TR_ENCRYPT, u"FulfillKeyPasswordNeeds: file %s has been excluded for encryption\n",
             psGetFileSpecName(spec));
    return RC_OK;
  }

  const int32_t encryptKey = optValue(&optValues::encryptkey);
  // The generated key needs no ring, so this branch finishes before one is made and *ring stays
  // null.
  if (encryptKey == BA_ENCRYPTKEY_GENERATE) {
    if (sess == nullptr || !sessTestFuncMap(sess, BA_FUNC_GENERATED_KEY)) {
      TRACE(TR_ENCRYPT, "Encryption is not allowed.  Skipping...\n");
      item->encryptionType = TXN_ENCRYPT_NONE;
      return RC_GENKEY_NOT_ALLOWED;
    }
    // One text for the whole session: the item refers to it.
    item->key = sessGetString(sess, sessAttrId::genKeyPassword);
    item->encryptionType = aesWanted() ? TXN_ENCRYPT_AES_GENKEY : TXN_ENCRYPT_DES_GENKEY;
    TRACEW(TR_ENCRYPT,
           u"FulfillKeyPasswordNeeds: file %s has been included for transparent encryption\n",
           psGetFileSpecName(spec));
    return RC_OK;
  }

  TRACE(TR_ENCRYPT, "Encryption is allowed\n");
  // The type is set before a key is known, so each failing exit below must put it back to
  // TXN_ENCRYPT_NONE.
  item->encryptionType = aesWanted() ? TXN_ENCRYPT_AES : TXN_ENCRYPT_DES;
  TRACEW(TR_ENCRYPT, u"FulfillKeyPasswordNeeds: file %s has been included for encryption\n",
         psGetFileSpecName(spec));

  int rc = RC_OK;
  KeyRingObj* r = keyNewKeyRingObj(sess, encryptKey, optValue(&optValues::runasservice), &rc);
  if (r == nullptr) {
    // A null ring with rc still 0 would otherwise be returned as success for an item that has no
    // key.
    if (rc == RC_OK) rc = RC_NO_MEMORY;
    TRACE(TR_ENCRYPT, "FulfillKeyPasswordNeeds: error %d creating key ring.\n", rc);
    item->encryptionType = TXN_ENCRYPT_NONE;
    return rc;
  }
  // Handed over before the key lookup, so the caller has the ring to delete even when the prompt
  // is refused or not allowed.
  if (ring != nullptr) *ring = r;
  item->key = keyGetKeyFromRing(r);
  if (item->key != nullptr) return RC_OK;

  if (r->promptAllowed == 0) {
    item->encryptionType = TXN_ENCRYPT_NONE;
    return RC_KEY_PROMPT_NOT_ALLOWED;
  }
  // The user types the key into the ring's buffer.
  item->key = r->keyText;
  baStatusFn cb = list != nullptr ? tlGetStatusCallback(list) : nullptr;
  // The list's user data is fetched only when a callback exists, which also means the list is not
  // null.
  const int answer = cb != nullptr ? cb(BA_CB_KEY_PROMPT, item, tlGetUserData(list)) : RC_GO_ON;
  if (answer != RC_OK && answer != RC_GO_ON) {
    TRACE(TR_ENCRYPT, "error obtaining encryption key.\n");
    // The key pointed into the ring's own buffer, which goes away when the caller deletes the
    // ring.
    item->key = nullptr;
    item->encryptionType = TXN_ENCRYPT_NONE;
    return answer;
  }
  // Replaces the pointer to the typing buffer with the key text the ring returns for the new
  // entry.
  item->key = keyAddKeyToRing(r);
  return RC_OK;
}

// TBTxn: one object of a transaction list, as the consumer sends it, and
// the decisions taken when it joins the list: compression, mount wait,
// copy serialization (InitializeTxnItem) and encryption with its key
// (FulfillKeyPasswordNeeds).
//
// Key texts: an item's key refers to the key text of the process's key
// ring (or to the session's generated-key text); the item and its name
// copy hold no copy of it. The key-ring object an insert made is deleted
// by the inserter after the insert; the ring wipes its texts before it
// frees them.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"

struct FuncSpecInfo;
struct fileSpec;
struct qsLinkedList;
struct sdReadAhead;
struct Sess;
struct KeyRingObj;
struct txnList;

// The status callback of a producer's list: (callback code, data, user
// data) -> answer. RC_GO_ON (140) means "go on".
using baStatusFn = int (*)(int code, void* data, void* user);

// The Attrib type word of an expiry that names no object type: the
// server expires the name whatever its type.
constexpr uint16_t TXN_TYPE_EXPIRE_ANY = 255;

// Item types.
enum : int32_t {
  TXN_BACKUP_FILE = 1,
  TXN_BACKUP_DIR = 2,
  TXN_BACKUP_OTHER = 4,        // Attrib sub-kind bits 0x10
  TXN_EXPIRE = 5,
  TXN_ARCHIVE_FILE = 6,
  TXN_ARCHIVE_DELETE = 7,
  TXN_REBIND = 8,
  TXN_ATTRIB_UPDATE = 9,
  TXN_NO_DATA_FILE = 21,
  TXN_GROUP_SETUP = 22,
  TXN_BACKUP_FILE_VARIANT = 23,
  TXN_ARCHIVE_DESCR_24 = 24,
  TXN_ARCHIVE_DESCR_FILE = 25,
  TXN_ARCHIVE_DESCR_28 = 28,
  TXN_ARCHIVE_DIR = 29,
  TXN_BACKUP_OTHER_28 = 30,    // Attrib sub-kind bits 0x28
  TXN_ARCHIVE_OTHER = 31,
  TXN_ARCHIVE_OTHER_DESCR = 32,
  TXN_IMAGE = 33,
  TXN_NAS = 34,
  TXN_ARCHIVED_DIR = 36,
  TXN_MONITOR = 37,
  TXN_GROUPWARE = 40,
  TXN_DATABASE = 41,
};

// Encryption types: bit 1 AES-128 (else DES-56), bit 6 the key the server
// holds for the node.
enum : uint8_t {
  TXN_ENCRYPT_NONE = 0,
  TXN_ENCRYPT_DES = 0x81,
  TXN_ENCRYPT_AES = 0x82,
  TXN_ENCRYPT_DES_GENKEY = 0xC1,
  TXN_ENCRYPT_AES_GENKEY = 0xC2,
};

constexpr uint8_t TXN_COMPRESS = 2;
// Sizes up to this many bytes go uncompressed.
constexpr uint64_t TXN_COMPRESS_MIN_BYTES = 1024;
// The server function that lets the client encrypt with the key the
// server generates and keeps.
constexpr int BA_FUNC_GENERATED_KEY = 40;
// ENCRYPTKEY's value for that key.
constexpr int32_t BA_ENCRYPTKEY_GENERATE = 2;
// Callback code of the key prompt.
constexpr int BA_CB_KEY_PROMPT = 84;

struct TBTxn {
  int32_t type;
  int32_t retries;
  fileSpec* objName;        // copy in the list's pool, connection 0
  Attrib attrib;            // copy
  int32_t auditValue;       // AUDITLOGGING at set-up
  int32_t inserterValue;
  int32_t noDataValue;
  int32_t newMgmtClass;     // for TXN_REBIND
  int32_t rc;
  uint64_t bytesSent;       // on the wire, after compression and encryption
  uint64_t bytesRead;       // read from the object before compression
  uint32_t serverStats[8];
  qsChar* archDescription;  // in the pool, or null
  uint32_t archObjIdHi;
  uint32_t archObjIdLo;
  uint8_t compression;      // TXN_COMPRESS or 0
  uint8_t encryptionType;   // TXN_ENCRYPT_*
  qsChar* key;              // not owned: the ring's or the session's key text
  int32_t state;            // 1 at set-up
  int32_t mountWait;        // 1 TAPEPROMPT, else 2
  int32_t changeRetries;
  uint8_t serialization;    // 1 static ... 4 dynamic; 0 without a copy group
  int32_t sizeEstimateRefused;
  void* serverObjInfo;      // copy in the pool, or null
  // 1 when the archive asked to delete the user's file once it is stored
  // (DELETEFILES): only then does a commit remove it.
  int32_t deleteLocal;
  // Subfile backup of the object (send_subfile.h): how it went (0 none, 1
  // as a delta, 2 whole and cached as the new base) and its cache key.
  int32_t subfileState;
  int32_t subfileKey;
  // The object's data read while the list waited for its consumer
  // (send_data.h), in the list's pool; null when the consumer reads it.
  sdReadAhead* readAhead;
  // The request's record, whose failure count a failure reported for the
  // item adds to (txn_list.h); null when none.
  FuncSpecInfo* fsi;
};

// Sets up the item at index in items (reusing the node there, else
// appending one from pool): zeroed, then the fields from the arguments.
// compression: the list's mode (TXN_COMPRESS or 0); it is cleared for an
// object excluded from compression, for a size of at most
// TXN_COMPRESS_MIN_BYTES and for types 7, 8 and 22. serverObjInfo (of
// infoSize bytes) and the description are copied into the pool. 0, or 102.
// On success *out (when given) is the item.
int InitializeTxnItem(qsLinkedList* items, int32_t index, int pool, int32_t type, fileSpec* spec,
                      const Attrib* attrib, const void* serverObjInfo, size_t infoSize,
                      int32_t inserterValue, uint32_t archObjIdHi, uint32_t archObjIdLo,
                      int32_t newMgmtClass, const qsChar* archDescription, uint32_t sizeHi,
                      uint32_t sizeLo, uint8_t compression, TBTxn** out);

// Decides whether the item is encrypted and with which key. 0 (also when
// the object is not included for encryption), 996 when the server does not
// allow the generated key, 4581 when a key is needed and nobody may be
// asked, a key ring's creation failure, or the key prompt's answer other
// than 0 and 140 (the key and the type are cleared). A key ring made here
// is returned through *ring; the caller deletes it after the insert
// (keyDeleteKeyRingObj). The prompt goes to the list's status callback.
int FulfillKeyPasswordNeeds(Sess* sess, KeyRingObj** ring, fileSpec* spec, txnList* list,
                            const Attrib* attrib, TBTxn* item);

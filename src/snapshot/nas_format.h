// The records exchanged with the NAS plug-in (plug-in type 8), shared by the
// NAS object and the in-tree fake plug-in of the tests.
//
// Packed, field after field in the order below, in the processor's byte
// order (they never leave the process); wide texts are inline UTF-16
// fields, terminated, read and written with piWideField and piSetWideField
// (they may lie at odd offsets). Records holding a pointer keep their field
// order with the native pointer size (kPiPointerGrowth per pointer). Sizes
// and fields the plug-in interface fixes are asserted below; the capacities
// of the text fields and the reserved tails are ours, chosen once.
//
// Every entry answers a 16-bit code; the query loop reads responses while
// "piNasGetQueryResp" answers NAS_MORE and stops at NAS_DONE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "platform/pi_format.h"

class NasObject;

// Slots of the type-8 entries in a plug-in object (the loader's order).
enum : int {
  NAS_SLOT_INIT = 0,
  NAS_SLOT_TERMINATE = 1,
  NAS_SLOT_BEGIN_QUERY = 2,
  NAS_SLOT_CLOSE = 3,
  NAS_SLOT_END_QUERY = 4,
  NAS_SLOT_GET = 5,
  NAS_SLOT_GET_QUERY_RESP = 6,
  NAS_SLOT_OPEN = 7,
  NAS_SLOT_SEND = 8,
};

// Query-loop answers of "piNasGetQueryResp".
inline constexpr int16_t NAS_MORE = 4123;
inline constexpr int16_t NAS_DONE = 4122;

// Text capacities (characters with the terminator).
inline constexpr size_t NAS_FS_CHARS = 513;
inline constexpr size_t NAS_HL_CHARS = 513;
inline constexpr size_t NAS_LL_CHARS = 129;
inline constexpr size_t NAS_NODE_CHARS = 65;
inline constexpr size_t NAS_NAME_CHARS = 65;       // administrator names
inline constexpr size_t NAS_FS_INFO_CHARS = 257;   // the filer's description of a file system
inline constexpr size_t NAS_OBJ_IDENT_BYTES = 508;
inline constexpr size_t NAS_PROCESS_ID_BYTES = 32;

#pragma pack(push, 1)

// {u16 1, u32 handle}: "piNasGetQueryResp", "piNasEndQuery", "piNasClose".
struct nasHandleBlock {
  uint16_t version;
  uint32_t handle;
};

// The object identification of an image: a length and up to 508 bytes.
struct nasObjIdent {
  uint16_t length;
  uint8_t bytes[NAS_OBJ_IDENT_BYTES];
};

// The query block of "piNasBeginQuery" (7,457 bytes, zeroed).
struct nasQueryBlock {
  uint16_t version;  // 1
  uint32_t handle;
  uint32_t queryType;
  char16_t fsFilter[NAS_FS_CHARS];
  char16_t nodeName[NAS_NODE_CHARS];
  char16_t fsName[NAS_FS_CHARS];
  char16_t hlName[NAS_HL_CHARS];
  char16_t llName[NAS_LL_CHARS];
  uint32_t queryKey;
  uint8_t objType;   // queryObjType, or 253 without a key
  uint8_t objState;  // 1 active, 255 active and inactive
  nasObjIdent objIdent;
  qsDate pitDate;
  uint8_t reserved[3458];
};

// The query response of "piNasGetQueryResp" (9,717 bytes; the first word
// is 2 on the way in).
struct nasQueryResp {
  uint16_t version;
  uint32_t queryType;
  char16_t fsName[NAS_FS_CHARS];
  uint32_t fsType;
  char16_t hlName[NAS_HL_CHARS];
  char16_t llName[NAS_LL_CHARS];
  uint8_t objState;
  uint32_t objIdHi, objIdLo;
  uint32_t sizeHi, sizeLo;            // size estimate
  uint32_t occupancyHi, occupancyLo;  // bytes in use on the file system
  uint32_t capacityHi, capacityLo;    // the file system's capacity
  qsDate lastFullBackup;
  char16_t fsInfo[NAS_FS_INFO_CHARS];  // handed back in the backup block
  uint8_t reserved[6843];
};

// The backup block of "piNasSend".
struct nasBackupBlock {
  uint16_t version;  // 1
  uint32_t handle;
  uint32_t zero;
  char16_t fsName[NAS_FS_CHARS];
  char16_t hlName[NAS_HL_CHARS];  // "/NAS"
  char16_t llName[NAS_LL_CHARS];  // "/IMAGE"
  char16_t fsInfo[NAS_FS_INFO_CHARS];
  char16_t nodeName[NAS_NODE_CHARS];
  uint32_t operation;  // 13 full image, 14 differential, else 0
  uint32_t occupancyHi, occupancyLo;
  uint32_t capacityHi, capacityLo;
  uint8_t backupMode;
  uint32_t backupOption;
};

// What "piNasSend" and "piNasGet" answer of the server-side process.
struct nasProcessOut {
  uint32_t processId;
  uint32_t moverType;
  uint32_t operation;
  uint32_t totalHi, totalLo;
  char16_t fsName[NAS_FS_CHARS];
  char16_t destName[NAS_FS_CHARS];  // a restore's destination
  char16_t nodeName[NAS_NODE_CHARS];
  char16_t adminName[NAS_NAME_CHARS];
  qsDate startDate;
  // The process's identification: a length byte and that many bytes, the
  // token the server's progress polls name.
  uint8_t processIdent[NAS_PROCESS_ID_BYTES];
};

// The restore block of "piNasGet".
struct nasRestoreBlock {
  uint16_t version;  // 1
  uint32_t handle;
  uint32_t flag1, flag2;  // 1 and 1
  void* cbContext;
  uint32_t objIdHi, objIdLo;
  uint32_t sizeHi, sizeLo;
  uint32_t restoreValue;
  uint32_t writeSize;  // NAS_WRITE_SIZE
  nasObjIdent objIdent;
  char16_t srcFsName[NAS_FS_CHARS];
  char16_t nodeName[NAS_NODE_CHARS];
  char16_t destFsName[NAS_FS_CHARS];
  uint16_t value88a, value88b;  // 88 and 88
};

// A message of the plug-in's restore callback; offsets with 32-bit pointers:
//    0 u16 version  2 4 bytes not read  6 u32 bytes (high)  10 u32 bytes (low)
//   14 u32 kind  18 8 bytes not read  26 u32 style (non-zero: new style)
//   30 ptr text  34 u32 total (high)  38 u32 total (low)  42 ptr NasObject
struct nasCbMessage {
  uint16_t version;
  uint8_t unused0[4];
  uint32_t bytesHi, bytesLo;
  uint32_t kind;
  uint8_t unused1[8];
  uint32_t style;
  const char16_t* text;
  uint32_t totalHi, totalLo;
  NasObject* nas;
};

// The callback's reply: version 1 and the abort flag (1 stops the plug-in).
struct nasCbReply {
  uint16_t version;
  uint32_t abort;
};

#pragma pack(pop)

static_assert(sizeof(nasHandleBlock) == 6);
static_assert(sizeof(nasQueryBlock) == 7457);
static_assert(sizeof(nasQueryResp) == 9717);
static_assert(offsetof(nasCbMessage, bytesHi) == 6);
static_assert(offsetof(nasCbMessage, bytesLo) == 10);
static_assert(offsetof(nasCbMessage, kind) == 14);
static_assert(offsetof(nasCbMessage, style) == 26);
static_assert(offsetof(nasCbMessage, text) == 30);
static_assert(offsetof(nasCbMessage, totalHi) == 34 + kPiPointerGrowth);
static_assert(offsetof(nasCbMessage, totalLo) == 38 + kPiPointerGrowth);
static_assert(offsetof(nasCbMessage, nas) == 42 + kPiPointerGrowth);

// The restore's write size.
inline constexpr uint32_t NAS_WRITE_SIZE = 256 * 1024;

// Callback message kinds: new style 0 progress, 1 the operation's text and
// total; legacy style 3 the total, others progress.
enum : uint32_t { NAS_CB_PROGRESS = 0, NAS_CB_TEXT = 1, NAS_CB_TOTAL = 3 };

using piNasCallbackFn = void (*)(const nasCbMessage* message, nasCbReply* reply);
using piNasHandleFn = int16_t (*)(nasHandleBlock* block);
using piNasBeginQueryFn = int16_t (*)(nasQueryBlock* block);
using piNasGetQueryRespFn = int16_t (*)(nasHandleBlock* block, nasQueryResp* resp);
using piNasSendFn = int16_t (*)(nasBackupBlock* block, nasProcessOut* out, piNasCallbackFn callback);
using piNasGetFn = int16_t (*)(nasRestoreBlock* block, nasProcessOut* out, piNasCallbackFn callback);

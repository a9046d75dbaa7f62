// The records exchanged with an image plug-in (type 5): its initialisation
// block, the open, close, query, send (backup) and get (restore) request
// blocks, the query response, the status-callback message and its reply,
// and the session services the client hands the plug-in at initialisation.
//
// Records are packed, field after field, in the order below. Those without
// a pointer keep the byte offsets written beside their fields (checked by
// the static_asserts); those with a pointer keep their field order with the
// native pointer size. Fields not named by the client's image layer are
// this header's own choice and equally binding on both sides.
//
// Every entry point answers a signed 16-bit code; the query's answers are
// 4123 (a response came back) and 4122 (the end).
//
// Wide fields may lie at odd offsets: read and write them with
// piWideField / piSetWideField (pi_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/string/qschar.h"
#include "platform/pi_format.h"

// Codes of the image plug-in's interface.
inline constexpr int16_t PI_IMG_MORE = 4123;        // a query response came back
inline constexpr int16_t PI_IMG_END = 4122;         // the query has no more
inline constexpr int16_t PI_IMG_NO_MOUNT = 41;      // no mount point: another consumer retries
inline constexpr int16_t PI_IMG_RETRY = 143;        // run the operation again
inline constexpr int16_t PI_IMG_RESTORED_WARN = 4130;  // restored, with a warning

// The object type text of image objects on the server, and the names of
// the image under its file space (file space, delimiter, "IMGHL",
// delimiter, "IMGLL").
inline constexpr const char16_t* kPiImgObjectType = u"QLNIMG";
inline constexpr const char16_t* kPiImgHl = u"IMGHL";
inline constexpr const char16_t* kPiImgLl = u"IMGLL";

inline constexpr size_t kPiImgPathChars = 1280;     // init block paths
inline constexpr size_t kPiImgErrorLogChars = 256;
inline constexpr size_t kPiImgNameChars = 65;       // open block identities
inline constexpr size_t kPiImgObjTypeChars = 34;
inline constexpr size_t kPiImgOptionChars = 1025;
inline constexpr size_t kPiImgQueryRespSize = 6762;
inline constexpr size_t kPiImgIdentSize = 255;      // the image's identification
inline constexpr size_t kPiImgVolumeChars = 1025;   // volume, file space and label names
inline constexpr size_t kPiImgSendOutSize = 200;
inline constexpr size_t kPiImgGetOutSize = 192;
inline constexpr size_t kPiImgOpenReplySize = 16;

struct piImgSessionApi;

#pragma pack(push, 1)

// Initialisation block (slot 0's first argument; 8,212 bytes with 32-bit
// pointers). The second argument of slot 0 is the piImgSessionApi.
struct piImgInitBlock {
  uint16_t words[4];                          // 0: 1, 6, 1, 5
  char16_t clientDir[kPiImgPathChars];        // 8
  char16_t optionsFile[kPiImgPathChars];      // 2568
  char16_t furtherPath[kPiImgPathChars];      // 5128
  char16_t errorLog[kPiImgErrorLogChars];     // 7688
  char** argv;                                // 8200
  uint8_t trace[4];                           // APPL, IMAGE, IMAGETHREAD, IMAGE_DETAIL
  SharedUtil* util;
};

// Open block ("piImgOpen", 2,774 bytes).
struct piImgOpenBlock {
  uint16_t version;                           // 0: 1
  char16_t node[kPiImgNameChars];             // 2
  char16_t owner[kPiImgNameChars];            // 132
  char16_t password[kPiImgNameChars];         // 262
  char16_t signOnUser[kPiImgNameChars];       // 392
  char16_t signOnPassword[kPiImgNameChars];   // 522
  char16_t objType[kPiImgObjTypeChars];       // 652
  char16_t options[kPiImgOptionChars];        // 720
  uint32_t crcFunction;                       // 2770: the server's function-map bit 23
};

// Open reply (16 bytes): the handle at byte 2.
struct piImgOpenReply {
  uint16_t version;
  uint32_t handle;
  uint8_t unused[10];
};

// Close, end-of-query and next-response requests: {1, handle}.
struct piImgHandleReq {
  uint16_t version;
  uint32_t handle;
};

// The image's identification inside a query response (255 bytes).
struct piImgIdent {
  uint64_t objId;                             // the server's object id
  uint32_t fsID;
  uint8_t unused[kPiImgIdentSize - 12];
};

// Query block ("piImgBeginQuery", 11,690 bytes).
struct piImgQueryBlock {
  uint16_t version;                           // 0: 3
  uint32_t handle;                            // 2
  uint32_t objType;                           // 6
  char16_t fsName[2307];                      // 10
  uint8_t ident[kPiImgIdentSize];             // 4624
  uint8_t six;                                // 4879: 6
  uint8_t objState;                           // 4880: 1 active, 255 active and inactive
  char16_t owner[kPiImgNameChars];            // 4881
  uint8_t pitDate[7];                         // 5011: qsDate; zero: none
  uint8_t unused[7582 - 5018];
  char16_t volumeLabel[kPiImgVolumeChars];    // 7582
  char16_t driveName[kPiImgVolumeChars];      // 9632
  uint32_t queryScope;                        // 11682
  uint32_t queryExtra;                        // 11686
};

// Query response (6,762 bytes; the first word is 2).
struct piImgQueryResp {
  uint16_t version;                           // 0: 2
  uint8_t ident[kPiImgIdentSize];             // 2: piImgIdent
  uint64_t imageSize;                         // 257: the volume's size
  uint64_t usedSize;                          // 265: the bytes stored
  uint8_t insDate[7];                         // 273: qsDate of the backup
  uint32_t fsType;                            // 280: 0 unknown
  uint8_t active;                             // 284: 1 the active version
  char16_t fsName[kPiImgVolumeChars];         // 285
  char16_t volumeLabel[kPiImgVolumeChars];    // 2335
  uint8_t unused[kPiImgQueryRespSize - 4385];
};

// The status callback the client passes with send and get.
struct piImgCallbackMsg;
struct piImgCallbackReply;
using piImgCallbackFn = int16_t (*)(piImgCallbackMsg* message, piImgCallbackReply* reply);

// Send block ("piImgSend"; 32,530 bytes with 32-bit pointers).
struct piImgSendBlock {
  uint16_t version;                           // 4
  uint32_t handle;
  uint8_t raw;                                // the volume has no file system
  uint32_t readSize;                          // bytes per read
  uint8_t useCondition;                       // bUseCondition
  uint8_t buildVolumeTable;
  uint8_t fillBadSectors;
  char16_t volume[kPiImgVolumeChars];         // what is read: a file or a block device
  char16_t fsName[kPiImgVolumeChars];         // the image's file space
  char16_t fromNode[kPiImgNameChars];
  char16_t volumeLabel[kPiImgVolumeChars];
  char16_t driveName[kPiImgVolumeChars];
  uint64_t volumeSize;
  uint32_t gapSize;                           // IMAGEGAPSIZE
  char16_t preSnapshotCmd[kPiImgVolumeChars];
  uint8_t preSnapshotBlocked;
  char16_t postSnapshotCmd[kPiImgVolumeChars];
  uint8_t postSnapshotBlocked;
  uint32_t snapshotCacheSize;
  char16_t snapshotCacheLocation[kPiImgVolumeChars];
  uint32_t snapshotFsIdleRetries;
  uint32_t snapshotFsIdleWait;
  uint32_t snapshotFsIdleWaitMin;
  uint8_t snapshotFsIdleWaitMinGiven;
  uint32_t provider;                          // 13 none, 1 LVSA, 3 VSS, 2 LINUX LVM, 6 Vemtra
  uint8_t snapshot;
  uint8_t vss;
  uint8_t staticImage;                        // locked and read without a snapshot
  char16_t snapVolName[kPiImgVolumeChars];
  uint8_t fsRecord[64];                       // the file space's client-table record
  uint32_t remountAttempts;
  uint32_t remountInterval;
  void* imageObject;                          // handed back in every callback message
  void* context;
};

// Get block ("piImgGet"; 11,260 bytes with 32-bit pointers).
struct piImgRestoreBlock {
  uint16_t version;                           // 4
  uint32_t handle;
  void* context;                              // cbContext
  uint8_t ident[kPiImgIdentSize];             // from the chosen query response
  uint64_t imageSize;
  uint64_t usedSize;
  uint32_t restoreFlags;
  uint32_t queryScope;
  uint32_t queryExtra;
  uint32_t writeSize;                         // bytes per write
  uint8_t clusterNode;
  uint8_t toFile;                             // IMGOBFTOFILE
  uint8_t buildVolumeTable;
  uint8_t skipBlocks;
  char16_t source[kPiImgVolumeChars];         // the image's file space
  char16_t destination[kPiImgVolumeChars];    // a file or a block device
  uint8_t sourceRecord[64];
  uint8_t destRecord[64];
  uint32_t restoreOptions;
  void* imageObject;
};

// Callback message kinds.
enum : uint32_t {
  PI_IMG_CB_PROGRESS = 0, PI_IMG_CB_PROMPT = 1, PI_IMG_CB_BYTES = 5, PI_IMG_CB_TOTAL = 8,
  PI_IMG_CB_STARTED = 9, PI_IMG_CB_PROGRESS2 = 10, PI_IMG_CB_FAILED = 11, PI_IMG_CB_OBJECT = 12,
  PI_IMG_CB_QUERY_RESP = 13, PI_IMG_CB_TEXTS = 14, PI_IMG_CB_SAVE_TIMESTAMP = 15,
};

// Callback message (bytes 6..72 with 32-bit pointers).
struct piImgCallbackMsg {
  uint16_t version;
  uint32_t reserved;
  uint32_t bytesHi;                           // 6
  uint32_t bytesLo;                           // 10
  uint8_t unused1[16];
  const char16_t* text1;                      // 30: kind 14, new style
  const char16_t* text2;
  uint32_t countHi;                           // kind 14, legacy style
  uint32_t countLo;
  uint32_t kind;                              // 38
  const piImgQueryResp* queryResp;            // 42: kinds 12 and 13
  uint8_t unused2[4];
  uint32_t newStyle;                          // 50
  uint8_t unused3[4];
  uint32_t totalHi;                           // 58: kind 8
  uint32_t totalLo;
  void* imageObject;                          // 66
  int16_t rc;                                 // 70
  uint16_t msgNum;                            // 72
};

struct piImgCallbackReply {
  uint16_t word;                              // set to 1 by the client
  uint32_t abort;                             // non-zero: stop the operation
};

// The identity a session is signed on with, taken from the open block.
struct piImgIdentity {
  const char16_t* node;
  const char16_t* owner;
  const char16_t* password;                   // empty: the stored password
  const char16_t* fromNode;                   // empty: the node's own images
  const char16_t* asNode;
};

// One image of a query.
struct piImgImageInfo {
  uint64_t objId;
  uint32_t fsID;
  uint64_t size;                              // the bytes stored
  uint8_t insDate[7];
  uint8_t active;
};

#pragma pack(pop)

// The client's session library as the plug-in uses it: each member answers
// a client return code (0 success). A session belongs to one thread at a
// time. Handed as slot 0's second argument; the table outlives the plug-in.
struct piImgSessionApi {
  uint16_t version;                           // 1
  // Signs a new session on with the identity. 0 and *session.
  int (*open)(const piImgIdentity* identity, void** session);
  void (*close)(void* session);
  // Registers the file space when the server has none of that name and
  // begins a transaction inserting its image (fs, delimiter + IMGHL,
  // delimiter + IMGLL) of about size bytes.
  int (*storeBegin)(void* session, const char16_t* fsName, char16_t delimiter, uint64_t size);
  // The image's next bytes (any length).
  int (*storeData)(void* session, const uint8_t* data, uint32_t length);
  // Ends the transaction: commit 1 keeps the image, 0 throws it away. 0
  // when the server kept it, else its reason or the session's code.
  int (*storeEnd)(void* session, int commit);
  // The images of the file space (objState 1 active, 255 all), newest
  // first; *count of room stored. 0, or 2 when the server has no such file
  // space.
  int (*query)(void* session, const char16_t* fsName, uint8_t objState, piImgImageInfo* out,
               uint32_t room, uint32_t* count);
  // Retrieves the image; then read until RC_FINISHED (121), then end.
  int (*retrieveBegin)(void* session, uint64_t objId);
  int (*retrieveRead)(void* session, uint8_t* buffer, uint32_t room, uint32_t* got);
  int (*retrieveEnd)(void* session);
};

// Entry points (the registry's slot order for type 5).
using piImgBeginQueryFn = int16_t (*)(piImgQueryBlock* block, piImgHandleReq* reply);
using piImgHandleFn = int16_t (*)(piImgHandleReq* request);
using piImgGetFn = int16_t (*)(piImgRestoreBlock* block, uint8_t* out, piImgCallbackFn callback);
using piImgGetQueryRespFn = int16_t (*)(piImgHandleReq* request, piImgQueryResp* response);
using piImgOpenFn = int16_t (*)(piImgOpenBlock* block, piImgOpenReply* reply);
using piImgSendFn = int16_t (*)(piImgSendBlock* block, uint8_t* out, piImgCallbackFn callback);
enum : int {
  PI_IMG_SLOT_INIT = 0, PI_IMG_SLOT_TERMINATE = 1, PI_IMG_SLOT_BEGIN_QUERY = 2,
  PI_IMG_SLOT_CLOSE = 3, PI_IMG_SLOT_END_QUERY = 4, PI_IMG_SLOT_GET = 5,
  PI_IMG_SLOT_GET_QUERY_RESP = 6, PI_IMG_SLOT_OPEN = 7, PI_IMG_SLOT_SEND = 8,
  PI_IMG_SLOT_QUERY_DISK = 9,
};

static_assert(sizeof(piImgOpenBlock) == 2774);
static_assert(offsetof(piImgOpenBlock, password) == 262);
static_assert(offsetof(piImgOpenBlock, objType) == 652);
static_assert(offsetof(piImgOpenBlock, options) == 720);
static_assert(offsetof(piImgOpenBlock, crcFunction) == 2770);
static_assert(sizeof(piImgOpenReply) == kPiImgOpenReplySize);
static_assert(offsetof(piImgOpenReply, handle) == 2);
static_assert(sizeof(piImgIdent) == kPiImgIdentSize);
static_assert(sizeof(piImgQueryBlock) == 11690);
static_assert(offsetof(piImgQueryBlock, ident) == 4624);
static_assert(offsetof(piImgQueryBlock, objState) == 4880);
static_assert(offsetof(piImgQueryBlock, owner) == 4881);
static_assert(offsetof(piImgQueryBlock, pitDate) == 5011);
static_assert(offsetof(piImgQueryBlock, volumeLabel) == 7582);
static_assert(offsetof(piImgQueryBlock, driveName) == 9632);
static_assert(offsetof(piImgQueryBlock, queryScope) == 11682);
static_assert(sizeof(piImgQueryResp) == kPiImgQueryRespSize);
static_assert(offsetof(piImgInitBlock, optionsFile) == 2568);
static_assert(offsetof(piImgInitBlock, furtherPath) == 5128);
static_assert(offsetof(piImgInitBlock, errorLog) == 7688);
static_assert(offsetof(piImgInitBlock, argv) == 8200);
static_assert(offsetof(piImgCallbackMsg, bytesHi) == 6);

// ---- The option text's grammar: blank-separated "-NAME=VALUE" arguments;
// a value in double quotes holds anything, a backslash taking the next
// character as it stands ("\"" a quote, "\\" a backslash).

// The value quoted with its quotes and backslashes escaped.
inline std::u16string piImgQuoteValue(const std::u16string& value) {
  std::u16string out = u"\"";
  for (char16_t c : value) {
    if (c == u'"' || c == u'\\') out += u'\\';
    out += c;
  }
  out += u'"';
  return out;
}

// The arguments of an option text in order, values unquoted. False for a
// text that breaks the grammar (an argument without '-' or '=', an open
// quote); *out then holds the arguments before it.
inline bool piImgParseOptions(const std::u16string& text,
                              std::vector<std::pair<std::u16string, std::u16string>>* out) {
  out->clear();
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && text[i] == u' ') ++i;
    if (i == n) return true;
    if (text[i] != u'-') return false;
    size_t eq = i + 1;
    while (eq < n && text[eq] != u'=' && text[eq] != u' ') ++eq;
    if (eq == n || text[eq] != u'=' || eq == i + 1) return false;
    std::u16string name = text.substr(i + 1, eq - i - 1), value;
    i = eq + 1;
    if (i < n && text[i] == u'"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char16_t c = text[i++];
        if (c == u'\\' && i < n) {
          value += text[i++];
        } else if (c == u'"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return false;
    } else {
      while (i < n && text[i] != u' ') value += text[i++];
    }
    out->emplace_back(std::move(name), std::move(value));
  }
}

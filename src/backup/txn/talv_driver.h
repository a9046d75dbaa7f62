// The groupware-server data driver: the client's side of the exchange with
// the groupware plug-in (a plug-in library of type 11, not part of this
// system), which backs up and restores one database at a time and moves
// the data to or from the server itself. talvSend hands it a database to
// back up (its send entry), talvRecv one to restore (its receive entry);
// while it works the plug-in calls talvCallback, which turns its messages
// into the engine's status callbacks: the backup status callback
// (tasklet_status.h) or the restore status callback (restore_callbacks.h).
//
// The records exchanged with the plug-in are packed (no alignment gaps),
// little-endian, with multibyte (system code page) strings passed by
// pointer. Pointers are native: on a 64-bit build each pointer field is 8
// bytes wide, so the offsets after the first pointer move accordingly (the
// plug-in is built for the same platform as the client).
//
// talvCallback runs inside the plug-in's call, on the thread that called
// talvSend or talvRecv, and touches only that call's context: one context
// must not be used by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "backup/txn/txn_item.h"
#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "operation/progress/tasklet_status.h"

struct PiObj;
struct RestStatusInfo;
struct fileSpec;
struct talvContext;

// The direction word of a backup; any other value is a restore.
constexpr int32_t TALV_BACKUP = 1;
// Bytes of the message buffer a plug-in may leave its text in.
constexpr size_t TALV_MESSAGE_BYTES = 25853;
// The restore kind that also drives the start, per-object and finish
// callbacks.
constexpr int32_t TALV_RESTORE_KIND_REPORTED = 4;
// An object's result that counts it committed as an expiry (kind 5).
constexpr int32_t TALV_RESULT_EXPIRED = 1319;
// The repository message that shows the plug-in's text.
constexpr int TALV_MSG_PLUGIN_TEXT = 1608;

// Plug-in message codes.
enum : int32_t {
  TALV_MSG_PROGRESS = 0, TALV_MSG_FINISHED = 1, TALV_MSG_TEXT = 2, TALV_MSG_OBJECT_BEGINS = 3,
  TALV_MSG_STARTING = 4, TALV_MSG_OBJECT_ENDS = 6,
};

#pragma pack(push, 1)
// The first argument of piTalvSend.
struct talvSendRequest {
  uint16_t version;    // 1
  int32_t direction;   // the context's direction word
  int32_t value1;      // the transaction's first value, passed through
  const char* name;    // the database (multibyte)
  int32_t value2;      // the transaction's second value
  int32_t last;        // 1 for the transaction's last database
  char* message;       // TALV_MESSAGE_BYTES zeroed bytes for the plug-in's text
};

// The point-in-time date in native form.
struct talvNativeDate {
  uint16_t year;
  uint8_t mon, day, hour, min, sec;
};

// The first argument of piTalvRecv (zeroed first).
struct talvRecvRequest {
  uint16_t version;    // 3
  int32_t direction;
  int32_t kind;        // the restore kind
  int32_t values[4];   // caller values 1 to 4
  const char* name;    // the database (multibyte)
  const char* name2;   // the second name, or null
  void* work;          // the caller's work buffer
  int32_t last;
  char* message;       // TALV_MESSAGE_BYTES zeroed bytes
  talvNativeDate date;
  const char* names[4];  // optional names 3 to 6, or null
  int32_t values2[3];    // caller values 5 to 7
};

// The second argument of both entries: version 1, the count the plug-in
// sets (for the receive entry: the objects restored), then zeros.
struct talvReply {
  uint16_t version;
  int32_t count;
  uint8_t reserved[32];
};

// The plug-in's message, the first argument of talvCallback (read-only).
struct talvMessage {
  uint8_t head[6];
  int32_t direction;
  int32_t code;              // TALV_MSG_*
  talvContext* context;
  const char* objName;       // multibyte, or null
  int32_t inspected;         // objects handled so far
  int32_t attempted;         // objects in total
  uint32_t processedHi, processedLo;
  uint32_t totalHi, totalLo;
  uint32_t sizeHi, sizeLo;   // the object's size
  int32_t result;            // the object's result
  const char* text;          // multibyte, or null
};

// The second argument of talvCallback: version 1, abort 0 go on, 1 stop.
struct talvAnswer {
  uint16_t version;
  int32_t abort;
};
#pragma pack(pop)

using talvCallbackFn = void (*)(const talvMessage* message, talvAnswer* answer);
using piTalvSendFn = int16_t (*)(talvSendRequest* request, talvReply* reply, talvCallbackFn callback);
using piTalvRecvFn = int16_t (*)(talvRecvRequest* request, talvReply* reply, talvCallbackFn callback);
using talvBackCallbackFn = int (*)(int code, void* record, void* tasklet);
using talvRestCallbackFn = int (*)(int code, RestStatusInfo* record, void* tasklet, int codeArg,
                                   uint32_t low, uint32_t high, double micros, int kind);

// The driver context: the plug-in's entries and what its callbacks report
// to. Lives as long as the groupware operation.
struct talvContext {
  piTalvSendFn piTalvSend = nullptr;
  piTalvRecvFn piTalvRecv = nullptr;
  int32_t direction = TALV_BACKUP;
  talvCallbackFn callback = nullptr;       // always talvCallback once set
  void* tasklet = nullptr;                 // the calling thread's DccTaskletStatus
  RestStatusInfo* restRecord = nullptr;    // the restore status record
  talvBackCallbackFn backCallback = nullptr;
  fileSpec* current = nullptr;             // the transaction's current fileSpec
  talvRestCallbackFn restCallback = nullptr;
  uint64_t reported = 0;                   // bytes already reported for the object

  // ---- The driver's own: the status buffer of the backup callbacks and
  // the wide texts the records point at (valid until the next message).
  TBTxn item{};
  DccTimerRecord timer{};
  DccStatusRecord status{};
  std::u16string textW, nameW;
};

// Points ctx at the send and receive entries of a groupware plug-in object
// the plug-in manager created (type 11: slots 7 and 8). ctx, or null for a
// null argument or an object without both entries.
talvContext* talvUsePlugin(talvContext* ctx, const PiObj* plugin);

// Backs up one database: 0 or the plug-in's rc (its text, when it left
// one, in message, at most messageChars characters with the terminator);
// 102 when the message buffer cannot be had.
int talvSend(talvContext* ctx, int32_t value1, const qsChar* name, int32_t value2,
             size_t messageChars, qsChar* message, int32_t last);

// What talvRecv passes through to the plug-in.
struct talvRecvArgs {
  int32_t kind = 0;
  const qsChar* name = nullptr;
  const qsChar* name2 = nullptr;     // null: none
  void* work = nullptr;
  int32_t values[7] = {};            // caller values 1 to 7
  const qsDate* date = nullptr;      // the wire date, or null (zeros)
  const qsChar* names[4] = {};       // optional names 3 to 6
  int32_t last = 0;
};

// Restores one database: the plug-in's rc; for kind 4 a failure's answer is
// the status-message callback's result. 102 when the message buffer
// cannot be had.
int talvRecv(talvContext* ctx, const talvRecvArgs& args, size_t messageChars, qsChar* message);

// The callback handed to the plug-in.
void talvCallback(const talvMessage* message, talvAnswer* answer);

// Records the restore callback, the tasklet and the record, and
// talvCallback as the plug-in's callback. Returns ctx.
talvContext* talvSetCallbacks(talvContext* ctx, talvRestCallbackFn callback, void* tasklet,
                              RestStatusInfo* record);
// The backup side: the backup callback, its tasklet and the transaction's
// current fileSpec, and talvCallback. Returns ctx.
talvContext* talvSetBackCallbacks(talvContext* ctx, talvBackCallbackFn callback, void* tasklet,
                                  fileSpec* current);

// The groupware operation's send as the operation service table takes it
// (txn_operation.h): the object is a talvContext.
struct baOperationRun;
int talvOperationSend(void* talv, const baOperationRun* run, const qsChar* name, int32_t value1,
                      int32_t value2, qsChar* message, size_t messageChars, int32_t last);

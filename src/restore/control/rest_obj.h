// The restore object of one consumer (RestObj): the working record into
// which a restore request is prepared and through which the restore core
// writes objects and reports; the status record it hands with every status
// message; and the restore options the GUI, the consumers and the VSS
// restore share (DccRestoreGlobalData).
//
// A restore object belongs to one consumer thread. The global data is
// shared by every consumer of an operation: its fields are atomic, since a
// prompt answered on one consumer (replace all, skip all) changes what every
// other consumer does next.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/names/file_spec.h"
#include "operation/progress/rest_status_record.h"
#include "restore/list/rest_list.h"

struct Sess;
struct KeyRingObj;
struct cmObject;
struct fifoQueue;
struct qsLinkedList;
struct dirTree;
class DccRestoreController;
class rpWriterPool;

// The answers of the restore status callback and of the prompts.
enum : int {
  RS_ANSWER_GO_ON = 140,
  RS_ANSWER_STOP = 101,
  RS_ANSWER_REPLACE = 141,
  RS_ANSWER_SKIP = 142,
  RS_ANSWER_RETRY = 143,
  RS_ANSWER_SKIP_OBJECT = 144,
  RS_ANSWER_ALL = 904,
  RS_ANSWER_NONE = 905,
};

// Message types of the restore status callback used by the restore core.
enum : int {
  RS_MSG_START = 1,
  RS_MSG_OBJECT_START = 2,
  RS_MSG_RESTORED = 3,
  RS_MSG_FAILED = 4,
  RS_MSG_FILE_EXISTS = 5,
  RS_MSG_DISK_FULL = 6,
  RS_MSG_ACCESS_DENIED = 7,
  RS_MSG_MOUNT = 8,
  RS_MSG_FINISHED = 9,
  RS_MSG_PROGRESS = 10,
  RS_MSG_DATA_UNAVAILABLE = 11,
  RS_MSG_MOUNT_WAITING = 15,
  RS_MSG_FILES_PROCESSED = 18,
  RS_MSG_OBJECT_NOTE = 19,
  RS_MSG_REOPEN_FIRST = 20,  // 20 to 24: session re-open events 1 to 5
  RS_MSG_AD_FAILED = 44,     // a directory object failed (the record names it)
  RS_MSG_ARCHIVE_DELETE_CONFIRM = 46,
  RS_MSG_AD_EXISTS = 51,     // a directory object exists (code 5823; the answer decides)
  RS_MSG_AD_RESTORED = 52,   // a directory object was restored (the record names it)
  RS_MSG_KEY_PROMPT = 83,
  RS_MSG_KEY_WAIT = 84,
  RS_MSG_LANFREE_STATS = 87,
  RS_MSG_TEXT = 88,
  RS_MSG_BACKUP_DELETE_CONFIRM = 90,
  RS_MSG_IMAGE_DELETE_CONFIRM = 92,
};

// Replace modes (DccRestoreGlobalData::replaceFile).
enum : uint8_t {
  RS_REPLACE_PROMPT = 1,
  RS_REPLACE_YES = 2,
  RS_REPLACE_NO = 3,
  RS_REPLACE_ALL = 4,  // also read-only and access-protected files
};

// Open kinds (DccRestoreGlobalData::openKind).
enum : uint8_t {
  RS_OPEN_CREATE = 0,
  RS_OPEN_OVERWRITE = 1,
  RS_OPEN_OVERWRITE_READONLY = 2,
};

// Restore modes (RestObj::mode, the controller's rpType).
enum : int {
  RP_TYPE_RESTORE = 0,
  RP_TYPE_ARCHIVE = 1,
  RP_TYPE_NO_QUERY = 2,
};

class DccRestoreGlobalData {
 public:
  DccRestoreGlobalData() = default;
  virtual ~DccRestoreGlobalData();
  DccRestoreGlobalData(const DccRestoreGlobalData&) = delete;
  DccRestoreGlobalData& operator=(const DccRestoreGlobalData&) = delete;

  std::atomic<uint8_t> replaceFile{RS_REPLACE_PROMPT};
  std::atomic<uint8_t> openKind{RS_OPEN_CREATE};
  std::atomic<uint8_t> tapePrompt{1};
};

// The open kind a replace mode implies: YES overwrites, ALL overwrites
// read-only files too, every other mode creates only.
uint8_t rsOpenKindFor(uint8_t replaceFile);

// The restore status callback: message type, status record, tasklet,
// result, two values, a double, a value; it answers one of RS_ANSWER_*.
using rpNotifyFn = int (*)(int msgType, RestStatusInfo* info, void* tasklet, int result,
                           uint32_t value1, uint32_t value2, double elapsed, int value3);

class DccSystemObjectList;
struct dcListObj;

struct fbcCrew;

struct RestObj {
  Sess* sessP;
  int mode;
  uint8_t objState;
  uint8_t objType;
  RestStatusInfo* statusInfo;
  void* tasklet;
  int32_t listPool;
  cmObject* expander;
  uint8_t* ioBuffer;
  uint32_t ioBufferSize;
  dirTree* dirTreeP;
  int mountState;
  KeyRingObj* keyRing;
  DccSystemObjectList* sysObjList;
  dcListObj* dcList;
  qsChar* dcSubPathName;
  fifoQueue* restMonQueueP;
  DccRestoreGlobalData* globalData;
  DccRestoreController* controller;
  rpNotifyFn rpNotify;
  int rebootStatus;
  qsLinkedList* resultList;
  int32_t statusPool;  // the pool of the status record's names
  RestList restList;   // the restore list (listPool holds its entries)
  fbcCrew* fileCopyThreads;  // the threads of its local file copies (local_copy_restore.h), or null
  // The writers the restore list or stream is written by, while they run
  // (rp_writers.h); a writer's own restore object names them too.
  rpWriterPool* writers;
  // The entry of the restore list whose object this restore object writes
  // now, or null: a failure reported meanwhile (rsNotify) marks it reported.
  RestListEntry* objectInHand;
  // The failures told through this restore object so far (rsNotify): an
  // object that is no entry of a list (a no-query stream's) tells by it
  // whether it was reported.
  uint32_t failuresTold;
  // The objects of the restore list that the last list processed ended
  // before it reached (the session failed, the user stopped): neither
  // restored nor told. 0 when it went to its end.
  uint32_t unreached;
};

// The write buffer sizes: large when the session's large-buffer attribute
// (32-bit attribute 40) is set.
constexpr uint32_t RS_IO_BUFFER_LARGE = 0xFFFF4;
constexpr uint32_t RS_IO_BUFFER_SMALL = 32768;

// A new restore object for the session (may be null in tests of the writer:
// the small buffer, TAPEPROMPT off): the status record, the LZW expander and
// the write buffer; objState 1, listPool -1. Null when any of them cannot
// be had (nothing is left allocated).
RestObj* rsNewRestObj(Sess* sess, int mode, rpNotifyFn notify, void* tasklet);
// Frees the restore object and everything it owns; null is ignored.
void rsFreeRestObj(RestObj* obj);
void rsSetRestMode(RestObj* obj, int mode);
void rsSetObjState(RestObj* obj, uint8_t state);
void rsSetObjType(RestObj* obj, uint8_t type);
// Stores code as the reboot status while that is 0 or 956; a stored error
// stays. Returns the status now stored.
int rsSetRebootStatus(RestObj* obj, int code);
// On a LAN-free session (byte attribute 61 is 1) the server's four LAN-free
// byte counts (GetStats) are added to the status record's counters; any
// other session is not asked. 0 or the exchange's code.
int rsAddLanFreeStats(Sess* sess, RestStatusInfo* info);
// Sends status message type through the object's callback (140 without one).
// A message that tells the user an object failed (4, and the prompts of a
// full disk, a refused access and data not available: 6, 7, 11) marks the
// object in hand reported and is counted in failuresTold.
int rsNotify(RestObj* obj, int msgType, int result, uint32_t value1 = 0, uint32_t value2 = 0,
             double elapsed = 0, int value3 = 0);

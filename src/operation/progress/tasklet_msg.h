// Tasklet messages: one status event of a worker thread on its way to the
// thread that shows it. The worker's tasklet builds the message, the task
// status queues and routes it by its id, the status output reads it and,
// for a prompt, writes the answer into it.
//
// Every text field is owned by its message: filled with a duplicate, freed
// by the destructor. A field is filled once: a second fill of the same
// field is a programming error, reported as the failed assertion
// "*outStringP == NULL" (error log and trace), and answers 109 keeping the
// first value. A fill answers 102 when the duplicate cannot be made; a
// null source leaves the field null and answers 0. Fields marked borrowed
// point into the sender's records and are not freed.
//
// A message whose sender waits for the answer (waitFlag 1) belongs to the
// sender: the draining thread clears the flag and wakes the sender, which
// reads the answer and deletes it. Every other message is deleted by the
// thread that processed it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

class DccTaskletStatus;

// Message ids. Each id is always built with the same class (see the
// routing table of status_output.h).
enum : uint16_t {
  TM_START = 1, TM_SENT = 2, TM_STATUS = 3, TM_COMMITTED = 4, TM_FAILED = 5, TM_WAIT = 6,
  TM_REOPEN = 7, TM_KEY = 8, TM_FS_RENAME_PROMPT = 9, TM_START_10 = 10, TM_FINISHED = 11,
  TM_RESTORING = 12, TM_ENC_WRONG_KEY = 13, TM_RESTORED = 14, TM_FAILED_15 = 15,
  TM_OBJ_FAILED = 16, TM_MISSING_COMPONENT = 17, TM_FILE_EXISTS = 18, TM_DISK_FULL = 19,
  TM_ACCESS_DENIED = 20, TM_WAIT_21 = 21, TM_WAKEUP = 22, TM_DATA_UNAVAILABLE = 23,
  TM_DATA_SKIPPED = 24, TM_FILE_READONLY = 25, TM_DIR_REST = 26, TM_SIZE_EXCEEDED = 27,
  TM_WAIT_MSG = 28, TM_KEY_RESTORE = 29, TM_WAIT_FOR_FILES = 30, TM_RESTART_NOT_POSSIBLE = 31,
  TM_BACKUPSET_GET_VOLUME = 32, TM_REOPEN_33 = 33, TM_RESTART_RSM_COMPLETE = 34,
  TM_RESTART_RSM_FAILED = 35, TM_RESTART_RSM_PROMPT = 36, TM_ARCHIVE_DELETE = 37,
  TM_DEST_LARGER = 38, TM_FBF_REST_WARNING = 39, TM_REBOOT_WARNING = 40,
  TM_FILES_PROCESSED = 41, TM_NULL_SYMLINK = 42, TM_BACKUP_EXPIRE = 43,
  TM_REMOTE_OPERATION = 44, TM_ARCHIVE_DELETE_CONFIRM = 45, TM_ENC_NOT_AUTHORIZED = 46,
  TM_ENC_SKIP_CHECKSUM = 47, TM_LANFREE_STATS = 48, TM_DELETE_GROUP = 50,
  TM_RETENTION_EVENT = 51, TM_BACKUP_DELETE_CONFIRM = 52, TM_BACKUP_DELETE = 53,
  TM_YES_NO_PROMPT = 56,
  TM_QUERY_BACKUPSET_GET_VOLUME = 57,  // built and dispatched directly, never queued
  TM_LAST_ID = 57,
};

// Fills *outStringP with a duplicate of src (see the file comment).
int ccFillString(qsChar** outStringP, const qsChar* src);

class DccTaskletMsg {
 public:
  DccTaskletMsg(DccTaskletStatus* sender, uint16_t msgId) : sender(sender), msgID(msgId) {}
  virtual ~DccTaskletMsg() = default;
  DccTaskletMsg(const DccTaskletMsg&) = delete;
  DccTaskletMsg& operator=(const DccTaskletMsg&) = delete;

  DccTaskletStatus* sender;  // null for messages built outside a tasklet (id 57)
  uint16_t msgID;
  uint16_t action = 0;       // reopen sub-event (1 starts, 2-4 later states, 5 text); 7 remote
  uint16_t kind = 0;         // the sender's status state
  int32_t value = 0;         // the return code or number the event carries
  int32_t waitFlag = 0;      // 1: the sender waits for the answer
  double answerTime = 0.0;   // microseconds the answer took
};

class DccTaskletMsgName : public DccTaskletMsg {
 public:
  using DccTaskletMsg::DccTaskletMsg;
  ~DccTaskletMsgName() override;
  // The object's three names (each may be null). 0, 102 or 109.
  int fillName(const qsChar* fs, const qsChar* hl, const qsChar* ll);

  qsChar* fsName = nullptr;
  qsChar* hlName = nullptr;
  qsChar* llName = nullptr;
};

class DccTaskletMsgStatus : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  ~DccTaskletMsgStatus() override;

  int32_t msgOrCode = 0;       // message number or return code explaining the state
  uint32_t statusArg = 0;      // status argument, or the object's system-object type
  int32_t count = 0;
  int32_t number = 0;
  qsChar* text1 = nullptr;     // owned
  qsChar* text2 = nullptr;     // owned
  qsChar* typeText = nullptr;  // owned: the name of the object's type
  qsChar* statusText = nullptr;  // owned
};

class DccTaskletMsgSent : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  uint16_t retryCount = 0;
  int32_t sendKind = 0;        // 48 a subfile delta; 1 or 2 a group assignment
  uint16_t attrType = 0;
  uint64_t objectSize = 0;
  int32_t otherKind = 0;       // object kind 4
  int32_t directory = 0;       // object kind 2
  uint16_t callbackCode = 0;   // 69 sent object, 96 group assignment
};

class DccTaskletMsgKey : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  void* key = nullptr;         // borrowed: the key record the answer fills
  int32_t answer = 0;
  const qsChar* keyFs = nullptr;  // borrowed names
  const qsChar* keyHl = nullptr;
  const qsChar* keyLl = nullptr;
};

class DccTaskletMsgEncNotAuthorized : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  const qsChar* encFs = nullptr;  // borrowed names
  const qsChar* encHl = nullptr;
  const qsChar* encLl = nullptr;
};

class DccTaskletMsgNamePrompt : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  uint64_t objectSize = 0;
  int32_t answer = 0;
};

class DccTaskletMsgWait : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  ~DccTaskletMsgWait() override;
  qsChar* volume = nullptr;    // owned: volume or tape label
  qsChar* location = nullptr;  // owned: device or location text
  int32_t mountWait = 0;       // 1 for a restore's tape wait
  int32_t waitKind = 0;
  int32_t answer = 0;          // 909, 912 and 101 are kept by the task status
};

class DccTaskletMsgFileError : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  ~DccTaskletMsgFileError() override;
  qsDate objectDate{};
  qsDate existingDate{};
  uint64_t objectSize = 0;
  uint64_t existingSize = 0;
  uint8_t mode = 0;            // replace mode; 2 and 3 set after an answer for all
  int32_t directory = 0;
  int32_t applyToAll = 0;
  uint16_t attrType = 0;
  qsChar* fullPath = nullptr;  // owned: the full local path
  int32_t answer = 0;
  uint16_t callbackCode = 0;   // 5 or 51 for file-exists messages
};

class DccTaskletMsgRestored : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  ~DccTaskletMsgRestored() override;
  // The destination's three names; 0, 102 or 109.
  int fillDestName(const qsChar* fs, const qsChar* hl, const qsChar* ll);
  qsChar* destFs = nullptr;
  qsChar* destHl = nullptr;
  qsChar* destLl = nullptr;
  qsChar* msgText = nullptr;   // owned
  uint64_t objectSize = 0;
  uint8_t attrByte = 0;
  int32_t restoreType = 0;
  int32_t restoreOption = 0;
  uint16_t callbackCode = 0;   // 3 or 52
};

class DccTaskletMsgFailed : public DccTaskletMsgName {
 public:
  using DccTaskletMsgName::DccTaskletMsgName;
  ~DccTaskletMsgFailed() override;
  int32_t failCode = 0;
  qsChar* objectText = nullptr;  // owned: object text or display file-space name
  qsChar* requestText = nullptr; // owned: the request's message text
  uint32_t statusArg = 0;
  uint16_t attrType = 0;
  int32_t skipped = 0;  // 1: the object was left out on purpose and counted skipped, not failed
};

class DccTaskletMsgFailedPrompt : public DccTaskletMsgFailed {
 public:
  using DccTaskletMsgFailed::DccTaskletMsgFailed;
  int32_t answer = 0;
  int32_t handled = 0;         // 1 from the output: the failure is not counted
};

// The volume buffer of a backup-set message.
constexpr size_t DCC_BACKUPSET_BUFFER_BYTES = 16908;

class DccTaskletMsgBackupset : public DccTaskletMsg {
 public:
  // Allocates the volume buffer; ok() is false when it could not be had.
  DccTaskletMsgBackupset(DccTaskletStatus* sender, uint16_t msgId);
  ~DccTaskletMsgBackupset() override;
  bool ok() const { return volumeBuffer != nullptr; }
  // The 32-bit volume sequence at the start, the wide volume name from the
  // fifth byte, two 32-bit position words at the end.
  uint8_t* volumeBuffer = nullptr;
};

class DccTaskletMsgReopen : public DccTaskletMsg {
 public:
  using DccTaskletMsg::DccTaskletMsg;
  ~DccTaskletMsgReopen() override;
  qsChar* text = nullptr;      // owned: the text of action 5
};

class DccTaskletMsgPrompt : public DccTaskletMsg {
 public:
  using DccTaskletMsg::DccTaskletMsg;
  int32_t answer = 0;
};

class DccTaskletMsgFilesProcessed : public DccTaskletMsg {
 public:
  using DccTaskletMsg::DccTaskletMsg;
  uint64_t filesProcessed = 0;
};

class DccTaskletMsgRemoteOperation : public DccTaskletMsg {
 public:
  using DccTaskletMsg::DccTaskletMsg;
  ~DccTaskletMsgRemoteOperation() override;
  // Copies the 32-byte identification of the remote party (null: none).
  // 0, 102 or 109 when one is held already.
  int fillPartyId(const uint8_t* id32);
  int32_t operation = 0;
  qsDate date{};
  uint8_t* partyId = nullptr;  // owned: 32 bytes
  uint8_t byte1 = 0, byte2 = 0;
  qsChar* texts[6] = {};       // owned
  int32_t value1 = 0, value2 = 0;
  qsChar* moreTexts[2] = {};   // owned
  uint8_t byte3 = 0, byte4 = 0, byte5 = 0;
};

class DccTaskletMsgLanFreeStats : public DccTaskletMsg {
 public:
  using DccTaskletMsg::DccTaskletMsg;
  uint64_t bytes[4] = {};      // in the order the LAN-free totals take them
};

// NasObject: the client's side of a NAS file system backed up and restored
// as an image by the filer itself, driven by the server. The client only
// starts the operation through the NAS plug-in (plug-in type 8, its records
// in nas_format.h) and, when asked, follows the server-side process to its
// end (operation/progress/remote_progress.h).
//
// The object arrives with its plug-in object, the open NAS handle, its
// information record and its names set by whoever created it (the loading
// of the plug-in and "piNasInit"/"piNasOpen" are not done here). The
// backup engine's NAS transaction and the restore engine's NAS driver reach
// it through the operation services (backup/txn/txn_operation.h), which
// nasFillOperationServices fills.
//
// Thread-safety: an object belongs to one consumer thread; the plug-in's
// restore callback (nasRestoreCallback) may run on the plug-in's thread and
// only calls the installed status callbacks.
#pragma once

#include <cstdint>

#include "backup/txn/txn_item.h"
#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "operation/progress/restore_callbacks.h"
#include "snapshot/nas_format.h"

struct PiObj;
struct Sess;
struct fileSpec;
struct qsLinkedList;
struct baOperationServices;

// Results of the NAS operations besides the plug-in's codes.
enum : int {
  NAS_RC_NO_FILE_SYSTEM = 124,     // the filer does not list the file system
  NAS_RC_DEST_TOO_SMALL = 4184,    // the destination holds less than the image
};

// Query types of the information record.
enum : uint32_t { NAS_QUERY_RESTORE = 1, NAS_QUERY_VALIDATE = 7 };

// Backup callback codes of the legacy callback.
enum : int {
  NAS_STATUS_FAILED = 66,        // the legacy record (a TBTxn) with its rc
  NAS_STATUS_START = 64,
  NAS_STATUS_PROGRESS = 67,      // a DccTimerRecord
  NAS_STATUS_REMOTE_STARTED = 87 // a DccRemoteOpRecord
};

// The open operation's information record.
struct nasInfo_t {
  uint32_t queryType;
  qsChar fsFilter[NAS_FS_CHARS];
  nasObjIdent objIdent;
  uint32_t objIdHi, objIdLo;
  uint32_t sizeHi, sizeLo;  // the image size
  qsChar srcFsName[NAS_FS_CHARS];
};

// The new-style (restore) status callback: the restore engine's.
using nasRestStatusFn = int (*)(int code, RestStatusInfo* record, void* context, int result,
                                uint32_t low, uint32_t high, double micros, int kind);

// Bytes of the request record an object owns.
inline constexpr size_t NAS_REQUEST_BYTES = 434;

class NasObject {
 public:
  Sess* sess = nullptr;
  PiObj* piObj = nullptr;
  fileSpec* srcFileSpec = nullptr;   // file space: the filer's volume; "/NAS", "/IMAGE"
  fileSpec* destFileSpec = nullptr;  // a restore's destination, or null
  uint32_t nasHandle = 0;
  nasInfo_t* nasInfo = nullptr;      // owned
  uint32_t queryKey = 0;
  uint8_t queryObjType = 0;
  uint32_t restoreValue = 0;
  qsDate pitDate{};
  uint8_t backupMode = 0;
  uint32_t backupOption = 0;
  int32_t imageType = 0;             // 1 full, 2 differential
  int32_t inactive = 0;
  // Status callbacks.
  void* cbContext = nullptr;
  RestStatusInfo* statusBlock = nullptr;
  baStatusFn legacyCallback = nullptr;
  TBTxn* legacyRecord = nullptr;
  const void* legacyRequest = nullptr;
  nasRestStatusFn statusCallback = nullptr;
  int32_t waitForProcess = 0;
  uint8_t processId[NAS_PROCESS_ID_BYTES] = {};
  qsChar nodeName[NAS_NODE_CHARS] = {};
  uint8_t* request = nullptr;        // owned, NAS_REQUEST_BYTES
  // The figures of the last started process, for the status records.
  nasProcessOut lastProcess{};
};

// A new object for the session over the plug-in object (the object owns it
// from here on) with the open handle; the information record and the
// request record are its own, both zeroed. Null when memory runs out (the
// plug-in object is then still the caller's).
NasObject* new_NasObject(Sess* sess, PiObj* piObj, uint32_t handle);
// Zeroes and frees the request, frees the plug-in object handed to
// new_NasObject (delete_PiObj: the object owns it), the information record,
// the file specs and the object. Null is accepted. nasClose must have
// run.
void delete_NasObject(NasObject* nas);

// The source names (file space, high and low level); 0 or 102.
int nasSetSourceNames(NasObject* nas, const qsChar* fs, const qsChar* hl, const qsChar* ll);
// The destination names; 0 or 102.
int nasSetDestNames(NasObject* nas, const qsChar* fs, const qsChar* hl, const qsChar* ll);

// The query of the filer's file systems: "piNasBeginQuery"'s code.
int nasBeginQuery(NasObject* nas);
// NAS_MORE with a response in resp, NAS_DONE at the end, or a code.
int nasGetNextResp(NasObject* nas, nasQueryResp* resp);
int nasEndQuery(NasObject* nas);
// Appends every response (each element a u32 0 and the response) to *list,
// made when null. The end's code once the loop stopped at NAS_DONE, else
// the loop's (or the begin's) code; 102 when the list cannot be made.
int nasMakeNasList(NasObject* nas, qsLinkedList** list);
// 0 with the filer's response for fsName in resp; 124 when not listed; or
// nasMakeNasList's failure.
int nasIsFileSystemValid(NasObject* nas, const qsChar* fsName, nasQueryResp* resp);

// The image backup of the source file system. 0, 124, the plug-in's code,
// or, while following the server-side process, its result: a failed
// process gives its reason byte.
int nasSelective(NasObject* nas);
// The image restore to the destination (the source's file space when none).
// 0, 124, 4184, the plug-in's code, or the followed process's result.
int nasRestorePick(NasObject* nas);
// "piNasClose"'s code.
int nasClose(NasObject* nas);

void nasSetStatusCallback(NasObject* nas, baStatusFn callback);
void nasSetCallbackContext(NasObject* nas, void* context);
void nasSetRestoreCallbacks(NasObject* nas, nasRestStatusFn callback, void* context,
                            RestStatusInfo* statusBlock);

// The callback handed to "piNasGet".
void nasRestoreCallback(const nasCbMessage* message, nasCbReply* reply);

// The NAS members of the operation services.
void nasFillOperationServices(baOperationServices* services);

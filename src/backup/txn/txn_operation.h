// Operations that travel as a transaction list of one item standing for the
// whole operation: an image backup of a volume (item type 33), a NAS backup
// (34), a server-side process watched to its end (37), a groupware-server
// backup (40) and a database backup (41). The producer queues the list;
// the consumer hands it to the operation's driver and post-processes it.
//
// The image and NAS objects belong to the snapshot subsystem and the
// groupware driver to its plug-in: they are reached through the service
// table below, registered at start-up. Unregistered, each answers
// RC_NOT_BUILT, so the operation fails cleanly with that code.
#pragma once

#include <cstdint>

#include "backup/txn/txn_item.h"
#include "common/string/qschar.h"
#include "common/util/service_table.h"

class DccBackupController;
struct FuncSpecInfo;
struct Sess;
struct fileSpec;
struct txnConCtx;
struct txnList;
struct txnSpec;

// The send size an operation's item is set up with, so that compression is
// decided for it as for a file.
constexpr uint32_t TL_OPERATION_ITEM_SIZE = 1025;
// The image backup's answer that asks for a second run over LAN-free.
constexpr int BA_IMAGE_RETRY_LANFREE = 143;
// The image answer that routes the list back to the consumer thread.
constexpr int BA_IMAGE_ROUTE = 41;
// A list without the object its producer was to hand over.
constexpr int BA_OPERATION_NO_OBJECT = 131;
// The groupware driver's message buffer, in characters.
constexpr size_t BA_TALV_MESSAGE_CHARS = 8959;

// What an image or NAS backup is handed.
struct baOperationRun {
  fileSpec* fileSpace;
  TBTxn* item;
  FuncSpecInfo* fsi;
  baStatusFn callback;
  void* userData;
  void* requestWide;      // the image's request-wide block, or null
  int32_t compressed;     // the item is compressed
  int32_t compressAlways;
  // The object the producer handed over with the list (a process watch's
  // process token), or null.
  const void* object;
};

struct RestStatusInfo;

// What the restore engine's NAS driver hands the NAS object for the image
// restore. The callback is the restore status callback (an rpNotifyFn);
// the object reports the outcome through it (codes of
// operation/progress/restore_callbacks.h: 47 started, 1 and 2 before following the
// server-side process, 10 its progress, 3 restored, 4 failed with the
// code).
struct baNasRestoreRun {
  int32_t inactive;  // the request includes inactive versions
  int (*callback)(int code, RestStatusInfo* record, void* context, int result, uint32_t low,
                  uint32_t high, double micros, int kind);
  void* context;             // the callback's tasklet
  RestStatusInfo* statusBlock;
  const void* request;       // the driver's request block, or null
};

struct baOperationServices {
  // A new image object for the session's image of the file space; 0 and
  // *image, or a code.
  int (*imageCreate)(Sess* sess, const qsChar* fsName, void** image) = nullptr;
  // The image backup; retryLanFree set on the second run. 0 or a code.
  int (*imageSelective)(void* image, const baOperationRun* run, int32_t retryLanFree) = nullptr;
  void (*imageDelete)(void* image) = nullptr;
  // The image query of a file space (baImageQueryExists): the object takes
  // fs for the query of every version and opens its image (0 or a code);
  // the query begun (0 or a code); its next answer (4123 one more image,
  // 4122 the end, or a code); the query ended; the image closed.
  int (*imageQueryOpen)(void* image, fileSpec* fs) = nullptr;
  int (*imageQueryBegin)(void* image) = nullptr;
  int (*imageQueryNext)(void* image) = nullptr;
  int (*imageQueryEnd)(void* image) = nullptr;
  int (*imageClose)(void* image) = nullptr;
  // The NAS object's names (file space, high and low level). 0 or 102.
  int (*nasSetNames)(void* nas, const qsChar* fs, const qsChar* hl, const qsChar* ll) = nullptr;
  // The NAS backup. 0 or a code.
  int (*nasSelective)(void* nas, const baOperationRun* run) = nullptr;
  // The restore's destination names (file space, high and low level). 0
  // or 102.
  int (*nasSetDestNames)(void* nas, const qsChar* fs, const qsChar* hl, const qsChar* ll) = nullptr;
  // The image restore of the NAS object's image to its destination
  // (nasSetNames names the source): 0, 124 (no such file system on the
  // filer), 4184 (the destination is too small), the plug-in's code, or
  // the followed server-side process's result (a failure's reason).
  int (*nasRestore)(void* nas, const baNasRestoreRun* run) = nullptr;
  // "piNasClose"; then nasDelete frees the object.
  void (*nasClose)(void* nas) = nullptr;
  void (*nasDelete)(void* nas) = nullptr;
  // The groupware driver: one database name sent; message receives the
  // plug-in's text (messageChars characters). 0 or a code.
  int (*talvSend)(void* talv, const baOperationRun* run, const qsChar* name, int32_t value1,
                  int32_t value2, qsChar* message, size_t messageChars, int32_t last) = nullptr;
  // The watch of a server-side process to its end (remote_progress.h). 0,
  // 101 or the failure.
  int (*monitorProcess)(txnConCtx* ctx, const baOperationRun* run) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("imageCreate", &baOperationServices::imageCreate);
    f("imageSelective", &baOperationServices::imageSelective);
    f("imageDelete", &baOperationServices::imageDelete);
    f("imageQueryOpen", &baOperationServices::imageQueryOpen);
    f("imageQueryBegin", &baOperationServices::imageQueryBegin);
    f("imageQueryNext", &baOperationServices::imageQueryNext);
    f("imageQueryEnd", &baOperationServices::imageQueryEnd);
    f("imageClose", &baOperationServices::imageClose);
    f("nasSetNames", &baOperationServices::nasSetNames);
    f("nasSelective", &baOperationServices::nasSelective);
    f("nasSetDestNames", &baOperationServices::nasSetDestNames);
    f("nasRestore", &baOperationServices::nasRestore);
    f("nasClose", &baOperationServices::nasClose);
    f("nasDelete", &baOperationServices::nasDelete);
    f("talvSend", &baOperationServices::talvSend);
    f("monitorProcess", &baOperationServices::monitorProcess);
  }
};
// Takes the table's non-null members; null resets every member.
void baRegisterOperationServices(const baOperationServices* services);
const baOperationServices& baOperationSvc();
const baOperationServices& baNotBuiltOperationServices();

// ---- Producer side: each queues a list of one item for the request's
// file space. 0, or the failure (the list thrown away, reported through
// the list's callback with code 71).

// type 33 (image) or 34 (NAS).
int tlBackImage(txnList* l, int32_t type);
int tlBackTalv(txnList* l);
int tlBackRlx(txnList* l);
int tlMonitorProcess(txnList* l);

// ---- Consumer side: 140 for a list without items (post-processed with
// 0), else as each says.

// 41 (not post-processed: the consumer routes the list), or the answer
// post-processed and returned when 101, else 140.
int tlImageSend(txnConCtx* ctx, txnSpec* list);
// 0 after post-processing with the answer; 102 when the names cannot be
// set. Without a NAS object 0, reported with 131.
int tlNasSend(txnConCtx* ctx, txnSpec* list);
// 0 after post-processing with the last answer.
int tlTalvSend(txnConCtx* ctx, txnSpec* list);
int tlRlxSend(txnConCtx* ctx, txnSpec* list, DccBackupController* controller);
// 0 after post-processing with the watch's answer.
int tlMonProcSend(txnConCtx* ctx, txnSpec* list);

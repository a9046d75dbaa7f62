// The requests the backup makes of the journal service (over jnl_conn.h):
// the journal state of a file space, the change query and the thread that
// collects its answers, notifications, the journal lock, and the list of
// directories that need an incremental backup.
//
// Every request names a response pipe; the service connects to it and
// writes its answer there. Codes as in jnl_conn.h, and -190 when a change
// query's response pipe cannot be made or is not connected.
//
// Threads: the query's response thread is the only reader of its pipe, the
// consumer the only reader of its queue; entries change owner when they
// are inserted.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/string/qschar.h"
#include "operation/journal/jnl_conn.h"
#include "platform/ps_thread.h"

struct fifoQueue;
struct fileSpec;

// The journal lock of a snapshot backup lasts this long.
constexpr uint16_t kJnlSnapshotLockDuration = 600;
// JnlStartQueryResponseThread pauses this long after the start.
constexpr uint32_t kJnlThreadStartPauseMs = 1000;

// Shared by the caller and the response thread; outlives the thread.
struct jnlQueryThreadRecord {
  uint32_t threadId = 0;
  psThreadHandle handle = nullptr;
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> endRc{0};
  fifoQueue* queue = nullptr;
  jnlConn* session = nullptr;
  jnlConn* pipe = nullptr;
};

// One answer on the queue; made by the thread, freed (delete) by the
// consumer. verb holds length bytes and one zero byte.
struct jnlQueueEntry {
  int32_t code = 0;
  int32_t rc = 0;
  uint32_t length = 0;
  uint8_t* verb = nullptr;
  ~jnlQueueEntry() { delete[] verb; }
};

// The journal state of the fileSpec's file space (its drive form) into
// *state (left alone on failure): 0 or a code. Scope 5 when entireFs is 1.
int jnlContact(jnlConn* session, const qsChar* server, const qsChar* node, fileSpec* spec, int32_t entireFs,
               int32_t* state);

// Opens a query response pipe (*pipe, the caller closes it, also after a
// failure) and sends the change query for the fileSpec: 0 or a code.
int JnlQuery(jnlConn* session, jnlConn** pipe, const qsChar* server, const qsChar* node, fileSpec* spec,
             int32_t subdirs);
// Builds and sends one QueryObj ("*" and "?" of the name replaced by 0x18
// and 0x19): the rc of jnlWrite.
int JnlQueryName(std::u16string_view pipeName, const qsChar* node, std::u16string_view objectName,
                 jnlConn* session, const qsChar* server, uint32_t mode);

int JnlStartQueryResponseThread(jnlConn* session, jnlConn* pipe, fifoQueue* queue, jnlQueryThreadRecord* rec);
unsigned JnlQueryResponseThread(void* rec);
// Makes a running response thread end (its pipe's reads fail), waits for
// it and frees the answers left on its queue; then the caller may destroy
// the queue and close the pipe.
void JnlStopQueryResponseThread(jnlQueryThreadRecord* rec);

// The next answer of a change query: from the queue when given, else read
// from the pipe. *code the client journal code (22 preset); for an entry
// a new fileSpec (fmDeleteFileSpec) with *objType (1 file, 2 directory)
// and *objTime; *count the hit count of 21 and 24. Null otherwise.
fileSpec* JnlNextQueryResp(jnlConn* session, jnlConn* pipe, int64_t* objTime, int32_t* objType, uint32_t* count,
                           int32_t* code, fifoQueue* queue);

// A notification (client journal code mapped to its wire action; any
// other sends 0). objKind's low three bits: 1 file, 2 directory. The rc of
// jnlWrite.
int JnlNotify(jnlConn* session, const qsChar* server, const qsChar* node, const qsChar* objectName,
              uint32_t objTimeLow, uint32_t objTimeHigh, uint32_t objKind, int32_t code, int mode);
uint32_t jnlNotifyAction(int32_t code);

// The journal lock (JNLLOCKDURATION overrides the duration): the 16-bit
// lock result, or a code. Without fsName the fileSpec's drive form.
int jnlLock(jnlConn* session, jnlConn* pipe, uint16_t duration, fileSpec* spec, const qsChar* fsName);

// The directories that need an incremental: code 14 asks for the list,
// any other for the count. 0 or a code.
int jnlQueryExpireDirs(jnlConn* session, jnlConn* pipe, const qsChar* server, const qsChar* node,
                       const qsChar* fsName, int32_t code);
// One answer: with count given, *count and the pipe closed (*pipe null);
// else the next directory as a new fileSpec, null at the end (the pipe
// closed) or on a failure (the pipe left open).
fileSpec* JnlNextExpireResp(jnlConn* session, jnlConn** pipe, uint32_t* count);

// The drive form of the fileSpec's file space ("Q:"; its upper-cased
// file-space name when the record has no drive facts).
std::u16string jnlFsDriveName(fileSpec* spec);

// Preparing a request before its objects are walked: the session checked,
// the name limits the server takes fixed and over-long names refused, a
// file space the server holds under a multibyte name renamed when the user
// or the server wants a Unicode one, the file space registered or updated
// on the server, its last-incremental date and journal integrity taken
// from the session's file-space table, and the INCLUDE.FS statement of the
// file space given the last word on the memory-efficient settings.
//
// Thread-safety: the producer thread of the request; the session's lock is
// held from the session check to the end of the preparation.
#pragma once

#include "operation/inventory/fs_update.h"

#include <cstdint>

#include "common/string/qschar.h"

struct backupSpec;
struct fifoQueue;
struct fileSpec;
struct ieOptValues;
struct optStruct;
struct Sess;
struct baRequestCtx;

using baPrepStatusFn = int (*)(int code, void* data, void* userData);

// Server capabilities the preparation asks for.
enum : int {
  BA_FUNC_SYSFILES_EXCLUDED = 15,
  BA_FUNC_LONG_NAMES = 28,
  BA_FUNC_LONG_PATHS = 40,
  BA_CLIENT_FUNC_LONG_PATHS = 31,
};

// Name limits, in characters.
enum : uint16_t {
  BA_NAME_LIMIT_SHORT = 256,
  BA_NAME_LIMIT_LONG = 512,
  BA_PATH_LIMIT = 1024,
  BA_PATH_LIMIT_LONG = 8192,
};

// 0 ready to walk; 140 after the failure was reported through the status
// callback (66 with the file spec and the code); the session check's code
// or the name limits' 102 (nothing reported).
int baPrepareRequest(Sess* sess, backupSpec* request, fifoQueue* txnQueue, baPrepStatusFn callback,
                     void* callbackData);

// The name and path limits of the request for the session's server and the
// client's own capabilities. 0, or 102 for a null request.
int baSetNameLimits(backupSpec* request, Sess* sess);

// Renames a multibyte file space the server holds when the client's and
// the server's rename states ask for it (asking the user under "PROMPT").
// 0, 101 cancelled at the prompt, or the file-space layer's code.
int baHandleFsRename(void* callbackData, backupSpec* request, Sess* sess, baPrepStatusFn callback);

// The option values of the INCLUDE.FS statement of the spec's file space,
// or null (no statement, no list, no spec, no options).
ieOptValues* baHandleFileSpaceInclExcl(optStruct* options, fileSpec* spec);

// Request-context setters of the producer: each stores one value in the
// context's transaction list. 0; 102 when the context has no list.
int baSetTxnQueue(baRequestCtx* ctx, fifoQueue* queue);
int baSetTxnWord(baRequestCtx* ctx, int32_t value);
int baSetSnapshotList(baRequestCtx* ctx, void* snapshotList);

// The options manager: owner of the global option block. It creates the
// block for the client type, remembers the options-file names, runs the
// processing of one kind of file and reports failures through two
// callbacks. Client initialisation hangs it in slot 1 of the anchor
// (DCC_ANCHOR_OPTIONS_MANAGER). Used by the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "options/opt_file.h"
#include "options/opt_struct.h"

using optMgrAfterFn = void (*)(optStruct* block);
using optMgrErrorFn = void (*)(optErrObj* err);

struct optMgr {
  optMgrAfterFn afterProcessing;  // with the block once the file was read
  optMgrErrorFn onError;          // with the error object of a failure
  int32_t clientType;
  optStruct* options;             // the global block (not owned)
  qsChar* optionsFile;            // tracked copy; null when none
  qsChar* sysOptionsFile;         // tracked copy; null when none
};

// Creates the manager and its block (optMgrNewOptions) and makes the block
// the process's global block. Null when either cannot be made.
optMgr* optMgrCreate(int clientType, optMgrAfterFn after, optMgrErrorFn onError);
// A zeroed, constructed block for the manager's client type with the default
// directories and log names; null when memory fails. It also installs the
// thread manager's release of per-thread option blocks.
optStruct* optMgrNewOptions(optMgr* mgr);
// Frees the two paths and the manager, not the block.
void optMgrFree(optMgr* mgr);
// Deletes a block's contents and frees it.
void optMgrFreeOptions(optStruct* block);
// Replaces the options-file path; null or "" leaves none.
void optMgrSetOptionsFile(optMgr* mgr, const qsChar* path);
// Processes one kind of file (kind 2: the system options file, looked up
// afresh) from record source 1; the path used is remembered. The error
// callback hears every rc but 0 and 406. Answers the rc.
int optMgrProcess(optMgr* mgr, optStruct* block, int kind, int skipPrescanOptions);
// Kind 0, then the after-processing callback with the block.
int optMgrProcessAndNotify(optMgr* mgr, optStruct* block, int skipPrescanOptions);
// Opens the message repository named by LANGUAGE with the options directory
// and the national formats; on success LANGUAGE and the formats take what
// the repository chose. A second text it returns goes to messageOut
// (messageChars characters) when not empty. Answers the repository's rc.
int optMgrOpenRepository(optMgr* mgr, qsChar* messageOut, size_t messageChars);
// The manager's block.
inline optStruct* optMgrGetOptions(const optMgr* mgr) { return mgr->options; }

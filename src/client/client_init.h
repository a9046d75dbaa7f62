// Starting and ending the client core as a whole. The host program calls
// qsPreInit (locking switch, utility modules, environment variables), then
// qsClientInit with a qsInitBlock; at exit qsClientTerm (or
// qsClientTermAll). Initialisation brings up, in a fixed order: the trace
// state, the file subsystem, the options manager, the message repository,
// the command-line prescan, the thread manager and the anchor, the
// options-file prescan with the trace file and the logs, the plug-ins, the
// module start sequence, the options files in full, instrumentation, the
// crypto library, and last the trace-control listener. Termination undoes
// it in reverse: the listener, the plug-ins, the other threads (stopped
// cooperatively), thread-specific data, the thread manager, the anchor, the
// file subsystem, the options, trace, messages and logs.
//
// This library sits above every library it starts (it includes them
// directly); nothing below includes it. Both calls run on the host's main
// thread, before any other client thread exists and after all have ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct optStruct;
struct optErrObj;
class DccAnchor;

constexpr size_t QS_INIT_MSG_BYTES = 8487;

struct qsInitBlock {
  int32_t clientType;          // 0, 1, 2, 3, 5, 6, 7 or 12
  DccAnchor* anchor;           // out: the process anchor
  int32_t argc;
  char** argv;
  int32_t encryptionWanted;    // 1: load the crypto library when ENCRYPTIONTYPE is 1
  char message[QS_INIT_MSG_BYTES];  // a message for the caller to show or log
  int32_t rc;                  // out: the client return code of a failure
  int32_t optionsRead;         // out: 1 once the repository is open
  int32_t messageIssued;       // out: 1 when a message about the failure went out
  void** threadMgrParms;       // the thread manager's 14-entry cleanup table, or null
  const qsChar* optionsFile;   // used when the command line names no OPTFILE; out: a
                               // missing options file's name
};

// The host program's hooks (the GUI's); every one may be null, which
// counts as success.
struct qsHostHooks {
  int (*preInit)();                                // non-zero: failure
  void (*fatalMemory)();                           // before a 102 failure
  int (*commandLine)(int argc, char** argv, optStruct* options);
  int (*postOptions)(optStruct* options);          // non-zero returned as is
  void (*end)();
  void (*afterOptions)(optStruct* options);        // options manager callbacks
  void (*onOptionsError)(optErrObj* err);
};
// Copies the hooks (null: none). Before qsClientInit.
void qsSetHostHooks(const qsHostHooks* hooks);

// Rows of (option id, value slot), ended by id 999.
struct qsArgOption {
  int id;
  char* value;  // tracked copy of the command-line value, or null
};
extern qsArgOption qsArgOptionTable[];

// 0 on success; -1 with the block's rc, optionsRead and messageIssued set
// (a host's post-options hook may return its own non-zero value). A
// failure ends again whatever the call had started, so nothing is left
// half-started; the block keeps the code and the message.
int qsClientInit(qsInitBlock* block);
// Always 0. endModules runs qsTermModules last; earlyUnload ends the
// plug-ins before the other threads are stopped. After a failed start, or
// a second time, it finds nothing to end.
int qsClientTerm(int endModules, int earlyUnload);
int qsClientTermAll();

// The dash options of the command line (-NAME=value) into the table and the
// option block. Strict (the client acceptor): a name that is no option
// fails with message 1107. 0 or -1.
int qsPrescanArgs(qsInitBlock* block, qsArgOption* table, int strict);
// Frees the values held in the table.
void qsFreeArgOptions(qsArgOption* table);

// The process's temporary objects (files or directories, Linux paths),
// removed at termination. No module adds any yet.
void qsAddTempObject(const char* path);
int qsRemoveQlnTempFilesOrDirs();

// Module start and end sequences (once per process; a second start does
// nothing). qsInitModules answers 0.
int qsInitModules();
void qsTermModules();
bool qsModulesStarted();
// Memory pools, the process return code, the message-repository object.
// 0, or 102 when the message-repository object cannot be set up.
int qsInitUtilModules(const void* nlsParms, int mode);

// The first call of a host program: locks on (types 0, 1, 2, 6, 7, 12) or
// off (3, 5), the utility modules and the environment variables. 0, -1
// (another type) or 102.
int qsPreInit(int clientType, const void* nlsParms);

// True between a successful qsClientInit and qsClientTerm (for tests).
bool qsClientInitialised();

// Services of subsystems that lie above the backup engine or are built
// after it (the snapshot object of an operation, the journal service
// connection, the VSS requestor) and that the backup controller calls.
// Their subsystems register the table at start-up, in
// src/client/client_modules.cpp. Until they do (and for every entry they
// leave null), each service answers as not built: RC_NOT_BUILT where a call
// reports an outcome, nothing done where it reports none. The controller
// then runs without a snapshot object and without a journal connection.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

class DccTaskStatus;
struct backupSpec;
struct baRequestCtx;
struct fileSpec;
struct Sess;

struct baServices {
  // The snapshot object of an operation, bound to its task status. 0 and
  // *snapshot; RC_NOT_BUILT (no object); 102 without memory.
  int (*snapshotCreate)(DccTaskStatus* taskStatus, void** snapshot) = nullptr;
  // The request's snapshot pre-processing on the controller's copy. 0 or a
  // code (679 and 680 are tolerated for snapshot-difference requests).
  int (*snapshotPreProcess)(void* snapshot, backupSpec* request, Sess* session) = nullptr;
  // Shuts the operation's snapshots down at its end. 0 or a code.
  int (*snapshotShutdown)(void* snapshot) = nullptr;
  void (*snapshotDelete)(void* snapshot) = nullptr;
  // A producer's request: the operation's snapshots taken when still
  // required (by the first producer that gets here) and the request
  // pointed at them. 0, 650 (the operation's snapshot failed), or a code.
  int (*snapshotHandle)(baRequestCtx* ctx, backupSpec* request, void* snapshot, Sess* session) = nullptr;
  // Points the request's file spec (and the list's current one)
  // at the snapshot of its file space. 0 or 115.
  int (*snapshotMapFile)(baRequestCtx* ctx, backupSpec* request, void* snapshot) = nullptr;
  // One request's use of the snapshot with that handle ends (failed: the
  // request failed). 0 or a code.
  int (*snapshotCleanUp)(void* snapshot, uint32_t handle, uint32_t failed) = nullptr;
  // Registers the request's snapshots as a local backup (a request whose
  // versions stay on this machine). 0 or a code.
  int (*snapshotLocalBackup)(baRequestCtx* ctx, backupSpec* request) = nullptr;
  // Signs on to the journal service. 0 and *journal, or a code.
  int (*journalSignon)(Sess* session, void** journal) = nullptr;
  void (*journalClose)(void* journal) = nullptr;
  // A producer's long-lived response pipe of the journal session: the
  // pipe, or null (the producer then works without the journal).
  void* (*journalInitInbound)(void* journal) = nullptr;
  // The journal state of the request's file space: 0 and *state (0
  // valid, 1 invalid but active, else inactive), or a code.
  int (*journalContact)(void* journal, const qsChar* server, const qsChar* node,
                        fileSpec* spec, int32_t entireFs, int32_t* state) = nullptr;
  // Closes a response pipe of the journal session. 0 or a code.
  int (*journalClosePipe)(void* journal, void* pipe) = nullptr;
  // Ends the VSS backup of a requestor whose request failed. 0 or a code.
  int (*vssAbortBackup)(void* requestor) = nullptr;
  // Deletes the VSS requestor the front end handed to the controller.
  void (*vssRequestorDelete)(void* requestor) = nullptr;
  // Before an operation's first request: the files the VSS system writers
  // own put into the process's exclude cache, which the directory scans
  // ask. 0 or a code (the operation goes on either way).
  int (*vssPrepareExcludeCache)() = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("snapshotCreate", &baServices::snapshotCreate);
    f("snapshotPreProcess", &baServices::snapshotPreProcess);
    f("snapshotShutdown", &baServices::snapshotShutdown);
    f("snapshotDelete", &baServices::snapshotDelete);
    f("snapshotHandle", &baServices::snapshotHandle);
    f("snapshotMapFile", &baServices::snapshotMapFile);
    f("snapshotCleanUp", &baServices::snapshotCleanUp);
    f("snapshotLocalBackup", &baServices::snapshotLocalBackup);
    f("journalSignon", &baServices::journalSignon);
    f("journalClose", &baServices::journalClose);
    f("journalInitInbound", &baServices::journalInitInbound);
    f("journalContact", &baServices::journalContact);
    f("journalClosePipe", &baServices::journalClosePipe);
    f("vssAbortBackup", &baServices::vssAbortBackup);
    f("vssRequestorDelete", &baServices::vssRequestorDelete);
    f("vssPrepareExcludeCache", &baServices::vssPrepareExcludeCache);
  }
};

// Takes the services (copied; null entries keep what is in force, so a
// partial registration resets nothing). For start-up, before any operation
// runs.
void baRegisterServices(const baServices& services);
// Back to the not-built answers (tests).
void baResetServices();
// The services in force; every entry is callable.
const baServices& baSvc();
// The not-built answers.
const baServices& baNotBuiltServices();

// The restore status callback: the restore engine (restore, retrieve, the
// deletes, expiry, backup-set and no-query restores, snapshot and NAS
// restores, the groupware driver) reports through the same tasklet as the
// backup engine, with a callback of its own that carries more arguments and
// its own code numbers (RCB_*). Each code is counted, shown in the worker's
// per-thread record, traced, written to the audit and server event logs and
// posted to the status output; prompts wait for the output's answer.
//
// Results: 101 once the operation is cancelled; 140 goes on; 159 skips;
// a prompt's answer; 131 when a handler that needs the per-thread record
// finds none; 102 when a message cannot be built. Codes without a handler
// are traced and answered 140.
//
// Called on the worker's thread; takes the tasklet's mutex (the task
// status's lock order of tasklet_status.h holds).
#pragma once

#include <cstdint>

#include "operation/progress/rest_status_record.h"

// Restore callback codes.
enum : int {
  RCB_START = 1, RCB_RESTORING = 2, RCB_RESTORED = 3, RCB_FAILED = 4, RCB_FILE_EXISTS = 5,
  RCB_DISK_FULL = 6, RCB_ACCESS_DENIED = 7, RCB_WAIT_TAPE = 8, RCB_FINISHED = 9,
  RCB_WAKEUP = 10, RCB_DATA_UNAVAILABLE = 11, RCB_FILE_READONLY = 12, RCB_DIR_RESTORED = 13,
  RCB_SIZE_EXCEEDED = 14, RCB_WAIT_MSG = 15, RCB_WAIT_FOR_FILES = 16,
  RCB_RESTART_NOT_POSSIBLE = 17, RCB_FILES_PROCESSED = 18, RCB_WAIT_NULL_SYMLINK = 19,
  RCB_REOPEN_FIRST = 20, RCB_REOPEN_LAST = 24, RCB_RESTART_RSM_FIRST = 26,
  RCB_RESTART_RSM_LAST = 28, RCB_BACKUPSET_GET_VOLUME = 30, RCB_ARCHIVE_DELETE = 35,
  RCB_DATA_SKIPPED = 36, RCB_DEST_LARGER = 37, RCB_FBF_REST_WARNING = 39,
  RCB_REBOOT_WARNING = 40, RCB_MISSING_COMPONENT = 41, RCB_OBJ_FAILED = 44,
  RCB_BACKUP_EXPIRE = 45, RCB_ARCHIVE_DELETE_CONFIRM = 46, RCB_REMOTE_OPERATION = 47,
  RCB_WAKEUP_SET = 48, RCB_DELETE_GROUP = 49, RCB_RETENTION_EVENT = 50,
  RCB_FILE_EXISTS_51 = 51, RCB_RESTORED_52 = 52, RCB_ENC_WRONG_KEY = 83, RCB_KEY = 84,
  RCB_ENC_NOT_AUTHORIZED = 85, RCB_ENC_SKIP_CHECKSUM = 86, RCB_LANFREE_STATS = 87,
  RCB_STATUS_MESSAGE = 88, RCB_BACKUP_DELETE_CONFIRM = 90, RCB_BACKUP_DELETE = 91,
  RCB_IMAGE_DELETE_CONFIRM = 92, RCB_IMAGE_DELETE = 93, RCB_YES_NO = 94,
};

// The restore status callback: tasklet is the worker's DccTaskletStatus;
// codeArg the code the event carries; low and high the two halves of a
// byte count; micros a time; kind the kind of transfer (progress: 1 and 3
// count as transferred bytes, 1 and 2 as the object's own).
int ccRestStatusCallbackInterface(int code, RestStatusInfo* record, void* tasklet, int codeArg,
                                  uint32_t low, uint32_t high, double micros, int kind);

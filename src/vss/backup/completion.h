// The end of a VSS backup, as the engine's snapshot handling, the backup
// controller and the transaction consumer reach it: the completion after
// the snapshot or after the backup, the abort of a failed backup, and
// whether a backup was aborted. The requestor's own members
// (VssRequestor::VssBackupComplete, VssRequestor::abortBackup) do the work.
//
// A requestor belongs to one thread at a time (vss/requestor/vss_requestor.h).
#pragma once

#include <cstdint>

class VssRequestor;

// kind: VSS_COMPLETE_AFTER_SNAPSHOT or VSS_COMPLETE_AFTER_BACKUP. 0 for a
// null requestor or one whose backup was completed already (initState 9);
// otherwise VssBackupComplete's code with status mode 0 (0 or 4345).
int vssBackupComplete(VssRequestor* requestor, uint8_t kind);
// Aborts the requestor's backup (abortBackup). 0 for a null requestor.
int vssAbortBackup(VssRequestor* requestor);
// 1 when the requestor's backup was aborted after its snapshot
// (completeAt 3), else 0 (also for a null requestor).
int vssIsBackupAborted(const VssRequestor* requestor);

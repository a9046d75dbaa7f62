// src/vss/backup: VSS backups.
//
// Prefixes of the file names:
//   completion  the end of a VSS backup: its completion and abort
//
// Files:
//   completion.{h,cpp}  VssRequestor::VssBackupComplete and abortBackup, and the
//                       engine's entry points vssBackupComplete, vssAbortBackup,
//                       vssIsBackupAborted
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

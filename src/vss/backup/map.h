// src/vss/backup: VSS backups.
//
// Prefixes of the file names:
//   completion  the end of a VSS backup: its completion and abort
//   request_info a backup request turned into its components
//   local_backups local snapshot backups: the policy manager and its reconcile
//   backup_groups the groups of a request once its data is sent
//   entry_points the GUI's and the engine's entry points and the helpers
//               of a system-state backup
//
// Files:
//   completion.{h,cpp}  VssRequestor::VssBackupComplete and abortBackup, and the
//                       engine's entry points vssBackupComplete, vssAbortBackup,
//                       vssIsBackupAborted
//   request_info.{h,cpp} vssSplitRequestString; VssRequestor::getRequestInfo
//                       and addComponent
//   local_backups.{h,cpp} vssSkipLocalPolicy, vssGetStagingDir, vssCreateLPM,
//                       vssRequestLPMReconcile, vssExpireBackup,
//                       vssGetSnapProviderType
//   backup_groups.{h,cpp} vssComponentLeaderNames, vssUpdateGroups,
//                       vssCloseGroups, vssGetGroupInfoForComponent
//   entry_points.{h,cpp} vssInitRequestor, vssGetAuditListDir, vssCheckPlugin,
//                       vssCheckVolumeSupport, vssRemoteStagingPath,
//                       vssCheckRemote, GetPolicyInfo, GetPostSnapshotCommand,
//                       vssRunPostSnapshotCommand, CreateXmlGroupLeader, the
//                       document entries, vssGroupInitializeAttribs
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

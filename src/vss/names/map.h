// src/vss/names: the names VSS backups carry and the service's queries.
//
// The five-part file-space names of VSS components and the client's backup
// types with their texts; the names of backup-state objects and group
// leaders; the queries of providers and snapshots outside a requestor, the
// text of VSS identifiers and the share form of a volume.
//
// Prefixes of the file names:
//   vss_fs_names      file-space names, backup types, backup-state names
//   vss_leader_names  group-leader names
//   vss_queries       provider and snapshot queries, GUID text, share names
//
// Files:
//   vss_fs_names.{h,cpp}      vssBuildFSName, vssParseFSName, vssIsSystemStateFS,
//                             the backup type texts, vssGetReportNames,
//                             vssGetBackupStateNames
//   vss_leader_names.{h,cpp}  vssBuildGroupLeaderNames
//   vss_queries.{h,cpp}       CreateBackupComponents, vssQueryProviders,
//                             vssQuerySnapshot, vssGetProviderVersion,
//                             snapInformation_t, vssGuidToText, vssVolumeShareName
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

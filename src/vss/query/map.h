// src/vss/query: VSS backups as the server keeps them, read back.
//
// The restore request string that names one component of one backup, the
// parse of a group leader's names into a component, and the queries of the
// server's VSS backups, their members and the node's VSS file spaces.
//
// Prefixes of the file names:
//   vss_request_str  request strings and component group names
//   vss_query        the queries of backups, members and file spaces
//
// Files:
//   vss_request_str.{h,cpp}  vssCreateRestRequestStr, vssParseQueryTokenString,
//                            vssParseCompGroupName, vssObjectIdText,
//                            vssParseObjectIdText
//   vss_query.{h,cpp}        vssQueryRespEntry, VssCreateQueryRespEntry,
//                            vssQueryBackup, vssQueryGroupMembers,
//                            vssHandleAllQuery, vssQueryFS, vssFindBackup,
//                            vssQueryForGroup, vssQueryBackupsCallback
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

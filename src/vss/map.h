// src/vss: VSS backup and restore.
//
// Part of one library, qel_sysstate (with src/sysstate, which it calls and
// which calls it), above the engines it serves: the VSS requestor with its
// documents, staging files and exclude cache; the writers and their
// components; VSS backup, query and restore. It reaches the operating
// system's shadow-copy service through the stand-in of src/host/vss, and
// COM through src/host/com.h. Headers are included by their full path
// ("vss/requestor/vss_requestor.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   requestor/  the requestor: one object per VSS operation, its
//               initialisations, results, documents and staging files
//   records/    the exclude cache and the records of requests and
//               components
//   names/      file-space, backup-state and group-leader names, backup
//               types, provider and snapshot queries
//   writers/    the writers and their components: selection rules,
//               request matching, the system state's synthetic components
//   backup/     VSS backups: a request's components, the end of a backup
//               (completion and abort)
//   query/      VSS backups read back from the server: request strings,
//               group names, the queries of backups and their members
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

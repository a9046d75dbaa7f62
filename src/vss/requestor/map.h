// src/vss/requestor: the VSS requestor.
//
// One VssRequestor per VSS operation (a backup, a query, a restore, a
// deletion of snapshots), used by one thread on which COM is initialised.
// It owns the backup-components object of the shadow-copy service, waits
// on its asynchronous calls, names and maps its results, and keeps the
// documents and staging files a restore needs again.
//
// Prefixes of the file names:
//   vss_requestor  the requestor object, its initialisations and requests
//   vss_names      names of VSS results, writer states and backup types
//   vss_staging    staging directories, backup documents, text files
//   vss_text_files the lines of the two text files
//   vss_writer_*   the writers' status and the records of the requestor's lists
//   vss_providers  providers, snapshots, GUID texts and remote files
//
// Files:
//   vss_names.h/cpp          Names of backup types, writer states and VSS
//                            results; the mapping of a result to a return code
//   vss_report.h/cpp         The report of a failure (message 5250)
//   vss_requestor.h/cpp      VssRequestor: its data, construction and
//                            destruction, initialisations, waits, requests
//   vss_staging.cpp          VssRequestor's staging directories, documents,
//                            text files and PendingFileRenameOperations
//   vss_staging_checks.h/cpp Checks of the staging roots a restore is given
//   vss_text_files.h/cpp     The lines of VssImport and qlnvolmap.txt
//   vss_writer_records.h/cpp The records of restoreComponentList,
//                            remoteFilePairs and remoteFileNames
//   vss_writer_status.cpp    VssRequestor's writer status check, the restore
//                            phases and the components registered for a restore
//   vss_providers.cpp        VssRequestor's providers and volumes, snapshot
//                            deletion, GUID texts and remote files
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

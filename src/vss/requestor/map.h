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
//   vss_documents  staging directories, backup documents, text files
//
// Files:
//   vss_names.h/cpp  Names of backup types, writer states and VSS results;
//                    the mapping of a result to a return code
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// src/session: the session layer.
//
// One library, qel_session: the session record of one conversation with a
// server, the verbs it carries and the client-to-client sessions. Its
// folders include one another freely; all of them rank as one library
// (above comm, below fileio). Headers are included by their full path
// ("session/verbs/cu_txn.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   core/    the session record
//   wire/    the bytes of a verb
//   signon/  signing on
//   verbs/   the verbs to the storage server
//   c2c/     client-to-client sessions
//
// Files at the library's root (its stubs and the faces the engines use):
//   backup_txn.h/cpp  The backup engine's face of the session
//   stubs.cpp         Services of neighbouring modules that are not built yet (see
//                     cu_insert_services.h)
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

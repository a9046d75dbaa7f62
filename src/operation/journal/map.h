// src/operation/journal: the journal service's client.
//
// The client's side of the journal service: its connections, its verbs byte
// by byte, the requests the engines make of it and its settings file. The
// journal-based backup that uses it is the backup engine's
// (backup/walk/jnl_backup.h).
//
// Prefixes of the file names:
//   jnl  the journal service
//
// Files:
//   jnl_conn.h/cpp      The journal service's connections and jnlWrite, jnlRead
//   jnl_format.h        The journal service's verbs, byte by byte
//   jnl_requests.h/cpp  The requests the engines make of the journal service
//   jnl_settings.h/cpp  The journal service's settings file
//   jnl_verbs.h/cpp     The client's codec of the journal service's verbs
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

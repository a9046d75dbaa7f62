// src/fileio/stream: the object data stream.
//
// The object data stream of one object: its framing and mechanism table,
// fioRead and fioWrite, the open and close of objects for backup and
// restore, the place a restore writes to, and the mechanisms of the
// Windows data blocks (backup form, named streams, security, sparse
// ranges, raw encrypted files, shares) with their block layouts.
//
// Prefixes of the file names:
//   fio       file I/O; here the data stream (fioOpen, fioRead, fioWrite, fioClose)
//   sdb       the object data stream's format, objects and mechanism table
//   hl        the open-object record (HlOpen) of an object being streamed
//   nt        a mechanism of Windows data in the stream (one block type each)
//   raw_efs   encrypted files in their raw form
//   *_format  the byte layout of one block, shared by reader and writer
//
// Files:
//   backup_stream_format.h  The BackupRead form of an object (block type 31)
//   block_mechanism.h       What the mechanisms of one buffered block (the reparse point, the DFS
//                           data) share
//   fio_stream.h/cpp        The object data stream of one object (sdb_format.h)
//   fio_stream_env.cpp      The calls a stream of fioOpen makes around its mechanisms
//   hl_open.h/cpp           Opening and closing objects for backup and restore
//   named_stream_format.h   The named-stream block (block type 32)
//   nt_backup.h/cpp         The BackupRead-form mechanism (block 31, row 18 of sdbVector)
//   nt_named_stream.h/cpp   The named-stream mechanism
//   nt_security.h/cpp       The security mechanisms of the object data stream
//   nt_sparse.h/cpp         The sparse-range mechanism
//   raw_efs.h/cpp           Encrypted files in their raw (still encrypted) form
//   restore_target.h/cpp    The place a restore writes one object
//   restore_temp_name.h/cpp The temporary names of restored files, and the removal of those that
//                           killed restores left
//   sdb_format.h            The object data stream ("SDB" stream)
//   sdb_objects.h/cpp       What the object data stream needs of the open-object record and of the
//                           directory creation of the file layer
//   sdb_vector.h/cpp        The data mechanism table (sdbVector)
//   share_format.h          The two share blocks of a file space's root directory in the object
//                           data stream
//   shares.h/cpp            The share definitions that travel with a file space's root directory
//   sparse_format.h         The sparse-range data block (block type 29)
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// The backup side's face of the file layer: what the backup engine takes
// of it - the incremental's merge of a directory with what the server
// holds, the selective, file-list and journal walks, the system-object
// lists, the senders - in one header that forwards to the files doing each
// job. The backup engine includes this header and never theirs: the seam
// check (tools/seams/check_seams.py, Seams.faces) refuses a file of
// src/backup that includes a header of fileio/scan/ or fileio/stream/.
//
// A directory's two sorted, bound lists (scan/dir_read.h).
//   fioWholeDirRequest, then fioGetDirEntries: the whole directory a
//   fileSpec's hl names, read through one descriptor, into the list of its
//   directories and the list of its other objects (fioDirEntry, chained in
//   the caller's pools), each sorted by name. An entry's record is the one
//   the scan built from its one look at the object, equal to what
//   fioGetAttrib reads for the name (with bDeferXattrs, what it lacks is
//   named for fioCompleteAttrib), and is bound to its include-exclude
//   statement through the operation's fioIeObject, which also decides once
//   what the statements say of sending it (Attrib::sendRules,
//   attrib/send_rules.h). Excluded directories,
//   names too long for the server, names that differ only in case and
//   directories that loop back are told by the read as dir_read.h says.
// The entry-by-entry read (scan/dir_read.h).
//   fioGetFirstDirEntry, fioGetNextDirEntry, fioGetDirEntries2 with mode
//   FIO_READ_EACH: the objects handed to the caller one at a time as the
//   scan finds them, the directories still gathered in their sorted list.
// The exclude-directory check (scan/dir_read.h).
//   fioCheckDirEclude: whether an exclude-directory statement holds a path.
// The system-file scan (scan/dir_scan.h).
//   fioSystemFileScannersInForce, fioObjScanBegin, GetNextSystemFile,
//   EndSystemFileScan: the files of a system object, by family.
// The data stream (stream/fio_stream.h, stream/raw_efs.h).
//   fioOpen for backup (FIO_OPEN_BACKUP, FIO_OPEN_BACKUP_READONLY), fioRead
//   until it answers RC_FINISHED (fioStreamInfo splits the metadata from
//   the data), fioRewind, fioClose: the object's stream as a restore writes
//   it back; copyRawEfsToFile: an encrypted file's raw form copied aside,
//   for the subfile backup.
// The access check (stream/hl_open.h).
//   fioCheckFileAccess: whether the object is there and may be read or
//   written (FIO_ACCESS_*).
//
// The records the calls take (fileSpec, Attrib) come from
// fileio/names/file_spec.h and fileio/attrib/attrib.h, which engines include
// as they are. Thread-safety and ownership are those of the files forwarded
// to: a read, a scan and a stream belong to one thread at a time.
#pragma once

#include "fileio/scan/dir_read.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/raw_efs.h"

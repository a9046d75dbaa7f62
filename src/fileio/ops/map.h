// src/fileio/ops: operations on single files.
//
// The small file operations the rest of the client uses instead of the
// system's: files with client return codes, removal and renaming, creating
// the directories of a path, the copy of a file for backup, and the names
// the file layer gives objects on disk.
//
// Prefixes of the file names:
//   ps           platform services (psFile... and friends)
//   fio          file I/O; here small operations on single objects
//   dir_path     creating the missing directories of a path
//   file_rename  renaming over another name, taking ownership
//
// Files:
//   backup_copy.cpp        psFileBackupCopy: a copy of a file with what a backup of it carries
//   dir_path.h/cpp         Creating every missing directory of a path
//   file_rename.h/cpp      Renaming a file over another name, and making the administrators the
//                          owner of a file
//   fio_ops.h/cpp          Small operations on single objects that the backup, restore and delete
//                          paths need
//   ps_file_helpers.h/cpp  The platform layer's small file operations that the rest of the client
//                          uses instead of the system's
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// src/fileio/scan: walking directories.
//
// The directory scan every walk reads through, the entries gathered ahead
// of it, the reading of one directory for a walk with its checks, the
// files the machine never backs up, and the include-exclude preview.
//
// Prefixes of the file names:
//   dir              directory scan and reading
//   system_excludes  files this machine never backs up as ordinary files
//   ie               include-exclude; here the file layer's side of its preview
//
// Files:
//   dir_read.h/cpp             Reading one directory for a walk (backup, archive, preview, the
//                              GUI's trees)
//   dir_scan.h/cpp             The directory scan
//   dir_scan_ahead.h/cpp       The entries of one directory with their facts gathered ahead of the
//                              scan
//   ie_preview_services.h/cpp  The file layer's side of the include-exclude preview
//                              (options/ie_preview.h)
//   system_excludes.h/cpp      The files this machine never backs up as ordinary files
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// src/restore: the restore and query engine.
//
// Part of one library, qel_restore (with src/snapshot and src/diskmap,
// which call it and which it calls), above the backup engine: the
// restore-type operations (restore, retrieve, deletes, retention events,
// image, NAS, groupware, local-copy and system-object restores). Its
// folders include one another freely. Headers are included by their full
// path ("restore/list/rest_list.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   list/     what a restore acts on
//   write/    writing restored objects
//   control/  the operation
//   kinds/    restores that go their own way
//
// Files at the library's root:
//   stubs.cpp  Routines of the restore engine not built yet
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

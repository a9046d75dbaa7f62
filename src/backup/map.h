// src/backup: the backup engine.
//
// One library, qel_backup, above the operation floor: one backup or archive
// operation from its requests to the server's transactions. Its folders
// include one another freely; all of them rank as one library (above
// operation, below restore). Headers are included by their full path
// ("backup/txn/txn_list.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   walk/     what a request becomes
//   txn/      what goes to the server
//   control/  the operation
//
// Files at the library's root:
//   stubs.cpp  Parts of the backup engine not built yet
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

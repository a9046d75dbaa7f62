// src/operation: the operation floor.
//
// One library, qel_operation, between the caches and the engines: what
// every engine shares. The progress and status of a running operation, the
// client's copy of the server's inventory, the journal service's client and
// object sets. It includes and links no engine (src/backup, src/restore,
// src/snapshot, src/diskmap); the engines include it. Its folders include
// one another freely; all of them rank as one library (above cache, below
// backup). Headers are included by their full path
// ("operation/progress/task_status.h").
//
// Folders (each has a map.h with its files and the prefixes of their names):
//   progress/   the progress and status of a running operation
//   inventory/  the client's copy of the server's inventory
//   journal/    the journal service's client
//   objsets/    object sets
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

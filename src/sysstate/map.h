// src/sysstate: system state and directory services.
//
// Part of one library, qel_sysstate (with src/vss, which it calls and which
// calls it): the system objects with their staging root, scans and
// private data, their backup and restore, registry activation, and the
// directory object restore. Headers are included by their full path.
//
// Folders (each has a map.h with its files):
//   objects/  the system objects and what the walks ask of them
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

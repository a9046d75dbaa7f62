// src/vss/records: the records the VSS Parts share.
//
// The process-wide cache of the files that VSS writers own (ordinary
// backups skip them), and the records of VSS backup requests and
// components.
//
// Files:
//   (none yet)
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

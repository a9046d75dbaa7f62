// src/operation/objsets: object sets.
//
// The object sets an application or the system declares for a backup, or
// that a restore copies out of a snapshot, turned into single names.
//
// Prefixes of the file names:
//   obj_enum  object enumeration
//
// Files:
//   obj_enum.h/cpp  Object enumeration: declared object lists turned into single names
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

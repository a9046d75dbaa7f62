// src/sysstate/objects: the system objects and what the walks ask of them.
//
// Prefixes of the file names:
//   activation_files  the product-activation store's files
//   event_log_backup  the event-log object
//   registry_backup   the registry object's hives
//
// Files:
//   activation_files.{h,cpp}  psIsWpaFile
//   event_log_backup.{h,cpp}  the event logs saved into the staging directory
//   registry_backup.{h,cpp}   the hives saved in the hive-set and hive-list layouts
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// src/fileio/volume: volumes, file spaces and the layer's state.
//
// The machine's file spaces and volumes (enumeration, statistics, the
// information record, the type cache, mount points), and the file
// layer's start-up, process-wide state, optional entry points, the
// system-state services it asks of the layer above and its messages.
//
// Prefixes of the file names:
//   fs            file space; here enumeration, information, statistics, start-up, state
//   mount_points  volumes mounted below a volume's root
//   w2k           optional volume, name and link entry points filled at start-up
//   sysstate      what the file layer asks of the system-state layer
//
// Files:
//   fs_case.h/cpp        Whether the names of a volume compare by case
//   fs_enum.h/cpp        The enumerator of the machine's file spaces
//   fs_info.h/cpp        The file-space information record that travels with each file space in the
//                        file-space verbs
//   fs_info_format.h     The file-space information record
//   fs_messages.h        Repository messages the file layer issues by number (texts in
//                        resources/messages/qscenu.msg)
//   fs_startup.h/cpp     The file layer's start-up
//   fs_stat.h/cpp        What the file system of a file space is
//   fs_state.h/cpp       The process-wide state of the file layer
//   fs_type_cache.h/cpp  The per-volume cache of file-system types that every attribute read
//                        consults
//   mount_points.h/cpp   Volume mount points
//   sysstate_services.h  What the file layer asks of the system-state layer, which sits above it
//   w2k_functions.h/cpp  Process-wide entry points of the volume, name and link functions that
//                        start-up fills
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// src/backup/walk: what a request becomes.
//
// The producer's side: the driver of each kind of request and the walks
// that fill its transaction list (the incremental, selective, file-list,
// journal-based, snapshot-difference, object-enumeration and system-object
// requests), the comparison with the server's inventory, its load, the root
// and base objects, the sparse-tree repair.
//
// Prefixes of the file names:
//   incr, walk          the walks and what they bind and meet first
//   compare, inventory  the comparison with the server's inventory and its load
//   request             what the walks keep of their request
//   obj_enum, sysobj    object-enumeration and system-object requests
//
// Files:
//   compare.h/cpp             The comparison of a walked object with the server's record
//   disk_cache_use.cpp        The backup disk cache as a request uses it
//   file_list_backup.h/cpp    Backups of the objects a file list names
//   fs_stats.h/cpp            File-space statistics kept from one backup to the next
//   incr_walk.h/cpp           The incremental walk of one file space
//   inventory_load.h/cpp      The server's inventory of a file space as an incremental needs it
//   jnl_backup.h/cpp          The journal-based incremental of one request
//   obj_enum_backup.h/cpp     Backups of the objects an object enumeration lists (type 36)
//   obj_enum_group.h/cpp      The groups of an object-enumeration backup
//   operation_requests.h/cpp  The producer's drivers of the requests that walk no file system
//   remote_request.h/cpp      A backup another client performs on this client's behalf
//   request_ctx.h/cpp         What the walks add to a producer's request context
//   request_rc.h/cpp          A request's failures as its transaction list keeps them
//   selective_backup.h/cpp    Selective backup, archive and the incremental by date
//   snapdiff_backup.h/cpp     Snapshot-difference backup (request type 44)
//   sparse_tree.cpp           The sparse-tree repair of a transaction list
//   spec_ptr.h                A file spec that owns its pool
//   sysobj_requests.h/cpp     System objects sent without a walk
//   sysobj_services.h/cpp     What the system-object requests ask of the subsystems built later
//   sysstate_table.h/cpp      The server's table of the system state's files
//   unsent_tree.h/cpp         What a backup walk cannot enter: the objects below a too-long name
//   walk_binder.h/cpp         The include-exclude object of a walk's directory read
//   walk_root.h/cpp           The root, ".Schema" and base objects of a request's walk
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

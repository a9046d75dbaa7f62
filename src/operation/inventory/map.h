// src/operation/inventory: the client's copy of the server's inventory.
//
// What the client knows and asks of what the server holds: the
// correspondence tables of the node's file spaces (the server's and the
// machine's), their registration and updates, the session's own tables, the
// inventory queries, the directory tree of a file space and the backup-set
// volume questions.
//
// Prefixes of the file names:
//   corr         correspondence tables
//   fs, sess_fs  file-space registration, updates and the session's tables
//   hl           inventory queries outside a restore
//   dir_tree     the directory tree of a file space
//   backupset    backup-set media questions
//   query        the single-object queries the backup asks
//
// Files:
//   backupset_prompt.h/cpp   The backup-set volume questions of the server and the answer
//   corr_client_table.h/cpp  Client correspondence tables: this machine's file systems
//   corr_entries.cpp         The entries of a server correspondence table
//   corr_integrity.cpp       Whether a file space is still integral for a backup
//   corr_load.cpp            The steps of a correspondence-table load that talk to the server
//   corr_pool.cpp            The pool of server correspondence tables
//   corr_stable.cpp          The stand-alone server correspondence table
//   corr_table.h             Server correspondence tables: the file spaces the server holds for a
//                            node
//   corr_table_internal.h    What the two flavours of server correspondence tables share
//   dir_tree.h/cpp           dirTree: what the server holds of one file space, in memory
//   dir_tree_listing.cpp     The directory tree as the directory-tree query fills and lists it
//   fs_register.h/cpp        Registration of the node's file spaces and their look-ups
//   fs_update.h/cpp          What the engines ask and change of a file space the server holds
//   hl_desc_query.cpp        Description and backup-set queries
//   hl_dir_tree.cpp          The directory tree of a file space from the server's inventory
//   hl_object_query.cpp      The single-object queries
//   hl_query.h               Inventory queries outside a restore
//   sess_fs_tables.h/cpp     The session's own file-space tables
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

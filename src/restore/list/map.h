// src/restore/list: what a restore acts on.
//
// The restore requests, the restore list with its order and batches, the
// queries that build it (grouped backups among them) and the restart list
// of the server's restartable restores.
//
// Prefixes of the file names:
//   rest, restore_spec  the restore requests and the restore list
//   rp                  building the list from the server's answers
//   restart             restartable restores
//
// Files:
//   rest_list.h/cpp        The restore list of a restore object and its batches
//   rest_list_order.h/cpp  The order in which the restore list is retrieved
//   restart_list.h/cpp     The server's restartable restore sessions
//   restore_spec.h/cpp     RestoreSpec: one request of a restore-type operation
//   rp_build_list.h/cpp    Building the restore list from the server's answers
//   rp_group_lists.h/cpp   Restore lists of grouped backups
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

// src/restore/control: the operation.
//
// One restore-type operation: its controller and threads, the restore
// object of each consumer, a request's processing (set-up, query, retrieve
// loop) and the no-query restore.
//
// Prefixes of the file names:
//   restore, rest  the controller, its threads and the restore object
//   rp             processing and the retrieve loop
//
// Files:
//   noquery_restore.h/cpp     No-query restore: a whole subtree without listing the inventory
//   rest_obj.h/cpp            RestObj: the restore object of one consumer
//   restore_controller.h/cpp  DccRestoreController: one restore-type operation
//   restore_processing.h      The routines the consumers hand a request to
//   restore_run.h/cpp         A restore in one call: request, restore object, set-up, query, processing
//   restore_threads.h/cpp     The restore controller's monitor and consumer threads
//   rp_process.cpp            Restore processing: set-up, query and the per-object loop
//   rp_retrieve.h/cpp         Retrieving the objects of the restore list
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

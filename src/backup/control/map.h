// src/backup/control: the operation.
//
// One backup or archive operation: its controller, requests and threads
// (producer, consumer, performance monitor), the dispatch and preparation
// of a request, the backup status callback, the services of the subsystems
// above the engine and the staging directory.
//
// Prefixes of the file names:
//   backup   the controller, the request record, the callback and the services
//   request  a request's dispatch and preparation
//
// Files:
//   backup_callbacks.cpp     The backup status callback of a worker's tasklet
//   backup_controller.h/cpp  DccBackupController: one backup or archive operation
//   backup_services.h/cpp    Services of the subsystems above the backup engine
//   backup_spec.h/cpp        backupSpec: one backup or archive request
//   consumer.h/cpp           The consumer thread of a backup operation
//   perf_monitor.h/cpp       The performance monitor of a backup operation
//   producer.h/cpp           The producer thread of a backup operation
//   request_dispatch.h/cpp   The producer's handling of one request
//   request_prep.h/cpp       Preparing a request before its objects are walked
//   server_path_check.h/cpp  The front end's questions about a path on the server
//   staging_dir.h/cpp        The staging directory of the snapshot and VSS operations
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

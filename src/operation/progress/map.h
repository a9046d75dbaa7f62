// src/operation/progress: the progress and status of a running operation.
//
// Where the worker threads of an operation report and the thread that shows
// its progress reads: the task status and each worker's tasklet, the
// tasklet messages, the totals and the per-thread records, the status
// output, the backup and restore status records, the messages of failed
// objects for the server's log, the bounded waits, the final statistics and
// the following of an operation the server runs.
//
// Prefixes of the file names:
//   task, tasklet    the task status and each worker's tasklet
//   status           the totals and the status output
//   rest, restore    the restore engine's status record and callback
//   rc_log           failed objects' messages for the activity log
//   remote_progress  an operation that runs on the server
//
// Files:
//   cond_wait.h/cpp          A wait on a pkCond bounded by host::clock()
//   final_stats.h/cpp        The operation report: summary lines and the HTML report
//   rc_log.h/cpp             Failed objects' messages for the server's activity log
//   remote_progress.h/cpp    Following an operation that runs on the server or a NAS device
//   rest_status_record.h     RestStatusInfo: the record of every restore status message
//   restore_callbacks.h/cpp  The restore status callback of a worker's tasklet
//   status_block.h/cpp       DccStatusBlock: the totals of a running operation and its per-thread
//                            records
//   status_output.h/cpp      DccStatusOutput: where each tasklet message is shown
//   task_status.h/cpp        DccTaskStatus: where an operation's workers meet the thread that shows
//                            it
//   tasklet_msg.h/cpp        DccTaskletMsg: one status event on its way to the status output
//   tasklet_status.h/cpp     DccTaskletStatus: one worker thread's status sink
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.

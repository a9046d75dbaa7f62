// The system writers' query as the system-object code and the backup
// engine ask it, and the system writers' own files that their metadata
// leaves out (the rows of vss_system_files.h, expanded against the disk
// by the requestor's AddOneSysFileEntry).
//
// The calling thread has COM initialised unless said otherwise.
#pragma once

#include <string>
#include <vector>

#include "common/util/linked_list.h"

class VssRequestor;

// The System Writer's rows for this release (machine keys, framework and
// web configuration, boot files, protected data), each handed to
// requestor->AddOneSysFileEntry with the lists and the mode. 0.
int addSystemWriterFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                         std::vector<std::u16string>* componentVolumes, int mode);
// The same for the servicing, tasks and performance-counter rows.
int addServicingFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                      std::vector<std::u16string>* componentVolumes, int mode);
int addTaskFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                 std::vector<std::u16string>* componentVolumes, int mode);
int addPerfCounterFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                        std::vector<std::u16string>* componentVolumes, int mode);

// A requestor made for the query (request type 3, the usage given) fills
// list with VssQuerySystemWriters(usage): usage 2 the system-service
// writers' names (wide texts; free the elements with memFree), usage 3
// the files the writers own (objEnumObjEntry; the single ones go into
// the process's exclude cache instead). The requestor is gone before the
// answer. 0 or the requestor's code.
int psQuerySystemWriters(qsLinkedList* list, int usage);

// Before a backup: the files the system writers own, put into the
// process's exclude cache (psQuerySystemWriters, usage 3), so that the
// operation's directory scans leave them out. Nothing is done where the
// shadow-copy service is not installed. Initialises COM on the calling
// thread for the query when it has none. 0, or the query's code (traced
// and written to the error log: the backup goes on without them).
int vssPrepareBackupExcludeCache();

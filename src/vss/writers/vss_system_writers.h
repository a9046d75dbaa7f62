// The system writers a machine has and the files they own: the walk over
// the writers' gathered metadata that the requestor's query of the system
// writers makes once GatherWriterMetadata has finished.
//
// Writers and components the listing rules skip (bSkipVssWriter, mode 1)
// are left out.
//   kind 1, 2: the bootable system-state (1) or system-service (2) writers
//     that have components and pass the test-writer filter, each as a new
//     wide text (tracked allocator; the list's free function frees it):
//     the name the system-object code knows it by
//     (vssSystemWriterListName);
//   other kinds: every exclude file and every file, database file and log
//     file of every component, converted (copyFileVss2Qln) and put where
//     ordinary backups find them (AddFileToLinkedList: the exclude cache,
//     or the list as objEnumObjEntry). *systemWriter (may be null) tells
//     whether "System Writer" (any case) was among them: its own files
//     (vssSystemWriterFileRows) are the caller's to add.
// An exclude file that cannot be converted or added is traced and passed
// over: the writer's files are still examined.
//
// The calling thread has COM initialised.
#pragma once

#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"

// 0; 109 for no object or list; 4344 when a VSS call failed or a
// component's file could not be converted or added; 102 when a name could
// not be kept (the other writers are still listed). On a failure the list
// keeps what was added.
int vssQuerySystemWriterList(host::IVssBackupComponents* backupComponents, int kind,
                             qsLinkedList* list, bool* systemWriter);

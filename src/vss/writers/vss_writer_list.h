// The writer-component list from the writers' gathered metadata: the walk
// over the writers and their components that the requestor's query of the
// writers makes once GatherWriterMetadata has finished on its
// backup-components object.
//
// Writers and components the gathering rules skip (bSkipVssWriter, mode 2,
// with excludeTested for its exclude-option test) are left out, as are
// writers without components, and writers of a usage type other than
// user data, bootable system state and system service ("Cluster Database"
// counts as a system service), traced; "MSDEWriter" (by character code) counts as a
// user-data writer; names lose their test prefix. Each user-data writer
// gets a writer entry and its components one group number after it; the
// system writers' components go under the system state. The System State
// and Bootable entries follow, and under the test flag VSSLOCALVOLUMES
// every fixed drive C: to Z:. The list is then finished
// (vssFinishWriterComponentList).
//
// The calling thread has COM initialised.
#pragma once

#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"

// Appends the entries to list (of vssWriterComponent_t, freed by its
// creator's vssFreeWriterComponent). 0; 109 for no object or list; 4344
// when a VSS call failed (message 5250 naming the call and its result);
// 102 without memory or when a system writer's component has no place. On
// a failure the list keeps what was appended.
int vssListWriterComponents(host::IVssBackupComponents* backupComponents, qsLinkedList* list,
                            int excludeTested);

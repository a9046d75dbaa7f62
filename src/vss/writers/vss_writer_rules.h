// Which VSS writers and components take part in this client's backups and
// restores, how a backup request is matched against a component, the two
// synthetic components that head the system state, the server that owns a
// component and the test for application writers.
//
// Writer names are compared without case unless said otherwise; the
// client's own test writers have names beginning with "QLN" (by character
// code). Usage types as VSS reports them: 1 bootable system state,
// 2 system service, 3 user data, 4 other.
//
// Test flags read: VSSDISABLEEXCL (listing: every user-data writer is
// skipped), VSSFILTERWRITER (gathering: of the bootable and the
// system-service writers, value 1 keeps only the bootable ones, 2 only the
// system-service ones, 0 neither; "QLN" writers always stay). Re-entrant.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"

struct vssComponent_t;

// The modes of bSkipVssWriter.
enum : int {
  VSS_SKIP_LIST_SYSTEM_WRITERS = 1,  // listing the system writers
  VSS_SKIP_GATHER_FOR_BACKUP = 2,    // gathering writers for a backup
  VSS_SKIP_RESTORE = 3,              // a restore
};
// The phase of bSkipVssWritersComponent that examines components.
enum : int { VSS_PHASE_GATHER_WRITER_DATA = 2 };

// Writer `index`'s metadata document with the writer's name and usage, as
// the selection rules are asked with them. On success the caller releases
// *md. On failure *md is null (nothing is held), *hr is the failing call's
// result and *identityFailed tells whether GetIdentity (true) or
// GetWriterMetadata (false) failed.
bool vssExamineWriter(host::IVssBackupComponents* bc, uint32_t index,
                      host::IVssExamineWriterMetadata** md, std::u16string* name,
                      host::VssUsageType* usage, host::HRESULT* hr, bool* identityFailed);

// 1 when the writer (or, with info, this component of it) is skipped in the
// mode, else 0. info is VSS's description of one component (its logical
// path is read in modes 1 and 2); componentLogicalPath is read in mode 3.
// In mode 2, unless excludeTested, a system-service exclude statement of
// the active options' INCLEXCL that names the writer's object name
// (clmGetWriterObjName) skips it.
int bSkipVssWriter(int mode, const qsChar* writerName, int usage,
                   const host::VssComponentInfo* info, const qsChar* componentLogicalPath,
                   int excludeTested);

// 1 when the component of "Microsoft Exchange Writer" is left out of an
// incremental (39) or differential (40) backup in the gathering phase:
// its "logical path\name", with every "\" read as a blank, names a
// storage-group database ("Microsoft Exchange Server Microsoft
// Information Store <word> <GUID> <GUID>", or "... <word> <GUID> File" for
// the component "File"), or, for a path with "\Replica\", a replica
// database. 0 otherwise.
int bSkipVssWritersComponent(int phase, int32_t backupType, const qsChar* writerName,
                             const host::VssComponentInfo* info);

// 1 when the request made of writerName, componentName and logicalPath
// (with the component's usage) names the component, else 0 (also for a
// missing argument). An empty logical path of the component compares as
// "NULL". "SystemState" (by character code) matches usage 1 and 2; an
// Exchange writer matches a component whose full path contains the name
// and whose logical path contains the request's; "SqlServerWriter" needs
// equal names, the name within the full path and equal logical paths; any
// other writer equal names and logical paths.
int QLNVSSRequestMatch(const qsChar* logicalPath, const vssComponent_t* component,
                       const qsChar* writerName, int usage, const qsChar* componentName);

// Append the synthetic top component "SystemState" (logical path "Top",
// level 1) or "Bootable" (logical path "Top\SystemState", level 2, caption
// the text of message 13066, "Bootable" when it cannot be read) to list
// (of vssComponent_t*). 0, or 102 (109 for no list).
int CreateSystemStateComponent(qsLinkedList* list);
int CreateBootableSystemComponent(qsLinkedList* list);

// The first part of the component's file-space name: for the Exchange
// writers the storage group's server (the third part of the logical path,
// or the fourth after "Replica"), upper-cased; for "MSDEWriter" the
// logical path; for "SqlServerWriter" the logical path up to its first
// "\"; otherwise, and when the path lacks those parts, the computer name.
std::u16string vssGetComponentServerName(const qsChar* logicalPath, const qsChar* writerName);

// 1 for "Microsoft Exchange Writer", "SqlServerWriter" and "MSDEWriter",
// 0 otherwise and for null.
int isAppWriter(const qsChar* writerName);

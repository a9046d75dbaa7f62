// Queries of the shadow-copy service outside a requestor's own
// backup-components object: the installed providers, the existing
// snapshots and one provider's version, each over a private query object
// made and released within the call; the texts of VSS identifiers and of
// the results these queries report; the share form of a volume's mount
// path.
//
// Failures are reported as message 5250 (vssReport) and traced under the
// flag VSS. The calling thread has COM initialised. Re-entrant.
#pragma once

#include <cstddef>
#include <string>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"

// One snapshot of vssQuerySnapshot; the record and its four texts are from
// the tracked allocator and owned by it (vssFreeSnapInformation).
struct snapInformation_t {
  qsChar* snapshotId;     // GUID text
  qsChar* snapshotSetId;  // GUID text
  qsChar* shareName;      // vssVolumeShareName of the original volume
  qsChar* deviceName;     // the snapshot's device object
};
// Frees the record and its texts; null is ignored. The element free
// function of a list of them.
void vssFreeSnapInformation(void* info);

// "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}", lower-case digits.
std::u16string vssGuidToText(const host::Guid& id);

// The first mount path of the volume with every ":" as "$" and its last
// character dropped ("C:\" gives "C$"); empty when the volume has none.
std::u16string vssVolumeShareName(const qsChar* volumeName);

// The symbolic name of a result as the queries report it: the requestor's
// names and VSS_E_NO_SNAPSHOTS_IMPORTED, VSS_E_SOME_SNAPSHOTS_NOT_IMPORTED,
// VSS_E_UNSUPPORTED_CONTEXT, VSS_E_VOLUME_IN_USE and
// VSS_S_SOME_SNAPSHOTS_NOT_IMPORTED; "unknown error %d(dec) %#8.8x"
// otherwise. Into buffer (size bytes), which it answers.
const char* vssQueryHresultName(host::HRESULT hr, char* buffer, size_t size);

// A backup-components object for queries, initialised for a backup without
// a document and set to every context; *out carries one reference. 0; the
// system error when the VSS library or its entry point is not there; 4353
// when a call fails (the object is released, *out null).
int CreateBackupComponents(host::IVssBackupComponents** out);

// Appends one GUID text (qsChar*, tracked allocator; the list's free
// function frees it) per installed provider. 0, 4353, 102, or the code of
// CreateBackupComponents.
int vssQueryProviders(qsLinkedList* providers);

// Appends one snapInformation_t per existing snapshot (the list's free
// function should be vssFreeSnapInformation). 0 also when there is none;
// 4353, 102, or the code of CreateBackupComponents.
int vssQuerySnapshot(qsLinkedList* snapshots);

// *found is 1 when a provider's GUID text equals providerId without case
// (else 0); its version text then goes into version (chars units, cut to
// fit). 0, 4353, or the code of CreateBackupComponents.
int vssGetProviderVersion(const qsChar* providerId, int* found, qsChar* version, size_t chars);

/*
 * Deletes list records by their real type, since the lists hand them over as void pointers.
 */
#include "vss/requestor/vss_writer_records.h"

#include <new>

void vssFreeRestoreComponentFn(void* component) { delete static_cast<vssRestoreComponent_t*>(component); }

void vssFreeRemoteFilePairFn(void* pair) { delete static_cast<vssRemoteFilePair*>(pair); }

void vssFreeRemoteFileNameFn(void* name) { delete static_cast<std::u16string*>(name); }

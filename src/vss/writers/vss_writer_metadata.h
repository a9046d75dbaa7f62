// The requestor's record of a writer whose components a backup or a
// restore uses (VssRequestor::RegisterWriter; the members that gather and
// read the writers' metadata and status are declared with the class, in
// vss/requestor/vss_requestor.h).
#pragma once

#include <string>

#include "host/vss/vss_api.h"

struct vssRegisteredWriter_t {
  host::VSS_ID writerId;
  host::VSS_ID instanceId;       // all zero when not known
  std::u16string writerName;
  std::u16string xmlFile;        // the saved metadata document; empty: not saved
};

// The element free function of the requestor's writerList (null ignored).
void vssFreeRegisteredWriter(void* writer);

/*
 * Releases the six texts of a snapshot's record and nulls each pointer, so none is left pointing
 * at freed memory.
 */
#include "host/vss/vss_api.h"

namespace host {

void vssFreeSnapshotProperties(VssSnapshotProp* prop) {
  if (prop == nullptr) return;
  for (BSTR* text : {&prop->snapshotDeviceObject, &prop->originalVolumeName,
                     &prop->originatingMachine, &prop->serviceMachine, &prop->exposedName,
                     &prop->exposedPath}) {
    sysFreeString(*text);
    *text = nullptr;
  }
}

}  // namespace host

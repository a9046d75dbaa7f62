// The records a requestor keeps in its lists (beside the registered
// writers of vss/writers/vss_writer_metadata.h): the components registered
// for a restore (restoreComponentList) and the files to put on a remote
// client before an offloaded backup (remoteFilePairs, remoteFileNames).
//
// Each list owns its records: the free functions below are the lists'
// element free functions, and a record is in one list only.
#pragma once

#include <cstdint>
#include <string>

#include "host/vss/vss_api.h"

// A component registered for a restore (an element of
// restoreComponentList). It is named by its logical path followed directly
// by its component name, compared without regard to case.
struct vssRestoreComponent_t {
  std::u16string writerIdText;    // writer id as GUID text ("NULL" until the restore preparation sets it)
  std::u16string logicalPath;
  std::u16string componentName;
  std::u16string writerName;
  int32_t isSubcomponent = 0;     // restored as a subcomponent of a backed-up component
  int32_t selected = 0;           // set by the restore preparation
  std::u16string vssLogicalPath;  // the backup document's logical path of the matched component
  std::u16string rmsList;         // relocation list; empty for none
  std::u16string restoreOptions;  // options given to VSS; empty for none
  int32_t componentType = 0;      // from the backup document
};
void vssFreeRestoreComponentFn(void* component);

// One file to put on the remote client (an element of remoteFilePairs, or
// of the list a caller of vaddRemoteFile gives).
struct vssRemoteFilePair {
  std::u16string localPath;   // directory "\" name
  std::u16string remotePath;  // remoteDir "\" name
};
void vssFreeRemoteFilePairFn(void* pair);
// remoteFileNames holds std::u16string records.
void vssFreeRemoteFileNameFn(void* name);

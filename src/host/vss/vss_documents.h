// The documents of the VSS stand-in: what it keeps of a writer, a provider
// and a snapshot, and the backup-components document it hands out through
// SaveAsXML. Each is one XML element whose attributes are the record's
// fields; texts are UTF-8 inside the XML, UTF-16 here.
//
//   <writer name="System Writer" instanceId="{...}" writerId="{...}"
//           instanceName="" usage="1" source="3" backupSchema="0"
//           state="1" failure="0x00000000">
//     <include path="C:\Windows\" filespec="*" recursive="1"
//              alternatePath=""/>                         (any number)
//     <exclude .../>  <mapping .../>                      (the same fields)
//     <component type="2" logicalPath="" name="System Files" caption=""
//                selectable="1" selectableForRestore="0" restoreMetadata="0"
//                notifyOnBackupComplete="0" flags="0">
//       <file .../> <database .../> <log .../>            (the same fields)
//     </component>
//   </writer>
//   <provider id="{...}" name="..." type="2" version="1.0" versionId="{...}"
//             classId="{...}" volumes="C:\|D:\"/>       (no volumes: all)
//   <snapshot id="{...}" setId="{...}" providerId="{...}" volume="..."
//             device="..." machine="..." exposedName="" exposedPath=""
//             attributes="0" created="0"/>
//   <backupComponents backupType="1" selectComponents="1" bootable="1"
//                     partialFiles="0" context="0">
//     <writerComponents instanceId="{...}" writerId="{...}">
//       <component type="2" logicalPath="" name="..." succeeded="0"/>
//     </writerComponents>
//   </backupComponents>
//
// Numbers are decimal or, with "0x", hexadecimal. A GUID is
// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case when written, either
// case when read. Readers answer false for a document that is not
// well-formed XML, has another root element or a malformed field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/vss/vss_api.h"

namespace host::vssdoc {

struct FileDesc {
  std::u16string path;
  std::u16string filespec;
  bool recursive = false;
  std::u16string alternatePath;
};

struct Component {
  VssComponentType type = kVssCtFileGroup;
  std::u16string logicalPath;
  std::u16string name;
  std::u16string caption;
  bool selectable = false;
  bool selectableForRestore = false;
  bool restoreMetadata = false;
  bool notifyOnBackupComplete = false;
  uint32_t flags = 0;
  std::vector<FileDesc> files;
  std::vector<FileDesc> databases;
  std::vector<FileDesc> logs;
};

struct Writer {
  std::u16string name;
  std::u16string instanceName;
  VSS_ID instanceId;
  VSS_ID writerId;
  VssUsageType usage = kVssUtUndefined;
  VssSourceType source = kVssStOther;
  uint32_t backupSchema = 0;
  VssWriterState state = kVssWsStable;
  HRESULT failure = 0;
  std::vector<FileDesc> includes;
  std::vector<FileDesc> excludes;
  std::vector<FileDesc> mappings;
  std::vector<Component> components;
};

struct Provider {
  VSS_ID id;
  std::u16string name;
  VssProviderType type = kVssProvSoftware;
  std::u16string version;
  VSS_ID versionId;
  Guid classId;
  std::vector<std::u16string> volumes;  // empty: every volume
};

struct Snapshot {
  VSS_ID id;
  VSS_ID setId;
  VSS_ID providerId;
  std::u16string volume;
  std::u16string device;
  std::u16string machine;
  std::u16string exposedName;
  std::u16string exposedPath;
  int32_t attributes = 0;
  int64_t created = 0;
};

struct ChosenComponent {
  VssComponentType type = kVssCtFileGroup;
  std::u16string logicalPath;
  std::u16string name;
  bool succeeded = false;
};

struct WriterComponents {
  VSS_ID instanceId;
  VSS_ID writerId;
  std::vector<ChosenComponent> components;
};

struct BackupComponents {
  VssBackupType backupType = kVssBtUndefined;
  bool selectComponents = false;
  bool bootable = false;
  bool partialFiles = false;
  int32_t context = 0;
  std::vector<WriterComponents> writers;
};

bool parseGuid(std::u16string_view text, Guid* out);
std::u16string guidText(const Guid& g);

bool readWriter(std::string_view xml, Writer* out);
bool readProvider(std::string_view xml, Provider* out);
bool readSnapshot(std::string_view xml, Snapshot* out);
bool readBackupComponents(std::string_view xml, BackupComponents* out);

std::string writeWriter(const Writer& w);
std::string writeProvider(const Provider& p);
std::string writeSnapshot(const Snapshot& s);
std::string writeBackupComponents(const BackupComponents& b);

}  // namespace host::vssdoc

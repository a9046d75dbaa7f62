// VssRequestor: the client's shadow-copy requestor, one object for one VSS
// operation (a backup of system state or system services, a query of the
// system writers or of snapshots, a restore of writers' components, a
// deletion of snapshots). It owns the service's backup-components object,
// made through the entry point the file layer resolved at start-up, keeps
// the operation's state, names and directories, and the lists the other
// VSS Parts fill; it waits on the service's asynchronous calls and names
// and maps its results. The documents and staging files a restore needs
// again are methods of this class too (vss_documents.cpp).
//
// Failures are reported as message 5250 (the method's name, the text, the
// return code, "vssreq" and the line) to the error log and the trace (flag
// VSS). A failed initialisation keeps initState as it was: a later call may
// try again.
//
// Thread-safety: an object belongs to one thread at a time, on which COM is
// initialised before any initialisation method is called. The exclude
// cache it opens is the process's and locks inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_names.h"
#include "vss/writers/vss_file_requests.h"

class excludeCache;
class CLocalPolicyManager;
struct fileSpec;

// Request types of InitializeVss.
enum : uint8_t {
  VSS_REQ_BACKUP = 1,
  VSS_REQ_RESTORE = 2,
  VSS_REQ_QUERY_WRITERS = 3,
  VSS_REQ_NONE = 4,
};
// Usage type of InitializeVss: the system state.
inline constexpr uint8_t VSS_USAGE_TYPE_SYSTEM_STATE = 1;

// initializeForBackup's usage flags are the backup's destinations
// (VSS_DEST_*): bit 0, the local snapshot repository, keeps a persistent
// local snapshot.
inline constexpr uint8_t VSS_USAGE_FLAG_LOCAL = VSS_DEST_LOCAL;

// Context bits the requestor sets.
inline constexpr int32_t VSS_CONTEXT_PERSISTENT = 0x9;      // persistent, no auto-release
inline constexpr int32_t VSS_CONTEXT_TRANSPORTABLE = 0x20;  // exported snapshot set

// initState values (see the class).
enum : uint8_t {
  VSS_STATE_MADE = 0,
  VSS_STATE_BACKUP = 1,
  VSS_STATE_RESTORE = 2,
  VSS_STATE_QUERY = 3,
  VSS_STATE_SNAPSHOT_5 = 5,
  VSS_STATE_SNAPSHOT_6 = 6,
  VSS_STATE_SNAPSHOT_7 = 7,
  VSS_STATE_CHECKED = 8,
  VSS_STATE_BACKUP_COMPLETE = 9,
  VSS_STATE_RESTORE_COMPLETE = 10,
};

// completeAt values.
enum : uint8_t {
  VSS_COMPLETE_AFTER_SNAPSHOT = 1,
  VSS_COMPLETE_AFTER_BACKUP = 2,
  VSS_COMPLETE_ABORTED = 3,
};

// What code that does not know the class reads and changes of a requestor
// (psGetBackupRequestor hands it out).
struct vssPluginHandle {
  uint8_t* initState;
  int32_t* importMode;
  int32_t* exportMode;
  host::IVssBackupComponents** backupComponents;
  int32_t* backupContext;
  uint8_t one;  // always 1
};

// A buffer of a VSS id's GUID text, in characters (the text and its end).
inline constexpr size_t kVssGuidTextChars = 64;

// The name of the backup document, and the directory of the XML state.
inline constexpr char16_t kVssBackupDocumentName[] = u"QLN_Backup.xml";
inline constexpr char16_t kVssXmlStateDir[] = u"\\xml.state";

class VssRequestor {
 public:
  // Makes the object (never fails: a part that can't be made is traced and
  // left empty), opens the process's exclude cache and sets the file
  // layer's cluster-disks-only setting to 0 for the object's life.
  VssRequestor();
  // Puts back PendingFileRenameOperations (unless kept) and the
  // cluster-disks-only setting, removes tempStagingDir with its contents,
  // releases the backup components and frees the lists.
  virtual ~VssRequestor();
  VssRequestor(const VssRequestor&) = delete;
  VssRequestor& operator=(const VssRequestor&) = delete;

  // requestType: VSS_REQ_*; usageType 1 the system state. 0 (request type
  // 4 at once), the directory creation's code, 4341 for a failed VSS call.
  int InitializeVss(uint8_t requestType, uint8_t usageType);

  // The backup initialisation. nodeName and serverName are required;
  // location and importDocument may be null or empty. 0, 102, 109 (missing
  // names, an unknown backup type, an unreadable import document), the
  // directory creation's or the import's code, 4341 for a failed VSS call.
  int initializeForBackup(int32_t backupType, uint8_t usageFlags, const qsChar* nodeName,
                          const qsChar* serverName, const qsChar* location,
                          const qsChar* importDocument, int32_t exportFlag);
  // 0 or 4341.
  int initializeForQuery();
  // dateString: the backup's 14-digit stamp (or a document path in the
  // machine-ASR test mode). 0; 4353 when initialised for restore from
  // another stamp; the stamp's or the pending renames' code; 4359 when the
  // service refuses the document as invalid; 4341 for other VSS failures.
  int initializeForRestore(const qsChar* dateString, int32_t asrFlag, int32_t asrRestoreValue);

  // Waits on the operation and checks its status; releases one reference
  // of it in every case. 0, or -1 after a report.
  int QueryStatus(host::IVssAsync* async, const char* caller);

  // The names, held in the object's name buffer until the next call of
  // any of the three.
  const char* backupTypeName(int32_t type);
  const char* hresultName(host::HRESULT hr);
  const char* writerStateName(int32_t state);
  // 0, 4352 or 4343 (vssMapResult).
  int mapVssResult(host::HRESULT hr, const char* operation, const char* call);

  // Appends the request (the list owns it from now on) and writes its
  // handle, its position in the list. 0; 109 for a null record or handle;
  // 102 when the list can't grow.
  int addRequest(vssRequest* request, uint8_t* handle);
  // The request of a handle, and whether it was the last still to fetch.
  // 0 or 109.
  int getRequest(uint8_t handle, vssRequest** request, int32_t* last);

  void keepPendingFileRenameKey() { keepPendingRenames = 1; }
  int32_t getSystemWriterSeen() const { return systemWriterSeen; }

  // ---- Staging directories and documents (vss_documents.cpp) ----

  // The staging directory S (owned by the object), or null.
  const qsChar* GetStagingDir();
  // Either restoredLocation alone (a directory a restore got back from the
  // server), or the two names with an optional location. 0 or 109.
  int resetStagingDir(const qsChar* nodeName, const qsChar* serverName, const qsChar* location,
                      const qsChar* restoredLocation);
  int SetStagingDirImport(const qsChar* importDocument);
  int SetTimestampFromString(const qsChar* text);
  int SetBackupDocFromString(const qsChar* path);
  // The callers' buffers hold 8,192 characters; 109 for a missing buffer.
  int getBackupDocumentDir(qsChar* dir, qsChar* name);
  int getLocalBackupDocument(qsChar* dir, qsChar* name);
  int getRestoreDocumentPath(qsChar* path);
  int getStagingDirPath(qsChar* path);
  int getStagingDirUnc(qsChar* path);
  int getDocumentLocation(const qsChar* name, qsChar* dir, qsChar* fileName);
  // 1 when read (the text ends with the file's 16-bit zero), 0 otherwise.
  int LoadXmlDocument(const qsChar* path, std::u16string* text);
  // 1 when written (the text's characters and one zero), 0 otherwise.
  int SaveXmlDocument(const qsChar* path, const std::u16string& text);
  int saveBackupDocument();
  // Saves the metadata document of the gathered writer of that name and
  // instance as T\<name>.xml and gives its path. 0; 109 without gathered
  // writers (writerCount 0); 104 when none matches; 4344 for a failed VSS
  // call; -1 when the file can't be written.
  int SaveWriterXML(const std::u16string& writerName, const host::VSS_ID& instanceId,
                    std::u16string* documentPath);
  int WriteToImportFile(const qsChar* drive, const qsChar* volumeName);
  int ReadFromImportFile(const qsChar* path, std::u16string* drive, std::u16string* volumeName);
  // componentCaption/componentName/logicalPath: the component's fields, or
  // a null logicalPath for the volume line; uncDrives: the UNC drive names
  // already listed (may be null).
  int WriteToVolMapFile(const qsChar* vssLogicalPath, const qsChar* caption,
                        const qsChar* componentName, const std::vector<std::u16string>* uncDrives,
                        const qsChar* volume, const qsChar* volumeName);
  int SavePendingFileRenameKey();
  int RestorePendingFileRenameKey();

  // ---- The writers' metadata and files, and a backup request's
  // components (vss/writers/vss_writer_metadata.cpp, vss_system_query.cpp,
  // vss_request_files.cpp; vss/backup/request_info.cpp) ----

  // Gathers the writers' metadata and fills list (empty; of
  // vssWriterComponent_t, freed by vssFreeWriterComponent) with the sorted
  // writer-component list (vssListWriterComponents); excludeTested is
  // handed to the writer skip test. 0; 109 without backupComponentsP;
  // 4344 when a VSS call failed; 102 without memory. The list keeps what
  // was appended before a failure.
  int queryWriters(qsLinkedList* list, int excludeTested);
  // Records the writer in writerList (a vssRegisteredWriter_t), found
  // there by instance id when it is not zero, else by name ignoring case;
  // a writer found changes nothing. With saveXml its metadata document is
  // saved (SaveWriterXML) and the path kept in xmlFile. 0, 102, or the
  // save's code (the writer stays registered).
  int RegisterWriter(const host::VSS_ID& writerId, const host::VSS_ID& instanceId,
                     const qsChar* writerName, int saveXml);
  // Gathers the writers' status (stage: traced only) and gives in *state
  // the state of the writer asked for (0 when none matches): mode 1 the
  // first bootable system-state writer, other modes the writer whose
  // system-service object name, or else its own name, equals writerName
  // by character code. 0; the mapped code of a failed call or of the
  // writer's failure (4352, 4343); 1 when the wait failed; -1 when the
  // count cannot be read.
  int GatherWriterStatus(const qsChar* stage, uint8_t mode, const qsChar* writerName,
                         int32_t* state);

  // The system writers (kind 1 bootable, 2 system service) as the names
  // the system-object code knows them by (new wide texts, tracked
  // allocator), or (other kinds) their files put where ordinary backups
  // find them: single files in the exclude cache, wildcarded and
  // recursive ones appended to list as objEnumObjEntry, the System
  // Writer's own rows (addSystemWriterFiles) included. 0, also without
  // backupComponentsP (the list stays empty); 4344 when a VSS call failed
  // or a component's file could not be added; 102 without memory.
  int VssQuerySystemWriters(uint8_t kind, qsLinkedList* list);
  // One row of the system-file tables (entry.kind names the base
  // directory) expanded against the disk and added by mode: 2 as files
  // to back up (AddFileToRequest into list, the volume lists), 4 as
  // excluded files (AddFileToRequest into list with the exclude flag),
  // other values through AddFileToLinkedList. Rows that find nothing are
  // traced and passed over; the additions' answers are traced. Always 0.
  int AddOneSysFileEntry(const vssFileEntry& entry, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                         std::vector<std::u16string>* componentVolumes, int mode);
  // One file request of a component: with exclude, an exclude pattern
  // (UNC path, "\", "...\" when recursive, the pattern) appended to list;
  // otherwise the request itself (unless exportMode) with its UNC path,
  // and its volume in snapshotVolumes (vssSnapshotVolume, may be null:
  // none) and componentVolumes (may be null), each once. 0; 102; 109 for
  // a volume that cannot be resolved; or the code of the failed step.
  int AddFileToRequest(const vssFileEntry& entry, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                       std::vector<std::u16string>* componentVolumes, int exclude);

  // The components of a backup request (vss/backup/request_info.h),
  // appended to componentList (vssComponent_t, freed by vssFreeComponent)
  // with their files, excludes and volumes, the request's snapshot
  // volumes in volumeList (vssSnapshotVolume). The writers' metadata is
  // gathered once per requestor (writerCount) and used again by later
  // requests; a null request frees it. 0; 109 for a request lacking a
  // field, no backupComponentsP, or a saved document that cannot be
  // loaded or examined in import mode; 4344 when a VSS call failed; 102
  // when a component cannot be placed or without memory; or the code of
  // the file or volume that could not be added (the components appended
  // before stay in the list).
  int getRequestInfo(const qsChar* request, qsLinkedList* componentList, qsLinkedList* volumeList);
  // Adds the component to the backup document and registers its writer
  // (saving its metadata document). 0 (also in import mode, where nothing
  // is added); 109 without a component name or with an id that is not
  // GUID text; -1 when VSS refuses the component.
  int addComponent(const qsChar* instanceIdText, const qsChar* writerIdText, uint8_t componentType,
                   const qsChar* logicalPath, const qsChar* componentName, const qsChar* writerName);

  // ---- Writer status, restore phases, providers, remote files and the
  // end of a backup (vss_writer_status.cpp, vss_providers.cpp,
  // vss/backup/completion.cpp) ----

  // Gathers the writers' status and judges it against initState: 0 when
  // the operation may go on; 4352 when a writer is busy or failed with a
  // retryable error; 4353 when a writer failed (also in a failed state
  // without a failure result); 4320 when the directory service's writer
  // failed for good in a restore; 143 (a writer still pending) or 115 in
  // the machine-ASR test mode; -1 when VSS could not be asked. initState 7
  // becomes 8 when every writer was looked at.
  int checkWriterStatus();
  // The three restore phases: the writers' metadata (0, 4320 or 4346), the
  // pre-restore (0 or 4346), the post-restore (0 or 4347; COM ends on the
  // thread after a good one). A status check answering 143 is waited for
  // again.
  int restoreInitialize();
  int vssPreRestore();
  int terminateRestore();
  // Registers a component for the restore; one already registered under
  // the logical path and name takes a non-empty RMS list and restore
  // options and sets *alreadyRegistered (may be null). 0, or 102.
  int registerComponent(const qsChar* writerIdText, const qsChar* logicalPath,
                        const qsChar* componentName, const qsChar* writerName,
                        int32_t isSubcomponent, const qsChar* rmsList,
                        const qsChar* restoreOptions, int32_t* alreadyRegistered);
  // Tells the writers of every registered component whether its files were
  // restored (all for rc 0, none otherwise). Always 0.
  int setFileRestoreStatus(int rc);
  // The RMS list of the component whose logical path and name make
  // searchName (held by the record), or null.
  const qsChar* getRMSList(const qsChar* searchName);

  // Fills providerList once. 0, 102, or vssQueryProviders' code.
  int getProviderInfo();
  // 0 when an installed provider can snapshot the volume (with
  // VSSUSESYSTEMPROVIDER only the system provider counts); 4354 when none
  // can; 4353 when the name or a provider's answer could not be had;
  // otherwise getProviderInfo's code.
  int isVolumeSupported(const qsChar* volumeName);
  // vssQuerySnapshot into the list; 109 without one.
  int querySnapshots(qsLinkedList* snapshots);
  // Deletes the snapshot (isSet 0) or snapshot set of the GUID text. 0
  // with *deleted; 131 with the id that could not be deleted as GUID text
  // in nonDeleted (kVssGuidTextChars); 109 for a missing argument or an id
  // that is not a GUID.
  int deleteSnapshot(const qsChar* idText, int32_t isSet, int32_t* deleted, qsChar* nonDeleted);
  // Adds the file to the files put on the remote client (remoteFilePairs)
  // and a copy of its pair to list (of vssRemoteFilePair), once per name
  // without regard to case. 0; 109 for a missing argument or remoteDir;
  // 102.
  int vaddRemoteFile(const qsChar* localDir, const qsChar* fileName, qsLinkedList* list);
  // The GUID text form into buffer (kVssGuidTextChars). 0, or 109.
  int vssGuidToText(qsChar* buffer, const host::VSS_ID& id);
  // The GUID of its text (braces optional, either case). 0, or 109.
  int vssTextToGuid(host::VSS_ID* id, const qsChar* text);

  // The completion (kind VSS_COMPLETE_*) of a VSS backup: every writer told
  // whether its components were backed up (not after an abort), the backup
  // document saved, the superseded backups of a full backup listed in
  // expireList, and BackupComplete called. A backup requestor completes
  // once, with the last of requestsToComplete calls of the kind completeAt
  // names; an abort after the snapshot marks it aborted (completeAt 3).
  // statusMode is the mode of the writer status gathered afterwards by a
  // requestor that is not a backup's. 0 or 4345.
  int VssBackupComplete(uint8_t statusMode, uint8_t kind);
  // Completes with the failure (kind 3), then VSS's AbortBackup. The
  // completion's code.
  int abortBackup();


  // ---- Members (read and set by the VSS Parts built on this one) ----
  qsLinkedList* remoteFilePairs = nullptr;
  std::vector<fileSpec*> expireList;
  excludeCache* excludeCacheP = nullptr;
  qsLinkedList* writerList = nullptr;
  int32_t keepPendingRenames = 0;
  int32_t pendingRenamesSaved = 0;
  std::vector<uint8_t> pendingRenames;  // the saved REG_MULTI_SZ content
  bool pendingRenamesHeld = false;      // a value was saved (it may be empty)
  std::u16string szXmlFile;
  std::u16string szVolMapFile;
  host::IVssBackupComponents* backupComponentsP = nullptr;
  uint32_t writerCount = 0;
  uint8_t initState = VSS_STATE_MADE;
  uint8_t requestorKind = 1;
  uint8_t requestCount = 0;
  uint8_t completeAt = VSS_COMPLETE_AFTER_BACKUP;
  qsLinkedList* requestList = nullptr;
  qsLinkedList* restoreComponentList = nullptr;
  vssPluginHandle* pluginHandleP = nullptr;
  qsDate backupDate{};
  int32_t importMode = 0;
  int32_t exportMode = 0;
  int32_t asrMode = 0;
  int32_t authoritativeClusterRestore = 0;
  int32_t backupContext = 0;
  int32_t systemWriterSeen = 0;
  int32_t additionalRestores = 0;
  int32_t asrRestore = 0;
  int32_t preRestoreStarted = 0;
  int32_t savedClusterDisksOnly = 0;
  std::u16string systemDrive;
  std::u16string systemDriveUnc;
  std::u16string systemDir;
  std::u16string systemDirUnc;
  std::u16string windowsDir;
  std::u16string stagingDir;
  int32_t stagingDirFinal = 0;
  std::u16string nodeName;
  std::u16string serverName;
  int32_t backupType = 38;
  uint8_t requestsToComplete = 0;
  uint8_t requestsToFetch = 0;
  uint8_t usageFlags = VSS_DEST_SERVER;  // the destinations (VSS_DEST_*)
  int32_t snapshotPluginChecked = 0;
  int32_t remoteChecked = 0;
  std::u16string tempStagingDir;
  std::u16string remoteDir;
  qsLinkedList* remoteFileNames = nullptr;
  qsLinkedList* providerList = nullptr;
  CLocalPolicyManager* localPolicyManagerP = nullptr;

 private:
  // Appends to expireList, for each top component of every request, the
  // file pattern of the incremental and of the differential backups a
  // full backup supersedes (vss/backup/completion.cpp).
  void collectSupersededBackups();
  // Makes backupComponentsP through the file layer's entry point. 0, or
  // 4341 after the report (caller: the method's name).
  int createBackupComponents(const char* caller);
  // The staging directory's time-stamp directory T.
  std::u16string stampDir();
  // 0, or the directory's code after the report.
  int makeDirectory(const char* caller, const std::u16string& path);

  char nameBuffer_[kVssNameBufferChars] = {};
};

// The node and server names as the staging directory takes them: a name
// ending in '.' gets "_"; in the server name every ':' becomes '.' first.
std::u16string vssStagingNodeName(const std::u16string& name);
std::u16string vssStagingServerName(const std::u16string& name);

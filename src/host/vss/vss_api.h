// The Volume Shadow Copy Service as the client calls it: the results and
// states by their numbers, the records the service hands out, and the
// interfaces of its objects (backup components, asynchronous operations,
// writer metadata, components, enumerations). Linux has no such service;
// src/host/vss/vss_standin.h implements these interfaces over documents
// under the host root.
//
// The rules every implementation keeps:
//   - objects are ComObjects (host/com.h): made with one reference, freed
//     by the last release; an interface a method hands out carries one
//     reference for the caller;
//   - a BSTR a method hands out is the caller's (sysFreeString); texts
//     given in are only read;
//   - records a method hands out (component information, object
//     properties) are freed with the matching free call;
//   - a call on a thread without COM answers CO_E_NOTINITIALIZED.
// An object is used by one thread at a time.
#pragma once

#include <cstdint>

#include "host/com.h"

namespace host {

using VSS_ID = Guid;

// Results of the service, beyond those of host/com.h.
inline constexpr HRESULT kVSS_S_ASYNC_PENDING = hresultOf(0x00042309);
inline constexpr HRESULT kVSS_S_ASYNC_FINISHED = hresultOf(0x0004230A);
inline constexpr HRESULT kVSS_S_ASYNC_CANCELLED = hresultOf(0x0004230B);
inline constexpr HRESULT kVSS_S_SOME_SNAPSHOTS_NOT_IMPORTED = hresultOf(0x00042321);
inline constexpr HRESULT kVSS_E_BAD_STATE = hresultOf(0x80042301);
inline constexpr HRESULT kVSS_E_PROVIDER_ALREADY_REGISTERED = hresultOf(0x80042303);
inline constexpr HRESULT kVSS_E_PROVIDER_NOT_REGISTERED = hresultOf(0x80042304);
inline constexpr HRESULT kVSS_E_PROVIDER_VETO = hresultOf(0x80042306);
inline constexpr HRESULT kVSS_E_PROVIDER_IN_USE = hresultOf(0x80042307);
inline constexpr HRESULT kVSS_E_OBJECT_NOT_FOUND = hresultOf(0x80042308);
inline constexpr HRESULT kVSS_E_VOLUME_NOT_SUPPORTED = hresultOf(0x8004230C);
inline constexpr HRESULT kVSS_E_OBJECT_ALREADY_EXISTS = hresultOf(0x8004230D);
inline constexpr HRESULT kVSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER = hresultOf(0x8004230E);
inline constexpr HRESULT kVSS_E_UNEXPECTED_PROVIDER_ERROR = hresultOf(0x8004230F);
inline constexpr HRESULT kVSS_E_CORRUPT_XML_DOCUMENT = hresultOf(0x80042310);
inline constexpr HRESULT kVSS_E_INVALID_XML_DOCUMENT = hresultOf(0x80042311);
inline constexpr HRESULT kVSS_E_MAXIMUM_NUMBER_OF_VOLUMES_REACHED = hresultOf(0x80042312);
inline constexpr HRESULT kVSS_E_FLUSH_WRITES_TIMEOUT = hresultOf(0x80042313);
inline constexpr HRESULT kVSS_E_HOLD_WRITES_TIMEOUT = hresultOf(0x80042314);
inline constexpr HRESULT kVSS_E_UNEXPECTED_WRITER_ERROR = hresultOf(0x80042315);
inline constexpr HRESULT kVSS_E_SNAPSHOT_SET_IN_PROGRESS = hresultOf(0x80042316);
inline constexpr HRESULT kVSS_E_MAXIMUM_NUMBER_OF_SNAPSHOTS_REACHED = hresultOf(0x80042317);
inline constexpr HRESULT kVSS_E_WRITER_INFRASTRUCTURE = hresultOf(0x80042318);
inline constexpr HRESULT kVSS_E_WRITER_NOT_RESPONDING = hresultOf(0x80042319);
inline constexpr HRESULT kVSS_E_WRITER_ALREADY_SUBSCRIBED = hresultOf(0x8004231A);
inline constexpr HRESULT kVSS_E_UNSUPPORTED_CONTEXT = hresultOf(0x8004231B);
inline constexpr HRESULT kVSS_E_VOLUME_IN_USE = hresultOf(0x8004231D);
inline constexpr HRESULT kVSS_E_MAXIMUM_DIFFAREA_ASSOCIATIONS_REACHED = hresultOf(0x8004231E);
inline constexpr HRESULT kVSS_E_INSUFFICIENT_STORAGE = hresultOf(0x8004231F);
inline constexpr HRESULT kVSS_E_NO_SNAPSHOTS_IMPORTED = hresultOf(0x80042320);
inline constexpr HRESULT kVSS_E_SOME_SNAPSHOTS_NOT_IMPORTED = hresultOf(0x80042321);
inline constexpr HRESULT kVSS_E_WRITERERROR_INCONSISTENTSNAPSHOT = hresultOf(0x800423F0);
inline constexpr HRESULT kVSS_E_WRITERERROR_OUTOFRESOURCES = hresultOf(0x800423F1);
inline constexpr HRESULT kVSS_E_WRITERERROR_TIMEOUT = hresultOf(0x800423F2);
inline constexpr HRESULT kVSS_E_WRITERERROR_RETRYABLE = hresultOf(0x800423F3);
inline constexpr HRESULT kVSS_E_WRITERERROR_NONRETRYABLE = hresultOf(0x800423F4);
inline constexpr HRESULT kVSS_E_WRITER_STATUS_NOT_AVAILABLE = hresultOf(0x80042409);

// Backup types, as SetBackupState takes them.
enum VssBackupType : int32_t {
  kVssBtUndefined = 0,
  kVssBtFull = 1,
  kVssBtIncremental = 2,
  kVssBtDifferential = 3,
  kVssBtLog = 4,
  kVssBtCopy = 5,
  kVssBtOther = 6,
};

// A writer's state, as GetWriterStatus reports it.
enum VssWriterState : int32_t {
  kVssWsUnknown = 0,
  kVssWsStable = 1,
  kVssWsWaitingForFreeze = 2,
  kVssWsWaitingForThaw = 3,
  kVssWsWaitingForPostSnapshot = 4,
  kVssWsWaitingForBackupComplete = 5,
  kVssWsFailedAtIdentify = 6,
  kVssWsFailedAtPrepareBackup = 7,
  kVssWsFailedAtPrepareSnapshot = 8,
  kVssWsFailedAtFreeze = 9,
  kVssWsFailedAtThaw = 10,
  kVssWsFailedAtPostSnapshot = 11,
  kVssWsFailedAtBackupComplete = 12,
  kVssWsFailedAtPreRestore = 13,
  kVssWsFailedAtPostRestore = 14,
  kVssWsFailedAtBackupShutdown = 15,
};

enum VssObjectType : int32_t {
  kVssObjectUnknown = 0,
  kVssObjectNone = 1,
  kVssObjectSnapshotSet = 2,
  kVssObjectSnapshot = 3,
  kVssObjectProvider = 4,
};

enum VssComponentType : int32_t {
  kVssCtUndefined = 0,
  kVssCtDatabase = 1,
  kVssCtFileGroup = 2,
};

enum VssUsageType : int32_t {
  kVssUtUndefined = 0,
  kVssUtBootableSystemState = 1,
  kVssUtSystemService = 2,
  kVssUtUserData = 3,
  kVssUtOther = 4,
};

enum VssSourceType : int32_t {
  kVssStUndefined = 0,
  kVssStTransactedDb = 1,
  kVssStNonTransactedDb = 2,
  kVssStOther = 3,
};

enum VssFileRestoreStatus : int32_t {
  kVssRsUndefined = 0,
  kVssRsNone = 1,
  kVssRsAll = 2,
  kVssRsFailed = 3,
};

enum VssProviderType : int32_t {
  kVssProvUnknown = 0,
  kVssProvSystem = 1,
  kVssProvSoftware = 2,
  kVssProvHardware = 3,
};

// Context bits of SetContext.
inline constexpr uint32_t kVssCtxBackup = 0x0;
inline constexpr uint32_t kVssVolSnapPersistent = 0x1;
inline constexpr uint32_t kVssVolSnapNoAutoRelease = 0x8;
inline constexpr uint32_t kVssVolSnapTransportable = 0x20;
inline constexpr uint32_t kVssCtxAll = 0xFFFFFFFF;

// A component of a writer's metadata; the text members are BSTRs owned by
// the record (FreeComponentInfo).
struct VssComponentInfo {
  VssComponentType type = kVssCtUndefined;
  BSTR logicalPath = nullptr;
  BSTR componentName = nullptr;
  BSTR caption = nullptr;
  bool restoreMetadata = false;
  bool notifyOnBackupComplete = false;
  bool selectable = false;
  bool selectableForRestore = false;
  uint32_t componentFlags = 0;
  uint32_t fileCount = 0;
  uint32_t databases = 0;
  uint32_t logFiles = 0;
  uint32_t dependencies = 0;
};

// One snapshot, as Query reports it (VssFreeSnapshotProperties frees its
// texts).
struct VssSnapshotProp {
  VSS_ID snapshotId;
  VSS_ID snapshotSetId;
  int32_t snapshotsCount = 0;
  BSTR snapshotDeviceObject = nullptr;
  BSTR originalVolumeName = nullptr;
  BSTR originatingMachine = nullptr;
  BSTR serviceMachine = nullptr;
  BSTR exposedName = nullptr;
  BSTR exposedPath = nullptr;
  VSS_ID providerId;
  int32_t snapshotAttributes = 0;
  int64_t creationTimestamp = 0;  // 100-ns units since 1601
  int32_t status = 0;
};

// One provider, as Query reports it (its texts freed with sysFreeString).
struct VssProviderProp {
  VSS_ID providerId;
  BSTR providerName = nullptr;
  VssProviderType providerType = kVssProvUnknown;
  BSTR providerVersion = nullptr;
  VSS_ID providerVersionId;
  Guid classId;
};

// One object of a Query: a snapshot or a provider, by type.
struct VssObjectProp {
  VssObjectType type = kVssObjectUnknown;
  VssSnapshotProp snap;
  VssProviderProp prov;
};

// Frees the texts of a snapshot's record (the record stays).
void vssFreeSnapshotProperties(VssSnapshotProp* prop);

// An asynchronous operation. Wait blocks up to the time (0xFFFFFFFF: no
// limit); QueryStatus answers the operation's status (VSS_S_ASYNC_FINISHED,
// VSS_S_ASYNC_PENDING, VSS_S_ASYNC_CANCELLED or a failure) in *status.
class IVssAsync : public ComObject {
 public:
  virtual HRESULT Cancel() = 0;
  virtual HRESULT Wait(uint32_t milliseconds) = 0;
  virtual HRESULT QueryStatus(HRESULT* status, int32_t* reserved) = 0;
};

// A file descriptor of a writer's metadata.
class IVssWMFiledesc : public ComObject {
 public:
  virtual HRESULT GetPath(BSTR* path) = 0;
  virtual HRESULT GetFilespec(BSTR* filespec) = 0;
  virtual HRESULT GetRecursive(bool* recursive) = 0;
  virtual HRESULT GetAlternateLocation(BSTR* location) = 0;
};

// A component of a writer's metadata.
class IVssWMComponent : public ComObject {
 public:
  virtual HRESULT GetComponentInfo(VssComponentInfo** info) = 0;
  virtual HRESULT FreeComponentInfo(VssComponentInfo* info) = 0;
  virtual HRESULT GetFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetDatabaseFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetDatabaseLogFile(uint32_t index, IVssWMFiledesc** file) = 0;
};

// A writer's metadata document, as gathered or loaded from its XML.
class IVssExamineWriterMetadata : public ComObject {
 public:
  virtual HRESULT GetIdentity(VSS_ID* instanceId, VSS_ID* writerId, BSTR* writerName,
                              VssUsageType* usage, VssSourceType* source) = 0;
  virtual HRESULT GetFileCounts(uint32_t* includeFiles, uint32_t* excludeFiles,
                                uint32_t* components) = 0;
  virtual HRESULT GetIncludeFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetExcludeFile(uint32_t index, IVssWMFiledesc** file) = 0;
  virtual HRESULT GetComponent(uint32_t index, IVssWMComponent** component) = 0;
  virtual HRESULT GetAlternateLocationMapping(uint32_t index, IVssWMFiledesc** mapping) = 0;
  virtual HRESULT GetBackupSchema(uint32_t* schema) = 0;
  virtual HRESULT SaveAsXML(BSTR* xml) = 0;
};

// The extended metadata interface: the identity with the instance name.
class IVssExamineWriterMetadataEx : public IVssExamineWriterMetadata {
 public:
  virtual HRESULT GetIdentityEx(VSS_ID* instanceId, VSS_ID* writerId, BSTR* writerName,
                                BSTR* instanceName, VssUsageType* usage,
                                VssSourceType* source) = 0;
};

// A component of the backup-components document.
class IVssComponent : public ComObject {
 public:
  virtual HRESULT GetLogicalPath(BSTR* path) = 0;
  virtual HRESULT GetComponentType(VssComponentType* type) = 0;
  virtual HRESULT GetComponentName(BSTR* name) = 0;
  virtual HRESULT GetBackupSucceeded(bool* succeeded) = 0;
};

// The components of one writer in the backup-components document.
class IVssWriterComponentsExt : public ComObject {
 public:
  virtual HRESULT GetComponentCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterInfo(VSS_ID* instanceId, VSS_ID* writerId) = 0;
  virtual HRESULT GetComponent(uint32_t index, IVssComponent** component) = 0;
};

// The objects a Query found. Next fills up to count records and answers
// S_OK when it filled them all, S_FALSE at the end.
class IVssEnumObject : public ComObject {
 public:
  virtual HRESULT Next(uint32_t count, VssObjectProp* records, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
};

// The backup-components object: one per VSS operation.
class IVssBackupComponents : public ComObject {
 public:
  // Set-up.
  virtual HRESULT InitializeForBackup(const char16_t* xml) = 0;
  virtual HRESULT InitializeForRestore(const char16_t* xml) = 0;
  virtual HRESULT SetBackupState(bool selectComponents, bool bootableSystemState,
                                 VssBackupType type, bool partialFileSupport) = 0;
  virtual HRESULT SetContext(int32_t context) = 0;

  // The writers' metadata.
  virtual HRESULT GatherWriterMetadata(IVssAsync** async) = 0;
  virtual HRESULT GetWriterMetadataCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterMetadata(uint32_t index, VSS_ID* instanceId,
                                    IVssExamineWriterMetadata** metadata) = 0;
  virtual HRESULT FreeWriterMetadata() = 0;

  // The writers' status.
  virtual HRESULT GatherWriterStatus(IVssAsync** async) = 0;
  virtual HRESULT GetWriterStatusCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterStatus(uint32_t index, VSS_ID* instanceId, VSS_ID* writerId,
                                  BSTR* writerName, VssWriterState* state,
                                  HRESULT* failure) = 0;
  virtual HRESULT FreeWriterStatus() = 0;

  // The backup.
  virtual HRESULT AddComponent(const VSS_ID& instanceId, const VSS_ID& writerId,
                               VssComponentType type, const char16_t* logicalPath,
                               const char16_t* componentName) = 0;
  virtual HRESULT PrepareForBackup(IVssAsync** async) = 0;
  virtual HRESULT StartSnapshotSet(VSS_ID* snapshotSetId) = 0;
  virtual HRESULT AddToSnapshotSet(const char16_t* volumeName, const VSS_ID& providerId,
                                   VSS_ID* snapshotId) = 0;
  virtual HRESULT DoSnapshotSet(IVssAsync** async) = 0;
  virtual HRESULT GetWriterComponentsCount(uint32_t* count) = 0;
  virtual HRESULT GetWriterComponents(uint32_t index, IVssWriterComponentsExt** components) = 0;
  virtual HRESULT SetBackupSucceeded(const VSS_ID& instanceId, const VSS_ID& writerId,
                                     VssComponentType type, const char16_t* logicalPath,
                                     const char16_t* componentName, bool succeeded) = 0;
  virtual HRESULT BackupComplete(IVssAsync** async) = 0;
  virtual HRESULT AbortBackup() = 0;
  virtual HRESULT SaveAsXML(BSTR* xml) = 0;

  // The restore.
  virtual HRESULT SetSelectedForRestore(const VSS_ID& writerId, VssComponentType type,
                                        const char16_t* logicalPath,
                                        const char16_t* componentName, bool selected) = 0;
  virtual HRESULT SetAdditionalRestores(const VSS_ID& writerId, VssComponentType type,
                                        const char16_t* logicalPath,
                                        const char16_t* componentName, bool additional) = 0;
  virtual HRESULT SetRestoreOptions(const VSS_ID& writerId, VssComponentType type,
                                    const char16_t* logicalPath, const char16_t* componentName,
                                    const char16_t* options) = 0;
  virtual HRESULT AddRestoreSubcomponent(const VSS_ID& writerId, VssComponentType type,
                                         const char16_t* logicalPath,
                                         const char16_t* componentName,
                                         const char16_t* subcomponentPath,
                                         const char16_t* subcomponentName, bool repair) = 0;
  virtual HRESULT AddNewTarget(const VSS_ID& writerId, VssComponentType type,
                               const char16_t* logicalPath, const char16_t* componentName,
                               const char16_t* path, const char16_t* filespec, bool recursive,
                               const char16_t* alternatePath) = 0;
  virtual HRESULT SetFileRestoreStatus(const VSS_ID& writerId, VssComponentType type,
                                       const char16_t* logicalPath,
                                       const char16_t* componentName,
                                       VssFileRestoreStatus status) = 0;
  virtual HRESULT PreRestore(IVssAsync** async) = 0;
  virtual HRESULT PostRestore(IVssAsync** async) = 0;

  // Providers and snapshots.
  virtual HRESULT IsVolumeSupported(const VSS_ID& providerId, const char16_t* volumeName,
                                    bool* supported) = 0;
  virtual HRESULT DeleteSnapshots(const VSS_ID& sourceId, VssObjectType sourceType,
                                  bool forceDelete, int32_t* deletedSnapshots,
                                  VSS_ID* nondeletedSnapshotId) = 0;
  virtual HRESULT Query(const VSS_ID& queriedObjectId, VssObjectType queriedObjectType,
                        VssObjectType returnedObjectsType, IVssEnumObject** enumerator) = 0;
};

// The extended interfaces, reached through queryInterface.
class IVssBackupComponentsEx : public IVssBackupComponents {
 public:
  virtual HRESULT SetSelectedForRestoreEx(const VSS_ID& writerId, VssComponentType type,
                                          const char16_t* logicalPath,
                                          const char16_t* componentName, bool selected,
                                          const VSS_ID& instanceId) = 0;
};

class IVssBackupComponentsEx2 : public IVssBackupComponentsEx {
 public:
  virtual HRESULT SetAuthoritativeRestore(const VSS_ID& writerId, VssComponentType type,
                                          const char16_t* logicalPath,
                                          const char16_t* componentName, bool authoritative) = 0;
};

// Interface ids of queryInterface (our own numbers: no interface is
// reached across processes here).
inline constexpr Guid kIID_IVssBackupComponents = {0x51716a43, 0x6f62, 0x4d17,
                                                   {0x8c, 0x12, 0x6f, 0x2a, 0x1e, 0x3b, 0x00, 0x01}};
inline constexpr Guid kIID_IVssBackupComponentsEx = {0x51716a43, 0x6f62, 0x4d17,
                                                     {0x8c, 0x12, 0x6f, 0x2a, 0x1e, 0x3b, 0x00, 0x02}};
inline constexpr Guid kIID_IVssBackupComponentsEx2 = {0x51716a43, 0x6f62, 0x4d17,
                                                      {0x8c, 0x12, 0x6f, 0x2a, 0x1e, 0x3b, 0x00, 0x03}};
inline constexpr Guid kIID_IVssExamineWriterMetadataEx = {0x51716a43, 0x6f62, 0x4d17,
                                                          {0x8c, 0x12, 0x6f, 0x2a, 0x1e, 0x3b, 0x00, 0x04}};

// The entry points the file layer resolves from the VSS library: make a
// backup-components object; make a metadata object from a writer's XML.
using CreateVssBackupComponentsFn = HRESULT (*)(IVssBackupComponents** components);
using CreateVssExamineWriterMetadataFn = HRESULT (*)(const char16_t* xml,
                                                     IVssExamineWriterMetadata** metadata);
using VssFreeSnapshotPropertiesFn = void (*)(VssSnapshotProp* prop);

}  // namespace host

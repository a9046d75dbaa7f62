/*
 * Holds the life of a VSS session. The constructor prepares the lists, system paths and process
 * settings, and one of the initialise methods then creates the backup components object, brings it
 * into a backup, query or restore state and notes most of these in initState, so that a repeated
 * call does not start over. Requests are kept in a list and found again by a one-byte handle. The
 * destructor undoes what the object changed: renames, staging directory, the COM object and the
 * cluster disk setting.
 */
#include "vss/requestor/vss_requestor.h"

#include <cstdio>
#include <new>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "backup/walk/remote_request.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_names.h"
#include "fileio/ops/dir_path.h"
#include "fileio/ops/ps_file_helpers.h"
#include "fileio/volume/fs_state.h"
#include "host/system_facts.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/os_version.h"
#include "platform/sys_info.h"
#include "platform/system_drive.h"
#include "vss/records/exclude_cache.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"
#include "vss/writers/vss_writer_metadata.h"
#include "vss/requestor/vss_writer_records.h"

namespace {

constexpr const char* kInitVss = "VssRequestor::InitializeVss";
constexpr const char* kInitBackup = "VssRequestor::initializeForBackup";
constexpr const char* kInitQuery = "VssRequestor::initializeForQuery";
constexpr const char* kInitRestore = "VssRequestor::initializeForRestore";
constexpr const char* kQueryStatus = "VssRequestor::QueryStatus";
constexpr const char* kGetRequest = "VssRequestor::getRequest";
constexpr const char* kAddRequest = "VssRequestor::addRequest";

// Passed to Wait so that it has no time limit.
constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Prefers the letter the file subsystem has recorded; 0 there means none is recorded, and the
// platform is asked.
qsChar systemDriveLetter() {
  const FileSubsysState* st = fioGetFsState();
  if (st != nullptr && st->systemDriveLetter != 0) return st->systemDriveLetter;
  return psGetSystemDrive();
}

// Version 6.0 is Windows Vista and Server 2008: 5.2 answers true, 6.0 false. The initialise
// methods skip VSS on the older systems in ASR mode.
bool olderThanVersion6() {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  return major < 6;
}

// Answers an empty string when the path has no UNC form. The buffer is made at full size first, so
// it must be cut at the terminator, or the string would carry the unused zeros along.
std::u16string uncOf(const std::u16string& path) {
  std::u16string out(PS_UNC_NAME_CHARS, u'\0');
  if (psGetUncName(out.data(), path.c_str()) != 0) return {};
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

// The client's backup type code as the service's backup type; kVssBtUndefined
// for a code without one.
host::VssBackupType serviceBackupType(int32_t code) {
  // A code outside the list, 41 included, comes out as undefined, and initializeForBackup rejects
  // it.
  switch (code) {
    case 38: return host::kVssBtFull;
    case 39: return host::kVssBtIncremental;
    case 40: return host::kVssBtDifferential;
    case 42: return host::kVssBtLog;
    case 43: return host::kVssBtCopy;
    default: return host::kVssBtUndefined;
  }
}

// Builds 14 digits without separators: a four-digit year, then month, day, hour, minute and second
// padded to two, so month 3 gives '03'. initializeForRestore compares this with the caller's date
// string, so the two formats must agree.
std::u16string stampText(const qsDate& d) {
  char t[32];
  std::snprintf(t, sizeof t, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d", qsDateYear(&d), d.mon, d.day,
                d.hour, d.min, d.sec);
  return std::u16string(t, t + std::char_traits<char>::length(t));
}

}  // namespace

// Windows drops a closing dot from a directory name, so 'node.' becomes 'node._' to keep the name
// on disk equal to the one asked for.
std::u16string vssStagingNodeName(const std::u16string& name) {
  std::u16string n = name;
  if (!n.empty() && n.back() == u'.') n += u"_";
  return n;
}

// A colon cannot stand in a Windows file name and becomes a dot. The closing dot is tested after
// that, because the replacement can create one: 'srv:' turns into 'srv.' and then 'srv._'.
std::u16string vssStagingServerName(const std::u16string& name) {
  std::u16string n = name;
  for (char16_t& c : n) {
    if (c == u':') c = u'.';
  }
  if (!n.empty() && n.back() == u'.') n += u"_";
  return n;
}

// Each list gets the function that frees its elements, so what is added later belongs to the list.
// providerList is not made here; getProviderInfo does that on demand.
VssRequestor::VssRequestor() {
  writerList = qsListCreate(vssFreeRegisteredWriter, 0);
  restoreComponentList = qsListCreate(vssFreeRestoreComponentFn, 0);
  requestList = qsListCreate(vssFreeRequestFn, 0);
  const optStruct* opt = optGetGlobalOptions();
  asrMode = opt != nullptr ? opt->v.asrmode : 0;
  remoteFileNames = qsListCreate(vssFreeRemoteFileNameFn, 0);
  remoteFilePairs = qsListCreate(vssFreeRemoteFilePairFn, 0);
  baStartRemoteFilesRound();
  // The handle holds the addresses of members, not copies, so its users see later changes of
  // state, modes and context. The requestor must therefore stay at one place in memory while the
  // handle is in use.
  pluginHandleP = new (std::nothrow)
      vssPluginHandle{&initState, &importMode, &exportMode, &backupComponentsP, &backupContext, 1};
  systemDir = host::systemDirectory();
  systemDrive = std::u16string(1, systemDriveLetter()) + u":";
  windowsDir = host::windowsDirectory();
  systemDirUnc = uncOf(systemDir);
  systemDriveUnc = uncOf(systemDrive);
  // The cluster disk setting lies outside this object; the old value is kept so that the
  // destructor can put it back.
  savedClusterDisksOnly = fioGetClusterDisksOnly();
  fioSetClusterDisksOnly(0);
  excludeCacheP = vssOpenExcludeCache();
}

// Releases what the object holds. Failures here can only be traced, as there is no caller to
// answer.
VssRequestor::~VssRequestor() {
  // With keepPendingRenames the saved renames are dropped without being written back; otherwise
  // they are restored, but only if initializeForRestore got as far as saving them.
  if (keepPendingRenames) {
    pendingRenames.clear();
    pendingRenamesHeld = false;
  } else if (pendingRenamesSaved) {
    RestorePendingFileRenameKey();
  }
  qsListDestroy(requestList);
  qsListDestroy(writerList);
  qsListDestroy(restoreComponentList);
  // Only a temporary staging directory is removed; stagingDir itself is not touched here.
  if (!tempStagingDir.empty()) {
    const int rc = psFileRemoveDirTree(tempStagingDir.c_str());
    if (rc != 0) {
      TRACE(TR_VSS, "~VssRequestor(): removing '%s' returned %d\n", vssU8(tempStagingDir).c_str(), rc);
    }
  }
  delete pluginHandleP;
  qsListDestroy(remoteFileNames);
  qsListDestroy(remoteFilePairs);
  qsListDestroy(providerList);
  for (fileSpec* spec : expireList) fmDeleteFileSpec(spec);
  expireList.clear();
  // The dump needs the test flag, an open cache and the trace class all at once, since its output
  // goes to the trace.
  if (TF_SHOWEXCLUDECACHE.set && excludeCacheP != nullptr && TR_EXCLUDECACHE) {
    TRACE(TR_EXCLUDECACHE, "~VssRequestor():\n\n***    Dumping Exclude Cache File Contents    ***\n\n");
    const int count = vssDumpExcludeCache();
    TRACE(TR_EXCLUDECACHE, "\n*** Number of exclude cache entries = %d ***\n\n", count);
  }
  if (backupComponentsP != nullptr) {
    TRACE(TR_VSS, "%s(): VSS[Release] releasing backup component COM object.\n", "~VssRequestor");
    backupComponentsP->release();
    backupComponentsP = nullptr;
  }
  fioSetClusterDisksOnly(savedClusterDisksOnly);
  delete localPolicyManagerP;
}

// Leaves backupComponentsP either holding a new object or null, never a stale pointer. caller is
// the name under which the trace and the reports show the failure.
int VssRequestor::createBackupComponents(const char* caller) {
  TRACE(TR_VSS, "%s(): VSS[CreateVssBackupComponents]\n", caller);
  // A retry after a failed initialisation starts from a fresh object.
  if (backupComponentsP != nullptr) {
    backupComponentsP->release();
    backupComponentsP = nullptr;
  }
  const FileSubsysState* st = fioGetFsState();
  // The function is taken from the table of loaded entry points and not linked directly, so a
  // system without the VSS library ends in a reported error.
  void* entry = st != nullptr && st->entryPoints != nullptr
                    ? st->entryPoints->vss.CreateVssBackupComponents
                    : nullptr;
  if (entry == nullptr) {
    VSS_REPORT(caller, RC_VSS_INIT_FAILED,
               "CreateVssBackupComponents() not available: the VSS library is not loaded");
    return RC_VSS_INIT_FAILED;
  }
  auto create = reinterpret_cast<host::CreateVssBackupComponentsFn>(entry);
  const host::HRESULT hr = create(&backupComponentsP);
  if (host::hrFailed(hr) || backupComponentsP == nullptr) {
    // Cleared so that neither the destructor nor a retry releases an object that was not
    // delivered.
    backupComponentsP = nullptr;
    VSS_REPORT(caller, RC_VSS_INIT_FAILED, "CreateVssBackupComponents() returned %s",
               hresultName(hr));
    return RC_VSS_INIT_FAILED;
  }
  return 0;
}

// The caller's name goes into the report, so the message points at the initialise method that
// needed the directory.
int VssRequestor::makeDirectory(const char* caller, const std::u16string& path) {
  const int rc = fioBuildPath(path.c_str());
  if (rc != 0) {
    VSS_REPORT(caller, rc, "fioMkDirPath() failed for path '%s'", vssU8(path).c_str());
  }
  return rc;
}

// Sets up VSS by request type: backup and writer query share one path, and a restore loads its
// saved document for requestor kind 2. For other types or kinds the components object is created
// but not initialised further, and the answer is 0.
int VssRequestor::InitializeVss(uint8_t requestType, uint8_t usageType) {
  TRACE(TR_VSS, "%s(): reqType=%d, usageType=%d\n", "InitializeVss", requestType, usageType);
  if (requestType == VSS_REQ_NONE) return 0;
  // Set before the ASR test below, so the path is known even when VSS itself is skipped.
  szXmlFile = systemDrive + u"\\qelm.sys";
  if (usageType == VSS_USAGE_TYPE_SYSTEM_STATE) szXmlFile += kVssXmlStateDir;
  if (asrMode && olderThanVersion6()) {
    TRACE(TR_VSS, "InitializeVss(): skip VSS initialization in asr mode.\n");
    return 0;
  }
  if (requestType == VSS_REQ_BACKUP && usageType == VSS_USAGE_TYPE_SYSTEM_STATE) {
    // The old directory is removed first so that no document of an earlier backup remains. The
    // result is ignored because the directory may not exist; creating it again must succeed.
    psFileRemoveDirTree(szXmlFile.c_str());
    const int rc = fioBuildPath(szXmlFile.c_str());
    if (rc != 0) {
      // The drive and the rest are printed apart: for drive 'C:' the size is 2, so substr(3) skips
      // the drive and its backslash.
      VSS_REPORT(kInitVss, rc, "fioMkDirPath() failed for path '%s\\%s'", vssU8(systemDrive).c_str(),
                 vssU8(szXmlFile.substr(systemDrive.size() + 1)).c_str());
      return rc;
    }
  }
  if (int rc = createBackupComponents(kInitVss)) return rc;
  if (requestType == VSS_REQ_BACKUP || requestType == VSS_REQ_QUERY_WRITERS) {
    TRACE(TR_VSS, "%s(): VSS[InitializeForBackup]\n", "InitializeVss");
    host::HRESULT hr = backupComponentsP->InitializeForBackup(nullptr);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kInitVss, RC_VSS_INIT_FAILED, "InitializeForBackup() returned %s", hresultName(hr));
      return RC_VSS_INIT_FAILED;
    }
    TRACE(TR_VSS, "%s(): VSS[SetBackupState]\n", "InitializeVss");
    // The arguments ask for component selection, bootable system state, a full backup and no
    // partial file support.
    hr = backupComponentsP->SetBackupState(true, true, host::kVssBtFull, false);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kInitVss, RC_VSS_INIT_FAILED, "SetBackupState() returned %s", hresultName(hr));
      return RC_VSS_INIT_FAILED;
    }
    // A writer query ends in the backup state too, so a later initializeForBackup returns at once
    // with this object.
    initState = VSS_STATE_BACKUP;
    return 0;
  }
  if (requestType == VSS_REQ_RESTORE && requestorKind == 2) {
    const std::u16string doc = szXmlFile + kVssXmlStateDir + u"\\" + kVssBackupDocumentName;
    std::u16string xml;
    if (!LoadXmlDocument(doc.c_str(), &xml)) {
      VSS_REPORT(kInitVss, RC_VSS_INIT_FAILED, "LoadXmlDocuement() from file '%s' returned %s",
                 vssU8(doc).c_str(), hresultName(0));
      return RC_VSS_INIT_FAILED;
    }
    TRACE(TR_VSS, "%s(): VSS[InitializeForRestore] from file '%s'\n", "InitializeVss", vssU8(doc).c_str());
    const host::HRESULT hr = backupComponentsP->InitializeForRestore(xml.c_str());
    if (host::hrFailed(hr)) {
      VSS_REPORT(kInitVss, RC_VSS_INIT_FAILED, "InitializeForRestore() from file '%s' returned %s",
                 vssU8(doc).c_str(), hresultName(hr));
      return RC_VSS_INIT_FAILED;
    }
  }
  return 0;
}

// Prepares a backup, either a new one or one that imports a document from an earlier step. The
// order is staging names, document directory, components object, backup state, context; initState
// is set last, so after a failure the next call runs through all steps again.
int VssRequestor::initializeForBackup(int32_t type, uint8_t flags, const qsChar* node,
                                      const qsChar* server, const qsChar* location,
                                      const qsChar* importDocument, int32_t exportFlag) {
  const char* fn = "initializeForBackup";
  // Stored before the early return, so a repeated call still changes the flags, though nothing
  // else.
  usageFlags = flags;
  if (initState == VSS_STATE_BACKUP) {
    TRACE(TR_VSS, "%s(): already initialized for backup.\n", fn);
    return 0;
  }
  if (node == nullptr || *node == 0 || server == nullptr || *server == 0) {
    VSS_REPORT(kInitBackup, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  exportMode = exportFlag;
  const bool importing = importDocument != nullptr && *importDocument != 0;
  if (importing) {
    // An import takes its staging place from the path of the document, so node, server and
    // location are checked or ignored but not used for names.
    if (int rc = SetStagingDirImport(importDocument)) {
      VSS_REPORT(kInitBackup, rc, "Error setting import staging dri from backup path '%s'",
                 vssU8(importDocument).c_str());
      return rc;
    }
    importMode = 1;
  } else {
    // The microseconds are not needed; backupDate alone marks the backup.
    uint32_t us = 0;
    qsDateNowUs(&backupDate, &us);
    if (location != nullptr && *location != 0) {
      stagingDir = location;
      stagingDirFinal = 0;
    }
    nodeName = vssStagingNodeName(node);
    // Comparing lengths is enough to detect a change, since the helpers only add an underscore; a
    // colon replaced in the server name keeps the length.
    if (nodeName.size() != std::char_traits<char16_t>::length(node)) {
      TRACE(TR_VSS, "%s(): Added underscore to node name = %s\n", fn, vssU8(nodeName).c_str());
    }
    serverName = vssStagingServerName(server);
    if (serverName.size() != std::char_traits<char16_t>::length(server)) {
      TRACE(TR_VSS, "%s(): Added underscore to server name = %s\n", fn, vssU8(serverName).c_str());
    }
  }
  qsChar dir[8192], name[8192];
  // Asked for only now, after the staging fields have been settled above.
  if (int rc = getBackupDocumentDir(dir, name)) return rc;
  if (int rc = makeDirectory(kInitBackup, dir)) return rc;
  if (int rc = createBackupComponents(kInitBackup)) return rc;
  host::HRESULT hr;
  if (importing) {
    TRACE(TR_VSS, "%s(): VSS[InitializeForBackup]: import from XML document '%s'\n", fn,
          vssU8(importDocument).c_str());
    std::u16string xml;
    if (!LoadXmlDocument(importDocument, &xml)) {
      VSS_REPORT(kInitBackup, RC_INVALID_PARM, "LoadXmlDocuement() from file '%s' failed",
                 vssU8(importDocument).c_str());
      return RC_INVALID_PARM;
    }
    // Given the document, the service takes up the earlier backup's state; the null in the other
    // branch starts an empty one.
    hr = backupComponentsP->InitializeForBackup(xml.c_str());
    if (host::hrFailed(hr)) {
      VSS_REPORT(kInitBackup, RC_VSS_INIT_FAILED,
                 "InitializeForBackup() using backup document '%s' returned %s",
                 vssU8(importDocument).c_str(), hresultName(hr));
      return RC_VSS_INIT_FAILED;
    }
  } else {
    TRACE(TR_VSS, "%s(): VSS[InitializeForBackup]\n", fn);
    hr = backupComponentsP->InitializeForBackup(nullptr);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kInitBackup, RC_VSS_INIT_FAILED, "InitializeForBackup() returned %s", hresultName(hr));
      return RC_VSS_INIT_FAILED;
    }
  }
  // The type is checked only here, after the object was created; a wrong one leaves initState
  // alone, and the next call replaces the object.
  const host::VssBackupType vssType = serviceBackupType(type);
  if (vssType == host::kVssBtUndefined) {
    VSS_REPORT(kInitBackup, RC_INVALID_PARM, "Invalid backup type '%d'", type);
    return RC_INVALID_PARM;
  }
  backupType = type;
  TRACE(TR_VSS, "%s(): VSS[SetBackupState] with type '%s'\n", fn, backupTypeName(vssType));
  hr = backupComponentsP->SetBackupState(true, true, vssType, false);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kInitBackup, RC_VSS_INIT_FAILED, "SetBackupState() returned %s", hresultName(hr));
    return RC_VSS_INIT_FAILED;
  }
  // Local use or the test flag wins over export. With neither, backupContext keeps the value it
  // had before the call.
  if ((usageFlags & VSS_USAGE_FLAG_LOCAL) != 0 || TF_VSSPERSISTENT.set) {
    backupContext = VSS_CONTEXT_PERSISTENT;
  } else if (exportMode) {
    backupContext = VSS_CONTEXT_TRANSPORTABLE;
  }
  TRACE(TR_VSS, "%s(): VSS[SetBackupContext] to '%d'\n", fn, backupContext);
  // The service accepts a context only after InitializeForBackup, so this cannot move up.
  hr = backupComponentsP->SetContext(backupContext);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kInitBackup, RC_VSS_INIT_FAILED, "SetBackupContext() to '%d' returned %s",
               backupContext, hresultName(hr));
    return RC_VSS_INIT_FAILED;
  }
  if ((usageFlags & VSS_USAGE_FLAG_LOCAL) != 0) completeAt = VSS_COMPLETE_AFTER_SNAPSHOT;
  initState = VSS_STATE_BACKUP;
  return 0;
}

// Readies the object for looking at existing snapshots. The service demands InitializeForBackup
// for this as well, although nothing is backed up.
int VssRequestor::initializeForQuery() {
  if (initState == VSS_STATE_QUERY) {
    TRACE(TR_VSS, "%s(): already initialized for query.\n", "initializeForQuery");
    return 0;
  }
  if (int rc = createBackupComponents(kInitQuery)) return rc;
  host::HRESULT hr = backupComponentsP->InitializeForBackup(nullptr);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kInitQuery, RC_VSS_INIT_FAILED, "InitializeForBackup() returned %s", hresultName(hr));
    return RC_VSS_INIT_FAILED;
  }
  // This context covers snapshots of every kind, not just those of one context; the cast fits the
  // signed parameter.
  hr = backupComponentsP->SetContext(static_cast<int32_t>(host::kVssCtxAll));
  if (host::hrFailed(hr)) {
    VSS_REPORT(kInitQuery, RC_VSS_INIT_FAILED, "SetContext() returned %s", hresultName(hr));
    return RC_VSS_INIT_FAILED;
  }
  initState = VSS_STATE_QUERY;
  return 0;
}

// Finds the saved document of the backup named by dateString and hands it to the service. A
// requestor serves one backup: a second call answers 0 for the same date and RC_VSS_OTHER_BACKUP
// for another.
int VssRequestor::initializeForRestore(const qsChar* dateString, int32_t asrFlag,
                                       int32_t asrRestoreValue) {
  const char* fn = "initializeForRestore";
  const psSysInfo* info = psGetSysInfo();
  // Taken over before the test for a repeated call, so each call can change it.
  asrRestore = asrRestoreValue;
  const std::u16string date = dateString == nullptr ? u"" : dateString;
  if (initState == VSS_STATE_RESTORE) {
    TRACE(TR_VSS, "%s(): already initialized for restore.\n", fn);
    // Year 0 means no date has been set, and then there is nothing to compare. With a date set, a
    // null or empty string counts as another backup.
    if (qsDateYear(&backupDate) != 0 && stampText(backupDate) != date) {
      trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_OTHER_BACKUP,
                    vssU8(stampText(backupDate)).c_str(), vssU8(date).c_str());
      return RC_VSS_OTHER_BACKUP;
    }
    return 0;
  }
  TRACE(TR_VSS, "%s(): Enter with date string '%s' ASR mode '%s'\n", fn, vssU8(date).c_str(),
        asrFlag ? "Y" : "N");
  // Done before the ASR test, so the backup is identified even when VSS is skipped. Only a machine
  // restore under WinPE, with both flags set, takes the other way.
  int rc = TF_RESTOREMACHINEASR.set && TF_WINPE.set ? SetBackupDocFromString(dateString)
                                                    : SetTimestampFromString(dateString);
  if (rc != 0) {
    VSS_REPORT(kInitRestore, rc, "SetTimestampFromString() returned %d for string '%s'", rc,
               vssU8(date).c_str());
    return rc;
  }
  if (asrFlag && olderThanVersion6()) {
    TRACE(TR_VSS, "%s(): skip VSS initialization in asr mode.\n", fn);
    return 0;
  }
  if ((rc = createBackupComponents(kInitRestore)) != 0) return rc;
  qsChar path[8192];
  getRestoreDocumentPath(path);
  std::u16string xml;
  if (!LoadXmlDocument(path, &xml)) {
    VSS_REPORT(kInitRestore, RC_VSS_INIT_FAILED, "LoadXmlDocuement() from file '%s' returned %s",
               vssU8(path).c_str(), hresultName(0));
    return RC_VSS_INIT_FAILED;
  }
  TRACE(TR_VSS, "%s(): VSS[InitializeForRestore] from file '%s'\n", fn, vssU8(path).c_str());
  const host::HRESULT hr = backupComponentsP->InitializeForRestore(xml.c_str());
  if (host::hrFailed(hr)) {
    // A document the service cannot read gets its own code, so the caller can tell it from a
    // failing service.
    rc = hr == host::kVSS_E_INVALID_XML_DOCUMENT ? RC_VSS_INVALID_DOCUMENT : RC_VSS_INIT_FAILED;
    VSS_REPORT(kInitRestore, rc, "InitializeForRestore() from file '%s' returned %s",
               vssU8(path).c_str(), hresultName(hr));
    return rc;
  }
  // Outside ASR and WinPE the pending renames are saved before the restore can add to them; the
  // destructor writes them back unless told to keep them. Missing system information counts as not
  // WinPE.
  if (!asrFlag && (info == nullptr || !info->bRunningWinPEMode)) {
    if ((rc = SavePendingFileRenameKey()) != 0) return rc;
  }
  initState = VSS_STATE_RESTORE;
  return 0;
}

// Waits for an asynchronous VSS operation and answers 0 or -1. It takes over the caller's
// reference: async is released on every path but null and must not be used afterwards.
int VssRequestor::QueryStatus(host::IVssAsync* async, const char* caller) {
  TRACE(TR_VSS, "%s(): VSS - waiting for asynchronous operation to complete for caller '%s'\n",
        "QueryStatus", caller);
  if (async == nullptr) {
    VSS_REPORT(kQueryStatus, -1, "Invalid parameter passed.");
    return -1;
  }
  int rc = 0;
  host::HRESULT hr = async->Wait(kInfinite);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kQueryStatus, -1, "pAsync->Wait() for caller '%s' returned %s", caller, hresultName(hr));
    rc = -1;
  } else {
    // Two results matter: hr tells whether the question could be asked, status how the operation
    // itself ended. If hr is good and status failed, the report names status.
    host::HRESULT status = 0;
    hr = async->QueryStatus(&status, nullptr);
    if (host::hrFailed(hr) || host::hrFailed(status)) {
      VSS_REPORT(kQueryStatus, -1, "pAsync->QueryStatus() for caller '%s' returned %s", caller,
                 hresultName(host::hrFailed(hr) ? hr : status));
      rc = -1;
    }
  }
  async->release();
  return rc;
}

// This and the next two methods share nameBuffer_, so a name holds only until the next call of one
// of them; a report must not use two of them at once.
const char* VssRequestor::backupTypeName(int32_t type) {
  return vssBackupTypeName(type, nameBuffer_, sizeof nameBuffer_);
}

const char* VssRequestor::hresultName(host::HRESULT hr) {
  return vssHresultName(hr, nameBuffer_, sizeof nameBuffer_);
}

const char* VssRequestor::writerStateName(int32_t state) {
  return vssWriterStateName(state, nameBuffer_, sizeof nameBuffer_);
}

int VssRequestor::mapVssResult(host::HRESULT hr, const char* operation, const char* call) {
  return vssMapResult(hr, operation, call);
}

// Adds a request and answers its position in the list as the handle. From then on the list owns
// the request; after a failure it stays with the caller.
int VssRequestor::addRequest(vssRequest* request, uint8_t* handle) {
  if (request == nullptr || handle == nullptr || requestList == nullptr) {
    VSS_REPORT(kAddRequest, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  // A handle is one byte: the 257th request has none.
  if (requestList->count(requestList) > 255) {
    VSS_REPORT(kAddRequest, RC_INVALID_PARM, "Too many requests '%d'", requestList->count(requestList));
    return RC_INVALID_PARM;
  }
  // The handle is the count after adding, less one: the first request gets 0 and the 256th gets
  // 255. Removing an earlier entry would shift the later handles.
  if (requestList->addLast(requestList, request) == nullptr) return RC_NO_MEMORY;
  *handle = static_cast<uint8_t>(requestList->count(requestList) - 1);
  ++requestCount;
  return 0;
}

// Looks up a request by its position; the list keeps ownership of what is returned.
// requestsToFetch counts down only on success: starting from 3, last is 0, 0 and 1 over three
// calls, and stays 0 after that.
int VssRequestor::getRequest(uint8_t handle, vssRequest** request, int32_t* last) {
  if (requestList == nullptr || request == nullptr || last == nullptr) {
    VSS_REPORT(kGetRequest, RC_INVALID_PARM, "Invalid parameter passed.");
    return RC_INVALID_PARM;
  }
  qsListNode* node = requestList->getAt(requestList, handle);
  if (node == nullptr) {
    VSS_REPORT(kGetRequest, RC_INVALID_PARM, "Invalid request handle '%d'", handle);
    return RC_INVALID_PARM;
  }
  *request = static_cast<vssRequest*>(requestList->getData(requestList, node));
  *last = requestsToFetch == 1 ? 1 : 0;
  // Stops at 0, so further fetches do not turn the count negative or report a last request again.
  if (requestsToFetch > 0) --requestsToFetch;
  return 0;
}

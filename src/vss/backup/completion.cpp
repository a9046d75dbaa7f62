// VssRequestor: the completion and the abort of a VSS backup, and the
// engine's entry points to them.
#include "vss/backup/completion.h"

#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "platform/event_log.h"
#include "vss/names/vss_fs_names.h"
#include "vss/names/vss_leader_names.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_names.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"

namespace {

// Failures go to the report under this qualified name, while the trace lines use the shorter fn.
constexpr const char* kComplete = "VssRequestor::VssBackupComplete";
// An array rather than a pointer, so that sizeof gives its length: 8 with the terminator, and 7
// for the chars that go into the document's name.
constexpr char kLegacyPrefix[] = "Legacy_";
// The requestor kind vssInitRequestor makes for a backup.
constexpr uint8_t kBackupRequestor = 2;
// The writer state whose gathering after BackupComplete still counts as
// done for a requestor that is not a backup's.
constexpr int32_t kStatusAfterCompleteAccepted = 13;
// The chars of a file-space name.
constexpr size_t kFsNameChars = 8192;

// The name is copied into the returned string before b goes out of scope. Callers that pass
// c_str() of the temporary straight to a trace or report may do so, since it lives until that call
// has ended.
std::string resultName(host::HRESULT hr) {
  char b[kVssNameBufferChars];
  return vssHresultName(hr, b, sizeof b);
}

// The length comes from the BSTR itself and not from a search for a terminator, and null becomes
// an empty string. The result is a copy, so the BSTR can be freed straight after.
std::u16string textOf(host::BSTR b) {
  return b == nullptr ? std::u16string() : std::u16string(b, host::sysStringLen(b));
}

// Reports and answers in one step, so a caller can return the result or keep it in rc. The format
// must hold exactly one %s, which takes the name of hr.
int failed(const char* format, host::HRESULT hr) {
  VSS_REPORT(kComplete, RC_VSS_DOCUMENT_NOT_SAVED, format, resultName(hr).c_str());
  return RC_VSS_DOCUMENT_NOT_SAVED;
}

// When no text could be made, text stays null and no event is written; completion goes on either
// way.
void reportCompleteEvent() {
  qsChar* text = nullptr;
  nlMessageW(&text, MSG_VSS_BACKUP_COMPLETE_EVENT);
  if (text != nullptr) psReportEvent(text, 0, kEventSourceVssPlugin);
  nlFreeW(text);
}

// Tells the writer of every component of the backup document whether it
// was backed up. 0 or 4345.
int setBackupSucceeded(host::IVssBackupComponents* bc, bool succeeded) {
  const char* fn = "VssBackupComplete";
  TRACE(TR_VSS, "%s(): VSS[GetWriterComponentsCount]\n", fn);
  uint32_t writers = 0;
  host::HRESULT hr = bc->GetWriterComponentsCount(&writers);
  if (host::hrFailed(hr)) return failed("GetWriterComponentCount() returned %s", hr);
  for (uint32_t w = 0; w < writers; ++w) {
    TRACE(TR_VSS, "%s(): VSS[GetWriterComponents]\n", fn);
    // Starts as null so that a success code that brings no object is still caught below as a
    // failure.
    host::IVssWriterComponentsExt* wc = nullptr;
    hr = bc->GetWriterComponents(w, &wc);
    if (host::hrFailed(hr) || wc == nullptr) return failed("GetWriterComponents() returned %s", hr);
    // From here on errors are kept in rc instead of being returned, so that every path reaches the
    // release of wc at the end of the loop body. An early return would leak the writer's
    // components.
    int rc = 0;
    uint32_t components = 0;
    host::VSS_ID instanceId, writerId;
    hr = wc->GetComponentCount(&components);
    if (host::hrFailed(hr)) rc = failed("GetComponentCount() returned %s", hr);
    if (rc == 0 && host::hrFailed(hr = wc->GetWriterInfo(&instanceId, &writerId)))
      rc = failed("GetWriterInfo() returned %s", hr);
    // The rc test keeps the loop from starting when the count or the writer's ids could not be
    // read, since SetBackupSucceeded needs both ids.
    for (uint32_t c = 0; rc == 0 && c < components; ++c) {
      host::IVssComponent* comp = nullptr;
      hr = wc->GetComponent(c, &comp);
      if (host::hrFailed(hr) || comp == nullptr) {
        rc = failed("GetComponent() returned %s", hr);
        break;
      }
      // Both begin as null because the chain below stops at its first failure and may leave either
      // one unfilled.
      host::BSTR pathB = nullptr, nameB = nullptr;
      host::VssComponentType type = host::kVssCtUndefined;
      if (host::hrFailed(hr = comp->GetLogicalPath(&pathB))) {
        rc = failed("GetLogicalPath() returned %s", hr);
      } else if (host::hrFailed(hr = comp->GetComponentType(&type))) {
        rc = failed("GetComponentType() returned %s", hr);
      } else if (host::hrFailed(hr = comp->GetComponentName(&nameB))) {
        rc = failed("GetComponentName() returned %s", hr);
      }
      // The texts are copied, then the BSTRs and the component are given back, and only then is rc
      // looked at. This order lets a failed getter leave the loop without leaking anything.
      const std::u16string path = textOf(pathB), name = textOf(nameB);
      host::sysFreeString(pathB);
      host::sysFreeString(nameB);
      comp->release();
      if (rc != 0) break;
      const std::string path8 = vssU8(path), name8 = vssU8(name);
      TRACE(TR_VSS, "%s:---- %s\n", path8.c_str(), name8.c_str());
      TRACE(TR_VSS, "%s(): VSS[SetBackupSucceeded] success '%s' for component '%s'\n", fn,
            succeeded ? "YES" : "NO", name8.c_str());
      // A component without a logical path is named by a null path, not by an empty string; the
      // component name is passed as it is.
      hr = bc->SetBackupSucceeded(instanceId, writerId, type, path.empty() ? nullptr : path.c_str(),
                                  name.c_str(), succeeded);
      if (host::hrFailed(hr)) {
        VSS_REPORT(kComplete, RC_VSS_DOCUMENT_NOT_SAVED,
                   "SetBackupSucceeded() for logical path '%s' component '%s' returned %s", path8.c_str(),
                   name8.c_str(), resultName(hr).c_str());
        rc = RC_VSS_DOCUMENT_NOT_SAVED;
      }
    }
    wc->release();
    // The first failure ends the walk. Writers handled before it have already had their components
    // marked, and the later ones are not told.
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

// First decides whether this call is the one that completes the backup, then marks the components,
// saves the document, calls BackupComplete and checks the writers. The marks come before SaveAsXML
// so that the saved document holds them. A skipped call answers 0 just as a finished one does, so
// the code alone does not tell a caller that the completion took place.
int VssRequestor::VssBackupComplete(uint8_t statusMode, uint8_t kind) {
  const char* fn = "VssBackupComplete";
  const bool backupRequestor = requestorKind == kBackupRequestor;
  const char* when = kind == VSS_COMPLETE_AFTER_SNAPSHOT  ? "after snapshot"
                     : kind == VSS_COMPLETE_AFTER_BACKUP ? "after backup"
                                                         : "abort";
  bool succeeded = true;
  // An abort tells every writer that its backup failed, whatever made
  // the requestor: a writer told otherwise would let go of what the
  // backup did not keep.
  if (kind == VSS_COMPLETE_ABORTED) succeeded = false;
  // These gates hold for a backup's requestor only. Any other requestor goes on with whatever kind
  // it was given, and an abort of it leaves completeAt as it was.
  if (backupRequestor) {
    if (importMode) {
      TRACE(TR_VSS, "%s(): skipping backup complete for import.\n", fn);
      return 0;
    }
    if (kind == VSS_COMPLETE_AFTER_SNAPSHOT || kind == VSS_COMPLETE_AFTER_BACKUP) {
      // completeAt names the one moment at which this backup completes. A call for the other
      // moment returns before the request count is touched, so it cannot use up a request.
      if (kind != completeAt) {
        TRACE(TR_VSS, "%s(): %s - skipping backup complete; this is not the correct time\n", fn, when);
        return 0;
      }
      // The last request does the work. With 3 requests the first two calls lower the count to 2
      // and 1 and return, and the third brings it to 0 and goes on. A count that is 0 already is
      // not lowered further and lets the call through.
      if (requestsToComplete > 0) --requestsToComplete;
      if (requestsToComplete > 0) {
        TRACE(TR_VSS, "%s(): %s - skipping backup complete; '%d' requests left\n", fn, when, requestsToComplete);
        return 0;
      }
    } else if (kind == VSS_COMPLETE_ABORTED) {
      TRACE(TR_VSS, "%s(): backup complete; aborting.\n", fn);
      // Up to this state the abort has nothing to tell the writers. completeAt is left alone, so
      // vssIsBackupAborted does not count such an abort.
      if (initState <= VSS_STATE_SNAPSHOT_5) {
        TRACE(TR_VSS, "%s(): backup complete; nothing to do.\n", fn);
        return 0;
      }
      TRACE(TR_VSS, "%s(): backup complete; Setting succeeded flag to false.\n", fn);
      // vssIsBackupAborted reads this value. It also makes later calls for after the snapshot or
      // after the backup fail the completeAt test above, so they are skipped.
      completeAt = VSS_COMPLETE_ABORTED;
    } else {
      TRACE(TR_VSS, "%s(): %s - skipping backup complete; this is not the correct time\n", fn, when);
      return 0;
    }
  }
  TRACE(TR_VSS, "%s(): %s - state is '%d'\n", fn, when, initState);
  if (backupRequestor && initState == VSS_STATE_BACKUP) {
    TRACE(TR_VSS, "%s(): skipping backup complete due to state.\n", fn);
    return 0;
  }
  // Tested only after the gates, so a call that is skipped needs no backup components.
  if (backupComponentsP == nullptr) {
    VSS_REPORT(kComplete, RC_VSS_DOCUMENT_NOT_SAVED, "Invalid parameter passed.");
    return RC_VSS_DOCUMENT_NOT_SAVED;
  }
  if (int rc = setBackupSucceeded(backupComponentsP, succeeded)) return rc;

  // An aborted backup leaves no document behind. For a good one the document must be on disk
  // before BackupComplete is called: if saving fails, the method returns without calling it.
  if (succeeded) {
    TRACE(TR_VSS, "%s(): VSS[SaveAsXML]\n", fn);
    host::BSTR xml = nullptr;
    host::HRESULT hr = backupComponentsP->SaveAsXML(&xml);
    if (host::hrFailed(hr)) return failed("SaveAsXML() returned %s", hr);
    const std::u16string text = textOf(xml);
    host::sysFreeString(xml);
    qsChar dir[8192], name[8192];
    if (int rc = getBackupDocumentDir(dir, name)) {
      VSS_REPORT(kComplete, RC_VSS_DOCUMENT_NOT_SAVED, "getBackupDocumentDir() returned %d", rc);
      return RC_VSS_DOCUMENT_NOT_SAVED;
    }
    // The end pointer stops before the prefix's terminator, which would otherwise land inside the
    // path. A directory D:\docs and a name a.xml give D:\docs\Legacy_a.xml.
    const std::u16string path = std::u16string(dir) + u"\\" + std::u16string(kLegacyPrefix, kLegacyPrefix + sizeof kLegacyPrefix - 1) + name;
    if (!SaveXmlDocument(path.c_str(), text)) {
      VSS_REPORT(kComplete, RC_VSS_DOCUMENT_NOT_SAVED, "SaveXmlDocument() to file '%s' failed", vssU8(path).c_str());
      return RC_VSS_DOCUMENT_NOT_SAVED;
    }
    // Set only once the file has been written, so a failed save leaves the earlier value in place.
    szXmlFile = path;
    TRACE(TR_VSS, "%s: Backup components document written in %s\n", fn, vssU8(path).c_str());
    // Only a full backup supersedes incremental and differential ones. This step just gathers
    // their names and deletes nothing.
    if (backupType == VSS_BACKUP_FULL) collectSupersededBackups();
  }

  reportCompleteEvent();
  TRACE(TR_VSS, "%s(): VSS[BackupComplete]\n", fn);
  host::IVssAsync* async = nullptr;
  host::HRESULT hr = backupComponentsP->BackupComplete(&async);
  // On an abort the outcome of BackupComplete is only traced and its async object is released
  // without waiting. The answer is 0, and initState does not move to the completed state.
  if (!succeeded) {
    if (host::hrFailed(hr)) TRACE(TR_VSS, "%s(): BackupComplete returned %s\n", fn, resultName(hr).c_str());
    if (async != nullptr) async->release();
    return 0;
  }
  // A failing call may still have handed out an async object, so it is released before the failure
  // is reported.
  if (host::hrFailed(hr) || async == nullptr) {
    if (async != nullptr) async->release();
    return failed("BackupComplete() returned %s", hr);
  }
  if (int rc = QueryStatus(async, kComplete)) {
    VSS_REPORT(kComplete, RC_VSS_DOCUMENT_NOT_SAVED, "QueryStatusL() returned rc='%d'", rc);
    return RC_VSS_DOCUMENT_NOT_SAVED;
  }
  TRACE(TR_VSS, "%s(): Asynchronous BackupComplete finished.\n", fn);

  if (backupRequestor) {
    // The state moves on before the writers are asked, so it does not hang on the outcome of that
    // check.
    initState = VSS_STATE_BACKUP_COMPLETE;
    if (checkWriterStatus() == 0) return 0;
    trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_COMPLETE_STATUS_FAILED);
  } else {
    int32_t state = 0;
    // A nonzero rc is still accepted when the state that was gathered is
    // kStatusAfterCompleteAccepted, which is why both values are looked at.
    const int rc = GatherWriterStatus(u"after BackupComplete", statusMode, u"", &state);
    if (rc == 0 || state == kStatusAfterCompleteAccepted) return 0;
    trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_RESTORE_METADATA_FAILED);
  }
  // Reached when either writer check failed. A failure of AbortBackup itself is only traced,
  // because the caller gets the same error code in any case.
  hr = backupComponentsP->AbortBackup();
  if (host::hrFailed(hr)) TRACE(TR_VSS, "%s(): AbortBackup returned %s\n", fn, resultName(hr).c_str());
  return RC_VSS_DOCUMENT_NOT_SAVED;
}

// Walks every request's components and, for each one at ancestry level 1, puts two file specs into
// expireList: one for the incremental and one for the differential group. Two requests with three
// such components each give 12 specs. Components that are skipped, or whose file-space name cannot
// be built, add none.
void VssRequestor::collectSupersededBackups() {
  const char* fn = "VssBackupComplete";
  qsLinkedList* requests = requestList;
  const int32_t count = requests == nullptr ? 0 : requests->count(requests);
  TRACE(TR_VSS, "%s(): wi2216 begin of expiration code Number of requests is <%d>.\n", fn, count);
  TRACE(TR_VSS, "%s(): wi2216 allocate expire list <%p>.\n", fn, static_cast<void*>(&expireList));
  // Both destinations at once have no name of their own: their superseded
  // backups are named "UNKNOWN", which names no backup, so none is expired.
  const uint8_t destination = usageFlags;
  for (int32_t h = 0; h < count; ++h) {
    qsListNode* node = requests->getAt(requests, h);
    const auto* request = node == nullptr ? nullptr : static_cast<const vssRequest*>(requests->getData(requests, node));
    if (request == nullptr || request->componentList == nullptr) {
      TRACE(TR_VSS, "%s(): wi2216 request in NULL\n", fn);
      continue;
    }
    TRACE(TR_VSS, "%s(): wi2216 go through components for the request.\n", fn);
    qsLinkedList* comps = request->componentList;
    for (qsListNode* n = comps->getNext(comps, nullptr); n != nullptr; n = comps->getNext(comps, n)) {
      const auto* comp = static_cast<const vssComponent_t*>(comps->getData(comps, n));
      if (comp == nullptr) continue;
      qsChar fs[kFsNameChars];
      if (vssBuildFSName(comp, fs, kFsNameChars) != 0) continue;
      const std::string fs8 = vssU8(fs);
      TRACE(TR_VSS, "%s(): wi2216 attempt to expire INCR/DIFF for fs <%s>\n", fn, fs8.c_str());
      if (comp->ancestryLevel != 1) continue;
      for (int32_t type : {VSS_BACKUP_INCR, VSS_BACKUP_DIFF}) {
        TRACE(TR_VSS, "%s(): wi2216 top level component, expire list <%p>\n", fn, static_cast<void*>(&expireList));
        std::u16string hl, ll;
        vssBuildGroupLeaderNames(comp->logicalPath.c_str(), comp->componentName.c_str(), nullptr,
                                 comp->caption.c_str(), comp->backupDate, destination, type, 1, &hl, &ll,
                                 comp->isWriterComponent, 1);
        fileSpec* spec = fmNewFileSpec(fs, hl.c_str(), ll.c_str());
        // Ends the whole collection, not just this component. The specs gathered so far stay in
        // expireList and, as nothing is returned, the completion carries on.
        if (spec == nullptr) {
          TRACE(TR_VSS, "%s(): wi2216 failed to allocate expire list.\n", fn);
          return;
        }
        // The list keeps the raw pointer; nothing in this method frees it.
        expireList.push_back(spec);
        TRACE(TR_VSS, "%s(): wi2216 save it so we can delete it later <%s%s%s>\n", fn, fs8.c_str(),
              vssU8(hl).c_str(), vssU8(ll).c_str());
      }
    }
  }
}

// The writers are told of the failure first, and AbortBackup follows whatever that step answered,
// even if it found nothing to do. The code returned is that of the first step; an AbortBackup
// failure is only traced. The status mode 2 has no effect here, because the abort path returns
// before the writer status is gathered.
int VssRequestor::abortBackup() {
  TRACE(TR_VSS, "%s(): VSS[AbortBackup] state '%d'\n", "abortBackup", initState);
  const int rc = VssBackupComplete(2, VSS_COMPLETE_ABORTED);
  if (backupComponentsP != nullptr) {
    const host::HRESULT hr = backupComponentsP->AbortBackup();
    if (host::hrFailed(hr)) TRACE(TR_VSS, "%s(): AbortBackup returned %s\n", "abortBackup", resultName(hr).c_str());
  }
  return rc;
}

int vssBackupComplete(VssRequestor* requestor, uint8_t kind) {
  if (requestor == nullptr) return 0;
  // Tested here because VssBackupComplete has no check of its own for this state and would mark
  // the components and call BackupComplete a second time.
  if (requestor->initState == VSS_STATE_BACKUP_COMPLETE) {
    TRACE(TR_VSS, "%s(): state is already backup complete.  Should not happen!\n", "vssBackupComplete");
    return 0;
  }
  return requestor->VssBackupComplete(0, kind);
}

int vssAbortBackup(VssRequestor* requestor) { return requestor == nullptr ? 0 : requestor->abortBackup(); }

// Rests on completeAt alone, which VssBackupComplete sets to the aborted value only for a backup's
// requestor that is past VSS_STATE_SNAPSHOT_5.
int vssIsBackupAborted(const VssRequestor* requestor) {
  return requestor != nullptr && requestor->completeAt == VSS_COMPLETE_ABORTED ? 1 : 0;
}

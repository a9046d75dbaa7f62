// VssRequestor: the writers' status after each VSS phase, the three
// restore phases, and the components registered for a restore.
#include <new>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/com.h"
#include "platform/event_log.h"
#include "platform/os_version.h"
#include "vss/names/vss_queries.h"
#include "vss/requestor/vss_names.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/requestor/vss_writer_records.h"
#include "vss/writers/vss_writer_metadata.h"

namespace {

constexpr const char* kCheckStatus = "VssRequestor::checkWriterStatus";
constexpr const char* kRestoreInit = "vssRequestor::restoreInitialize";
constexpr const char* kPreRestore = "vssRequestor::vssPreRestore";
constexpr const char* kTerminate = "vssRequestor::terminateRestore";
constexpr const char* kRegister = "VssRequestor::registerComponent";

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// Returns an owned string, because a pointer into the local buffer would dangle after the return.
std::string stateName(int32_t state) {
  char b[kVssNameBufferChars];
  return vssWriterStateName(state, b, sizeof b);
}
std::string resultName(host::HRESULT hr) {
  char b[kVssNameBufferChars];
  return vssHresultName(hr, b, sizeof b);
}

bool sameNoCase(const std::u16string& a, const char* b) { return StriCmp(a.c_str(), b) == 0; }

// The message's text to the event log under the VSS plug-in's source.
void reportEvent(unsigned msg) {
  qsChar* text = nullptr;
  nlMessageW(&text, msg);
  // A message that yields no text writes no event, and the caller is not told: event reporting
  // does not affect the outcome of a phase.
  if (text != nullptr) psReportEvent(text, 0, kEventSourceVssPlugin);
  nlFreeW(text);
}

// Returns the list's own record, not a copy, so checkWriterStatus can update the ids in place.
vssRegisteredWriter_t* findWriterById(qsLinkedList* list, const host::VSS_ID& instanceId) {
  if (list == nullptr) return nullptr;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* w = static_cast<vssRegisteredWriter_t*>(list->getData(list, n));
    if (w != nullptr && w->instanceId == instanceId) return w;
  }
  return nullptr;
}

// The fallback when the instance id is not found. The first record with the name wins, compared
// without regard to case.
vssRegisteredWriter_t* findWriterByName(qsLinkedList* list, const std::u16string& name) {
  if (list == nullptr) return nullptr;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* w = static_cast<vssRegisteredWriter_t*>(list->getData(list, n));
    if (w != nullptr && StriCmp(w->writerName.c_str(), name.c_str()) == 0) return w;
  }
  return nullptr;
}

// The component whose logical path followed by its name is name, without
// regard to case.
vssRestoreComponent_t* findComponent(qsLinkedList* list, const std::u16string& name) {
  // A missing list counts as an empty one; registerComponent relies on this and deals with the
  // null list later.
  if (list == nullptr) return nullptr;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* c = static_cast<vssRestoreComponent_t*>(list->getData(list, n));
    if (c != nullptr && StriCmp((c->logicalPath + c->componentName).c_str(), name.c_str()) == 0) return c;
  }
  return nullptr;
}

std::u16string textOf(const qsChar* s) { return s == nullptr ? std::u16string() : std::u16string(s); }

}  // namespace

// Gathers the status of the writers, derives the expected state from initState and judges one
// writer after another. Outside the ASR test mode the first writer that counts as failed ends the
// check. The answer is 0, an RC_VSS code for a writer's condition, or -1 when a VSS call fails or
// initState is not one the switch knows. The restore phases call this after waiting for their own
// operation.
int VssRequestor::checkWriterStatus() {
  const char* fn = "checkWriterStatus";
  TRACE(TR_VSS, "%s(): VSS[GatherWriterStatus]; current state is '%#2.2x'\n", fn, initState);
  if (backupComponentsP == nullptr) {
    VSS_REPORT(kCheckStatus, -1, "Invalid parameter passed.");
    return -1;
  }
  host::IVssAsync* async = nullptr;
  host::HRESULT hr = backupComponentsP->GatherWriterStatus(&async);
  // A success code without an async object is treated as a failure too, as there would be nothing
  // to wait for.
  if (host::hrFailed(hr) || async == nullptr) {
    VSS_REPORT(kCheckStatus, -1, "GatherWriterStatus() returned %s", resultName(hr).c_str());
    return -1;
  }
  hr = async->Wait(kWaitForever);
  // Released before the result is tested, so that both outcomes give up the reference.
  async->release();
  if (host::hrFailed(hr)) {
    VSS_REPORT(kCheckStatus, -1, "pAsync->Wait() returned %s", resultName(hr).c_str());
    return -1;
  }
  // The gathered status is held from here on, and every later return has to call FreeWriterStatus
  // first.
  uint32_t count = 0;
  hr = backupComponentsP->GetWriterStatusCount(&count);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kCheckStatus, -1, "GetWriterStatusCount() returned %s", resultName(hr).c_str());
    backupComponentsP->FreeWriterStatus();
    return -1;
  }
  TRACE(TR_VSS, "%s(): VSS[GetWriterStatusCount] from %d writers\n", fn, static_cast<int>(count));

  // Stable is what a writer should report except after the snapshot, when it should be waiting for
  // the backup to complete.
  int32_t expected = host::kVssWsStable;
  switch (initState) {
    case 0: case 1: case 2: case 5: case 9: case 10:
      break;
    case VSS_STATE_SNAPSHOT_7:
      expected = host::kVssWsWaitingForBackupComplete;
      break;
    // The check after the snapshot has already run to its end and moved initState here, so the
    // writers are not judged a second time.
    case VSS_STATE_CHECKED:
      backupComponentsP->FreeWriterStatus();
      return 0;
    default:
      VSS_REPORT(kCheckStatus, -1, "Unexpected state '%d' encountered", initState);
      backupComponentsP->FreeWriterStatus();
      return -1;
  }

  // Both test flags are needed; either one alone leaves the normal rules in force.
  const bool asrTest = TF_RESTOREMACHINEASR.set && TF_WINPE.set;
  int answer = 0;
  for (uint32_t i = 0; i < count; ++i) {
    host::VSS_ID instanceId, writerId;
    host::BSTR nameB = nullptr;
    host::VssWriterState st = host::kVssWsUnknown;
    host::HRESULT failure = 0;
    hr = backupComponentsP->GetWriterStatus(i, &instanceId, &writerId, &nameB, &st, &failure);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kCheckStatus, -1, "GetWriterStatus() returned %s", resultName(hr).c_str());
      backupComponentsP->FreeWriterStatus();
      return -1;
    }
    const std::u16string name = textOf(nameB);
    // The name has been copied just above, so the BSTR the call handed over can be freed before
    // any of the exits below.
    host::sysFreeString(nameB);
    const std::string name8 = vssU8(name);
    const int32_t state = st;
    TRACE(TR_VSS, "%s(): VSS[GetWriterStatus] for writer '%s'\n", fn, name8.c_str());
    auto statusLine = [&] {
      TRACE(TR_VSS, "%s(): Status for writer %s: %s(0x%08lx%s%s)\n", fn, name8.c_str(),
            stateName(state).c_str(), static_cast<unsigned long>(static_cast<uint32_t>(failure)),
            failure < 0 ? " - " : "", resultName(failure).c_str());
    };
    // Ends the check with the message and the answer.
    auto fail = [&](unsigned msg, int rc) {
      // The two messages take different arguments: "not ready" has the writer and its state,
      // "failed" also the result. Any other msg value would be logged as "failed".
      if (msg == MSG_VSS_WRITER_NOT_READY) {
        trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_WRITER_NOT_READY, name8.c_str(),
                      stateName(state).c_str());
      } else {
        trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_WRITER_FAILED, name8.c_str(),
                      stateName(state).c_str(), resultName(failure).c_str());
      }
      // The status is gone after this, so the caller must return the value at once and not go on
      // with the loop.
      backupComponentsP->FreeWriterStatus();
      return rc;
    };

    // In this mode no writer stops the loop and the list of registered writers is not consulted.
    // This is the one place where RC_VSS_WRITER_PENDING arises, the answer on which vssPreRestore
    // and terminateRestore ask again.
    if (asrTest) {
      statusLine();
      if (failure == host::kVSS_S_ASYNC_PENDING) {
        answer = RC_VSS_WRITER_PENDING;
      } else if (failure != 0) {
        trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_WRITER_FAILED, name8.c_str(),
                      stateName(state).c_str(), resultName(failure).c_str());
        answer = RC_VSS_ASR_WRITER_FAILED;
      }
      continue;
    }

    // Noted before the lookup, so that the system writer counts as seen even when it is not
    // registered.
    if (sameNoCase(name, "system writer")) systemWriterSeen = 1;
    vssRegisteredWriter_t* known = findWriterById(writerList, instanceId);
    // A writer that restarts gets a new instance id. Once the pre-restore has started, the name is
    // therefore tried as well, and the new ids are stored so that the next check finds the writer
    // by id.
    if (known == nullptr && preRestoreStarted) {
      TRACE(TR_VSS, "%s(): Could not find using instance ID, search for writer '%s'\n", fn, name8.c_str());
      known = findWriterByName(writerList, name);
      if (known != nullptr) {
        known->writerId = writerId;
        known->instanceId = instanceId;
      }
    }
    // Unregistered writers are passed over, except in VSS_STATE_BACKUP, where they can still make
    // the check fail as not ready further down.
    if (known == nullptr && initState != VSS_STATE_BACKUP) continue;

    statusLine();
    // Only a writer with both the expected state and no failure passes directly. The tests that
    // follow are ordered: the tolerated deviations come first, then the ones that end the check.
    if (failure == 0 && state == expected) continue;
    TRACE(TR_VSS, "%s(): expected status <%d>, status <%d> \n", fn, expected, state);
    const bool backupOrRestore = initState == VSS_STATE_BACKUP || initState == VSS_STATE_RESTORE;
    // Has to stand before the range test below, which would otherwise report this state as not
    // ready.
    if (failure == 0 && state == host::kVssWsWaitingForBackupComplete && backupOrRestore) {
      TRACE(TR_VSS, "%s(): Ignoring status '%s' for this writer.\n", fn, stateName(state).c_str());
      continue;
    }
    // A writer that took no part in the snapshot never left the stable state, so this is no error
    // although waiting for completion was expected.
    if (failure == 0 && state == host::kVssWsStable && initState == VSS_STATE_SNAPSHOT_7) {
      TRACE(TR_VSS, "%s(): Writer '%s' does not participate in backup, continue...\n", fn, name8.c_str());
      continue;
    }
    // The status may be unavailable only in these two states and only during backup or restore;
    // with any other state the same result is judged as a failure.
    if (psIsOsVersion61OrLater() && failure == host::kVSS_E_WRITER_STATUS_NOT_AVAILABLE &&
        (state == host::kVssWsStable || state == host::kVssWsWaitingForFreeze) && backupOrRestore) {
      TRACE(TR_VSS, "%s(): Ignoring status '%s' for this writer.\n", fn, stateName(state).c_str());
      continue;
    }
    // Relies on the order of the VSS state values, where waiting for freeze is 2 and waiting for
    // backup complete is 5. After the snapshot 5 is expected, so a writer still at 3 without a
    // failure gives RC_VSS_RETRYABLE.
    if (failure == 0 && state >= host::kVssWsWaitingForFreeze &&
        state <= host::kVssWsWaitingForBackupComplete) {
      return fail(MSG_VSS_WRITER_NOT_READY, RC_VSS_RETRYABLE);
    }
    // Only VSS_STATE_BACKUP gets here with an unregistered writer. Its waiting states counted
    // above, but its failures do not.
    if (known == nullptr) {
      TRACE(TR_VSS, "%s(): ignoring this writer status\n", fn);
      continue;
    }
    // Tolerated in VSS_STATE_BACKUP only; in the other states the result goes on to the tests
    // below.
    if (failure == host::kVSS_E_WRITERERROR_RETRYABLE && initState == VSS_STATE_BACKUP) {
      TRACE(TR_VSS, "%s(): Ignoring status '%s' for this writer.\n", fn, stateName(state).c_str());
      continue;
    }
    // A writer in a failed state that gives no failure result has still
    // failed: the operation does not go on as if it were good.
    if (failure == 0) return fail(MSG_VSS_WRITER_FAILED, RC_VSS_OTHER_BACKUP);
    // Must come before the general answers, because restoreInitialize hands this code on to its
    // caller unchanged.
    if (initState == VSS_STATE_RESTORE && sameNoCase(name, "NTDS") &&
        failure == host::kVSS_E_WRITERERROR_NONRETRYABLE) {
      return fail(MSG_VSS_WRITER_FAILED, RC_VSS_DS_WRITER_FAILED);
    }
    // Logs the "not ready" message, which leaves out the result; statusLine has already traced it.
    if (vssIsRetryableResult(failure)) return fail(MSG_VSS_WRITER_NOT_READY, RC_VSS_RETRYABLE);
    return fail(MSG_VSS_WRITER_FAILED, RC_VSS_OTHER_BACKUP);
  }
  backupComponentsP->FreeWriterStatus();
  // Reached only when the loop has gone through all the writers. A check that ended early leaves
  // initState alone, so the next call judges the writers again.
  if (initState == VSS_STATE_SNAPSHOT_7) initState = VSS_STATE_CHECKED;
  return answer;
}

// Starts the metadata gathering, waits for it through QueryStatus and then lets checkWriterStatus
// decide. Unlike the two later phases it does not ask again on a pending writer:
// RC_VSS_WRITER_PENDING ends as RC_VSS_PRE_RESTORE_FAILED.
int VssRequestor::restoreInitialize() {
  const char* fn = "restoreInitialize";
  TRACE(TR_VSS, "%s(): entry\n", fn);
  if (backupComponentsP == nullptr) {
    VSS_REPORT(kRestoreInit, RC_VSS_PRE_RESTORE_FAILED, "Invalid parameter passed.");
    return RC_VSS_PRE_RESTORE_FAILED;
  }
  host::IVssAsync* async = nullptr;
  const host::HRESULT hr = backupComponentsP->GatherWriterMetadata(&async);
  if (host::hrFailed(hr) || async == nullptr) {
    VSS_REPORT(kRestoreInit, RC_VSS_PRE_RESTORE_FAILED, "GatherWriterMetadata() returned %s",
               hresultName(hr));
    return RC_VSS_PRE_RESTORE_FAILED;
  }
  QueryStatus(async, kRestoreInit);
  const int rc = checkWriterStatus();
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_RESTORE_METADATA_FAILED);
    // Of the answers of checkWriterStatus only the NTDS failure keeps its own code; the others, -1
    // included, become the general one.
    return rc == RC_VSS_DS_WRITER_FAILED ? RC_VSS_DS_WRITER_FAILED : RC_VSS_PRE_RESTORE_FAILED;
  }
  TRACE(TR_VSS, "%s(): exit\n", fn);
  return 0;
}

// Sends PreRestore to the writers, waits, and then repeats only the status check while a writer is
// pending, not PreRestore itself. The start event is written before the parameter check, so it
// appears even when nothing could be started.
int VssRequestor::vssPreRestore() {
  const char* fn = "vssPreRestore";
  TRACE(TR_VSS, "%s(): entry\n", fn);
  reportEvent(MSG_VSS_PRE_RESTORE_EVENT);
  TRACE(TR_VSS, "%s(): VSS[PreRestore]\n", fn);
  if (backupComponentsP == nullptr) {
    VSS_REPORT(kPreRestore, RC_VSS_PRE_RESTORE_FAILED, "Invalid parameter passed.");
    return RC_VSS_PRE_RESTORE_FAILED;
  }
  host::IVssAsync* async = nullptr;
  const host::HRESULT hr = backupComponentsP->PreRestore(&async);
  if (host::hrFailed(hr) || async == nullptr) {
    VSS_REPORT(kPreRestore, RC_VSS_PRE_RESTORE_FAILED, "PreRestore() returned %s", hresultName(hr));
    return RC_VSS_PRE_RESTORE_FAILED;
  }
  // The operation is waited for once; a writer still pending (143) is
  // asked again.
  QueryStatus(async, kPreRestore);
  int rc = 0;
  do {
    // Written on each pass and before the status is known, so the event can appear several times
    // and also ahead of a failure.
    reportEvent(MSG_VSS_PRE_RESTORE_DONE_EVENT);
    rc = checkWriterStatus();
  } while (rc == RC_VSS_WRITER_PENDING);
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_PRE_RESTORE_FAILED);
    // The detail is dropped for the caller: even RC_VSS_DS_WRITER_FAILED comes back as the general
    // code here, unlike in restoreInitialize.
    rc = RC_VSS_PRE_RESTORE_FAILED;
  }
  TRACE(TR_VSS, "%s(): exit rc=%d\n", fn, rc);
  return rc;
}

// Sends PostRestore and judges the writers in the same way as vssPreRestore, but writes no event
// when the wait is over.
int VssRequestor::terminateRestore() {
  const char* fn = "terminateRestore";
  reportEvent(MSG_VSS_POST_RESTORE_EVENT);
  TRACE(TR_VSS, "%s(): VSS[PostRestore]\n", fn);
  if (backupComponentsP == nullptr) {
    VSS_REPORT(kTerminate, RC_VSS_POST_RESTORE_FAILED, "Invalid parameter passed.");
    return RC_VSS_POST_RESTORE_FAILED;
  }
  host::IVssAsync* async = nullptr;
  const host::HRESULT hr = backupComponentsP->PostRestore(&async);
  if (host::hrFailed(hr) || async == nullptr) {
    VSS_REPORT(kTerminate, RC_VSS_POST_RESTORE_FAILED, "PostRestore() returned %s", hresultName(hr));
    return RC_VSS_POST_RESTORE_FAILED;
  }
  QueryStatus(async, kTerminate);
  int rc = 0;
  do {
    rc = checkWriterStatus();
  } while (rc == RC_VSS_WRITER_PENDING);
  if (rc != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_POST_RESTORE_FAILED);
    return RC_VSS_POST_RESTORE_FAILED;
  }
  // Comes last, after the final call on backupComponentsP in this method, since COM objects must
  // not be used once COM is closed. The error returns above do not get here.
  host::coUninitialize();
  return 0;
}

// Adds a component, or updates the one whose joined path and name match. For a match only the
// relocation list and the options can change; the writer, its id and the subcomponent flag given
// in the call are ignored. Null texts count as empty.
int VssRequestor::registerComponent(const qsChar* writerIdText, const qsChar* logicalPath,
                                    const qsChar* componentName, const qsChar* writerName,
                                    int32_t isSubcomponent, const qsChar* rmsList,
                                    const qsChar* restoreOptions, int32_t* alreadyRegistered) {
  const char* fn = "registerComponent";
  // Set before anything can return, so the caller finds a defined value after a failure as well.
  if (alreadyRegistered != nullptr) *alreadyRegistered = 0;
  const std::u16string lp = textOf(logicalPath), name = textOf(componentName);
  const std::u16string rms = textOf(rmsList), options = textOf(restoreOptions);
  if (vssRestoreComponent_t* c = findComponent(restoreComponentList, lp + name)) {
    // An empty value means "not given": registering again without a list or options keeps the
    // earlier ones.
    if (!rms.empty()) c->rmsList = rms;
    if (!options.empty()) c->restoreOptions = options;
    if (alreadyRegistered != nullptr) *alreadyRegistered = 1;
    return 0;
  }
  auto* c = new (std::nothrow) vssRestoreComponent_t();
  // findComponent finds nothing in a null list, so that case arrives here and gets the same answer
  // as a failed allocation. Deleting a null pointer does nothing.
  if (c == nullptr || restoreComponentList == nullptr) {
    delete c;
    VSS_REPORT(kRegister, RC_NO_MEMORY, "No memory to allocate restore component structure\n");
    return RC_NO_MEMORY;
  }
  // The selection mark, the document's logical path and the component type keep their defaults;
  // they are not known from the arguments.
  c->writerIdText = textOf(writerIdText);
  c->logicalPath = lp;
  c->componentName = name;
  c->writerName = textOf(writerName);
  c->isSubcomponent = isSubcomponent;
  c->rmsList = rms;
  c->restoreOptions = options;
  // The list owns the record once this succeeds. Until then it belongs to this method, which has
  // to delete it on failure.
  if (restoreComponentList->addLast(restoreComponentList, c) == nullptr) {
    delete c;
    VSS_REPORT(kRegister, RC_NO_MEMORY, "No memory to allocate restore component structure\n");
    return RC_NO_MEMORY;
  }
  TRACE(TR_VSS, "%s(): registered component '%s', logical path '%s', writer '%s'\n", fn,
        vssU8(name).c_str(), vssU8(lp).c_str(), vssU8(c->writerName).c_str());
  return 0;
}

// Reports one result for all the registered components: any nonzero rc marks each of them as not
// restored, even if some files were. The answer is 0 in every case, so a caller cannot learn of a
// failure from it.
int VssRequestor::setFileRestoreStatus(int rc) {
  const char* fn = "setFileRestoreStatus";
  host::VssFileRestoreStatus status = host::kVssRsAll;
  if (rc != 0) {
    status = host::kVssRsNone;
    TRACE(TR_VSS, "%s(): Setting VSS file restore status to VSS_RS_NONE for rc=%d\n", fn, rc);
  } else {
    TRACE(TR_VSS, "%s(): Setting VSS file restore status to VSS_RS_ALL\n", fn);
  }
  if (backupComponentsP == nullptr || restoreComponentList == nullptr) return 0;
  qsLinkedList* list = restoreComponentList;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* c = static_cast<vssRestoreComponent_t*>(list->getData(list, n));
    if (c == nullptr) continue;
    host::VSS_ID writerId;
    // The id may still be a placeholder text such as "NULL". Such a component is skipped, and the
    // others still get their status.
    if (vssTextToGuid(&writerId, c->writerIdText.c_str()) != 0) {
      TRACE(TR_VSS, "%s(): writer id '%s' of component '%s' is no GUID\n", fn,
            vssU8(c->writerIdText).c_str(), vssU8(c->componentName).c_str());
      continue;
    }
    // VSS is given the logical path from the backup document, not the one the component was
    // registered with. A failing result is traced, and the loop goes on.
    const host::HRESULT hr = backupComponentsP->SetFileRestoreStatus(
        writerId, static_cast<host::VssComponentType>(c->componentType), c->vssLogicalPath.c_str(),
        c->componentName.c_str(), status);
    TRACE(TR_VSS, "%s(): VSS[SetFileRestoreStatus] for component '%s' returned '%d'\n", fn,
          vssU8(c->componentName).c_str(), static_cast<int>(hr));
  }
  return 0;
}

// Looks up the relocation list by logical path and component name joined without a separator. The
// result points into the record: it stays valid only while the record exists and registerComponent
// does not replace its list.
const qsChar* VssRequestor::getRMSList(const qsChar* searchName) {
  const char* fn = "getRMSList";
  // Needed before the lookup, because building a string from a null pointer is undefined.
  if (searchName == nullptr) {
    TRACE(TR_VSS, "%s(): searchName is NULL, returning NULL\n", fn);
    return nullptr;
  }
  TRACE(TR_VSS, "%s(): Enter ... searchName = >%s<\n", fn, vssU8(searchName).c_str());
  vssRestoreComponent_t* c = findComponent(restoreComponentList, searchName);
  // An unknown component and one without a list both give null, so the caller never receives an
  // empty text.
  if (c == nullptr || c->rmsList.empty()) {
    TRACE(TR_VSS, "%s(): Exiting ... RMS list = >NULL<\n", fn);
    return nullptr;
  }
  TRACE(TR_VSS, "%s(): Exiting ... RMS list = >%s<\n", fn, vssU8(c->rmsList).c_str());
  return c->rmsList.c_str();
}

/*
 * Runs the query of the system writers and hands the release's own system files to the requestor.
 * psQuerySystemWriters makes a short-lived requestor, whose VssQuerySystemWriters gathers the
 * metadata, waits for it, has it walked into the caller's list, adds the System Writer's rows if
 * that writer was met, and frees the metadata again. vssPrepareBackupExcludeCache wraps this query
 * with COM and a temporary list. The four add functions differ only in the rows they pass to
 * addRows.
 */
#include "vss/writers/vss_system_query.h"

#include <memory>
#include <new>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/com.h"
#include "operation/objsets/obj_enum.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/writers/vss_system_files.h"
#include "vss/writers/vss_system_writers.h"

namespace {

// An empty row set, such as the tasks below version 6, returns 0 without calling the requestor.
int addRows(VssRequestor* requestor, const std::vector<vssFileEntry>& rows, qsLinkedList* list,
            qsLinkedList* snapshotVolumes, std::vector<std::u16string>* componentVolumes, int mode) {
  if (requestor == nullptr) return RC_INVALID_PARM;
  int rc = 0;
  for (const vssFileEntry& row : rows) rc = requestor->AddOneSysFileEntry(row, list, snapshotVolumes, componentVolumes, mode);
  return rc;
}

// Fits only lists of objEnumObjEntry, as usage 3 fills them; the names listed for usage 2 are
// plain texts and need memFree instead.
void freeObjEntry(void* entry) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(entry)); }

}  // namespace

int addSystemWriterFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                         std::vector<std::u16string>* componentVolumes, int mode) {
  return addRows(requestor, vssSystemWriterFileRows(vssCurrentWindowsRelease()), list, snapshotVolumes,
                 componentVolumes, mode);
}

int addServicingFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                      std::vector<std::u16string>* componentVolumes, int mode) {
  return addRows(requestor, vssServicingFileRows(vssCurrentWindowsRelease()), list, snapshotVolumes,
                 componentVolumes, mode);
}

int addTaskFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                 std::vector<std::u16string>* componentVolumes, int mode) {
  return addRows(requestor, vssTaskFileRows(vssCurrentWindowsRelease()), list, snapshotVolumes,
                 componentVolumes, mode);
}

int addPerfCounterFiles(VssRequestor* requestor, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                        std::vector<std::u16string>* componentVolumes, int mode) {
  return addRows(requestor, vssPerfCounterFileRows(), list, snapshotVolumes, componentVolumes, mode);
}

int VssRequestor::VssQuerySystemWriters(uint8_t kind, qsLinkedList* list) {
  static const char kFn[] = "VssQuerySystemWriters";
  // Without a backup components object there is nothing to ask: the answer is 0 and the list stays
  // as it was, even if it is null.
  if (backupComponentsP == nullptr) return 0;
  if (list == nullptr) return RC_INVALID_PARM;
  host::IVssAsync* async = nullptr;
  host::HRESULT hr = backupComponentsP->GatherWriterMetadata(&async);
  // A success code without an async object counts as a failure too, since there would be nothing
  // to wait on.
  if (host::hrFailed(hr) || async == nullptr) {
    if (async != nullptr) async->release();
    TRLOG(TR_VSS, "%s: GatherWriterMetadata() returns hr=%s\n", kFn, hresultName(hr));
    return RC_VSS_WRITER_METADATA;
  }
  // Gathering runs asynchronously; the writer count and metadata may be read only once this wait
  // has succeeded.
  if (QueryStatus(async, kFn) != 0) {
    TRLOG(TR_VSS, "%s: GatherWriterMetadata() returns hr=%s\n", kFn, "the wait failed");
    return RC_VSS_WRITER_METADATA;
  }
  bool systemWriter = false;
  int rc = vssQuerySystemWriterList(backupComponentsP, kind, list, &systemWriter);
  // The flag is set only by the file query, so a list of writer names (kind 1 or 2) gets no file
  // entries mixed in.
  if (rc == 0 && systemWriter) rc = addSystemWriterFiles(this, list, nullptr, nullptr, 1);
  // Done whether or not the walk succeeded; a failure here is only traced, so that rc still tells
  // how the query went.
  hr = backupComponentsP->FreeWriterMetadata();
  if (host::hrFailed(hr)) TRLOG(TR_VSS, "%s: FreeWriterMetadata() returns hr=%s\n", kFn, hresultName(hr));
  return rc;
}

int psQuerySystemWriters(qsLinkedList* list, int usage) {
  static const char kFn[] = "psQuerySystemWriters";
  if (list == nullptr) return RC_INVALID_PARM;
  // The unique_ptr ends the requestor on every return path, while the list and its entries stay
  // with the caller.
  std::unique_ptr<VssRequestor> req(new (std::nothrow) VssRequestor());
  if (!req) return RC_NO_MEMORY;
  int rc = req->InitializeVss(VSS_REQ_QUERY_WRITERS, static_cast<uint8_t>(usage));
  if (rc == 0) rc = req->VssQuerySystemWriters(static_cast<uint8_t>(usage), list);
  TRACE(TR_VSS, "%s(): usage %d, %d entries, rc %d\n", kFn, usage, list->count(list), rc);
  return rc;
}

int vssPrepareBackupExcludeCache() {
  static const char kFn[] = "vssPrepareBackupExcludeCache";
  const FileSubsysState* st = fioGetFsState();
  // The order of the tests matters: each pointer is checked before the next one is read through
  // it.
  if (st == nullptr || st->entryPoints == nullptr || st->entryPoints->vss.CreateVssBackupComponents == nullptr) {
    TRACE(TR_VSS, "%s(): no shadow-copy service, nothing to exclude\n", kFn);
    return 0;
  }
  // This fails when the thread already has COM in another mode; the query then runs on that
  // existing initialisation. An initialisation that succeeds, even a repeated one, has to be
  // balanced below.
  const host::HRESULT com = host::coInitializeEx(nullptr, host::kCoInitMultithreaded);
  qsLinkedList* list = qsListCreate(freeObjEntry, 0);
  int rc = list == nullptr ? RC_NO_MEMORY : psQuerySystemWriters(list, 3);
  if (rc != 0) {
    TRLOG(TR_VSS, "%s(): the files the system writers own are not excluded from this backup, rc %d\n", kFn, rc);
  } else {
    // Only the single files matter to the scans; the wildcarded and
    // recursive ones belong to the system-object backup's own walk.
    TRACE(TR_VSS, "%s(): %d wildcarded or recursive writer files left to the system objects\n", kFn,
          list->count(list));
  }
  qsListDestroy(list);
  // Only a successful initialisation is undone, or the thread would lose COM set up by someone
  // else. By now the requestor is gone, having been destroyed inside psQuerySystemWriters.
  if (host::hrSucceeded(com)) host::coUninitialize();
  return rc;
}

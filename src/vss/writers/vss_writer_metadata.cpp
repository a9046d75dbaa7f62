// The requestor's members that read what the writers report about
// themselves: their metadata turned into the writer-component list, the
// record of a writer a backup or restore uses, and the writers' status.
#include "vss/writers/vss_writer_metadata.h"

#include <iterator>
#include <new>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "platform/clm_checks.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/writers/vss_writer_list.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFF;

// Takes over the string: it is freed here and the caller must not use b again. The length comes
// from the string itself and not from a search for a terminator; null gives an empty string.
std::u16string takeBstr(host::BSTR b) {
  std::u16string s = b != nullptr ? std::u16string(b, host::sysStringLen(b)) : std::u16string();
  host::sysFreeString(b);
  return s;
}

// The name a writer of the status is compared under in modes other than 1:
// its system-service object name, or its own.
std::u16string statusObjectName(const std::u16string& writerName) {
  qsChar mapped[64];
  if (clmGetServiceWriterObjName(mapped, std::size(mapped), writerName.c_str())) return mapped;
  return writerName;
}

}  // namespace

void vssFreeRegisteredWriter(void* writer) { delete static_cast<vssRegisteredWriter_t*>(writer); }

// Runs the metadata cycle in its required order: start the gathering, have QueryStatus confirm it,
// walk the result, free it. The walk reads the gathered metadata through the same
// backup-components object, so it cannot come before the confirmation or after the free.
int VssRequestor::queryWriters(qsLinkedList* list, int excludeTested) {
  static const char kMethod[] = "VssRequestor::queryWriters";
  static const char kFn[] = "queryWriters";
  if (backupComponentsP == nullptr || list == nullptr) return RC_INVALID_PARM;
  TRACE(TR_VSS, "%s(): VSS[GatherWriterMetadata]\n", kFn);
  host::IVssAsync* async = nullptr;
  host::HRESULT hr = backupComponentsP->GatherWriterMetadata(&async);
  if (host::hrFailed(hr) || async == nullptr) {
    if (async != nullptr) async->release();
    VSS_REPORT(kMethod, RC_VSS_WRITER_METADATA, "GatherWriterMetadata() returned %s", hresultName(hr));
    return RC_VSS_WRITER_METADATA;
  }
  if (QueryStatus(async, kFn) != 0) return RC_VSS_WRITER_METADATA;
  const int rc = vssListWriterComponents(backupComponentsP, list, excludeTested);
  // Freed whether or not the walk succeeded. The list entries hold their own strings and outlive
  // the metadata. A failure here is only traced, so the caller still gets the walk's code.
  hr = backupComponentsP->FreeWriterMetadata();
  if (host::hrFailed(hr)) TRACE(TR_VSS, "%s(): FreeWriterMetadata() returned %s\n", kFn, hresultName(hr));
  return rc;
}

// Adds a writer once. A writer that is found already returns 0 before anything is allocated or
// saved, so saveXml has an effect only on the call that adds the record.
int VssRequestor::RegisterWriter(const host::VSS_ID& writerId, const host::VSS_ID& instanceId,
                                 const qsChar* writerName, int saveXml) {
  static const char kMethod[] = "VssRequestor::RegisterWriter";
  static const char kFn[] = "RegisterWriter";
  if (writerList == nullptr) return RC_NO_MEMORY;
  const std::u16string name = writerName != nullptr ? writerName : u"";
  for (qsListNode* n = writerList->getNext(writerList, nullptr); n != nullptr;
       n = writerList->getNext(writerList, n)) {
    const auto* w = static_cast<const vssRegisteredWriter_t*>(writerList->getData(writerList, n));
    // A known instance id decides alone, so two instances sharing a name get a record each. With a
    // null id the name decides, ignoring case.
    const bool same = !instanceId.isNull() ? w->instanceId == instanceId
                                           : StriCmp(w->writerName.c_str(), name.c_str()) == 0;
    if (same) {
      TRACE(TR_VSS, "%s(): writer '%s' is registered already\n", kFn, vssU8(name).c_str());
      return 0;
    }
  }
  auto* w = new (std::nothrow) vssRegisteredWriter_t;
  if (w == nullptr) {
    VSS_REPORT(kMethod, RC_NO_MEMORY, "No memory to allocate restore component structure");
    return RC_NO_MEMORY;
  }
  w->writerId = writerId;
  w->instanceId = instanceId;
  w->writerName = name;
  // From a successful addLast on the record belongs to writerList; before that it must be deleted
  // here.
  if (writerList->addLast(writerList, w) == nullptr) {
    delete w;
    VSS_REPORT(kMethod, RC_NO_MEMORY, "No memory to allocate restore component structure");
    return RC_NO_MEMORY;
  }
  if (!saveXml) return 0;
  // The file name is written straight into the listed record. If saving fails, the record stays in
  // the list with an empty xmlFile, and the caller gets the code.
  const int rc = SaveWriterXML(name, instanceId, &w->xmlFile);
  if (rc != 0) {
    w->xmlFile.clear();
    VSS_REPORT(kMethod, rc, "SaveWriterXML failed with '%d'", rc);
    return rc;
  }
  TRACE(TR_VSS, "%s(): saved XML file '%s'\n", kFn, vssU8(w->xmlFile).c_str());
  return 0;
}

// Reports on the first writer that matches and then stops. In mode 1 that is the first one
// clmGetBootableWriterObjName accepts, and writerName plays no part; in other modes the mapped
// name must equal writerName exactly. When no writer matches, the result is 0 and *state stays 0.
int VssRequestor::GatherWriterStatus(const qsChar* stage, uint8_t mode, const qsChar* writerName,
                                     int32_t* state) {
  static const char kFn[] = "GatherWriterStatus";
  int32_t ignored = 0;
  // A caller not interested in the state may pass null; the local stands in, so the code below can
  // store without testing.
  if (state == nullptr) state = &ignored;
  *state = 0;
  TRACE(TR_VSS, "%s: Gathering writer status %s... \n", kFn, vssU8(stage).c_str());
  if (backupComponentsP == nullptr) return RC_INVALID_PARM;
  host::IVssAsync* async = nullptr;
  host::HRESULT hr = backupComponentsP->GatherWriterStatus(&async);
  if (int rc = mapVssResult(hr, kFn, "GatherWriterStatus")) {
    if (async != nullptr) async->release();
    return rc;
  }
  if (async == nullptr || QueryStatus(async, kFn) != 0) return 1;
  uint32_t count = 0;
  hr = backupComponentsP->GetWriterStatusCount(&count);
  if (host::hrFailed(hr)) {
    TRLOG(TR_VSS, "%s: GetWriterStatusCount() returns hr=%s\n", kFn, hresultName(hr));
    // Once the gathering has been confirmed, the status must be freed on every way out. This early
    // return does it itself, while the loop leaves by break to reach the common free below.
    backupComponentsP->FreeWriterStatus();
    return -1;
  }
  const std::u16string wanted = writerName != nullptr ? writerName : u"";
  int result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    host::VSS_ID instance, id;
    host::BSTR nameB = nullptr;
    host::VssWriterState ws = host::kVssWsUnknown;
    host::HRESULT failure = 0;
    hr = backupComponentsP->GetWriterStatus(i, &instance, &id, &nameB, &ws, &failure);
    // Taken before the result is checked, so the name is freed on the error path too.
    const std::u16string name = takeBstr(nameB);
    if (int rc = mapVssResult(hr, kFn, "GetWriterStatus")) {
      result = rc;
      break;
    }
    qsChar mapped[64];
    const bool found = mode == 1 ? clmGetBootableWriterObjName(mapped, std::size(mapped), name.c_str())
                                 : statusObjectName(name) == wanted;
    if (!found) continue;
    char stateName[kVssNameBufferChars];
    vssWriterStateName(ws, stateName, sizeof stateName);
    // hr tells whether the status could be read, failure what the writer itself reported. Only the
    // second is mapped here, and the writer's state is stored in either case.
    if (failure != 0) {
      result = mapVssResult(failure, kFn, "GetWriterStatus");
      TRLOG(TR_VSS, "%s: GetWriterStatus() returns %s failure for writer '%s'. %s, rc=%d\n", kFn,
            hresultName(failure), vssU8(name).c_str(), stateName, result);
      // Going through uint32_t keeps the value at eight digits: where long has 64 bits, a negative
      // result such as 0x80004005 would otherwise be sign-extended.
      TRLOG(TR_VSS, "Writer error code: [0x%08lx]\n", static_cast<unsigned long>(static_cast<uint32_t>(failure)));
    } else {
      TRACE(TR_VSS, "%s: GetWriterStatus() returns for writer '%s'. %s\n", kFn, vssU8(name).c_str(),
            stateName);
    }
    *state = static_cast<int32_t>(ws);
    break;
  }
  // hr can be reused because the outcome is already in result; a failing free is traced and does
  // not change it.
  hr = backupComponentsP->FreeWriterStatus();
  if (host::hrFailed(hr)) TRACE(TR_VSS, "%s: FreeWriterStatus() returns hr=%s\n", kFn, hresultName(hr));
  return result;
}

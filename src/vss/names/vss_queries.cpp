/*
 * Asks the shadow-copy service for its providers and snapshots and hands the answers back as text.
 * The three queries take the same path: CreateBackupComponents supplies a prepared object, Query
 * on it gives an enumerator, Next is called for one item at a time, and at the end the enumerator
 * and then the object are released. The texts inside a fetched item belong to the loop, which
 * copies what it needs and frees them before the next round. The service's entry points come from
 * the file layer's state, so that must be set up first.
 */
#include "vss/names/vss_queries.h"

#include <algorithm>
#include <cstdio>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/w2k_functions.h"
#include "host/dynlib.h"
#include "vss/requestor/vss_names.h"
#include "vss/requestor/vss_report.h"

namespace {

constexpr char kQueryLibrary[] = "vssapi.dll";
// Counted in UTF-16 units, not bytes, both for the buffer and for the size passed to the call.
constexpr size_t kQueryMountPathChars = 8192;

struct QueryResultName {
  host::HRESULT hr;
  const char* name;
};
// Searched before the general table behind vssHresultName, which names the results not listed
// here.
const QueryResultName kQueryResultNames[] = {
    {host::kVSS_E_NO_SNAPSHOTS_IMPORTED, "VSS_E_NO_SNAPSHOTS_IMPORTED"},
    {host::kVSS_E_SOME_SNAPSHOTS_NOT_IMPORTED, "VSS_E_SOME_SNAPSHOTS_NOT_IMPORTED"},
    {host::kVSS_E_UNSUPPORTED_CONTEXT, "VSS_E_UNSUPPORTED_CONTEXT"},
    {host::kVSS_E_VOLUME_IN_USE, "VSS_E_VOLUME_IN_USE"},
    {host::kVSS_S_SOME_SNAPSHOTS_NOT_IMPORTED, "VSS_S_SOME_SNAPSHOTS_NOT_IMPORTED"},
};

// Returns a string because the local buffer the name is written to ends with this call.
std::string queryHrName(host::HRESULT hr) {
  char b[kVssNameBufferChars];
  return vssQueryHresultName(hr, b, sizeof b);
}

// Null while the file layer has no state; both callers test for that.
const fioEntryPoints* queryEntryPoints() {
  const FileSubsysState* st = fioGetFsState();
  return st != nullptr ? st->entryPoints : nullptr;
}

// Traces under the name of the function that made the object, whichever query releases it.
void releaseQueryObject(host::IVssBackupComponents* bc) {
  TRACE(TR_VSS, "%s(): VSS[Release] releasing backup component COM object.\n", "CreateBackupComponents");
  bc->release();
}

// The copy is heap memory to be released with MEM_FREE, as vssFreeSnapInformation and the failure
// path of vssQueryProviders do.
qsChar* dupQueryText(const std::u16string& s) { return StrDup(s.c_str()); }

const char* providerTypeName(host::VssProviderType t) {
  switch (t) {
    case host::kVssProvSystem: return "System";
    case host::kVssProvSoftware: return "Software";
    case host::kVssProvHardware: return "Hardware";
    default: return "Unknown";
  }
}

// The texts were allocated by the service as COM strings and must go back through sysFreeString,
// not MEM_FREE. Clearing the pointers keeps the freed texts from being used again.
void freeProviderTexts(host::VssProviderProp* p) {
  host::sysFreeString(p->providerName);
  host::sysFreeString(p->providerVersion);
  p->providerName = p->providerVersion = nullptr;
}

// Prefers the library's own function, since the library allocated the texts, and falls back to the
// host's when the entry point is not set. Only the texts are freed; the structure itself is a
// local of the caller.
void freeSnapshotTexts(host::VssSnapshotProp* p) {
  const fioEntryPoints* ep = queryEntryPoints();
  auto freeFn = ep != nullptr ? reinterpret_cast<host::VssFreeSnapshotPropertiesFn>(
                                    ep->vss.VssFreeSnapshotProperties)
                              : nullptr;
  if (freeFn != nullptr)
    freeFn(p);
  else
    host::vssFreeSnapshotProperties(p);
}

}  // namespace

// Accepts null and a partly filled record, because vssQuerySnapshot calls it after any failed
// allocation. The record must have been zeroed when allocated, so that a field not yet set is null
// and is skipped.
void vssFreeSnapInformation(void* info) {
  auto* s = static_cast<snapInformation_t*>(info);
  if (s == nullptr) return;
  for (qsChar* t : {s->snapshotId, s->snapshotSetId, s->shareName, s->deviceName})
    if (t != nullptr) MEM_FREE(t);
  MEM_FREE(s);
}

// Gives 38 characters in lower case, braces included. The first two bytes of data4 form the fourth
// group, the other six the last one.
std::u16string vssGuidToText(const host::Guid& g) {
  char b[48];
  std::snprintf(b, sizeof b, "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}", g.data1, g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return std::u16string(b, b + std::char_traits<char>::length(b));
}

// Empty when the volume name or the entry point is null, when the call returns nonzero, or when
// the volume has no mount path; the caller cannot tell these apart.
std::u16string vssVolumeShareName(const qsChar* volumeName) {
  if (volumeName == nullptr || fioW2k.GetVolumePathNamesForVolumeName == nullptr) return {};
  std::u16string names(kQueryMountPathChars, u'\0');
  uint32_t needed = 0;
  if (fioW2k.GetVolumePathNamesForVolumeName(volumeName, names.data(), kQueryMountPathChars,
                                             &needed) != 0)
    return {};
  names[kQueryMountPathChars - 1] = 0;
  // The call fills in a list of null-terminated paths, and reading it as one C string takes just
  // the first.
  std::u16string first(names.c_str());
  if (first.empty()) return {};
  for (char16_t& c : first)
    if (c == u':') c = u'$';
  // Drops the "\" that ends a mount path: "C:\" has become "C$\" and is returned as "C$", while
  // "C:\mnt\" gives "C$\mnt".
  first.pop_back();
  return first;
}

const char* vssQueryHresultName(host::HRESULT hr, char* buffer, size_t size) {
  for (const QueryResultName& r : kQueryResultNames) {
    if (r.hr == hr) {
      std::snprintf(buffer, size, "%s", r.name);
      return buffer;
    }
  }
  return vssHresultName(hr, buffer, size);
}

// On success the caller owns the object and must release it. *out is set only after the last step,
// so after a failure it is null and an object already created has been released here.
int CreateBackupComponents(host::IVssBackupComponents** out) {
  static const char kFn[] = "CreateBackupComponents";
  if (out == nullptr) return RC_INVALID_PARM;
  *out = nullptr;
  const fioEntryPoints* ep = queryEntryPoints();
  // The file layer's start-up sets the entry points when it finds the
  // library; none set means the library is not there.
  if (ep == nullptr || (ep->vss.CreateVssBackupComponents == nullptr &&
                        ep->vss.CreateVssExamineWriterMetadata == nullptr &&
                        ep->vss.VssFreeSnapshotProperties == nullptr)) {
    const int rc = host::kErrModNotFound;
    VSS_REPORT(kFn, rc, "%s(): Unable to load library '%s'; rc='%d'", kFn, kQueryLibrary, rc);
    return rc;
  }
  // The library was found, as another of its entry points is set, but it lacks the one needed
  // here, hence a different error from the one above.
  if (ep->vss.CreateVssBackupComponents == nullptr) {
    const int rc = host::kErrProcNotFound;
    VSS_REPORT(kFn, rc, "%s(): Unable to get procedure address for '%s'; rc='%d'", kFn,
               "CreateVssBackupComponents", rc);
    return rc;
  }
  auto create = reinterpret_cast<host::CreateVssBackupComponentsFn>(ep->vss.CreateVssBackupComponents);
  TRACE(TR_VSS, "%s(): VSS[CreateVssBackupComponents] for Query.\n", kFn);
  host::IVssBackupComponents* bc = nullptr;
  host::HRESULT hr = create(&bc);
  // A null object counts as a failure even with a successful hr; an object returned along with a
  // failure is still released.
  if (host::hrFailed(hr) || bc == nullptr) {
    VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[CreateVssBackupComponents]: failure message %s, hr=%#8.8x",
               queryHrName(hr).c_str(), static_cast<unsigned>(hr));
    if (bc != nullptr) bc->release();
    return RC_VSS_OTHER_BACKUP;
  }
  // Must come before SetContext, which VSS accepts only on an initialised object.
  hr = bc->InitializeForBackup(nullptr);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[InitializeForBackup]: failure message %s, hr=%#8.8x",
               queryHrName(hr).c_str(), static_cast<unsigned>(hr));
    bc->release();
    return RC_VSS_OTHER_BACKUP;
  }
  // Widens the queries to snapshots of every context; without it they would cover just those of
  // the default backup context. The cast only fits the constant to the signed parameter.
  hr = bc->SetContext(static_cast<int32_t>(host::kVssCtxAll));
  if (host::hrFailed(hr)) {
    VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[SetContext]: failure message %s, hr=%#8.8x",
               queryHrName(hr).c_str(), static_cast<unsigned>(hr));
    bc->release();
    return RC_VSS_OTHER_BACKUP;
  }
  *out = bc;
  return 0;
}

// Appends one GUID text per provider. If a later item fails, the ids added before it stay in the
// list, so the caller has to empty the list after an error too.
int vssQueryProviders(qsLinkedList* providers) {
  static const char kFn[] = "vssQueryProviders";
  if (providers == nullptr) return RC_INVALID_PARM;
  host::IVssBackupComponents* bc = nullptr;
  int rc = CreateBackupComponents(&bc);
  if (rc != 0) return rc;
  host::IVssEnumObject* e = nullptr;
  // An empty GUID with kVssObjectNone is how VSS is asked for objects of the whole system and not
  // those under one parent.
  host::HRESULT hr = bc->Query(host::Guid{}, host::kVssObjectNone, host::kVssObjectProvider, &e);
  if (host::hrFailed(hr) || e == nullptr) {
    VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[Query] VSS_OBJECT_PROVIDER failed, rc=%#8.8x",
               static_cast<unsigned>(hr));
    releaseQueryObject(bc);
    return RC_VSS_OTHER_BACKUP;
  }
  for (;;) {
    host::VssObjectProp prop;
    uint32_t fetched = 0;
    hr = e->Next(1, &prop, &fetched);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[Next] VSS_OBJECT_PROVIDER failed, rc=%#8.8x",
                 static_cast<unsigned>(hr));
      rc = RC_VSS_OTHER_BACKUP;
      break;
    }
    // S_FALSE marks the end of the list but is a success code, so the failure test above lets it
    // through. Without an item, prop holds nothing that may be read or freed.
    if (hr == host::kS_FALSE || fetched == 0) break;
    const std::u16string id = vssGuidToText(prop.prov.providerId);
    qsChar* text = dupQueryText(id);
    // The list owns the text only once addLast has returned non-null; until then it is freed here.
    if (text == nullptr || providers->addLast(providers, text) == nullptr) {
      if (text != nullptr) MEM_FREE(text);
      freeProviderTexts(&prop.prov);
      VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate provider id string");
      rc = RC_NO_MEMORY;
      break;
    }
    TRACE(TR_VSS, "%s(): added provider id '%s' for provider '%s'\n", kFn, vssU8(id).c_str(),
          vssU8(prop.prov.providerName).c_str());
    // Comes after the trace, which still reads the provider's name.
    freeProviderTexts(&prop.prov);
  }
  e->release();
  releaseQueryObject(bc);
  return rc;
}

// Like vssQueryProviders, leaves the records added so far in the list when a later one fails;
// vssFreeSnapInformation releases a record with its four texts.
int vssQuerySnapshot(qsLinkedList* snapshots) {
  static const char kFn[] = "vssQuerySnapshot";
  if (snapshots == nullptr) return RC_INVALID_PARM;
  host::IVssBackupComponents* bc = nullptr;
  int rc = CreateBackupComponents(&bc);
  if (rc != 0) return rc;
  host::IVssEnumObject* e = nullptr;
  host::HRESULT hr = bc->Query(host::Guid{}, host::kVssObjectNone, host::kVssObjectSnapshot, &e);
  // Having no snapshots is a normal result, not an error. This test must precede the next one,
  // which would report a null enumerator as a failure.
  if (hr == host::kS_FALSE) {
    TRACE(TR_VSS, "%s(): backupComponentsP->Query() returned no items.\n", kFn);
    if (e != nullptr) e->release();
    releaseQueryObject(bc);
    return 0;
  }
  if (host::hrFailed(hr) || e == nullptr) {
    VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[Query] VSS_OBJECT_SNAPSHOT failed, rc=%#8.8x",
               static_cast<unsigned>(hr));
    releaseQueryObject(bc);
    return RC_VSS_OTHER_BACKUP;
  }
  for (;;) {
    host::VssObjectProp prop;
    uint32_t fetched = 0;
    hr = e->Next(1, &prop, &fetched);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[Next] VSS_OBJECT_PROVIDER failed, rc=%#8.8x",
                 static_cast<unsigned>(hr));
      rc = RC_VSS_OTHER_BACKUP;
      break;
    }
    if (hr == host::kS_FALSE || fetched == 0) break;
    const host::VssSnapshotProp& sp = prop.snap;
    // Zeroed, so that the record can be freed at any stage of being filled.
    auto* info = static_cast<snapInformation_t*>(MEM_CALLOC(1, sizeof(snapInformation_t)));
    const char* lack = nullptr;
    if (info == nullptr) {
      lack = "No memory to allocate snapInformation_t structure";
    } else {
      const std::u16string device = sp.snapshotDeviceObject != nullptr ? sp.snapshotDeviceObject : u"";
      info->snapshotId = dupQueryText(vssGuidToText(sp.snapshotId));
      info->snapshotSetId = dupQueryText(vssGuidToText(sp.snapshotSetId));
      // A volume without a share name gives an empty text; a null pointer here is taken as lack of
      // memory.
      info->shareName = dupQueryText(vssVolumeShareName(sp.originalVolumeName));
      info->deviceName = dupQueryText(device);
      if (info->snapshotId == nullptr || info->deviceName == nullptr)
        lack = "No memory to allocate snapshot id string";
      else if (info->snapshotSetId == nullptr || info->shareName == nullptr)
        lack = "No memory to allocate snapShotSet id string";
      else if (snapshots->addLast(snapshots, info) == nullptr)
        lack = "No memory to allocate snapInformation_t structure";
    }
    // One place undoes each of the failures above. addLast is the last step tried, so a record
    // freed here was not taken into the list.
    if (lack != nullptr) {
      vssFreeSnapInformation(info);
      freeSnapshotTexts(&prop.snap);
      VSS_REPORT(kFn, RC_NO_MEMORY, "%s", lack);
      rc = RC_NO_MEMORY;
      break;
    }
    TRACE(TR_VSS, "%s(): added anapShot id '%s', snapShotSet id '%s', with Device Name '%s'\n", kFn,
          vssU8(info->snapshotId).c_str(), vssU8(info->snapshotSetId).c_str(),
          vssU8(info->deviceName).c_str());
    freeSnapshotTexts(&prop.snap);
  }
  e->release();
  releaseQueryObject(bc);
  return rc;
}

// An unknown provider is not an error: the result is 0 with *found at 0 and version untouched. The
// loop goes on after a match so that the remaining items are fetched and freed too; should one of
// those fail, its error is returned although *found is already 1.
int vssGetProviderVersion(const qsChar* providerId, int* found, qsChar* version, size_t chars) {
  static const char kFn[] = "vssGetProviderVersion";
  if (providerId == nullptr || found == nullptr) return RC_INVALID_PARM;
  TRACE(TR_VSS, "%s(): looking for VSS provider GUID '%s'\n", kFn, vssU8(providerId).c_str());
  *found = 0;
  host::IVssBackupComponents* bc = nullptr;
  int rc = CreateBackupComponents(&bc);
  if (rc != 0) {
    TRACE(TR_VSS, "%s(): Exiting, rc = '%d'...\n", kFn, rc);
    return rc;
  }
  host::IVssEnumObject* e = nullptr;
  host::HRESULT hr = bc->Query(host::Guid{}, host::kVssObjectNone, host::kVssObjectProvider, &e);
  if (host::hrFailed(hr) || e == nullptr) {
    VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[Query] VSS_OBJECT_PROVIDER failed, hr = 0x%08lx",
               static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    releaseQueryObject(bc);
    return RC_VSS_OTHER_BACKUP;
  }
  std::u16string versionText;
  for (;;) {
    host::VssObjectProp prop;
    uint32_t fetched = 0;
    hr = e->Next(1, &prop, &fetched);
    if (host::hrFailed(hr)) {
      VSS_REPORT(kFn, RC_VSS_OTHER_BACKUP, "VSS[Next] VSS_OBJECT_PROVIDER failed, hr = 0x%08lx",
                 static_cast<unsigned long>(static_cast<uint32_t>(hr)));
      rc = RC_VSS_OTHER_BACKUP;
      break;
    }
    if (hr == host::kS_FALSE || fetched == 0) break;
    const host::VssProviderProp& p = prop.prov;
    const std::u16string id = vssGuidToText(p.providerId);
    // Compared without case because vssGuidToText writes lower case and the caller's id may not.
    // The id must have its braces.
    if (StriCmp(id.c_str(), providerId) == 0) {
      *found = 1;
      // Copied now, since the provider's own text is freed at the end of this round while the
      // trace after the loop still needs it.
      versionText = p.providerVersion != nullptr ? p.providerVersion : u"";
      TRACE(TR_VSS, "%s(): Found the expected VSS provider '%s'!\n", kFn, vssU8(providerId).c_str());
      TRACE(TR_VSS, "%s(): name '%s', id '%s', type '%s', version '%s'\n", kFn,
            vssU8(p.providerName).c_str(), vssU8(id).c_str(), providerTypeName(p.providerType),
            vssU8(versionText).c_str());
      if (version != nullptr && chars > 0) {
        const size_t n = std::min(versionText.size(), chars - 1);
        versionText.copy(version, n);
        version[n] = 0;
      }
    }
    freeProviderTexts(&prop.prov);
  }
  TRACE(TR_VSS, "%s(): *bProviderFound = '%s' providerVersion = '%s' for VSS provider GUID '%s'\n",
        kFn, *found ? "TRUE" : "FALSE", vssU8(versionText).c_str(), vssU8(providerId).c_str());
  e->release();
  releaseQueryObject(bc);
  return rc;
}

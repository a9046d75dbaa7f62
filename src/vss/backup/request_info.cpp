/*
 * Turns a backup request such as "usage|writer|component|path" into a sorted list of components
 * with their files and volumes. getRequestInfo splits the text, obtains writer metadata from VSS
 * or, for an import, from a saved document, and walks writers and components, keeping those that
 * match. Gathered metadata is held in the requestor across calls, with writerCount as the sign
 * that it is there; a call with a null request releases it and makes the next one gather afresh.
 * addComponent is the separate step that enters a chosen component in the VSS backup set.
 */
#include "vss/backup/request_info.h"

#include <algorithm>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "platform/os_version.h"
#include "vss/names/vss_queries.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/writers/vss_file_requests.h"
#include "vss/writers/vss_system_query.h"
#include "vss/writers/vss_writer_components.h"
#include "vss/writers/vss_writer_rules.h"

namespace {

constexpr char kRiMethod[] = "VssRequestor::getRequestInfo";
constexpr char kRiFn[] = "getRequestInfo";

// The length is taken from the BSTR itself rather than from a terminator, and a null string gives
// an empty text. The result is a copy, so the BSTR may be freed afterwards.
std::u16string riText(host::BSTR b) { return b != nullptr ? std::u16string(b, host::sysStringLen(b)) : u""; }

// What one request looks at, and what it has noted of the writers so far.
struct RiWalk {
  // The usage in here may be changed after the split, from system state to system services; later
  // tests see the changed value.
  vssRequestFields req;
  std::string reqText;  // the request as the reports name it
  // Both lists belong to the caller; the walk fills them and does not free them.
  qsLinkedList* components = nullptr;
  qsLinkedList* volumes = nullptr;
  // Set on OS version 6.1 or later when the writer of that name turns up with components. They
  // decide whether the System Writer's component is given the task and performance counter files.
  bool taskSchedulerSeen = false;
  bool perfCountersSeen = false;
  // The first failure inside the component loop. A value other than 0 ends both loops after the
  // interfaces in use have been released.
  int result = 0;
};

// The placement of a system writer's component under the system state
// (usage 1 bootable, 2 system service). false when the usage has none.
bool riPlaceSystemComponent(vssComponent_t* c, int usage, bool first) {
  // A writer's first component sits directly under the common node, later ones under a node with
  // the writer's name, one level deeper. For a bootable writer W that is
  // "Top\SystemState\Bootable" at level 3, then "Top\SystemState\Bootable\W" at level 4.
  if (usage == VSS_USAGE_SYSTEM_STATE) {
    c->logicalPath = first ? u"Top\\SystemState\\Bootable" : u"Top\\SystemState\\Bootable\\" + c->writerName;
    c->ancestryLevel = first ? 3 : 4;
    c->selectableForRestore = 0;
  } else if (usage == VSS_USAGE_SYSTEM_SERVICES) {
    // Service writers sit one level higher than bootable ones, at 2 and then 3, and their first
    // component is the only kind placed here that can be selected for restore.
    c->logicalPath = first ? u"Top\\SystemState" : u"Top\\SystemState\\" + c->writerName;
    c->ancestryLevel = first ? 2 : 3;
    c->selectableForRestore = first ? 1 : 0;
  } else {
    return false;
  }
  // Both kinds end up with the system state usage, so the sort keeps them together. The caller
  // must therefore hold on to the original usage if it still needs it.
  c->usage = VSS_USAGE_SYSTEM_STATE;
  return true;
}

// The sort of the request's components: by usage, then by full path
// (by character code).
int riCompareComponents(const void* a, const void* b, void*) {
  // A path sorts before longer paths that begin with it, so within one usage "X\A" comes ahead of
  // "X\A\B". The ancestry step in getRequestInfo relies on meeting parents first.
  const auto* x = static_cast<const vssComponent_t*>(a);
  const auto* y = static_cast<const vssComponent_t*>(b);
  if (x->usage != y->usage) return x->usage < y->usage ? -1 : 1;
  return x->fullPath.compare(y->fullPath) < 0 ? -1 : x->fullPath == y->fullPath ? 0 : 1;
}

// The files, database files, log files and excluded files of a component
// taken into the request, and the System Writer's own rows. 0 or the code
// of the first that could not be had or added.
int riAddComponentFiles(VssRequestor* rq, vssComponent_t* e, host::IVssExamineWriterMetadata* md,
                      host::IVssWMComponent* comp, const host::VssComponentInfo& info,
                      const std::u16string& writerName, uint32_t excludes, const std::u16string& requestWriter,
                      qsLinkedList* requestVolumes, bool taskSchedulerSeen, bool perfCountersSeen) {
  // Plain pointers to lists the component owns; they must not be freed here.
  qsLinkedList* files = e->fileList.get();
  qsLinkedList* excluded = e->excludeList.get();
  if (files == nullptr || excluded == nullptr) return RC_NO_MEMORY;
  // Applies to two backup types of one particular writer and makes the loop below leave out files
  // whose specification contains ".chk", such as "E00.chk".
  const bool skipChk = (rq->backupType == 39 || rq->backupType == 40) &&
                       StriCmp(requestWriter.c_str(), u"Microsoft Exchange Writer") == 0;
  // One table drives the three metadata calls through the same loop, so error handling and
  // filtering are the same for ordinary, database and log files. The call's name is carried along
  // for the report.
  struct Group {
    uint32_t count;
    const char* call;
    int which;
  } groups[] = {{info.fileCount, "GetFile", 0}, {info.databases, "GetDatabaseFile", 1},
                {info.logFiles, "GetDatabaseLogFile", 2}};
  for (const Group& g : groups) {
    for (uint32_t i = 0; i < g.count; ++i) {
      host::IVssWMFiledesc* fd = nullptr;
      const host::HRESULT hr = g.which == 0   ? comp->GetFile(i, &fd)
                               : g.which == 1 ? comp->GetDatabaseFile(i, &fd)
                                              : comp->GetDatabaseLogFile(i, &fd);
      // A failed call may still have handed out an interface, and a successful one may have handed
      // out none. Both count as failure, and whatever was handed out is released first.
      if (host::hrFailed(hr) || fd == nullptr) {
        if (fd != nullptr) fd->release();
        VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "%s() for component '%s' returned %s", g.call,
                   vssU8(e->componentName).c_str(), rq->hresultName(hr));
        return RC_VSS_WRITER_METADATA;
      }
      vssFileEntry f;
      if (int rc = copyFileVss2Qln(fd, &f)) return rc;
      if (skipChk && f.fileSpec.find(u".chk") != std::u16string::npos) {
        TRACE(TR_VSS, "%s(): Skipping file '%s\\%s'\n", kRiFn, vssU8(f.path).c_str(), vssU8(f.fileSpec).c_str());
        continue;
      }
      // A file that cannot be added fails the request: its component would
      // be backed up without it.
      if (int rc = rq->AddFileToRequest(f, files, requestVolumes, &e->volumeList, 0)) return rc;
    }
  }
  // Exclusions come from the writer's metadata and not from the component, so each component taken
  // from a writer receives the writer's whole exclusion list.
  for (uint32_t k = 0; k < excludes; ++k) {
    host::IVssWMFiledesc* fd = nullptr;
    const host::HRESULT hr = md->GetExcludeFile(k, &fd);
    if (host::hrFailed(hr) || fd == nullptr) {
      if (fd != nullptr) fd->release();
      VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "GetExcludeFile() for request '%s' returned %s",
                 vssU8(requestWriter).c_str(), rq->hresultName(hr));
      return RC_VSS_WRITER_METADATA;
    }
    vssFileEntry f;
    if (int rc = copyFileVss2Qln(fd, &f)) return rc;
    // No volume lists are passed: an excluded file must not bring its volume into the request.
    if (int rc = rq->AddFileToRequest(f, excluded, nullptr, nullptr, 1)) return rc;
  }
  int rc = 0;
  // This writer also gets rows built by helper functions and not read from its metadata. Task and
  // performance counter files are added only if the walk has not yet noted a writer of their own.
  if (StriCmp(writerName.c_str(), u"system writer") == 0) {
    rc = addSystemWriterFiles(rq, files, requestVolumes, &e->volumeList, 2);
    rc = addServicingFiles(rq, excluded, nullptr, nullptr, 4);
    if (!taskSchedulerSeen) rc = addTaskFiles(rq, files, requestVolumes, &e->volumeList, 2);
    if (!perfCountersSeen) rc = addPerfCounterFiles(rq, files, requestVolumes, &e->volumeList, 2);
  }
  return rc;
}

}  // namespace

// Fields are written only after the whole text has passed, so out is unchanged when false is
// returned. Empty writer, component and path fields are accepted; an empty usage is not.
bool vssSplitRequestString(const qsChar* request, vssRequestFields* out) {
  if (request == nullptr || out == nullptr) return false;
  const std::u16string text = request;
  size_t bars[3];
  size_t at = 0;
  // Finds the first three bars; later ones remain part of the logical path. In "3|A|B|C\D" they
  // stand at 1, 3 and 5, which gives usage 3, writer "A", component "B" and path "C\D".
  for (size_t& b : bars) {
    b = text.find(u'|', at);
    if (b == std::u16string::npos) return false;
    at = b + 1;
  }
  const std::u16string usage = text.substr(0, bars[0]);
  // At most three digits keeps the value at 999 or below, so the sum cannot overflow.
  if (usage.empty() || usage.size() > 3) return false;
  int value = 0;
  for (char16_t ch : usage) {
    if (ch < u'0' || ch > u'9') return false;
    value = value * 10 + (ch - u'0');
  }
  out->usage = value;
  out->writerName = text.substr(bars[0] + 1, bars[1] - bars[0] - 1);
  out->componentName = text.substr(bars[1] + 1, bars[2] - bars[1] - 1);
  out->logicalPath = text.substr(bars[2] + 1);
  return true;
}

// A failure inside the writer loop can leave components already added in the caller's list,
// unsorted and without their final levels. The caller should use the list only after a return of
// 0.
int VssRequestor::getRequestInfo(const qsChar* request, qsLinkedList* componentList, qsLinkedList* volumeList) {
  if (request == nullptr) {
    TRACE(TR_VSS, "VSS FreeWriterMetadata\n");
    if (backupComponentsP != nullptr) {
      const host::HRESULT hr = backupComponentsP->FreeWriterMetadata();
      if (host::hrFailed(hr)) TRACE(TR_VSS, "%s: FreeWriterMetadata() returns hr=%s\n", kRiFn, hresultName(hr));
    }
    // Zero makes the next request gather the metadata again. It is reset even if the release fails
    // or there was no backup components object.
    writerCount = 0;
    return 0;
  }
  RiWalk w;
  w.reqText = vssU8(request);
  if (!vssSplitRequestString(request, &w.req) || componentList == nullptr) {
    VSS_REPORT(kRiMethod, RC_INVALID_PARM, "Invalid request string '%s'", w.reqText.c_str());
    return RC_INVALID_PARM;
  }
  if (backupComponentsP == nullptr) return RC_INVALID_PARM;
  w.components = componentList;
  w.volumes = volumeList;
  TRACE(TR_VSS, "%s(): Get info for usage type '%d', writer name '%s', component name '%s', logical path '%s'\n",
        kRiFn, w.req.usage, vssU8(w.req.writerName).c_str(), vssU8(w.req.componentName).c_str(),
        vssU8(w.req.logicalPath).c_str());
  // The system state node, and for the two general names the bootable node, are requested before
  // the writer walk. A request naming some other writer is treated as one for system services from
  // here on, which narrows the usage test in the loop.
  if (w.req.usage == VSS_USAGE_SYSTEM_STATE) {
    if (int rc = CreateSystemStateComponent(componentList)) return rc;
    if (w.req.writerName == u"SystemState" || w.req.writerName == u"Bootable") {
      if (int rc = CreateBootableSystemComponent(componentList)) return rc;
    } else {
      w.req.usage = VSS_USAGE_SYSTEM_SERVICES;
    }
  }
  // A count above zero means an earlier call has already gathered the metadata, and the slow
  // gathering is skipped. If VSS reported no writers, the count stays 0 and the next call gathers
  // again.
  if (writerCount == 0) {
    if (importMode) {
      // An import has one document, that of the requested writer, so the loop below runs once.
      writerCount = 1;
    } else {
      host::IVssAsync* async = nullptr;
      host::HRESULT hr = backupComponentsP->GatherWriterMetadata(&async);
      if (host::hrFailed(hr) || async == nullptr) {
        if (async != nullptr) async->release();
        VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "GatherWriterMetadata() for request '%s' returned %s",
                   w.reqText.c_str(), hresultName(hr));
        return RC_VSS_WRITER_METADATA;
      }
      // The gathering is asynchronous; the writer count may be asked for only after it has
      // finished.
      if (QueryStatus(async, kRiFn) != 0) {
        VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "QueryStatus() for request '%s' returned %s",
                   w.reqText.c_str(), "a failure");
        return RC_VSS_WRITER_METADATA;
      }
      uint32_t count = 0;
      hr = backupComponentsP->GetWriterMetadataCount(&count);
      if (host::hrFailed(hr)) {
        VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "GetWriterMetadataCount() for request '%s' returned %s",
                   w.reqText.c_str(), hresultName(hr));
        return RC_VSS_WRITER_METADATA;
      }
      writerCount = count;
    }
  }
  const bool version61 = psIsOsVersion61OrLater() != 0;
  // Failures at writer level return at once, after releasing the writer's interface if there is
  // one. Failures at component level go through w.result instead, so that the component and the
  // writer are both released on the way out.
  for (uint32_t i = 0; i < writerCount && w.result == 0; ++i) {
    host::IVssExamineWriterMetadata* md = nullptr;
    if (importMode) {
      qsChar dir[8192], file[8192];
      if (int rc = getDocumentLocation(w.req.writerName.c_str(), dir, file)) {
        VSS_REPORT(kRiMethod, rc, "getWriterXML() for writer '%s' failed.", vssU8(w.req.writerName).c_str());
        return rc;
      }
      const std::u16string path = std::u16string(dir) + u"\\" + file;
      std::u16string xml;
      if (!LoadXmlDocument(path.c_str(), &xml)) {
        VSS_REPORT(kRiMethod, RC_INVALID_PARM, "Unable to load document from path '%s'", vssU8(path).c_str());
        return RC_INVALID_PARM;
      }
      // The file layer's start-up leaves the entry point null when the VSS
      // library did not load.
      const FileSubsysState* st = fioGetFsState();
      void* entry = st != nullptr && st->entryPoints != nullptr ? st->entryPoints->vss.CreateVssExamineWriterMetadata
                                                                : nullptr;
      // The entry point is looked up at run time, so it has to be tested before the call through
      // the cast pointer.
      if (entry == nullptr) {
        VSS_REPORT(kRiMethod, RC_INVALID_PARM, "VSS[CreateVssExamineWriterMetaData] returned '%s'",
                   "the entry point is not loaded");
        return RC_INVALID_PARM;
      }
      const host::HRESULT hr = reinterpret_cast<host::CreateVssExamineWriterMetadataFn>(entry)(xml.c_str(), &md);
      if (host::hrFailed(hr) || md == nullptr) {
        if (md != nullptr) md->release();
        VSS_REPORT(kRiMethod, RC_INVALID_PARM, "VSS[CreateVssExamineWriterMetaData] returned '%s'", hresultName(hr));
        return RC_INVALID_PARM;
      }
    } else {
      host::VSS_ID ignored;
      const host::HRESULT hr = backupComponentsP->GetWriterMetadata(i, &ignored, &md);
      if (host::hrFailed(hr) || md == nullptr) {
        if (md != nullptr) md->release();
        VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "GetWriterMetadata() for request '%s' returned %s",
                   w.reqText.c_str(), hresultName(hr));
        return RC_VSS_WRITER_METADATA;
      }
    }
    host::VSS_ID instanceId, writerId;
    host::BSTR nameB = nullptr;
    host::VssUsageType usageType = host::kVssUtUndefined;
    host::VssSourceType source = host::kVssStUndefined;
    host::HRESULT hr = md->GetIdentity(&instanceId, &writerId, &nameB, &usageType, &source);
    // Copied before the string is freed, and freed before the result is tested, so the failure
    // path does not leak it.
    const std::u16string name = riText(nameB);
    host::sysFreeString(nameB);
    if (host::hrFailed(hr)) {
      md->release();
      VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "GetIdentity() for request '%s' returned %s", w.reqText.c_str(),
                 hresultName(hr));
      return RC_VSS_WRITER_METADATA;
    }
    int usage = usageType;
    // Asks about the writer as a whole, hence no component information; the same rule is asked
    // again below for each component.
    if (bSkipVssWriter(VSS_SKIP_GATHER_FOR_BACKUP, name.c_str(), usage, nullptr, nullptr, 0)) {
      TRACE(TR_VSS, "%s: during GATHER_WRITER_DATA skip writer %s\n", kRiFn, vssU8(name).c_str());
      md->release();
      continue;
    }
    uint32_t includes = 0, excludes = 0, componentCount = 0;
    hr = md->GetFileCounts(&includes, &excludes, &componentCount);
    if (host::hrFailed(hr)) {
      md->release();
      VSS_REPORT(kRiMethod, RC_VSS_WRITER_METADATA, "GetFileCounts() for request '%s' returned %s",
                 w.reqText.c_str(), hresultName(hr));
      return RC_VSS_WRITER_METADATA;
    }
    if (componentCount == 0) {
      TRACE(TR_VSS, "skipping this writer %s as it has no components\n", vssU8(name).c_str());
      md->release();
      continue;
    }
    // Overrides the usage the writer reports. It has to come before the usage test so that the
    // writer is found by application requests.
    if (name == u"MSDEWriter") usage = VSS_USAGE_APPLICATION;
    // Noted before the usage test, so a writer counts as seen even if this request does not take
    // it. On versions before 6.1 both flags stay false, and the System Writer's component gets
    // those files.
    if (version61 && name == u"Task Scheduler Writer") w.taskSchedulerSeen = true;
    if (version61 && name == u"Performance Counters Writer") w.perfCountersSeen = true;
    const std::u16string shown = changeQLNTestWriterName(name);
    // A general system state request takes bootable and service writers alike. A request for a
    // single system writer was turned into a service request above and takes service writers only.
    if (usage != w.req.usage && !(usage == VSS_USAGE_SYSTEM_SERVICES && w.req.usage == VSS_USAGE_SYSTEM_STATE)) {
      md->release();
      continue;
    }
    // Placed among the system services whatever usage it reports; the tests above still went by
    // the reported usage.
    const int placedUsage = name == u"Cluster Database" ? VSS_USAGE_SYSTEM_SERVICES : usage;
    // The writer's first component placed is the one the writer-component
    // list places first: the first not skipped.
    bool first = true;
    // Each round obtains a component and its information, and gives both back at the end of the
    // round whether the component was kept, skipped or rejected.
    for (uint32_t c = 0; c < componentCount && w.result == 0; ++c) {
      host::IVssWMComponent* comp = nullptr;
      hr = md->GetComponent(c, &comp);
      if (host::hrFailed(hr) || comp == nullptr) {
        if (comp != nullptr) comp->release();
        w.result = RC_VSS_WRITER_METADATA;
        VSS_REPORT(kRiMethod, w.result, "GetComponent() for request '%s' returned %s", w.reqText.c_str(),
                   hresultName(hr));
        break;
      }
      host::VssComponentInfo* info = nullptr;
      hr = comp->GetComponentInfo(&info);
      if (host::hrFailed(hr) || info == nullptr) {
        comp->release();
        w.result = RC_VSS_WRITER_METADATA;
        VSS_REPORT(kRiMethod, w.result, "GetComponentInfo() for request '%s' returned %s", w.reqText.c_str(),
                   hresultName(hr));
        break;
      }
      const std::u16string componentName = riText(info->componentName);
      if (bSkipVssWriter(VSS_SKIP_GATHER_FOR_BACKUP, name.c_str(), usage, info, nullptr, 0)) {
        TRACE(TR_VSS, "%s: during GATHER_WRITER_DATA skip writer %s component '%s'\n", kRiFn, vssU8(name).c_str(),
              vssU8(componentName).c_str());
      } else if (bSkipVssWritersComponent(VSS_PHASE_GATHER_WRITER_DATA, backupType, name.c_str(), info)) {
        TRACE(TR_VSS, "%s: (wi2216) during GATHER_WRITER_DATA skip writer %s component '%s'\n", kRiFn,
              vssU8(name).c_str(), vssU8(componentName).c_str());
      } else {
        vssComponent_t* e = vssNewComponent();
        if (e == nullptr) {
          w.result = RC_NO_MEMORY;
        } else {
          // The component carries the translated name, while the skip rules and the special cases
          // go by the name the writer reported.
          e->writerName = shown;
          e->componentName = componentName;
          e->caption = riText(info->caption);
          e->componentType = static_cast<uint8_t>(info->type);
          e->vssLogicalPath = riText(info->logicalPath);
          // Starts as the writer's own path and may be replaced by the placement below.
          // vssLogicalPath keeps the original, which the volume map step later needs.
          e->logicalPath = e->vssLogicalPath;
          e->writerInstanceId = ::vssGuidToText(instanceId);
          e->writerId = ::vssGuidToText(writerId);
          e->usage = static_cast<uint8_t>(usage);
          e->fileServerName = vssGetComponentServerName(e->vssLogicalPath.c_str(), shown.c_str());
          e->ancestryLevel = 1;
          e->selectableForRestore = info->selectableForRestore ? 1 : 0;
          e->isWriterComponent = 1;
          e->backupDate = backupDate;
          if (placedUsage == VSS_USAGE_SYSTEM_STATE || placedUsage == VSS_USAGE_SYSTEM_SERVICES) {
            riPlaceSystemComponent(e, placedUsage, first);
            // Cleared even if the match below rejects the component, so a component's place
            // depends on its position within the writer and not on what was requested.
            first = false;
          } else if (placedUsage != VSS_USAGE_APPLICATION) {
            VSS_REPORT(kRiMethod, RC_NO_MEMORY, "component '%s' of writer '%s' has no place (usage type %d)",
                       vssU8(componentName).c_str(), vssU8(name).c_str(), placedUsage);
            w.result = RC_NO_MEMORY;
          }
          // Built after the placement, since that may have changed the logical path. Path "X" with
          // component "A" gives "X\A"; an empty path gives "\A".
          e->fullPath = e->logicalPath.empty() ? u"\\" + componentName : e->logicalPath + u"\\" + componentName;
          // A component that does not match is freed here, and the null pointer keeps the branches
          // below from touching it.
          if (w.result == 0 &&
              !QLNVSSRequestMatch(w.req.logicalPath.c_str(), e, w.req.writerName.c_str(), w.req.usage,
                                  w.req.componentName.c_str())) {
            vssFreeComponent(e);
            e = nullptr;
          }
          if (w.result == 0 && e != nullptr) {
            w.result = riAddComponentFiles(this, e, md, comp, *info, name, excludes, w.req.writerName, w.volumes,
                                         w.taskSchedulerSeen, w.perfCountersSeen);
            // The list takes over the component even if its files could not all be added, so it is
            // freed here only when the insertion fails. An earlier file error is kept in
            // preference to the memory error.
            if (componentList->addLast(componentList, e) == nullptr) {
              vssFreeComponent(e);
              if (w.result == 0) w.result = RC_NO_MEMORY;
            }
          } else if (e != nullptr) {
            vssFreeComponent(e);
          }
        }
      }
      // Texts were copied out of the information block by riText, so it can go now. It is given
      // back through the component and so before the component's release.
      comp->FreeComponentInfo(info);
      comp->release();
    }
    md->release();
  }
  // The usage is still system state only for the two general names, so a request for a single
  // writer never gets here. The original VSS path is written, not the one assigned by the
  // placement.
  if (w.req.usage == VSS_USAGE_SYSTEM_STATE && psIsOsVersionAbove5() && TF_RESTOREMACHINEASR.set) {
    for (qsListNode* n = componentList->getNext(componentList, nullptr); n != nullptr && w.result == 0;
         n = componentList->getNext(componentList, n)) {
      const auto* c = static_cast<const vssComponent_t*>(componentList->getData(componentList, n));
      if (StriCmp(c->writerName.c_str(), u"ASR Writer") != 0) continue;
      w.result = WriteToVolMapFile(c->vssLogicalPath.c_str(), c->caption.c_str(), c->componentName.c_str(), nullptr,
                                   nullptr, nullptr);
    }
  }
  if (w.result != 0) return w.result;
  componentList->sort(componentList, riCompareComponents, nullptr);
  // Positions are counted without a bound: a request may hold hundreds of
  // components.
  std::vector<vssComponent_t*> sorted;
  // The vector only borrows the components; the list still owns them. It is filled after the sort,
  // so positions in it follow the sorted order.
  for (qsListNode* n = componentList->getNext(componentList, nullptr); n != nullptr;
       n = componentList->getNext(componentList, n))
    sorted.push_back(static_cast<vssComponent_t*>(componentList->getData(componentList, n)));
  for (size_t pos = 0; pos < sorted.size(); ++pos) {
    vssComponent_t* c = sorted[pos];
    if (c->usage != VSS_USAGE_APPLICATION) continue;
    // Searches backwards, so the nearest earlier path contained in this one wins. That entry's
    // level is already final: with "X\A" at 1, "X\A\B" gets 2 and "X\A\B\C" gets 3. Without a hit
    // the level stays 1.
    for (size_t back = pos; back-- > 0;) {
      if (c->fullPath.find(sorted[back]->fullPath) != std::u16string::npos) {
        c->ancestryLevel = static_cast<uint8_t>(sorted[back]->ancestryLevel + 1);
        break;
      }
    }
  }
  // An import gathers nothing in VSS, so its count of 1 must not remain and make a later ordinary
  // request believe the metadata is there.
  if (importMode) writerCount = 0;
  return 0;
}

// Converts both ids from text, adds the component to the backup set and then registers its writer.
// For an import it returns 0 before looking at its arguments.
int VssRequestor::addComponent(const qsChar* instanceIdText, const qsChar* writerIdText, uint8_t componentType,
                               const qsChar* logicalPath, const qsChar* componentName, const qsChar* writerName) {
  static const char kAddMethod[] = "VssRequestor::addComponent";
  static const char kAddFn[] = "addComponent";
  if (importMode) {
    TRACE(TR_VSS, "%s(): don't have to add components for import.\n", kAddFn);
    return 0;
  }
  if (componentName == nullptr) {
    VSS_REPORT(kAddMethod, RC_INVALID_PARM, "Invalid parameter passed; component name is NULL");
    return RC_INVALID_PARM;
  }
  host::VSS_ID instanceId, writerId;
  // The order of the tests matters: without a backup components object the ids are not even
  // converted, and the report is the same for all three causes.
  if (backupComponentsP == nullptr || vssTextToGuid(&instanceId, instanceIdText) != 0 ||
      vssTextToGuid(&writerId, writerIdText) != 0) {
    VSS_REPORT(kAddMethod, RC_INVALID_PARM, "Invalid parameter passed; writer id '%s' or instance id '%s'",
               vssU8(writerIdText).c_str(), vssU8(instanceIdText).c_str());
    return RC_INVALID_PARM;
  }
  TRACE(TR_VSS, "%s(): VSS[AddComponent] instance '%s' writer '%s' type %d logical path '%s' component '%s'\n",
        kAddFn, vssU8(instanceIdText).c_str(), vssU8(writerIdText).c_str(), componentType, vssU8(logicalPath).c_str(),
        vssU8(componentName).c_str());
  // Takes the instance id first and the writer id second; the registration below is given them the
  // other way round.
  const host::HRESULT hr = backupComponentsP->AddComponent(instanceId, writerId,
                                                           static_cast<host::VssComponentType>(componentType),
                                                           logicalPath, componentName);
  if (host::hrFailed(hr)) {
    VSS_REPORT(kAddMethod, -1, "AddComponent() for logical path '%s' component '%s' returned %s",
               vssU8(logicalPath).c_str(), vssU8(componentName).c_str(), hresultName(hr));
    return -1;
  }
  // The component is already in the backup set at this point, so a failed registration is only
  // traced and the call still returns 0.
  const int rrc = RegisterWriter(writerId, instanceId, writerName, 1);
  if (rrc != 0) TRACE(TR_VSS, "%s(): RegisterWriter() returned %d\n", kAddFn, rrc);
  return 0;
}

// The restore from a local snapshot backup: the choice per request, the
// plug-in and the LUN pairs shared by the restore, and the revert.
#include "common/nls/msg_numbers.h"
#include "snapshot/snap_restore.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/fcg_list.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"
#include "diskmap/ctl_file.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/ps_restore_prep.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_state.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/objsets/obj_enum.h"
#include "platform/pi_registry.h"
#include "platform/pi_snapshot_format.h"
#include "restore/control/restore_controller.h"
#include "restore/kinds/local_copy_restore.h"
#include "restore/list/restore_spec.h"
#include "snapshot/nas_volume_info.h"
#include "snapshot/pi_snapshot.h"
#include "snapshot/snap_vol_list.h"

namespace {

// The plug-in the revert asks for: the hardware storage-server snapshot
// provider.
constexpr uint32_t kRevertProviderCode = 4;
constexpr uint32_t kRevertSnapshotType = 512;
constexpr uint8_t kPluginTypeSnapshot = 9;
// Volumes of this provider are reached through a "~snapshot" directory, so rpPreprocessLocalRest
// builds their snapshot paths itself and never asks for a volume revert.
constexpr uint8_t kNasSnapDir = 11;

// Guards gVss, which can be registered while restores are running.
std::mutex gVssMu;
snapRestoreVssServices gVss;

// Returns a copy, so the lock is released before a service function is called. A long revert then
// does not block registration, and a service may itself register without a deadlock.
snapRestoreVssServices vss() {
  std::lock_guard<std::mutex> g(gVssMu);
  return gVss;
}
// Without a registered function the answer is RC_NOT_BUILT and *use keeps the caller's value, so
// callers must test the return code first.
int vssCheck(uint8_t provider, int* use) {
  const snapRestoreVssServices v = vss();
  return v.vssCheckOziVssProvVersion != nullptr ? v.vssCheckOziVssProvVersion(provider, use) : RC_NOT_BUILT;
}
// Used twice with the same pairs: with checkOnly 1 during preprocessing to learn whether a
// volume-level copy is possible, and with 0 to carry out the revert.
int vssOzi(qlnSnapVolumeList_t* luns, int checkOnly) {
  const snapRestoreVssServices v = vss();
  return v.vssOziSnapRestore != nullptr ? v.vssOziSnapRestore(luns, checkOnly) : RC_NOT_BUILT;
}
int vssTamrel(qlnSnapVolumeList_t* luns) {
  const snapRestoreVssServices v = vss();
  return v.vssTamrelSnapRestore != nullptr ? v.vssTamrelSnapRestore(luns) : RC_NOT_BUILT;
}

std::string u8(const qsChar* s) { return s != nullptr ? host::toUtf8(std::u16string(s)) : ""; }
const qsChar* nameOf(const RestoreSpec* spec) { return spec->msgName != nullptr ? spec->msgName : u""; }

void logFailure(const char* fn, const std::string& text, int rc, int msg = MSG_FUNCTION_FAILED) {
  trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, msg, fn, text.c_str(), rc, __FILE__, __LINE__);
}

// A text shown through the status callback (type 88).
void show(RestObj* ctx, const qsChar* text) {
  if (ctx == nullptr || text == nullptr) return;
  RestStatusInfo* si = ctx->statusInfo;
  // The callback reads the text from the shared status record. The old pointer is put back
  // afterwards because report frees its text right after this call, which would leave objectText
  // dangling.
  const qsChar* saved = si != nullptr ? si->objectText : nullptr;
  if (si != nullptr) si->objectText = text;
  (void)rsNotify(ctx, RS_MSG_TEXT, 0);
  if (si != nullptr) si->objectText = saved;
}

// Message msg formatted and shown.
void report(RestObj* ctx, int msg, ...) {
  // The formatter allocates the text and this function frees it. When no text could be formatted,
  // the message is silently left out and the restore goes on.
  va_list ap;
  va_start(ap, msg);
  qsChar* text = nullptr;
  nlvMessageW(static_cast<unsigned>(msg), &text, ap, nullptr);
  va_end(ap);
  if (text == nullptr) return;
  show(ctx, text);
  MEM_FREE(text);
}

std::string providerName(uint8_t code) { return PiGetSnapProviderName(code); }

// Whether a registered snapshot plug-in of the provider reverts its
// volumes itself (it publishes kSnapFunctionRevert); the storage systems'
// providers revert through the plug-in of the hardware provider code
// instead, the NAS snapshot directory never.
bool pluginReverts(uint8_t provider) {
  // These cases are answered without a query; for hardware types the caller tests
  // isHardwareSnapType itself.
  if (provider == 0 || provider == kNasSnapDir || isHardwareSnapType(provider) != 0) return false;
  DccPISnapshot probe;
  DFcgLinkedList found(freePiTypeEntry);
  const snapCriteria_t criteria{1, 0, provider, kSnapFunctionRevert, 0};
  // A query that fails counts as no plug-in, which leads the request to a file-level copy rather
  // than to an error.
  return probe.queryForPIType(kPluginTypeSnapshot, &criteria, &found) == RC_OK && found.count() != 0;
}

// The system path of a volume name the local backup keeps ("" when it
// names none).
std::string systemPath(const qsChar* name) {
  // Trailing slashes are cut so that equal volumes compare equal: "/mnt/data/" becomes
  // "/mnt/data", while "/" alone is kept.
  std::string path;
  if (name == nullptr || name[0] == 0 || host::clientPathToLinux(name, &path) != 0) return "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

DccRestoreController* controllerOf(RestObj* ctx) { return ctx != nullptr ? ctx->controller : nullptr; }

// Gives the list a destructor of the type it expects, so destroying restFileLists also frees the
// sets in it.
void freeObjEnumSet(void* p) { objEnumFreeSetEntry(static_cast<objEnumSet*>(p)); }

// The request's own object as the set its file copy walks: taken from the
// snapshot, restored to the destination (or in place without one).
int addOwnObject(RestoreSpec* spec) {
  const fileSpec* src = spec->srcSpec;
  if (src == nullptr) return RC_INVALID_PARM;
  // Created on first use and kept, so a later set for the same request joins the existing list.
  if (spec->restFileLists == nullptr) spec->restFileLists = qsListCreate(freeObjEnumSet, 0);
  objEnumSet* set = objEnumNewSet(nameOf(spec));
  if (spec->restFileLists == nullptr || set == nullptr) {
    if (set != nullptr) objEnumFreeSetEntry(set);
    return RC_NO_MEMORY;
  }
  set->altVolScan = 1;
  set->bestVolMatch = 1;
  std::u16string path = std::u16string(src->fs) + src->hl;
  std::u16string pattern = src->ll;
  // The low-level name carries a leading separator, as in "\a.txt", but the entry keeps directory
  // and pattern apart, so the pattern becomes "a.txt". A name that is empty or only a separator
  // ends as "*".
  if (!pattern.empty() && pattern[0] == u'\\') pattern.erase(0, 1);
  if (pattern.empty()) pattern = u"*";
  const bool wild = pattern.find_first_of(u"*?") != std::u16string::npos;
  const bool recursive = spec->subDirs != 0;
  std::u16string alt;
  if (spec->destSpec != nullptr) {
    alt = std::u16string(spec->destSpec->fs) + spec->destSpec->hl;
    const std::u16string destLl = spec->destSpec->ll;
    // A single object can be renamed by its destination. Restoring "a.txt" to fs "D:", hl "\out",
    // ll "\b.txt" gives "D:\out\b.txt"; with ll empty or "\" it gives "D:\out\a.txt".
    if (!wild && !recursive) {
      // One named object: its destination's own name.
      alt += destLl.empty() || destLl == u"\\" ? u"\\" + pattern : destLl;
    } else {
      // Several objects need a directory as their destination, so a plain name becomes one more
      // level and a wildcard is dropped. With "D:\out", ll "\sub" gives "D:\out\sub\" and ll "\*"
      // gives "D:\out\".
      if (!destLl.empty() && destLl != u"\\" && destLl.find_first_of(u"*?") == std::u16string::npos) alt += destLl;
      alt += u"\\";
    }
  }
  // An empty alt means there is no destination and the objects go back in place.
  objEnumObjEntry* e = objEnumNewObjEntry(recursive ? 1 : 0, 0, path.c_str(), pattern.c_str(), alt.c_str());
  if (e == nullptr || set->objList->addLast(set->objList, e) == nullptr ||
      spec->restFileLists->addLast(spec->restFileLists, set) == nullptr) {
    if (e != nullptr) objEnumFreeObjEntry(e);
    objEnumFreeSetEntry(set);
    return RC_NO_MEMORY;
  }
  TRACE(TR_RESTORE, "%s(): Adding the path: <%s> file: <%s> to restore list\n", "BuildRestoreFileList",
        u8(path.c_str()).c_str(), u8(pattern.c_str()).c_str());
  return RC_OK;
}

// One volume of the request's list (in its pool).
int addVolumeEntry(RestoreSpec* spec, const qsChar* src, const qsChar* tgt) {
  // Entry and names come from the request's pool, so nothing is freed here on failure. Null names
  // are stored as empty strings, which lets rpDoSnapRestore compare and copy them without a test.
  auto* v = static_cast<snapVolEntry_t*>(mpAlloc(spec->pool, sizeof(snapVolEntry_t)));
  if (v == nullptr) return RC_NO_MEMORY;
  std::memset(v, 0, sizeof *v);
  v->srcVolName = mpStrDup(spec->pool, src != nullptr ? src : u"");
  v->tgtVolName = mpStrDup(spec->pool, tgt != nullptr ? tgt : u"");
  if (v->srcVolName == nullptr || v->tgtVolName == nullptr) return RC_NO_MEMORY;
  return spec->snapVolList->addLast(spec->snapVolList, v) != nullptr ? RC_OK : RC_NO_MEMORY;
}

}  // namespace

void snapRegisterRestoreVssServices(const snapRestoreVssServices* services) {
  std::lock_guard<std::mutex> g(gVssMu);
  // Null drops all registered functions, after which the wrappers above answer RC_NOT_BUILT again.
  // Otherwise the given services are merged into those in force.
  if (services == nullptr) {
    gVss = snapRestoreVssServices{};
    return;
  }
  svcMerge(&gVss, *services);
}

const snapRestoreVssServices* snapRestoreVssServicesInForce() {
  std::lock_guard<std::mutex> g(gVssMu);
  return &gVss;
}

void rpReleaseSnapObject(DccPISnapshot* snapObj) { delete snapObj; }

void rpFreeLocalRestLists(RestoreSpec* spec) {
  if (spec == nullptr) return;
  if (spec->restFileLists != nullptr) qsListDestroy(spec->restFileLists);
  // Clearing the pointer makes a second call harmless and lets addOwnObject build a new list.
  spec->restFileLists = nullptr;
}

// Prepares the one snapshot object all requests of a restore share. The first request that gets
// here creates it and hands it to the controller together with the provider code; later requests
// with the same code return early. The object is stored even when no plug-in is used, because
// rpDoSnapRestore refuses to start without one.
int rpLoadInitSnapPlugin(RestObj* ctx, uint8_t providerCode, RestoreSpec* spec) {
  const char* fn = "rpLoadInitSnapPlugin";
  DccRestoreController* ctl = controllerOf(ctx);
  if (ctl == nullptr || spec == nullptr) return RC_INVALID_PARM;
  const std::string name = providerName(providerCode);
  TRACE(TR_RESTORE, "%s(): provider '%s'\n", fn, name.c_str());
  // Held to the end, so two requests cannot both find the controller empty and each initialize a
  // plug-in.
  std::lock_guard<std::mutex> g(ctl->snapLock());
  // One restore works with one provider. If the first request stored code 7, a request with code 4
  // is refused, and rpPreprocessLocalRest turns that request into a file-level copy.
  if (ctl->ownsSnapshot() != 0 && ctl->ownsSnapshot() != providerCode) {
    trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_PROVIDER_MIX);
    report(ctx, MSG_SNAPREST_PROVIDER_MIX);
    return RC_SNAP_PROVIDER_MIX;
  }
  if (ctl->snapRestoreState().load() >= 1 && ctl->ownsSnapshot() != 0) {
    TRACE(TR_RESTORE, "%s(): Snaphot provider already initialized.\n", fn);
    return RC_OK;
  }
  // The pointer owns the object until it is handed over below, so each early return destroys it
  // and the controller never sees a half-initialized one.
  std::unique_ptr<DccPISnapshot> snap(new (std::nothrow) DccPISnapshot);
  if (snap == nullptr) {
    logFailure(fn, "Failed to instantiate DccPISnapshot", RC_NO_MEMORY, MSG_TRACE_HANDLER_FAILED);
    trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_NO_PROVIDER, name.c_str());
    return RC_NO_MEMORY;
  }
  int useSnapPlugin = 1;
  // For these codes the version check decides at run time whether a plug-in is needed. It may
  // clear the flag, and the revert then goes through the registered VSS service. A check that
  // fails ends the attempt.
  if (providerCode == 7 || providerCode == 10) {
    const int rc = vssCheck(providerCode, &useSnapPlugin);
    TRACE(TR_RESTORE, "%s(): vssCheckOziVssProvVersion() set bUseSnapPlugin = '%s' and returned rc = '%d'\n", fn,
          useSnapPlugin ? "bTrue" : "bFalse", rc);
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_NO_PROVIDER, name.c_str());
      return RC_NO_MATCHING_PLUGIN;
    }
  } else if (providerCode == 12) {
    useSnapPlugin = 0;
    TRACE(TR_RESTORE,
          "%s(): Tamrel snaphot type detected. Set bUseSnapPlugin = '%s'. Skip the snapshot plugin "
          "initialization, but do save the initialized data on the restore controller.\n",
          fn, "bFalse");
  }
  const bool hardware = isHardwareSnapType(providerCode) != 0;
  if (useSnapPlugin != 0) {
    DFcgLinkedList candidates(freePiTypeEntry);
    // A provider that is no storage system reverts through its own plug-in.
    const snapCriteria_t criteria = hardware ? snapCriteria_t{1, 0, kRevertProviderCode, 0, 0}
                                             : snapCriteria_t{1, 0, providerCode, kSnapFunctionRevert, 0};
    int rc = snap->queryForPIType(kPluginTypeSnapshot, &criteria, &candidates);
    if (rc != RC_OK || candidates.count() == 0) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_NO_PROVIDER, name.c_str());
      return RC_NO_MATCHING_PLUGIN;
    }
    // The first match is used. The entry belongs to candidates and is valid only inside this
    // block.
    const auto* entry = static_cast<const piTypeEntry_t*>(candidates.head()->data);
    TRACE(TR_RESTORE, "%s(): Found piType(%d); piHandle(%d)\n", fn, entry->type, entry->handle);
    std::unique_ptr<HWSnapProvider_t> hw(new (std::nothrow) HWSnapProvider_t{});
    if (hw == nullptr) return RC_NO_MEMORY;
    rc = SetProviderConnectionInfo(providerCode, ctx, spec, hw.get());
    if (rc != RC_OK) {
      logFailure(fn, "SetProviderConnectionInfo() failed", rc);
      return rc;
    }
    snapInitOutput_t out{};
    // Connection data goes only to a hardware plug-in; others get null.
    rc = snap->initPlugin(entry->handle, hardware ? hw.get() : nullptr, &out);
    // The connection record holds the password: wiped whatever happened.
    volatile char* wipe = reinterpret_cast<volatile char*>(hw.get());
    // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
    // just before the memory is freed. The loop stands before the test of rc so that a failed
    // initialization is covered as well.
    for (size_t i = 0; i < sizeof(HWSnapProvider_t); ++i) wipe[i] = 0;
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_PLUGIN_FAILED);
      report(ctx, MSG_SNAPREST_PLUGIN_FAILED);
      return RC_SNAP_RESTORE_FAILED;
    }
    TRACE(TR_RESTORE, "%s(): Provider Version '<%d>.<%d>'\n", fn, out.data[0], out.data[1]);
  }
  // Ownership passes to the controller here, after every step that can fail.
  ctl->setSnapshot(snap.release(), providerCode);
  uint8_t zero = 0;
  // Moves the state from 0 to 1 only. A state that is already further on is left alone instead of
  // being set back.
  ctl->snapRestoreState().compare_exchange_strong(zero, 1);
  return RC_OK;
}

namespace {

// Adds the request's pairs (freed here) to the restore's; a conflict with
// one there is reported (6054).
int mergePairs(RestObj* ctx, qlnSnapVolumeList_t* pairs) {
  DccRestoreController* ctl = controllerOf(ctx);
  int rc = RC_OK;
  {
    std::lock_guard<std::mutex> g(ctl->snapLock());
    // Other requests may be adding their pairs to the same list, so the merge runs under the
    // controller's lock. The lock is released before the message is shown, which keeps the status
    // callback outside it.
    rc = CopySnapList(pairs, &ctl->snapVolList(), 1);
  }
  // The merge does not take over the request's list, so it is freed on success and on failure.
  // Callers must not touch pairs afterwards.
  FreeSnapList(pairs, 1);
  if (rc == RC_SNAP_LIST_CONFLICT) {
    trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_PAIR_CONFLICT);
    report(ctx, MSG_SNAPREST_PAIR_CONFLICT);
  }
  return rc;
}

// The LUN pairs' place for a provider whose plug-in reverts volumes: each
// volume of the local backup by its system path, paired with its snapshot
// by the name the plug-in gave it (else the snapshot volume's path).
int addVolumePairs(RestObj* ctx, qlnSnapVolumeList_t* volList) {
  const char* fn = "rpCheckAddSnapList";
  qlnSnapVolumeList_t* pairs = nullptr;
  // Points at the link to fill next, so the first node needs no special case and the order of
  // volList is kept.
  qlnSnapVolumeList_t** tail = &pairs;
  for (qlnSnapVolumeList_t* n = volList; n != nullptr; n = n->next) {
    const std::string volume = systemPath(n->srcVolName);
    const std::string snapshot =
        n->snapshotName != nullptr && n->snapshotName[0] != 0 ? u8(n->snapshotName) : systemPath(n->tgtVolName);
    // One volume without a counterpart fails the whole request. The pairs gathered so far are
    // still private to this call, so nothing has to be taken out of the controller's list.
    if (volume.empty() || snapshot.empty()) {
      char text[2400];
      std::snprintf(text, sizeof text, "Could not find volume pair src:'%s' tgt:'%s' on this system",
                    u8(n->srcVolName).c_str(), u8(n->tgtVolName).c_str());
      logFailure(fn, text, RC_FILE_NOT_FOUND);
      FreeSnapList(pairs, 1);
      return RC_FILE_NOT_FOUND;
    }
    auto* node = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
    if (node == nullptr || (node->srcVolName = StrDup(host::toUtf16(volume).c_str())) == nullptr ||
        (node->tgtVolName = StrDup(host::toUtf16(snapshot).c_str())) == nullptr) {
      // The new node is not linked yet, so it and the chain are freed separately.
      FreeSnapList(node, 1);
      FreeSnapList(pairs, 1);
      return RC_NO_MEMORY;
    }
    *tail = node;
    tail = &node->next;
  }
  return mergePairs(ctx, pairs);
}

}  // namespace

// Translates the request's volumes into the pairs the revert works on and adds them to the
// restore's shared list. For hardware providers the pairs are LUNs looked up in the request's
// volume map file; for others they are system paths. Any failure discards the request's pairs, and
// the caller then copies files instead.
int rpCheckAddSnapList(RestObj* ctx, RestoreSpec* spec, qlnSnapVolumeList_t* volList) {
  const char* fn = "rpCheckAddSnapList";
  DccRestoreController* ctl = controllerOf(ctx);
  if (ctl == nullptr || spec == nullptr) return RC_INVALID_PARM;
  // The provider is taken from the controller, so rpLoadInitSnapPlugin must have succeeded before
  // this call.
  if (isHardwareSnapType(ctl->ownsSnapshot()) == 0) return addVolumePairs(ctx, volList);
  WinMDCtlFile ctl_file;
  // A request without a map file fails like one whose file is missing.
  int rc = spec->volMapFile != nullptr ? ctl_file.ctlReadConfigFromFile(spec->volMapFile) : RC_FILE_NOT_FOUND;
  if (rc != RC_OK) {
    char text[1200];
    std::snprintf(text, sizeof text, "ctlReadConfigFromFile() failed, filename='%s'", u8(spec->volMapFile).c_str());
    logFailure(fn, text, rc);
    return rc;
  }
  // The request's LUN pairs first, then all at once into the restore's.
  qlnSnapVolumeList_t* luns = nullptr;
  qlnSnapVolumeList_t* tail = nullptr;
  qsLinkedList* map = ctl_file.volMapList();
  for (qlnSnapVolumeList_t* n = volList; n != nullptr; n = n->next) {
    const volMapKey_t key{n->srcVolName, n->tgtVolName};
    volMapNode_t* pair = nullptr;
    // The map is searched from its start for every volume and the search does not stop at a hit,
    // so with several matching nodes the last one is used.
    for (qsListNode* m = map != nullptr ? map->getNext(map, nullptr) : nullptr; m != nullptr; m = map->getNext(map, m))
      if (ctlMatchVolMapNode(m->data, &key) == 0) pair = static_cast<volMapNode_t*>(m->data);
    if (pair == nullptr) {
      char text[2400];
      std::snprintf(text, sizeof text, "Could not find volume pair src:'%s' tgt:'%s' in the metadata file",
                    u8(n->srcVolName).c_str(), u8(n->tgtVolName).c_str());
      logFailure(fn, text, RC_FILE_NOT_FOUND);
      FreeSnapList(luns, 1);
      return RC_FILE_NOT_FOUND;
    }
    qsListNode* s = pair->srcLuns != nullptr ? pair->srcLuns->getNext(pair->srcLuns, nullptr) : nullptr;
    qsListNode* t = pair->tgtLuns != nullptr ? pair->tgtLuns->getNext(pair->tgtLuns, nullptr) : nullptr;
    // LUNs are paired by position: the first source with the first target, and so on until either
    // list ends. Sources A, B with targets X, Y give the pairs A-X and B-Y.
    for (; s != nullptr && t != nullptr; s = pair->srcLuns->getNext(pair->srcLuns, s), t = pair->tgtLuns->getNext(pair->tgtLuns, t)) {
      auto* node = static_cast<qlnSnapVolumeList_t*>(MEM_CALLOC(1, sizeof(qlnSnapVolumeList_t)));
      if (node == nullptr || (node->srcVolName = StrDup(static_cast<const qsChar*>(s->data))) == nullptr ||
          (node->tgtVolName = StrDup(static_cast<const qsChar*>(t->data))) == nullptr) {
        FreeSnapList(node, 1);
        FreeSnapList(luns, 1);
        return RC_NO_MEMORY;
      }
      // The tail is kept across volumes, so the LUNs of all volumes form one chain in the order of
      // volList.
      if (tail == nullptr) luns = node;
      else tail->next = node;
      tail = node;
    }
  }
  rc = mergePairs(ctx, luns);
  if (rc == RC_SNAP_LIST_CONFLICT) {
    TRACE(TR_RESTORE, "%s(): request <%s> conflicts with the LUN pairs of the restore\n", fn, u8(nameOf(spec)).c_str());
  }
  return rc;
}

// Decides for one request between reverting volumes and copying files, and records the outcome in
// bLocalFileCopy, which the later steps obey. A revert needs a fitting provider, an initialized
// plug-in and accepted pairs. Whichever way is chosen, the volumes are noted in the request and in
// the controller, and a copying request also gets its own object as the list to walk.
int rpPreprocessLocalRest(RestObj* ctx, RestoreSpec* spec) {
  const char* fn = "rpPreprocessLocalRest";
  if (spec == nullptr) return RC_INVALID_PARM;
  TRACE(TR_RESTORE, "%s(): Entered, restoring <%s>...\n", fn, u8(nameOf(spec)).c_str());
  if (spec->snapKind != 1) {
    TRACE(TR_RESTORE, "%s(): Not a local backup; nothing to do.\n", fn);
    return RC_OK;
  }
  report(ctx, MSG_SNAPREST_RESTORING, nameOf(spec), "LOCAL");
  // A VSS request with no group leaders has no volumes to look up, so it ends as a success before
  // the plug-in manager is needed.
  if (spec->func == RS_FUNC_VSS && spec->groupLeaders == 0) {
    TRACE(TR_RESTORE, "%s(): No group leaders; nothing to do.\n", fn);
    return RC_OK;
  }
  DccRestoreController* ctl = controllerOf(ctx);
  if (spec->lpm == nullptr || ctl == nullptr) {
    logFailure(fn, "Invalid parameter passed to function.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  uint8_t provider = 0;
  // The call also fills in provider, which steers everything below. The returned list belongs to
  // this function and is freed once its names have been copied.
  qlnSnapVolumeList_t* volList = spec->lpm->lpmGetSnapVolListForRestore(ctx->sessP, spec, &provider);
  if (volList == nullptr) {
    logFailure(fn, "Error in lpmGetSnapVolListForRestore() function.", RC_SYSTEM_ERROR_HIGH);
    return RC_SYSTEM_ERROR_HIGH;
  }
  if (spec->snapVolList == nullptr) spec->snapVolList = qsListCreate(nullptr, spec->pool);
  if (spec->snapVolList == nullptr) {
    FreeSnapList(volList, 1);
    return RC_NO_MEMORY;
  }
  // A flag that is already set is respected. Otherwise files are copied when the provider is no
  // hardware type and has no plug-in that reverts.
  if (spec->bLocalFileCopy != 0 || (isHardwareSnapType(provider) == 0 && !pluginReverts(provider))) {
    spec->bLocalFileCopy = 1;
    report(ctx, MSG_SNAPREST_FILE_LEVEL, nameOf(spec));
  } else {
    report(ctx, MSG_SNAPREST_VOLUME_LEVEL, nameOf(spec));
    // Names the step that failed, for the trace. The steps depend on each other in this order, so
    // the first failure skips the rest.
    const char* failed = nullptr;
    if (rpLoadInitSnapPlugin(ctx, provider, spec) != RC_OK) {
      failed = "rpLoadInitSnapPlugin";
    } else if (rpCheckAddSnapList(ctx, spec, volList) != RC_OK) {
      failed = "rpCheckAddSnapList";
    } else if (provider == 7) {
      // The check reads the shared pair list, which other requests may be extending. It covers all
      // pairs gathered so far, not only this request's.
      std::lock_guard<std::mutex> g(ctl->snapLock());
      if (vssOzi(ctl->snapVolList(), 1) != RC_OK) {
        TRACE(TR_RESTORE, "%s(): Volume-level copy is NOT supported.\n", fn);
        failed = "vssOziSnapRestore";
      } else {
        TRACE(TR_RESTORE, "%s(): Volume-level copy is supported.\n", fn);
      }
    }
    if (failed != nullptr) {
      // A failed volume-level attempt is not an error of the request: it is shown as a failover
      // and the return code stays RC_OK.
      spec->bLocalFileCopy = 1;
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_FAILOVER, nameOf(spec));
      report(ctx, MSG_SNAPREST_FAILOVER, nameOf(spec));
      TRACE(TR_RESTORE, "%s(): %s() failed. Failover to file-level copy restore\n", fn, failed);
    }
  }
  int rc = RC_OK;
  int number = 0;
  for (qlnSnapVolumeList_t* n = volList; n != nullptr && rc == RC_OK; n = n->next) {
    std::u16string src = n->srcVolName != nullptr ? n->srcVolName : u"";
    std::u16string tgt = n->tgtVolName != nullptr ? n->tgtVolName : u"";
    if (provider == kNasSnapDir && spec->srcSpec != nullptr) {
      // Example: fs "\\srv\vol" and snapshot name "s1" give the source "\\srv\vol" and the target
      // "\\srv\vol\~snapshot\s1".
      src = spec->srcSpec->fs;
      tgt = src + u"\\~snapshot\\" + (n->snapshotName != nullptr ? n->snapshotName : u"");
    }
    rc = addVolumeEntry(spec, src.c_str(), tgt.c_str());
    // The request's own list drives the preparation in rpDoSnapRestore, while the controller's
    // list supplies the volume count shown at the end. The first failure ends the loop.
    if (rc == RC_OK) rc = ctl->addVolumeListEntry(src.c_str());
    if (rc == RC_NO_MEMORY) logFailure(fn, "failed to allocate memory for snapVolEntry_t", rc, MSG_TRACE_HANDLER_FAILED);
    if (rc == RC_OK)
      TRACE(TR_RESTORE, "%s(): Added volume #<%d>. src=<%s> tgt=<%s> to restore spec snapVol list.\n", fn, ++number,
            u8(src.c_str()).c_str(), u8(tgt.c_str()).c_str());
  }
  FreeSnapList(volList, 1);
  // What a file copy walks: the request's own objects.
  if (rc == RC_OK && spec->bLocalFileCopy != 0) {
    rc = addOwnObject(spec);
    if (rc == RC_NO_MEMORY) logFailure(fn, "No memory to allocate restore file enumeration", rc);
  }
  return rc;
}

namespace {

// Pairs a volume with what its preparation returned, since giving it back needs both. The name is
// a copy, so it does not depend on the request it came from.
struct PreparedVolume {
  std::u16string name;
  psSnapVolume* handle = nullptr;
};

// Every prepared volume and the disks given back after a failure.
void resetAll(std::vector<PreparedVolume>* vols, uint8_t provider, dmDiskInfo_t** disks) {
  // Gives back whatever has been prepared so far, so it can be called at any stage: a null disk
  // chain is skipped and an empty vector does nothing. Results are ignored because the caller is
  // already returning an earlier failure.
  if (*disks != nullptr) {
    (void)psResetDisksOnFail(*disks);
    dmFreeDiskChain(*disks);
    *disks = nullptr;
  }
  for (PreparedVolume& v : *vols) {
    (void)psResetVolOnFail(v.name.c_str(), provider, v.handle);
    v.handle = nullptr;
  }
  vols->clear();
}

}  // namespace

// Reverts all volume-level requests of the restore in one go: take volumes and disks out of use,
// revert the shared pairs, give everything back. The controller's state follows the work: 2 is
// required on entry, 3 means the revert is claimed, 4 that it has been started or done, 5 that
// this function has finished. Until the revert has succeeded, each failure after the claim runs
// resetAll.
int rpDoSnapRestore(RestObj* ctx, int* failedCnt, qsLinkedList* requests, int listKey, int count) {
  const char* fn = "rpDoSnapRestore";
  (void)listKey;
  TRACE(TR_RESTORE, "%s: Performing PREPARATION work for snapshot restore... (%d requests)\n", fn, count);
  if (failedCnt == nullptr) {
    TRACE(TR_RESTORE, "%s: Exit. Error - failedCnt is NULL!\n", fn);
    return RC_SYSTEM_ERROR;
  }
  *failedCnt = 0;
  DccRestoreController* ctl = controllerOf(ctx);
  if (ctl == nullptr) return RC_INVALID_PARM;
  // One thread of the restore moves the state from 2 to 3 and reverts.
  uint8_t state = 2;
  // The exchange succeeds for exactly one thread. On failure it writes the actual state into the
  // variable, which the test below uses: 3 or more means another thread got here first and this
  // call has nothing to do, while 0 or 1 means the restore is not ready.
  if (ctl->snapshot() == nullptr || !ctl->snapRestoreState().compare_exchange_strong(state, 3)) {
    if (ctl->snapshot() != nullptr && state >= 3) {
      TRACE(TR_RESTORE, "%s: Another thread is working on the snapshot already.\n", fn);
      return RC_OK;
    }
    char text[96];
    std::snprintf(text, sizeof text, "Snap restore state <%d> is invalid to start the snapshot.", state);
    logFailure(fn, text, RC_SNAP_RESTORE_FAILED);
    return RC_SNAP_RESTORE_FAILED;
  }
  fioInitFsMutex();
  const uint8_t provider = ctl->ownsSnapshot();
  const bool hardware = isHardwareSnapType(provider) != 0;
  qlnSnapVolumeList_t* luns = ctl->snapVolList();

  // Volumes taken out of use (UncfgVssVolumesBeforeSnapRestore).
  std::vector<PreparedVolume> vols;
  dmDiskInfo_t* disks = nullptr;
  int index = 0;
  for (qsListNode* r = requests != nullptr ? requests->getNext(requests, nullptr) : nullptr; r != nullptr;
       r = requests->getNext(requests, r), ++index) {
    auto* spec = static_cast<RestoreSpec*>(r->data);
    if (spec == nullptr) continue;
    // These requests leave their volumes in use, since their files are copied instead.
    if (spec->bLocalFileCopy != 0) {
      TRACE(TR_RESTORE, "%s: Request %d is bLocalFileCopy, skip it.\n", fn, index);
      continue;
    }
    qsLinkedList* l = spec->snapVolList;
    for (qsListNode* n = l != nullptr ? l->getNext(l, nullptr) : nullptr; n != nullptr; n = l->getNext(l, n)) {
      const auto* v = static_cast<const snapVolEntry_t*>(n->data);
      bool present = false;
      // Several requests can lie on the same volume, but it may be prepared and given back only
      // once. Names are compared ignoring case, so "C:" and "c:" count as one.
      for (const PreparedVolume& p : vols) present = present || StriCmp(p.name.c_str(), v->srcVolName) == 0;
      if (present) {
        TRACE(TR_RESTORE, "%s: Volume '%s' is already in the list.\n", fn, u8(v->srcVolName).c_str());
        continue;
      }
      PreparedVolume p;
      p.name = v->srcVolName;
      const int rc = psPrepareVolForSnapRestore(v->srcVolName, provider, &p.handle);
      if (rc != RC_OK) {
        char text[1200];
        std::snprintf(text, sizeof text, "psPrepareVolForSnapRestore() failed for volume '%s'",
                      u8(v->srcVolName).c_str());
        logFailure(fn, text, rc);
        // The volume that failed has not been added to vols, so only those prepared before it are
        // reset.
        resetAll(&vols, provider, &disks);
        return rc;
      }
      vols.push_back(std::move(p));
    }
  }
  // Only hardware providers work on whole disks. The disks follow after all volumes have been
  // prepared.
  if (hardware) {
    const int rc = psPrepareDiskForSnapRestore(luns, &disks);
    if (rc != RC_OK) {
      logFailure(fn, "psPrepareDiskForSnapRestore() failed", rc);
      resetAll(&vols, provider, &disks);
      return rc;
    }
  }

  // The revert.
  int useSnapPlugin = provider == 12 ? 0 : 1;
  // The answer from rpLoadInitSnapPlugin was not stored, so the check is made again. Nothing has
  // been reverted yet, and a failure can still give everything back.
  if (provider == 7 || provider == 10) {
    if (vssCheck(provider, &useSnapPlugin) != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_NO_PROVIDER, providerName(provider).c_str());
      resetAll(&vols, provider, &disks);
      return RC_NO_MATCHING_PLUGIN;
    }
  }
  if (useSnapPlugin == 0) {
    TRACE(TR_RESTORE, "%s(): Call vssOziSnapRestore(rcSnapListP, bFalse)...\n", fn);
    // Code 12 has its own service function; codes 7 and 10 get here when the check cleared the
    // flag.
    const int rc = provider == 12 ? vssTamrel(luns) : vssOzi(luns, 0);
    if (rc != RC_OK) {
      resetAll(&vols, provider, &disks);
      return rc;
    }
  } else {
    DccPISnapshot* snap = ctl->snapshot();
    snapOptions_t options{};
    options.version = 2;
    options.snapshotType = kRevertSnapshotType;
    snapStartInfo_t* start = new (std::nothrow) snapStartInfo_t{};
    if (start == nullptr) {
      resetAll(&vols, provider, &disks);
      return RC_NO_MEMORY;
    }
    start->version = 2;
    // Stays 0 until initializeSnapshot supplies a handle, which is how the error path knows
    // whether there is anything to shut down.
    uint32_t handle = 0;
    const char* failedStep = nullptr;
    int rc = snap->initializeSnapshot(luns, &options, &handle);
    if (rc != RC_OK) {
      failedStep = "snapObjP->initializeSnapshot() failed.";
    } else {
      snap->lock();
      rc = snap->startSnapshot(handle, start);
      snap->unlock();
      if (rc != RC_OK) failedStep = "snapObjP->startSnapshot() failed.";
    }
    if (rc == RC_OK) {
      uint8_t three = 3;
      // The state moves on as soon as the start has succeeded, before the shutdown, because from
      // then on the volumes have been changed even if the cleanup fails.
      ctl->snapRestoreState().compare_exchange_strong(three, 4);
      TRACE(TR_RESTORE, "%s: Ending snapshot...\n%s: Cleaning the snapshot resources.\n", fn, fn);
      rc = snap->shutdownSnapshot(handle, 0, 0);
      if (rc != RC_OK) failedStep = "snapObjP->shutdownSnapshotS() failed.";
      else TRACE(TR_RESTORE, "%s: Snapshot cleanup complete.\n", fn);
    } else if (handle != 0) {
      (void)snap->shutdownSnapshot(handle, 1, 1);
    }
    delete start;
    if (failedStep != nullptr) {
      TRACE(TR_RESTORE, "%s: %s rc=%d\n", fn, failedStep, rc);
      auto* info = new (std::nothrow) snapErrorInfo_t{};
      // The plug-in's error text decides which message appears: with a text the plug-in failure is
      // logged and shown, without one only the failed step and its code are logged.
      const bool haveText = info != nullptr && snap->getSnapshotErrorInfo(handle, info) == 0 && info->text[0] != 0;
      if (haveText) {
        trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_PLUGIN_FAILED);
        report(ctx, MSG_SNAPREST_PLUGIN_FAILED);
      } else {
        logFailure(fn, failedStep, rc);
      }
      delete info;
      // A revert that started cannot be taken back: the volumes are only
      // given back to use.
      resetAll(&vols, provider, &disks);
      return RC_SNAP_RESTORE_FAILED;
    }
  }
  {
    // Needed for the way without a plug-in, where the state is still 3. After a plug-in revert it
    // is already 4 and the exchange changes nothing.
    uint8_t three = 3;
    ctl->snapRestoreState().compare_exchange_strong(three, 4);
  }

  // Volumes and disks given back (CfgVssVolumesAfterSnapRestore); the
  // first failure is the result.
  int result = RC_OK;
  // The disks come back before the volumes, the reverse of the order in which they were taken. A
  // failure here does not stop the volumes from being given back.
  if (hardware && disks != nullptr) {
    const int rc = psConfigDisksAfterSnapRestore(disks);
    if (rc != RC_OK) {
      logFailure(fn, "psConfigDisksAfterSnapRestore() failed.", rc);
      result = rc;
    }
  }
  for (PreparedVolume& v : vols) {
    const int rc = psConfigVolAfterSnapRestore(v.name.c_str(), provider, v.handle);
    // The handle has been used up whether or not the call succeeded, so it is cleared before the
    // result is tested.
    v.handle = nullptr;
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_VOLUME_NOT_CONFIGURED, v.name.c_str(), v.name.c_str());
      report(ctx, MSG_SNAPREST_VOLUME_NOT_CONFIGURED, v.name.c_str(), v.name.c_str());
      // Each volume that fails is counted and the loop goes on, so one bad volume does not keep
      // the others out of use. If the disks returned an error earlier, that code stays the result
      // while the count still rises.
      ++*failedCnt;
      if (result == RC_OK) result = rc;
    }
  }
  uint8_t four = 4;
  ctl->snapRestoreState().compare_exchange_strong(four, 5);
  TRACE(TR_RESTORE, "%s: Snapshot restore complete.\n", fn);
  dmFreeDiskChain(disks);
  return result;
}

// Runs the requests after preprocessing, in one of two ways for the whole set: a single revert of
// all volumes, or a file copy for each request. They are not mixed, because reverting a volume
// would also affect files another request copies. restored is filled only by the revert and stays
// 0 for copies.
int rpProcessLocalSnapRequests(RestObj* ctx, qsLinkedList* requests, int* restored) {
  const char* fn = "rpProcessLocalSnapRequests";
  if (restored != nullptr) *restored = 0;
  DccRestoreController* ctl = controllerOf(ctx);
  if (ctl == nullptr || requests == nullptr) return RC_INVALID_PARM;
  const int numRequests = requests->count(requests);
  TRACE(TR_RESTORE, "%s(): numRequests = '%d'\n", fn, numRequests);
  bool anyFileCopy = false;
  for (qsListNode* r = requests->getNext(requests, nullptr); r != nullptr; r = requests->getNext(requests, r))
    anyFileCopy = anyFileCopy || static_cast<RestoreSpec*>(r->data)->bLocalFileCopy != 0;
  // One copying request turns all of them into copying ones. Of three requests with one marked for
  // file copy, the other two are switched here and no volume is reverted. A single request needs
  // no adjustment.
  if (anyFileCopy && numRequests > 1) {
    TRACE(TR_RESTORE, "%s(): bAnyFileLevelCopyRequest: every request copies files\n", fn);
    for (qsListNode* r = requests->getNext(requests, nullptr); r != nullptr; r = requests->getNext(requests, r)) {
      auto* spec = static_cast<RestoreSpec*>(r->data);
      if (spec->bLocalFileCopy == 0) {
        spec->bLocalFileCopy = 1;
        // A request meant for a revert has no list for the file copy to walk yet, so it gets one
        // now.
        if (spec->restFileLists == nullptr) (void)addOwnObject(spec);
      }
    }
  }
  int result = RC_OK;
  // State 2 means the plug-in is ready and the revert has not been claimed. In any other state, or
  // with file copies, this block is skipped.
  if (ctl->snapRestoreState().load() == 2 && !anyFileCopy) {
    report(ctx, MSG_SNAPREST_REVERTING);
    int failed = 0;
    const int rc = rpDoSnapRestore(ctx, &failed, requests, 0, numRequests);
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "%s(): rpDoSnapRestore() failed with rc='%d'\n", fn, rc);
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_REVERT_FAILED);
      report(ctx, MSG_SNAPREST_REVERT_FAILED);
      result = rc;
    } else {
      report(ctx, MSG_SNAPREST_REVERTED);
    }
    const int volumes = ctl->volumeListCount();
    const int done = volumes - failed > 0 ? volumes - failed : 0;
    // Any error from the revert reports 0 restored volumes. With 5 volumes and no error, the two
    // lines below show 5 and 5; with an error they show 5 and 0.
    if (restored != nullptr) *restored = rc == RC_OK ? done : 0;
    for (const auto& [msg, value] : {std::pair<int, int>{MSG_SNAPREST_VOLUMES_TO_RESTORE, volumes},
                                     std::pair<int, int>{MSG_SNAPREST_VOLUMES_RESTORED, rc == RC_OK ? done : 0}}) {
      char* label = nullptr;
      nlMessage(&label, static_cast<unsigned>(msg));
      char line[256];
      std::snprintf(line, sizeof line, "%s \t\t%5d\n", label != nullptr ? label : "", value);
      // The label is allocated by the message call and has been copied into line by now. If no
      // label could be had, the number is still shown.
      if (label != nullptr) MEM_FREE(label);
      const std::u16string wide = host::toUtf16(line);
      show(ctx, wide.c_str());
    }
  }
  bool announced = false;
  for (qsListNode* r = requests->getNext(requests, nullptr); r != nullptr; r = requests->getNext(requests, r)) {
    auto* spec = static_cast<RestoreSpec*>(r->data);
    if (spec->bLocalFileCopy == 0) continue;
    // The heading comes before the first copied request only, and only when a plug-in had been set
    // up (state not 0), so a plain file-level restore does not show it.
    if (!announced && ctl->snapRestoreState().load() != 0) report(ctx, MSG_SNAPREST_COPYING);
    announced = true;
    const int rc = rpDoFileCopy(ctx, spec);
    if (rc != RC_OK) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_SNAPREST_COPY_FAILED, nameOf(spec));
      report(ctx, MSG_SNAPREST_COPY_FAILED, nameOf(spec));
      // A stop request ends the work at once, and the remaining requests are not copied. Other
      // failures are reported per request and the loop continues, with the first one becoming the
      // result.
      if (rc == RS_ANSWER_STOP) {
        trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_CANCELLED);
        return rc;
      }
      if (result == RC_OK) result = rc;
    }
  }
  return result;
}

// The system-object restore list.
#include "restore/kinds/sysobj_list.h"

#include <new>

#include "common/string/char_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_names.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"

namespace {

// The answers in force until a layer registers. There is one function per signature, shared by the
// services that have it, so callers can call through the table without testing for null.
int notBuiltObj(RestObj*, RestoreSpec*) { return RC_NOT_BUILT; }
int notBuiltSpec(RestoreSpec*) { return RC_NOT_BUILT; }
int notBuiltInit(int, void** r) {
  // The caller's pointer is cleared so that it cannot take an old value for a requestor.
  if (r != nullptr) *r = nullptr;
  return RC_NOT_BUILT;
}
int notBuiltRequestStr(const qsChar*, const qsChar*, const qsChar*, uint32_t, uint32_t, uint32_t, uint32_t,
                       std::string*) {
  return RC_NOT_BUILT;
}
int notBuiltParse(const qsChar*, const qsChar*, const qsChar*, rsVssComponent*) { return RC_NOT_BUILT; }
int notBuiltRegister(void*, const rsVssComponent*, int*) { return RC_NOT_BUILT; }
int notBuiltXml(void*, const std::string&, const qsChar*) { return RC_NOT_BUILT; }
int notBuiltInitRestore(void*, const qsChar*, int, int) { return RC_NOT_BUILT; }
int notBuiltRequestor(void*) { return RC_NOT_BUILT; }
int notBuiltPostRestore(void*, int) { return RC_NOT_BUILT; }

// Each member is assigned by hand: a service added to the struct needs a line here as well, or its
// pointer stays null until a layer registers it.
rsSysObjServices notBuilt() {
  rsSysObjServices s;
  s.prepareObjectForRestore = notBuiltObj;
  s.checkObject = notBuiltObj;
  s.setProtectedRenames = notBuiltSpec;
  s.initSysvolForRestore = notBuiltSpec;
  s.handleLegacyRestore = notBuiltObj;
  s.systemObjectPostRestore = notBuiltObj;
  s.handleMergeRegistry = notBuiltObj;
  s.replaceRegistry = notBuiltObj;
  s.vssInitRequestor = notBuiltInit;
  s.vssCreateRestRequestStr = notBuiltRequestStr;
  s.vssParseCompGroupName = notBuiltParse;
  s.vssRegisterComponent = notBuiltRegister;
  s.vssRestoreXmlFromLocal = notBuiltXml;
  s.vssInitRestore = notBuiltInitRestore;
  s.verifyWritersOkForRestore = notBuiltRequestor;
  s.vssPreRestore = notBuiltRequestor;
  s.vssPostRestore = notBuiltPostRestore;
  s.psDeleteVssSnapshot = notBuiltRequestor;
  return s;
}

// Must stay above gServices, which is initialized as a copy of it; objects of one source file are
// constructed in the order they are defined.
const rsSysObjServices kNotBuilt = notBuilt();
rsSysObjServices gServices = kNotBuilt;

// A null name becomes an empty one, so in the comparisons below null and empty file space names
// are equal.
std::u16string textOf(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (CharToUpper(a[i]) != CharToUpper(b[i])) return false;
  return true;
}

// The outcome of a post-restore step in the restore object's reboot status.
void record(RestObj* obj, int outcome) {
  // Only 0 is skipped. A success outcome of 956 is not 0 and is therefore handed on like a
  // failure.
  if (obj != nullptr && outcome != RC_OK) rsSetRebootStatus(obj, outcome);
}

}  // namespace

void rsRegisterSysObjServices(const rsSysObjServices& s) { svcMerge(&gServices, s); }
void rsResetSysObjServices() { gServices = kNotBuilt; }
// The reference is to the live table, so a later registration or reset shows through it.
const rsSysObjServices& rsSysObjSvc() { return gServices; }
const rsSysObjServices& rsNotBuiltSysObjServices() { return kNotBuilt; }

// One restore request of the list. A kind other than 0 is a system object and leaves the VSS
// members unused; kind 0 is a VSS file space, found by serverFsName, with its components gathered
// over many calls.
struct DccSystemObjectList::Entry {
  RestoreSpec* spec = nullptr;  // in its own pool, freed with the entry
  uint32_t groupLo = 0, groupHi = 0;
  uint32_t kind = 0;            // the system object's selection type (0: a VSS file space)
  std::u16string serverFsName;
  std::string requestStr;
  std::u16string backupTime;
  std::vector<rsVssComponent> components;
  // Borrowed from the controller or the list; the destructor does not release it.
  void* requestor = nullptr;

  // Also cleans up entries given up halfway: the add methods hold them in a unique_ptr, so each
  // early return ends here, with spec possibly still null.
  ~Entry() {
    if (spec != nullptr) rsFreeSpecExtras(spec);
  }
};

// Constructor and destructor are defined here because the vector's unique_ptr needs the complete
// Entry type, which the header only declares.
DccSystemObjectList::DccSystemObjectList() = default;
DccSystemObjectList::~DccSystemObjectList() = default;

RestoreSpec* DccSystemObjectList::specAt(size_t i) const { return i < entries_.size() ? entries_[i]->spec : nullptr; }

// Builds the entry aside and appends it only after the system-state layer has prepared and
// accepted it, so a refused object leaves the list as it was.
int DccSystemObjectList::addSystemObject(RestObj* obj, const qsChar* objName, const fileSpec* spec,
                                         const Attrib* attrib, uint32_t groupLo, uint32_t groupHi) {
  const uint32_t kind = static_cast<uint32_t>(psSysObjTypeByName(objName));
  if (TF_SYSTEMOBJECT.set && static_cast<uint32_t>(TF_SYSTEMOBJECT.value) != kind) return RC_OK;
  // The first object of a kind wins. The group ids of a later one are dropped too, so getGroupInfo
  // cannot find the request by them.
  for (const auto& e : entries_) {
    if (e->kind == kind) {
      TRACE(TR_RESTORE, "addSystemObject(): found duplicate (%8.8x)\n", kind);
      return RC_OK;
    }
  }
  auto e = std::unique_ptr<Entry>(new (std::nothrow) Entry);
  if (e == nullptr) return RC_NO_MEMORY;
  e->spec = new_RestoreSpec(-1);
  if (e->spec == nullptr) return RC_NO_MEMORY;
  e->kind = kind;
  if (rsSetSysObjSpecType(e->spec, kind, 1) != 0 || rsSetFileSpecs(e->spec, spec, nullptr) != 0)
    return RC_NO_MEMORY;
  if (attrib != nullptr && e->spec->ext != nullptr) *e->spec->ext = *attrib;
  // The check runs only on a request that was prepared without error.
  int rc = gServices.prepareObjectForRestore(obj, e->spec);
  if (rc == RC_OK) rc = gServices.checkObject(obj, e->spec);
  if (rc != RC_OK) return rc;
  e->spec->replaceOnReboot = 1;
  e->groupLo = groupLo;
  e->groupHi = groupHi;
  entries_.push_back(std::move(e));
  TRACE(TR_RESTORE, "addSystemObject(): added (%#8.8x)\n", kind);
  return RC_OK;
}

// Works in three steps: get the shared requestor, find or make the file space's entry, then
// register this object's component with it. A failure in the last step leaves the new entry in the
// list, without the component.
int DccSystemObjectList::addVssObject(RestObj* obj, const qsChar* fs, const qsChar* hlIn, const qsChar* ll,
                                      const rsVssObjectInfo& info, const fileSpec* spec, uint32_t groupLo,
                                      uint32_t groupHi) {
  static const char* const kFn = "addVssObject";
  std::u16string hl = textOf(hlIn);
  TRACEW(TR_RESTORE, u"%s(): Enter fs:'%s' hl:'%s' ll:'%s'\n", u"addVssObject", textOf(fs).c_str(), hl.c_str(),
         textOf(ll).c_str());
  // One trailing backslash is cut, so the exact comparison below and the VSS calls see the name
  // without it.
  if (!hl.empty() && hl.back() == u'\\') hl.pop_back();
  // The comparison starts behind the leading backslash and covers 12 characters, so anything
  // beginning with \BACKUP_STATE is skipped, while \VSS_METADATA must match in full. Start 0 for
  // an empty name matters: position 1 would lie beyond its end and compare would throw.
  if (hl.compare(hl.empty() ? 0 : 1, 12, u"BACKUP_STATE") == 0 || hl == u"\\VSS_METADATA") return RC_OK;
  DccRestoreController* c = obj != nullptr ? obj->controller : nullptr;
  // One requestor serves all file spaces. It is kept by the controller, or by the list when there
  // is none, and is stored only after a successful start, so after a failure the next object tries
  // again.
  void* requestor = c != nullptr ? c->vssRequestor() : requestor_;
  if (requestor == nullptr) {
    TRACE(TR_RESTORE, "%s(): Initialize VSS requestor...\n", kFn);
    const int rc = gServices.vssInitRequestor(4, &requestor);
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "%s(): vssInitRequestor() failed, rc='%d'\n", kFn, rc);
      return rc;
    }
    if (c != nullptr) c->setVssRequestor(requestor);
    else requestor_ = requestor;
  }
  Entry* e = nullptr;
  for (const auto& x : entries_)
    if (x->kind == 0 && equalNoCase(x->serverFsName, textOf(fs))) e = x.get();
  if (e == nullptr) {
    auto n = std::unique_ptr<Entry>(new (std::nothrow) Entry);
    if (n == nullptr || (n->spec = new_RestoreSpec(-1)) == nullptr) return RC_NO_MEMORY;
    if (rsInitSpec(n->spec, obj != nullptr ? obj->sessP : nullptr, spec, nullptr, RS_FUNC_VSS, 1) != 0)
      return RC_NO_MEMORY;
    n->spec->serverFsName = mpStrDup(n->spec->pool, textOf(fs).c_str());
    n->spec->specType = RS_SEL_VSS_COMPONENTS;
    n->spec->vssRequestor = requestor;
    n->serverFsName = textOf(fs);
    n->requestor = requestor;
    // The ids of the first object seen for this file space, which getGroupInfo searches; later
    // objects keep theirs only in their component.
    n->groupLo = groupLo;
    n->groupHi = groupHi;
    const int rc = gServices.vssCreateRestRequestStr(fs, hl.c_str(), ll, info.id32, info.id24, groupLo, groupHi,
                                                     &n->requestStr);
    if (rc != RC_OK) return rc;
    n->backupTime = info.backupTime;
    // The raw pointer is taken before the move. It stays valid when the vector grows, since only
    // the unique_ptr moves and not the entry.
    e = n.get();
    entries_.push_back(std::move(n));
    TRACEW(TR_RESTORE, u"addVssObject(): added restore spec to systemObjectList for fs '%s'\n", textOf(fs).c_str());
  }
  rsVssComponent comp;
  int rc = gServices.vssParseCompGroupName(fs, hl.c_str(), ll, &comp);
  if (rc != RC_OK) return rc;
  // A name that yields no component is no error; there is just nothing to register.
  if (comp.name.empty()) return RC_OK;
  TRACEW(TR_RESTORE, u"%s(): Register for restore writer='%s' component='%s'\n", u"addVssObject",
         comp.writer.c_str(), comp.name.c_str());
  comp.groupLo = groupLo;
  comp.groupHi = groupHi;
  // Tests the combined mask 0x28: flags of 0x08 or 0x20 give true, 0x40 alone gives false.
  comp.ownList = (comp.flags & (RS_SYSSTATE_REGISTRY | RS_SYSSTATE_OWN_LIST)) != 0;
  int already = 0;
  rc = gServices.vssRegisterComponent(e->requestor, &comp, &already);
  if (rc != RC_OK) return rc;
  // The flags of all components are gathered in the request, from which startVssRequest and
  // postRestore choose their steps.
  e->spec->sysStateFlags |= comp.flags;
  TRACEW(TR_RESTORE,
         already ? u"%s(): Component name '%s' caption '%s' already registered to the requestor's restore list\n"
                 : u"%s(): Added component name '%s' caption '%s' to vssReqList.\n",
         u"addVssObject", comp.name.c_str(), comp.caption.c_str());
  // Done also for a component the requestor already had, so an id can occur more than once here.
  e->components.push_back(std::move(comp));
  return RC_OK;
}

// The first failing step ends the call and the steps already done are not undone. A file space
// without an entry gives 0.
int DccSystemObjectList::startVssRequest(RestObj* obj, RestoreSpec* current, const qsChar* fs) {
  static const char* const kFn = "startVssRequest";
  int rc = RC_OK;
  for (const auto& e : entries_) {
    if (e->kind != 0 || !equalNoCase(e->serverFsName, textOf(fs))) continue;
    const uint32_t flags = e->spec->sysStateFlags;
    // Protected renames and SYSVOL are prepared before the requestor is started on the restore.
    if ((flags & RS_SYSSTATE_PROTECTED_FILES) != 0 && (rc = gServices.setProtectedRenames(e->spec)) != RC_OK) return rc;
    if ((flags & RS_SYSSTATE_SYSVOL) != 0 && (rc = gServices.initSysvolForRestore(e->spec)) != RC_OK) return rc;
    // Where the backup documents are: for a backup set's restore the part
    // of the status record's source after its fourth backslash.
    std::u16string location;
    if (current != nullptr && current->func == RS_FUNC_OBJSET_NQR && obj != nullptr && obj->statusInfo != nullptr) {
      // For \\srv\c$\dir\set the four searches stop at positions 0, 1, 5 and 8, leaving at = 9;
      // the next backslash is at 12, so location is "dir". With fewer than four backslashes it
      // stays empty, and without a fifth it runs to the end of the text.
      const std::u16string src = textOf(obj->statusInfo->srcFs) + textOf(obj->statusInfo->srcHl);
      size_t at = 0;
      for (int n = 0; n < 4 && at != std::u16string::npos; ++n) {
        at = src.find(u'\\', at);
        if (at != std::u16string::npos) ++at;
      }
      if (at != std::u16string::npos) location = src.substr(at, src.find(u'\\', at) - at);
    }
    // The order from here on is fixed: the backup documents are loaded first, the restore is
    // initialized with them, the writers are checked, and the pre-restore step comes last, before
    // file data is written.
    if ((rc = gServices.vssRestoreXmlFromLocal(e->requestor, e->requestStr, location.c_str())) != RC_OK) return rc;
    TRACE(TR_RESTORE, "%s(): Calling vssInitRestore()\n", kFn);
    const int asr = obj != nullptr && obj->sessP != nullptr && obj->sessP->options != nullptr ? obj->sessP->options->v.asrmode : 0;
    if ((rc = gServices.vssInitRestore(e->requestor, e->backupTime.c_str(), asr, 1)) != RC_OK) return rc;
    if ((rc = gServices.verifyWritersOkForRestore(e->requestor)) != RC_OK) return rc;
    TRACE(TR_RESTORE, "%s(): Calling vssPreRestore()\n", kFn);
    if ((rc = gServices.vssPreRestore(e->requestor)) != RC_OK) return rc;
  }
  return rc;
}

// Both halves must match, and the first such entry is taken. The request stays owned by the list.
int DccSystemObjectList::getGroupInfo(uint32_t groupLo, uint32_t groupHi, RestoreSpec** out) const {
  for (const auto& e : entries_) {
    if (e->groupLo == groupLo && e->groupHi == groupHi) {
      TRACE(TR_RESTORE, "getGroupInfo(): found group leader (%8.8x)\n", e->spec->specType);
      *out = e->spec;
      return 0;
    }
  }
  TRACE(TR_RESTORE, "getGroupInfo(): could not find group leader for (%8.8x %8.8x)\n", groupHi, groupLo);
  return -1;
}

// Goes through all entries first and leaves the registry to the end. Outcomes of system objects go
// into the reboot status and not into the return value; a legacy writer's error returns at once,
// so the remaining entries and the registry step are not reached.
int DccSystemObjectList::postRestore(RestObj* obj) {
  Entry* registryLeader = nullptr;
  Entry* deferred = nullptr;
  for (const auto& e : entries_) {
    if (e->spec->specType == RS_SEL_VSS_COMPONENTS) {
      if ((e->spec->sysStateFlags & RS_SYSSTATE_REGISTRY) != 0) registryLeader = e.get();
      // The constant is a mask of three bits, so one is enough: 0x20 or 0x40 alone qualifies, 0x08
      // alone does not.
      if ((e->spec->sysStateFlags & RS_SYSSTATE_LEGACY) != 0) {
        const int rc = gServices.handleLegacyRestore(obj, e->spec);
        if (rc != RC_OK) return rc;
      }
      continue;
    }
    const int outcome = gServices.systemObjectPostRestore(obj, e->spec);
    if (outcome == RS_POSTRESTORE_DEFERRED) {
      // The first deferred object is remembered; its outcome is not recorded here, as the registry
      // step below supplies one.
      if (deferred == nullptr) deferred = e.get();
      continue;
    }
    record(obj, outcome);
  }
  // At most one registry step runs: merging for a VSS registry component takes precedence over
  // replacing it for a deferred system object.
  if (registryLeader != nullptr) {
    record(obj, gServices.handleMergeRegistry(obj, registryLeader->spec));
  } else if (deferred != nullptr) {
    record(obj, gServices.replaceRegistry(obj, deferred->spec));
  }
  return RC_OK;
}

// The result points into the entry's component vector, so a later addVssObject for the same file
// space can invalidate it.
const rsVssComponent* DccSystemObjectList::findComponent(const qsChar* fs, uint32_t idLo, uint32_t idHi) const {
  // The high half is widened before the shift: idHi 1 and idLo 2 give 0x100000002.
  const uint64_t id = uint64_t{idHi} << 32 | idLo;
  const rsVssComponent* found = nullptr;
  for (const auto& e : entries_) {
    if (e->kind != 0 || !equalNoCase(e->serverFsName, textOf(fs))) continue;
    for (const rsVssComponent& c : e->components)
      if (c.id == id) found = &c;
  }
  return found;
}

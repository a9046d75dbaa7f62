// The file layer's side of the include-exclude preview (ie_preview_services.h).
#include "fileio/scan/ie_preview_services.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "common/string/char_funcs.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/scan/dir_read.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_state.h"
#include "options/ie_list.h"
#include "options/ie_preview.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"
#include "session/core/func_map.h"

namespace {

// Pool increment of a scan's lists, in kilobytes.
constexpr int32_t kListPoolKb = 64;

// Binds entries with the policy set's rules and keeps each one's class by
// the full name it was bound under.
class PreviewBinder : public fioIeObject {
 public:
  PreviewBinder(PolicySetObj* policySet, ieListSet* statements)
      : policySet_(policySet), statements_(statements) {}

  ieListSet* statements() override { return statements_; }
  void bindDir(const qsChar* path, Attrib* attrib, int32_t operationKind,
               int32_t systemObjectType) override {
    pbBindEntry e = entryOf(*attrib);
    pbBindDirObject(policySet_, path, &e, operationKind, static_cast<uint32_t>(systemObjectType));
    keep(path, attrib, e);
  }
  void bindFile(const qsChar* path, Attrib* attrib, int32_t operationKind,
                int32_t systemObjectType) override {
    pbBindEntry e = entryOf(*attrib);
    pbFileBind(policySet_, path, &e, operationKind, static_cast<uint32_t>(systemObjectType), 0);
    keep(path, attrib, e);
  }
  // The preview writes nothing to the audit log.
  int level() override { return 0; }

  // The name of the class the entry of that full name was bound to; empty
  // when none.
  std::u16string className(const std::u16string& path) const {
    auto it = classes_.find(path);
    return it != classes_.end() && it->second != nullptr && it->second->name != nullptr
               ? std::u16string(it->second->name)
               : std::u16string();
  }

 private:
  // What the binding reads of an entry: its attribute flags are the type
  // word (kind and subtype, the virtual-file-system bits).
  static pbBindEntry entryOf(const Attrib& a) {
    pbBindEntry e{};
    e.fsType = a.fs;
    e.attr.size = a.fileSize;
    e.attr.attrFlags = a.type;
    return e;
  }
  void keep(const qsChar* path, Attrib* attrib, const pbBindEntry& e) {
    attrib->attrFlags = (attrib->attrFlags & ~uint32_t{PB_STATE_MASK}) | pbState(e.state);
    classes_[path] = e.attr.mc;
  }

  PolicySetObj* policySet_;
  ieListSet* statements_;
  std::unordered_map<std::u16string, const psMgmtClass*> classes_;
};

// A fileSpec record of file space and directory for "X:\dir" or
// "\\host\share\dir"; null for another form or without memory.
fileSpec* dirSpec(const std::u16string& dir) {
  size_t fsEnd = std::u16string::npos;
  if (dir.size() >= 2 && dir[1] == u':' && WCharIsAlpha(dir[0])) {
    fsEnd = 2;
  } else if (dir.size() > 2 && dir[0] == u'\\' && dir[1] == u'\\') {
    const size_t host = dir.find(u'\\', 2);
    if (host != std::u16string::npos && host > 2 && host + 1 < dir.size() && dir[host + 1] != u'\\')
      fsEnd = dir.find(u'\\', host + 1);
    if (host != std::u16string::npos && fsEnd == std::u16string::npos && host + 1 < dir.size())
      fsEnd = dir.size();
  }
  if (fsEnd == std::u16string::npos) return nullptr;
  std::u16string hl = dir.substr(fsEnd);
  // The root is the file space alone, so that entries get one delimiter.
  while (!hl.empty() && hl.back() == u'\\') hl.pop_back();
  return fmNewFileSpec(dir.substr(0, fsEnd).c_str(), hl.c_str(), u"");
}

int isDirExcluded(optStruct* opt, const qsChar* dir) {
  PreviewBinder statements(nullptr, opt != nullptr ? mxGetIEListSet(opt) : nullptr);
  uint32_t flag = 0;
  return fioCheckDirEclude(&statements, dir, 0, 0, &flag) == 0 ? 1 : 0;
}

int pathCase(std::u16string* dir) {
  fileSpec* spec = dirSpec(*dir);
  if (spec == nullptr) return RC_INVALID_PARM;
  int rc = fioPathCase(spec);
  if (rc == RC_OK) *dir = std::u16string(spec->fs) + spec->hl;
  fmDeleteFileSpec(spec);
  return rc;
}

int bindDir(PolicySetObj* policySet, const qsChar* dir, int operationKind,
            std::u16string* className) {
  if (policySet == nullptr || dir == nullptr || className == nullptr) return RC_INVALID_PARM;
  pbBindEntry e{};
  pbBindDirObject(policySet, dir, &e, operationKind, PB_SYSOBJ_NONE);
  *className = e.attr.mc != nullptr && e.attr.mc->name != nullptr ? e.attr.mc->name : u"";
  return RC_OK;
}

// The preview's entries of one list, those whose names pass the filter.
// An entry the scan could not look at and has no name for is passed over.
void takeList(const fioDirEntry* head, const std::u16string& dirPath, qsChar delim,
              const PreviewBinder& binder, const qsChar* nameFilter,
              std::vector<prevEntry>* out) {
  const int caseFlag = fioNameIsCaseSensitive((dirPath + delim + u"*").c_str()) ? 1 : 0;
  out->clear();
  for (const fioDirEntry* e = head; e != nullptr; e = e->next) {
    if (e->name[0] == 0 || !prevNameFilter(e->name, nameFilter, caseFlag)) continue;
    prevEntry p;
    p.name = e->name;
    p.fullName = dirPath + delim + p.name;
    p.size = e->attrib.fileSize;
    p.isDir = (e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
    p.stateWord = e->attrib.attrFlags & PB_STATE_MASK;
    p.className = binder.className(p.fullName);
    p.skip = (e->entryFlags & (FIO_ENTRY_NOT_ACCESSIBLE | FIO_ENTRY_DAMAGED)) != 0 ||
             (e->attrib.type & FIO_ENTRY_TYPE_LOOPED) == FIO_ENTRY_TYPE_LOOPED;
    p.dfsJunction = e->attrib.dep.bMSDfsJunction != 0;
    p.mountPoint = e->attrib.dep.bVolMountPoint != 0;
    out->push_back(std::move(p));
  }
}

// Name parts are the scan's own (up to 255 characters): nameChars sizes
// buffers this layer does not have.
int getDirEntries(Sess*, const prevRequest* request, const qsChar* dir, const qsChar* nameFilter,
                  int operationKind, size_t /*nameChars*/, std::vector<prevEntry>* dirs,
                  std::vector<prevEntry>* files) {
  if (request == nullptr || request->policySet == nullptr || dir == nullptr || dirs == nullptr ||
      files == nullptr)
    return RC_INVALID_PARM;
  fileSpec* spec = dirSpec(dir);
  if (spec == nullptr) return RC_INVALID_PARM;
  PreviewBinder binder(request->policySet,
                       request->options != nullptr ? mxGetIEListSet(request->options) : nullptr);
  const int dirPool = MP_CREATE(kListPoolKb);
  const int objPool = MP_CREATE(kListPoolKb);
  int rc = RC_NO_MEMORY;
  if (dirPool >= 0 && objPool >= 0) {
    fioDirEntry* dirHead = nullptr;
    fioDirEntry* objHead = nullptr;
    fioDirData d = fioWholeDirRequest(spec, dirPool, objPool, &dirHead, &objHead);
    d.ieObject = &binder;
    d.operationKind = operationKind;
    d.bKeepExcludedDirs = 1;
    rc = fioGetDirEntries(&d);
    // The read gave the record its resolved names: the entries' full names
    // are the ones the binding saw.
    const qsChar* path = fmGetPathName(spec);
    if (rc == RC_OK && path == nullptr) rc = RC_NO_MEMORY;
    if (rc == RC_OK) {
      takeList(dirHead, path, spec->dirDelim, binder, nameFilter, dirs);
      takeList(objHead, path, spec->dirDelim, binder, nameFilter, files);
    }
  }
  if (dirPool >= 0) MP_DESTROY(dirPool);
  if (objPool >= 0) MP_DESTROY(objPool);
  fmDeleteFileSpec(spec);
  return rc;
}

int serverHasFunction(Sess* session, int bit) {
  return session != nullptr ? sessTestFuncMap(session, bit) : 0;
}

int caseSensitive(const qsChar* dir) {
  return dir != nullptr ? fioNameIsCaseSensitive((std::u16string(dir) + u"\\*").c_str()) : fioFsIsCaseSensitive();
}

}  // namespace

const prevServices& fioPreviewServices() {
  static const prevServices services = [] {
    prevServices s;
    s.isDirExcluded = isDirExcluded;
    s.pathCase = pathCase;
    s.bindDir = bindDir;
    s.getDirEntries = getDirEntries;
    s.serverHasFunction = serverHasFunction;
    s.caseSensitive = caseSensitive;
    return s;
  }();
  return services;
}

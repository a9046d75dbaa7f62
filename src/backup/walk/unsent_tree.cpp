// Reporting what lies below a directory the walk cannot enter.
#include "backup/walk/unsent_tree.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_item.h"
#include "backup/walk/compare.h"
#include "backup/walk/incr_walk.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/walk_binder.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_source.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "operation/progress/tasklet_status.h"
#include "options/pb_bind.h"
#include "platform/uc_file.h"
#include "session/core/sess.h"

namespace {

// One directory still to be read: its Linux path, its (device, inode) and
// its client names: below the request's directory (its delimiter first),
// and the full name the include-exclude statements judge.
struct Pending {
  std::string linux;
  std::pair<uint64_t, uint64_t> id;
  std::u16string rel;
  std::u16string path;  // fmGetPathName's form
};

// Reports between two fresh copies of the request's fileSpec (each low-level
// name set takes room in the copy's pool until the copy goes).
constexpr int kReportsPerSpec = 256;

class TreeReport {
 public:
  TreeReport(baRequestCtx* ctx, backupSpec* request, int32_t operationKind, int rc)
      : ctx_(ctx),
        request_(request),
        kind_(operationKind),
        rc_(rc),
        binder_(ctx->sess != nullptr ? ctx->sess->policySet : nullptr),
        delim_(request->fileSpecP->dirDelim != 0 ? request->fileSpecP->dirDelim : u'\\') {}
  ~TreeReport() {
    if (work_ != nullptr) fmDeleteFileSpec(work_);
  }
  TreeReport(const TreeReport&) = delete;
  TreeReport& operator=(const TreeReport&) = delete;

  int run(const std::u16string& name) {
    fileSpec* spec = request_->fileSpecP;
    work_ = fmFileSpecDup(spec);
    if (work_ == nullptr) return RC_NO_MEMORY;
    const qsChar* access = fmGetAccessPathName(spec);
    const qsChar* path = fmGetPathName(spec);
    if (access == nullptr || path == nullptr) return RC_NO_MEMORY;
    Pending top;
    if (host::clientPathToLinux(std::u16string(access) + name, &top.linux) != 0) return RC_OK;
    struct stat st {};
    if (host::fileSystem().lstat(top.linux, &st) != 0 || !S_ISDIR(st.st_mode)) return RC_OK;
    top.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    read_.insert(top.id);
    top.rel = name;
    top.path = std::u16string(path) + name;
    std::vector<Pending> stack;
    stack.push_back(std::move(top));
    while (!stack.empty()) {
      Pending dir = std::move(stack.back());
      stack.pop_back();
      std::vector<Pending> below;
      if (const int answer = reportDirectory(dir, &below); answer != RC_OK) return answer;
      // The first subdirectory is read next: depth first, in the order met.
      for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(std::move(*it));
    }
    return RC_OK;
  }

 private:
  // Reports the entries of one directory; its subdirectories go to *below.
  int reportDirectory(const Pending& dir, std::vector<Pending>* below) {
    std::unique_ptr<host::DirHandle> handle;
    if (const uint32_t err = host::fileSystem().openDirHandle(dir.linux, &handle); err != 0) {
      TRACE(TR_INCR, "baReportTreeNotSent(): %s not read, error %u\n", dir.linux.c_str(), err);
      return RC_OK;
    }
    std::vector<std::string> names;
    for (std::string raw; handle->next(&raw) == 0;) names.push_back(raw);
    std::sort(names.begin(), names.end());
    ucEntryFacts facts{};
    for (const std::string& raw : names) {
      if (ucGetEntryFacts(*handle, raw, &facts) != 0) continue;  // gone meanwhile
      const std::u16string entryPath = dir.path + delim_ + facts.wideName;
      const bool isDir = S_ISDIR(facts.st.st_mode);
      Attrib a{};
      fioInitAttrib(work_, &a);
      a.type = isDir ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE;
      if (isDir) {
        uint32_t flag = 0;
        if (fioCheckDirEclude(&binder_, entryPath.c_str(), 0, request_->fileSpecP->systemObjectType, &flag) == 0)
          continue;
      } else {
        binder_.bindFile(entryPath.c_str(), &a, kind_, request_->fileSpecP->systemObjectType);
        if (pbIsExcludedState(pbState(a.attrFlags))) continue;
      }
      if (const int answer = report(dir.rel + delim_ + facts.wideName, a); answer != RC_OK) return answer;
      if (!isDir) continue;
      const std::pair<uint64_t, uint64_t> id{static_cast<uint64_t>(facts.st.st_dev),
                                             static_cast<uint64_t>(facts.st.st_ino)};
      if (!read_.insert(id).second) continue;
      below->push_back(Pending{dir.linux + "/" + raw, id, dir.rel + delim_ + facts.wideName, entryPath});
    }
    return RC_OK;
  }

  // One object, examined and failed. Its name below the request's
  // directory goes whole into the low-level name: a high-level name has a
  // limit that such a path may pass.
  int report(const std::u16string& rel, const Attrib& a) {
    if (++reports_ % kReportsPerSpec == 0) {
      fmDeleteFileSpec(work_);
      work_ = fmFileSpecDup(request_->fileSpecP);
      if (work_ == nullptr) return RC_NO_MEMORY;
    }
    if (const int rc = fmSetLlCounted(work_, rel.data(), rel.size()); rc != RC_OK) return rc;
    TBTxn item{};
    item.objName = work_;
    item.attrib = a;
    if (const int answer = baReport(ctx_, BCB_PROCESSED, &item); answer != RC_GO_ON) return answer;
    baCheckSessionAlive(ctx_);
    const int answer = baReportObject(ctx_, BCB_FAILED, work_, &a, rc_);
    baCountFailure(ctx_);
    return answer == RC_GO_ON ? RC_OK : answer;
  }

  baRequestCtx* ctx_;
  backupSpec* request_;
  int32_t kind_;
  int rc_;
  baWalkBinder binder_;
  qsChar delim_;
  fileSpec* work_ = nullptr;
  int reports_ = 0;
  // The directories met so far: one met again (a loop through a bind
  // mount) is not read twice.
  std::set<std::pair<uint64_t, uint64_t>> read_;
};

}  // namespace

bool baIsTooLong(const fioDirEntry* entry) {
  return entry != nullptr && (entry->attrib.type & BA_PROBLEM_MASK) == BA_PROBLEM_TOO_LONG;
}

int baReportTreeNotSent(baRequestCtx* ctx, backupSpec* request, const std::u16string& name,
                        int32_t operationKind, int rc) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  TRACEW(TR_INCR, u"baReportTreeNotSent(): everything below %s%s%s is not backed up (rc %d)\n",
         request->fileSpecP->fs, request->fileSpecP->hl, name.c_str(), rc);
  TreeReport report(ctx, request, operationKind, rc);
  return report.run(name);
}

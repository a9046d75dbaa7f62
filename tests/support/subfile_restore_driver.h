// A stand-in for the restore engine's side of the subfile restore list: it
// makes the engine's calls in the engine's order (add the pairs, set the
// mode, sort, find each arriving object, redirect it with calculatePath,
// write its data where the spec then points, mark it received, rebuild and
// place a completed pair, clean up at the end of the request) and records
// what the engine would report: each failed pair with its code, each
// missing component the list reports through the status callback.
//
// Header-only: it links with the suites that link the cache library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache/subfile/subfile_restore_list.h"
#include "common/util/linked_list.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "platform/uc_file.h"

namespace qeltest {

// What the engine writes for an arriving object besides its data: the
// delta object is restored with the file's times and attributes.
struct SubfileObjectMeta {
  bool set = false;
  int64_t mtimeNs = 0;
  uint32_t attributes = 0;
};

class SubfileRestoreDriver {
 public:
  struct Report {
    int kind;            // 41 a missing component (cleanUp), 4 a failed pair (the engine)
    std::string name;    // the final path reported
    int rc;
  };
  using Meta = SubfileObjectMeta;

  SubfileRestoreDriver() : list_(new_dcListObj()) {
    ctx_.statusCallback = &SubfileRestoreDriver::onStatus;
    ctx_.user = this;
  }
  ~SubfileRestoreDriver() { delete_dcListObj(list_); }
  SubfileRestoreDriver(const SubfileRestoreDriver&) = delete;
  SubfileRestoreDriver& operator=(const SubfileRestoreDriver&) = delete;

  dcListObj* list() { return list_; }
  const std::vector<Report>& reports() const { return reports_; }

  // Classic restore, while the restore list is built: the delta of a pair.
  int addPair(uint64_t deltaId, uint64_t baseId, std::vector<uint32_t> order = {},
              const Attrib* attrib = nullptr) {
    dcRestoreEntry e{deltaId, baseId, {0, 0, 0, 0, 0}};
    for (size_t k = 0; k < order.size() && k < 5; ++k) e.baseRestoreOrder[k] = order[k];
    Attrib plain{};
    return list_->addListItem(list_, &e, attrib != nullptr ? attrib : &plain, 0, 0);
  }
  // Classic restore, before the list is processed: mode 1 and the sort.
  void startClassic() {
    list_->restoreMode = DC_RESTORE_MODE_CLASSIC;
    if (list_->itemList->count(list_->itemList) > 1)
      list_->itemList->sort(list_->itemList, list_->compareRestoreOrder, nullptr);
  }
  // No-query restore: mode 2, the working directory (a saved one with
  // restart), and then each announced pair by its base id.
  int startNoQuery(const qsChar* reconDir, bool restart) {
    list_->restoreMode = DC_RESTORE_MODE_NO_QUERY;
    list_->restartFlag = restart ? 1 : 0;
    return reconDir != nullptr ? list_->setListObjReconDir(list_, reconDir) : 0;
  }
  dcListItem* announce(uint64_t baseId) {
    dcListItem* item = list_->findListItemByBase(list_, &baseId);
    if (item == nullptr)
      item = list_->addListItemNQR(list_, static_cast<uint32_t>(baseId),
                                   static_cast<uint32_t>(baseId >> 32));
    return item;
  }
  // The no-query restore's end: the keep flag.
  void endNoQuery() { list_->keepFlag = 1; }

  // An arriving object of id whose destination is spec (the classic
  // restore finds its item by the id): when it belongs to a pair it is
  // delivered. Answers the rc the engine reports for the pair (0 also for
  // an object that is no component), and *component whether it was one.
  int arrive(uint64_t id, fileSpec* spec, const std::string& data, const Meta& meta = {},
             bool* component = nullptr, uint32_t baseMark = 0) {
    if (component != nullptr) *component = false;
    if (list_->itemList->isEmpty(list_->itemList)) return 0;
    int which = DC_WHICH_NONE;
    dcListItem* item = list_->findListItem(list_, static_cast<uint32_t>(id),
                                           static_cast<uint32_t>(id >> 32), &which);
    if (item == nullptr || item->done) return 0;
    if (component != nullptr) *component = true;
    return deliver(item, which, spec, data, meta, baseMark);
  }
  // A component of item (the no-query restore keeps the announced item as
  // the current one): redirected, written where the spec then points,
  // marked received; a pair it completes is rebuilt and placed.
  int deliver(dcListItem* item, int which, fileSpec* spec, const std::string& data,
              const Meta& meta = {}, uint32_t baseMark = 0) {
    lastCalculateRc_ = list_->calculatePath(list_, item, spec, which);
    // The engine writes the data where the spec now points (a failure
    // there shows later as a missing component).
    std::string path;
    if (ucLinuxPath(fmGetFullName(spec), &path) == 0 &&
        host::replaceFileContents(path, data) == 0 && meta.set) {
      uc_SetFileAttributes(fmGetFullName(spec), meta.attributes, nullptr);
      host::fileSystem().setTimes(path, meta.mtimeNs, meta.mtimeNs, true);
    }
    list_->setListItemReceived(list_, item, which, 1, baseMark);
    if (!item->bothReceived) return 0;
    if (beforeRebuild) beforeRebuild();
    int rc = list_->reconstructDeltaBase(list_, item);
    if (rc == 0) rc = list_->renameToFinalLocation(list_, item);
    if (rc != 0)
      reports_.push_back({4, item->finalPath ? host::toUtf8(item->finalPath) : "", rc});
    return rc;
  }
  // Runs once both components are written, just before the rebuild.
  std::function<void()> beforeRebuild;
  int lastCalculateRc() const { return lastCalculateRc_; }

  // The end of a request: cleanUp and destroyMemPool, except for a
  // no-query restore that keeps its files for a resumed run.
  int endRequest() {
    if (list_->restoreMode == DC_RESTORE_MODE_NO_QUERY && list_->keepFlag) return 0;
    int rc = list_->cleanUp(&ctx_, list_);
    list_->destroyMemPool(list_);
    return rc;
  }

 private:
  static int onStatus(void* user, int kind, const qsChar* name, int rc) {
    auto* self = static_cast<SubfileRestoreDriver*>(user);
    self->reports_.push_back({kind, name != nullptr ? host::toUtf8(name) : "", rc});
    return 140;
  }

  dcListObj* list_;
  dcRestoreCtx ctx_;
  std::vector<Report> reports_;
  int lastCalculateRc_ = 0;
};

}  // namespace qeltest

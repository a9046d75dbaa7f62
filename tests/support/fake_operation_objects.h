// Fakes of the objects the backup engine's operation lists drive: an image
// object and a NAS object with scripted answers, a groupware driver that
// answers each database name in turn and leaves a text, and a process
// watch. Installed as the engine's operation services for the object's
// lifetime; each records what it was handed.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "backup/txn/txn_operation.h"
#include "common/util/rc.h"

namespace qeltest {

class FakeOperationObjects {
 public:
  FakeOperationObjects() {
    instance() = this;
    baOperationServices s;
    s.imageCreate = [](Sess*, const qsChar*, void** image) -> int {
      FakeOperationObjects* f = instance();
      if (f->imageCreateRc != RC_OK) return f->imageCreateRc;
      *image = &f->image;
      return 0;
    };
    s.imageSelective = [](void*, const baOperationRun* run, int32_t retry) {
      FakeOperationObjects* f = instance();
      f->imageRuns.push_back(retry);
      f->lastItemType = run->item != nullptr ? run->item->type : 0;
      return next(&f->imageAnswers);
    };
    s.imageDelete = [](void*) { ++instance()->imageDeletes; };
    s.nasSetNames = [](void*, const qsChar* fs, const qsChar* hl, const qsChar* ll) -> int {
      instance()->nasNames = {fs, hl, ll};
      return 0;
    };
    s.nasSelective = [](void*, const baOperationRun* run) {
      FakeOperationObjects* f = instance();
      f->lastItemType = run->item != nullptr ? run->item->type : 0;
      return next(&f->nasAnswers);
    };
    s.nasClose = [](void*) { ++instance()->nasCloses; };
    s.nasDelete = [](void*) { ++instance()->nasDeletes; };
    s.talvSend = [](void*, const baOperationRun*, const qsChar* name, int32_t, int32_t, qsChar* message,
                    size_t chars, int32_t last) {
      FakeOperationObjects* f = instance();
      f->talvNames.push_back(std::u16string(name) + (last ? u"!" : u""));
      const std::u16string text = f->talvMessage;
      if (chars > text.size()) {
        std::copy(text.begin(), text.end(), message);
        message[text.size()] = 0;
      }
      return next(&f->talvAnswers);
    };
    s.monitorProcess = [](txnConCtx*, const baOperationRun* run) {
      FakeOperationObjects* f = instance();
      f->lastItemType = run->item != nullptr ? run->item->type : 0;
      return next(&f->monitorAnswers);
    };
    baRegisterOperationServices(&s);
  }
  ~FakeOperationObjects() {
    baRegisterOperationServices(nullptr);
    instance() = nullptr;
  }
  FakeOperationObjects(const FakeOperationObjects&) = delete;
  FakeOperationObjects& operator=(const FakeOperationObjects&) = delete;

  // Scripted answers, taken in turn (0 once used up).
  std::deque<int> imageAnswers, nasAnswers, talvAnswers, monitorAnswers;
  int imageCreateRc = RC_OK;
  std::u16string talvMessage;
  // What the fakes saw.
  std::vector<int32_t> imageRuns;  // the retry flag of each image run
  std::vector<std::u16string> nasNames, talvNames;  // a groupware name ends in "!" when it was the last
  int imageDeletes = 0, nasCloses = 0, nasDeletes = 0;
  int32_t lastItemType = 0;
  int image = 0, nas = 0, talv = 0;  // the objects' addresses

 private:
  static int next(std::deque<int>* answers) {
    if (answers->empty()) return RC_OK;
    const int rc = answers->front();
    answers->pop_front();
    return rc;
  }
  static FakeOperationObjects*& instance() {
    static FakeOperationObjects* p = nullptr;
    return p;
  }
};

}  // namespace qeltest

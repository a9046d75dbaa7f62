// A snapshot-difference database for tests: the test fills its entries and
// it is served to the backup engine through the snapshot layer's services
// (backup/walk/snapdiff_backup.h), as the snapshot layer serves its own. While
// one lives it is the registered database of every type-44 request.
//
// Its creation can be made to fail: the reasons are recorded on the
// request in order (the engine keeps the first) and the result returned.
//
// One at a time; the engine calls it from a producer thread while the test
// waits for the operation, so it needs no lock.
#pragma once

#include <string>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/walk/snapdiff_backup.h"

namespace qeltest {

class FakeSnapDiffDb {
 public:
  struct Entry {
    std::u16string path;  // below the file space: "\dir\name"
    uint8_t action = BA_SNAPDIFF_CREATE;
    uint8_t objectType = BA_SNAPDIFF_FILE;
    uint8_t flags = 0;
  };

  FakeSnapDiffDb() { install(); }
  // Registers the fake again, over what the client's start-up registered:
  // the database it makes is read and deleted only by its own entries.
  void install() {
    current() = this;
    baSnapDiffServices s;
    s.performSnapDiff = perform;
    s.query = query;
    s.closeAndDelete = closeAndDelete;
    baRegisterSnapDiffServices(&s);
  }
  ~FakeSnapDiffDb() {
    baRegisterSnapDiffServices(nullptr);
    current() = nullptr;
  }
  FakeSnapDiffDb(const FakeSnapDiffDb&) = delete;
  FakeSnapDiffDb& operator=(const FakeSnapDiffDb&) = delete;

  std::vector<Entry> entries;
  // The creation: the reasons recorded, then the result (0 or 652 give the
  // database).
  std::vector<std::u16string> reasons;
  int result = 0;
  // What the engine did with it.
  int created = 0, queried = 0, deleted = 0;

 private:
  static FakeSnapDiffDb*& current() {
    static FakeSnapDiffDb* c = nullptr;
    return c;
  }
  static int perform(baRequestCtx*, backupSpec* request, void** db) {
    FakeSnapDiffDb* f = current();
    *db = nullptr;
    for (const std::u16string& r : f->reasons) baSetSnapDiffReason(request, r.c_str());
    if (f->result != 0 && f->result != BA_SNAPDIFF_NO_SNAPSHOT) return f->result;
    ++f->created;
    *db = f;
    request->snapDiffDbPending = 1;
    return f->result;
  }
  static int query(void* db, baSnapDiffEntryFn fn, void* walkData) {
    auto* f = static_cast<FakeSnapDiffDb*>(db);
    ++f->queried;
    for (const Entry& e : f->entries) {
      const baSnapDiffEntry entry{e.action, e.objectType, e.flags};
      if (const int rc = fn(e.path.c_str(), &entry, walkData); rc != 0) return rc;
    }
    return 0;
  }
  static void closeAndDelete(void* db) { ++static_cast<FakeSnapDiffDb*>(db)->deleted; }
};

}  // namespace qeltest

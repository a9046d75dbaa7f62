// The entries of one directory with their facts gathered ahead of the
// scan: the scan's thread alone reads the names, in the system's order, a
// batch at a time, a few batches ahead; a thread of a small pool of the
// process looks at the entries of each batch (ucGetEntryFacts: the look,
// the listing of extended attributes and the reads it needs, through a
// descriptor of the directory of its own) while the scan works on the
// entries before them. The entries come out in the order read, each with
// the result its look gave, as a scan looking at one entry after another
// would have met them. The scan never waits long: an entry no thread has
// taken yet, or one whose thread is not done in a moment, is looked at by
// the scan's thread itself.
//
// Only for a handle whose looks may run on several threads at once
// (host::DirHandle::concurrentLooks); a handle that does not say so (the
// fault-injecting one of the tests, unless told) is read one entry after
// the other by the scan as before.
//
// Used by one thread at a time; different readers are independent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace host {
class DirHandle;
}
struct ucEntryFacts;

class fioEntriesAhead {
 public:
  // dir must outlive the reader; nothing is read before the first next().
  // xattrs: the looks list and read the entries' extended attributes
  // (ucGetEntryFacts).
  explicit fioEntriesAhead(host::DirHandle* dir, bool xattrs = true);
  // Waits for the threads still looking at entries of this directory.
  ~fioEntriesAhead();
  fioEntriesAhead(const fioEntriesAhead&) = delete;
  fioEntriesAhead& operator=(const fioEntriesAhead&) = delete;

  // The next entry: 0 with its name in *name, its facts swapped into
  // *facts (whose buffers serve a later entry) and the result of
  // ucGetEntryFacts in *factsErr; otherwise the error of the directory
  // read, 18 (kErrNoMoreFiles) at the end.
  uint32_t next(std::string* name, ucEntryFacts* facts, uint32_t* factsErr);

  struct Batch;

 private:
  class Pool;
  void fill(Batch* batch);
  void release(Batch* batch);
  bool ownPool();

  host::DirHandle* dir_;
  bool xattrs_;
  Pool* pool_ = nullptr;  // the process's threads that look (null: none to be had)
  uint32_t pid_ = 0;      // the process the reader started in
  std::unique_ptr<Batch> batches_[4];
  int current_ = 0;     // the batch being handed out
  int position_ = 0;    // the next entry of it
  bool started_ = false;
};

/*
 * Keeps the data of stored objects in pack files that several objects can share, and names each
 * piece by a text of pack, offset and length. A writer borrows a pack with lend, appends and syncs
 * through the lease, then returns it with keep or drop. New extents have to be named with retain
 * before keep, since a returned pack without named extents is deleted. One mutex guards the
 * records of named extents, lent packs and idle leases; a counter raised by open and close marks
 * leases that outlived their opening. Reading goes by directory and text alone, without that
 * state.
 */
#include "server_content_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "host/win_error.h"

namespace qelserver {

namespace {

constexpr char kPackPrefix[] = "pack-";
constexpr size_t kPackPrefixLength = sizeof kPackPrefix - 1;
// The bytes a pack gathers before it writes them (a write of a small
// object's data costs the system as much as one of 128 KiB; larger ones
// gain nothing), and that it takes before they are sent on to the disk.
constexpr size_t kGatherSize = 128 << 10;
constexpr uint64_t kWritebackStep = 1 << 20;

// The number of a pack's name, 0 for any other name.
uint64_t packNumber(const std::string& name) {
  // "pack-12" gives 12; "pack-" alone gives 0, and so does "pack-0", so 0 can stand for "not a
  // pack". At most 18 digits are taken, which keeps the sum below within 64 bits.
  if (name.compare(0, kPackPrefixLength, kPackPrefix) != 0 || name.size() == kPackPrefixLength ||
      name.size() > kPackPrefixLength + 18)
    return 0;
  uint64_t n = 0;
  for (size_t i = kPackPrefixLength; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(name[i] - '0');
  }
  return n;
}

// Reads the digits from from up to, but without, to. An empty range or another character fails and
// leaves *out alone. Even nineteen nines are below 2^64, so the length check rules out overflow.
bool parseNumber(const std::string& text, size_t from, size_t to, uint64_t* out) {
  if (from >= to || to - from > 19) return false;
  uint64_t n = 0;
  for (size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    n = n * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *out = n;
  return true;
}

}  // namespace

// Builds the text parseContent reads back: pack-3, offset 4096 and length 100 become
// "pack-3:4096:100".
std::string contentOf(const ContentExtent& e) {
  return e.pack + ":" + std::to_string(e.offset) + ":" + std::to_string(e.length);
}

// False means the text is no extent, which callers take as the plain name of a file of its own. A
// third colon fails too, as it falls into the range parsed as the length. *out changes only on
// success.
bool parseContent(const std::string& content, ContentExtent* out) {
  const size_t first = content.find(':');
  if (first == std::string::npos) return false;
  const size_t second = content.find(':', first + 1);
  if (second == std::string::npos) return false;
  ContentExtent e;
  e.pack = content.substr(0, first);
  if (packNumber(e.pack) == 0 || !parseNumber(content, first + 1, second, &e.offset) ||
      !parseNumber(content, second + 1, content.size(), &e.length))
    return false;
  *out = std::move(e);
  return true;
}

// ---- Writing --------------------------------------------------------------------------

uint32_t PackLease::append(const std::string& bytes) {
  if (broken_) return host::kErrInvalidHandle;
  // The count spans all leases of the store, and a refused append stays counted: with a limit of
  // 1000 and 900 taken, 200 more make 1100 and fail, and so does every append after it. fetch_add
  // returns the old count, hence the size is added again. A negative limit means none.
  if (store_ != nullptr && store_->diskFullAfter_ >= 0 &&
      store_->taken_.fetch_add(static_cast<int64_t>(bytes.size())) + static_cast<int64_t>(bytes.size()) >
          store_->diskFullAfter_) {
    broken_ = true;
    return host::kErrDiskFull;
  }
  if (gathered_.capacity() < kGatherSize) gathered_.reserve(kGatherSize);
  gathered_ += bytes;
  // end_ includes the gathered bytes, so it runs ahead of the file until the next flush.
  end_ += bytes.size();
  return gathered_.size() >= kGatherSize ? flush() : 0;
}

uint32_t PackLease::flush() {
  if (broken_) return host::kErrInvalidHandle;
  if (gathered_.empty()) return 0;
  if (const uint32_t rc = file_->writeAll(gathered_)) {
    broken_ = true;  // a part may be written: the pack is cut back to begin_
    return rc;
  }
  gathered_.clear();
  // What a transaction sends goes out to the disk while it sends more, so
  // that its commit's sync waits only for the last of it.
  if (writtenBack_ < begin_) writtenBack_ = begin_;
  // gathered_ is empty here, so end_ is what the file really holds. From begin_ 0 with flushes of
  // exactly 128 KiB, the eighth brings end_ to 1 MiB and starts the writeback of that range.
  if (end_ - writtenBack_ >= kWritebackStep) {
    file_->startWriteback(writtenBack_, end_ - writtenBack_);
    writtenBack_ = end_;
  }
  return 0;
}

uint32_t PackLease::sync() {
  if (const uint32_t rc = flush()) return rc;
  return file_->sync();
}

// Lends the idle pack that came back last, or creates a new one when none can be opened. The lease
// belongs to the caller until keep or drop takes it.
uint32_t ContentStore::lend(std::unique_ptr<PackLease>* out) {
  std::lock_guard<std::mutex> g(m_);
  host::FileSystem& fs = host::fileSystem();
  while (!idle_.empty()) {
    std::unique_ptr<PackLease> idle = std::move(idle_.back());
    idle_.pop_back();
    // Open only while lent: no pack stays open between transactions.
    if (fs.open(idle->path_, host::kOpenWrite, 0, &idle->file_) != 0 ||
        idle->file_->seek(static_cast<int64_t>(idle->end_), host::SeekFrom::kBegin, nullptr) != 0)
      continue;  // not lent again; what it holds stays
    // While the pack is listed here, trimLocked leaves it alone, so a release cannot cut off bytes
    // the lease is adding.
    lent_.insert(idle->pack_);
    idle->opening_ = opening_;
    idle->store_ = this;
    *out = std::move(idle);
    return 0;
  }
  auto lease = std::make_unique<PackLease>();
  // The number is used up even when the creation fails, so a later attempt does not meet the same
  // name again.
  lease->pack_ = kPackPrefix + std::to_string(nextPack_++);
  lease->path_ = pathOf(lease->pack_);
  uint32_t rc = fs.open(lease->path_, host::kOpenWrite | host::kOpenCreate | host::kOpenExclusive,
                        0600, &lease->file_);
  // The pack's name is durable before any extent of it is named.
  if (rc == 0 && (rc = fs.syncDir(dir_)) != 0) {
    lease->file_->close();
    fs.remove(lease->path_);
  }
  if (rc != 0) return rc;
  lease->opening_ = opening_;
  lease->store_ = this;
  lent_.insert(lease->pack_);
  *out = std::move(lease);
  return 0;
}

uint32_t ContentStore::damage(const std::string& content, uint64_t at) {
  ContentExtent e;
  if (!parseContent(content, &e) || e.length == 0) return static_cast<uint32_t>(-1);
  // An offset past the data falls on its last byte: 500 in an extent of 100 bytes becomes 99, so
  // the extents behind it stay untouched.
  if (at >= e.length) at = e.length - 1;
  std::unique_ptr<host::File> f;
  uint32_t rc = host::fileSystem().open(pathOf(e.pack), host::kOpenReadWrite, 0, &f);
  uint8_t b = 0;
  size_t n = 0;
  if (rc == 0) rc = f->pread(&b, 1, e.offset + at, &n);
  // Nothing read means the pack ends before this byte; writing there would make the file longer.
  if (rc == 0 && n != 1) rc = static_cast<uint32_t>(-1);
  b = static_cast<uint8_t>(~b);
  if (rc == 0) rc = f->pwrite(&b, 1, e.offset + at, &n);
  if (rc == 0) rc = f->sync();
  if (f != nullptr) f->close();
  return rc;
}

void ContentStore::keep(std::unique_ptr<PackLease> lease) {
  if (lease == nullptr) return;
  std::lock_guard<std::mutex> g(m_);
  // Kept after its sync, which wrote everything gathered.
  if (lease->flush() != 0) lease->broken_ = true;
  // What was appended now belongs to the pack: a drop by a later borrower cuts back to here and no
  // further.
  lease->begin_ = lease->end_;
  returnLocked(std::move(lease));
}

void ContentStore::drop(std::unique_ptr<PackLease> lease) {
  if (lease == nullptr) return;
  std::lock_guard<std::mutex> g(m_);
  lease->gathered_.clear();
  // Only a lease of the present opening may cut its pack, since a later open may have settled the
  // file already. With begin_ 4096 and end_ 10000, the file goes back to 4096 bytes; a successful
  // cut also clears broken_, so the pack can be lent again.
  if (lease->opening_ == opening_ && (lease->end_ != lease->begin_ || lease->broken_)) {
    if (lease->file_->truncate(lease->begin_) != 0 ||
        lease->file_->seek(static_cast<int64_t>(lease->begin_), host::SeekFrom::kBegin, nullptr) != 0) {
      // Bytes past the pack's last extent go at the next open.
      lease->broken_ = true;
    } else {
      lease->broken_ = false;
    }
    lease->end_ = lease->begin_;
  }
  returnLocked(std::move(lease));
}

// The caller holds m_. The lease ends in one of three ways: let go as stale, deleted with its
// pack, or closed and perhaps made idle.
void ContentStore::returnLocked(std::unique_ptr<PackLease> lease) {
  if (lease->opening_ != opening_) {
    // Lent before the store was closed: what it left is the next open's.
    lease->file_->close();
    // lent_ and live_ were filled anew since then and may hold a pack of the same name, so they
    // are not touched.
    return;
  }
  lent_.erase(lease->pack_);
  const auto live = live_.find(lease->pack_);
  if (live == live_.end() || live->second.empty()) {
    // Nothing of it is named: the pack goes.
    lease->file_->close();
    host::fileSystem().remove(lease->path_);
    if (live != live_.end()) live_.erase(live);
    return;
  }
  lease->file_->close();
  lease->file_.reset();
  // A broken or full pack is not lent again, but its file stays for the extents named in it.
  if (!lease->broken_ && lease->end_ < kPackLimit) idle_.push_back(std::move(lease));
}

// ---- Extents named and let go ---------------------------------------------------------

void ContentStore::retain(const std::string& content) {
  ContentExtent e;
  if (!parseContent(content, &e)) return;
  std::lock_guard<std::mutex> g(m_);
  // Entries are keyed by offset and not counted: an extent retained twice is gone after one
  // release.
  live_[e.pack][e.offset] = e.length;
}

void ContentStore::release(const std::string& content) {
  ContentExtent e;
  if (!parseContent(content, &e)) {
    // A file of the old layout (never a name with a separator).
    if (!content.empty() && content.find('/') == std::string::npos && content[0] != '.')
      host::fileSystem().remove(pathOf(content));
    return;
  }
  std::lock_guard<std::mutex> g(m_);
  const auto live = live_.find(e.pack);
  if (live == live_.end()) return;
  live->second.erase(e.offset);
  trimLocked(e.pack);
}

// Gives back space at the pack's end only; the caller holds m_. With extents 0:100, 100:50 and
// 150:30, releasing the last cuts the file to 150 bytes, while releasing the first leaves it at
// 180 with a gap.
void ContentStore::trimLocked(const std::string& pack) {
  if (lent_.count(pack) != 0) return;  // its lease settles it when it comes back
  host::FileSystem& fs = host::fileSystem();
  auto idle = std::find_if(idle_.begin(), idle_.end(),
                           [&](const std::unique_ptr<PackLease>& l) { return l->pack_ == pack; });
  const auto live = live_.find(pack);
  if (live == live_.end() || live->second.empty()) {
    if (idle != idle_.end()) idle_.erase(idle);
    fs.remove(pathOf(pack));
    if (live != live_.end()) live_.erase(live);
    return;
  }
  const uint64_t lastEnd = live->second.rbegin()->first + live->second.rbegin()->second;
  if (idle != idle_.end()) {
    PackLease& l = **idle;
    if (l.end_ <= lastEnd) return;
    if (fs.truncate(l.path_, lastEnd) != 0) {
      idle_.erase(idle);  // cut at the next open
      return;
    }
    // The next lend seeks to end_, so it has to follow the cut; the old value would leave a hole
    // in the file.
    l.begin_ = l.end_ = lastEnd;
    return;
  }
  // Without an idle lease, as for a full pack or one of an earlier opening, only the file itself
  // tells its length.
  struct stat st {};
  if (fs.stat(pathOf(pack), &st) == 0 && static_cast<uint64_t>(st.st_size) > lastEnd)
    fs.truncate(pathOf(pack), lastEnd);
}

// ---- Opening and closing --------------------------------------------------------------

int ContentStore::open(const std::string& dir, const std::vector<std::string>& named) {
  // close locks m_ itself, so it has to run before the lock is taken here. The list named must be
  // complete: files it does not account for are removed below.
  close();
  std::lock_guard<std::mutex> g(m_);
  host::FileSystem& fs = host::fileSystem();
  ++opening_;
  dir_ = dir;
  struct stat st {};
  if (fs.stat(dir_, &st) != 0 && fs.mkdir(dir_, 0700) != 0) return -1;
  std::set<std::string> plain;
  for (const std::string& content : named) {
    ContentExtent e;
    if (parseContent(content, &e)) live_[e.pack][e.offset] = e.length;
    else plain.insert(content);
  }
  std::unique_ptr<host::DirReader> reader;
  if (fs.openDir(dir_, &reader) != 0) return -1;
  std::vector<std::string> names;
  // The names are collected first because the loop below removes files, which could disturb a
  // directory walk still under way.
  for (std::string name; reader->next(&name) == 0;) names.push_back(name);
  reader.reset();
  uint64_t highest = 0;
  for (const std::string& name : names) {
    const uint64_t n = packNumber(name);
    highest = std::max(highest, n);
    const auto live = live_.find(name);
    if (n != 0 && live != live_.end() && !live->second.empty()) {
      // Bytes past the last named extent are a transaction a crash cut off.
      const uint64_t lastEnd = live->second.rbegin()->first + live->second.rbegin()->second;
      if (fs.stat(pathOf(name), &st) == 0 && static_cast<uint64_t>(st.st_size) > lastEnd)
        fs.truncate(pathOf(name), lastEnd);
    } else if (n != 0 || plain.count(name) == 0) {
      fs.remove(pathOf(name));
    }
  }
  // Packs just removed count as well: with pack-3 kept and pack-7 deleted, the next one is pack-8.
  nextPack_ = highest + 1;
  return 0;
}

void ContentStore::close() {
  std::lock_guard<std::mutex> g(m_);
  // Leases still out are not waited for; the raised counter makes drop and returnLocked treat them
  // as stale.
  ++opening_;
  idle_.clear();
  live_.clear();
  lent_.clear();
}

// ---- Reading --------------------------------------------------------------------------

uint32_t ContentReader::read(void* buffer, size_t size, size_t* got) {
  *got = 0;
  if (whole_) return file_->read(buffer, size, got);
  // The read stops at the extent's end, as another object's data may follow in the pack. Success
  // with *got 0 is the normal end.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, left_));
  if (want == 0) return 0;
  if (const uint32_t rc = file_->pread(buffer, want, at_, got)) return rc;
  // For an extent of 100 bytes of which the pack holds 60, one read can return the 60 and the next
  // fails here, so a short pack does not pass for a complete object.
  if (*got == 0) return host::kErrHandleEof;  // the pack ends inside the extent
  at_ += *got;
  left_ -= *got;
  return 0;
}

uint32_t ContentStore::openStoredContent(const std::string& dir, const std::string& content,
                                         std::unique_ptr<ContentReader>* out) {
  ContentExtent e;
  if (parseContent(content, &e)) {
    std::string path = dir + "/" + e.pack;
    ContentReader* held = out->get();
    // A reader already open on the same pack is just pointed at the new extent, which saves an
    // open for each object; pread takes its offset from at_, so no seek is needed. In other cases
    // the held reader is dropped, and *out stays empty when the open fails.
    if (held != nullptr && !held->whole_ && held->file_ != nullptr && held->path_ == path) {
      held->at_ = e.offset;
      held->left_ = e.length;
      return 0;
    }
    out->reset();
    auto r = std::make_unique<ContentReader>();
    r->at_ = e.offset;
    r->left_ = e.length;
    if (const uint32_t rc = host::fileSystem().open(path, host::kOpenRead, 0, &r->file_)) return rc;
    r->path_ = std::move(path);
    *out = std::move(r);
    return 0;
  }
  out->reset();
  if (content.empty() || content.find('/') != std::string::npos) return host::kErrFileNotFound;
  auto r = std::make_unique<ContentReader>();
  r->whole_ = true;
  r->path_ = dir + "/" + content;
  if (const uint32_t rc = host::fileSystem().open(r->path_, host::kOpenRead, 0, &r->file_)) return rc;
  *out = std::move(r);
  return 0;
}

uint32_t ContentStore::readStoredContent(const std::string& dir, const std::string& content,
                                         std::string* out) {
  out->clear();
  std::unique_ptr<ContentReader> r;
  if (const uint32_t rc = openStoredContent(dir, content, &r)) return rc;
  char buf[65536];
  for (;;) {
    size_t got = 0;
    // On an error *out keeps the part read so far, so the caller has to check the result before
    // using it.
    if (const uint32_t rc = r->read(buf, sizeof buf, &got)) return rc;
    if (got == 0) return 0;
    out->append(buf, got);
  }
}

}  // namespace qelserver

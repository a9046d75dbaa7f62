// The stand-in's object data: pack files ("pack-<n>" in the content
// directory) to which each transaction appends the data of its inserts, as
// a server's storage pool keeps many objects in one volume. A stored
// object's content is named "pack-<n>:<offset>:<length>", an extent of one
// pack; its bytes lie together.
//
// A pack is lent to one transaction at a time (an idle one, or a new one),
// so its writer needs no lock and the transaction's bytes follow each
// other; it is open only while lent. The commit makes them durable with one sync of that pack (a new
// pack's name was made durable when it was made) before the inventory
// names them, and gives the pack back with its bytes kept; an abort gives
// it back cut to where the transaction began. A pack grows to kPackLimit
// bytes, then takes no more.
//
// The store knows the extents the inventory names (retain, release, and
// sweep at open, which removes what a crash left behind: packs nothing
// names, bytes past a pack's last named extent, files of any other name).
// A pack no extent is left in goes; an extent let go at the end of a pack
// no transaction writes is cut off. Space of other extents let go stays
// until the pack goes.
//
// Content named by a plain name (an inventory of the layout before packs:
// one file per object) is read and let go as that whole file.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/file_system.h"

namespace qelserver {

// A pack takes no more data once it is this large.
constexpr uint64_t kPackLimit = uint64_t{256} << 20;

// An extent of a pack, and its name (content) as the inventory keeps it.
struct ContentExtent {
  std::string pack;
  uint64_t offset = 0, length = 0;
};
std::string contentOf(const ContentExtent& e);
// False for a plain name (a whole file of the old layout).
bool parseContent(const std::string& content, ContentExtent* out);

class ContentStore;

// A pack lent to one transaction: what it appends lies from begin() on.
// Appends are gathered and written 128 KiB at a time, and sent on to the
// disk while the transaction goes on; sync() writes what is gathered
// first.
class PackLease {
 public:
  const std::string& pack() const { return pack_; }
  // Where the next byte goes.
  uint64_t end() const { return end_; }
  // Appends the bytes: 0, or the host code of a write that failed (the
  // lease is then broken: the pack is cut back when it is given back, and
  // not lent again). A failure of bytes still gathered shows at a later
  // append or at the sync.
  uint32_t append(const std::string& bytes);
  // Whether this lease appended anything.
  bool written() const { return end_ > begin_; }
  // The bytes appended written and durable (one sync of the pack): 0 or
  // the host code.
  uint32_t sync();

 private:
  friend class ContentStore;
  // Writes what is gathered: 0 or the host code (the lease is broken).
  uint32_t flush();
  std::string pack_, path_;
  ContentStore* store_ = nullptr;
  std::unique_ptr<host::File> file_;
  uint64_t begin_ = 0, end_ = 0;
  std::string gathered_;      // the bytes up to end_ not yet written
  uint64_t writtenBack_ = 0;  // where the last write-back began to write out to
  bool broken_ = false;
  uint64_t opening_ = 0;  // the store's opening it was lent in
};

// The bytes of one stored object, read in pieces.
class ContentReader {
 public:
  ContentReader() = default;
  // Up to size bytes; *got is 0 at the end. 0 or the host code (also for a
  // pack shorter than the extent).
  uint32_t read(void* buffer, size_t size, size_t* got);

 private:
  friend class ContentStore;
  std::unique_ptr<host::File> file_;
  std::string path_;  // the file open in file_
  uint64_t at_ = 0, left_ = 0;
  bool whole_ = false;  // a file of the old layout: read to its end
};

class ContentStore {
 public:
  ContentStore() = default;
  ~ContentStore() { close(); }
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  // The content directory, made owner-only when missing: 0 or -1. named:
  // every content the inventory names; everything else goes (see above).
  int open(const std::string& dir, const std::vector<std::string>& named);
  void close();
  const std::string& dir() const { return dir_; }

  // A pack for one transaction: 0, or the host code of making one.
  uint32_t lend(std::unique_ptr<PackLease>* out);
  // Back after a commit whose extents were retained: its bytes stay.
  void keep(std::unique_ptr<PackLease> lease);
  // Back after an abort: cut to where the lease began.
  void drop(std::unique_ptr<PackLease> lease);

  // The disk-full fault: the store takes at most limit bytes of appends in
  // all (-1: no limit); an append beyond answers host::kErrDiskFull and
  // breaks its lease.
  void setDiskFullAfter(int64_t limit) { diskFullAfter_ = limit; }
  // The damage-stored fault: inverts the byte at of the stored content (a
  // pack's extent; at is held to its last byte), in its pack on disk. 0,
  // or a host code (-1 for a plain name or an empty extent).
  uint32_t damage(const std::string& content, uint64_t at);

  // An extent the inventory names from now on, and one it named no longer
  // (a plain name's file is removed).
  void retain(const std::string& content);
  void release(const std::string& content);

  // Opens an object's bytes: 0, or a host code (an unknown pack or file).
  // A reader already in *out that has the object's pack open reads the
  // object from the file it holds (objects sent one after the other
  // mostly lie in one pack); any other reader in *out is let go.
  uint32_t openContent(const std::string& content, std::unique_ptr<ContentReader>* out) const {
    return openStoredContent(dir_, content, out);
  }
  // The same in the content directory dir, and the whole of an object's
  // bytes there (for tests).
  static uint32_t openStoredContent(const std::string& dir, const std::string& content,
                                    std::unique_ptr<ContentReader>* out);
  static uint32_t readStoredContent(const std::string& dir, const std::string& content,
                                    std::string* out);

 private:
  std::string pathOf(const std::string& name) const { return dir_ + "/" + name; }
  // Under m_: removes or cuts a pack no lease holds after extents went.
  void trimLocked(const std::string& pack);
  void returnLocked(std::unique_ptr<PackLease> lease);

  friend class PackLease;
  mutable std::mutex m_;
  std::atomic<int64_t> diskFullAfter_{-1};
  std::atomic<int64_t> taken_{0};  // bytes appended, for the disk-full fault
  std::string dir_;
  uint64_t nextPack_ = 1;
  uint64_t opening_ = 0;  // counts open(): a lease of an earlier one is only closed
  // The named extents of each pack: offset to length.
  std::map<std::string, std::map<uint64_t, uint64_t>> live_;
  std::set<std::string> lent_;                    // packs a transaction holds
  std::vector<std::unique_ptr<PackLease>> idle_;  // closed, to be lent again
};

}  // namespace qelserver

// bTree: a keyed record store in one file. Keys are wide strings of any
// length (each item below 25,340 bytes); every record carries data of one
// fixed size. The records form a B-tree of order 11 (at most 10 items per
// node, at least 5 in every node but the root) whose nodes live in
// variable-length slots of the file (layout: btree_format.h).
//
// The object has three layers:
//   the file (btree_db.cpp): open, create, close, reset, the node inventory
//     that maps node numbers to slots, slot placement;
//   the node cache (node_cache.cpp): a write-back cache of node images;
//   the operations (btree_ops.cpp): Search, Insert, Delete and the walks.
//
// Results: the operations answer as their comments say and leave the
// reason of a failure in dbErrno (the run-time library's error number, or
// one of the tree's codes below).
//
// Damage: a file whose control record, slot headers or node images do not
// hold together is never trusted. What the open finds marks the file
// "dbCorrupt" (opened again it answers 228). What an operation finds later
// (a node image that does not parse, a branch to a node that does not
// exist, a path that runs in a cycle) fails the operation with dbErrno 228
// and marks the file "dbCorrupt" at once; from then on the object writes
// no node and refuses changes, so the damaged file is never rewritten.
//
// A crash cannot leave a file that opens as good: the file says "dbOpened"
// from the end of the open (made durable before any node changes) until
// the close has written every node and made that durable; a file still
// saying "dbOpened" is refused with 229. The file also carries an
// exclusive lock while open, so a second process is refused (229) even
// in the window before the state word is written.
//
// Thread-safety: none; one thread at a time (cacheObject serialises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cache/btree/btree_file.h"
#include "cache/btree/btree_format.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"

// Cache states of a node number (names: btMapNodeStateStr).
enum btNodeState : uint8_t {
  BT_NEWIX = 0,      // just handed out, no slot yet
  BT_AVAILABLE = 1,  // free slot, on the free list
  BT_EMPTY = 2,      // node on disk, no image in memory
  BT_OCCUPIED = 3,   // image held by the running operation, unchanged
  BT_CLEAN = 4,      // image not held, unchanged
  BT_MODIFIED = 5,   // image not held, changed, not yet written
  BT_MODHOLD = 6,    // image held, changed, not yet written
};
const char* btMapNodeStateStr(int state);

// A node image in memory: the disk image in bytes [0, nodeSize); the
// vector's size is the image's room (allocSize). Beside it, the offset of
// every item (item k at off[k], off[count] the node's size), so that the
// operations reach an item without walking the ones before it: set when
// the image is made or read (indexItems) and kept by InsertDatum and
// RemoveDatum, the only calls that move items.
// The allocator of node images: room a vector adds is left as it is, not
// zeroed (an image is read or written over it; bytes behind the node's
// size are never read).
template <typename T>
struct btNoInitAllocator : std::allocator<T> {
  btNoInitAllocator() = default;
  template <typename U>
  btNoInitAllocator(const btNoInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

struct btNode {
  std::vector<uint8_t, btNoInitAllocator<uint8_t>> img;
  uint32_t off[btfmt::kMaxItems + 2];
  // Which children were found inside the range of their branch
  // (bTree::fetchChild): linked[k] is the image number (gen) of the child
  // checked at branch k, valid while linkEpoch is the tree's. Any change of
  // the node's items or branches clears them (linkEpoch 0).
  uint32_t gen = 0;
  uint64_t linkEpoch = 0;
  uint32_t linked[btfmt::kBranches];
  uint8_t* p() { return img.data(); }
  const uint8_t* p() const { return img.data(); }
  uint32_t nodeSize() const { return btfmt::u32(img.data(), btfmt::kShNodeSize); }
  uint32_t number() const { return btfmt::u32(img.data(), btfmt::kShIxaSubscript); }
  int count() const { return btfmt::u16(img.data(), btfmt::kNdCount); }
  // Sets off[] from the image's item sizes (count at most kMaxItems).
  void indexItems() {
    const int n = count();
    uint32_t at = btfmt::kDiskNodeBaseSize;
    for (int i = 0; i < n; ++i) {
      off[i] = at;
      at += btfmt::u16(img.data(), at + btfmt::kItSize);
    }
    off[n] = at;
  }
};

// One entry of the node inventory.
struct btIndexEntry {
  int64_t nodePos = 0;
  uint32_t nodeSize = 0;
  uint32_t slotLength = 0;
  uint8_t state = BT_NEWIX;
  uint8_t list = 0;  // the active list it is on (bTree::act_)
  btNode* node = nullptr;
  // Where the image's bytes were when last placed: only ever prefetched
  // (which cannot fault), never read, so it may be out of date.
  const uint8_t* seenAt = nullptr;
  uint32_t prev = 0, next = 0;  // active list links (node numbers; 0 none)
};

// The key range a branch gives its subtree: items of held ancestors
// (exclusive bounds; null: open). With both bounds, every key strictly
// between them begins with the code units they have in common: prefix
// counts them, and a search below need not compare them again.
struct btBounds {
  const uint8_t* lo = nullptr;
  const uint8_t* hi = nullptr;
  uint32_t prefix = 0;
};

class bTree {
 public:
  // dataSize: bytes of data of every record. dbErrno is 102 when the
  // result buffer cannot be had.
  explicit bTree(uint16_t dataSize);
  virtual ~bTree();
  bTree(const bTree&) = delete;
  bTree& operator=(const bTree&) = delete;

  // Virtual slot 1: called for every record a walk visits, with the key
  // and the record's data (both valid during the call only). 0 goes on;
  // any other value ends the walk with it. The default prints the key.
  virtual int walkEntry(const qsChar* key, const uint8_t* data);

  // ---- the file (btree_db.cpp) ----
  // Opens the database at path (multibyte); createFromScratch 1 creates it
  // anew. 0 (dbErrno 224 when a down-level file was re-created), or 102,
  // 152, 165, 227, 228, 229, 942. After a failure nothing is open.
  int openBtDb(const char* path, int createFromScratch);
  // Writes every changed node (unless skipFlush), records the state and
  // closes. The code (0, or the failure) goes through rcOut when given.
  void closeBtDb(int* rcOut, int skipFlush);
  // Reads the 2,084-byte control record of a file that is not open. 0,
  // -1 (no path or record), 104, 942, 152, 227, 228, 224.
  static int btDbReadCtrlRec(const qsChar* path, uint8_t* record);
  // Writes the in-memory control record. 0, or -1 with dbErrno.
  int WriteCtrlRec();
  // Empties the open file to a tree with one empty root. 1, or 0.
  int makeEmpty();
  // The file's size in bytes, 0 when there is no path.
  int64_t dbSize() const;
  void SetDbErrno(int code) { dbErrno_ = code; }
  int dbGetLastError() const { return dbErrno_; }

  // ---- the operations (btree_ops.cpp) ----
  // The record's data (a copy in the object's result buffer, valid until
  // the next Search), or null: empty key, absent, or a failure (dbErrno).
  const uint8_t* Search(const qsChar* key);
  // The same for a key of klen code units (its terminator at key[klen]).
  const uint8_t* Search(const qsChar* key, size_t klen);
  // Inserts the record or replaces the data of an existing key. 0, or -1.
  int Insert(const qsChar* key, const uint8_t* data);
  int Insert(const qsChar* key, size_t klen, const uint8_t* data);
  // 0 deleted, 1 absent, -1 failure.
  int Delete(const qsChar* key);
  // Every record in key order (WalkTree) or those from the first key not
  // below key on (WalkSubTree). 0, the first non-zero walkEntry result, or
  // a failure code (102, 109, 164, 228).
  int WalkTree();
  int WalkSubTree(const qsChar* key);

  // ---- what callers above and the tests read ----
  bool isOpen() const { return file_ != nullptr; }
  uint16_t dataSize() const { return dataLen_; }
  // The in-memory control record (2,084 bytes) and its user area.
  uint8_t* ctrlRec() { return ctrl_; }
  uint8_t* userArea() { return ctrl_ + btfmt::kCrUserArea; }
  const std::string& path() const { return path_; }

  // The node cache keeps up to this many node images in memory (the held
  // ones of the running operation always stay). The default takes about
  // kNodeCacheBytes for nodes of path-like keys. 0 keeps only what is
  // needed: every load from disk drops one other image, and new slots are
  // exactly as long as their nodes, the format's reference behaviour.
  // Takes effect at the next fetch.
  static constexpr size_t kNodeCacheBytes = size_t{32} << 20;
  void setNodeCacheLimit(uint32_t images) { cacheLimit_ = images; }
  uint32_t nodeCacheLimit() const { return cacheLimit_; }
  // Images in memory now, the root's included (tests).
  uint32_t imagesInMemory() const { return actCount_; }
  // Test hook: checks the whole tree (fill of every node, key order,
  // reachability of every node). 0, or 228 with the first fault in *why.
  int checkTree(std::string* why);

 protected:
  // ---- node cache (node_cache.cpp) ----
  btNode* fetchPage(uint32_t number);
  void dbFree(btNode* node);
  int writePage(btNode* node);
  int purgecache();
  int FlushMemNodes();
  void ExitCleanup();
  static btNode* const kFetchFailed;

 private:
  // file layer
  int createFile();
  int createRoot(int64_t pos);
  int loadInventory(int64_t fileSize);
  int RealWrite(uint32_t number);
  int RealWriteEx(uint32_t number);
  uint32_t takeFreeSlot(uint32_t size, int* rc);
  int writeFreeHeader(uint32_t number);
  void followLastSlot(uint32_t number);
  uint32_t slotFor(const btNode* node) const;
  int placeNewNode(btNode* node);
  int deleteNode(btNode* node);
  uint32_t addIndexEntry();
  void dropInventory();
  void markCorrupt(const char* why);
  int writeState(int32_t state);
  int closeFileHandle();

  // operations (btree_ops.cpp)
  // Binary search of node for key, whose first `prefix` code units every
  // key of the node shares (btBounds::prefix).
  bool SearchNode(const qsChar* key, size_t klen, const btNode* node, int* k,
                  uint32_t prefix = 0) const;
  uint32_t itemOffset(const btNode* node, int k) const;
  int InsertDatum(btNode* node, int k, const uint8_t* item);
  void RemoveDatum(btNode* node, int k);
  std::vector<uint8_t> dupDatum(const btNode* node, int k) const;
  // Moves the items of from from item first on behind the items of to
  // (whose keys are all below them); the branches stay as they are. 0, or
  // -1 with dbErrno.
  int moveItems(btNode* from, int first, btNode* to);
  btBounds childBounds(const btNode* node, int k, const btBounds& b) const;
  btNode* fetchChild(btNode* node, int k, const btBounds& nb, btBounds* cb);
  int PushDown(const qsChar* key, size_t klen, const std::vector<uint8_t>& item, btNode* node,
               const btBounds& nb, std::vector<uint8_t>* x, btNode** xr, int depth);
  int Pushin(const std::vector<uint8_t>& x, btNode* xr, btNode* node, int k);
  int Split(const std::vector<uint8_t>& x, btNode* xr, btNode* p, int k,
            std::vector<uint8_t>* y, btNode** yr);
  bool RecDelete(const qsChar* key, size_t klen, btNode* node, const btBounds& nb, int depth);
  void Remove(btNode* node, int k);
  bool Restore(btNode* node, int k, const btBounds& nb);
  int MoveRight(btNode* node, int k, btNode* left, btNode* right);
  int MoveLeft(btNode* node, int k, btNode* left, btNode* right);
  int Combine(btNode* node, int k, btNode* left, btNode* right);
  void releaseNumber(uint32_t n);
  void failedHalfWay();
  int walkCommon();
  int walkFail(const char* what);
  int walkNode(btNode* node, int depth);
  int visit(btNode* node, int k);
  int checkNode(uint32_t n, int depth, const std::u16string* lo, const std::u16string* hi,
                int* leafDepth, std::vector<bool>* seen, std::string* why);

  // active and free lists
  // Puts n at the head of the list its image belongs on (which the image
  // says: it is read here) or, with keepList, of the list it was on.
  void actPushHead(uint32_t n, bool keepList = false);
  void actRemove(uint32_t n);
  uint32_t purgeCandidate(int list) const;
  int purgeListFirst() const;
  void prefetchVictim() const;
  void avlPush(uint32_t n) {
    avl_.push_back(n);
    if (ix_[n].slotLength > avlMax_) avlMax_ = ix_[n].slotLength;
  }

  // image helpers
  btNode* allocImage(size_t room);
  // A new image number (gen) for an image made or read.
  uint32_t nextGen();
  btNode* newImage();
  void freeImage(btNode* node);
  bool validImage(const btNode* node, uint32_t number, std::string* why) const;

  int32_t cr(size_t off) const { return btfmt::i32(ctrl_, off); }
  void setCr(size_t off, int32_t v) { btfmt::setI32(ctrl_, off, v); }

  // Image numbers, and the epoch of the children's checks: it moves on
  // whenever an inner node is read from the file (whose items bound the
  // ranges of everything below it), so every branch is checked again.
  uint32_t imageGen_ = 0;
  uint64_t linkEpoch_ = 1;
  uint8_t ctrl_[btfmt::kCtrlRecSize];
  std::vector<btIndexEntry> ix_;
  // The active lists: the images in memory, most recently used first.
  // With a cache limit inner nodes have a list of their own (1), so that
  // they can be kept before leaves; otherwise every image is on list 0.
  struct ActList {
    uint32_t head = 0, tail = 0, count = 0;
  };
  ActList act_[2];
  uint32_t actCount_ = 0;  // on both lists
  std::vector<uint32_t> avl_;  // free list; the back is the most recently freed
  uint32_t avlMax_ = 0;  // no free slot is longer
  std::vector<uint32_t> held_;  // numbers that became held since the last ExitCleanup
  btNode* rootP_ = nullptr;
  int64_t newNDLast_ = 0;
  uint16_t dataLen_;
  int dbErrno_ = 0;
  std::unique_ptr<btFile> file_;
  std::string path_;
  std::vector<uint8_t> result_;
  uint32_t cacheLimit_ = 0;
  bool corrupt_ = false;  // damage found while open: write nothing more
  bool changed_ = false;  // the running insertion or deletion changed a node

  // walk state
  bool walking_ = false, partial_ = false, started_ = false;
  std::u16string walkKey_;
  std::vector<bool> visited_;
  std::vector<btNode*> spare_;  // buffers of dropped images, reused
};

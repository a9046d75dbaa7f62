// The B-tree file: control record, node inventory, slot placement, open,
// create, close and reset.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "cache/btree/btree.h"
#include "cache/btree/btree_trace.h"
#include "host/utf.h"

using namespace btfmt;

btNode* const bTree::kFetchFailed = reinterpret_cast<btNode*>(static_cast<uintptr_t>(1));

const char* btMapNodeStateStr(int state) {
  static const char* const names[] = {"newIX", "available", "empty", "occupied",
                                      "clean", "modified", "modhold"};
  return state >= 0 && state <= 6 ? names[state] : "unknown";
}

namespace {

// The part of a file's control record that is not the user area, set for a
// new or re-created file.
void initCtrlHeader(uint8_t* cr, uint16_t dataLen) {
  setU16(cr, kCrMagic, kDbMagic);
  cr[kCrVersMaj] = kVersMaj;
  cr[kCrVersMin] = kVersMin;
  setI32(cr, kCrState, dbClosed);
  setI32(cr, kCrRootOffset, 0);
  setI32(cr, kCrIndexArraySize, 0);
  setI32(cr, kCrCurrentIXCount, 0);
  setI32(cr, kCrLastIndex, 0);
  setI64(cr, kCrLastNDRec, 0);
  setU16(cr, kCrKeyLen, 0);
  setU16(cr, kCrDataLen, dataLen);
}

}  // namespace

bTree::bTree(uint16_t dataSize) : dataLen_(dataSize) {
  // About kNodeCacheBytes of images: nodes hold seven items on average,
  // keys are paths of some sixty characters.
  cacheLimit_ = static_cast<uint32_t>(
      kNodeCacheBytes / (kDiskNodeBaseSize + 7 * itemSize(2 * 60, dataSize)));
  std::memset(ctrl_, 0, sizeof ctrl_);
  initCtrlHeader(ctrl_, 0);
  try {
    result_.assign(dataSize, 0);
  } catch (const std::bad_alloc&) {
    dbErrno_ = 102;
    BT_DIAG("btree(): base constructor failed - Memory allocation error.\n");
  }
  BT_TRACE("btree(): key length variable, data length %u, %d slots per disk node, "
           "diskNodeBaseSize %u, size of ctrlInfo %u.\n",
           dataSize, kMaxItems, static_cast<unsigned>(kDiskNodeBaseSize),
           static_cast<unsigned>(kSlotHeaderSize));
}

bTree::~bTree() {
  if (file_) {
    int rc = 0;
    closeBtDb(&rc, 0);
  }
  dropInventory();
  for (btNode* n : spare_) delete n;
}

// ---- images and lists ----

btNode* bTree::allocImage(size_t room) {
  btNode* node = nullptr;
  if (!spare_.empty()) {
    node = spare_.back();
    spare_.pop_back();
  } else {
    node = new (std::nothrow) btNode;
    if (!node) return nullptr;
  }
  try {
    node->img.resize(room);
  } catch (const std::bad_alloc&) {
    delete node;
    return nullptr;
  }
  return node;
}

uint32_t bTree::nextGen() {
  if (++imageGen_ == 0) {
    // The numbers start again: no check made before may be taken for one
    // of an image numbered now.
    ++imageGen_;
    ++linkEpoch_;
  }
  return imageGen_;
}

btNode* bTree::newImage() {
  btNode* node = allocImage(kDiskNodeBaseSize + 10 * itemSize(64, dataLen_));
  if (!node) return nullptr;
  uint8_t* p = node->p();
  std::memset(p, 0, kDiskNodeBaseSize);
  setU32(p, kShMagic, kSlotMagic);
  setU32(p, kShNodeSize, kDiskNodeBaseSize);
  node->off[0] = kDiskNodeBaseSize;
  node->gen = nextGen();
  node->linkEpoch = 0;
  return node;
}

// Dropped images keep their buffers for the next loads (a few of them).
void bTree::freeImage(btNode* node) {
  if (spare_.size() < 64) {
    spare_.push_back(node);
  } else {
    delete node;
  }
}

void bTree::actPushHead(uint32_t n, bool keepList) {
  btIndexEntry& e = ix_[n];
  if (!keepList) e.list = cacheLimit_ > 0 && e.node && branch(e.node->p(), 0) != 0 ? 1 : 0;
  ActList& l = act_[e.list];
  e.prev = 0;
  e.next = l.head;
  if (l.head) ix_[l.head].prev = n;
  l.head = n;
  if (!l.tail) l.tail = n;
  ++l.count;
  ++actCount_;
}

void bTree::actRemove(uint32_t n) {
  btIndexEntry& e = ix_[n];
  ActList& l = act_[e.list];
  if (e.prev) ix_[e.prev].next = e.next; else if (l.head == n) l.head = e.next; else return;
  if (e.next) ix_[e.next].prev = e.prev; else l.tail = e.prev;
  e.prev = e.next = 0;
  --l.count;
  --actCount_;
}

void bTree::dropInventory() {
  bool rootOwned = rootP_ && rootP_->number() != 0 && rootP_->number() < ix_.size() &&
                   ix_[rootP_->number()].node == rootP_;
  for (btIndexEntry& e : ix_) {
    if (e.node) freeImage(e.node);
  }
  if (rootP_ && !rootOwned) freeImage(rootP_);
  ix_.clear();
  avl_.clear();
  avlMax_ = 0;
  held_.clear();
  act_[0] = act_[1] = ActList{};
  actCount_ = 0;
  rootP_ = nullptr;
}

uint32_t bTree::addIndexEntry() {
  int32_t size = cr(kCrIndexArraySize);
  int32_t next = cr(kCrCurrentIXCount);
  if (next == size) {
    if (size > INT32_MAX - kIndexGrowth) {
      dbErrno_ = 12;
      return 0;
    }
    try {
      ix_.resize(static_cast<size_t>(size) + kIndexGrowth);
    } catch (const std::bad_alloc&) {
      dbErrno_ = 12;
      return 0;
    }
    setCr(kCrIndexArraySize, size + kIndexGrowth);
  }
  if (next == 0) next = 1;
  setCr(kCrCurrentIXCount, next + 1);
  return static_cast<uint32_t>(next);
}

// ---- control record ----

int bTree::WriteCtrlRec() {
  if (!file_) {
    dbErrno_ = 22;
    BT_DIAG("WriteCtrlRec(): NULL dbHandle .\n");
    return -1;
  }
  if (corrupt_) {
    dbErrno_ = RC_BT_CORRUPT;
    return -1;
  }
  int err = file_->writeAt(0, ctrl_, kCtrlRecSize);
  if (err) {
    dbErrno_ = err;
    BT_DIAG("WriteCtrlRec(): write: errno %d: \"%s\".\n", err, std::strerror(err));
    return -1;
  }
  return 0;
}

int bTree::writeState(int32_t state) {
  setCr(kCrState, state);
  uint8_t word[4];
  setI32(word, 0, state);
  int err = file_->writeAt(kCrState, word, sizeof word);
  if (!err) err = file_->sync();
  if (err) dbErrno_ = err;
  return err;
}

void bTree::markCorrupt(const char* why) {
  BT_DIAG("btree: damaged database '%s': %s; setting db state to dbCorrupt.\n",
          path_.c_str(), why);
  dbErrno_ = RC_BT_CORRUPT;
  setCr(kCrState, dbCorrupt);
  if (file_ && !corrupt_) writeState(dbCorrupt);
  dbErrno_ = RC_BT_CORRUPT;
  corrupt_ = true;
}

int bTree::btDbReadCtrlRec(const qsChar* path, uint8_t* record) {
  if (!path || !*path || !record) {
    BT_DIAG("btDbReadCtrlRec(): NULL or empty string specified.\n");
    return -1;
  }
  std::string mb = host::toUtf8(path);
  std::unique_ptr<btFile> f;
  int err = btFile::openThroughFileSystem(mb, false, &f);
  if (err == ENOENT) return 104;
  if (err) {
    BT_DIAG("btDbReadCtrlRec(): open failed: errno: %d, \"%s\".\n", err, std::strerror(err));
    return RC_FILE_OPEN_FAILED;
  }
  std::memset(record, 0, kCtrlRecSize);
  size_t got = 0;
  err = f->readAt(0, record, kCtrlRecSize, &got);
  if (err || got < kCtrlRecSize) {
    BT_DIAG("btDbReadCtrlRec(): read failed: errno: %d, \"%s\".\n", err, std::strerror(err));
    return 152;
  }
  uint16_t magic = u16(record, kCrMagic);
  if (magic != kDbMagic) {
    BT_DIAG("btDbReadCtrlRec(): Corrupt btree control record detected, expected magic number "
            "%04x, read %04x .\n", kDbMagic, magic);
    return RC_BT_BAD_MAGIC;
  }
  if (i32(record, kCrState) == dbCorrupt) {
    BT_DIAG("btDbReadCtrlRec(): database is in corrupted state.\n");
    return RC_BT_CORRUPT;
  }
  if (record[kCrVersMaj] != kVersMaj || record[kCrVersMin] != kVersMin) {
    BT_DIAG("btDbReadCtrlRec(): Downlevel db or base format change .\n");
    return RC_BT_RESET;
  }
  return 0;
}

int64_t bTree::dbSize() const {
  if (path_.empty()) return 0;
  int64_t size = btFile::fileSize(path_);
  return size < 0 ? 0 : size;
}

// ---- open, create, close ----

int bTree::closeFileHandle() {
  dropInventory();
  file_.reset();
  corrupt_ = false;
  return 0;
}

int bTree::createRoot(int64_t pos) {
  btNode* root = newImage();
  if (!root) {
    dbErrno_ = 12;
    return 102;
  }
  uint32_t n = addIndexEntry();
  if (!n) {
    freeImage(root);
    return 102;
  }
  setU32(root->p(), kShIxaSubscript, n);
  btIndexEntry& e = ix_[n];
  e.nodePos = pos;
  e.nodeSize = kDiskNodeBaseSize;
  e.slotLength = 0;
  e.state = BT_MODHOLD;  // the root is held for as long as the file is open
  e.node = root;
  e.seenAt = root->p();
  actPushHead(n);
  rootP_ = root;
  setCr(kCrRootOffset, static_cast<int32_t>(n));
  setCr(kCrLastIndex, static_cast<int32_t>(n));
  setI64(ctrl_, kCrLastNDRec, pos);
  newNDLast_ = pos + static_cast<int64_t>(kDiskNodeBaseSize);
  return 0;
}

// Empties the open (and locked) file and writes a new tree with an empty
// root in memory. 0 or a code.
int bTree::createFile() {
  int err = file_->truncate(0);
  if (err) {
    dbErrno_ = err;
    BT_DIAG("openBtDb(): truncate(%s): errno %d (%s).\n", path_.c_str(), err, std::strerror(err));
    return 165;
  }
  initCtrlHeader(ctrl_, dataLen_);
  std::memset(ctrl_ + kCrUserArea, 0, kUserAreaSize);
  dropInventory();
  if (WriteCtrlRec() != 0) return 165;
  int rc = createRoot(kCtrlRecSize);
  if (rc) return rc;
  if (WriteCtrlRec() != 0) return 165;
  return 0;
}

// Rebuilds the inventory from the slot headers. 0 or a code; damage marks
// the file dbCorrupt and answers 228.
int bTree::loadInventory(int64_t fileSize) {
  BT_TRACE("openBtDb(): Loading disk node inventory...\n");
  int32_t ixSize = cr(kCrIndexArraySize);
  int32_t ixCount = cr(kCrCurrentIXCount);
  char why[160];
  // Every node number handed out owns at most one slot of at least 20
  // bytes, so a count far above what the file can hold is damage, not a
  // reason to allocate.
  int64_t slotsPossible = (fileSize - static_cast<int64_t>(kCtrlRecSize)) /
                          static_cast<int64_t>(kSlotHeaderSize);
  if (ixSize < 0 || ixSize % kIndexGrowth != 0 || ixCount < 0 || ixCount > ixSize ||
      ixSize > slotsPossible + 2 * kIndexGrowth) {
    std::snprintf(why, sizeof why, "indexArraySize %d and currentIXCount %d do not fit the file",
                  ixSize, ixCount);
    markCorrupt(why);
    return RC_BT_CORRUPT;
  }
  try {
    ix_.assign(static_cast<size_t>(ixSize), btIndexEntry{});
  } catch (const std::bad_alloc&) {
    dbErrno_ = 12;
    return 102;
  }
  int64_t pos = kCtrlRecSize;
  int64_t lastSlot = -1;
  uint32_t lastOwner = 0;
  uint8_t h[kSlotHeaderSize];
  for (;;) {
    size_t got = 0;
    int err = file_->readAt(pos, h, sizeof h, &got);
    if (err) {
      dbErrno_ = err;
      BT_DIAG("openBtDb(): ferror: errno %d: \"%s\".\n", err, std::strerror(err));
      return 165;
    }
    if (got < sizeof h) break;
    uint32_t magic = u32(h, kShMagic), nodeSize = u32(h, kShNodeSize);
    uint32_t slotLength = u32(h, kShSlotLength), state = u32(h, kShState);
    uint32_t n = u32(h, kShIxaSubscript);
    why[0] = 0;
    if (magic != kSlotMagic) {
      BT_DIAG("openBtDb(): Corrupt disknode detected.\n");
      std::snprintf(why, sizeof why, "slot at %lld has magic %08x",
                    static_cast<long long>(pos), magic);
    } else if (n == 0 || n >= static_cast<uint32_t>(ixCount)) {
      std::snprintf(why, sizeof why, "slot at %lld names node %u of %d",
                    static_cast<long long>(pos), n, ixCount);
    } else if (slotLength < kSlotHeaderSize || state > kSlotFree) {
      std::snprintf(why, sizeof why, "slot at %lld has length %u, state %u",
                    static_cast<long long>(pos), slotLength, state);
    } else if (ix_[n].nodePos != 0) {
      std::snprintf(why, sizeof why, "node %u owns two slots", n);
    } else if (state == kSlotInUse &&
               (nodeSize < kDiskNodeBaseSize || nodeSize > slotLength ||
                pos + static_cast<int64_t>(nodeSize) > fileSize)) {
      std::snprintf(why, sizeof why, "node %u at %lld: size %u, slot %u, file %lld", n,
                    static_cast<long long>(pos), nodeSize, slotLength,
                    static_cast<long long>(fileSize));
    }
    if (why[0]) {
      markCorrupt(why);
      return RC_BT_CORRUPT;
    }
    btIndexEntry& e = ix_[n];
    e.nodePos = pos;
    e.nodeSize = nodeSize;
    e.slotLength = slotLength;
    if (state == kSlotFree) {
      e.state = BT_AVAILABLE;
      avlPush(n);
    } else {
      e.state = BT_EMPTY;
    }
    lastSlot = pos;
    lastOwner = n;
    pos += slotLength;
  }
  newNDLast_ = pos;
  // The last slot is the one that may grow in place: the record must name
  // it, or a growing node would run over the slot behind it.
  if (lastSlot < 0 || lastSlot != i64(ctrl_, kCrLastNDRec)) {
    std::snprintf(why, sizeof why, "lastNDRec %lld is not the last slot %lld",
                  static_cast<long long>(i64(ctrl_, kCrLastNDRec)),
                  static_cast<long long>(lastSlot));
    markCorrupt(why);
    return RC_BT_CORRUPT;
  }
  setCr(kCrLastIndex, static_cast<int32_t>(lastOwner));
  return 0;
}

int bTree::openBtDb(const char* path, int createFromScratch) {
  dbErrno_ = 0;
  if (file_) closeFileHandle();
  dropInventory();
  corrupt_ = false;
  path_ = path ? path : "";
  BT_TRACE("openBtDb(): path '%s', createFromScratch %d.\n", path_.c_str(), createFromScratch);

  auto fail = [&](int rc) {
    closeFileHandle();
    path_.clear();
    return rc;
  };

  bool create = createFromScratch == 1;
  int err = btFile::openThroughFileSystem(path_, create, &file_);
  if (err == ENOENT && !create) {
    BT_TRACE("openBtDb(): file '%s' doesn't exist, will be created.\n", path_.c_str());
    create = true;
    err = btFile::openThroughFileSystem(path_, true, &file_);
  }
  if (err) {
    dbErrno_ = err;
    BT_DIAG("openBtDb(): cannot open %s: error %d (%s).\n", path_.c_str(), err, std::strerror(err));
    return fail(RC_FILE_OPEN_FAILED);
  }
  // Only one process at a time: the lock is taken before anything is read
  // or truncated, so a file in use elsewhere is left as it is.
  err = file_->tryLock();
  if (err) {
    dbErrno_ = err == EAGAIN ? RC_BT_STILL_OPEN : err;
    BT_DIAG("openBtDb(): database '%s' is in use by another process (lock: errno %d).\n",
            path_.c_str(), err);
    return fail(err == EAGAIN ? RC_BT_STILL_OPEN : RC_FILE_OPEN_FAILED);
  }

  bool reset = false;
  int rc = 0;
  if (create) {
    rc = createFile();
    if (rc) return fail(rc);
  } else {
    size_t got = 0;
    err = file_->readAt(0, ctrl_, kCtrlRecSize, &got);
    if (got == 0) {
      if (err) {
        dbErrno_ = err;
        BT_DIAG("openBtDb(): read failed: errno %d: \"%s\". \n", err, std::strerror(err));
      } else {
        dbErrno_ = 13;
        BT_DIAG("openBtDb(): Expected to read %d bytes, only read %d.\n",
                static_cast<int>(kCtrlRecSize), 0);
      }
      return fail(152);
    }
    // The magic first: a file that is not a database at all is refused and
    // left alone, never taken for a down-level one and re-created.
    uint16_t magic = got >= 2 ? u16(ctrl_, kCrMagic) : 0;
    if (magic != kDbMagic) {
      dbErrno_ = RC_BT_BAD_MAGIC;
      BT_DIAG("openBtDb(): Invalid Control record, magic number=%04x, expected %04x .\n", magic,
              kDbMagic);
      return fail(RC_BT_BAD_MAGIC);
    }
    if (got < kCtrlRecSize || ctrl_[kCrVersMaj] != kVersMaj || ctrl_[kCrVersMin] != kVersMin ||
        u16(ctrl_, kCrDataLen) != dataLen_) {
      BT_DIAG("openBtDb(): Downlevel db or format change, db will be reset.\n");
      reset = true;
      rc = createFile();
      if (rc) return fail(rc);
    } else {
      int32_t state = cr(kCrState);
      if (state == dbCorrupt) {
        dbErrno_ = RC_BT_CORRUPT;
        BT_DIAG("openBtDb(): Can't open database, corruption detected.\n");
        return fail(RC_BT_CORRUPT);
      }
      if (state == dbOpened) {
        dbErrno_ = RC_BT_STILL_OPEN;
        BT_DIAG("openBtDb(): Previous process didn't close the database, database may be "
                "corrupt.\n");
        return fail(RC_BT_STILL_OPEN);
      }
      if (state != dbClosed) {
        markCorrupt("unknown db state");
        return fail(RC_BT_CORRUPT);
      }
      int64_t fileSize = 0;
      err = file_->size(&fileSize);
      if (err) {
        dbErrno_ = err;
        return fail(152);
      }
      bool empty = true;
      if (fileSize > static_cast<int64_t>(kCtrlRecSize) &&
          (cr(kCrIndexArraySize) != 0 || cr(kCrCurrentIXCount) != 0)) {
        rc = loadInventory(fileSize);
        if (rc) return fail(rc);
        int32_t root = cr(kCrRootOffset);
        if (root < 1 || root >= cr(kCrCurrentIXCount) || ix_[root].state == BT_NEWIX) {
          markCorrupt("the root names no slot");
          return fail(RC_BT_CORRUPT);
        }
        empty = ix_[root].state == BT_AVAILABLE;
      } else {
        BT_TRACE("openBtDb(): Database is empty .\n");
        setCr(kCrIndexArraySize, 0);
        setCr(kCrCurrentIXCount, 0);
        newNDLast_ = kCtrlRecSize;
        // Nothing behind the control record belongs to an empty tree; keep
        // the next scan from reading it.
        if (fileSize > static_cast<int64_t>(kCtrlRecSize)) file_->truncate(kCtrlRecSize);
      }
      if (empty) {
        rc = createRoot(newNDLast_);
        if (rc) return fail(rc);
      } else {
        btNode* root = fetchPage(static_cast<uint32_t>(cr(kCrRootOffset)));
        if (root == kFetchFailed || root == nullptr) {
          BT_DIAG("openBtDb(): unable to load root page.\n");
          if (dbErrno_ == RC_BT_CORRUPT) return fail(RC_BT_CORRUPT);
          if (dbErrno_ == 0) dbErrno_ = 13;
          return fail(RC_FILE_OPEN_FAILED);
        }
        rootP_ = root;
      }
      rc = purgecache();
      if (rc) {
        BT_DIAG("openBtDb(): purgeCache(): rc=%d, setting db state to dbCorrupt.\n", rc);
        markCorrupt("the node cache could not be purged");
        return fail(rc);
      }
    }
  }
  // From here on the file says it is in use; that must be on disk before
  // any node of it changes.
  setCr(kCrState, dbOpened);
  if (WriteCtrlRec() != 0 || file_->sync() != 0) {
    if (dbErrno_ == 0) dbErrno_ = 5;
    return fail(165);
  }
  if (reset) dbErrno_ = RC_BT_RESET;
  BT_TRACE("openBtDb(): Successfully opened db file '%s' .\n", path_.c_str());
  return 0;
}

void bTree::closeBtDb(int* rcOut, int skipFlush) {
  dbErrno_ = 0;
  int rc = 0;
  if (file_) {
    if (corrupt_) {
      rc = RC_BT_CORRUPT;  // the state word already says so; write nothing
    } else {
      bool unwritten = false;
      if (!skipFlush) {
        rc = FlushMemNodes();
        if (rc) BT_DIAG("closeBtDb(): FlushMemNodes(): rc=%d, setting db state to dbCorrupt.\n", rc);
      } else {
        for (const ActList& l : act_) {
          for (uint32_t n = l.head; n; n = ix_[n].next) {
            if (ix_[n].state == BT_MODIFIED || ix_[n].state == BT_MODHOLD) unwritten = true;
          }
        }
      }
      if (rc || unwritten) {
        if (unwritten) BT_DIAG("closeBtDb(): changed nodes discarded, setting db state to dbCorrupt.\n");
        setCr(kCrState, dbCorrupt);
        if (WriteCtrlRec() != 0 && !rc) rc = 165;
        file_->sync();
      } else {
        // Every node and the whole record first, durable, still saying
        // "dbOpened"; then the state word alone. A crash anywhere in
        // between leaves a file that is refused, never one that opens as
        // good with parts missing.
        setCr(kCrState, dbOpened);
        int err = WriteCtrlRec() != 0 ? dbErrno_ : file_->sync();
        if (!err) err = writeState(dbClosed);
        if (err) {
          dbErrno_ = err;
          rc = 165;
        }
      }
    }
    closeFileHandle();
    path_.clear();
  }
  if (rc && dbErrno_ == 0) dbErrno_ = rc;
  if (rcOut) *rcOut = rc;
}

int bTree::makeEmpty() {
  if (!file_) {
    dbErrno_ = 22;
    return 0;
  }
  int err = file_->truncate(kCtrlRecSize);
  if (err) {
    dbErrno_ = err;
    BT_DIAG("makeEmpty(): freopen: errno %d: \"%s\".\n", err, std::strerror(err));
    return 0;
  }
  dropInventory();
  setCr(kCrRootOffset, 1);
  setCr(kCrLastIndex, 1);
  setI64(ctrl_, kCrLastNDRec, kCtrlRecSize);
  setCr(kCrIndexArraySize, 0);
  setCr(kCrCurrentIXCount, 0);
  if (WriteCtrlRec() != 0) return 0;
  newNDLast_ = kCtrlRecSize;
  if (createRoot(kCtrlRecSize) != 0) {
    BT_DIAG("makeEmpty(): myCalloc() returned NULL: %s .\n", "Memory Allocation");
    return 0;
  }
  return WriteCtrlRec() == 0 ? 1 : 0;
}

// ---- slot placement ----

uint32_t bTree::takeFreeSlot(uint32_t size, int* rc) {
  *rc = 0;
  // avlMax_ is at least the longest free slot: most nodes that need a slot
  // are larger than every free one, and need no scan.
  if (size > avlMax_) return 0;
  uint32_t longest = 0;
  for (size_t i = avl_.size(); i-- > 0;) {
    uint32_t f = avl_[i];
    if (ix_[f].slotLength > longest) longest = ix_[f].slotLength;
    if (ix_[f].slotLength < size) continue;
    if (ix_[f].state != BT_NEWIX && ix_[f].state != BT_AVAILABLE) {
      dbErrno_ = 22;
      BT_DIAG("RealWrite(): write failure .\n");
      *rc = 165;
      return 0;
    }
    avl_.erase(avl_.begin() + static_cast<std::ptrdiff_t>(i));
    return f;
  }
  avlMax_ = longest;
  return 0;
}

int bTree::writeFreeHeader(uint32_t f) {
  const btIndexEntry& e = ix_[f];
  uint8_t h[kSlotHeaderSize];
  setU32(h, kShMagic, kSlotMagic);
  setU32(h, kShNodeSize, e.slotLength);
  setU32(h, kShSlotLength, e.slotLength);
  setU32(h, kShState, kSlotFree);
  setU32(h, kShIxaSubscript, f);
  int err = file_->writeAt(e.nodePos, h, sizeof h);
  if (err) {
    dbErrno_ = err;
    return 165;
  }
  return 0;
}

// The node in the last slot may grow: its slot and the end of the data
// follow it.
void bTree::followLastSlot(uint32_t n) {
  btIndexEntry& e = ix_[n];
  if (e.nodePos != i64(ctrl_, kCrLastNDRec)) return;
  uint32_t size = e.node ? e.node->nodeSize() : e.nodeSize;
  if (size > e.slotLength) e.slotLength = size;
  if (e.nodePos + static_cast<int64_t>(e.slotLength) > newNDLast_) newNDLast_ = e.nodePos + e.slotLength;
  if (e.node) setU32(e.node->p(), kShSlotLength, e.slotLength);
}

// The length of a slot made at the end of the data for the node. With the
// reference cache (limit 0) exactly its size. Otherwise room for ten items
// of the largest item it holds: a node then fills up in its slot instead of
// moving to a new one (and leaving a free slot) at every write-back while
// it grows. Readers take any slot at least as long as its node.
uint32_t bTree::slotFor(const btNode* node) const {
  uint32_t size = node->nodeSize();
  if (cacheLimit_ == 0) return size;
  const uint8_t* p = node->p();
  uint32_t off = kDiskNodeBaseSize, largest = 0;
  for (int i = 0; i < node->count(); ++i) {
    uint32_t isz = u16(p, off + kItSize);
    if (isz > largest) largest = isz;
    off += isz;
  }
  uint32_t room = static_cast<uint32_t>(kDiskNodeBaseSize) + kMaxItems * largest;
  return room > size ? room : size;
}

int bTree::RealWriteEx(uint32_t n) {
  btIndexEntry& e = ix_[n];
  btNode* node = e.node;
  setU32(node->p(), kShSlotLength, e.slotLength);
  int err = file_->writeAt(e.nodePos, node->p(), node->nodeSize());
  if (err) {
    dbErrno_ = err ? err : 13;
    BT_DIAG("RealWriteEx(): write of node %u at %lld: errno %d: \"%s\".\n", n,
            static_cast<long long>(e.nodePos), err, std::strerror(err));
    return 165;
  }
  if (e.state != BT_OCCUPIED) {
    if (e.state != BT_MODHOLD) held_.push_back(n);
    e.state = BT_OCCUPIED;
  }
  return 0;
}

int bTree::RealWrite(uint32_t n) {
  btIndexEntry& e = ix_[n];
  btNode* node = e.node;
  if (!node) return 0;
  if (corrupt_) {
    dbErrno_ = RC_BT_CORRUPT;
    return RC_BT_CORRUPT;
  }
  uint32_t magic = u32(node->p(), kShMagic);
  if (magic != kSlotMagic) {
    BT_DIAG("RealWrite(): corrupt node, Invalid magic number %04x, expected %04x.\n", magic,
            kSlotMagic);
    markCorrupt("node image with a wrong magic");
    return RC_BT_CORRUPT;
  }
  uint32_t size = node->nodeSize();
  if (e.nodePos != i64(ctrl_, kCrLastNDRec) && e.slotLength < size) {
    int rc = 0;
    uint32_t f = takeFreeSlot(size, &rc);
    if (rc) return rc;
    if (f) {
      btIndexEntry& fe = ix_[f];
      std::swap(e.nodePos, fe.nodePos);
      std::swap(e.slotLength, fe.slotLength);
      fe.nodeSize = fe.slotLength;
      fe.state = BT_AVAILABLE;
      avlPush(f);
      if (e.nodePos == i64(ctrl_, kCrLastNDRec)) setCr(kCrLastIndex, static_cast<int32_t>(n));
    } else {
      f = addIndexEntry();
      if (!f) {
        BT_DIAG("RealWrite() findFit() failed.\n");
        return 102;
      }
      btIndexEntry& ne = ix_[n];  // the inventory may have grown
      uint32_t last = static_cast<uint32_t>(cr(kCrLastIndex));
      // The reference placement writes the node of the last slot first;
      // with reserved slots the end of the data already lies behind it.
      if (cacheLimit_ == 0 && last && last != n && last < ix_.size() && ix_[last].node &&
          (ix_[last].state == BT_MODIFIED || ix_[last].state == BT_MODHOLD)) {
        followLastSlot(last);
        int wrc = RealWriteEx(last);
        if (wrc) return wrc;
      }
      btIndexEntry& fe = ix_[f];
      fe.nodePos = ne.nodePos;
      fe.slotLength = ne.slotLength;
      fe.nodeSize = ne.slotLength;
      fe.state = BT_AVAILABLE;
      avlPush(f);
      ne.nodePos = newNDLast_;
      setI64(ctrl_, kCrLastNDRec, newNDLast_);
      setCr(kCrLastIndex, static_cast<int32_t>(n));
      ne.slotLength = slotFor(node);
    }
    int wrc = writeFreeHeader(f);
    if (wrc) return wrc;
  }
  followLastSlot(n);
  ix_[n].nodeSize = size;
  return RealWriteEx(n);
}

int bTree::placeNewNode(btNode* node) {
  uint32_t size = node->nodeSize();
  int rc = 0;
  uint32_t f = takeFreeSlot(size, &rc);
  if (rc) return rc;
  if (!f) {
    f = addIndexEntry();
    if (!f) {
      BT_DIAG("writePage() findFit() failed.\n");
      return 102;
    }
    uint32_t last = static_cast<uint32_t>(cr(kCrLastIndex));
    if (cacheLimit_ == 0 && last && last < ix_.size() && ix_[last].node &&
        (ix_[last].state == BT_MODIFIED || ix_[last].state == BT_MODHOLD)) {
      followLastSlot(last);
      rc = RealWriteEx(last);
      if (rc) return rc;
    }
    btIndexEntry& e = ix_[f];
    e.nodePos = newNDLast_;
    e.slotLength = slotFor(node);
    setI64(ctrl_, kCrLastNDRec, newNDLast_);
    setCr(kCrLastIndex, static_cast<int32_t>(f));
  }
  btIndexEntry& e = ix_[f];
  e.nodeSize = size;
  e.state = BT_NEWIX;
  setU32(node->p(), kShIxaSubscript, f);
  // The slot is the new node's from now on: the end of the data moves
  // behind it before the purge below may place a moving node there.
  followLastSlot(f);
  rc = purgecache();
  if (rc) {
    setU32(node->p(), kShIxaSubscript, 0);
    return rc;
  }
  ix_[f].node = node;
  ix_[f].seenAt = node->p();
  followLastSlot(f);
  if (cacheLimit_ > 0) {
    // Written when it leaves the cache or at the close, like any changed
    // node: most new nodes take more items before then, and a write now
    // would only be repeated. Until the close the file says "dbOpened", so
    // a slot not yet written is never read as part of a good file.
    setU32(node->p(), kShSlotLength, ix_[f].slotLength);
    ix_[f].state = BT_MODHOLD;
    held_.push_back(f);
    actPushHead(f);
    return 0;
  }
  BT_TRACE("writePage(): Writing a new disk node at offset %lld\n",
           static_cast<long long>(ix_[f].nodePos));
  rc = RealWriteEx(f);
  if (rc) {
    ix_[f].node = nullptr;
    setU32(node->p(), kShIxaSubscript, 0);
    return rc;
  }
  actPushHead(f);
  return 0;
}

int bTree::deleteNode(btNode* node) {
  uint32_t n = node->number();
  if (n == 0 || n >= ix_.size() || ix_[n].node != node) {
    freeImage(node);
    return 0;
  }
  btIndexEntry& e = ix_[n];
  actRemove(n);
  e.state = BT_AVAILABLE;
  e.node = nullptr;
  e.nodeSize = node->nodeSize();
  avlPush(n);
  uint8_t* p = node->p();
  setU32(p, kShState, kSlotFree);
  setU32(p, kShSlotLength, e.slotLength);
  int rc = 0;
  if (corrupt_) {
    rc = RC_BT_CORRUPT;
  } else {
    int err = file_->writeAt(e.nodePos, p, kSlotHeaderSize);
    if (err) {
      dbErrno_ = err;
      rc = 165;
    }
  }
  if (node == rootP_) rootP_ = nullptr;
  freeImage(node);
  return rc;
}

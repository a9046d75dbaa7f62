// The node cache of a bTree: node images in the inventory, with their
// states, the active list and the write-back.
//
// Holding is not counted: an image is held by the running operation
// (occupied, modhold) or not (clean, modified). The root stays held from
// open to close. ExitCleanup, at the end of every public operation,
// releases every other hold.
//
// What is dropped: every load from disk (and every new node) asks
// purgecache to drop one image that nobody holds, once more images are in
// memory than the cache limit. The choice is the clean image nearest the
// tail of the active list, else the modified one nearest the tail, which is
// written first. With the limit 0 every load drops one (the reference
// behaviour: memory holds one path and a few nodes); with a limit the
// active list is kept in order of use, so the tail is the least recently
// used image and only a few entries are looked at, and inner nodes have a
// list of their own, dropped from only while they fill more than 7/8 of
// the cache: leaves go first.
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cache/btree/btree.h"
#include "cache/btree/btree_keys.h"
#include "cache/btree/btree_trace.h"

using namespace btfmt;

namespace {
constexpr int kPurgeLook = 8;  // unheld images looked at for a clean one, with a limit
constexpr uint32_t kLeafShare = 8;  // leaves keep at least 1/8 of a limited cache

bool isHeld(uint8_t state) { return state == BT_OCCUPIED || state == BT_MODHOLD; }

// An image fetched from memory is searched at once, and most of them have
// not been touched for a while: asking for the lines of its btNode and of
// its bytes together (some twenty) costs about one wait for memory instead
// of one per step from the inventory to the node, the image and each item
// met.
inline void prefetchImage(const btIndexEntry& e) {
  __builtin_prefetch(e.node);
  __builtin_prefetch(reinterpret_cast<const uint8_t*>(e.node) + 64);
  __builtin_prefetch(reinterpret_cast<const uint8_t*>(e.node) + 128);
  for (uint32_t at = 0; at < e.nodeSize; at += 64) __builtin_prefetch(e.seenAt + at);
}

// Whether any of the units UTF-16LE code units at p is 0; eight at a time
// where the processor has 16-byte compares, else four.
bool holdsZeroUnit(const uint8_t* p, uint32_t units) {
  uint32_t u = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; u + 8 <= units; u += 8) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * u));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(x, zero)) != 0) return true;
  }
#endif
  for (; u + 4 <= units; u += 4) {
    uint64_t x;
    std::memcpy(&x, p + 2 * u, 8);
    // A 16-bit lane is 0 exactly when this sets its top bit.
    if (((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) != 0) return true;
  }
  for (; u < units; ++u)
    if (getU16LE(p + 2 * u) == 0) return true;
  return false;
}

}  // namespace

bool bTree::validImage(const btNode* node, uint32_t n, std::string* why) const {
  const uint8_t* p = node->p();
  uint32_t size = node->nodeSize();
  char text[160];
  auto bad = [&](const char* fmt, unsigned a, unsigned b) {
    std::snprintf(text, sizeof text, fmt, a, b);
    *why = "node " + std::to_string(n) + ": " + text;
    return false;
  };
  if (u32(p, kShMagic) != kSlotMagic) return bad("magic %08x (%u)", u32(p, kShMagic), 0);
  if (u32(p, kShState) != kSlotInUse || node->number() != n)
    return bad("slot state %u, owner %u", u32(p, kShState), node->number());
  if (size != ix_[n].nodeSize) return bad("size %u, inventory %u", size, ix_[n].nodeSize);
  int count = node->count();
  if (count > kMaxItems) return bad("count %u above %u", static_cast<unsigned>(count), kMaxItems);
  uint32_t limit = static_cast<uint32_t>(cr(kCrCurrentIXCount));
  bool leaf = branch(p, 0) == 0;
  if (count == 0 && (!leaf || static_cast<int32_t>(n) != cr(kCrRootOffset)))
    return bad("no items (branch 0 %u, %u)", branch(p, 0), 0);
  for (int k = 0; k < kBranches; ++k) {
    uint32_t b = branch(p, k);
    if (k > count) {
      if (b != 0) return bad("branch %u behind the count is %u", static_cast<unsigned>(k), b);
    } else if ((b == 0) != leaf || b >= limit || b == n) {
      return bad("branch %u is %u", static_cast<unsigned>(k), b);
    }
  }
  uint32_t off = kDiskNodeBaseSize;
  uint32_t prevOff = 0;
  for (int i = 0; i < count; ++i) {
    if (off + kItemOverhead > size) return bad("item %u at %u overruns", static_cast<unsigned>(i), off);
    uint32_t isz = u16(p, off + kItSize), kf = u16(p, off + kItKeyField);
    if (kf < 6 || (kf & 1) || isz != itemSize(kf - 4, dataLen_) || off + isz > size)
      return bad("item at %u: size %u", off, isz);
    uint32_t keyUnits = (kf - 4) / 2;
    const uint8_t* key = p + off + kItKey;
    if (holdsZeroUnit(key, keyUnits)) {
      uint32_t u = 0;
      while (getU16LE(key + 2 * u) != 0) ++u;
      return bad("item at %u: key holds a 0 at %u", off, u);
    }
    if (getU16LE(key + 2 * keyUnits) != 0) return bad("item at %u: key not terminated (%u)", off, 0);
    if (prevOff) {
      // strictly ascending keys
      const uint8_t* pk = p + prevOff + kItKey;
      uint32_t pu = (u16(p, prevOff + kItKeyField) - 4) / 2;
      uint32_t m = pu < keyUnits ? pu : keyUnits;
      int c = 0;
      const uint32_t u = static_cast<uint32_t>(btkeys::firstDifference(pk, key, m));
      if (u < m) c = getU16LE(pk + 2 * u) < getU16LE(key + 2 * u) ? -1 : 1;
      if (c > 0 || (c == 0 && pu >= keyUnits)) return bad("items at %u and %u out of order", prevOff, off);
    }
    prevOff = off;
    off += isz;
  }
  if (off != size) return bad("items end at %u, node size %u", off, size);
  return true;
}

btNode* bTree::fetchPage(uint32_t n) {
  if (n == 0) return nullptr;
  if (n >= static_cast<uint32_t>(cr(kCrCurrentIXCount)) || n >= ix_.size()) {
    BT_DIAG("fetchPage(): Invalid location %d .\n", static_cast<int>(n));
    dbErrno_ = 22;
    return kFetchFailed;
  }
  btIndexEntry& e = ix_[n];
  switch (e.state) {
    case BT_EMPTY: {
      if (actCount_ >= cacheLimit_) prefetchVictim();
      // Room to take a few more items without growing at once: most nodes
      // are loaded to be changed.
      btNode* node = allocImage(e.nodeSize + (cacheLimit_ ? e.nodeSize / 2 + 64 : 0));
      if (!node) {
        BT_DIAG("fetchPage(): memory allocation error .\n");
        dbErrno_ = 12;
        return kFetchFailed;
      }
      size_t got = 0;
      int err = file_ ? file_->readAt(e.nodePos, node->p(), e.nodeSize, &got) : 22;
      if (err || got != e.nodeSize) {
        BT_DIAG("fetchPage(): read failed: error %d .\n", err);
        dbErrno_ = err ? err : 13;
        if (!err) markCorrupt("a node lies past the end of the file");
        freeImage(node);
        return kFetchFailed;
      }
      std::string why;
      if (!validImage(node, n, &why)) {
        freeImage(node);
        markCorrupt(why.c_str());
        return kFetchFailed;
      }
      node->indexItems();
      node->gen = nextGen();
      node->linkEpoch = 0;
      if (branch(node->p(), 0) != 0) ++linkEpoch_;
      e.state = BT_OCCUPIED;
      e.node = node;
      e.seenAt = node->p();
      held_.push_back(n);
      actPushHead(n);
      if (purgecache() != 0) {
        BT_DIAG("fetchPage(): purgeCache failed.\n");
        return kFetchFailed;
      }
      return ix_[n].node;
    }
    case BT_CLEAN:
      prefetchImage(e);
      e.state = BT_OCCUPIED;
      held_.push_back(n);
      break;
    case BT_MODIFIED:
      prefetchImage(e);
      e.state = BT_MODHOLD;
      held_.push_back(n);
      break;
    case BT_OCCUPIED:
    case BT_MODHOLD:
      break;
    default:
      // A branch to a number without a node: the tree is damaged.
      markCorrupt("a branch leads to a free or unplaced node");
      return kFetchFailed;
  }
  if (cacheLimit_ > 0 && act_[e.list].head != n) {
    actRemove(n);
    actPushHead(n, true);
  }
  return e.node;
}

void bTree::dbFree(btNode* node) {
  if (!node || node == kFetchFailed || node == rootP_) return;
  uint32_t n = node->number();
  if (n == 0 || n >= ix_.size() || ix_[n].node != node) return;
  btIndexEntry& e = ix_[n];
  if (e.state == BT_OCCUPIED) {
    if (walking_) {
      actRemove(n);
      e.node = nullptr;
      e.state = BT_EMPTY;
      freeImage(node);
    } else {
      e.state = BT_CLEAN;
    }
  } else if (e.state == BT_MODHOLD) {
    e.state = BT_MODIFIED;
  }
}

// dbErrno is left as it is: an error earlier in the operation must reach
// its caller even when later nodes are written without one.
int bTree::writePage(btNode* node) {
  changed_ = true;
  node->linkEpoch = 0;
  if (corrupt_) {
    dbErrno_ = RC_BT_CORRUPT;
    return RC_BT_CORRUPT;
  }
  if (branch(node->p(), 0) == 0xFFFFFFFFu) return deleteNode(node);
  uint32_t n = node->number();
  if (n == 0) return placeNewNode(node);
  btIndexEntry& e = ix_[n];
  int rc = 0;
  if (e.nodePos == i64(ctrl_, kCrLastNDRec)) {
    if (node == rootP_) {
      BT_TRACE("writePage(): Writing the root node at indexArray[%u]\n", n);
      rc = RealWrite(n);
      if (rc) {
        BT_DIAG("writePage(): RealWrite() returned %d: errno %d: \"%s\".\n", rc, dbErrno_,
                std::strerror(dbErrno_));
      }
    }
    followLastSlot(n);
  }
  btIndexEntry& e2 = ix_[n];
  if (!isHeld(e2.state)) held_.push_back(n);
  e2.state = BT_MODHOLD;
  return rc;
}

// The image purgecache would drop from one active list: the clean one
// nearest its tail, else the modified one nearest its tail; 0 when every
// image is held.
uint32_t bTree::purgeCandidate(int list) const {
  uint32_t firstModified = 0;
  int looked = 0;
  for (uint32_t n = act_[list].tail; n; n = ix_[n].prev) {
    const btIndexEntry& e = ix_[n];
    if (!e.node) continue;
    if (e.node == rootP_ || isHeld(e.state)) continue;
    if (e.state == BT_CLEAN) return n;
    if (e.state == BT_MODIFIED && !firstModified) firstModified = n;
    if (cacheLimit_ > 0 && ++looked >= kPurgeLook) break;
  }
  return firstModified;
}

// Inner nodes go first only once they fill most of the cache: each is on
// the path of many keys, a leaf on the path of few, so a leaf is rarely
// met again before it would be dropped, while an inner node kept saves
// the reading (and the writing back) of it for the next keys below it.
int bTree::purgeListFirst() const {
  const uint32_t innerQuota = cacheLimit_ - cacheLimit_ / kLeafShare;
  return act_[1].count > innerQuota ? 1 : 0;
}

// The image the purge after a load will most likely drop (and write) is
// asked for while the load reads the file.
void bTree::prefetchVictim() const {
  const uint32_t n = act_[purgeListFirst()].tail;
  if (n == 0) return;
  const btIndexEntry& e = ix_[n];
  if (e.node && !isHeld(e.state)) prefetchImage(e);
}

int bTree::purgecache() {
  if (actCount_ <= cacheLimit_) return 0;
  const int first = purgeListFirst();
  uint32_t victim = purgeCandidate(first);
  if (!victim) victim = purgeCandidate(1 - first);
  if (!victim) return 0;
  // Only the image that goes is read here: the others looked at stay
  // unread (each would be a cache miss) and are checked when they go.
  if (u32(ix_[victim].node->p(), kShMagic) != kSlotMagic) {
    BT_DIAG("purgecache(): corrupt node, Invalid magic number %04x, expected %04x.\n",
            u32(ix_[victim].node->p(), kShMagic), kSlotMagic);
    dbErrno_ = RC_BT_CORRUPT;
    return RC_BT_CORRUPT;
  }
  if (ix_[victim].state == BT_MODIFIED) {
    int rc = RealWrite(victim);
    if (rc) {
      BT_DIAG("purgecache(): RealWrite(): rc=%d .\n", rc);
      return rc;
    }
  }
  btIndexEntry& e = ix_[victim];
  actRemove(victim);
  freeImage(e.node);
  e.node = nullptr;
  e.state = BT_EMPTY;
  return 0;
}

int bTree::FlushMemNodes() {
  int rc = 0;
  for (ActList& list : act_) {
    for (uint32_t n = list.head; n;) {
      btIndexEntry& e = ix_[n];
      uint32_t next = e.next;
      if (e.state != BT_EMPTY && e.node) {
        if (u32(e.node->p(), kShMagic) != kSlotMagic) {
          if (file_) markCorrupt("node image with a wrong magic");
          dbErrno_ = RC_BT_CORRUPT;
          return RC_BT_CORRUPT;
        }
        if (file_ && !corrupt_ && (e.state == BT_MODIFIED || e.state == BT_MODHOLD)) {
          int w = RealWrite(n);
          if (w && !rc) rc = w;
        } else if (e.state != BT_CLEAN && e.state != BT_OCCUPIED) {
          BT_TRACE("FlushMemNodes() invalid entry in the  activeNode list: %u\n", n);
        }
      }
      btIndexEntry& e2 = ix_[n];
      actRemove(n);
      if (e2.node) freeImage(e2.node);
      e2.node = nullptr;
      e2.state = BT_EMPTY;
      n = next;
    }
  }
  rootP_ = nullptr;
  held_.clear();
  if (file_ && !corrupt_ && WriteCtrlRec() != 0 && !rc) rc = 165;
  avl_.clear();
  avlMax_ = 0;
  if (corrupt_ && !rc) rc = RC_BT_CORRUPT;
  return rc;
}

void bTree::ExitCleanup() {
  for (uint32_t n : held_) {
    if (n >= ix_.size()) continue;
    btIndexEntry& e = ix_[n];
    if (!e.node || e.node == rootP_) continue;
    if (e.state == BT_OCCUPIED) e.state = BT_CLEAN;
    else if (e.state == BT_MODHOLD) e.state = BT_MODIFIED;
  }
  held_.clear();
}

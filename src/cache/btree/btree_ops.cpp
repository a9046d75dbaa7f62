// The operations of a bTree: search, insertion, deletion and the walks
// over a B-tree of order 11.
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

#include "cache/btree/btree.h"
#include "cache/btree/btree_keys.h"
#include "cache/btree/btree_trace.h"
#include "host/utf.h"

using namespace btfmt;

namespace {

// No sound tree of this order is this deep (each level below the root
// multiplies the keys by at least six); a longer path runs in a cycle.
constexpr int kMaxDepth = 40;
// Goes into branch 0 of a node that leaves the tree, just before its writePage: the emptied old
// root in Delete and the right node in Combine. It cannot be mistaken for a child, since node
// numbers are counted in a signed 32-bit field.
constexpr uint32_t kDeleteMark = 0xFFFFFFFFu;

size_t keyLength(const qsChar* key) {
  size_t n = 0;
  while (key[n]) ++n;
  return n;
}

// The same for a key in native code units against one in UTF-16LE.
size_t firstDifference(const qsChar* target, const uint8_t* key, size_t units) {
  if constexpr (std::endian::native == std::endian::little) {
    // On a little-endian host native code units lie in memory just as they do in the image, so the
    // byte-wise scan serves both.
    return btkeys::firstDifference(reinterpret_cast<const uint8_t*>(target), key, units);
  }
  size_t i = 0;
  while (i < units && target[i] == getU16LE(key + 2 * i)) ++i;
  return i;
}

// Compares the target with the key of the item at p: <0, 0, >0. Both
// begin with the same `from` code units (a shorter key compares in full).
int compareKey(const qsChar* target, size_t tlen, const uint8_t* item, size_t from = 0) {
  // The key field holds the key bytes plus 4: a key of 3 units has 10 there, and (10 - 4) / 2
  // gives 3 again.
  size_t units = (u16(item, kItKeyField) - 4) / 2;
  const uint8_t* k = item + kItKey;
  size_t m = tlen < units ? tlen : units;
  if (from > m) from = 0;
  const size_t i = from + firstDifference(target + from, k + 2 * from, m - from);
  if (i < m) {
    const uint16_t a = target[i], b = getU16LE(k + 2 * i);
    return a < b ? -1 : 1;
  }
  // With no difference in the common length the shorter key comes first: "ab" against "abc" gives
  // -1.
  return tlen < units ? -1 : tlen > units ? 1 : 0;
}

std::u16string itemKey(const uint8_t* item) {
  size_t units = (u16(item, kItKeyField) - 4) / 2;
  std::u16string key(units, u'\0');
  for (size_t i = 0; i < units; ++i) key[i] = getU16LE(item + kItKey + 2 * i);
  return key;
}

// Compares the keys of two items.
int compareItems(const uint8_t* a, const uint8_t* b) {
  size_t ua = (u16(a, kItKeyField) - 4) / 2, ub = (u16(b, kItKeyField) - 4) / 2;
  size_t m = ua < ub ? ua : ub;
  const size_t i = btkeys::firstDifference(a + kItKey, b + kItKey, m);
  if (i < m) {
    const uint16_t x = getU16LE(a + kItKey + 2 * i), y = getU16LE(b + kItKey + 2 * i);
    return x < y ? -1 : 1;
  }
  return ua < ub ? -1 : ua > ub ? 1 : 0;
}

// The code units the keys of two items have in common, counted on from
// `from` (units both share already).
uint32_t commonPrefix(const uint8_t* a, const uint8_t* b, uint32_t from) {
  uint32_t ua = (u16(a, kItKeyField) - 4) / 2, ub = (u16(b, kItKeyField) - 4) / 2;
  uint32_t m = ua < ub ? ua : ub;
  if (from > m) from = 0;
  return from + static_cast<uint32_t>(
                    btkeys::firstDifference(a + kItKey + 2 * from, b + kItKey + 2 * from, m - from));
}

}  // namespace

// ---- keeping to the parent's range ----

btBounds bTree::childBounds(const btNode* node, int k, const btBounds& b) const {
  // The range of child k is narrowed by the items on both sides of the branch; at either end of
  // the node the bound inherited from b stays. With items "d" and "m", branch 1 lies between the
  // two, while branch 0 keeps b.lo. The bounds point into node images, so they must be worked out
  // again once InsertDatum or RemoveDatum has touched the node they came from.
  btBounds c = b;
  const uint8_t* p = node->p();
  const int count = node->count();
  if (k > count) k = count;
  if (k > 0) c.lo = p + node->off[k - 1];
  if (k < count) c.hi = p + node->off[k];
  // The node's items lie between its own bounds, so they share b.prefix
  // when b has both.
  c.prefix = c.lo && c.hi ? commonPrefix(c.lo, c.hi, b.lo && b.hi ? b.prefix : 0) : 0;
  return c;
}

// Fetches branch k of node. A child whose keys do not lie strictly inside
// the range its ancestors give it (a branch to the wrong node, a cycle) is
// damage: the file is marked and the fetch fails.
//
// A child found inside its range is not checked again through the same
// branch while neither image changes by more than the operations' own
// updates (which keep every key inside its range) and no inner node is
// read from the file: each image read is checked through the branch that
// leads to it at its first fetch, as is everything below an inner node
// read.
btNode* bTree::fetchChild(btNode* node, int k, const btBounds& nb, btBounds* cb) {
  // Worked out before *cb is written, which lets callers such as Search pass the same object as nb
  // and cb.
  btBounds c = childBounds(node, k, nb);
  btNode* child = fetchPage(branch(node->p(), k));
  if (child == kFetchFailed || !child) return child;
  const bool epochKept = node->linkEpoch == linkEpoch_;
  if (!epochKept || k >= kBranches || node->linked[k] != child->gen) {
    int count = child->count();
    // An empty node or the root itself can never be a child. Comparing the first key with c.lo and
    // the last with c.hi is enough, as the keys in between ascend.
    bool ok = count > 0 && child != rootP_;
    if (ok && c.lo) ok = compareItems(child->p() + kDiskNodeBaseSize, c.lo) > 0;
    if (ok && c.hi) ok = compareItems(child->p() + child->off[count - 1], c.hi) < 0;
    if (!ok) {
      markCorrupt("a node's keys lie outside the range of its branch");
      return kFetchFailed;
    }
    if (k < kBranches) {
      if (!epochKept) {
        // The marks in linked[] belong to an earlier epoch. They are wiped before the node takes
        // on the current one, or old marks would count as checks made now.
        std::memset(node->linked, 0, sizeof node->linked);
        node->linkEpoch = linkEpoch_;
      }
      node->linked[k] = child->gen;
    }
  }
  // The search goes on below one of the child's children: their
  // inventory entries are asked for now, while the child is searched.
  const uint8_t* cp = child->p();
  if (branch(cp, 0) != 0) {
    const int count = child->count();
    for (int j = 0; j <= count && j < kBranches; ++j) {
      const uint32_t b = branch(cp, j);
      if (b < ix_.size()) __builtin_prefetch(&ix_[b]);
    }
  }
  if (cb) *cb = c;
  return child;
}

// ---- image operations ----

bool bTree::SearchNode(const qsChar* key, size_t klen, const btNode* node, int* k,
                       uint32_t prefix) const {
  const uint8_t* p = node->p();
  // Binary search over the ascending keys: *k ends at the number of items
  // below the key.
  int lo = 0, hi = node->count();
  // Items before lo are below the key and items from hi on are above it, so on a miss lo is both
  // the insertion place and the branch to follow. Ten items take at most four compares. The first
  // prefix units are skipped because a key between two bounds shares whatever both begin with:
  // between "cache1" and "cache9" comparing starts at unit 5.
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    const int c = compareKey(key, klen, p + node->off[mid], prefix);
    if (c == 0) {
      *k = mid;
      return true;
    }
    if (c > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  *k = lo;
  return false;
}

// For k at or past count this gives the end of the last item, which is also where an appended item
// goes.
uint32_t bTree::itemOffset(const btNode* node, int k) const {
  const int count = node->count();
  return node->off[k < count ? k : count];
}

// Puts a copy of item before item k and leaves the branches to the caller. The image may move when
// it grows, so pointers taken from node->p() beforehand are stale afterwards. On failure the node
// is unchanged.
int bTree::InsertDatum(btNode* node, int k, const uint8_t* item) {
  uint32_t isz = u16(item, kItSize);
  uint32_t size = node->nodeSize();
  const int count = node->count();
  if (count > kMaxItems) {
    BT_DIAG("InsertDatum(): node %u is full.\n", node->number());
    dbErrno_ = 22;
    return -1;
  }
  if (node->img.size() < size + isz) {
    try {
      // Growing by half leaves room for later insertions; size + isz takes over when half is not
      // enough.
      size_t room = node->img.size() + node->img.size() / 2;
      node->img.resize(room > size + isz ? room : size + isz);
    } catch (const std::bad_alloc&) {
      dbErrno_ = 12;
      BT_DIAG("InsertDatum(): memory allocation error.\n");
      return -1;
    }
  }
  node->linkEpoch = 0;
  uint8_t* p = node->p();
  if (k > count) k = count;
  uint32_t at = node->off[k];
  std::memmove(p + at + isz, p + at, size - at);
  std::memcpy(p + at, item, isz);
  // Runs from the top so that no offset is overwritten before it is used; off[count] is the end of
  // the items and moves too. Offsets 66, 86, 106 become 66, 86, 106, 126 when 20 bytes go in at k
  // = 1.
  for (int i = count; i >= k; --i) node->off[i + 1] = node->off[i] + isz;
  setU16(p, kNdCount, static_cast<uint32_t>(count + 1));
  setU32(p, kShNodeSize, size + isz);
  uint32_t n = node->number();
  if (n && n < ix_.size() && ix_[n].node == node) {
    ix_[n].nodeSize = size + isz;
    ix_[n].seenAt = p;
  }
  return 0;
}

void bTree::RemoveDatum(btNode* node, int k) {
  uint8_t* p = node->p();
  const int count = node->count();
  if (k < 0 || k >= count) return;
  node->linkEpoch = 0;
  uint32_t at = node->off[k];
  uint32_t isz = u16(p, at + kItSize);
  uint32_t size = node->nodeSize();
  std::memmove(p + at, p + at + isz, size - at - isz);
  // The entry for the end moves down as well, so off[count] keeps matching the node size. 66, 86,
  // 106 becomes 66, 86 after the 20 bytes of item 0 are gone.
  for (int i = k; i < count; ++i) node->off[i] = node->off[i + 1] - isz;
  setU16(p, kNdCount, static_cast<uint32_t>(count - 1));
  setU32(p, kShNodeSize, size - isz);
  uint32_t n = node->number();
  if (n && n < ix_.size() && ix_[n].node == node) ix_[n].nodeSize = size - isz;
}

// Appends the items of from, starting with first, to the other node in one copy and cuts them off
// in from. Branches are not touched; Split moves them itself. Both checks and the growth come
// before the first change, so a failure leaves both nodes as they were.
int bTree::moveItems(btNode* from, int first, btNode* to) {
  const int count = from->count(), have = to->count();
  if (first < 0 || first > count || have + count - first > kMaxItems + 1) {
    dbErrno_ = 22;
    return -1;
  }
  const uint32_t begin = from->off[first], bytes = from->off[count] - begin;
  const uint32_t size = to->nodeSize();
  if (to->img.size() < size + bytes) {
    try {
      to->img.resize(size + bytes);
    } catch (const std::bad_alloc&) {
      dbErrno_ = 12;
      BT_DIAG("moveItems(): memory allocation error.\n");
      return -1;
    }
  }
  std::memcpy(to->p() + size, from->p() + begin, bytes);
  if (to->number() && to->number() < ix_.size() && ix_[to->number()].node == to)
    ix_[to->number()].seenAt = to->p();
  // Includes the end offset at i = count. If the first moved item began at 186 and the target was
  // empty, it now starts at 66 + 186 - 186 = 66. In from, off[first] needs no change: it now
  // serves as the end.
  for (int i = first; i <= count; ++i) to->off[have + i - first] = size + from->off[i] - begin;
  to->linkEpoch = 0;
  setU16(to->p(), kNdCount, static_cast<uint32_t>(have + count - first));
  setU32(to->p(), kShNodeSize, size + bytes);
  from->linkEpoch = 0;
  setU16(from->p(), kNdCount, static_cast<uint32_t>(first));
  setU32(from->p(), kShNodeSize, begin);
  for (btNode* node : {from, to}) {
    const uint32_t n = node->number();
    if (n && n < ix_.size() && ix_[n].node == node) ix_[n].nodeSize = node->nodeSize();
  }
  return 0;
}

// A copy is needed wherever the item must outlive a change to its node, because RemoveDatum and
// InsertDatum shift the bytes in place. k must name an existing item: at count there is no item to
// read a size from.
std::vector<uint8_t> bTree::dupDatum(const btNode* node, int k) const {
  const uint8_t* item = node->p() + itemOffset(node, k);
  return std::vector<uint8_t>(item, item + u16(item, kItSize));
}

// ---- search ----

const uint8_t* bTree::Search(const qsChar* key) {
  return Search(key, key ? keyLength(key) : 0);
}

// Follows one path down from the root until the key turns up or a leaf has no further child. The
// answer lies in result_, so the next successful search overwrites it. A null answer can mean a
// missing key or a failure; dbErrno_ tells which.
const uint8_t* bTree::Search(const qsChar* key, size_t klen) {
  if (!key || klen == 0 || !file_) return nullptr;
  dbErrno_ = 0;
  if (corrupt_) {
    dbErrno_ = RC_BT_CORRUPT;
    return nullptr;
  }
  const uint8_t* found = nullptr;
  btNode* node = rootP_;
  btBounds bounds;
  for (int depth = 0; node; ++depth) {
    if (depth > kMaxDepth) {
      markCorrupt("a search path runs in a cycle");
      break;
    }
    int k = 0;
    if (SearchNode(key, klen, node, &k, bounds.prefix)) {
      const uint8_t* item = node->p() + itemOffset(node, k);
      // The key field counts from offset 2 of the item. A key of 3 units has 10 there, so the data
      // starts at 12, behind 4 bytes of header, 6 of key and 2 of terminator.
      std::memcpy(result_.data(), item + 2 + u16(item, kItKeyField), dataLen_);
      found = result_.data();
      break;
    }
    btNode* child = fetchChild(node, k, bounds, &bounds);
    if (child == kFetchFailed) break;
    node = child;
  }
  ExitCleanup();
  return found;
}

// ---- insertion ----

int bTree::Insert(const qsChar* key, const uint8_t* data) {
  return Insert(key, key ? keyLength(key) : 0, data);
}

// Adds a record, or replaces the data when the key is already there. The item is built once in its
// disk layout, PushDown carries it to its leaf, and what a split of the root pushes up becomes a
// new root here.
int bTree::Insert(const qsChar* key, size_t klen, const uint8_t* data) {
  if (!key || klen == 0) {
    BT_DIAG("Insert(): NULL or empty key.\n");
    dbErrno_ = 22;
    return -1;
  }
  if (!file_ || corrupt_ || !rootP_) {
    dbErrno_ = corrupt_ || file_ ? RC_BT_CORRUPT : 22;
    return -1;
  }
  uint32_t keyBytes = static_cast<uint32_t>(2 * klen);
  // klen is tested on its own first, since twice a huge length wraps in 32 bits: 2^31 units would
  // give keyBytes 0 and pass the size test.
  if (klen > kNodeBlock || itemSize(keyBytes, dataLen_) >= kNodeBlock) {
    BT_DIAG("Insert(): key of %u characters does not fit a node.\n", static_cast<unsigned>(klen));
    dbErrno_ = 22;
    return -1;
  }
  std::vector<uint8_t> item;
  try {
    // The zero fill supplies the key's terminator and the padding, which nothing below writes.
    item.assign(itemSize(keyBytes, dataLen_), 0);
  } catch (const std::bad_alloc&) {
    BT_DIAG("Insert(): dbCalloc failed.\n");
    dbErrno_ = 12;
    return -1;
  }
  uint8_t* it = item.data();
  setU16(it, kItSize, static_cast<uint32_t>(item.size()));
  setU16(it, kItKeyField, keyBytes + 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(it + kItKey, key, keyBytes);
  } else {
    for (size_t i = 0; i < klen; ++i) putU16LE(it + kItKey + 2 * i, key[i]);
  }
  std::memcpy(it + kItKey + keyBytes + 2, data, dataLen_);
  dbErrno_ = 0;

  std::vector<uint8_t> x;
  btNode* xr = nullptr;
  changed_ = false;
  int pushed = PushDown(key, klen, item, rootP_, btBounds{}, &x, &xr, 0);
  if (pushed && !dbErrno_) {
    btNode* root = newImage();
    if (!root) {
      BT_DIAG("Insert(): dbCalloc() returned NULL: %s . \n", "Memory Allocation");
      dbErrno_ = 12;
    } else {
      // The old root keeps the lower half and becomes branch 0; the node split off holds the keys
      // above x and becomes branch 1. This is how the tree gains a level.
      setBranch(root->p(), 0, rootP_->number());
      setBranch(root->p(), 1, xr ? xr->number() : 0);
      if (InsertDatum(root, 0, x.data()) != 0 || writePage(root) != 0) {
        // Number 0 means that the image never got a place in the inventory, so it is freed
        // directly.
        if (root->number() == 0) freeImage(root);
        if (!dbErrno_) dbErrno_ = 165;
      } else {
        btNode* old = rootP_;
        rootP_ = root;
        // The control record turns to the new root after writePage has succeeded; until then the
        // image may still have no number.
        setCr(kCrRootOffset, static_cast<int32_t>(root->number()));
        WriteCtrlRec();
        dbFree(old);
        int rc = purgecache();
        if (rc && !dbErrno_) dbErrno_ = rc;
      }
    }
  }
  dbFree(xr);
  ExitCleanup();
  if (dbErrno_) {
    failedHalfWay();
    return -1;
  }
  return 0;
}

// An insertion or deletion that failed after it had changed nodes may have
// left the tree without some of its records (a split whose new node could
// not be placed, say). Such a file must not open as good again: it is
// marked damaged at once, keeping the original reason in dbErrno.
void bTree::failedHalfWay() {
  if (!changed_ || corrupt_) return;
  int reason = dbErrno_;
  markCorrupt("an update failed half-way");
  dbErrno_ = reason ? reason : RC_BT_CORRUPT;
}

// Returns 1 when *x, with *xr as the node to its right, still has to go into the caller's node,
// and 0 when nothing is left to do. 0 also covers failures, which Insert recognizes by dbErrno_.
int bTree::PushDown(const qsChar* key, size_t klen, const std::vector<uint8_t>& item,
                    btNode* node, const btBounds& nb, std::vector<uint8_t>* x, btNode** xr,
                    int depth) {
  if (!node) {
    *x = item;
    *xr = nullptr;
    return 1;
  }
  if (depth > kMaxDepth) {
    markCorrupt("an insertion path runs in a cycle");
    return 0;
  }
  int k = 0;
  if (SearchNode(key, klen, node, &k, nb.prefix)) {
    uint8_t* at = node->p() + itemOffset(node, k);
    // Overwriting in place works because an equal key and the tree's fixed data size make an item
    // of the same size.
    std::memcpy(at, item.data(), item.size());
    writePage(node);
    return 0;
  }
  btBounds cb;
  btNode* child = fetchChild(node, k, nb, &cb);
  if (child == kFetchFailed) return 0;
  // In a leaf the item itself goes in (no copy through *x); from further
  // down, what the child pushed up.
  const std::vector<uint8_t>* up = x;
  int r = 1;
  if (child) {
    r = PushDown(key, klen, item, child, cb, x, xr, depth + 1);
  } else {
    up = &item;
    *xr = nullptr;
  }
  if (r) {
    // A node below ten items takes the new one and the climb ends here; a full one is split, and
    // its middle item goes on to the parent.
    if (node->count() == kMaxItems) {
      std::vector<uint8_t> y;
      btNode* yr = nullptr;
      if (Split(*up, *xr, node, k, &y, &yr) != 0) {
        r = 0;
      } else {
        // The old right node is let go after Split has stored its number in a branch, and before
        // *xr is reused for the new one.
        dbFree(*xr);
        *x = std::move(y);
        *xr = yr;
      }
    } else {
      if (Pushin(*up, *xr, node, k) == 0) writePage(node);
      dbFree(*xr);
      *xr = nullptr;
      r = 0;
    }
  }
  dbFree(child);
  return r;
}

// Inserts x as item k with xr as the branch to its right. The node must hold fewer than ten items:
// with ten, the shift would write branch 11 at offset 22 + 4 * 11 = 66, where the items begin.
int bTree::Pushin(const std::vector<uint8_t>& x, btNode* xr, btNode* node, int k) {
  uint8_t* p = node->p();
  int count = node->count();
  for (int b = count; b >= k + 1; --b) setBranch(p, b + 1, branch(p, b));
  if (InsertDatum(node, k, x.data()) != 0) {
    // Takes back the shift, so a failed insertion leaves branches and items matching.
    for (int b = k + 1; b <= count; ++b) setBranch(node->p(), b, branch(node->p(), b + 1));
    setBranch(node->p(), count + 1, 0);
    return -1;
  }
  setBranch(node->p(), k + 1, xr ? xr->number() : 0);
  return 0;
}

// Splits a full node p around the new item, leaving five items in p and five in the new right node
// r, and hands the one between them up in *y. For k = 3, p keeps items 0 to 4 and takes x, making
// six; for k = 8, p keeps six and r gets four plus x. Either way p's last item then goes up.
int bTree::Split(const std::vector<uint8_t>& x, btNode* xr, btNode* p, int k,
                 std::vector<uint8_t>* y, btNode** yr) {
  int median = k <= 5 ? 5 : 6;
  btNode* r = newImage();
  if (!r) {
    if (dbErrno_ == 12 || dbErrno_ == 0) {
      BT_DIAG("Split(): myCalloc() returned NULL - Memory allocation.\n");
      dbErrno_ = 12;
      return 102;
    }
    BT_DIAG("Split(): myCalloc() returned NULL - Disk Access .\n");
    return 165;
  }
  if (moveItems(p, median, r) != 0) {
    freeImage(r);
    return 102;
  }
  // Branches behind the median follow their items. r's branch 0 stays open until it is known which
  // item goes up.
  for (int b = median + 1; b <= kMaxItems; ++b) {
    setBranch(r->p(), b - median, branch(p->p(), b));
    setBranch(p->p(), b, 0);
  }
  int rc = k <= 5 ? Pushin(x, xr, p, k) : Pushin(x, xr, r, k - median);
  if (rc != 0) {
    BT_DIAG("Split(): Pushin() failed.\n");
    freeImage(r);
    return -1;
  }
  int last = p->count() - 1;
  *y = dupDatum(p, last);
  // The child to the right of the item going up holds keys below all items of r, so it becomes r's
  // leftmost child. With k = 5 the item going up is x itself and this child is xr.
  setBranch(r->p(), 0, branch(p->p(), last + 1));
  setBranch(p->p(), last + 1, 0);
  RemoveDatum(p, last);
  // Both nodes are written before the parent is, so r has its number by the time Pushin stores it
  // there.
  if (writePage(p) != 0 || writePage(r) != 0) {
    BT_DIAG("Split(): writePage() failed. \n ");
    if (r->number() == 0) freeImage(r);
    if (!dbErrno_) dbErrno_ = 165;
    return -1;
  }
  *yr = r;
  return 0;
}

// ---- deletion ----

int bTree::Delete(const qsChar* key) {
  // Answers 0 for a deleted record, 1 when there was nothing to delete and -1 for a failure.
  if (!key || !*key || !file_) return 1;
  dbErrno_ = 0;
  if (corrupt_) {
    dbErrno_ = RC_BT_CORRUPT;
    return -1;
  }
  size_t klen = keyLength(key);
  changed_ = false;
  bool deleted = RecDelete(key, klen, rootP_, btBounds{}, 0);
  if (!deleted) {
    ExitCleanup();
    if (dbErrno_) {
      failedHalfWay();
      return -1;
    }
    return 1;
  }
  int result = 0;
  // Combine may have taken the root's last item. With a root of one item and children of 4 and 5,
  // the merged child has ten and the root keeps just branch 0; that child becomes the root and the
  // tree loses a level. Without a branch 0 the last record is gone and the tree starts empty.
  if (rootP_ && rootP_->count() == 0) {
    uint32_t b0 = branch(rootP_->p(), 0);
    if (b0) {
      btNode* nr = fetchPage(b0);
      if (nr == kFetchFailed || !nr) {
        result = -1;  // the empty old root stays the root
      } else {
        btNode* old = rootP_;
        rootP_ = nr;
        setBranch(old->p(), 0, kDeleteMark);
        if (writePage(old) != 0) result = -1;
        setCr(kCrRootOffset, static_cast<int32_t>(b0));
        if (WriteCtrlRec() != 0) result = -1;
      }
    } else if (!makeEmpty()) {
      result = -1;
    }
  }
  ExitCleanup();
  if (result != 0) failedHalfWay();
  return result;
}

// Works from the number and not from a held pointer: 0, a number outside the inventory or a node
// without an image in memory is passed over.
void bTree::releaseNumber(uint32_t n) {
  if (n && n < ix_.size() && ix_[n].node) dbFree(ix_[n].node);
}

// Deletes the key below node and repairs on the way back up: each level checks the child it went
// into and calls Restore when fewer than five items are left. False means either not found or
// failed; Delete tells the two apart by dbErrno_.
bool bTree::RecDelete(const qsChar* key, size_t klen, btNode* node, const btBounds& nb,
                      int depth) {
  if (!node) return false;
  if (depth > kMaxDepth) {
    markCorrupt("a deletion path runs in a cycle");
    return false;
  }
  int k = 0;
  bool found = SearchNode(key, klen, node, &k);
  if (found) {
    // A leaf has no children, so the item can simply be taken out; the caller deals with a node
    // that became too small.
    if (branch(node->p(), k) == 0) {
      Remove(node, k);
      return !dbErrno_;
    }
    // Replace item k by the smallest item of its right subtree, then
    // delete that item down there.
    // The nodes on the way stay held until the operation ends: their
    // items bound the ranges checked further down.
    uint32_t rightNo = branch(node->p(), k + 1);
    btBounds qb;
    btNode* q = fetchChild(node, k + 1, nb, &qb);
    if (q == kFetchFailed || !q) return false;
    // The smallest key of a subtree is item 0 of its leftmost leaf, reached by following branch 0
    // until there is none.
    for (int d = 0; branch(q->p(), 0) != 0; ++d) {
      if (d > kMaxDepth) {
        markCorrupt("a successor path runs in a cycle");
        return false;
      }
      btNode* next = fetchChild(q, 0, qb, &qb);
      if (next == kFetchFailed || !next) return false;
      q = next;
    }
    // Copied before node changes. Item k is exchanged first and the original removed from the leaf
    // afterwards, so for a while the key is in the tree twice.
    std::vector<uint8_t> succ = dupDatum(q, 0);
    RemoveDatum(node, k);
    if (InsertDatum(node, k, succ.data()) != 0) return false;
    writePage(node);
    if (dbErrno_) return false;
    std::u16string skey = itemKey(succ.data());
    // The child was checked on the way down; the successor is now both
    // item k and the smallest key below, so item k is no bound there.
    btNode* child = fetchPage(rightNo);
    if (child == kFetchFailed || !child) return false;
    btBounds cb = childBounds(node, k + 1, nb);
    cb.lo = nb.lo;
    cb.prefix = 0;  // worked out for the narrower range
    bool deleted = RecDelete(skey.c_str(), skey.size(), child, cb, depth + 1);
    // The small child is branch k + 1, so Restore with k pairs it with its left neighbour.
    if (deleted && ix_[rightNo].node && ix_[rightNo].node->count() < kMinItems) {
      if (!Restore(node, k, nb)) deleted = false;
    }
    releaseNumber(rightNo);
    return deleted;
  }
  uint32_t childNo = branch(node->p(), k);
  btBounds cb;
  btNode* child = fetchChild(node, k, nb, &cb);
  if (child == kFetchFailed || !child) return false;
  bool deleted = RecDelete(key, klen, child, cb, depth + 1);
  if (deleted && ix_[childNo].node && ix_[childNo].node->count() < kMinItems) {
    // Restore wants the left node of a pair. The child is paired with its left neighbour, or with
    // branch 1 when it is branch 0 and has none.
    if (!Restore(node, k > 0 ? k - 1 : 0, nb)) deleted = false;
  }
  releaseNumber(childNo);
  return deleted;
}

// Takes out item k together with branch k + 1, the child to its right, closes the gap and writes
// the node. Callers see to it that this child is no longer needed.
void bTree::Remove(btNode* node, int k) {
  uint8_t* p = node->p();
  int count = node->count();
  for (int b = k + 2; b <= count; ++b) setBranch(p, b - 1, branch(p, b));
  setBranch(p, count, 0);
  RemoveDatum(node, k);
  writePage(node);
}

// Brings the children on both sides of item k back to at least five items, by moving one item over
// from the fuller side or by joining them. nb is the range of node itself, from which fetchChild
// derives the children's ranges. Children with 7 and 4 items end with 6 and 5.
bool bTree::Restore(btNode* node, int k, const btBounds& nb) {
  uint32_t leftNo = branch(node->p(), k), rightNo = branch(node->p(), k + 1);
  btNode* left = fetchChild(node, k, nb, nullptr);
  if (left == kFetchFailed || !left) return false;
  btNode* right = fetchChild(node, k + 1, nb, nullptr);
  if (right == kFetchFailed || !right) return false;
  int lc = left->count(), rc = right->count();
  int result = 0;
  if (lc > kMinItems && rc < kMinItems) {
    result = MoveRight(node, k, left, right);
  } else if (lc <= kMinItems && rc <= kMinItems) {
    result = Combine(node, k, left, right);
  } else if (rc > kMinItems && lc < kMinItems) {
    result = MoveLeft(node, k, left, right);
  }
  releaseNumber(leftNo);
  releaseNumber(rightNo);
  return result == 0 && !dbErrno_;
}

int bTree::MoveRight(btNode* node, int k, btNode* left, btNode* right) {
  uint8_t* rp = right->p();
  int rcount = right->count();
  // Makes room for a new leftmost child; branch 0 is copied to 1 below, once the item is in.
  for (int b = rcount; b >= 1; --b) setBranch(rp, b + 1, branch(rp, b));
  std::vector<uint8_t> down = dupDatum(node, k);
  if (InsertDatum(right, 0, down.data()) != 0) return 165;
  setBranch(right->p(), 1, branch(right->p(), 0));
  // RemoveDatum and not Remove: node exchanges item k for another but keeps both of its children.
  RemoveDatum(node, k);
  int lcount = left->count();
  std::vector<uint8_t> up = dupDatum(left, lcount - 1);
  if (InsertDatum(node, k, up.data()) != 0) return 165;
  setBranch(right->p(), 0, branch(left->p(), lcount));
  // Drops the item that went up along with left's last branch, which right has just taken over as
  // branch 0.
  Remove(left, lcount - 1);
  if (writePage(left) || writePage(right) || writePage(node)) return 165;
  return 0;
}

// The mirror of MoveRight: item k goes down to the end of left, the first item of right takes its
// place, and right's branch 0 becomes left's last child.
int bTree::MoveLeft(btNode* node, int k, btNode* left, btNode* right) {
  std::vector<uint8_t> down = dupDatum(node, k);
  if (InsertDatum(left, left->count(), down.data()) != 0) return 165;
  RemoveDatum(node, k);
  setBranch(left->p(), left->count(), branch(right->p(), 0));
  std::vector<uint8_t> up = dupDatum(right, 0);
  if (InsertDatum(node, k, up.data()) != 0) return 165;
  // Remove(right, 0) drops branch 1, but branch 0 is the one that has moved to left; copying 1
  // over 0 first makes the right one disappear.
  setBranch(right->p(), 0, branch(right->p(), 1));
  Remove(right, 0);
  if (writePage(left) || writePage(right) || writePage(node)) return 165;
  return 0;
}

int bTree::Combine(btNode* node, int k, btNode* left, btNode* right) {
  std::vector<uint8_t> down = dupDatum(node, k);
  if (InsertDatum(left, left->count(), down.data()) != 0) return 165;
  // Takes item k and the branch to right out of node; branch k still leads to left, which receives
  // everything. In the root this can leave no items, which Delete then handles.
  Remove(node, k);
  setBranch(left->p(), left->count(), branch(right->p(), 0));
  int rcount = right->count();
  for (int i = 0; i < rcount; ++i) {
    std::vector<uint8_t> d = dupDatum(right, i);
    if (InsertDatum(left, left->count(), d.data()) != 0) return 165;
    // InsertDatum has already raised the count, so this sets the branch to the right of the item
    // just appended.
    setBranch(left->p(), left->count(), branch(right->p(), i + 1));
  }
  setBranch(right->p(), 0, kDeleteMark);
  if (writePage(left)) return 165;
  if (writePage(right)) return 165;
  if (writePage(node)) return 165;
  return 0;
}

// ---- walks ----

int bTree::WalkTree() {
  dbErrno_ = 0;
  walking_ = true;
  partial_ = false;
  return walkCommon();
}

// Visits the records in key order from the first key not below key. A null or empty key sorts
// before all others, so the walk then covers the whole tree.
int bTree::WalkSubTree(const qsChar* key) {
  dbErrno_ = 0;
  walking_ = true;
  partial_ = true;
  started_ = false;
  walkKey_ = key ? std::u16string(key) : std::u16string();
  return walkCommon();
}

int bTree::walkCommon() {
  int rc = 0;
  if (!file_) {
    dbErrno_ = 22;
    rc = 109;
  } else if (corrupt_) {
    dbErrno_ = RC_BT_CORRUPT;
    rc = RC_BT_CORRUPT;
  } else {
    rc = FlushMemNodes();
    if (rc == 0) {
      // The root is fetched by its number from the control record after the flush, and rootP_ is
      // set to that image instead of relying on the pointer from before.
      btNode* root = fetchPage(static_cast<uint32_t>(cr(kCrRootOffset)));
      if (root == kFetchFailed || !root) {
        rc = dbErrno_ == RC_BT_CORRUPT ? RC_BT_CORRUPT : dbErrno_ == 12 ? 102 : 164;
      } else {
        rootP_ = root;
        try {
          // Node numbers start at 1 and serve as the index here, hence the one extra entry.
          visited_.assign(static_cast<size_t>(cr(kCrCurrentIXCount)) + 1, false);
          rc = walkNode(root, 0);
        } catch (const std::bad_alloc&) {
          dbErrno_ = 12;
          rc = 102;
        }
        visited_.clear();
      }
    }
  }
  walkKey_.clear();
  walking_ = partial_ = started_ = false;
  ExitCleanup();
  return rc;
}

int bTree::walkFail(const char* what) {
  BT_DIAG("walkTree(): fetchPage(%s): dbErrno: %d, \"%s\".\n", what, dbErrno_,
          std::strerror(dbErrno_));
  if (dbErrno_ == RC_BT_CORRUPT) return RC_BT_CORRUPT;
  return dbErrno_ == 12 ? 102 : 164;
}

// Visits in key order: branch 0, item 0, branch 1, item 1 and so on. A non-zero result from a
// visit or a subtree stops the loop and becomes the result of the walk.
int bTree::walkNode(btNode* node, int depth) {
  if (!node) {
    BT_DIAG("WalkTree(): Null branch.\n");
    dbErrno_ = 22;
    return 109;
  }
  uint32_t n = node->number();
  // Unlike fetchChild the walk compares no key ranges; marking every number it enters is what ends
  // a cycle or a node reached by two branches.
  if (depth > kMaxDepth || n >= visited_.size() || visited_[n]) {
    markCorrupt("a walk meets a node twice");
    return RC_BT_CORRUPT;
  }
  visited_[n] = true;
  int count = node->count();
  if (count == 0) return 0;
  bool leaf = branch(node->p(), 0) == 0;
  // A partial walk that has not reached its key yet passes over every
  // subtree whose keys all lie below it.
  auto below = [&](int j) {
    // Asks whether the walk key lies above item j, in which case branch j has nothing to show.
    // With items "b", "d", "f" and walk key "e", branches 0 and 1 are skipped and branch 2 is
    // entered. The last branch has no item to its right and is therefore entered.
    if (!partial_ || started_ || j >= count) return false;
    return compareKey(walkKey_.c_str(), walkKey_.size(), node->p() + node->off[j]) > 0;
  };
  int rc = 0;
  if (!leaf && !below(0)) {
    btNode* c = fetchPage(branch(node->p(), 0));
    if (c == kFetchFailed) return walkFail("branch 0");
    rc = walkNode(c, depth + 1);
    dbFree(c);
  }
  for (int k = 0; k < count && rc == 0; ++k) {
    rc = visit(node, k);
    if (rc || leaf || below(k + 1)) continue;
    btNode* c = fetchPage(branch(node->p(), k + 1));
    if (c == kFetchFailed) return walkFail("branch");
    rc = walkNode(c, depth + 1);
    dbFree(c);
  }
  return rc;
}

int bTree::visit(btNode* node, int k) {
  const uint8_t* item = node->p() + itemOffset(node, k);
  // Once a key at or above the walk key is met, started_ stays set and later items need no
  // compare.
  if (partial_ && !started_) {
    if (compareKey(walkKey_.c_str(), walkKey_.size(), item) > 0) return 0;
    started_ = true;
  }
  std::u16string key = itemKey(item);
  return walkEntry(key.c_str(), item + 2 + u16(item, kItKeyField));
}

int bTree::walkEntry(const qsChar* key, const uint8_t*) {
  std::printf("Retrieved Key: %10s\n", host::toUtf8(key).c_str());
  return 0;
}

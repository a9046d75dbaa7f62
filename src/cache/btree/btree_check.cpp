// The whole-tree check of a bTree, for tests and diagnosis.
#include <string>

#include "cache/btree/btree.h"

using namespace btfmt;

namespace {
// The key field counts four bytes besides the text: a value of 24 gives (24 - 4) / 2 = 10 units.
std::u16string keyAt(const uint8_t* item) {
  size_t units = (u16(item, kItKeyField) - 4) / 2;
  std::u16string key(units, u'\0');
  for (size_t i = 0; i < units; ++i) key[i] = getU16LE(item + kItKey + 2 * i);
  return key;
}
}  // namespace

// Walks the subtree depth first and stops at the first damage. lo and hi are exclusive bounds,
// null where a side is open; leafDepth and seen are shared by the whole walk.
int bTree::checkNode(uint32_t n, int depth, const std::u16string* lo, const std::u16string* hi,
                     int* leafDepth, std::vector<bool>* seen, std::string* why) {
  // The range test must come before the lookup in seen. The depth limit bounds the recursion.
  if (depth > 40 || n >= seen->size() || (*seen)[n]) {
    *why = "node " + std::to_string(n) + " reached twice";
    return RC_BT_CORRUPT;
  }
  (*seen)[n] = true;
  btNode* node = fetchPage(n);
  if (node == kFetchFailed || !node) {
    *why = "node " + std::to_string(n) + " cannot be read (dbErrno " + std::to_string(dbErrno_) + ")";
    return RC_BT_CORRUPT;
  }
  if (!validImage(node, n, why)) return RC_BT_CORRUPT;
  int count = node->count();
  bool isRoot = node == rootP_;
  // The root is exempt, since a new tree starts with an empty one.
  if (!isRoot && (count < kMinItems || count > kMaxItems)) {
    *why = "node " + std::to_string(n) + " holds " + std::to_string(count) + " items";
    return RC_BT_CORRUPT;
  }
  std::vector<std::u16string> keys;
  uint32_t off = kDiskNodeBaseSize;
  // Runs once past the last item, because off[count] holds the end of the items.
  for (int i = 0; i <= count; ++i) {
    // The offsets kept beside the image must be the image's own.
    if (node->off[i] != off) {
      *why = "node " + std::to_string(n) + ": item " + std::to_string(i) + " at " +
             std::to_string(off) + ", its offset says " + std::to_string(node->off[i]);
      return RC_BT_CORRUPT;
    }
    if (i == count) break;
    keys.push_back(keyAt(node->p() + off));
    off += u16(node->p(), off + kItSize);
  }
  for (int i = 0; i < count; ++i) {
    // Strict on both sides, so a key equal to a parent's key fails too.
    if ((lo && !(*lo < keys[i])) || (hi && !(keys[i] < *hi))) {
      *why = "node " + std::to_string(n) + ": a key lies outside its parent's range";
      return RC_BT_CORRUPT;
    }
  }
  // Node numbers start at 1, so a zero first branch marks a leaf.
  if (branch(node->p(), 0) == 0) {
    if (*leafDepth < 0) *leafDepth = depth;
    if (*leafDepth != depth) {
      *why = "leaves at depths " + std::to_string(*leafDepth) + " and " + std::to_string(depth);
      return RC_BT_CORRUPT;
    }
    return 0;
  }
  std::vector<uint32_t> kids;
  // Copied before descending: the node's image is not read again once children are fetched.
  for (int k = 0; k <= count; ++k) kids.push_back(branch(node->p(), k));
  for (int k = 0; k <= count; ++k) {
    // With three keys, child 0 gets lo to keys[0], child 1 keys[0] to keys[1], child 3 keys[2] to
    // hi.
    const std::u16string* clo = k == 0 ? lo : &keys[k - 1];
    const std::u16string* chi = k == count ? hi : &keys[k];
    int rc = checkNode(kids[k], depth + 1, clo, chi, leafDepth, seen, why);
    if (rc) return rc;
  }
  return 0;
}

int bTree::checkTree(std::string* why) {
  why->clear();
  if (!file_ || !rootP_) {
    *why = "no open tree";
    return RC_BT_CORRUPT;
  }
  std::vector<bool> seen(ix_.size(), false);
  int leafDepth = -1;
  int rc = checkNode(rootP_->number(), 0, nullptr, nullptr, &leafDepth, &seen, why);
  if (rc == 0) {
    // After a good walk, an entry neither free nor new that was not visited is an orphan.
    for (uint32_t n = 1; n < ix_.size() && n < static_cast<uint32_t>(cr(kCrCurrentIXCount)); ++n) {
      uint8_t st = ix_[n].state;
      if (st != BT_AVAILABLE && st != BT_NEWIX && !seen[n]) {
        *why = "node " + std::to_string(n) + " (" + btMapNodeStateStr(st) + ") is not in the tree";
        rc = RC_BT_CORRUPT;
        break;
      }
    }
  }
  ExitCleanup();
  return rc;
}

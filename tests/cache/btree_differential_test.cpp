// The tree against std::map: random insertions, look-ups, updates and
// deletions agree at every step, across closing and reopening the file,
// with every node between 5 and 10 items. Run once with the reference node
// cache (every load drops an image, so slot moves and write-backs happen
// all the time) and once with a cache that keeps everything.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "cache/btree/btree.h"
#include "cache/no_sync_file_system.h"
#include "support/temp_dir.h"

namespace {

constexpr uint16_t kData = 7;  // odd: items carry one byte of padding

struct Keyed {
  std::u16string key;
  uint8_t data[kData];
};

std::u16string randomKey(std::mt19937& rng, int space) {
  // Path-like keys of varied length over a bounded space, so that inserts
  // hit existing keys and deletes find something.
  int id = static_cast<int>(rng() % static_cast<unsigned>(space));
  std::u16string k = u"C:\\dir" + std::u16string(1, static_cast<char16_t>(u'a' + id % 7)) + u"\\";
  std::string num = std::to_string(id * 7919 % 100003);
  for (char c : num) k.push_back(static_cast<char16_t>(c));
  k.append(static_cast<size_t>(id % 13), u'x');
  if (id % 17 == 0) k.push_back(u'\x00e9');
  if (id % 29 == 0) k.push_back(u'\xffff');
  return k;
}

// Keys over two letters after a long shared stem, one to twelve letters
// long: many keys are prefixes of others, and neighbours differ at every
// position, so a search that leaves out the units a subtree's bounds have
// in common meets every edge of that rule.
std::u16string twoLetterKey(std::mt19937& rng, int) {
  std::u16string k = u"C:\\Users\\somebody\\Documents\\";
  const unsigned len = 1 + rng() % 12;
  for (unsigned i = 0; i < len; ++i) k.push_back(rng() % 2 ? u'b' : u'a');
  return k;
}

using KeyMaker = std::u16string (*)(std::mt19937&, int);

void fill(uint8_t* d, uint32_t v) {
  for (int i = 0; i < kData; ++i) d[i] = static_cast<uint8_t>(v >> (i % 4 * 8)) ^ static_cast<uint8_t>(i);
}

struct Collector : bTree {
  explicit Collector(uint16_t size) : bTree(size) {}
  std::vector<std::pair<std::u16string, std::string>> seen;
  int walkEntry(const qsChar* key, const uint8_t* data) override {
    seen.emplace_back(key, std::string(reinterpret_cast<const char*>(data), kData));
    return 0;
  }
};

void runDifferential(uint32_t cacheLimit, int ops, int space, unsigned seed,
                     KeyMaker makeKey = randomKey) {
  cachetest::NoSyncFileSystem fs;
  qeltest::TempDir dir;
  std::string path = dir.file("diff.db");
  auto tree = std::make_unique<Collector>(kData);
  tree->setNodeCacheLimit(cacheLimit);
  ASSERT_EQ(tree->openBtDb(path.c_str(), 1), 0);
  std::map<std::u16string, std::string> ref;
  std::mt19937 rng(seed);
  uint8_t data[kData];
  std::string why;
  for (int i = 0; i < ops; ++i) {
    unsigned op = rng() % 100;
    if (rng() % 500 == 0) op = 99;  // close and reopen
    std::u16string key = makeKey(rng, space);
    if (op < 45) {
      fill(data, rng());
      ASSERT_EQ(tree->Insert(key.c_str(), data), 0) << "op " << i;
      ref[key] = std::string(reinterpret_cast<char*>(data), kData);
    } else if (op < 75) {
      const uint8_t* got = tree->Search(key.c_str());
      auto it = ref.find(key);
      if (it == ref.end()) {
        ASSERT_EQ(got, nullptr) << "op " << i;
        ASSERT_EQ(tree->dbGetLastError(), 0);
      } else {
        ASSERT_NE(got, nullptr) << "op " << i;
        ASSERT_EQ(std::memcmp(got, it->second.data(), kData), 0) << "op " << i;
      }
    } else if (op < 99) {
      int rc = tree->Delete(key.c_str());
      ASSERT_EQ(rc, ref.erase(key) ? 0 : 1) << "op " << i;
    } else {
      int rc = -1;
      tree->closeBtDb(&rc, 0);
      ASSERT_EQ(rc, 0);
      tree = std::make_unique<Collector>(kData);
      tree->setNodeCacheLimit(cacheLimit);
      ASSERT_EQ(tree->openBtDb(path.c_str(), 0), 0) << "reopen at op " << i;
      ASSERT_EQ(tree->dbGetLastError(), 0);
    }
    if (i % 997 == 0) {
      ASSERT_EQ(tree->checkTree(&why), 0) << why << " at op " << i;
    }
  }
  ASSERT_EQ(tree->checkTree(&why), 0) << why;
  tree->seen.clear();
  ASSERT_EQ(tree->WalkTree(), 0);
  ASSERT_EQ(tree->seen.size(), ref.size());
  size_t j = 0;
  for (const auto& [k, v] : ref) {
    ASSERT_EQ(tree->seen[j].first, k);
    ASSERT_EQ(tree->seen[j].second, v);
    ++j;
  }
  int rc = -1;
  tree->closeBtDb(&rc, 0);
  ASSERT_EQ(rc, 0);
}

TEST(BtreeDifferential, AgreesWithStdMapWithReferenceCache) {
  runDifferential(0, 30000, 2500, 1);
}

TEST(BtreeDifferential, AgreesWithStdMapWithLargeCache) {
  runDifferential(4096, 100000, 6000, 2);
}

TEST(BtreeDifferential, AgreesWithStdMapWithSmallCache) {
  runDifferential(16, 40000, 4000, 3);
}

TEST(BtreeDifferential, AgreesWithStdMapOnKeysThatArePrefixesOfOneAnother) {
  for (uint32_t limit : {0u, 16u, 4096u}) {
    SCOPED_TRACE("cache limit " + std::to_string(limit));
    runDifferential(limit, 30000, 0, 4 + limit, twoLetterKey);
  }
}

}  // namespace

// The restore list, its retrieve order and its batches: the introsort
// against std::sort on the inputs that break naive quicksorts, the
// comparisons and the passes over a small list of named entries, and the
// batch limits (group limit, byte limit, the id limit, lone objects).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/rest_list.h"
#include "restore/list/rest_list_order.h"
#include "restore/list/restore_spec.h"
#include "session/verbs/cu_query_resp.h"

namespace {

// Builds small restore lists through rpAddEntry, runs one ordering, pairing or batching pass over
// them and compares the outcome as readable strings. Item carries the few values a test varies;
// the fixture's add() turns it into the attribute and server structures that rpAddEntry takes, and
// names() shows the resulting order with the done flags. That flag is the state the passes share:
// ordering and pairing set it on entries to be left out, and the batch walk passes over entries
// that have it. Tests that need a second list call rpFreeRestList and go on with the same RestObj.
struct Item {
  std::u16string hl, ll;
  bool dir = false;
  uint32_t order = 0;        // the lowest restore-order word
  uint32_t orderHigh = 0;    // the first (most significant) word
  int year = 2020, mon = 1, day = 1;
  uint32_t fsID = 1;
  uint64_t size = 0;
  uint8_t nameType = 0;
};

class RestListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    obj = rsNewRestObj(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, obj);
  }
  void TearDown() override { rsFreeRestObj(obj); }

  // The attribute and info structures and the name strings are gone soon after this call, while
  // the tests read entries much later, so an entry has to keep its own copies. The fields not set
  // here stay zero.
  int add(const Item& it, uint64_t objId = 0, uint8_t objType = 1, uint64_t baseId = 0, int base = 0) {
    Attrib a{};
    a.type = it.dir ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE;
    a.fileSize = it.size;
    a.attrFlags = 3;
    // The year is stored as two bytes, high byte first: 2020 is 0x07E4 and becomes 7 and 0xE4.
    a.backupDate.year[0] = static_cast<uint8_t>(it.year >> 8);
    a.backupDate.year[1] = static_cast<uint8_t>(it.year & 0xFF);
    a.backupDate.mon = static_cast<uint8_t>(it.mon);
    a.backupDate.day = static_cast<uint8_t>(it.day);
    ServerAttrib info{};
    // Without an explicit id, entries are numbered from 1 in the order they are added.
    info.objId = objId != 0 ? objId : obj->restList.count + 1;
    info.objState = 1;
    info.objType = objType;
    // Word 0 is the most significant of the restore order and word 4 the least; the words between
    // stay zero, so a test steers the comparison with these two.
    info.restoreOrder.w[0] = it.orderHigh;
    info.restoreOrder.w[4] = it.order;
    info.groupObjId = baseId;
    rpNewEntry e{};
    e.fsID = it.fsID;
    e.fs = u"\\FS";
    e.hl = it.hl.c_str();
    e.ll = it.ll.c_str();
    e.nameType = it.nameType;
    e.attrib = &a;
    e.objInfo = &info;
    e.base = base;
    return rpAddEntry(obj, nullptr, &e);
  }
  RestListEntry** list() { return obj->restList.entries; }
  uint32_t count() { return obj->restList.count; }
  // "hl+ll" of each entry in list order, with "*" after a done one.
  std::vector<std::u16string> names() {
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < count(); ++i)
      out.push_back(std::u16string(list()[i]->hl) + list()[i]->ll + (list()[i]->done ? u"*" : u""));
    return out;
  }

  RestObj* obj = nullptr;
};

// Inputs on which quicksorts go quadratic or wrong: sorted, reversed,
// equal keys, organ pipes, few distinct keys, nearly sorted and random.
TEST_F(RestListTest, IntrosortMatchesStdSortOnHardInputs) {
  // The key is a plain function pointer, so the generator is passed in instead of captured.
  struct Case {
    const char* name;
    uint32_t n;
    uint32_t (*key)(uint32_t i, uint32_t n, std::mt19937& rng);
  };
  const Case cases[] = {
      {"empty", 0, [](uint32_t i, uint32_t, std::mt19937&) { return i; }},
      {"one", 1, [](uint32_t i, uint32_t, std::mt19937&) { return i; }},
      {"two reversed", 2, [](uint32_t i, uint32_t n, std::mt19937&) { return n - i; }},
      {"sorted", 20000, [](uint32_t i, uint32_t, std::mt19937&) { return i; }},
      {"reversed", 20000, [](uint32_t i, uint32_t n, std::mt19937&) { return n - i; }},
      {"all equal", 20000, [](uint32_t, uint32_t, std::mt19937&) { return 7u; }},
      {"organ pipe", 20001, [](uint32_t i, uint32_t n, std::mt19937&) { return i < n / 2 ? i : n - i; }},
      {"three keys", 20000, [](uint32_t, uint32_t, std::mt19937& r) { return static_cast<uint32_t>(r() % 3); }},
      {"nearly sorted", 20000,
       [](uint32_t i, uint32_t, std::mt19937& r) { return r() % 100 == 0 ? static_cast<uint32_t>(r() % 20000) : i; }},
      {"random", 20000, [](uint32_t, uint32_t, std::mt19937& r) { return static_cast<uint32_t>(r()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh generator with a fixed seed for each case gives the same keys on each run, whatever
    // cases come before it.
    std::mt19937 rng(42);
    // Sized once and never resized, because both pointer arrays refer to its elements.
    std::vector<RestListEntry> store(c.n);
    std::vector<RestListEntry*> ours(c.n), ref(c.n);
    for (uint32_t i = 0; i < c.n; ++i) {
      std::memset(static_cast<void*>(&store[i]), 0, sizeof(RestListEntry));
      store[i].attrib.type = ATTRIB_TYPE_FILE;
      store[i].restoreOrder[3] = c.key(i, c.n, rng);
      store[i].restoreOrder[4] = i;  // identity, to see that it is a permutation
      ours[i] = ref[i] = &store[i];
    }
    // Only the fourth word is compared: equal keys stay equal.
    rpEntryCmp byKey = [](const RestListEntry* a, const RestListEntry* b) {
      // Compares instead of subtracting: the random keys span the full unsigned 32-bit range,
      // where a difference would wrap and give the wrong sign.
      return a->restoreOrder[3] < b->restoreOrder[3] ? -1 : a->restoreOrder[3] > b->restoreOrder[3] ? 1 : 0;
    };
    rpSortEntries(ours.data(), c.n, byKey);
    std::sort(ref.begin(), ref.end(), [&](auto* a, auto* b) { return byKey(a, b) < 0; });
    // Keys are compared and not pointers, since std::sort is not stable and may leave equal keys
    // in a different order.
    for (uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(ref[i]->restoreOrder[3], ours[i]->restoreOrder[3]) << i;
    // Matching keys do not prove that no entry was lost: in the "all equal" case one entry written
    // 20000 times would pass the check above. The sorted identities must be exactly 0 to n-1.
    std::vector<uint32_t> ids;
    for (auto* e : ours) ids.push_back(e->restoreOrder[4]);
    std::sort(ids.begin(), ids.end());
    for (uint32_t i = 0; i < c.n; ++i) ASSERT_EQ(i, ids[i]);
  }
}

TEST_F(RestListTest, RestoreOrderPutsDirectoriesFirstAndComparesTheWordsMostSignificantFirst) {
  add({u"\\A\\", u"F1", false, 5, 0});
  add({u"\\A\\", u"F2", false, 1, 1});  // a higher first word outweighs the lower last one
  add({u"\\", u"D2", true, 9, 0});
  add({u"\\A\\", u"F3", false, 2, 0});
  add({u"\\", u"D1", true, 3, 0});
  // The directories D1 (3) and D2 (9) precede F3 although its order is 2. Among the files the
  // first words decide before the last: F3 (0,2), F1 (0,5), then F2 (1,1).
  rpSortEntries(list(), count(), rpCmpRestoreOrder);
  EXPECT_EQ((std::vector<std::u16string>{u"\\D1", u"\\D2", u"\\A\\F3", u"\\A\\F1", u"\\A\\F2"}), names());
  EXPECT_TRUE(rpCheckRestListOrder(count(), list()));
  // Puts the file F1 in front and the directory D1 behind two files, which the order check must
  // notice.
  std::swap(list()[0], list()[3]);
  EXPECT_FALSE(rpCheckRestListOrder(count(), list()));
}

// Versions of one name are ordered newest first by their date; the dates
// straddle a year end, where comparing the first four bytes as a native
// word (the day most significant on this machine) would get it wrong.
TEST_F(RestListTest, AllVersionsKeepsOnlyTheNewestVersionOfEachName) {
  RestoreSpec spec{};
  spec.allVersions = 1;
  // The first two dates are stored as 07 E4 0C 1F and 07 E5 01 01. Byte by byte the second is
  // later; read as little-endian words the first would win, 0x1F0CE407 against 0x0101E507.
  add({u"\\DOCS\\", u"A.TXT", false, 10, 0, 2020, 12, 31});
  add({u"\\DOCS\\", u"A.TXT", false, 11, 0, 2021, 1, 1});
  add({u"\\docs\\", u"a.txt", false, 12, 0, 2019, 6, 15});  // the same name in another case
  add({u"\\DOCS\\", u"B.TXT", false, 13, 0, 2018, 1, 1});
  add({u"\\DOCS\\", u"A.TXT", false, 14, 0, 2021, 1, 1, 2});  // another file space
  // Older versions stay in the list and are marked done, so the loop below gathers the entries
  // that are still live. They come out by file space first, then by name.
  rpOrderRestList(obj, &spec, 0, nullptr);
  std::vector<std::u16string> live;
  std::vector<int> years;
  for (uint32_t i = 0; i < count(); ++i)
    if (list()[i]->done == 0) {
      // Appends the file space number as one digit, which works for the ids 1 and 2 used here.
      live.push_back(std::u16string(list()[i]->ll) + char16_t(u'0' + list()[i]->fsID));
      years.push_back(list()[i]->attrib.backupDate.year[0] << 8 | list()[i]->attrib.backupDate.year[1]);
    }
  EXPECT_EQ((std::vector<std::u16string>{u"A.TXT1", u"B.TXT1", u"A.TXT2"}), live);
  EXPECT_EQ((std::vector<int>{2021, 2018, 2021}), years);
  // The kept version of A.TXT in file space 1 is the one of 2021-01-01.
  for (uint32_t i = 0; i < count(); ++i) {
    // The std::u16string on the right makes this a comparison of characters, not of pointers.
    if (list()[i]->done == 0 && list()[i]->fsID == 1 && list()[i]->ll == std::u16string(u"A.TXT")) {
      // The low order word doubles as a tag for the version that was added: 11 is the second add.
      EXPECT_EQ(11u, list()[i]->restoreOrder[4]);
    }
  }
}

TEST_F(RestListTest, MarkDuplicatesKeepsTheFirstNotDoneAndCanSpareFiles) {
  add({u"\\", u"D", true, 1});
  add({u"\\", u"D", true, 2});
  add({u"\\", u"D", true, 3});
  add({u"\\", u"F", false, 4});
  add({u"\\", u"F", false, 5});
  list()[0]->done = 1;  // already handled: the next one is kept
  // With the last argument 1 the two files stay live although they are duplicates. The first D is
  // already done and so does not count as the one to keep; the second is kept and the third
  // marked.
  rpMarkDuplicates(list(), count(), 1);
  EXPECT_EQ((std::vector<std::u16string>{u"\\D*", u"\\D", u"\\D*", u"\\F", u"\\F"}), names());
  // With 0 files are treated too, and the second F is marked. The directories do not change, so a
  // repeated pass is harmless to the entry already kept.
  rpMarkDuplicates(list(), count(), 0);
  EXPECT_EQ((std::vector<std::u16string>{u"\\D*", u"\\D", u"\\D*", u"\\F", u"\\F*"}), names());
}

TEST_F(RestListTest, DirectoriesLeadByNameAndFilesFollowTheRestoreOrder) {
  RestoreSpec spec{};
  add({u"\\", u"ZED", true, 1});
  add({u"\\A\\", u"F1", false, 4});
  add({u"\\", u"ALPHA", true, 5});
  add({u"\\A\\", u"F0", false, 2});
  // ALPHA precedes ZED by name although its order is 5 against 1, while F0 (2) and F1 (4) follow
  // their order and not the sequence in which they were added.
  rpOrderRestList(obj, &spec, 0, nullptr);
  EXPECT_EQ((std::vector<std::u16string>{u"\\ALPHA", u"\\ZED", u"\\A\\F0", u"\\A\\F1"}), names());
  // Files only: purely by restore order.
  rpFreeRestList(obj);
  add({u"\\", u"B", false, 3});
  add({u"\\", u"A", false, 1});
  add({u"\\", u"C", false, 2});
  rpOrderRestList(obj, &spec, 0, nullptr);
  EXPECT_EQ((std::vector<std::u16string>{u"\\A", u"\\C", u"\\B"}), names());
  // The return value is the number of leading directories sorted, so a list of files alone gives
  // 0.
  EXPECT_EQ(0u, rpSortDirsByName(list(), count()));
}

TEST_F(RestListTest, SystemObjectListsRestoreTheCatalogueFilesFirst) {
  RestoreSpec spec{};
  // With this type, files below CATROOT move ahead even of directories, whatever the case of the
  // path. They keep their restore order among themselves, 3 before 9, and A.DLL comes last
  // although its order is 1.
  spec.specType = 0x20;
  add({u"\\WINDOWS\\SYSTEM32\\", u"A.DLL", false, 1});
  add({u"\\WINDOWS\\SYSTEM32\\CatRoot\\{F750}\\", u"NT5.CAT", false, 9});
  add({u"\\WINDOWS\\", u"SYSTEM32", true, 5});
  add({u"\\WINDOWS\\SYSTEM32\\CATROOT\\{F750}\\", u"OEM.CAT", false, 3});
  rpOrderRestList(obj, &spec, 0, nullptr);
  EXPECT_EQ((std::vector<std::u16string>{u"\\WINDOWS\\SYSTEM32\\CATROOT\\{F750}\\OEM.CAT",
                                         u"\\WINDOWS\\SYSTEM32\\CatRoot\\{F750}\\NT5.CAT",
                                         u"\\WINDOWS\\SYSTEM32", u"\\WINDOWS\\SYSTEM32\\A.DLL"}),
            names());
}

TEST_F(RestListTest, NetWareStyleListsStartWithTheSchemaDirectory) {
  RestoreSpec spec{};
  for (const Item& it : std::vector<Item>{{u"\\", u"F2", false, 2, 0},
                                          {u"\\", u"BETA", true, 7, 0},
                                          {u"\\", u".SCHEMA", true, 9, 0},
                                          {u"\\", u"ALPHA", true, 8, 0},
                                          {u"\\", u"$ROOT", true, 6, 0},
                                          {u"\\", u"F1", false, 3, 0}}) {
    Item n = it;
    // Name type 6 switches on the special ordering. By plain character value $ROOT would lead, as
    // '$' is 0x24 and '.' is 0x2E, so .SCHEMA in front shows that it is placed by rule. The files
    // keep to their restore order, F2 (2) before F1 (3).
    n.nameType = 6;
    add(n);
  }
  rpOrderRestList(obj, &spec, 0, nullptr);
  EXPECT_EQ((std::vector<std::u16string>{u"\\.SCHEMA", u"\\$ROOT", u"\\ALPHA", u"\\BETA", u"\\F2", u"\\F1"}), names());
}

TEST_F(RestListTest, DeltasPassTheirDoneFlagToTheirOwnBase) {
  std::vector<uint64_t> handed;
  // Has no capture, so it converts to the callback pointer, and the vector arrives through ctx.
  // The id comes as two 32-bit halves, low half first; the high one is widened before the shift,
  // since shifting a 32-bit value by 32 is undefined.
  auto addDelta = [](void* ctx, const uint32_t id[2], int32_t) {
    static_cast<std::vector<uint64_t>*>(ctx)->push_back(id[0] | uint64_t(id[1]) << 32);
  };
  // Delta 100 on base 7 (done), delta 101 on base 8; bases of another id
  // and a base already paired come first after the delta.
  add({u"\\", u"D1", false, 1}, 100, RL_OBJTYPE_DELTA, 7);
  add({u"\\", u"B8", false, 2}, 0, RL_OBJTYPE_BASE, 8, 1);
  add({u"\\", u"B7", false, 3}, 0, RL_OBJTYPE_BASE, 7, 1);
  add({u"\\", u"D2", false, 4}, 101, RL_OBJTYPE_DELTA, 8);
  add({u"\\", u"B8b", false, 5}, 0, RL_OBJTYPE_BASE, 8, 1);
  list()[0]->done = 1;
  list()[1]->paired = 1;
  rpDeltaCache cache{2, addDelta, &handed};
  rpPairDeltaBases(list(), count(), &cache);
  // Delta 100 is handed over although it is done: the flag goes on to its base but does not keep
  // the delta from the cache.
  EXPECT_EQ((std::vector<uint64_t>{100, 101}), handed);
  // Entry 2 takes the done flag from delta 100 by way of id 7. Delta 101 is not done, so its base,
  // entry 4, is paired and stays live; entry 1 has the same id but was paired beforehand.
  EXPECT_EQ(1, list()[2]->done);
  EXPECT_EQ(1, list()[2]->paired);
  EXPECT_EQ(0, list()[4]->done);
  EXPECT_EQ(1, list()[4]->paired);
  // A cache with one base file stops after the first delta.
  handed.clear();
  // The paired flags of the first pass are still set, and delta 100 is handed over all the same.
  cache.baseFiles = 1;
  rpPairDeltaBases(list(), count(), &cache);
  EXPECT_EQ((std::vector<uint64_t>{100}), handed);
}

TEST_F(RestListTest, NamesAreInternedAndTheListGrowsAndIsFreedWhenNotBusy) {
  for (int i = 0; i < 3000; ++i)
    ASSERT_EQ(0, add({i % 2 ? u"\\ODD\\" : u"\\EVEN\\", u"F" + std::u16string(1, char16_t(u'A' + i % 26)), false,
                      static_cast<uint32_t>(i)}));
  EXPECT_EQ(3000, rpRestListCount(obj));
  // Capacity grows in whole steps of RL_GROW_ENTRIES. The factor 3 depends on 3000 entries needing
  // exactly three steps, so it must be worked out again if the constant or the count changes.
  EXPECT_EQ(3u * RL_GROW_ENTRIES, obj->restList.capacity);
  EXPECT_EQ(list()[0]->hl, list()[2998]->hl);  // one copy of each directory name
  EXPECT_NE(list()[0]->hl, list()[1]->hl);
  // add() names no destination, and the entry then shares the source pointer instead of holding a
  // second copy.
  EXPECT_EQ(list()[5]->destHl, list()[5]->hl);
  // While busy is set the list can be neither freed nor extended, and the refused calls leave its
  // count as it was. Once it is cleared, freeing empties the list and sets the pool handle to -1.
  obj->restList.busy = 1;
  EXPECT_EQ(RC_REST_LIST_BUSY, rpFreeRestList(obj));
  EXPECT_EQ(RC_SYSTEM_ERROR, add({u"\\", u"X"}));
  EXPECT_EQ(3000, rpRestListCount(obj));
  obj->restList.busy = 0;
  EXPECT_EQ(0, rpFreeRestList(obj));
  EXPECT_EQ(0, rpRestListCount(obj));
  EXPECT_EQ(-1, obj->listPool);
}

// The batches one walk of the list makes, as "first+count" per batch.
std::vector<std::string> batches(RestList* l, int mode, const rpBatchLimits& limits,
                                 std::vector<std::string>* refused = nullptr) {
  // The caller supplies the member array, with room for the largest possible batch, as its size is
  // not passed along.
  std::vector<RestListEntry*> members(RL_MAX_BATCH_IDS);
  std::vector<std::string> out;
  uint32_t at = 0;
  while (at < l->count) {
    // Cleared for each round. A round may end with no members, when what it met was done, excluded
    // or refused, and then adds no string.
    rpBatch b{};
    rpCollectBatch(l, mode, &limits, at, members.data(), &b);
    // A refused entry ends the round, so it is the one just before next.
    if (b.notRestorable != 0 && refused != nullptr) refused->push_back(std::to_string(b.next - 1));
    if (b.count != 0) {
      out.push_back(std::to_string(b.first) + "+" + std::to_string(b.count));
      // Stands in for the restore of the members. An entry that rpCollectBatch leaves out gets no
      // flag from here, so a done flag on one was set by the pass itself.
      for (uint32_t k = 0; k < b.count; ++k) b.members[k]->done = 1;
    }
    // Each round has to move forward, as the walk ends by next reaching the count.
    EXPECT_GT(b.next, at);
    at = b.next;
  }
  return out;
}

TEST_F(RestListTest, BatchesKeepToTheGroupAndByteLimits) {
  struct Case {
    const char* name;
    uint32_t groupLimit;
    uint64_t byteLimit;
    std::vector<std::string> want;
  };
  // Sizes 10, 10, 10, 30, 10.
  const Case cases[] = {
      {"group limit 0 counts as 1", 0, 0, {"0+1", "1+1", "2+1", "3+1", "4+1"}},
      {"group limit 2", 2, 0, {"0+2", "2+2", "4+1"}},
      {"byte limit 30: the entry that passes it starts the next batch", 10, 30, {"0+3", "3+1", "4+1"}},
      {"byte limit 40: a sum equal to the limit fits", 10, 40, {"0+3", "3+2"}},
      {"byte limit 60", 10, 60, {"0+4", "4+1"}},
      {"a first entry larger than the limit still goes", 10, 5, {"0+1", "1+1", "2+1", "3+1", "4+1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is rebuilt for each case because batches() leaves its members done. With a byte
    // limit of 40, 10+10+10 is 30 and the next 30 would make 60, so a batch ends there; 30+10 then
    // equals the limit and fits.
    rpFreeRestList(obj);
    for (uint64_t size : {10, 10, 10, 30, 10}) add({u"\\", u"F", false, 0, 0, 2020, 1, 1, 1, size});
    EXPECT_EQ(c.want, batches(&obj->restList, 0, {c.groupLimit, c.byteLimit, 0, 0}));
  }
}

TEST_F(RestListTest, BatchesStopAtTheIdLimitAndThirtyTwoBitsOfSize) {
  for (uint32_t i = 0; i < RL_MAX_BATCH_IDS + 10; ++i) add({u"\\", u"F", false, i});
  // The group limit of 65535 is far above RL_MAX_BATCH_IDS, so the id limit of 4093 cuts the first
  // batch and the other 10 entries form the second.
  EXPECT_EQ((std::vector<std::string>{"0+4093", "4093+10"}), batches(&obj->restList, 0, {65535, 0, 0, 0}));
  rpFreeRestList(obj);
  // 0xFFFFFFF0 plus 0x20 is 0x100000010, which no longer fits 32 bits; a truncated sum would be
  // 0x10 and look small. The split happens although byte limit 0 sets no limit of its own.
  add({u"\\", u"BIG", false, 0, 0, 2020, 1, 1, 1, 0xFFFFFFF0ull});
  add({u"\\", u"F", false, 0, 0, 2020, 1, 1, 1, 0x20});
  EXPECT_EQ((std::vector<std::string>{"0+1", "1+1"}), batches(&obj->restList, 0, {100, 0, 0, 0}));
}

TEST_F(RestListTest, LoneObjectsExcludedAndUnrestorableEntriesEndABatch) {
  for (int i = 0; i < 7; ++i) add({u"\\", u"F" + std::u16string(1, char16_t(u'0' + i)), false});
  list()[1]->done = 1;                  // passed over
  list()[2]->attrib.type = 0x10 | 1;    // alone
  list()[4]->attrib.attrFlags = 0;      // excluded by the restore statements
  list()[6]->attrib.type = 0xFFFF;      // cannot be restored
  std::vector<std::string> refused;
  // Entry 0 ends at the lone entry 2, having passed over 1; entry 2 goes by itself; 3 ends at the
  // excluded 4, and 5 at the refused 6. The third limit, 1, is what makes the include bits count.
  EXPECT_EQ((std::vector<std::string>{"0+1", "2+1", "3+1", "5+1"}),
            batches(&obj->restList, 0, {100, 0, 1, 0}, &refused));
  EXPECT_EQ((std::vector<std::string>{"6"}), refused);
  // Neither entry was a member of a batch, so it was rpCollectBatch that marked them done, which
  // keeps a later walk from meeting them again.
  EXPECT_EQ(1, list()[4]->done);
  EXPECT_EQ(1, list()[6]->done);
  // Without restore statements the include bits mean nothing; mode 2
  // batches only requests that take inactive versions.
  for (uint32_t i = 0; i < count(); ++i) list()[i]->done = 0;
  list()[2]->attrib.type = ATTRIB_TYPE_FILE;
  list()[6]->attrib.type = ATTRIB_TYPE_FILE;
  EXPECT_EQ((std::vector<std::string>{"0+7"}), batches(&obj->restList, 0, {100, 0, 0, 0}));
  for (uint32_t i = 0; i < count(); ++i) list()[i]->done = 0;
  // In mode 2 with the fourth limit 0 the entries go one by one; with 1 they are batched as in
  // mode 0. The done flags are cleared before each walk, since the one before has set them.
  EXPECT_EQ(7u, batches(&obj->restList, 2, {100, 0, 0, 0}).size());
  for (uint32_t i = 0; i < count(); ++i) list()[i]->done = 0;
  EXPECT_EQ((std::vector<std::string>{"0+7"}), batches(&obj->restList, 2, {100, 0, 0, 1}));
}

}  // namespace

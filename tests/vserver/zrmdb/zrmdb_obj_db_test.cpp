// The objects database: its entries, keys and id texts byte by byte, the
// changes of versions checked step by step against the versions entry,
// the id entries and the counters, queries of any size and their patterns,
// changes that fail part-way and are done again, the bounds of every
// field, and other processes: one that holds the file, one killed amid
// inserts.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "common/util/rc.h"
#include "support/faulty_file_system.h"
#include "support/manual_clock.h"
#include "vserver/zrmdb/gtex.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
#include "zrmdb_fixture.h"

namespace {

using namespace zdbfmt;
using qeltest::placed;
using qeltest::utf16le;

template <size_t N>
std::string raw(const char (&s)[N]) {
  return std::string(s, N - 1);
}
std::string le16(uint16_t v) {
  std::string s(2, '\0');
  putU16LE(s.data(), v);
  return s;
}
std::string le32(uint32_t v) {
  std::string s(4, '\0');
  putU32LE(s.data(), v);
  return s;
}
std::string le64(uint64_t v) {
  std::string s(8, '\0');
  putU64LE(s.data(), v);
  return s;
}
const std::string kHeader = raw("\x0E\xB0\xBA\xBA\x01\x01\x00\x00\x00");
const std::string kStart = "\x07\xE4\x09\x0D\x0C\x1A\x28";  // the manual clock's start
const uint8_t kInfo[] = {'x', 'y'};

// An objects database whose changes fail from the nth write or delete on,
// as a database that can no longer write would.
class FailingObjDb : public ZrmDbObjectDatabase {
 public:
  FailingObjDb() : ZrmDbObjectDatabase(kKeySize, kDataSize) {}
  int failAt = 0;  // 0: never
  int calls = 0;
  int dbUpdEntry(const qsChar* key, const uint8_t* data) override {
    if (failing()) return lastResult = -1;
    return ZrmDbObjectDatabase::dbUpdEntry(key, data);
  }
  int dbDelEntry(const qsChar* key) override {
    if (failing()) return lastResult = -1;
    return ZrmDbObjectDatabase::dbDelEntry(key);
  }

 private:
  bool failing() { return failAt != 0 && ++calls >= failAt; }
};

class ObjDbTest : public qeltest::ZrmDbTest {
 protected:
  void SetUp() override {
    qeltest::ZrmDbTest::SetUp();
    // The node's file space and a second class bound to the STANDARD copy
    // group, as the session manager and the administrator leave them.
    ZrmDbFilespaceDatabase fs(kKeySize, kDataSize);
    ASSERT_EQ(fs.ZrmDbFSDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(fs.ZrmDbFSDbOpen(u"N", 1, 5, 0), 0);
    ASSERT_EQ(fs.ZrmDbFSDbAdd(u"fs", u"EXT4", '\\', 0, 0, 0, 0, nullptr), 1u);
    ASSERT_EQ(fs.ZrmDbFSDbAdd(u"\\\\n\\fs", u"EXT4", '\\', 0, 0, 0, 0, nullptr), 2u);
    fs.ZrmDbFSDbClose(0);
    ZrmDbNodeProxyDatabase np(kKeySize, kDataSize);
    ASSERT_EQ(np.ZrmDbNodeProxyDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(np.ZrmDbNodeProxyDbOpen(1, 5, 0), 0);
    ASSERT_EQ(np.ZrmDbNodeProxyDbAddMC(u"STANDARD", u"STANDARD", u"MC2", 0, nullptr, 0, 0, nullptr), 0);
    ASSERT_EQ(np.ZrmDbNodeProxyDbAddCG(u"STANDARD", u"STANDARD", u"MC2", u"STANDARD", 2, 1, 30, 60, nullptr,
                                      0, 0, nullptr),
              0);
    np.ZrmDbNodeProxyDbClose(0);
  }
  void TearDown() override {
    db.reset();
    qeltest::ZrmDbTest::TearDown();
  }
  void open(std::unique_ptr<ZrmDbObjectDatabase> d = nullptr) {
    db = d ? std::move(d) : std::make_unique<ZrmDbObjectDatabase>(kKeySize, kDataSize);
    ASSERT_EQ(db->ZrmDbObjDbInit(kStage, 7, 1), 0);
    ASSERT_EQ(db->ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, 0), 0);
  }
  std::string file() const { return dbPath("QlnZrm__N_0000.ObjectsDB.QlnZrmDb"); }
  uint64_t insert(const std::u16string& f, const qsChar* cls = u"STANDARD", uint8_t leader = 0,
                  uint64_t group = 0, uint8_t groupType = 0) {
    return db->ZrmDbObjDbInsertObject(u"fs", u"\\d", f.c_str(), 1, groupType, leader, group, 2, u"me",
                                      u"STANDARD", cls, u"STANDARD", kInfo);
  }
  // "count=C active=A oldest=O [id:A|I ...]" from the versions entry and
  // the versions under the name; "absent" without versions entry. Every
  // version must be found by its id under this name.
  std::string state(const std::u16string& f) {
    ZrmDbObjVersionInfo info;
    auto list = db->ZrmDbObjDbLoadObjectVersionList(u"fs", u"\\d", f, &info);
    if (!list) return db->lastResult == RC_FILE_NOT_FOUND ? "absent" : "error";
    std::string s = "count=" + std::to_string(info.count()) + " active=" + std::to_string(info.activeId()) +
                    " oldest=" + std::to_string(info.oldestId()) + " [";
    for (const auto& v : *list) {
      s += std::to_string(v->objId()) + (v->state() == kStateActive ? ":A " : ":I ");
      std::unique_ptr<ZrmDbObjQueryResult> byId(db->QueryObjectVersion(v->objId(), nullptr, nullptr, nullptr, nullptr));
      if (!byId || byId->fileName != f) s += "(id entry elsewhere) ";
    }
    return s + "]";
  }
  std::string counters() {
    return "objects=" + std::to_string(db->numberOfObjects()) + " last=" + std::to_string(db->lastUsedObjId());
  }
  std::vector<uint64_t> ids(ZrmDbObjQueryCriteria* c) {
    std::vector<uint64_t> out;
    ZrmDbObjQueryHandle* h = db->ZrmDbObjDbQueryBegin(c);
    if (h == nullptr) return {0};
    ZrmDbObjQueryResult* r = nullptr;
    int rc;
    while ((rc = db->ZrmDbObjDbGetNextQueryResult(h, &r)) == 0) {
      out.push_back(r->objId());
      ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(r);
    }
    EXPECT_EQ(rc, RC_ZRMDB_QUERY_END);
    db->ZrmDbObjDbQueryEnd(h);
    return out;
  }
  static void names(ZrmDbObjQueryCriteria* c, const std::u16string& dir, const std::u16string& file) {
    std::copy_n(u"fs", 3, c->fsName);
    std::copy(dir.begin(), dir.end(), c->dirName);
    std::copy(file.begin(), file.end(), c->fileName);
  }
  qeltest::ManualClock clock;
  std::unique_ptr<ZrmDbObjectDatabase> db;
};

TEST_F(ObjDbTest, KeysAndIdTexts) {
  std::u16string key;
  ASSERT_TRUE(ZrmDbObjectDatabase::buildObjectKey(u"fs", nullptr, &key, u"dir", u"file", 5));
  EXPECT_EQ(key, u"::OBJECT::fs::dir::file::000000005");
  EXPECT_FALSE(ZrmDbObjectDatabase::buildObjectKey(u"fs", nullptr, &key, u"", u"file", 5));
  ASSERT_TRUE(ZrmDbObjectDatabase::buildOBJIDKey(&key, 1));
  EXPECT_EQ(key, u"::OBJID::000000001");
  EXPECT_FALSE(ZrmDbObjectDatabase::buildOBJIDKey(&key, 0));
  struct Case {
    uint64_t id;
    const char16_t* text;  // null: no text of its own
  } cases[] = {
      {0, u"0"},
      {1, u"000000001"},
      {5, u"000000005"},
      {99999999, u"099999999"},
      {100000000, nullptr},  // would be "100000000", the text of 4,294,967,296
      {4294967297ull, u"100000001"},
      {(11ull << 32) | 0, u"1100000000"},
      {(1ull << 32) | 100000000, nullptr},  // would be "1100000000" too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::u16string t;
    EXPECT_EQ(zrmdbObjIdText(c.id, &t), c.text != nullptr);
    if (c.text == nullptr) continue;
    EXPECT_EQ(t, c.text);
    uint64_t back = ~0ull;
    ASSERT_TRUE(zrmdbParseObjIdText(t, &back));
    EXPECT_EQ(back, c.id);
  }
  uint64_t id = 0;
  EXPECT_FALSE(zrmdbParseObjIdText(u"12x", &id));
  std::u16string fs, dir, file;
  ASSERT_EQ(ZrmDbObjectDatabase::parseObjectKey(u"::OBJECT::fs::\\a::b::100000001", &fs, &dir, &file, &id,
                                                nullptr),
            0);
  EXPECT_EQ(fs + u"|" + dir + u"|" + file, u"fs|\\a|b");
  EXPECT_EQ(id, 4294967297ull);
  EXPECT_EQ(ZrmDbObjectDatabase::parseObjectKey(u"::OBJECT::fs::x", &fs, &dir, &file, &id, nullptr), -1);
}

TEST_F(ObjDbTest, NewFileAndEveryEntryAreExact) {
  open();
  ASSERT_EQ(insert(u"f"), 1u);
  db->ZrmDbObjDbClose(0);
  const std::string ctrl = ctrlOf(file());
  EXPECT_EQ(qeltest::hex(ctrl.substr(0, 66)),
            qeltest::hex(placed(66, {{0, le32(3)},
                                     {4, raw("\x01\x01\x00\x00")},
                                     {9, raw("\x0E\xB0\xBA\xBA")},
                                     {17, kStart},
                                     {24, kStart},
                                     {31, le16(7)},
                                     {40, le16(1)},
                                     {46, le64(1) + le64(1)}})));
  EXPECT_EQ(ctrl.substr(66, 2), raw("\x00\x01"));
  EXPECT_EQ(ctrl.substr(68, 4), utf16le("N") + raw("\x00\x00"));
  EXPECT_EQ(ctrl.substr(324, 16), raw("\xF7\x7B\xBF\x6E\xF6\x80\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02"));
  EXPECT_EQ(ctrl.substr(340, 64), utf16le("Pelorn Virtual Server (Objects)") + std::string(2, '\0'));
  EXPECT_EQ(ctrl.substr(468, 16), utf16le("Windows") + std::string(2, '\0'));

  cacheObject co(kDataSize, kKeySize, kDbidObjects, nullptr, 0);
  ASSERT_EQ(co.dbOpen(file().c_str(), 0), 1);
  auto rec = [&](const char16_t* k) {
    const uint8_t* d = co.dbQueryEntry(k);
    return d != nullptr && d != CACHE_QUERY_FAILED ? std::string(reinterpret_cast<const char*>(d), kDataSize)
                                                   : std::string("(none)");
  };
  EXPECT_EQ(qeltest::hex(rec(u"::0::GLOBALINFO")),
            qeltest::hex(placed(kDataSize, {{0, kHeader}, {37, le64(1) + le64(1)}})));
  EXPECT_EQ(qeltest::hex(rec(u"::OBJECT::fs::0::0::0").substr(0, 45)),
            qeltest::hex(placed(45, {{0, kHeader},
                                     {9, le32(11)},
                                     {13, le16(2) + le16(10) + le16(1) + le16(14) + le16(1) + le16(17) +
                                              le16(1) + le16(20)},
                                     {37, le32(1) + le16('\\')}})));  // fsid 1, delimiter
  EXPECT_EQ(qeltest::hex(rec(u"::OBJECT::fs::\\d::f::0")),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, le32(12)},
                                            {13, le16(2) + le16(10) + le16(2) + le16(14) + le16(1) + le16(18) +
                                                     le16(1) + le16(21)},
                                            {37, le16(1) + le64(1) + le64(1) + kStart},
                                            {62, utf16le("STANDARD")}})));
  EXPECT_EQ(qeltest::hex(rec(u"::OBJECT::fs::\\d::f::000000001")),
            qeltest::hex(placed(kDataSize, {{0, kHeader},
                                            {9, le32(13)},
                                            {13, le16(2) + le16(10) + le16(2) + le16(14) + le16(1) + le16(18) +
                                                     le16(9) + le16(21)},
                                            {37, raw("\x01") + kStart},
                                            {52, le16(2) + raw("\x01") + le64(1)},
                                            {73, utf16le("me")},
                                            {201, utf16le("STANDARD")},
                                            {261, utf16le("STANDARD")},
                                            {321, utf16le("STANDARD")},
                                            {381, "xy"}})));
  EXPECT_EQ(qeltest::hex(rec(u"::OBJID::000000001")),
            qeltest::hex(placed(kDataSize, {{0, kHeader}, {9, le32(14)}, {37, le32(1)}, {41, utf16le("\\d")},
                                            {2089, utf16le("f")}})));
  co.dbClose();
}

// One object's life, each step checked against its versions entry, its
// versions and their id entries, and the global counters.
TEST_F(ObjDbTest, VersionsThroughInsertExpireDeleteRebindRenameAndGroups) {
  open();
  uint64_t l1 = 0, m1 = 0, l2 = 0, m2 = 0;
  struct Step {
    const char* what;
    std::function<int()> run;
    std::vector<std::pair<std::u16string, std::string>> expect;
    std::string counters;
  } steps[] = {
      {"first insert", [&] { return insert(u"A") == 1 ? 0 : 1; },
       {{u"A", "count=1 active=1 oldest=1 [1:A ]"}}, "objects=1 last=1"},
      {"second insert", [&] { return insert(u"A") == 2 ? 0 : 1; },
       {{u"A", "count=2 active=2 oldest=1 [1:I 2:A ]"}}, "objects=2 last=2"},
      {"third insert", [&] { return insert(u"A") == 3 ? 0 : 1; },
       {{u"A", "count=3 active=3 oldest=1 [1:I 2:I 3:A ]"}}, "objects=3 last=3"},
      {"expire", [&] { return db->ZrmDbObjDbExpireObject(1, u"\\d", u"A", 0, 0xFE); },
       {{u"A", "count=3 active=0 oldest=1 [1:I 2:I 3:I ]"}}, "objects=3 last=3"},
      {"expire without an active version", [&] { return db->ZrmDbObjDbExpireObject(1, u"\\d", u"A", 0, 0xFE); },
       {{u"A", "count=3 active=0 oldest=1 [1:I 2:I 3:I ]"}}, "objects=3 last=3"},
      {"fourth insert", [&] { return insert(u"A") == 4 ? 0 : 1; },
       {{u"A", "count=4 active=4 oldest=1 [1:I 2:I 3:I 4:A ]"}}, "objects=4 last=4"},
      {"delete the active one, promote", [&] { return db->ZrmDbObjDbDeleteObjectVersion(4, 1); },
       {{u"A", "count=3 active=3 oldest=1 [1:I 2:I 3:A ]"}}, "objects=3 last=4"},
      {"delete the oldest", [&] { return db->ZrmDbObjDbDeleteObjectVersion(1, 1); },
       {{u"A", "count=2 active=3 oldest=2 [2:I 3:A ]"}}, "objects=2 last=4"},
      {"another object", [&] { return insert(u"B") == 5 && insert(u"B") == 6 ? 0 : 1; },
       {{u"B", "count=2 active=6 oldest=5 [5:I 6:A ]"}}, "objects=4 last=6"},
      {"rename onto it: merged", [&] { return db->ZrmDbObjDbRenameObject(u"fs", 0, u"\\d", u"A", u"\\d", u"B"); },
       {{u"A", "absent"}, {u"B", "count=4 active=3 oldest=2 [2:I 3:A 5:I 6:I ]"}}, "objects=4 last=6"},
      {"rename to a new name", [&] { return db->ZrmDbObjDbRenameObject(nullptr, 1, u"\\d", u"B", u"\\d", u"C"); },
       {{u"B", "absent"}, {u"C", "count=4 active=3 oldest=2 [2:I 3:A 5:I 6:I ]"}}, "objects=4 last=6"},
      {"an only version deleted", [&] { return insert(u"D") == 7 ? db->ZrmDbObjDbDeleteObjectVersion(7) : 1; },
       {{u"D", "absent"}}, "objects=4 last=7"},
      {"a new class rebinds the older versions",
       [&] { return insert(u"E") == 8 && insert(u"E", u"MC2") == 9 ? 0 : 1; },
       {{u"E", "count=2 active=9 oldest=8 [8:I 9:A ]"}}, "objects=6 last=9"},
      {"a group two deep",
       [&] {
         l1 = insert(u"L1", u"STANDARD", 1);
         m1 = insert(u"M1", u"STANDARD", 0, l1, 5);
         l2 = insert(u"L2", u"STANDARD", 1, l1, 5);
         m2 = insert(u"M2", u"STANDARD", 0, l2, 5);
         return l1 == 10 && m2 == 13 ? 0 : 1;
       },
       {{u"L1", "count=1 active=10 oldest=10 [10:A ]"}, {u"M2", "count=1 active=13 oldest=13 [13:A ]"}},
       "objects=10 last=13"},
      {"the group's leader deleted: the whole group goes", [&] { return db->ZrmDbObjDbDeleteObjectVersion(l1); },
       {{u"L1", "absent"}, {u"M1", "absent"}, {u"L2", "absent"}, {u"M2", "absent"}}, "objects=6 last=13"},
  };
  for (auto& s : steps) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(s.run(), 0) << db->lastResult;
    for (const auto& [name, want] : s.expect) EXPECT_EQ(state(name), want) << host::toUtf8(name);
    EXPECT_EQ(counters(), s.counters);
    if (std::string(s.what) == "a new class rebinds the older versions") {
      std::unique_ptr<ZrmDbObjQueryResult> v8(db->QueryObjectVersion(8, nullptr, nullptr, nullptr, nullptr));
      EXPECT_EQ(v8->mgmtClass(), u"MC2");
      qsDate ins, exp;
      v8->insertDate(&ins);
      v8->expireDate(&exp);
      EXPECT_EQ(qsDateCompare(&ins, &exp), 0);  // inactive since the second insert
    }
    if (std::string(s.what) == "a group two deep") {
      std::unique_ptr<ZrmDbObjQueryResult> m(db->QueryObjectVersion(m1, nullptr, nullptr, nullptr, nullptr));
      EXPECT_EQ(m->groupType(), kGroupTypeMember);  // 5 asked, a member is 2
      auto list = db->LoadGroupMemberList(l1, 0);
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->size(), 3u);  // the leader, then its members in key order: L2, M1
      EXPECT_EQ((*list)[0].result->objId(), l1);
      EXPECT_EQ((*list)[0].level, 1);
      EXPECT_EQ((*list)[1].result->objId(), l2);
      EXPECT_EQ((*list)[2].result->objId(), m1);
      EXPECT_EQ((*list)[2].level, 1);  // members at the leader's level
      ASSERT_NE((*list)[1].subList, nullptr);
      ASSERT_EQ((*list)[1].subList->size(), 1u);
      EXPECT_EQ((*(*list)[1].subList)[0].result->objId(), m2);
      EXPECT_EQ((*(*list)[1].subList)[0].level, 2);
    }
  }
  EXPECT_EQ(db->ZrmDbObjDbDeleteObjectVersion(99, 1), RC_FILE_NOT_FOUND);
  EXPECT_EQ(db->ZrmDbObjDbAssignToGroup(3, 5, 2), -1);  // 3 leads no group
}

// A group that holds its own leader (members naming each other) is walked
// once, and deleted whole.
TEST_F(ObjDbTest, GroupsThatNameEachOtherAreWalkedOnce) {
  open();
  uint64_t a = insert(u"GA", u"STANDARD", 1);
  uint64_t b = insert(u"GB", u"STANDARD", 1, a, 2);
  ASSERT_EQ(db->ZrmDbObjDbAssignToGroup(b, a, 2), 0);  // a is b's member, b is a's
  auto list = db->LoadGroupMemberList(a, 0);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_TRUE((*list)[1].subList == nullptr || (*list)[1].subList->empty());
  EXPECT_EQ(db->ZrmDbObjDbDeleteObjectVersion(a), 0);
  EXPECT_EQ(state(u"GA"), "absent");
  EXPECT_EQ(state(u"GB"), "absent");
  EXPECT_EQ(counters(), "objects=0 last=2");
}

TEST_F(ObjDbTest, QueriesOfAnySizeAndTheirPatterns) {
  open();
  for (int i = 0; i < 1500; ++i) ASSERT_NE(insert(q("\\f" + std::to_string(10000 + i))), 0u);
  ASSERT_NE(insert(u"\\1b"), 0u);
  ASSERT_NE(insert(u"\\XB"), 0u);
  ASSERT_NE(insert(u"\\a*b"), 0u);
  ASSERT_NE(insert(u"\\aXb"), 0u);
  ZrmDbObjQueryCriteria all;
  names(&all, u"*", u"");
  EXPECT_EQ(ids(&all).size(), 1504u);
  struct Case {
    const char16_t* dir;
    const char16_t* file;
    uint8_t state;
    size_t count;
  } cases[] = {
      {u"\\d", u"\\?b", 0xFF, 2},    // \1b and \XB: "1" sorts before the pattern's text
      {u"\\d", u"\\xb", 0xFF, 0},    // an exact name is matched case by case
      {u"\\d", u"\\XB", 1, 1},       // answered from the versions entry
      {u"\\d", u"\\f1*", 0xFF, 1500},
      {u"\\D", u"*", 0xFF, 0},        // an exact directory, case by case
      {u"\\*", u"\\A?B", 0xFF, 2},   // a partly wildcarded name ignores case
      {u"\\d", u"\\nothing", 0xFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(host::toUtf8(std::u16string(c.dir) + u" " + c.file));
    ZrmDbObjQueryCriteria crit;
    names(&crit, c.dir, c.file);
    crit.objState = c.state;
    EXPECT_EQ(ids(&crit).size(), c.count);
  }
  // The versions of the object named "a*b" are its own, not those of every
  // name the text would match as a pattern.
  auto list = db->ZrmDbObjDbLoadObjectVersionList(u"fs", u"\\d", u"\\a*b", nullptr);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]->fileName, u"\\a*b");
  ZrmDbObjQueryCriteria byId;
  byId.fsId = 1;
  byId.objId = 3;
  byId.groupType = 0;
  EXPECT_EQ(ids(&byId), std::vector<uint64_t>{3});
  EXPECT_EQ(std::u16string(byId.fsName), u"fs");  // the name written back
  ZrmDbObjQueryCriteria unknown;
  unknown.fsId = 9;
  EXPECT_EQ(db->ZrmDbObjDbQueryBegin(&unknown), nullptr);
}

// Names that sort before the file space's own entry (directory "0"): a
// Linux client's directories begin with '/'.
TEST_F(ObjDbTest, APatternFindsNamesThatSortBeforeTheFileSpacesEntry) {
  open();
  for (const char16_t* dir : {u"/d", u"\\d", u"!x"})
    ASSERT_NE(db->ZrmDbObjDbInsertObject(u"fs", dir, u"/f", 1, 0, 0, 0, 2, u"me", u"STANDARD",
                                         u"STANDARD", u"STANDARD", kInfo),
              0u);
  const struct {
    const char16_t* dir;
    const char16_t* file;
    size_t count;
  } cases[] = {{u"*", u"*", 3}, {u"/*", u"*", 1}, {u"*", u"/?", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(host::toUtf8(std::u16string(c.dir) + u" " + c.file));
    ZrmDbObjQueryCriteria crit;
    names(&crit, c.dir, c.file);
    EXPECT_EQ(ids(&crit).size(), c.count);
  }
}

TEST_F(ObjDbTest, NamesAndInformationOverTheirFieldsAreRefused) {
  open();
  const std::u16string dir1024 = u"\\" + std::u16string(1023, u'd'), file255(255, u'f'),
                       owner64(64, u'o'), cls30(30, u'C');
  const std::vector<uint8_t> info(1537, 1);
  struct Case {
    const char* what;
    std::u16string dir, file, owner, cls;
    uint16_t infoLen;
  } cases[] = {
      {"directory of 1,024", dir1024, u"f", u"me", u"STANDARD", 2},
      {"file name of 255", u"\\d", file255, u"me", u"STANDARD", 2},
      {"owner of 64", u"\\d", u"f", owner64, u"STANDARD", 2},
      {"class of 30", u"\\d", u"f", u"me", cls30, 2},
      {"information of 1,537", u"\\d", u"f", u"me", u"STANDARD", 1537},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(db->ZrmDbObjDbInsertObject(u"fs", c.dir.c_str(), c.file.c_str(), 1, 0, 0, 0, c.infoLen,
                                         c.owner.c_str(), u"STANDARD", c.cls.c_str(), u"STANDARD", info.data()),
              0u);
    EXPECT_EQ(db->lastResult, RC_INVALID_PARM);
  }
  EXPECT_EQ(counters(), "objects=0 last=0");
  ASSERT_EQ(db->ZrmDbObjDbInsertObject(u"fs", dir1024.substr(1).c_str(), file255.substr(1).c_str(), 1, 0, 0, 0,
                                       1536, owner64.substr(1).c_str(), u"STANDARD", u"STANDARD", u"STANDARD",
                                       info.data()),
            1u);
  EXPECT_EQ(db->ZrmDbObjDbUpdateObject(1, u"\\d", u"f", 0xFE, 1, 2, nullptr, 1537, info.data()), -1);
  EXPECT_EQ(db->ZrmDbObjDbUpdateObject(1, u"\\d", u"f", 0xFE, 1, 0, nullptr, 2, info.data()), -1);
}

// Ids whose text would collide are never handed out: the database is full.
TEST_F(ObjDbTest, TheLastIdWithATextOfItsOwn) {
  open();
  ASSERT_EQ(insert(u"f"), 1u);
  db->ZrmDbObjDbClose(0);
  db.reset();
  std::string bytes = readFile(file());
  putU64LE(bytes.data() + 36 + 5 + 46, 99999998);
  writeFile(file(), bytes);
  open();
  EXPECT_EQ(insert(u"f"), 99999999u);
  EXPECT_EQ(insert(u"f"), 0u);
  EXPECT_EQ(db->lastResult, RC_ZRMDB_FULL);
  EXPECT_EQ(state(u"f"), "count=2 active=99999999 oldest=1 [1:I 99999999:A ]");
}

// A rename onto another object, failing at each of its writes in turn:
// every version stays found by its id and under a name, and the same
// rename done again completes it.
TEST_F(ObjDbTest, RenameFailingPartWayIsCompletedByARetry) {
  for (int failAt = 1; failAt <= 20; ++failAt) {
    SCOPED_TRACE(failAt);
    db.reset();
    std::remove(file().c_str());
    std::remove((file() + ".SaveDb").c_str());
    auto failing = std::make_unique<FailingObjDb>();
    FailingObjDb* f = failing.get();
    open(std::move(failing));
    for (int i = 0; i < 3; ++i) ASSERT_NE(insert(u"A"), 0u);
    for (int i = 0; i < 2; ++i) ASSERT_NE(insert(u"B"), 0u);
    f->calls = 0;
    f->failAt = failAt;
    int rc = db->ZrmDbObjDbRenameObject(u"fs", 0, u"\\d", u"A", u"\\d", u"B");
    f->failAt = 0;
    if (rc == 0) break;  // no write left to fail
    std::set<uint64_t> found;
    for (const char16_t* n : {u"A", u"B"}) {
      auto list = db->ZrmDbObjDbLoadObjectVersionList(u"fs", u"\\d", n, nullptr);
      if (list)
        for (const auto& v : *list) found.insert(v->objId());
    }
    EXPECT_EQ(found, (std::set<uint64_t>{1, 2, 3, 4, 5}));
    for (uint64_t id = 1; id <= 5; ++id) {
      std::unique_ptr<ZrmDbObjQueryResult> v(db->QueryObjectVersion(id, nullptr, nullptr, nullptr, nullptr));
      EXPECT_NE(v, nullptr) << id;
    }
    ASSERT_EQ(db->ZrmDbObjDbRenameObject(u"fs", 0, u"\\d", u"A", u"\\d", u"B"), 0);
    EXPECT_EQ(state(u"A"), "absent");
    EXPECT_EQ(state(u"B"), "count=5 active=3 oldest=1 [1:I 2:I 3:A 4:I 5:I ]");
    EXPECT_EQ(counters(), "objects=5 last=5");
  }
}

// A group's delete failing at each of its writes in turn: the same delete
// done again removes what is left, and no member is orphaned.
TEST_F(ObjDbTest, GroupDeleteFailingPartWayIsCompletedByARetry) {
  for (int failAt = 1; failAt <= 40; ++failAt) {
    SCOPED_TRACE(failAt);
    db.reset();
    std::remove(file().c_str());
    std::remove((file() + ".SaveDb").c_str());
    auto failing = std::make_unique<FailingObjDb>();
    FailingObjDb* f = failing.get();
    open(std::move(failing));
    const uint64_t l1 = insert(u"L1", u"STANDARD", 1);
    insert(u"M1", u"STANDARD", 0, l1);
    const uint64_t l2 = insert(u"L2", u"STANDARD", 1, l1);
    insert(u"M2", u"STANDARD", 0, l2);
    f->calls = 0;
    f->failAt = failAt;
    int rc = db->ZrmDbObjDbDeleteObjectVersion(l1);
    f->failAt = 0;
    if (rc == 0) break;
    ASSERT_EQ(db->ZrmDbObjDbDeleteObjectVersion(l1), 0);
    for (const char16_t* n : {u"L1", u"M1", u"L2", u"M2"}) EXPECT_EQ(state(n), "absent") << host::toUtf8(n);
    EXPECT_EQ(counters(), "objects=0 last=4");
  }
}

// Another process holds the file: an open waits its time-out and gets 964.
// A process killed amid inserts leaves the file open: the next open
// restores the saved copy (message 1700) and the lock is free.
TEST_F(ObjDbTest, OtherProcessesHoldingAndKilledAmidInserts) {
  open();
  ASSERT_NE(insert(u"saved"), 0u);
  db.reset();  // closed and saved
  {
    qeltest::ZrmPeer peer({"open", "Q:\\stage", "N"}, objectNamespace(), dir.path());
    ASSERT_EQ(peer.line(), "open 0");
    ZrmDbObjectDatabase other(kKeySize, kDataSize);
    ASSERT_EQ(other.ZrmDbObjDbInit(kStage, 7, 1), 0);
    EXPECT_EQ(other.ZrmDbObjDbOpen(u"N", u"", 1, 0, 2, 0), RC_LOCK_TIMEOUT);
    peer.send("close");
    EXPECT_EQ(peer.line(), "closed");
    EXPECT_EQ(other.ZrmDbObjDbOpen(u"N", u"", 1, 0, 2, 0), 0);
    other.ZrmDbObjDbClose(0);
  }
  {
    qeltest::ZrmPeer peer({"inserts", "Q:\\stage", "N"}, objectNamespace(), dir.path());
    ASSERT_EQ(peer.line(), "open 0");
    ASSERT_EQ(peer.line(), "inserted 10");
    ASSERT_EQ(peer.line(), "inserted 20");
    peer.kill9();
  }
  issued.messages.clear();
  auto d = std::make_unique<ZrmDbObjectDatabase>(kKeySize, kDataSize);
  ASSERT_EQ(d->ZrmDbObjDbInit(kStage, 7, 1), 0);
  ASSERT_EQ(d->ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, 0), 0);
  EXPECT_TRUE(issued.hasMessage(1700));
  db = std::move(d);
  EXPECT_EQ(state(u"saved"), "count=1 active=1 oldest=1 [1:A ]");
  EXPECT_EQ(counters(), "objects=1 last=1");
  ZrmDbObjQueryCriteria all;
  names(&all, u"*", u"");
  std::copy_n(u"\\\\n\\fs", 7, all.fsName);
  EXPECT_TRUE(ids(&all).empty());  // nothing of the killed process's inserts
}

// Killed amid inserts without a saved copy: the next open refuses (230)
// and leaves the file as it is; the lock is free.
TEST_F(ObjDbTest, KilledWithoutASavedCopyIsRefused) {
  {
    qeltest::ZrmPeer peer({"inserts", "Q:\\stage", "N"}, objectNamespace(), dir.path());
    ASSERT_EQ(peer.line(), "open 0");
    ASSERT_EQ(peer.line(), "inserted 10");
    peer.kill9();
  }
  const std::string left = readFile(file());
  ZrmDbObjectDatabase d(kKeySize, kDataSize);
  ASSERT_EQ(d.ZrmDbObjDbInit(kStage, 7, 1), 0);
  EXPECT_EQ(d.ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, 0), -1);
  EXPECT_EQ(d.lastResult, RC_ZRMDB_NOT_RESTORED);
  EXPECT_TRUE(readFile(file()) == left);
  gtex* g = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&g, u"Global\\ZrmDbObjectsLock__N_0000"), 0);
  EXPECT_EQ(g->Lock(2), 0);
  g->Unlock();
  gtex::DestroyGtex(g);
}

}  // namespace

namespace {

// The dump of one object of two versions: the global entry, the file-space
// start entries, the versions entry and the two object entries, then the
// two object id entries.
TEST_F(ObjDbTest, DumpOfOneObjectOfTwoVersions) {
  open();
  ASSERT_EQ(insert(u"\\f"), 1u);
  ASSERT_EQ(insert(u"\\f"), 2u);
  db->ZrmDbObjDbDump(q(dir.file("obj.out")).c_str());
  const std::string dump = readFile(dir.file("obj.out"));
  const char* inOrder[] = {
      "\n\nPelorn Objects Database Dump\n\n   db name           = Pelorn Virtual Server (Objects)\n"
      "   db platform       = Windows\n   db version        = 1.1.0.0\n   db magic          = 0xbabab00e\n"
      "   db func bitmap    = 0xf77bbf6ef68000000000000000000002\n   target node       = N\n"
      "   agent node        = (not set)\n   number of objects = 0.2\n   last used objid   = 0.2\n",
      "::0::GLOBALINFO   (number of objects=0.2, last used object id=0.2)\n",
      "::OBJECT::\\\\n\\fs::0::0::0 (Filespace start entry)\n",
      "::OBJECT::fs::0::0::0 (Filespace start entry)\n",
      "::OBJECT::fs::\\d::\\f::0 (versions=2, active objid=0.2, active mc=STANDARD, oldest objid=0.1, "
      "oldest obj ins date=09/13/2020 12:26:40)\n",
      "::OBJECT::fs::\\d::\\f::000000001 \n   fs           = 'fs'\n   hl           = '\\d'\n"
      "   ll           = '\\f'\n   object id    = 0.1\n",
      "   obj state    = 2 (Inactive)\n",
      "::OBJECT::fs::\\d::\\f::000000002 \n",
      "   obj state    = 1 (Active)\n",
      "::OBJID::000000001 (objid=0.1, fsid=1, hl='\\d', ll='\\f')\n",
      "::OBJID::000000002 (objid=0.2, fsid=1, hl='\\d', ll='\\f')\n",
  };
  size_t at = 0;
  for (const char* part : inOrder) {
    size_t found = dump.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\n---\n" << dump;
    if (found != std::string::npos) at = found;
  }
}

// A process that crashes in a write while it closes the file leaves it
// open: the next open restores the saved copy.
TEST_F(ObjDbTest, ACrashInAWriteRestoresTheSavedCopy) {
  open();
  ASSERT_EQ(insert(u"\\saved"), 1u);
  db.reset();  // closed and saved
  {
    qeltest::FaultyFileSystem faulty;
    open();
    for (int i = 0; i < 20; ++i) ASSERT_NE(insert(u"\\lost"), 0u);
    faulty.crashAt(qeltest::FsOp::kWrite, 3, "ObjectsDB");
    db->ZrmDbObjDbClose(0);
    db.reset();
  }
  issued.messages.clear();
  open();
  EXPECT_TRUE(issued.hasMessage(1700));
  EXPECT_EQ(state(u"\\saved"), "count=1 active=1 oldest=1 [1:A ]");
  EXPECT_EQ(state(u"\\lost"), "absent");
}

// The open of a database whose policy cannot be loaded fails, and leaves
// the file closed and its lock free.
TEST_F(ObjDbTest, AFailedListLoadClosesTheFileAndFreesTheLock) {
  open();
  db.reset();
  const std::string np = dbPath("QlnZrm__NodePolicyProxyDB.QlnZrmDb");
  std::remove((np + ".SaveDb").c_str());
  std::string bytes = readFile(np);
  bytes[0] = 'x';  // not a database any more
  writeFile(np, bytes);
  auto d = std::make_unique<ZrmDbObjectDatabase>(kKeySize, kDataSize);
  ASSERT_EQ(d->ZrmDbObjDbInit(kStage, 7, 1), 0);
  EXPECT_NE(d->ZrmDbObjDbOpen(u"N", u"", 1, 0, 5, 0), 0);
  EXPECT_FALSE(d->isOpenFlag());
  EXPECT_FALSE(d->isDbOpen());
  EXPECT_EQ(ctrlOf(file()).substr(13, 4), std::string(4, '\0'));  // no process has it open
  gtex* g = nullptr;
  ASSERT_EQ(gtex::CreateGtex(&g, u"Global\\ZrmDbObjectsLock__N_0000"), 0);
  EXPECT_EQ(g->lockCount(), 0);
  gtex::DestroyGtex(g);
  qeltest::ZrmPeer peer({"open", "Q:\\stage", "N"}, objectNamespace(), dir.path());
  EXPECT_NE(peer.line(), "open 964");  // another process is not kept out
}

}  // namespace

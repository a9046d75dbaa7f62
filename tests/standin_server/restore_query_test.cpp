// The backup queries a restore list, a directory tree and a restore
// object's look-up ask, sent by the client's query verbs and read by its
// reply reader against the stand-in over TCP: the directory passes of a
// tree (the match-all high-level name, a start path, the start path and
// everything below), the slow pass for files; inactive versions, every
// version and the versions of a point in time; one version by its id; and
// a restore order (the order the server keeps the data in) unlike the name
// order of the answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

#include "common/nls/dates.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/attrib/attrib_wire_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }

// FSAdd of "/home" (no type, no information block), delimiter "/".
const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";

// An attribute block as this client stores it: the 22-byte header (major
// 7, minor 9, the dependent part at 22, the size, the type word), then the
// dependent part as the file layer writes it.
std::string attributeBlock(uint64_t size, uint16_t typeWord) {
  AttribDep dep{};
  dep.attribVersion = 8;
  dep.qwDataForkSize = size;
  uint8_t part[attribwire::kBlockBytes];
  const int n = transCliAttribDep(part, &dep);
  uint8_t h[22] = {7, 9, 22};
  putU16BE(h + 3, static_cast<uint16_t>(n));
  h[5] = ATTRIB_OS_THIS_CLIENT;
  h[6] = ATTRIB_FS_DEFAULT;
  h[7] = ATTRIB_CLIENT_THIS;
  putU64BE(h + 8, size);
  putU16BE(h + 16, typeWord);
  return std::string(h, h + sizeof h) + std::string(part, part + n);
}

// BackIns (0x8D, fixed 43) into file space 1 of hl and ll as the wire
// has them (hl ends in the delimiter), class 1, owner "ann".
std::string backIns(const std::string& hl, const std::string& ll, uint8_t objType) {
  const std::string b = attributeBlock(objType == 2 ? 0 : ll.size(),
                                       objType == 2 ? ATTRIB_TYPE_DIR : ATTRIB_TYPE_FILE);
  const std::string d = hl + ll + "ann" + b;
  return u16(43 + d.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({objType}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) +
         desc(hl.size() + ll.size(), 3) + desc(hl.size() + ll.size() + 3, b.size()) + u32(0) +
         u32(ll.size()) + byteString({0, 0}) + d;
}

// One answer as the reader gives it.
struct Answer {
  std::u16string name;  // hl + ll
  uint64_t id = 0;
  uint8_t type = 0, state = 0;
  uint32_t order = 0;  // restore order word 5 (words 1 to 4 checked zero)
  uint8_t insDate[7] = {};
};

class StandInRestoreQueryTest : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
  }
  void TearDown() override {
    StandInTest::TearDown();
  }
  void start(const std::string& extra = "") {
    configure("node NODE1 secret\nclass STANDARD versions 5 archive 30\n" + extra);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ("1/0", commit({kFSAddHome}));
  }
  std::string commit(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return "failed";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "failed";
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "failed";
    return std::to_string(vote) + "/" + std::to_string(reason);
  }
  // A backup of hl + ll with data, committed alone.
  void back(const std::string& hl, const std::string& ll, uint8_t type) {
    ASSERT_EQ("1/0", commit({backIns(hl, ll, type), data(ll)}));
  }
  // The query of the names (hl and ll as a client's file spec
  // has them) with the client's verb, its answers through the reader; the
  // reader's end code in *end.
  std::vector<Answer> ask(const char16_t* hl, const char16_t* ll, uint8_t objType, uint8_t state,
                          int* end, const qsDate* pit = nullptr, bool enhanced = false,
                          uint64_t versionId = 0) {
    std::vector<Answer> out;
    fileSpec* spec = fmNewFileSpec(u"/home", hl, ll);
    fmSetFsID(spec, 1);
    spec->dirDelim = u'/';
    fmSetFSCaseSensitivity(spec, 1);
    cuNameSpec view;
    fmGetNameSpec(spec, &view);
    *end = cuBeginTxn(sess);
    if (*end == 0)
      *end = enhanced ? cuBackQryEnh(sess, nullptr, &view, objType, 0, 0, nullptr, state, 1, pit, 0,
                                     versionId, 0)
                      : cuBackQry(sess, nullptr, &view, objType, 0, 0, nullptr, state, 1, pit, 0);
    while (*end == 0) {
      auto h = std::make_unique<qsChar[]>(CU_QRY_HL_CHARS);
      auto l = std::make_unique<qsChar[]>(CU_QRY_LL_CHARS);
      uint32_t fsID = 0;
      int caseSensitive = 0;
      uint8_t leader = 0, media = 0;
      Attrib attrib{};
      ServerAttrib s{};
      *end = fioGetBackQryResp(sess, &fsID, h.get(), l.get(), &attrib, nullptr, &s, 0, &caseSensitive,
                              &leader, 0, nullptr, nullptr, &media);
      if (*end != 0) break;
      Answer a;
      a.name = std::u16string(h.get()) + l.get();
      a.id = s.objId;
      a.type = s.objType;
      a.state = s.objState;
      EXPECT_EQ(s.restoreOrder.w[0] | s.restoreOrder.w[1] | s.restoreOrder.w[2] |
                    s.restoreOrder.w[3],
                0u);
      a.order = s.restoreOrder.w[4];
      std::copy(s.insDate, s.insDate + 7, a.insDate);
      EXPECT_EQ(fsID, 1u);
      if (s.groups != nullptr) MEM_FREE(s.groups);
      out.push_back(a);
    }
    fmDeleteFileSpec(spec);
    return out;
  }
  static std::vector<std::u16string> names(const std::vector<Answer>& answers) {
    std::vector<std::u16string> out;
    for (const Answer& a : answers) out.push_back(a.name);
    return out;
  }
  static std::vector<uint64_t> ids(const std::vector<Answer>& answers) {
    std::vector<uint64_t> out;
    for (const Answer& a : answers) out.push_back(a.id);
    return out;
  }
  // The client's date of the server clock's wall time plus seconds.
  qsDate dateIn(int64_t seconds) {
    const time_t t = static_cast<time_t>(clock_.wallMicros() / 1000000 + seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    qsDate d{};
    qsDateFromTm(&tm, &d);
    return d;
  }
  qeltest::ManualClock clock_;
};

using Names = std::vector<std::u16string>;

TEST_F(StandInRestoreQueryTest, TheDirectoryPassesOfATreeAndTheSlowPass) {
  start();
  back("/", "docs", 2);
  back("/docs/", "sub", 2);
  back("/docs/sub/", "deep", 2);
  back("/", "other", 2);
  back("/docs/", "a.txt", 1);
  back("/docs/sub/", "b.txt", 1);
  back("/docs/sub/deep/", "c.txt", 1);
  back("/other/", "d.txt", 1);
  int end = 0;

  // No start path: the match-all high-level name, directories only.
  std::vector<Answer> r = ask(u"*", u"/*", 2, 1, &end);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(names(r), (Names{u"/docs", u"/other", u"/docs/sub", u"/docs/sub/deep"}))
      << "in the order of the names as the server keeps them (hl, then ll)";
  for (const Answer& a : r) EXPECT_EQ(a.type, 2);

  // A start path: its own directories, then everything below it.
  r = ask(u"/docs", u"/*", 2, 1, &end);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(names(r), (Names{u"/docs/sub"}));
  r = ask(u"/docs/*", u"/*", 2, 1, &end);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(names(r), (Names{u"/docs/sub/deep"}));

  // The slow pass: files below the start path at any depth.
  r = ask(u"/docs/*", u"/*", 1, 1, &end);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(names(r), (Names{u"/docs/sub/b.txt", u"/docs/sub/deep/c.txt"}));
  r = ask(u"/docs", u"/*", 1, 1, &end);
  EXPECT_EQ(names(r), (Names{u"/docs/a.txt"}));
  // 255 takes both, 254 every type.
  r = ask(u"/docs", u"/*", 255, 1, &end);
  EXPECT_EQ(names(r), (Names{u"/docs/a.txt", u"/docs/sub"}));
  r = ask(u"/docs", u"/*", 254, 1, &end);
  EXPECT_EQ(names(r), (Names{u"/docs/a.txt", u"/docs/sub"}));
  // A single-character wildcard and a pass that finds nothing.
  r = ask(u"/docs/sub/*", u"/?.txt", 1, 1, &end);
  EXPECT_EQ(names(r), (Names{u"/docs/sub/deep/c.txt"}));
  r = ask(u"/nothing", u"/*", 2, 1, &end);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(end, RC_NOT_FOUND);

  // The enhanced query asks the same without the file-space prefix.
  r = ask(u"*", u"/*", 2, 1, &end, nullptr, true);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(names(r), (Names{u"/docs", u"/other", u"/docs/sub", u"/docs/sub/deep"}));
}

TEST_F(StandInRestoreQueryTest, InactiveVersionsAndTheVersionsOfAPointInTime) {
  start();
  back("/docs/", "a.txt", 1);  // id 1, day 0
  const qsDate afterFirst = dateIn(60);
  clock_.advanceMs(86400ull * 1000);
  back("/docs/", "a.txt", 1);  // id 2, day 1: 1 inactive
  back("/docs/", "b.txt", 1);  // id 3, day 1
  const qsDate afterSecond = dateIn(60);
  clock_.advanceMs(86400ull * 1000);
  back("/docs/", "a.txt", 1);  // id 4, day 2: 2 inactive
  int end = 0;

  std::vector<Answer> r = ask(u"/docs", u"/a.txt", 1, 1, &end);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{4}));
  r = ask(u"/docs", u"/a.txt", 1, 2, &end);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{2, 1})) << "inactive, the newer first";
  for (const Answer& a : r) EXPECT_EQ(a.state, 2);
  r = ask(u"/docs", u"/*", 1, 255, &end);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{4, 2, 1, 3})) << "by name, the active version first";
  EXPECT_EQ(r[0].state, 1);
  EXPECT_EQ(r[3].state, 1);

  // A point in time: what was active then, whatever the state asked.
  r = ask(u"/docs", u"/*", 1, 1, &end, &afterFirst);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{1}));
  EXPECT_EQ(r[0].state, 2) << "told in its state of now";
  r = ask(u"/docs", u"/*", 1, 1, &end, &afterSecond);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{2, 3}));
  r = ask(u"/docs", u"/*", 1, 1, &end, &afterSecond, true);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{2, 3})) << "the enhanced query alike";
  // Before anything was kept: nothing.
  const qsDate before = dateIn(-3 * 86400);
  r = ask(u"/docs", u"/*", 1, 1, &end, &before);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(end, RC_NOT_FOUND);
}

TEST_F(StandInRestoreQueryTest, OneVersionByItsIdWithTheEnhancedQuery) {
  // Logical groups (15) make the client send BackQryEnhanced3.
  start("function 15 yes\n");
  back("/docs/", "a.txt", 1);
  back("/docs/", "a.txt", 1);
  back("/docs/", "a.txt", 1);
  int end = 0;
  std::vector<Answer> r = ask(u"/docs", u"/a.txt", 1, 255, &end, nullptr, true, 2);
  EXPECT_EQ(end, RC_FINISHED);
  EXPECT_EQ(ids(r), (std::vector<uint64_t>{2}));
  EXPECT_EQ(r[0].state, 2);
  r = ask(u"/docs", u"/a.txt", 1, 1, &end, nullptr, true, 2);
  EXPECT_TRUE(r.empty()) << "the version asked for is not active";
  EXPECT_EQ(end, RC_NOT_FOUND);
  r = ask(u"/docs", u"/a.txt", 1, 255, &end, nullptr, true, 9);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(end, RC_NOT_FOUND);
}

TEST_F(StandInRestoreQueryTest, TheRestoreOrderIsNotTheNameOrder) {
  start();
  // Backed up from the last name to the first, and one of them again.
  back("/docs/", "z.txt", 1);  // order 1
  back("/docs/", "m.txt", 1);  // 2
  back("/docs/", "a.txt", 1);  // 3
  back("/docs/", "m.txt", 1);  // 4, 2 inactive
  int end = 0;
  std::vector<Answer> r = ask(u"/docs", u"/*", 1, 1, &end);
  ASSERT_EQ(names(r), (Names{u"/docs/a.txt", u"/docs/m.txt", u"/docs/z.txt"})) << "name order";
  std::vector<uint32_t> orders;
  for (const Answer& a : r) orders.push_back(a.order);
  EXPECT_EQ(orders, (std::vector<uint32_t>{3, 4, 1}));
  // A restore list sorted by restore order reads the data in the order
  // the server keeps it.
  std::stable_sort(r.begin(), r.end(), [](const Answer& a, const Answer& b) { return a.order < b.order; });
  EXPECT_EQ(names(r), (Names{u"/docs/z.txt", u"/docs/a.txt", u"/docs/m.txt"}));
  // Inactive versions carry their own order.
  r = ask(u"/docs", u"/m.txt", 1, 255, &end);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].order, 4u);
  EXPECT_EQ(r[1].order, 2u);
}

}  // namespace

// The directory tree of a backed-up file space against the stand-in over
// TCP: each directory listed once, the end with 121 and the tree freed
// (also when a new build replaces it); the file walk of the slow method
// finds the directories that have no directory object of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_query.h"
#include "operation/inventory/hl_query.h"
#include "session/verbs/cu_txn.h"
#include "fileio/attrib/attrib_block.h"
#include "session/core/sess.h"
#include "standin_server/standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }

// An attribute block as the GUI client writes it, of the size given.
std::string block(uint8_t typeWord, uint8_t size) {
  return byteString({0x07, 0x09, 0x16, 0x00, 0x04, 0x16, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, size,
                     0x00, typeWord, 0x00, 0x00, 0x22, 0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0x01, 0x00,
                     0x00});
}
// FSAdd of "\ROOT" with the delimiter "\".
const std::string kFSAdd = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                           desc(5, 0) + byteString({0x5C, 0, 0}) + std::string(16, '\0') + "\\ROOT";
// BackIns (0x8D) into file space 1 of hl, ll as the server keeps them.
std::string backIns(const std::string& hl, const std::string& ll, uint8_t objType, uint8_t size = 11) {
  const std::string b = block(objType, size);
  const std::string d = hl + ll + "ann" + b;
  return u16(43 + d.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({objType}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) +
         desc(hl.size() + ll.size(), 3) + desc(hl.size() + ll.size() + 3, b.size()) + u32(0) +
         u32(1024) + byteString({0, 0}) + d;
}

class HlDirTreeStandIn : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
    configure("node NODE1 secret\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    // Directories \DOCS, \DOCS\SUB, \PICS with objects of their own; a file
    // in \DOCS\SUB and one in \LOOSE\DEEP, whose directories have none.
    ASSERT_EQ("1/0", commit({kFSAdd}));
    ASSERT_EQ("1/0", commit({backIns("\\", "DOCS", 2, 1), data("d"), backIns("\\DOCS\\", "SUB", 2, 2),
                             data("s"), backIns("\\", "PICS", 2, 3), data("p"),
                             backIns("\\DOCS\\SUB\\", "A.TXT", 1), data("a"),
                             backIns("\\LOOSE\\DEEP\\", "B.TXT", 1), data("b")}));
  }
  std::string commit(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return "failed";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "failed";
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "failed";
    return std::to_string(vote) + "/" + std::to_string(reason);
  }
  // Every entry from the build to the end: path and depth.
  std::vector<std::u16string> walk(const qsChar* start, int* rc, uint32_t* n) {
    std::vector<std::u16string> out;
    const qsChar* path = nullptr;
    const Attrib* attrib = nullptr;
    int depth = -1;
    *rc = hlBuildDirTree(sess, HL_KIND_BACKUP, 1, HL_STATE_ACTIVE, start, &path, &attrib, &depth, n,
                         nullptr, nullptr, nullptr, 0);
    while (*rc == RC_OK) {
      out.push_back(std::u16string(path) + u"@" + char16_t(u'0' + depth));
      *rc = hlGetNextDirEntry(start, &path, &attrib, &depth);
    }
    return out;
  }
  qeltest::ManualClock clock_;
};

TEST_F(HlDirTreeStandIn, EachDirectoryOnceThenTheEndAndTheTreeFreed) {
  sessSetString(sess, sessAttrId::owner, u"");  // the fast method: directory objects alone
  const int32_t pools = mpPoolsInUse();
  int rc = -1;
  uint32_t n = 0;
  EXPECT_EQ(walk(nullptr, &rc, &n),
            (std::vector<std::u16string>{u"\\DOCS@1", u"\\DOCS\\SUB@2", u"\\PICS@1"}));
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(n, 4u) << "the tree's nodes, its root with them";
  EXPECT_EQ(mpPoolsInUse(), pools) << "freed at the end";
  const qsChar* path = nullptr;
  EXPECT_EQ(RC_FINISHED, hlGetNextDirEntry(nullptr, &path, nullptr, nullptr)) << "no tree";

  // At and below a start path: its directories in two passes.
  EXPECT_EQ(walk(u"\\DOCS", &rc, &n), (std::vector<std::u16string>{u"\\DOCS@1", u"\\DOCS\\SUB@2"}));
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(mpPoolsInUse(), pools);
}

TEST_F(HlDirTreeStandIn, TheSlowMethodAddsTheDirectoriesOfFiles) {
  sessSetString(sess, sessAttrId::owner, u"ann");  // another owner than the node's: slow
  int rc = -1;
  uint32_t n = 0;
  EXPECT_EQ(walk(nullptr, &rc, &n),
            (std::vector<std::u16string>{u"\\DOCS@1", u"\\DOCS\\SUB@2", u"\\LOOSE@1", u"\\LOOSE\\DEEP@2",
                                         u"\\PICS@1"}));
  EXPECT_EQ(rc, RC_FINISHED);
  EXPECT_EQ(n, 6u);
}

TEST_F(HlDirTreeStandIn, ANewBuildReplacesATreeNotWalkedToItsEnd) {
  sessSetString(sess, sessAttrId::owner, u"");
  const int32_t pools = mpPoolsInUse();
  const qsChar* path = nullptr;
  for (int build = 0; build < 2; ++build) {
    ASSERT_EQ(RC_OK, hlBuildDirTree(sess, HL_KIND_BACKUP, 1, HL_STATE_ACTIVE, nullptr, &path, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(std::u16string(path), u"\\DOCS");
    EXPECT_EQ(mpPoolsInUse(), pools + 1) << "build " << build << ": one tree";
  }
  while (hlGetNextDirEntry(nullptr, &path, nullptr, nullptr) == RC_OK) {
  }
  EXPECT_EQ(mpPoolsInUse(), pools);
}

}  // namespace

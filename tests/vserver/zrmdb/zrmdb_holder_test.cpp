// The holder of the snapshot-manager databases: its directory, one node's
// objects database open at a time behind its lock, and the policy enforcer
// of two nodes' interleaved transactions, each in its own file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "support/faulty_file_system.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
#include "zrmdb_fixture.h"

namespace {

using namespace zdbfmt;

const uint8_t kInfo[] = {'x'};

class HolderTest : public qeltest::ZrmDbTest {
 protected:
  void SetUp() override {
    qeltest::ZrmDbTest::SetUp();
    table_.setDrive(u'C', dir.path() + "/c");
    ::mkdir((dir.path() + "/c").c_str(), 0755);
    block_ = std::make_unique<optStruct>();
    setAlt(u"Q:\\alt");
    optSetGlobalOptions(block_.get());
  }
  void TearDown() override {
    optSetGlobalOptions(nullptr);
    qeltest::ZrmDbTest::TearDown();
  }
  void setAlt(const std::u16string& alt) {
    std::fill(std::begin(block_->v.vssaltstagingdir), std::end(block_->v.vssaltstagingdir), 0);
    std::copy(alt.begin(), alt.end(), block_->v.vssaltstagingdir);
  }
  // The node's file space, before the holder exists.
  void fileSpace(const qsChar* node) {
    ZrmDbFilespaceDatabase fs(kKeySize, kDataSize);
    ASSERT_EQ(fs.ZrmDbFSDbInit(u"Q:\\alt\\qelm.sys\\vss_staging", 7, 1), 0);
    ASSERT_EQ(fs.ZrmDbFSDbOpen(node, 1, 5, 0), 0);
    ASSERT_EQ(fs.ZrmDbFSDbAdd(u"fs", u"", '\\', 0, 0, 0, 0, nullptr), 1u);
    fs.ZrmDbFSDbClose(0);
  }
  uint64_t insert(ZrmDbHolder* h, const std::u16string& f) {
    return h->objectsDb()->ZrmDbObjDbInsertObject(u"fs", u"\\d", f.c_str(), 1, 0, 0, 0, 1, u"me", u"STANDARD",
                                                  u"STANDARD", u"STANDARD", kInfo);
  }
  size_t count(ZrmDbHolder* h, const std::u16string& f) {
    auto list = h->objectsDb()->ZrmDbObjDbLoadObjectVersionList(u"fs", u"\\d", f, nullptr);
    return list ? list->size() : 0;
  }
  std::unique_ptr<optStruct> block_;
};

TEST_F(HolderTest, StagingDirectoryAndItsMode) {
  qsChar out[1100];
  vsGetStagingDir(out, 1100, nullptr);
  EXPECT_EQ(std::u16string(out), u"Q:\\alt\\qelm.sys\\vss_staging");
  setAlt(u"\\\\elsewhere\\share");  // a path the full-path test refuses
  vsGetStagingDir(out, 1100, nullptr);
  EXPECT_EQ(std::u16string(out), u"C:\\qelm.sys\\vss_staging");
  setAlt(u"Q:\\alt");
  {
    ZrmDbHolder h;
    EXPECT_EQ(h.getInitRc(), 0);
    EXPECT_NE(h.getPolicyEnforcer(), nullptr);
    EXPECT_EQ(h.ObjDbClose(), 0);  // nothing open
    EXPECT_EQ(h.ObjDbLockAndOpen(u""), RC_INVALID_PARM);
  }
  struct stat st;
  for (const char* d : {"/alt/qelm.sys", "/alt/qelm.sys/vss_staging", "/alt/qelm.sys/vss_staging/.QlnZrmDatabases"}) {
    ASSERT_EQ(::stat((dir.path() + d).c_str(), &st), 0) << d;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << d;
  }
}

// One node's database at a time: the same node twice opens it once; node
// B's open closes A's.
TEST_F(HolderTest, AnotherNodesOpenClosesTheFirst) {
  fileSpace(u"A");
  fileSpace(u"B");
  ZrmDbHolder h;
  ASSERT_EQ(h.getInitRc(), 0);
  qeltest::FaultyFileSystem watch;
  auto opensOfA = [&] {
    size_t n = 0;
    for (const std::string& p : watch.paths(qeltest::FsOp::kOpen))
      if (p.find("QlnZrm__A_0000.ObjectsDB.QlnZrmDb") != std::string::npos) ++n;
    return n;
  };
  ASSERT_EQ(h.ObjDbLockAndOpen(u"A"), 0);
  EXPECT_EQ(h.ObjDbUnlock(), 0);
  const size_t opened = opensOfA();
  EXPECT_GT(opened, 0u);
  ASSERT_EQ(h.ObjDbLockAndOpen(u"A"), 0);
  ASSERT_NE(insert(&h, u"\\f"), 0u);
  EXPECT_EQ(h.ObjDbUnlock(), 0);
  EXPECT_EQ(opensOfA(), opened);  // open already: not opened again
  EXPECT_EQ(h.openNode(), u"A");
  ASSERT_EQ(h.ObjDbLockAndOpen(u"B"), 0);
  EXPECT_EQ(h.openNode(), u"B");
  EXPECT_EQ(h.objectsDb()->nodeName(), u"B");
  EXPECT_EQ(count(&h, u"\\f"), 0u);  // B's own file
  EXPECT_EQ(h.ObjDbUnlock(), 0);
  const std::string fileA = dir.path() + "/alt/qelm.sys/vss_staging/.QlnZrmDatabases/QlnZrm__A_0000.ObjectsDB.QlnZrmDb";
  EXPECT_EQ(ctrlOf(fileA).substr(13, 4), std::string(4, '\0'));  // A's file closed: no pid
  EXPECT_EQ(h.ObjDbClose(), 0);
  EXPECT_EQ(h.openNode(), u"");
}

// Two sessions of two nodes, their transactions interleaved: each session's
// ids are enforced in its own node's file, and only while that file is the
// open one.
TEST_F(HolderTest, InterleavedNodesEnforceEachInItsOwnFile) {
  fileSpace(u"A");
  fileSpace(u"B");
  ZrmDbHolder h;
  ASSERT_EQ(h.getInitRc(), 0);
  DccPolicyEnforcer* pe = h.getPolicyEnforcer();
  const int s1 = 1, s2 = 2;
  // A's file: an object nobody lists (ids 1-3), then session 1's (4-6).
  ASSERT_EQ(h.ObjDbLockAndOpen(u"A"), 0);
  for (int i = 0; i < 3; ++i) ASSERT_NE(insert(&h, u"\\untouched"), 0u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pe->AddObjectToPolicyList(&s1, u"A", insert(&h, u"\\x")), 0);
  ASSERT_EQ(h.ObjDbUnlock(), 0);
  // Session 2 in B's file: ids 1-3, the numbers of A's untouched object.
  ASSERT_EQ(h.ObjDbLockAndOpen(u"B"), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pe->AddObjectToPolicyList(&s2, u"B", insert(&h, u"\\z")), 0);
  ASSERT_EQ(h.ObjDbUnlock(), 0);
  // Session 1 ends its transaction first, under A's database.
  ASSERT_EQ(h.ObjDbLockAndOpen(u"A"), 0);
  EXPECT_EQ(pe->EnforcePolicy(&s2, u"B"), RC_INVALID_PARM);  // B's ids, A's file open: refused
  EXPECT_EQ(pe->EnforcePolicy(&s1, u"A"), 0);
  EXPECT_EQ(count(&h, u"\\x"), 2u);
  EXPECT_EQ(count(&h, u"\\untouched"), 3u);
  ASSERT_EQ(h.ObjDbUnlock(), 0);
  EXPECT_EQ(pe->GetPolicyListCount(&s2, u"B"), 3u);
  ASSERT_EQ(h.ObjDbLockAndOpen(u"B"), 0);
  EXPECT_EQ(pe->EnforcePolicy(&s2, u"B"), 0);
  EXPECT_EQ(count(&h, u"\\z"), 2u);
  ASSERT_EQ(h.ObjDbUnlock(), 0);
}

}  // namespace

// The last step of a restore request's set-up: the restore object's object
// state and type from the request's flags, FOLLOWSYMBOLIC, the journal
// connection, the directory tree made once, and the existing part of the
// target path.
#include <gtest/gtest.h>

#include <string>

#include "common/util/rc.h"
#include "fileio/fs_space_fixture.h"
#include "fileio/names/file_spec.h"
#include "common/util/mem_pool.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "support/starved_memory.h"

namespace {

// Larger than any block of the set-up but the directory tree's pool.
constexpr size_t kTreePoolBlock = 16 * 1024;

class RestPrepareTest : public qeltest::FsSpaceFixture {
 protected:
  void SetUp() override {
    FsSpaceFixture::SetUp();
    sessTableInit();
    sess_ = new_Session(opt_.get(), 0);
    ASSERT_NE(sess_, nullptr);
    obj_ = rsNewRestObj(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(obj_, nullptr);
  }
  void TearDown() override {
    rsFreeRestObj(obj_);
    for (RestoreSpec* s : specs_) rsFreeSpecExtras(s);
    if (sess_ != nullptr) sessRelease(&sess_);
    sessTableTerm();
    FsSpaceFixture::TearDown();
  }
  RestoreSpec* Spec(uint32_t func, const qsChar* destHl = nullptr) {
    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"C:", u"\\dir", u"\\file");
    fileSpec* dest = destHl != nullptr ? fmNewFileSpec(u"C:", destHl, u"\\file") : nullptr;
    EXPECT_EQ(rsInitSpec(s, sess_, src, dest, func, 1), 0);
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    specs_.push_back(s);
    return s;
  }
  Sess* sess_ = nullptr;
  RestObj* obj_ = nullptr;
  std::vector<RestoreSpec*> specs_;
};

// The flags going in and what the object and request hold afterwards.
struct Row {
  uint32_t func, pickInactive, allVersions, delVersions, dirFlagB, procSubDirs, groupLeaders, dirsOnly,
      filesOnly;
  uint8_t objState, objType;
  uint32_t filesOnlyAfter, procSubDirsAfter, allVersionsAfter;
};

TEST_F(RestPrepareTest, TheObjectsStateAndTypeFollowTheRequest) {
  const Row rows[] = {
      // A restore of the active versions, of every kind of object.
      {RS_FUNC_RESTORE, 0, 0, 0, 1, 1, 0, 0, 0, 1, 255, 0, 1, 0},
      // Inactive versions too: all versions, any state.
      {RS_FUNC_RESTORE, 1, 0, 0, 1, 1, 0, 0, 0, 255, 255, 0, 1, 1},
      {RS_FUNC_RETRIEVE, 0, 1, 0, 1, 1, 0, 0, 0, 255, 255, 0, 1, 1},
      // Files only, directories only (which wins), group leaders (above both).
      {RS_FUNC_RESTORE, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 1, 0},
      {RS_FUNC_RESTORE, 0, 0, 0, 1, 1, 0, 1, 1, 1, 2, 1, 1, 0},
      {RS_FUNC_RESTORE, 0, 0, 0, 1, 1, 1, 1, 1, 1, 11, 1, 1, 0},
      // Backup deletes: the versions to delete pick the state, above the
      // inactive flag; any other value takes every state and subdirectory.
      {RS_FUNC_BACKUP_DELETE, 1, 0, 0, 1, 1, 0, 0, 0, 1, 255, 0, 1, 1},
      {RS_FUNC_BACKUP_DELETE, 0, 0, 1, 1, 1, 0, 0, 0, 2, 255, 0, 1, 0},
      {RS_FUNC_IMAGE_DELETE, 0, 0, 7, 1, 0, 0, 0, 0, 255, 255, 0, 1, 0},
      // Deletes without subdirectories, or without the directory flag,
      // delete files only.
      {RS_FUNC_BACKUP_DELETE, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0},
      {RS_FUNC_ARCHIVE_DELETE, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0},
      // Not for a restore.
      {RS_FUNC_RESTORE, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255, 0, 0, 0},
  };
  dirTree* tree = nullptr;
  for (const Row& r : rows) {
    RestoreSpec* s = Spec(r.func);
    s->pickInactive = r.pickInactive;
    s->allVersions = r.allVersions;
    s->delVersions = r.delVersions;
    s->dirFlagB = r.dirFlagB;
    s->procSubDirs = r.procSubDirs;
    s->groupLeaders = r.groupLeaders;
    s->dirsOnly = r.dirsOnly;
    s->filesOnly = r.filesOnly;
    ASSERT_EQ(rsPrepareRestObj(obj_, s), RC_OK);
    const std::string at = "func " + std::to_string(r.func) + " del " + std::to_string(r.delVersions);
    EXPECT_EQ(obj_->objState, r.objState) << at;
    EXPECT_EQ(obj_->objType, r.objType) << at;
    EXPECT_EQ(s->filesOnly, r.filesOnlyAfter) << at;
    EXPECT_EQ(s->procSubDirs, r.procSubDirsAfter) << at;
    EXPECT_EQ(s->allVersions, r.allVersionsAfter) << at;
    if (tree == nullptr) tree = obj_->dirTreeP;
    EXPECT_EQ(obj_->dirTreeP, tree) << at << ": the object's tree is made once";
  }
  EXPECT_NE(tree, nullptr);
}

TEST_F(RestPrepareTest, FollowSymbolicAndTheJournalConnection) {
  int journal = 0;
  for (int32_t option : {1, 2}) {
    opt_->v.followsymbolic = option;
    RestoreSpec* s = Spec(RS_FUNC_RESTORE);
    s->jnlHandle = &journal;
    ASSERT_EQ(rsPrepareRestObj(obj_, s), RC_OK);
    EXPECT_EQ(s->followSymbolic, option == 1 ? 1u : 0u);
    EXPECT_EQ(s->jnlHandle, nullptr) << "no journal service to tell of the restore";
  }
  // Tombstone and directory-object requests only drop the connection.
  for (uint32_t func : {RS_FUNC_TOMBSTONE, RS_FUNC_DIR_OBJECT}) {
    obj_->objState = 7;
    RestoreSpec* s = Spec(func);
    s->jnlHandle = &journal;
    s->pickInactive = 1;
    ASSERT_EQ(rsPrepareRestObj(obj_, s), RC_OK);
    EXPECT_EQ(s->jnlHandle, nullptr);
    EXPECT_EQ(obj_->objState, 7) << func;
    EXPECT_EQ(s->allVersions, 0u) << func;
  }
}

TEST_F(RestPrepareTest, TheTreeIsMadeOnceAndFreedWithTheObject) {
  // The requests' pools first, then the object's, then the tree's.
  RestoreSpec* restore = Spec(RS_FUNC_RESTORE);
  RestoreSpec* retrieve = Spec(RS_FUNC_RETRIEVE);
  rsFreeRestObj(obj_);
  const int32_t before = mpPoolsInUse();
  obj_ = rsNewRestObj(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(obj_, nullptr);
  const int32_t withObject = mpPoolsInUse();
  ASSERT_EQ(rsPrepareRestObj(obj_, restore), RC_OK);
  dirTree* tree = obj_->dirTreeP;
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(mpPoolsInUse(), withObject + 1) << "the tree's pool";
  ASSERT_EQ(rsPrepareRestObj(obj_, retrieve), RC_OK);
  EXPECT_EQ(obj_->dirTreeP, tree);
  EXPECT_EQ(mpPoolsInUse(), withObject + 1);
  rsFreeRestObj(obj_);
  obj_ = nullptr;
  EXPECT_EQ(mpPoolsInUse(), before) << "the tree goes with the object";

  obj_ = rsNewRestObj(nullptr, 0, nullptr, nullptr);
  {
    qeltest::StarvedMemory starved(kTreePoolBlock);
    EXPECT_EQ(rsPrepareRestObj(obj_, restore), RC_NO_MEMORY);
  }
  EXPECT_EQ(obj_->dirTreeP, nullptr);
  EXPECT_EQ(rsPrepareRestObj(obj_, restore), RC_OK) << "made once memory is back";
  EXPECT_NE(obj_->dirTreeP, nullptr);
}

// The longest existing part of the target: the destination's, the
// source's without one; a group delete or a VSS request looks at none.
TEST_F(RestPrepareTest, TheExistingPartOfTheTargetPath) {
  RestoreSpec* s = Spec(RS_FUNC_RESTORE, u"\\dir\\new\\deeper");
  ASSERT_EQ(rsPrepareRestObj(obj_, s), RC_OK);
  EXPECT_EQ(s->existingPathLen, std::u16string(u"C:\\dir").size());

  s = Spec(RS_FUNC_RESTORE);  // its source directory exists whole
  s->existingPathLen = 99;
  ASSERT_EQ(rsPrepareRestObj(obj_, s), RC_OK);
  EXPECT_EQ(s->existingPathLen, 0u);

  for (uint32_t func : {RS_FUNC_GROUP_DELETE, RS_FUNC_VSS}) {
    s = Spec(func, u"\\dir\\new\\deeper");
    s->existingPathLen = 99;
    ASSERT_EQ(rsPrepareRestObj(obj_, s), RC_OK);
    EXPECT_EQ(s->existingPathLen, 99u) << func;
  }
}

}  // namespace

// Snapshot-difference backups end to end against the stand-in over TCP
// (backup_end_to_end.h), the difference read from a fake database
// (support/fake_snapdiff_db.h). Each case runs on a case-insensitive file
// space (names in the code page) and on a case-sensitive one (names in
// UTF-8).
#include <sys/stat.h>

#include <string>
#include <vector>

#include "backup/walk/snapdiff_backup.h"
#include "backup_end_to_end.h"
#include "common/trace/test_flags.h"
#include "support/fake_snapdiff_db.h"

namespace qeltest {
namespace {

using Entry = FakeSnapDiffDb::Entry;

class SnapDiffEndToEnd : public BackupEndToEnd {
 protected:
  // The file layer's case rule (the file space is registered with it) and
  // the requests' file spec follow the parameter.
  void SetUp() override {
    BackupEndToEnd::SetUp();
    db.install();  // the start-up registered the snapshot layer's database
    TF_CASESENSITIVE.set = caseSensitive() ? 1 : 0;
    caseSensitiveFs_ = caseSensitive();
    // The temporary directory's file system keeps case: one that folds it
    // stands in for it in the other case.
    if (!caseSensitive()) pretendVolume("ntfs3");
  }
  void TearDown() override {
    BackupEndToEnd::TearDown();
    TF_CASESENSITIVE.set = 0;
  }
  bool caseSensitive() const { return GetParam(); }
  // A name as the server keeps it: upper-cased on a case-insensitive file
  // space.
  std::string upperOnServer(std::string change) const {
    if (!caseSensitive())
      for (size_t i = change.find(' '); i < change.size(); ++i)
        change[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(change[i])));
    return change;
  }
  std::vector<std::string> onServer(const std::vector<std::string>& changes) const {
    std::vector<std::string> out;
    for (const std::string& c : changes) out.push_back(upperOnServer(c));
    std::sort(out.begin(), out.end());
    return out;
  }
  FakeSnapDiffDb db;
};

TEST_P(SnapDiffEndToEnd, CreatedModifiedAndDeletedObjectsAreEachHandledAsTheDifferenceSays) {
  sampleTree();
  write("docs/old/c.txt", "gamma");
  mkdir("docs/old/deeper");
  write("docs/old/deeper/d.txt", "delta");
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  write("docs/new.txt", "new");
  write("top.txt", "top, changed");
  remove("src/main.c");
  mkdir("pics");
  write("pics/p.jpg", "p");
  mkdir("pics/sub");
  write("pics/sub/q.jpg", "q");
  ASSERT_EQ(::chmod((localPath() + "/docs").c_str(), 0700), 0);
  write("docs/a.txt", "alpha, changed but not in the difference");
  remove("docs/old");
  db.entries = {
      {u"\\docs", BA_SNAPDIFF_MODIFY, BA_SNAPDIFF_DIR},
      {u"\\docs\\new.txt", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_FILE},
      {u"\\docs\\old", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_DIR},
      {u"\\docs\\old\\b.txt", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_FILE},
      {u"\\docs\\old\\deeper", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_DIR},
      {u"\\docs\\old\\deeper\\d.txt", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_FILE},
      {u"\\ghost.txt", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_FILE},  // the server never had it
      {u"\\pics", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_DIR},
      {u"\\pics\\p.jpg", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_FILE},
      {u"\\pics\\sub", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_DIR},
      {u"\\pics\\sub\\q.jpg", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_FILE},
      {u"\\src\\main.c", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_FILE},
      {u"\\top.txt", BA_SNAPDIFF_MODIFY, BA_SNAPDIFF_FILE},
  };
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  // Each once: the deleted tree expired by its own walk, the entries inside
  // it skipped; the created tree sent whole; the modified directory alone
  // (its changed file is not in the difference and stays).
  EXPECT_EQ(changes(), onServer({
                           "BackDel \\docs\\ old",
                           "BackDel \\docs\\old\\ b.txt",
                           "BackDel \\docs\\old\\ c.txt",
                           "BackDel \\docs\\old\\ deeper",
                           "BackDel \\docs\\old\\deeper\\ d.txt",
                           "BackDel \\src\\ main.c",
                           "BackIns \\ docs",
                           "BackIns \\ pics",
                           "BackIns \\ top.txt",
                           "BackIns \\docs\\ new.txt",
                           "BackIns \\pics\\ p.jpg",
                           "BackIns \\pics\\ sub",
                           "BackIns \\pics\\sub\\ q.jpg",
                       }));
  EXPECT_EQ(db.created, 1);
  EXPECT_EQ(db.queried, 1);
  EXPECT_EQ(db.deleted, 1) << "the database is deleted after its query";
  // A full incremental now sends only what the difference left out: the
  // file it did not list, and the directories whose content changed.
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), onServer({"BackIns \\ ", "BackIns \\ src", "BackIns \\docs\\ a.txt"}));
}

// The redundancy test follows the file space's case rule: on a
// case-insensitive file space an entry whose path differs in case from a
// created directory lies inside it and is skipped; on a case-sensitive one
// it names another directory and is processed.
TEST_P(SnapDiffEndToEnd, AnEntryInsideACreatedDirectoryOfOtherCaseFollowsTheFileSpacesCaseRule) {
  sampleTree();
  if (caseSensitive()) mkdir("pics");  // "pics" beside the new "Pics"
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  mkdir("Pics");
  write("Pics/p.jpg", "p");
  if (caseSensitive()) write("pics/p.jpg", "another");
  db.entries = {
      {u"\\Pics", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_DIR},
      {u"\\PICS\\p.jpg", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_FILE},
      {u"\\Picsextra.txt", BA_SNAPDIFF_DELETE, BA_SNAPDIFF_FILE},  // a sibling: not inside
  };
  if (caseSensitive()) db.entries[1].path = u"\\pics\\p.jpg";
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(totals_.failed, 0) << "an entry inside the tree is not looked up again";
  std::vector<std::string> expected = {"BackIns \\ Pics", "BackIns \\Pics\\ p.jpg"};
  if (caseSensitive()) expected.push_back("BackIns \\pics\\ p.jpg");
  EXPECT_EQ(changes(), onServer(expected));
}

TEST_P(SnapDiffEndToEnd, EntriesTheNameFilterRefusedAreReportedUnlessTheFilterIsOff) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  write("docs/new.txt", "new");
  db.entries = {{u"\\docs\\new.txt", BA_SNAPDIFF_CREATE, BA_SNAPDIFF_FILE, BA_SNAPDIFF_NAME_FILTERED}};
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(totals_.failed, 1);
  EXPECT_EQ(changes(), std::vector<std::string>{});
  TF_SNAPDIFFNAMEFILTEROFF.set = 1;
  ASSERT_EQ(snapDiff(), RC_OK);
  TF_SNAPDIFFNAMEFILTEROFF.set = 0;
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), onServer({"BackIns \\docs\\ new.txt"}));
}

// Changed objects go through the selective comparison (every listed object
// is sent), or with SNAPDIFFINCR through the incremental one against the
// server's record (an object the server holds as it is goes nowhere).
TEST_P(SnapDiffEndToEnd, SnapDiffIncrComparesChangedObjectsWithTheServersRecord) {
  sampleTree();
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  write("src/main.c", "int main() { return 1; }\n");
  db.entries = {
      {u"\\top.txt", BA_SNAPDIFF_MODIFY, BA_SNAPDIFF_FILE},  // listed, yet unchanged
      {u"\\src\\main.c", BA_SNAPDIFF_MODIFY, BA_SNAPDIFF_FILE},
  };
  ASSERT_EQ(snapDiff(), RC_OK);
  EXPECT_EQ(changes(), onServer({"BackIns \\ top.txt", "BackIns \\src\\ main.c"}));
  write("src/main.c", "int main() { return 2; }\n");
  TF_SNAPDIFFINCR.set = 1;
  const int rc = snapDiff();
  TF_SNAPDIFFINCR.set = 0;
  ASSERT_EQ(rc, RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), onServer({"BackIns \\src\\ main.c"}));
}

TEST_P(SnapDiffEndToEnd, AnUnusableDifferenceStopsTheRequestWithItsFirstReason) {
  sampleTree();
  db.reasons = {u"ANS2836E the volume is not on a filer", u"ANS2837E a later reason"};
  db.result = RC_NOT_BUILT;
  EXPECT_EQ(snapDiff(), -1);
  EXPECT_EQ(totals_.snapDiffError, u"ANS2836E the volume is not on a filer");
  EXPECT_EQ(changes(), std::vector<std::string>{});
  EXPECT_EQ(db.created, 0);
  // A file space that takes no snapshot difference ends its request and
  // the operation goes on.
  db.reasons.clear();
  db.result = BA_SNAPDIFF_NOT_FOR_FS;
  EXPECT_EQ(snapDiff(), RC_OK);
}

INSTANTIATE_TEST_SUITE_P(FileSpaces, SnapDiffEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "CaseSensitive" : "CaseInsensitive");
                         });

// Without a snapshot layer the database cannot be had: the request takes
// the path of an unusable difference with the reason recorded.
class SnapDiffWithoutDatabase : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    baRegisterSnapDiffServices(&baNotBuiltSnapDiffServices());  // over the start-up's
  }
};

TEST_P(SnapDiffWithoutDatabase, TheRequestStopsWithTheReasonRecorded) {
  sampleTree();
  backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", u"", u"\\*"), BA_REQ_SNAPDIFF);
  s.isEntireFilespace = 1;
  s.isSubdirsIncluded = 1;
  s.isWildcarded = 1;
  s.useJournal = 0;
  EXPECT_EQ(run(&s), -1);
  EXPECT_EQ(totals_.snapDiffError, std::u16string(BA_SNAPDIFF_REASON_NO_DATABASE));
  EXPECT_EQ(changes(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(NameForms, SnapDiffWithoutDatabase, ::testing::Values(true));

}  // namespace
}  // namespace qeltest

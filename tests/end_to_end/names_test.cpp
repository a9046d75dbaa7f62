// Linux names end to end (backup_end_to_end.h): a tree whose names differ
// only in case, hold the characters the client's names reserve (":" and
// "\", and the private-use characters that stand for them) and whose files
// are dated before 1970 and long after, backed up, backed up again without
// anything sent, and restored elsewhere and in place, equal to the source
// by the tree comparer; a file space the server holds upper-cased, as
// earlier clients and a case-folding file system leave it, changes its
// rule once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "backup_end_to_end.h"
#include "comm/crypt/crypt_keyring.h"
#include "fileio/names/operand_parse.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_run.h"
#include "restore/list/restore_spec.h"
#include "support/tree_compare.h"

namespace qeltest {
namespace {

int gFailed = 0;

int countFailures(int type, RestStatusInfo*, void*, int, uint32_t, uint32_t, double, int) {
  if (type == RS_MSG_FAILED) ++gFailed;
  return RS_ANSWER_GO_ON;
}

class NamesEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    volumes_.setDrive(u'D', other_.path());
  }
  std::string local(const std::string& rel) const { return localPath() + "/" + rel; }
  std::string other(const std::string& rel) const { return other_.path() + "/" + rel; }
  void dated(const std::string& rel, int64_t seconds) {
    const struct timespec t[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, local(rel).c_str(), t, AT_SYMLINK_NOFOLLOW)) << rel;
  }

  // Q:\<top> with everything below it, in place (destHl null) or below
  // D:<destHl>, as a restore consumer takes it: the request's code; the
  // objects that failed counted in failed_.
  int restore(const std::u16string& top, const char16_t* destHl) {
    gFailed = 0;
    int rc = 0;
    fileSpec* src = parseBackOperand((u"Q:\\" + top + u"\\*").c_str(), &rc, 0);
    fileSpec* dest = nullptr;
    if (destHl != nullptr) {
      dest = parseBackOperand((u"D:" + std::u16string(destHl) + u"\\*").c_str(), &rc, 0);
      if (dest != nullptr) fmSetLl(dest, u"");
    }
    if (src == nullptr || (destHl != nullptr && dest == nullptr)) return -1;
    DccRestoreGlobalData global;
    global.replaceFile = RS_REPLACE_YES;
    global.openKind = rsOpenKindFor(RS_REPLACE_YES);
    int ringRc = 0;
    KeyRingObj* ring = keyNewKeyRingObj(sess, opt->v.encryptkey, 0, &ringRc);
    RestoreRun run;
    run.sess = sess;
    run.src = src;
    run.dest = dest;
    run.notify = countFailures;
    run.global = &global;
    run.keyRing = ring;
    rc = rpRunRestore(run, nullptr);
    if (ring != nullptr) keyDeleteKeyRingObj(ring);
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    failed_ = gFailed;
    return rc;
  }

  TempDir other_;
  int failed_ = 0;
};

// README and readme, a:b, back\slash, a name that holds the private-use
// character U+F03A itself, a link to back\slash, files of 1960 and 2100:
// each is its own object on the server under its own name, nothing is
// sent again, and the tree comes back whole elsewhere and in place.
TEST_P(NamesEndToEnd, EveryLinuxNameAndTimeComesBack) {
  for (const char* d : {"tree", "tree/Docs", "tree/docs"}) mkdir(d);
  write("tree/docs/README", "upper");
  write("tree/docs/readme", "lower");
  write("tree/Docs/x", "the other directory");
  write("tree/a:b", "colon");
  write("tree/back\\slash", "backslash");
  write("tree/p\xEF\x80\xBAq", "private use");
  std::filesystem::create_symlink("back\\slash", local("tree/link"));
  write("tree/old", "1960");
  dated("tree/old", -305121600);  // 1960-05-01 12:00 UTC
  write("tree/future", "2100");
  dated("tree/future", 4102542245);  // 2100-01-02 03:04:05 UTC

  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> expected = {
      "BackIns \\ ",
      "BackIns \\ tree",
      "BackIns \\tree\\ Docs",
      "BackIns \\tree\\ a\xEF\x80\xBA" "b",
      "BackIns \\tree\\ back\xEF\x81\x9Cslash",
      "BackIns \\tree\\ docs",
      "BackIns \\tree\\ future",
      "BackIns \\tree\\ link",
      "BackIns \\tree\\ old",
      "BackIns \\tree\\ p\xEF\x80\x80\xEF\x80\xBAq",
      "BackIns \\tree\\Docs\\ x",
      "BackIns \\tree\\docs\\ README",
      "BackIns \\tree\\docs\\ readme",
  };
  EXPECT_EQ(changes(), expected);
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{}) << "nothing is sent again, no version pushed out";
  EXPECT_EQ(totals_.failed, 0);

  ASSERT_EQ(0u, host::fileSystem().mkdir(other("out"), 0755));
  ASSERT_EQ(restore(u"tree", u"\\out"), RC_OK);
  EXPECT_EQ(failed_, 0);
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other("out")));

  // In place, after edits and deletes: what the server holds comes back.
  write("tree/docs/readme", "edited");
  remove("tree/docs/README");
  remove("tree/a:b");
  remove("tree/back\\slash");
  ASSERT_EQ(restore(u"tree", nullptr), RC_OK);
  EXPECT_EQ(failed_, 0);
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(other("out"), local("tree")));
}

// A file space on a file system that folds case keeps today's rule: names
// go upper-cased with their case in the case maps and come back as they
// were. Backed up again from a file system that keeps case, its stored
// record says so once: the objects whose names hold a lower-case letter
// are sent under their own names and their upper-cased ones expire; a
// name without one is the same name and is not sent again.
TEST_P(NamesEndToEnd, AFileSpaceHeldUpperCasedTakesTheNewRuleOnce) {
  for (const char* d : {"UP", "UP/low"}) mkdir(d);
  write("UP/README", "kept");
  write("UP/LOG.TXT", "kept too");
  write("UP/low/notes.txt", "lower case");
  pretendVolume("ntfs3");
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), (std::vector<std::string>{
                           "BackIns \\ ",
                           "BackIns \\ UP",
                           "BackIns \\UP\\ LOG.TXT",
                           "BackIns \\UP\\ LOW",
                           "BackIns \\UP\\ README",
                           "BackIns \\UP\\LOW\\ NOTES.TXT",
                       }));
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("folded"), 0755));
  ASSERT_EQ(restore(u"UP", u"\\folded"), RC_OK);
  EXPECT_EQ(failed_, 0);
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("UP"), other("folded")))
      << "the case maps give the names back";

  // The same directory as what it is: a file system that keeps case.
  host::setMountTablePath("");
  restartServer("", u"NODE1");
  write("UP/readme", "a name the upper-cased file space could not hold");
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), (std::vector<std::string>{
                           "BackDel \\UP\\ LOW",
                           "BackDel \\UP\\LOW\\ NOTES.TXT",
                           "BackIns \\ UP",  // it gained readme
                           "BackIns \\UP\\ low",
                           "BackIns \\UP\\ readme",
                           "BackIns \\UP\\low\\ notes.txt",
                       }));
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), std::vector<std::string>{});

  ASSERT_EQ(0u, host::fileSystem().mkdir(other("exact"), 0755));
  ASSERT_EQ(restore(u"UP", u"\\exact"), RC_OK);
  EXPECT_EQ(failed_, 0);
  EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("UP"), other("exact")));
}

INSTANTIATE_TEST_SUITE_P(NameForms, NamesEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Utf8" : "CodePage"; });

}  // namespace
}  // namespace qeltest

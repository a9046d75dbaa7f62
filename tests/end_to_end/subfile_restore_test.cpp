// Files saved by subfile backup, end to end: the backup engine sends a
// large file whole and, edited, as a delta against it (SUBFILEBACKUP
// YES, the stand-in leaving subfile backup to the client); the restore
// engine brings the edit back from its base and delta, through the restore
// list and without query. A pair that cannot be rebuilt (the disk fills up
// during the rebuild, the server's data of a part is cut short) is told by
// the file's name and leaves the file that stood at its name as it was,
// and no working file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cache/subfile/subfile_cache.h"
#include "cache/subfile/subfile_restore_list.h"
#include "common/util/rc.h"
#include "end_to_end/backup_end_to_end.h"
#include "fileio/names/operand_parse.h"
#include "restore/control/noquery_restore.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/list/restore_spec.h"
#include "support/faulty_file_system.h"
#include "support/pseudo_random.h"

namespace qeltest {
namespace {

struct Told {
  std::vector<std::string> restored;                // Linux paths
  std::vector<std::pair<std::string, int>> failed;  // Linux path (or the name told), code
};
Told* gTold = nullptr;

std::string linuxOf(const fileSpec* d) {
  if (d == nullptr) return "?";
  std::string p;
  if (host::clientPathToLinux(std::u16string(d->fs ? d->fs : u"") + (d->hl ? d->hl : u"") + (d->ll ? d->ll : u""),
                              &p) != 0)
    return "?";
  return p;
}

int told(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  switch (type) {
    case RS_MSG_RESTORED:
      gTold->restored.push_back(linuxOf(info->destSpec));
      return RS_ANSWER_GO_ON;
    case RS_MSG_FAILED:
    case RS_MSG_DISK_FULL:
      gTold->failed.push_back({linuxOf(info->destSpec), result});
      return type == RS_MSG_DISK_FULL ? RS_ANSWER_SKIP_OBJECT : RS_ANSWER_GO_ON;
    case DC_MSG_MISSING_COMPONENT: {
      std::string p;
      (void)host::clientPathToLinux(info->objectText != nullptr ? info->objectText : u"", &p);
      gTold->failed.push_back({p, result});
      return RS_ANSWER_GO_ON;
    }
    default:
      return RS_ANSWER_GO_ON;
  }
}

class SubfileRestoreEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    // The token of a base travels in the enhanced inserts (function 15).
    extraConfig_ = "subfilebackup yes\nfunction 15 yes\n";
    BackupEndToEnd::SetUp();
    volumes_.setDrive(u'D', other_.path());
    volumes_.setDrive(u'C', "/");  // the subfile cache's own files
    opt->v.subfilebackup = 1;
    opt->v.subfilecachesize = 10u * 1048576;
    const std::string path = cache_.path();
    for (size_t i = 0; i <= path.size(); ++i)
      opt->v.subfilecachepath[i] = i < path.size() ? static_cast<qsChar>(path[i]) : 0;
    gTold = &told_;
    list_ = new_dcListObj();
    ASSERT_NE(list_, nullptr);
  }
  void TearDown() override {
    gTold = nullptr;
    delete_dcListObj(list_);
    opt->v.subfilebackup = 0;
    BackupEndToEnd::TearDown();
  }
  std::string local(const std::string& rel) const { return localPath() + "/" + rel; }
  std::string other(const std::string& rel) const { return other_.path() + "/" + rel; }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Q:\tree with everything below it, in place (dest empty) or below
  // D:\dest, as a restore consumer takes it, with the controller's
  // subfile list: the request's code.
  int restore(const std::string& dest, bool noQuery) {
    told_ = Told{};
    int rc = 0;
    fileSpec* src = parseBackOperand(u"Q:\\tree\\*", &rc, 0);
    fileSpec* to = nullptr;
    if (!dest.empty()) {
      to = parseBackOperand((u"D:\\" + host::toUtf16(dest) + u"\\*").c_str(), &rc, 0);
      if (to != nullptr) fmSetLl(to, u"");
    }
    if (src == nullptr || (!dest.empty() && to == nullptr)) return -1;
    RestoreSpec* s = new_RestoreSpec(-1);
    rc = rsInitSpec(s, sess, src, to, RS_FUNC_RESTORE, 1);
    fmDeleteFileSpec(src);
    if (to != nullptr) fmDeleteFileSpec(to);
    if (rc == 0) rc = rsSetSpecType(s, RS_SEL_DIR_TREE);
    s->preservePath = RS_PRESERVE_PARTIAL;
    s->noQuery = noQuery ? 1 : 0;
    DccRestoreGlobalData global;
    global.replaceFile = RS_REPLACE_YES;
    global.openKind = rsOpenKindFor(RS_REPLACE_YES);
    RestObj* obj = rsNewRestObj(sess, noQuery ? RP_TYPE_NO_QUERY : RP_TYPE_RESTORE, told, nullptr);
    obj->globalData = &global;
    obj->dcList = list_;
    obj->dcSubPathName = subPath_;
    if (rc == 0) rc = rpSetupRestSpec(obj, s);
    if (rc == 0) rc = rpPreRestoreProcessing(obj, s);
    if (rc == 0) rc = noQuery ? nqrNoQryRestore(obj, s) : rpProcessRestList(obj, s);
    rsFreeRestObj(obj);
    rsFreeSpecExtras(s);
    return rc;
  }
  // The file backed up whole, then edited and backed up as a delta.
  void backUpTwoVersions() {
    mkdir("tree");
    first_ = pseudoRandomBytes(400000, 31);
    write("tree/big.bin", first_);
    write("tree/small.txt", "small");
    ASSERT_EQ(incremental(), RC_OK);
    edited_ = first_;
    edited_.replace(1000, 9, "an edit..");
    edited_.replace(300000, 9, "and more.");
    write("tree/big.bin", edited_);
    ASSERT_EQ(incremental(), RC_OK);
    ASSERT_EQ(totals_.failed, 0);
    std::vector<qelserver::VersionRecord> versions;
    ASSERT_EQ(0, server->inventory().listVersions("NODE1", &versions));
    bool delta = false;
    for (const auto& v : versions) delta = delta || (v.base != 0 && v.ll.find(u"big.bin") != std::u16string::npos);
    ASSERT_TRUE(delta) << "the edit went as a delta";
  }
  bool workingFilesLeft() const { return std::filesystem::exists(local("~qlntemp")); }

  TempDir other_;
  TempDir cache_;
  Told told_;
  dcListObj* list_ = nullptr;
  qsChar subPath_[8192] = {};
  std::string first_, edited_;
};

// Elsewhere and in place, through the list and without query: the edit.
TEST_P(SubfileRestoreEndToEnd, TheEditComesBackFromItsBaseAndDelta) {
  backUpTwoVersions();
  int n = 0;
  for (const bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "without query" : "through the list");
    const std::string out = "out" + std::to_string(++n);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    EXPECT_EQ(RC_OK, restore(out, noQuery));
    EXPECT_TRUE(read(other(out + "/big.bin")) == edited_);
    EXPECT_EQ(read(other(out + "/small.txt")), "small");
    EXPECT_EQ(told_.failed, (std::vector<std::pair<std::string, int>>{}));
    write("tree/big.bin", "changed since");
    EXPECT_EQ(RC_OK, restore("", noQuery));
    EXPECT_TRUE(read(local("tree/big.bin")) == edited_);
    EXPECT_EQ(1, std::count(told_.restored.begin(), told_.restored.end(), local("tree/big.bin")));
    EXPECT_FALSE(workingFilesLeft());
  }
}

// The pair cut: the restore goes on, the file is told failed by its name,
// the file at its name stays as it was, no working file is left.
TEST_P(SubfileRestoreEndToEnd, APairCutDuringItsRebuildLeavesTheFileAsItWas) {
  backUpTwoVersions();
  for (const bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "without query" : "through the list");
    write("tree/big.bin", "the user's file");
    {
      // The disk fills up while the rebuilt file is written: the base (in
      // its working file) and the delta fit, the rebuild does not.
      FaultyFileSystem faulty;
      faulty.fullDiskAfter(first_.size() + 100000, "~qlntemp");
      restore("", noQuery);
    }
    EXPECT_EQ(read(local("tree/big.bin")), "the user's file");
    EXPECT_EQ(read(local("tree/small.txt")), "small");
    EXPECT_EQ(told_.failed, (std::vector<std::pair<std::string, int>>{{local("tree/big.bin"), RC_DISK_FULL}}));
    EXPECT_EQ(0, std::count(told_.restored.begin(), told_.restored.end(), local("tree/big.bin")));
    EXPECT_FALSE(workingFilesLeft());
  }
}

// The server's data of the delta ends short of what the object holds: the
// base alone cannot make the file, which is told failed by its name and
// kept as it was.
TEST_P(SubfileRestoreEndToEnd, APartTheServerCannotSendLeavesTheFileAsItWas) {
  backUpTwoVersions();
  restartServer("subfilebackup yes\nfunction 15 yes\nfault object-short big.bin 40\n", u"NODE1");
  for (const bool noQuery : {false, true}) {
    SCOPED_TRACE(noQuery ? "without query" : "through the list");
    write("tree/big.bin", "the user's file");
    restore("", noQuery);
    EXPECT_EQ(read(local("tree/big.bin")), "the user's file");
    ASSERT_FALSE(told_.failed.empty());
    for (const auto& [name, code] : told_.failed) EXPECT_EQ(name, local("tree/big.bin")) << code;
    EXPECT_EQ(0, std::count(told_.restored.begin(), told_.restored.end(), local("tree/big.bin")));
    EXPECT_FALSE(workingFilesLeft());
  }
}

INSTANTIATE_TEST_SUITE_P(Names, SubfileRestoreEndToEnd, ::testing::Bool());

}  // namespace
}  // namespace qeltest

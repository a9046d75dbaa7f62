// Selective backups, archives and incrementals by date end to end against
// the stand-in over TCP (backup_end_to_end.h).
#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <ctime>

#include <string>
#include <vector>

#include "backup/walk/file_list_backup.h"
#include "backup_end_to_end.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "support/faulty_file_system.h"

namespace qeltest {
namespace {

class SelectiveEndToEnd : public BackupEndToEnd {
 protected:
  // A request for the content of Q:<hl> and its subdirectories, as the
  // front end queues a "dir\*" operand.
  static backupSpec request(int32_t type, const char16_t* hl, const char16_t* description = nullptr) {
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", hl, u"\\*"), type);
    s.isWildcarded = 1;
    s.isSubdirsIncluded = 1;
    s.isFullyWildcarded = 1;
    s.objectType = BA_OBJ_DIRECTORY;
    s.useJournal = 0;
    if (description != nullptr) {
      s.archDescription = StrDup(description);
      s.useArchDescription = 1;
    }
    return s;
  }
  int runRequest(int32_t type, const char16_t* hl, const char16_t* description = nullptr) {
    backupSpec s = request(type, hl, description);
    return run(&s);
  }
  // Sets the object's modification time, seconds from the test's start
  // (the same offset gives the same time).
  void age(const std::string& path, int seconds) {
    struct timeval tv[2];
    tv[0].tv_sec = start_ + seconds;
    tv[0].tv_usec = 0;
    tv[1] = tv[0];
    ASSERT_EQ(::utimes((localPath() + "/" + path).c_str(), tv), 0) << path;
  }
  void ageSampleTree(int seconds) {
    for (const char* p : {"top.txt", "docs/a.txt", "docs/old/b.txt", "src/main.c", "docs/old", "docs", "src"})
      age(p, seconds);
  }
  const time_t start_ = ::time(nullptr);

  // A new session, as the next command of a user signs on anew: the
  // server's file-space table (with its dates) is read again.
  void freshSession() {
    sessRelease(&sess);
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  }
  // The node's archive copies as "hl ll|description", sorted.
  std::vector<std::string> archives() {
    std::vector<qelserver::ArchiveRecord> all;
    EXPECT_EQ(server->inventory().listArchives("NODE1", &all), 0);
    std::vector<std::string> out;
    for (const auto& a : all)
      out.push_back(host::toUtf8(a.hl) + " " + host::toUtf8(a.ll) + "|" + host::toUtf8(a.descr));
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(SelectiveEndToEnd, ASelectiveBackupSendsEveryMatchAndTheDirectoriesTheServerLacks) {
  sampleTree();
  ASSERT_EQ(runRequest(BA_REQ_SELECTIVE, u"\\docs\\old"), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> first = {
      "BackIns \\ docs",  // above the request: the server lacks it
      "BackIns \\docs\\ old",
      "BackIns \\docs\\old\\ b.txt",
  };
  EXPECT_EQ(changes(), first);
  // Unchanged, the file goes again; the directories the server has now
  // are not inserted above the request again.
  ASSERT_EQ(runRequest(BA_REQ_SELECTIVE, u"\\docs\\old"), RC_OK);
  const std::vector<std::string> again = changes();
  EXPECT_NE(std::find(again.begin(), again.end(), "BackIns \\docs\\old\\ b.txt"), again.end())
      << ::testing::PrintToString(again);
  EXPECT_EQ(std::find(again.begin(), again.end(), "BackIns \\ docs"), again.end())
      << ::testing::PrintToString(again);
  // A selective backup never expires: what is gone locally stays.
  remove("docs/old/b.txt");
  write("docs/old/c.txt", "gamma");
  ASSERT_EQ(runRequest(BA_REQ_SELECTIVE, u"\\docs"), RC_OK);
  const std::vector<std::string> third = changes();
  for (const std::string& c : third) EXPECT_EQ(c.rfind("BackDel", 0), std::string::npos) << c;
  EXPECT_NE(std::find(third.begin(), third.end(), "BackIns \\docs\\old\\ c.txt"), third.end())
      << ::testing::PrintToString(third);
  EXPECT_NE(std::find(third.begin(), third.end(), "BackIns \\docs\\ a.txt"), third.end())
      << ::testing::PrintToString(third);
}

TEST_P(SelectiveEndToEnd, AnArchiveWithADescriptionCarriesItOnEveryCopyAndItsMissingDirectories) {
  sampleTree();
  ASSERT_EQ(runRequest(BA_REQ_ARCHIVE, u"\\docs\\old", u"release 1"), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> expected = {
      "\\ docs|release 1",
      "\\docs\\ old|release 1",
      "\\docs\\old\\ b.txt|release 1",
  };
  EXPECT_EQ(archives(), expected);
  for (const std::string& c : changes()) EXPECT_EQ(c.rfind("ArchIns", 0), 0u) << c;
  // Archived again under another description: new copies beside the old.
  ASSERT_EQ(runRequest(BA_REQ_ARCHIVE, u"\\docs\\old", u"release 2"), RC_OK);
  const std::vector<std::string> both = archives();
  EXPECT_NE(std::find(both.begin(), both.end(), "\\docs\\old\\ b.txt|release 2"), both.end())
      << ::testing::PrintToString(both);
  EXPECT_NE(std::find(both.begin(), both.end(), "\\docs\\old\\ b.txt|release 1"), both.end())
      << ::testing::PrintToString(both);
}

// Archived again under the same description, on a server that updates
// archived directories, a directory above the request that the server
// holds archived under it is not copied again: its copy takes the
// directory's attributes of now.
TEST_P(SelectiveEndToEnd, ADirectoryArchivedUnderTheDescriptionIsUpdatedNotCopiedAgain) {
  restartServer("function 9 yes\nfunction 18 yes\n", u"NODE1");
  sampleTree();
  auto docsCopies = [&] {
    std::vector<qelserver::ArchiveRecord> all, docs;
    EXPECT_EQ(server->inventory().listArchives("NODE1", &all), 0);
    for (const auto& a : all)
      if (a.hl == u"\\" && a.ll == u"docs") docs.push_back(a);
    return docs;
  };
  ASSERT_EQ(runRequest(BA_REQ_ARCHIVE, u"\\docs\\old", u"release 1"), RC_OK);
  changes();
  const std::vector<qelserver::ArchiveRecord> before = docsCopies();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(::chmod((localPath() + "/docs").c_str(), 0701), 0);
  ASSERT_EQ(runRequest(BA_REQ_ARCHIVE, u"\\docs\\old", u"release 1"), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  const std::vector<std::string> second = changes();
  EXPECT_NE(std::find(second.begin(), second.end(), "ArchUpd \\ docs"), second.end())
      << ::testing::PrintToString(second);
  EXPECT_EQ(std::find(second.begin(), second.end(), "ArchIns \\ docs"), second.end())
      << ::testing::PrintToString(second);
  const std::vector<qelserver::ArchiveRecord> after = docsCopies();
  ASSERT_EQ(after.size(), 1u) << "one copy, updated";
  EXPECT_EQ(after[0].id, before[0].id);
  EXPECT_NE(after[0].objInfo, before[0].objInfo) << "the attributes of now";
}

TEST_P(SelectiveEndToEnd, ADescriptionWithAWildcardOrTooLongIsRefusedBeforeAnythingIsRead) {
  sampleTree();
  struct Case {
    std::u16string description;
    int rc;
  } cases[] = {
      {u"week*", RC_DESC_WILDCARD},
      {u"is it?", RC_DESC_WILDCARD},
      // 250 two-byte characters: 500 bytes in UTF-8. A server that keeps
      // text in the code page takes it.
      {std::u16string(250, u'\u00e9'), GetParam() ? RC_NAME_TOO_LONG_UTF8 : RC_OK},
  };
  for (const Case& c : cases) {
    bool touched = false;
    {
      FaultyFileSystem faulty;
      for (FsOp op : {FsOp::kOpenDir, FsOp::kOpen, FsOp::kStat})
        faulty.beforeCall(op, 1, [&] { touched = true; }, localPath() + "/docs");
      EXPECT_EQ(runRequest(BA_REQ_ARCHIVE, u"\\docs", c.description.c_str()), c.rc);
    }
    if (c.rc != RC_OK) {
      EXPECT_FALSE(touched) << "the tree was looked at";
      EXPECT_EQ(changes(), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(changes().empty());
    }
  }
  EXPECT_EQ(archives().size(), GetParam() ? 0u : 4u);
}

TEST_P(SelectiveEndToEnd, AnIncrementalByDateSendsOnlyWhatChangedSinceTheLastIncremental) {
  sampleTree();
  ageSampleTree(-3600);
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  // Written after the incremental began (a minute on, past the seconds
  // the dates keep); the others keep their old times.
  write("docs/a.txt", "alpha, longer now");
  age("docs/a.txt", 60);
  age("docs", -3600);
  remove("src/main.c");  // an incremental by date expires nothing
  age("src", -3600);
  freshSession();
  backupSpec s = request(BA_REQ_INCR_BY_DATE, u"");
  s.isEntireFilespace = 1;
  s.isFullyWildcarded = 0;
  s.walkFlag = 1;
  s.objectType = BA_OBJ_FILESPACE;
  ASSERT_EQ(run(&s), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\docs\\ a.txt"});
  // The full incremental afterwards still finds the deletion, and sends
  // the two directories whose entries changed: their times were put back,
  // their status-change times moved.
  ASSERT_EQ(incremental(), RC_OK);
  EXPECT_EQ(changes(), (std::vector<std::string>{"BackDel \\src\\ main.c", "BackIns \\ docs", "BackIns \\ src"}));
}

// File lists: the list on drive L:, objects on Q: and S:.
class FileListEndToEnd : public SelectiveEndToEnd {
 protected:
  void SetUp() override {
    SelectiveEndToEnd::SetUp();
    volumes_.setDrive(u'L', lists_.path());
    volumes_.setDrive(u'S', other_.path());
  }
  void TearDown() override {
    TF_WILDCARDSARELITERALS.set = 0;
    SelectiveEndToEnd::TearDown();
  }
  // Runs the request type over L:\list.txt holding the lines.
  int runList(int32_t type, const std::vector<std::string>& lines, const char16_t* description = nullptr) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    EXPECT_EQ(host::replaceFileContents(lists_.path() + "/list.txt", text), 0u);
    return runListFile(type, u"\\list.txt", description);
  }
  int runListFile(int32_t type, const char16_t* ll, const char16_t* description = nullptr) {
    fileSpec* list = fmNewFileSpec(u"L:", u"", ll);
    baSetFileListMark(list, BA_FILELIST_NAMES_LIST);
    backupSpec s = baInitBackupSpec(list, type);
    s.useJournal = 0;
    s.objectType = BA_OBJ_FILE;
    if (description != nullptr) {
      s.archDescription = StrDup(description);
      s.useArchDescription = 1;
    }
    return run(&s);
  }
  int commits() { return server->counts().commits; }

  TempDir lists_;
  TempDir other_;
};

TEST_P(FileListEndToEnd, ALineOfAMissingFileOrWithAWildcardIsReportedAndTheOthersGo) {
  sampleTree();
  write("docs/w1.txt", "one");
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    int failed;
    std::vector<std::string> sent;
  } cases[] = {
      {"every line missing", {"Q:\\gone.txt", "Q:\\docs\\gone", "\"Q:\\no such\\x\""}, 3, {}},
      {"a wildcard, a comment and a blank line",
       {"* a comment", "", "Q:\\docs\\w*.txt", "  Q:\\top.txt   trailing words"}, 1,
       {"BackIns \\ top.txt"}},
      {"quotes and a file in a directory the server lacks",
       {"\"Q:\\src\\main.c\"", "Q:\\docs\\gone.txt"}, 1, {"BackIns \\ src", "BackIns \\src\\ main.c"}},
  };
  for (const Case& c : cases) {
    const int before = commits();
    EXPECT_EQ(runList(BA_REQ_SELECTIVE, c.lines), RC_OK) << c.what;
    EXPECT_EQ(totals_.failed, c.failed) << c.what;
    EXPECT_EQ(changes(), c.sent) << c.what;
    if (c.sent.empty()) {
      EXPECT_EQ(commits(), before) << c.what << ": no transaction";
    }
  }
  // With wildcards taken as literals, a name with '*' is an object's name.
  write("lit*", "literal");
  TF_WILDCARDSARELITERALS.set = 1;
  EXPECT_EQ(runList(BA_REQ_SELECTIVE, {"Q:\\lit*"}), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\ lit*"});
}

TEST_P(FileListEndToEnd, EachRunOfLinesOnOneFileSpaceIsOneTransaction) {
  sampleTree();
  ASSERT_EQ(host::replaceFileContents(other_.path() + "/s.txt", "on S"), 0u);
  const std::vector<std::string> lines = {"Q:\\top.txt", "Q:\\docs\\a.txt", "S:\\s.txt", "Q:\\src\\main.c"};
  // The first run registers S: and inserts the directories.
  ASSERT_EQ(runList(BA_REQ_SELECTIVE, lines), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  changes();
  const int before = commits();
  ASSERT_EQ(runList(BA_REQ_SELECTIVE, lines), RC_OK);
  EXPECT_EQ(commits() - before, 3) << "Q:, S:, Q:";
  const std::vector<std::string> expected = {
      "BackIns \\ s.txt", "BackIns \\ top.txt", "BackIns \\docs\\ a.txt", "BackIns \\src\\ main.c"};
  EXPECT_EQ(changes(), expected);
}

TEST_P(FileListEndToEnd, AnIncrementalFileListSendsOnlyItsChangedObjects) {
  sampleTree();
  ageSampleTree(-3600);
  ASSERT_EQ(incremental(), RC_OK);
  changes();
  write("docs/a.txt", "alpha, longer now");
  age("docs/a.txt", 60);
  age("docs", -3600);
  const std::vector<std::string> lines = {"Q:\\docs\\a.txt", "Q:\\top.txt", "Q:\\gone.txt"};
  for (int32_t type : {BA_REQ_INCREMENTAL, BA_REQ_INCR_BY_DATE}) {
    freshSession();
    EXPECT_EQ(runList(type, lines), RC_OK) << type;
    EXPECT_EQ(totals_.failed, 1) << type;
    EXPECT_EQ(changes(), std::vector<std::string>{"BackIns \\docs\\ a.txt"}) << type;
    write("docs/a.txt", "alpha, changed again");
    age("docs/a.txt", 120);
    age("docs", -3600);
  }
}

TEST_P(FileListEndToEnd, AnArchiveDescriptionWithAStarIsRefusedBeforeTheListIsRead) {
  sampleTree();
  // The list does not even exist: reading it would end with 104.
  EXPECT_EQ(runListFile(BA_REQ_ARCHIVE, u"\\missing.txt", u"nightly *"), RC_DESC_WILDCARD);
  EXPECT_EQ(runListFile(BA_REQ_ARCHIVE, u"\\missing.txt", u"nightly"), RC_FILE_NOT_FOUND);
  EXPECT_EQ(changes(), std::vector<std::string>{});
  EXPECT_EQ(runList(BA_REQ_ARCHIVE, {"Q:\\top.txt"}, u"nightly"), RC_OK);
  EXPECT_EQ(archives(), std::vector<std::string>{"\\ top.txt|nightly"});
}

// A server that refuses the first transaction because a restartable
// restore of the path is pending (reason 38), and offers the cancel.
class PendingRestartEndToEnd : public SelectiveEndToEnd {
 protected:
  PendingRestartEndToEnd() { extraConfig_ = "function 36 yes\nfault abort-object a.txt 38 1\n"; }
  void SetUp() override {
    SelectiveEndToEnd::SetUp();
    opt->v.clientview = 1;
    // The operation report that CLIENTVIEW writes goes beside the error
    // log: on R:, outside the tree and the working directory.
    const std::u16string log = u"R:\\errors.log";
    for (size_t i = 0; i <= log.size(); ++i) opt->v.errorlogname[i] = i < log.size() ? log[i] : 0;
  }
  // A restartable restore of NODE1 whose source operand is source.
  void pendingRestore(const std::u16string& source) {
    std::string name;
    for (char16_t c : source) {
      name.push_back(static_cast<char>(c & 0xFF));
      name.push_back(static_cast<char>(c >> 8));
    }
    name.append(2, '\0');
    qelserver::RestoreRecord r;
    r.node = "NODE1";
    r.objType = 5;
    r.hl = u"\\";
    r.ll = u"\\*";
    r.qualifier = std::string(4, '\0');  // its two names, as the stand-in keeps them: empty here
    // preservePath, replaceFile, procSubDirs, the source, no destination,
    // restoreIfNewer.
    r.options = std::string{1, 2, 1} + static_cast<char>(name.size() >> 8) + static_cast<char>(name.size() & 0xFF) +
                name + std::string(2, '\0') + std::string(1, '\1');
    ASSERT_EQ(server->inventory().addRestore(&r), 0);
  }
  std::vector<std::string> restoresLeft() {
    std::vector<qelserver::RestoreRecord> all;
    EXPECT_EQ(server->inventory().listRestores("NODE1", &all), 0);
    std::vector<std::string> out;
    for (const auto& r : all) {
      const std::string& o = r.options;
      const size_t n = o.size() > 5 ? (static_cast<uint8_t>(o[3]) << 8 | static_cast<uint8_t>(o[4])) : 0;
      std::string name;
      for (size_t i = 5; i + 1 < 5 + n && i + 1 < o.size(); i += 2)
        if (o[i] != 0) name.push_back(o[i]);
      out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_P(PendingRestartEndToEnd, ABackupRefusedForAPendingRestartCancelsTheRestoresOfItsPathAndGoesOn) {
  sampleTree();
  for (const char16_t* source : {u"Q:\\docs\\*", u"Q:\\docs\\old\\*", u"Q:\\doc\\*", u"Q:\\src\\*"})
    pendingRestore(source);
  ASSERT_EQ(runRequest(BA_REQ_SELECTIVE, u"\\docs"), RC_OK);
  EXPECT_EQ(totals_.failed, 0);
  // The restores of the path and below it are cancelled; a neighbour that
  // only begins alike and another directory stay.
  EXPECT_EQ(restoresLeft(), (std::vector<std::string>{"Q:\\doc\\*", "Q:\\src\\*"}));
  const std::vector<std::string> sent = changes();
  EXPECT_NE(std::find(sent.begin(), sent.end(), "BackIns \\docs\\old\\ b.txt"), sent.end())
      << ::testing::PrintToString(sent);
  EXPECT_NE(std::find(sent.begin(), sent.end(), "BackIns \\docs\\ a.txt"), sent.end())
      << ::testing::PrintToString(sent);
}

TEST_P(PendingRestartEndToEnd, ARefusalThatNoRestoreOfThePathExplainsFailsEachObject) {
  sampleTree();
  pendingRestore(u"Q:\\src\\*");
  EXPECT_NE(runRequest(BA_REQ_SELECTIVE, u"\\docs"), RC_OK);
  // The directories and files of the refused list, each told failed.
  EXPECT_EQ(totals_.failed, 4);
  EXPECT_EQ(restoresLeft(), std::vector<std::string>{"Q:\\src\\*"});
  for (const std::string& c : changes()) EXPECT_EQ(c.rfind("BackIns", 0), std::string::npos) << c;
}

INSTANTIATE_TEST_SUITE_P(NameForms, PendingRestartEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

INSTANTIATE_TEST_SUITE_P(NameForms, FileListEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

INSTANTIATE_TEST_SUITE_P(NameForms, SelectiveEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

}  // namespace
}  // namespace qeltest

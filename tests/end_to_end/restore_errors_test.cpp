// Restores that meet faults, end to end: a tree the backup engine sent to
// the stand-in over TCP comes back through the restore list, its batches
// and the retrieve loop while the restore's disk (the fault-injecting file
// system) refuses one object or runs full, or the stand-in serves one
// object damaged (its scripted faults). Each object that does not come
// back is reported once, by its name and its code; every other object of
// the tree comes back equal (the tree comparer); the restore goes on to
// its end and its return code says so; nothing damaged is left under a
// real name. Symbolic links to directories, inside the tree or outside it,
// come back as links and are never followed. Each case runs written by the
// receiving thread alone and by writers beside it (rp_writers.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "comm/crypt/crypt_keyring.h"
#include "common/util/rc.h"
#include "end_to_end/backup_end_to_end.h"
#include "fileio/names/operand_parse.h"
#include "host/xattr_names.h"
#include "restore/control/noquery_restore.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_run.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rp_writers.h"
#include "support/faulty_file_system.h"
#include "support/pseudo_random.h"
#include "support/server/server_content_store.h"
#include "support/tree_compare.h"

namespace qeltest {
namespace {

std::string blob(size_t n, unsigned seed) { return pseudoRandomBytes(n, static_cast<uint32_t>(seed)); }

constexpr int kWriterModes[] = {0, 2};

// What the restore told, with the answers a user at the console gives
// (restorerun's): a refused access skips the object (142), a full disk
// skips it (144), everything else goes on.
struct Told {
  std::vector<std::string> restored;                    // Linux paths
  std::vector<std::pair<std::string, int>> failed;      // Linux path, code (messages 4, 6, 7, 11)
  int prompts = 0;                                      // file-exists questions
};
Told* gTold = nullptr;
int gExistsAnswer = RS_ANSWER_SKIP;

std::string linuxOf(const RestStatusInfo* info) {
  const fileSpec* d = info != nullptr ? info->destSpec : nullptr;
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
      gTold->restored.push_back(linuxOf(info));
      return RS_ANSWER_GO_ON;
    case RS_MSG_FAILED:
    case RS_MSG_DATA_UNAVAILABLE:
      gTold->failed.push_back({linuxOf(info), result});
      return RS_ANSWER_GO_ON;
    case RS_MSG_DISK_FULL:
      gTold->failed.push_back({linuxOf(info), result});
      return RS_ANSWER_SKIP_OBJECT;
    case RS_MSG_ACCESS_DENIED:
      gTold->failed.push_back({linuxOf(info), result});
      return RS_ANSWER_SKIP;
    case RS_MSG_FILE_EXISTS:
      ++gTold->prompts;
      return gExistsAnswer;
    default:
      return RS_ANSWER_GO_ON;
  }
}

// A directory's names and contents, links as their targets, to tell that
// nothing was written there.
std::map<std::string, std::string> contentsOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().string().substr(dir.size());
    if (e.is_symlink()) {
      out[rel] = "-> " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    } else {
      out[rel] = "dir";
    }
  }
  return out;
}

class RestoreErrorsEndToEnd : public BackupEndToEnd {
 protected:
  void SetUp() override {
    BackupEndToEnd::SetUp();
    volumes_.setDrive(u'D', other_.path());
    // The rest of the machine, where links may point.
    volumes_.setDrive(u'C', "/");
    gTold = &told_;
    gExistsAnswer = RS_ANSWER_SKIP;
  }
  void TearDown() override {
    gTold = nullptr;
    rpSetRestoreWriters(-1);
    BackupEndToEnd::TearDown();
  }
  std::string local(const std::string& rel) const { return local_.path() + "/" + rel; }
  std::string other(const std::string& rel) const { return other_.path() + "/" + rel; }
  std::string read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Q:\tree with everything below it, in place (dest empty) or below
  // D:\dest, as a restore consumer takes it (through the restore list, or
  // in one no-query request the server streams): the request's code.
  int restore(const std::string& dest, uint8_t replace = RS_REPLACE_YES, bool noQuery = false) {
    told_ = Told{};
    rpSetRestoreWriters(writers_, 1);
    int rc = 0;
    fileSpec* src = parseBackOperand(u"Q:\\tree\\*", &rc, 0);
    fileSpec* to = nullptr;
    if (!dest.empty()) {
      to = parseBackOperand((u"D:\\" + host::toUtf16(dest) + u"\\*").c_str(), &rc, 0);
      if (to != nullptr) fmSetLl(to, u"");
    }
    if (src == nullptr || (!dest.empty() && to == nullptr)) return -1;
    DccRestoreGlobalData global;
    global.replaceFile = replace;
    global.openKind = rsOpenKindFor(replace);
    RestoreRun run;
    run.sess = sess;
    run.src = src;
    run.dest = to;
    run.noQuery = noQuery;
    run.notify = told;
    run.global = &global;
    rc = rpRunRestore(run, nullptr);
    fmDeleteFileSpec(src);
    if (to != nullptr) fmDeleteFileSpec(to);
    return rc;
  }
  // The failures told, as "name code" (names relative to root).
  std::multiset<std::string> failures(const std::string& root) const {
    std::multiset<std::string> out;
    for (const auto& [path, code] : told_.failed)
      out.insert((path.rfind(root + "/", 0) == 0 ? path.substr(root.size() + 1) : path) + " " + std::to_string(code));
    return out;
  }

  TempDir other_;
  TempDir outside_;
  Told told_;
  int writers_ = 0;
};

// A tree with symbolic links to directories, one inside the tree and one
// outside it, restored elsewhere, elsewhere again over its copy and in
// place: every object comes back, the links as links with their targets,
// and nothing is written where a link points. Over an existing link the
// replace mode decides: replaced with yes, kept with no (the object then
// skipped, not failed).
TEST_P(RestoreErrorsEndToEnd, ATreeWithLinksToDirectoriesComesBackWholeAndNoLinkIsFollowed) {
  for (const char* d : {"tree", "tree/d", "tree/sub"}) mkdir(d);
  write("tree/a", "alpha");
  write("tree/d/x", blob(5000, 1));
  write("tree/sub/y", blob(7000, 2));
  write("tree/z", "zeta");
  std::filesystem::create_directories(outside_.path() + "/target");
  std::filesystem::create_symlink("d", local("tree/ld"));
  std::filesystem::create_symlink(outside_.path() + "/target", local("tree/lo"));
  std::filesystem::create_symlink("../tree/sub", local("tree/sub/up"));
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(totals_.failed, 0);
  ASSERT_EQ(host::replaceFileContents(outside_.path() + "/target/canary", "untouched"), 0u);
  const auto outsideBefore = contentsOf(outside_.path());
  int n = 0;
  for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string out = "out" + std::to_string(++n);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    // Elsewhere, then again over the copy it made.
    for (const char* round : {"elsewhere", "elsewhere again"}) {
      SCOPED_TRACE(round);
      EXPECT_EQ(RC_OK, restore(out));
      EXPECT_EQ(failures(other(out)), std::multiset<std::string>{});
      EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out)));
      EXPECT_EQ(1u, std::count(told_.restored.begin(), told_.restored.end(), other(out + "/d/x")));
    }
    // In place over the tree as it is, through the list and without query.
    const auto treeBefore = contentsOf(local("tree"));
    EXPECT_EQ(RC_OK, restore("", RS_REPLACE_YES, true));
    EXPECT_EQ(failures(local("tree")), std::multiset<std::string>{});
    EXPECT_EQ(contentsOf(local("tree")), treeBefore);
    EXPECT_EQ(RC_OK, restore(""));
    EXPECT_EQ(failures(local("tree")), std::multiset<std::string>{});
    EXPECT_EQ(contentsOf(local("tree")), treeBefore);
    for (const char* f : {"a", "d/x", "sub/y", "z", "ld", "lo"})
      EXPECT_EQ(1u, std::count(told_.restored.begin(), told_.restored.end(), local(std::string("tree/") + f))) << f;
    // The links kept with replace no: skipped, not failed.
    std::filesystem::remove(local("tree/ld"));
    std::filesystem::create_symlink("sub", local("tree/ld"));
    EXPECT_EQ(RC_OK, restore("", RS_REPLACE_NO));
    EXPECT_EQ(failures(local("tree")), std::multiset<std::string>{});
    EXPECT_EQ("sub", std::filesystem::read_symlink(local("tree/ld")).string());
    // Asked about with the prompt: kept on a skip, replaced on a replace.
    gExistsAnswer = RS_ANSWER_SKIP;
    EXPECT_EQ(RC_OK, restore("", RS_REPLACE_PROMPT));
    EXPECT_EQ("sub", std::filesystem::read_symlink(local("tree/ld")).string());
    EXPECT_GE(told_.prompts, 1);
    gExistsAnswer = RS_ANSWER_REPLACE;
    EXPECT_EQ(RC_OK, restore("", RS_REPLACE_PROMPT));
    EXPECT_EQ(failures(local("tree")), std::multiset<std::string>{});
    EXPECT_EQ(contentsOf(local("tree")), treeBefore);
    gExistsAnswer = RS_ANSWER_SKIP;
    EXPECT_EQ(contentsOf(outside_.path()), outsideBefore) << "nothing is written through a link";
  }
}

// A directory of the tree replaced by a link (to a directory outside the
// tree) since the backup: with replace yes the link gives way to the
// directory and its objects, with replace no it is kept and the objects
// below it, which could only go through it, are reported, never written
// there.
TEST_P(RestoreErrorsEndToEnd, ADirectoryReplacedByALinkSinceTheBackupFollowsTheReplaceMode) {
  for (const char* d : {"tree", "tree/d"}) mkdir(d);
  write("tree/d/x", blob(3000, 3));
  write("tree/d/y", "why");
  write("tree/z", "zeta");
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("kept"), 0755));
  ASSERT_EQ(RC_OK, restore("kept"));
  std::filesystem::create_directories(outside_.path() + "/target");
  const auto outsideBefore = contentsOf(outside_.path());
  for (const int writers : kWriterModes) {
    SCOPED_TRACE(std::to_string(writers) + " writers");
    writers_ = writers;
    auto linkIt = [&] {
      std::filesystem::remove_all(local("tree/d"));
      std::filesystem::create_symlink(outside_.path() + "/target", local("tree/d"));
    };
    linkIt();
    EXPECT_EQ(RC_OK, restore("", RS_REPLACE_NO));
    EXPECT_TRUE(std::filesystem::is_symlink(local("tree/d")));
    EXPECT_EQ(failures(local("tree")), (std::multiset<std::string>{"d/x 106", "d/y 106"}));
    EXPECT_EQ(contentsOf(outside_.path()), outsideBefore);
    EXPECT_EQ(RC_OK, restore("", RS_REPLACE_YES));
    EXPECT_EQ(failures(local("tree")), std::multiset<std::string>{});
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(other("kept"), local("tree")));
    EXPECT_EQ(contentsOf(outside_.path()), outsideBefore);
  }
}

// One file in a thousand whose access the disk refuses: its open (a new
// file elsewhere) or the check of the file it would replace (in place).
// It is reported once with 106 (the user answers skip); the other 999
// and the directories come back; the restore ends well.
TEST_P(RestoreErrorsEndToEnd, AFileWhoseAccessIsRefusedIsSkippedAndTheOthersComeBack) {
  const int n = 1000;
  auto name = [](int i) {
    const std::string digits = std::to_string(10000 + i).substr(1);
    return "d" + std::to_string(i / 100) + "/f" + digits;
  };
  mkdir("tree");
  for (int d = 0; d < 10; ++d) mkdir("tree/d" + std::to_string(d));
  for (int i = 0; i < n; ++i) write("tree/" + name(i), "file " + std::to_string(i));
  ASSERT_EQ(incremental(), RC_OK);
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("kept"), 0755));
  ASSERT_EQ(RC_OK, restore("kept"));
  const int refused = 517;
  int round = 0;
  for (const int writers : kWriterModes)
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(inPlace ? "in place" : "elsewhere") + ", " + std::to_string(writers) + " writers");
      writers_ = writers;
      const std::string out = inPlace ? std::string() : "out" + std::to_string(++round);
      if (!inPlace) {
        ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
      }
      const std::string root = inPlace ? local("tree") : other(out);
      if (inPlace) write("tree/" + name(refused), "edited since");
      int rc = 0;
      {
        FaultyFileSystem faulty;
        if (inPlace) {
          // The check opens the file it would replace for writing.
          faulty.failFrom(FsOp::kOpen, 1, host::kErrAccessDenied, "/tree/" + name(refused));
        } else {
          const std::string file = name(refused);
          const std::string dir = file.substr(0, file.find('/'));
          faulty.failFrom(FsOp::kOpen, 1, host::kErrAccessDenied, "/" + out + "/" + dir + "/." + file.substr(dir.size() + 1));
        }
        rc = restore(out);
      }
      EXPECT_EQ(RC_OK, rc);
      EXPECT_EQ(failures(root), std::multiset<std::string>{name(refused) + " 106"});
      const std::set<std::string> restored(told_.restored.begin(), told_.restored.end());
      for (int i = 0; i < n; ++i) {
        if (i == refused) continue;
        EXPECT_EQ(1u, restored.count(root + "/" + name(i))) << name(i);
        if (i % 37 == 0) {
          EXPECT_EQ(read(root + "/" + name(i)), "file " + std::to_string(i)) << name(i);
        }
      }
      EXPECT_EQ(0u, restored.count(root + "/" + name(refused)));
      EXPECT_EQ(read(root + "/" + name(refused)), inPlace ? "edited since" : "");
      EXPECT_EQ(inPlace, std::filesystem::exists(root + "/" + name(refused)));
      if (inPlace) write("tree/" + name(refused), "file " + std::to_string(refused));
    }
}

// The restore's disk runs full: after the first file's data (with writers
// the first file written, whichever it is), or when the last two files are
// finished (the extended attributes that carry their Windows attributes:
// the two are hidden).
// Every file it cannot take is reported once with 111 (the user skips
// each), nothing half written is left, and the restore goes through the
// whole list; once there is room again a rerun completes the tree.
TEST_P(RestoreErrorsEndToEnd, AFullDiskReportsEachFileItCannotTakeAndTheRestoreGoesToItsEnd) {
  const int n = 12;
  auto name = [](int i) { return "f" + std::to_string(10 + i); };
  mkdir("tree");
  for (int i = 0; i < n; ++i) write("tree/" + name(i), blob(4000, 10 + static_cast<unsigned>(i)));
  for (int i = n - 2; i < n; ++i)
    ASSERT_EQ(0u, host::fileSystem().setXattr(local("tree/" + name(i)), host::kXattrAttrib, std::string("\x02\0\0\0", 4)));
  ASSERT_EQ(incremental(), RC_OK);
  restartServer("txngrouplimit 5\n", u"NODE1");
  int round = 0;
  for (const int writers : kWriterModes)
  for (const bool data : {true, false}) {
    SCOPED_TRACE(std::string(data ? "full after one file" : "full when the last two are finished") + ", " +
                 std::to_string(writers) + " writers");
    writers_ = writers;
    const std::string out = "out" + std::to_string(++round);
    ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
    int rc = 0;
    {
      FaultyFileSystem faulty;
      if (data) faulty.fullDiskAfter(6000, "/" + out + "/");
      else faulty.failFrom(FsOp::kXattr, 1, host::kErrDiskFull, "/" + out + "/.f2");
      rc = restore(out);
    }
    EXPECT_EQ(RC_OK, rc);
    const std::multiset<std::string> failed = failures(other(out));
    const std::set<std::string> restored(told_.restored.begin(), told_.restored.end());
    int fit = 0;
    for (int i = 0; i < n; ++i) {
      const std::string f = other(out + "/" + name(i));
      const bool back = restored.count(f) == 1;
      fit += back ? 1 : 0;
      EXPECT_NE(back, failed.count(name(i) + " 111") == 1) << f << ": restored or reported full, once";
      EXPECT_EQ(back, std::filesystem::exists(f)) << f;
      if (back) {
        EXPECT_EQ(read(f), blob(4000, 10 + static_cast<unsigned>(i))) << f;
      }
      if (!data) {
        EXPECT_EQ(back, i < n - 2) << f;
      }
    }
    EXPECT_EQ(failed.size() + static_cast<size_t>(fit), static_cast<size_t>(n));
    if (data) {
      EXPECT_EQ(1, fit);
    }
    for (const auto& e : std::filesystem::directory_iterator(other(out)))
      EXPECT_EQ(e.path().filename().string()[0], 'f') << e.path() << " is left behind";
    EXPECT_EQ(RC_OK, restore(out));
    EXPECT_EQ(std::vector<std::string>{}, compareTrees(local("tree"), other(out)));
  }
}

// A file whose close or rename fails (the file system's input-output
// error, or a name gone meanwhile): reported once with the code, left
// nowhere, and the restore goes on to the files after it.
TEST_P(RestoreErrorsEndToEnd, AFileThatCannotBeFinishedIsReportedAndTheRestoreGoesOn) {
  const int n = 9;
  mkdir("tree");
  for (int i = 0; i < n; ++i) write("tree/f" + std::to_string(i), blob(2000 + 10 * static_cast<size_t>(i), 20 + static_cast<unsigned>(i)));
  ASSERT_EQ(incremental(), RC_OK);
  restartServer("txngrouplimit 3\n", u"NODE1");
  struct Case {
    const char* what;
    FsOp op;
    uint32_t error;
    bool temp;  // the fault on the temporary name (close) or the real one (rename)
    int code;
  };
  const Case cases[] = {
      {"a rename with an input-output error", FsOp::kRename, host::kErrIoDevice, false, RC_SYSTEM_ERROR},
      {"a rename whose name is gone", FsOp::kRename, host::kErrFileNotFound, false, RC_FILE_NOT_FOUND},
      {"a close whose file is gone", FsOp::kClose, host::kErrFileNotFound, true, RC_FILE_NOT_FOUND},
  };
  int round = 0;
  for (const int writers : kWriterModes)
    for (const Case& c : cases)
      for (const int bad : {0, 4, n - 1}) {
        SCOPED_TRACE(std::string(c.what) + " at f" + std::to_string(bad) + ", " + std::to_string(writers) + " writers");
        writers_ = writers;
        const std::string out = "out" + std::to_string(++round);
        ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
        int rc = 0;
        {
          FaultyFileSystem faulty;
          faulty.failFrom(c.op, 1, c.error, "/" + out + "/" + (c.temp ? "." : "") + "f" + std::to_string(bad));
          rc = restore(out);
        }
        EXPECT_EQ(RC_OK, rc);
        EXPECT_EQ(failures(other(out)), std::multiset<std::string>{"f" + std::to_string(bad) + " " + std::to_string(c.code)});
        for (int i = 0; i < n; ++i) {
          const std::string f = other(out + "/f" + std::to_string(i));
          EXPECT_EQ(i != bad, std::filesystem::exists(f)) << f;
          if (i != bad) {
            EXPECT_EQ(read(f), read(local("tree/f" + std::to_string(i)))) << f;
          }
        }
        for (const auto& e : std::filesystem::directory_iterator(other(out)))
          EXPECT_EQ(e.path().filename().string()[0], 'f') << e.path() << " is left behind";
      }
}

// The stand-in serves one file damaged, as its store or a peer that spoke
// another version would: a stream header of a version this client does
// not know, a data block announcing 2^63 bytes, an extent cut short or
// gone, an attribute block cut short or empty. The file is reported once
// with the code of what was wrong and never comes back (elsewhere it is
// not there, in place the file of that name is left as it was); every
// other object of the tree comes back equal; the restore ends well.
TEST_P(RestoreErrorsEndToEnd, ADamagedObjectIsReportedAndNothingOfItComesBack) {
  const int n = 8;
  auto name = [](int i) { return "f" + std::to_string(i); };
  mkdir("tree");
  mkdir("tree/sub");
  for (int i = 0; i < n; ++i) write("tree/" + name(i), blob(9000 + 100 * static_cast<size_t>(i), 40 + static_cast<unsigned>(i)));
  write("tree/sub/g", "g");
  ASSERT_EQ(incremental(), RC_OK);
  // The stored form the byte faults rely on: the 10-byte stream header of
  // version 3 (no compression, no encryption), then the data stream's
  // version 5 and its first block's type and 8-byte size. The server keeps
  // the names of this file space (its file system keeps case) as spelled.
  size_t dataBlock = 0;  // where the file data block's header lies
  {
    std::vector<qelserver::VersionRecord> versions;
    ASSERT_EQ(0, server->inventory().listVersions("NODE1", &versions));
    bool seen = false;
    for (const auto& v : versions) {
      if (v.ll != u"f3") continue;
      std::string stored;
      ASSERT_EQ(0u, qelserver::ContentStore::readStoredContent(server->inventory().contentStore().dir(), v.content,
                                                               &stored));
      ASSERT_GT(stored.size(), 20u);
      EXPECT_EQ(stored.substr(0, 4), std::string("\x80\x03\x00\x00", 4));
      EXPECT_EQ(stored[10], '\x05');
      // The blocks: a type byte and a big-endian size of 8 bytes each.
      for (size_t at = 11; at + 9 <= stored.size();) {
        if (stored[at] == 2) {
          dataBlock = at;
          break;
        }
        uint64_t size = 0;
        for (int i = 1; i <= 8; ++i) size = size << 8 | static_cast<uint8_t>(stored[at + i]);
        at += 9 + size;
      }
      seen = true;
    }
    ASSERT_TRUE(seen);
    ASSERT_NE(dataBlock, 0u);
  }
  ASSERT_EQ(0u, host::fileSystem().mkdir(other("kept"), 0755));
  ASSERT_EQ(RC_OK, restore("kept"));
  struct Case {
    const char* what;
    std::string fault;
    int code;
    // Told by its source names as the server keeps them: without its
    // attributes the case of its names is not known (nor, so, where below
    // the destination it would go).
    bool serverName;
    bool noQueryToo = true;  // the no-query restore meets it the same way
  };
  const Case cases[] = {
      {"a stream header of another version", "fault object-bytes \\tree\\f3 1 04", RC_UNKNOWN_BLOCK, false},
      {"its first block announcing 2^63 bytes", "fault object-bytes \\tree\\f3 12 80000000", RC_UNKNOWN_BLOCK,
       false},
      {"its data block announcing 2^63 bytes",
       "fault object-bytes \\tree\\f3 " + std::to_string(dataBlock + 1) + " 80000000", RC_READ_FAILED, false},
      {"an extent cut short", "fault object-short \\tree\\f3 5000", RC_SYSTEM_ERROR, false},
      {"an extent cut short at its first byte", "fault object-short \\tree\\f3 0", RC_SYSTEM_ERROR, false},
      {"an extent gone", "fault object-missing \\tree\\f3", RC_SYSTEM_ERROR, false},
      {"an attribute block cut short", "fault object-attributes \\tree\\f3 20", RC_BAD_VERSION, true},
      // A no-query stream's object may come without attributes.
      {"an empty attribute block", "fault object-attributes \\tree\\f3 0", RC_BAD_VERSION, true, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    restartServer("txngrouplimit 4\n" + c.fault + "\n", u"NODE1");
    for (const bool noQuery : {false, true})
    for (const int writers : kWriterModes)
      for (const bool inPlace : {false, true}) {
        if (noQuery && !c.noQueryToo) continue;
        SCOPED_TRACE(std::string(c.what) + (noQuery ? ", no query" : "") + (inPlace ? ", in place, " : ", elsewhere, ") +
                     std::to_string(writers) + " writers");
        writers_ = writers;
        const std::string out = inPlace ? std::string() : "out" + std::to_string(++round);
        if (!inPlace) {
          ASSERT_EQ(0u, host::fileSystem().mkdir(other(out), 0755));
        }
        const std::string root = inPlace ? local("tree") : other(out);
        if (inPlace) write("tree/f3", "as it was");
        EXPECT_EQ(RC_OK, restore(out, RS_REPLACE_YES, noQuery));
        // The server's name (as spelled) is the file's own in place.
        const std::string told = c.serverName && !inPlace ? local_.path() + "/tree/f3" : std::string("f3");
        EXPECT_EQ(failures(root), std::multiset<std::string>{told + " " + std::to_string(c.code)});
        EXPECT_EQ(0, std::count(told_.restored.begin(), told_.restored.end(), root + "/f3"));
        EXPECT_EQ(inPlace, std::filesystem::exists(root + "/f3"));
        if (inPlace) {
          EXPECT_EQ(read(root + "/f3"), "as it was");
          write("tree/f3", read(other("kept/f3")));
        }
        // The rest is the tree as it was backed up.
        std::vector<std::string> diffs = compareTrees(other("kept"), root);
        diffs.erase(std::remove_if(diffs.begin(), diffs.end(),
                                   [](const std::string& d) { return d.rfind("f3", 0) == 0 || d.rfind(".:", 0) == 0; }),
                    diffs.end());
        EXPECT_EQ(std::vector<std::string>{}, diffs);
        for (const auto& e : std::filesystem::directory_iterator(root))
          EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " is left behind";
      }
  }
}

INSTANTIATE_TEST_SUITE_P(NameForms, RestoreErrorsEndToEnd, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Utf8Names" : "CodePageNames");
                         });

}  // namespace
}  // namespace qeltest

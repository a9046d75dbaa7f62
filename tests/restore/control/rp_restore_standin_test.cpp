// Restores against the stand-in over TCP: objects committed to it with
// the backup insert verbs (their real backup streams and attribute blocks)
// come back through the restore list, its batches and the retrieve loop,
// byte-identical and with their times, to another destination and in
// place with the replace prompts, over the tree itself and over an older
// copy of it; names the server gives that would leave
// the destination are refused; a broken answer ends the request with 131
// and leaves the session usable; a connection cut off mid-object leaves
// the replaced file whole; an object the server keeps refusing is given
// up after the bounded retries; directories keep their saved times and
// missing parents come back; EXCLUDE.RESTORE keeps what it names out. The
// restores that write many objects run written by the receiving thread
// alone and by writers beside it (writer_modes.h).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/posix_acl.h"
#include "host/volumes.h"
#include "host/xattr_names.h"
#include "options/ie_list.h"
#include "options/opt_struct.h"
#include "options/opt_set.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/control/restore_run.h"
#include "restore/control/rp_retrieve.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "restore/standin_backup.h"
#include "restore/write/rc_write.h"
#include "restore/writer_modes.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_txn.h"
#include "standin_server/standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

// The scripted user: answers to the file-exists question in turn (replace
// when none is left), and what was reported.
struct User {
  std::vector<int> existsAnswers;
  std::vector<std::pair<int, int>> msgs;      // type, result
  std::vector<std::u16string> failed;         // names reported with type 4
  std::set<std::thread::id> restoredOn;       // the threads that reported objects restored
  int count(int type) const {
    int n = 0;
    for (auto& m : msgs) n += m.first == type;
    return n;
  }
};
User* gUser = nullptr;

int answer(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  gUser->msgs.emplace_back(type, result);
  if (type == RS_MSG_RESTORED) gUser->restoredOn.insert(std::this_thread::get_id());
  if (type == RS_MSG_FAILED && info != nullptr && info->destSpec != nullptr)
    gUser->failed.push_back(std::u16string(info->destSpec->hl ? info->destSpec->hl : u"") +
                            (info->destSpec->ll ? info->destSpec->ll : u""));
  if (type == RS_MSG_FILE_EXISTS) {
    if (gUser->existsAnswers.empty()) return RS_ANSWER_REPLACE;
    const int a = gUser->existsAnswers.front();
    gUser->existsAnswers.erase(gUser->existsAnswers.begin());
    return a;
  }
  return RS_ANSWER_GO_ON;
}


std::string content(size_t n, int seed) { return qeltest::pseudoRandomBytes(n, static_cast<uint32_t>(seed)); }

class RpRestoreStandIn : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    volumes_.clear();
    volumes_.setDrive(u'Q', files_.path());
    host::setVolumes(&volumes_);
    root_ = fmNewFileSpec(u"Q:", u"\\", u"");
    ASSERT_EQ(FioSetFsType(root_, 27, 0x8), 0);
    gUser = &user_;
  }
  void TearDown() override {
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    for (RestoreSpec* s : specs_) rsFreeSpecExtras(s);
    fmDeleteFileSpec(root_);
    host::setVolumes(nullptr);
    gUser = nullptr;
    StandInTest::TearDown();
  }
  void start(const std::string& extra = "") {
    configure("node NODE1 secret\n" + extra);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    fsID_ = addFileSpace(u"Q:", u'\\');
    ASSERT_NE(0u, fsID_);
  }
  // start() on a fresh server and drive (for each case of a fault that
  // acts once): the server stopped, its state and the drive's files gone.
  void startAfresh(const std::string& extra) {
    if (server != nullptr) server->stop();
    if (sess != nullptr) sessRelease(&sess);
    for (const std::string& d : {files_.path(), dir.path()})
      for (const auto& e : std::filesystem::directory_iterator(d)) std::filesystem::remove_all(e.path());
    start(extra);
  }
  std::string path(const std::string& rel) const { return files_.path() + "/" + rel; }
  void write(const std::string& rel, const std::string& data) {
    std::ofstream(path(rel), std::ios::binary) << data;
  }
  std::string read(const std::string& rel) const { return qeltest::contentsOf(path(rel)); }
  bool exists(const std::string& rel) const { return qeltest::isThere(path(rel)); }
  // The names in a directory of the drive.
  std::vector<std::string> names(const std::string& rel) const { return qeltest::namesIn(path(rel)); }
  // Sends Q:<hl><ll> as the backup does: its attribute block and its
  // backup stream behind the one-byte stream header, in one transaction.
  // serverHl/serverLl name it on the server (default: its own names).
  void backup(const std::u16string& hl, const std::u16string& ll, const std::u16string& serverHl = u"",
              const std::u16string& serverLl = u"") {
    qeltest::backupAsTheBackupDoes(sess, fsID_, u"Q:", hl, ll, serverHl, serverLl,
                                   [this](const std::string& v) { return sendVerb(v); });
  }
  // A restore request of Q:<hl>\* with subdirectories, to destHl (null: in
  // place), on a fresh restore object.
  RestoreSpec* request(const std::u16string& hl, const qsChar* destHl) {
    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"Q:", hl.c_str(), u"\\*");
    fileSpec* dest = destHl != nullptr ? fmNewFileSpec(u"Q:", destHl, u"") : nullptr;
    EXPECT_EQ(rsInitSpec(s, sess, src, dest, RS_FUNC_RESTORE, 1), 0);
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    EXPECT_EQ(rsSetSpecType(s, RS_SEL_DIR_TREE), 0);
    s->preservePath = RS_PRESERVE_PARTIAL;
    specs_.push_back(s);
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    obj_ = rsNewRestObj(sess, RP_TYPE_RESTORE, answer, nullptr);
    obj_->globalData = &global_;
    return s;
  }
  // The three steps a consumer takes: the last one's code (the first
  // failing one's).
  int restore(RestoreSpec* s) { return rpRunRestoreSteps(obj_, s); }
  void makeTree() {
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(path("SRC/SUB").c_str(), 0755));
    write("SRC/EMPTY.TXT", "");
    write("SRC/ONE.TXT", "1");
    write("SRC/BIG.BIN", content(200000, 1));
    write("SRC/SUB/MID.BIN", content(40000, 2));
    write("SRC/SUB/SMALL.TXT", "small file\n");
    backup(u"\\SRC", u"\\SUB");
    for (const char16_t* ll : {u"\\EMPTY.TXT", u"\\ONE.TXT", u"\\BIG.BIN"}) backup(u"\\SRC", ll);
    for (const char16_t* ll : {u"\\MID.BIN", u"\\SMALL.TXT"}) backup(u"\\SRC\\SUB", ll);
  }
  // Files only, in their restore order (the order they were stored in).
  void makeFlat() {
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    for (size_t i = 0; i < kFlat.size(); ++i) write("SRC/" + kFlat[i], content(i * 20000, static_cast<int>(i)));
    for (const std::string& f : kFlat) backup(u"\\SRC", u"\\" + std::u16string(f.begin(), f.end()));
  }
  const std::vector<std::string> kFiles{"EMPTY.TXT", "ONE.TXT", "BIG.BIN", "SUB/MID.BIN", "SUB/SMALL.TXT"};
  const std::vector<std::string> kFlat{"E.TXT", "F1.BIN", "F2.BIN", "F3.BIN", "F4.BIN"};

  qeltest::TempDir files_;
  host::VolumeTable volumes_;
  fileSpec* root_ = nullptr;
  uint32_t fsID_ = 0;
  User user_;
  DccRestoreGlobalData global_;
  RestObj* obj_ = nullptr;
  std::vector<RestoreSpec*> specs_;
};

TEST_F(RpRestoreStandIn, ATreeComesBackElsewhereByteIdenticalInBatchesOfTheGroupLimit) {
  start("txngrouplimit 2\n");
  makeTree();
  for (const int writers : qeltest::kRestoreWriterModes) {
    SCOPED_TRACE(qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    const std::string out = "OUT" + std::to_string(writers);
    ASSERT_EQ(0, ::mkdir(path(out).c_str(), 0755));
    user_ = User{};
    const qelserver::ServerCounts before = server->counts();
    ASSERT_EQ(0, restore(request(u"\\SRC", (u"\\" + std::u16string(out.begin(), out.end())).c_str())));
    for (const std::string& f : kFiles) {
      SCOPED_TRACE(f);
      ASSERT_TRUE(exists(out + "/" + f));
      EXPECT_EQ(read("SRC/" + f), read(out + "/" + f));
      struct stat a {}, b {};
      ASSERT_EQ(0, ::stat(path("SRC/" + f).c_str(), &a));
      ASSERT_EQ(0, ::stat(path(out + "/" + f).c_str(), &b));
      EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
      EXPECT_EQ(a.st_mode, b.st_mode);
    }
    EXPECT_EQ((std::vector<std::string>{"BIG.BIN", "EMPTY.TXT", "ONE.TXT", "SUB"}), names(out));
    EXPECT_EQ(6, user_.count(RS_MSG_RESTORED));  // the five files and the directory
    EXPECT_EQ(0, user_.count(RS_MSG_FINISHED)) << "a wildcarded request's end is told by its consumer";
    EXPECT_EQ(0, user_.count(RS_MSG_FAILED));
    // The files were written by the writers, when there were any.
    EXPECT_EQ(writers > 0, user_.restoredOn.count(std::this_thread::get_id()) < user_.restoredOn.size());
    const qelserver::ServerCounts after = server->counts();
    EXPECT_EQ(6, after.retrievedIds - before.retrievedIds);
    EXPECT_EQ(3, after.retrieves - before.retrieves) << "six objects in batches of two";
  }
}

// The one call builds the request and the restore object itself and runs
// the three steps: the tree comes back; a request of a file space the
// server does not hold ends at the set-up (2) with nothing processed, so
// a driver tells "nothing to restore" apart from a list that ended.
TEST_F(RpRestoreStandIn, OneCallRunsTheRequestOrEndsAtTheStepThatFailed) {
  start();
  makeTree();
  volumes_.setDrive(u'R', files_.path());
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  fileSpec* dest = fmNewFileSpec(u"Q:", u"\\OUT", u"");
  const struct {
    const char16_t* fs;
    int rc;
    bool processed;
    int restored;
  } cases[] = {
      {u"Q:", 0, true, 6},
      {u"R:", RC_NOT_FOUND, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fs, c.fs + 2));
    user_ = User{};
    fileSpec* src = fmNewFileSpec(c.fs, u"\\SRC", u"\\*");
    RestoreRun run;
    run.sess = sess;
    run.src = src;
    run.dest = dest;
    run.notify = answer;
    run.global = &global_;
    RestoreRunResult result;
    result.unreached = 7;
    EXPECT_EQ(c.rc, rpRunRestore(run, &result));
    fmDeleteFileSpec(src);
    EXPECT_EQ(c.processed, result.processed);
    EXPECT_EQ(0u, result.unreached);
    EXPECT_EQ(c.restored, user_.count(RS_MSG_RESTORED));
  }
  fmDeleteFileSpec(dest);
  for (const std::string& f : kFiles) EXPECT_EQ(read("SRC/" + f), read("OUT/" + f)) << f;
}

// TXNBYTELIMIT closes a batch before the object that would take it past
// the limit (an object larger than the limit goes alone); the stand-in
// counts the retrieves. The tree in restore order: SUB, EMPTY.TXT (0
// bytes), ONE.TXT (1), BIG.BIN (200,000), MID.BIN (40,000), SMALL.TXT (11).
TEST_F(RpRestoreStandIn, BatchesKeepToTheByteLimit) {
  start("txngrouplimit 10\n");
  makeTree();
  struct Case {
    uint32_t byteLimit;
    int retrieves;
  } cases[] = {{0, 1}, {100000, 3}, {230000, 2}};
  const uint32_t saved = opt->v.txnbytelimit;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byteLimit);
    opt->v.txnbytelimit = c.byteLimit;
    const std::string out = "OUT" + std::to_string(++n);
    ASSERT_EQ(0, ::mkdir(path(out).c_str(), 0755));
    const qelserver::ServerCounts before = server->counts();
    ASSERT_EQ(0, restore(request(u"\\SRC", std::u16string(u"\\" + std::u16string(out.begin(), out.end())).c_str())));
    const qelserver::ServerCounts after = server->counts();
    EXPECT_EQ(c.retrieves, after.retrieves - before.retrieves);
    EXPECT_EQ(6, after.retrievedIds - before.retrievedIds);
    for (const std::string& f : kFiles) EXPECT_EQ(read("SRC/" + f), read(out + "/" + f)) << f;
  }
  opt->v.txnbytelimit = saved;
}

// The answers to the file-exists question, for the five files in their
// restore order, and which of them get their stored contents back.
TEST_F(RpRestoreStandIn, TheReplacePromptsDecideWhichExistingFilesAreReplaced) {
  start("txngrouplimit 10\n");
  makeFlat();
  struct Case {
    const char* name;
    std::vector<int> answers;
    std::vector<bool> replaced;  // kFiles order
    int rc;
  };
  const Case cases[] = {
      {"replace each", {RS_ANSWER_REPLACE, RS_ANSWER_REPLACE, RS_ANSWER_REPLACE, RS_ANSWER_REPLACE, RS_ANSWER_REPLACE},
       {true, true, true, true, true}, 0},
      {"skip the second", {RS_ANSWER_REPLACE, RS_ANSWER_SKIP}, {true, false, true, true, true}, 0},
      {"replace all at the second", {RS_ANSWER_SKIP, RS_ANSWER_ALL}, {false, true, true, true, true}, 0},
      {"skip all at the second", {RS_ANSWER_REPLACE, RS_ANSWER_NONE}, {true, false, false, false, false}, 0},
      {"stop at the third", {RS_ANSWER_REPLACE, RS_ANSWER_REPLACE, RS_ANSWER_STOP}, {true, true, false, false, false},
       RS_ANSWER_STOP},
  };
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    for (const std::string& f : kFlat) write("SRC/" + f, "old " + f);
    user_ = User{};
    user_.existsAnswers = c.answers;
    global_.replaceFile = RS_REPLACE_PROMPT;
    global_.openKind = RS_OPEN_CREATE;
    EXPECT_EQ(c.rc, restore(request(u"\\SRC", nullptr)));
    for (size_t i = 0; i < kFlat.size(); ++i) {
      SCOPED_TRACE(kFlat[i]);
      const std::string now = read("SRC/" + kFlat[i]);
      EXPECT_EQ(c.replaced[i], now != "old " + kFlat[i]) << now.substr(0, 20);
      if (c.replaced[i]) {
        EXPECT_EQ(content(i * 20000, static_cast<int>(i)), now);
      }
    }
    // No temporary file is left beside them.
    EXPECT_EQ((std::vector<std::string>{"E.TXT", "F1.BIN", "F2.BIN", "F3.BIN", "F4.BIN"}), names("SRC"));
  }
}

// Names a hostile server gives: each would leave the destination; each is
// refused and reported, the plain object beside them is restored.
TEST_F(RpRestoreStandIn, ServerNamesThatWouldLeaveTheDestinationAreRefused) {
  start();
  ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  write("SRC/PLAIN.TXT", "plain");
  backup(u"\\SRC", u"\\PLAIN.TXT");
  const std::vector<std::pair<std::u16string, std::u16string>> hostile = {
      {u"\\SRC\\..\\..", u"\\UP1.TXT"},
      {u"\\SRC\\.", u"\\DOT.TXT"},
      {u"\\SRC\\A/..\\..", u"\\SLASH.TXT"},
      {u"\\SRC\\C:", u"\\DRIVE.TXT"},
      {u"\\SRC\\\\HOST\\SHARE", u"\\UNC.TXT"},
      {u"\\SRC", u"\\..\\..\\ESCAPE.TXT"},
      {u"\\SRC", u"\\.."},
      {u"\\SRC\\/ETC", u"\\ABSOLUTE.TXT"},
  };
  for (const auto& [hl, ll] : hostile) backup(u"\\SRC", u"\\PLAIN.TXT", hl, ll);
  ASSERT_EQ(0, restore(request(u"\\SRC", u"\\OUT")));
  EXPECT_EQ("plain", read("OUT/PLAIN.TXT"));
  EXPECT_EQ((std::vector<std::string>{"PLAIN.TXT"}), names("OUT"));
  EXPECT_EQ((std::vector<std::string>{"OUT", "SRC"}), names(""));
  int refused = 0;
  for (auto& m : user_.msgs) refused += m.first == RS_MSG_FAILED && m.second == RC_INVALID_NAME;
  EXPECT_EQ(static_cast<int>(hostile.size()), refused);
}

// A file the server names as the file-space root ("\" after an empty
// high-level name) has no place below a destination (nor in place): it is
// refused and reported like the names above, the root is left as it was
// and the plain file beside it is restored.
TEST_F(RpRestoreStandIn, AFileNamedAsTheFileSpaceRootIsRefused) {
  for (const qsChar* dest : {u"\\OUT", static_cast<const qsChar*>(nullptr)}) {
    SCOPED_TRACE(dest != nullptr ? "to OUT" : "in place");
    startAfresh("");
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    write("PLAIN.TXT", "plain");
    backup(u"", u"\\PLAIN.TXT");
    backup(u"", u"\\PLAIN.TXT", u"", u"\\");
    ASSERT_EQ(0, ::unlink(path("PLAIN.TXT").c_str()));
    user_ = User{};
    ASSERT_EQ(0, restore(request(u"", dest)));
    EXPECT_EQ("plain", read(dest != nullptr ? "OUT/PLAIN.TXT" : "PLAIN.TXT"));
    EXPECT_TRUE(std::filesystem::is_directory(files_.path()));
    const std::vector<std::string> top = dest != nullptr ? std::vector<std::string>{"OUT"}
                                                         : std::vector<std::string>{"OUT", "PLAIN.TXT"};
    EXPECT_EQ(top, names(""));
    if (dest != nullptr) {
      EXPECT_EQ(std::vector<std::string>{"PLAIN.TXT"}, names("OUT"));
    }
    int refused = 0;
    for (auto& m : user_.msgs) refused += m.first == RS_MSG_FAILED && m.second == RC_INVALID_NAME;
    EXPECT_EQ(1, refused) << ::testing::PrintToString(user_.msgs);
  }
}

TEST_F(RpRestoreStandIn, AnAnswerForAnObjectNotAskedForEndsWith131AndTheSessionGoesOn) {
  start();
  ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
  write("SRC/A.TXT", "aaa");
  write("SRC/B.TXT", "bbb");
  backup(u"\\SRC", u"\\A.TXT");
  backup(u"\\SRC", u"\\B.TXT");
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  RestoreSpec* s = request(u"\\SRC", u"\\OUT");
  ASSERT_EQ(0, rpSetupRestSpec(obj_, s));
  ASSERT_EQ(0, rpPreRestoreProcessing(obj_, s));
  ASSERT_EQ(2u, obj_->restList.count);
  RestListEntry* a = obj_->restList.entries[0];
  RestListEntry* b = obj_->restList.entries[1];
  // The server is asked for A but told the batch holds only B.
  rcState st;
  rcPrepareState(obj_, s, &st);
  ASSERT_EQ(0, cuBeginTxn(sess));
  const uint64_t idA = uint64_t{a->objId[1]} << 32 | a->objId[0];
  ASSERT_EQ(0, cuObjRtrv(sess, &idA, 1, REPOS_BACKUP, 1));
  RestListEntry* batch[1] = {b};
  uint32_t index = 0;
  bool endSeen = false;
  EXPECT_EQ(RC_SYSTEM_ERROR, ReceiveAndProcessVerbs(s, batch, obj_, &st, 1, &index, &endSeen));
  EXPECT_FALSE(endSeen);
  EXPECT_EQ(0, cuRecvUntilEndTxn(sess));
  EXPECT_FALSE(exists("OUT/A.TXT"));
  EXPECT_FALSE(exists("OUT/B.TXT"));
  // The session carries the next request.
  EXPECT_EQ(0, rpProcessRestList(obj_, s));
  EXPECT_EQ("aaa", read("OUT/A.TXT"));
  EXPECT_EQ("bbb", read("OUT/B.TXT"));
}

// The server cuts the connection once the first object is whole: the
// second, whose old copy is at the destination, keeps its old contents and
// no half-written file is left under any name.
TEST_F(RpRestoreStandIn, ACutOffRestoreLeavesTheReplacedFileWhole) {
  for (const int writers : qeltest::kRestoreWriterModes) {
    SCOPED_TRACE(qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    // The fault cuts once: a fresh server and drive for each mode.
    startAfresh("txngrouplimit 10\nfault drop-after-objects 1\nfault data-verb-bytes 1000\n");
    opt->v.commrestartinterval = 0;  // the session is opened again at once
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    write("SRC/A.TXT", "new a");
    write("SRC/B.BIN", content(50000, 3));
    backup(u"\\SRC", u"\\A.TXT");
    backup(u"\\SRC", u"\\B.BIN");
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    write("OUT/B.BIN", "the old b");
    global_.replaceFile = RS_REPLACE_YES;
    global_.openKind = RS_OPEN_OVERWRITE;
    RestoreSpec* s = request(u"\\SRC", u"\\OUT");
    const int rc = restore(s);
    EXPECT_NE(0, rc);
    EXPECT_EQ("new a", read("OUT/A.TXT"));
    const std::string b = read("OUT/B.BIN");
    EXPECT_TRUE(b == "the old b" || b == content(50000, 3)) << b.size();
    EXPECT_EQ((std::vector<std::string>{"A.TXT", "B.BIN"}), names("OUT"));
  }
}

// An object whose type bits make the server's answer a retry every time is
// asked for a bounded number of times, then reported; the others come.
TEST_F(RpRestoreStandIn, AnObjectThatIsAlwaysRetriedIsGivenUpAfterTheBound) {
  start("txngrouplimit 10\n");
  ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
  write("SRC/A.TXT", "aaa");
  write("SRC/B.TXT", "bbb");
  backup(u"\\SRC", u"\\A.TXT");
  backup(u"\\SRC", u"\\B.TXT");
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  RestoreSpec* s = request(u"\\SRC", u"\\OUT");
  ASSERT_EQ(0, rpSetupRestSpec(obj_, s));
  ASSERT_EQ(0, rpPreRestoreProcessing(obj_, s));
  ASSERT_EQ(2u, obj_->restList.count);
  // A's attributes say it is retrieved alone, and the begin verb then
  // answers a retry: the loop would never end without the bound.
  for (uint32_t i = 0; i < 2; ++i)
    if (obj_->restList.entries[i]->ll == std::u16string(u"\\A.TXT")) {
      RestListEntry* e = obj_->restList.entries[i];
      e->attrib.type = static_cast<uint16_t>((e->attrib.type & ~0x38) | 0x10);
    }
  EXPECT_EQ(0, rpProcessRestList(obj_, s));
  EXPECT_FALSE(exists("OUT/A.TXT"));
  EXPECT_EQ("bbb", read("OUT/B.TXT"));
  int gaveUp = 0;
  for (auto& m : user_.msgs) gaveUp += m.first == RS_MSG_FAILED && m.second == RC_RETRY;
  EXPECT_EQ(1, gaveUp);
  const qelserver::ServerCounts counts = stopServer();
  EXPECT_EQ(1 + 1 + RP_MAX_OBJECT_RETRIES, counts.retrieves) << "B alone once, A once and its retries";
}

// F1's extended attribute cannot be made (late: the writer is held a
// moment first), so F1 fails with 288 when it is closed, and the server
// cuts the connection in the next batch: F1 is the one reported, once,
// and after the session is opened again every other file comes back.
TEST_F(RpRestoreStandIn, AFileFailingWhileTheNextBatchIsCutOffIsTheOneReported) {
  for (const int writers : qeltest::kRestoreWriterModes) {
    SCOPED_TRACE(qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    startAfresh("txngrouplimit 3\nfault drop-after-objects 4 1\n");
    opt->v.commrestartinterval = 0;  // the session is opened again at once
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    const int n = 6;
    auto name = [](int i) { return "F" + std::to_string(i) + ".BIN"; };
    for (int i = 0; i < n; ++i) write("SRC/" + name(i), content(3000 + 100 * static_cast<size_t>(i), 70 + i));
    ASSERT_EQ(0u, host::fileSystem().setXattr(path("SRC/F1.BIN"), "user.note", "x"));
    for (int i = 0; i < n; ++i) {
      const std::string f = name(i);
      backup(u"\\SRC", u"\\" + std::u16string(f.begin(), f.end()));
    }
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    user_ = User{};
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      faulty.beforeCall(qeltest::FsOp::kXattr, 1, [] { host::sleepMs(uint32_t{300}); }, "F1.BIN");
      faulty.failFrom(qeltest::FsOp::kXattr, 1, host::kErrIoDevice, "F1.BIN");
      rc = restore(request(u"\\SRC", u"\\OUT"));
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::vector<std::u16string>{u"\\OUT\\F1.BIN"}, user_.failed);
    EXPECT_EQ(1, user_.count(RS_MSG_FAILED));
    for (int i = 0; i < n; ++i) {
      if (i == 1) continue;
      SCOPED_TRACE(name(i));
      EXPECT_TRUE(exists("OUT/" + name(i)));
      if (exists("OUT/" + name(i))) {
        EXPECT_TRUE(content(3000 + 100 * static_cast<size_t>(i), 70 + i) == read("OUT/" + name(i)));
      }
    }
    for (const std::string& f : names("OUT")) EXPECT_EQ('F', f[0]) << f << " is left behind";
    EXPECT_EQ(1, stopServer().dropped);
  }
}

// The server ends the second object of the batch with a reason that skips
// it with a report: that object, and no other, is reported with the
// reason; the objects before and after it come back whole (the ones after
// asked for alone), and nothing is left under a temporary name.
TEST_F(RpRestoreStandIn, AnObjectTheServerEndsWithAReasonIsTheOneReportedAndTheOthersComeBack) {
  struct Case {
    const char* what;
    int reason;
  };
  const Case cases[] = {
      {"skipped", RC_SKIPPED},
      {"skipped by the status answer", RC_SKIP_OBJECT},
      {"a corrupt block", RC_CORRUPT_BLOCK},
  };
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    startAfresh("txngrouplimit 10\nfault end-object " + std::to_string(c.reason) + " 2\n");
    makeFlat();
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    user_ = User{};
    EXPECT_EQ(0, restore(request(u"\\SRC", u"\\OUT")));
    // F1.BIN is the second object streamed.
    EXPECT_EQ(std::vector<std::u16string>{u"\\OUT\\F1.BIN"}, user_.failed);
    std::vector<int> failures;
    for (auto& m : user_.msgs)
      if (m.first == RS_MSG_FAILED) failures.push_back(m.second);
    EXPECT_EQ(std::vector<int>{c.reason}, failures);
    for (size_t i = 0; i < kFlat.size(); ++i) {
      SCOPED_TRACE(kFlat[i]);
      if (i == 1) {
        EXPECT_FALSE(exists("OUT/" + kFlat[i]));
        continue;
      }
      EXPECT_TRUE(exists("OUT/" + kFlat[i]));
      if (exists("OUT/" + kFlat[i])) {
        EXPECT_TRUE(content(i * 20000, static_cast<int>(i)) == read("OUT/" + kFlat[i]));
      }
    }
    EXPECT_EQ((std::vector<std::string>{"E.TXT", "F2.BIN", "F3.BIN", "F4.BIN"}), names("OUT"));
    EXPECT_EQ(4, user_.count(RS_MSG_RESTORED));
  }
}

// A file that cannot be finished once its data is in (its times or its
// attribute word cannot be set, the disk faults writing the times, its
// name is refused), or an empty file the server sends without data that
// cannot be: reported failed once with the code, not reported restored,
// nothing of it left under any name, and the restore goes on to give
// every other file back whole.
TEST_F(RpRestoreStandIn, AFileThatCannotBeFinishedIsReportedOnceAndTheOthersComeBack) {
  constexpr uint32_t kWriteFault = 29;  // the disk's: the file layer's code for it is 165
  struct Case {
    const char* what;
    std::string extra;  // the server's configuration
    std::string file;   // the file that fails (E.TXT is the empty one)
    qeltest::FsOp op;
    uint32_t err;
    int rc;  // what it is reported with
  };
  const Case cases[] = {
      {"the times cannot be set", "", "F2.BIN", qeltest::FsOp::kChange, host::kErrIoDevice, 164},
      {"the times cannot be written", "", "F2.BIN", qeltest::FsOp::kChange, kWriteFault, RC_WRITE_FAILED},
      {"the attribute word cannot be set", "", "F2.BIN", qeltest::FsOp::kXattr, host::kErrIoDevice, 164},
      {"the name is refused", "", "F2.BIN", qeltest::FsOp::kRename, host::kErrAccessDenied, RC_ACCESS_DENIED},
      {"an empty file sent without data", "fault end-object 5 1\n", "E.TXT", qeltest::FsOp::kChange,
       host::kErrIoDevice, 164},
  };
  std::string hidden(4, '\0');
  putU32LE(hidden.data(), 0x22);  // hidden, archive: a word the file keeps in an attribute
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    startAfresh("txngrouplimit 10\n" + c.extra);
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    for (size_t i = 0; i < kFlat.size(); ++i) {
      write("SRC/" + kFlat[i], content(i * 20000, static_cast<int>(i)));
      ASSERT_EQ(0u, host::fileSystem().setXattr(path("SRC/" + kFlat[i]), host::kXattrAttrib, hidden));
      backup(u"\\SRC", u"\\" + std::u16string(kFlat[i].begin(), kFlat[i].end()));
    }
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    user_ = User{};
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      // The file's own calls under its temporary name; a rename is
      // matched by its target.
      faulty.failFrom(c.op, 1, c.err, c.op == qeltest::FsOp::kRename ? "/OUT/" + c.file : "/OUT/." + c.file + ".");
      rc = restore(request(u"\\SRC", u"\\OUT"));
    }
    EXPECT_EQ(0, rc);
    const std::u16string failed = u"\\OUT\\" + std::u16string(c.file.begin(), c.file.end());
    EXPECT_EQ(std::vector<std::u16string>{failed}, user_.failed);
    std::vector<int> failures;
    for (auto& m : user_.msgs)
      if (m.first == RS_MSG_FAILED) failures.push_back(m.second);
    EXPECT_EQ(std::vector<int>{c.rc}, failures);
    EXPECT_EQ(static_cast<int>(kFlat.size()) - 1, user_.count(RS_MSG_RESTORED));
    std::vector<std::string> others;
    for (size_t i = 0; i < kFlat.size(); ++i) {
      if (kFlat[i] == c.file) continue;
      others.push_back(kFlat[i]);
      SCOPED_TRACE(kFlat[i]);
      EXPECT_TRUE(content(i * 20000, static_cast<int>(i)) == read("OUT/" + kFlat[i]));
    }
    EXPECT_EQ(others, names("OUT")) << "the failed file, or its temporary name, is left";
  }
}

}  // namespace

namespace {

// A tree restored over itself, and over an older copy of itself (the
// directories are there already): every directory is taken as it is and
// every file comes back with its stored contents.
TEST_F(RpRestoreStandIn, ATreeIsRestoredOverItselfAndOverAnOlderCopy) {
  start("txngrouplimit 3\n");
  makeTree();
  global_.replaceFile = RS_REPLACE_YES;
  global_.openKind = RS_OPEN_OVERWRITE;
  ASSERT_EQ(0, restore(request(u"\\SRC", nullptr)));
  EXPECT_EQ(0, user_.count(RS_MSG_FAILED));
  const std::map<std::string, std::string> stored{{"EMPTY.TXT", ""},
                                                   {"ONE.TXT", "1"},
                                                   {"BIG.BIN", content(200000, 1)},
                                                   {"SUB/MID.BIN", content(40000, 2)},
                                                   {"SUB/SMALL.TXT", "small file\n"}};
  for (const auto& [f, data] : stored) EXPECT_EQ(data, read("SRC/" + f)) << f;
  EXPECT_EQ((std::vector<std::string>{"BIG.BIN", "EMPTY.TXT", "ONE.TXT", "SUB"}), names("SRC"));

  // An older copy elsewhere: edited, one file gone, one extra.
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  ASSERT_EQ(0, restore(request(u"\\SRC", u"\\OUT")));
  write("OUT/BIG.BIN", "edited");
  ASSERT_EQ(0, ::unlink(path("OUT/SUB/MID.BIN").c_str()));
  write("OUT/SUB/EXTRA.TXT", "extra");
  user_ = User{};
  ASSERT_EQ(0, restore(request(u"\\SRC", u"\\OUT")));
  EXPECT_EQ(0, user_.count(RS_MSG_FAILED));
  for (const auto& [f, data] : stored) EXPECT_EQ(data, read("OUT/" + f)) << f;
  EXPECT_EQ("extra", read("OUT/SUB/EXTRA.TXT")) << "a file the server does not hold is left alone";
}

// What Linux keeps beside the contents comes back elsewhere: extended
// attributes, an access list, a directory's default list, the set-id bit
// and an owner.
TEST_F(RpRestoreStandIn, ExtendedAttributesAccessListsAndModesComeBack) {
  start("txngrouplimit 4\n");
  ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(path("SRC/SUB").c_str(), 0750));
  write("SRC/ONE.TXT", "1");
  write("SRC/SUB/SMALL.TXT", "small file\n");
  const std::string one = path("SRC/ONE.TXT"), small = path("SRC/SUB/SMALL.TXT"), sub = path("SRC/SUB");
  host::FileSystem& fs = host::fileSystem();
  ASSERT_EQ(0u, fs.setXattr(one, "user.note", "x"));
  ASSERT_EQ(0u, fs.setXattr(one, "user.empty", ""));
  ASSERT_EQ(0u, fs.setXattr(sub, "user.dir", std::string("\0\xff", 2)));
  ASSERT_EQ(0u, fs.setXattr(small, "trusted.t", "kept"));
  const host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                              {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                              {host::ACL_TAG_OTHER, 0, 0}};
  ASSERT_EQ(0u, host::writePosixAcl(small, host::AclKind::kAccess, acl));
  ASSERT_EQ(0u, host::writePosixAcl(sub, host::AclKind::kDefault, acl));
  ASSERT_EQ(0u, fs.chmod(one, 04755));
  ASSERT_EQ(0u, fs.chown(small, 4242, 4243, false));
  backup(u"\\SRC", u"\\SUB");
  backup(u"\\SRC", u"\\ONE.TXT");
  backup(u"\\SRC\\SUB", u"\\SMALL.TXT");
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  ASSERT_EQ(0, restore(request(u"\\SRC", u"\\OUT")));
  EXPECT_EQ(0, user_.count(RS_MSG_FAILED));
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(path("SRC"), path("OUT")));
}

}  // namespace

namespace {

struct timespec mtimeOf(const std::string& p) {
  struct stat st {};
  EXPECT_EQ(0, ::lstat(p.c_str(), &st)) << p;
  return st.st_mtim;
}

void setMtime(const std::string& p, time_t when) {
  struct timespec t[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW)) << p;
}

// Directories come back with their saved times although their contents
// are written after them, elsewhere and in place; in place, the missing
// directories above the selection come back with their saved mode and
// times; elsewhere, the directories at and above the selection stay out
// of the destination.
TEST_F(RpRestoreStandIn, DirectoriesKeepTheirSavedTimesAndMissingParentsComeBack) {
  start("txngrouplimit 4\n");
  ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0750));
  ASSERT_EQ(0, ::mkdir(path("SRC/SUB").c_str(), 0705));
  write("SRC/SUB/A.TXT", "a");
  write("SRC/TOP.TXT", "top");
  setMtime(path("SRC/SUB"), 1000000000);
  setMtime(path("SRC"), 1100000000);
  backup(u"", u"\\SRC");
  backup(u"\\SRC", u"\\SUB");
  backup(u"\\SRC", u"\\TOP.TXT");
  backup(u"\\SRC\\SUB", u"\\A.TXT");

  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  ASSERT_EQ(0, restore(request(u"\\SRC", u"\\OUT")));
  EXPECT_EQ((std::vector<std::string>{"SUB", "TOP.TXT"}), names("OUT"));
  EXPECT_EQ("a", read("OUT/SUB/A.TXT"));
  EXPECT_EQ(1000000000, mtimeOf(path("OUT/SUB")).tv_sec);

  // In place, with the whole tree gone: only SUB's contents are asked for.
  for (const char* f : {"SRC/SUB/A.TXT", "SRC/TOP.TXT"}) ASSERT_EQ(0, ::unlink(path(f).c_str()));
  ASSERT_EQ(0, ::rmdir(path("SRC/SUB").c_str()));
  ASSERT_EQ(0, ::rmdir(path("SRC").c_str()));
  user_ = User{};
  ASSERT_EQ(0, restore(request(u"\\SRC\\SUB", nullptr)));
  EXPECT_EQ(0, user_.count(RS_MSG_FAILED));
  EXPECT_EQ("a", read("SRC/SUB/A.TXT"));
  EXPECT_FALSE(exists("SRC/TOP.TXT"));
  struct stat st {};
  ASSERT_EQ(0, ::stat(path("SRC").c_str(), &st));
  EXPECT_EQ(0750u, st.st_mode & 07777);
  EXPECT_EQ(1100000000, st.st_mtim.tv_sec);
  ASSERT_EQ(0, ::stat(path("SRC/SUB").c_str(), &st));
  EXPECT_EQ(0705u, st.st_mode & 07777);
  EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
}

// EXCLUDE.RESTORE statements keep the objects they name out of a
// restore; the others come back.
TEST_F(RpRestoreStandIn, RestoreExcludesKeepTheObjectsTheyNameOut) {
  start("txngrouplimit 10\n");
  makeTree();
  struct Case {
    const char* pattern;
    std::vector<std::string> restored;
  };
  const Case cases[] = {
      {"Q:\\SRC\\...\\*.BIN", {"EMPTY.TXT", "ONE.TXT", "SUB/SMALL.TXT"}},
      {"Q:\\SRC\\SUB\\*", {"EMPTY.TXT", "ONE.TXT", "BIG.BIN"}},
      {"Q:\\OTHER\\*", {"EMPTY.TXT", "ONE.TXT", "BIG.BIN", "SUB/MID.BIN", "SUB/SMALL.TXT"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ASSERT_EQ(0, optSetOptionByName(opt, c.pattern, "EXCLUDE.RESTORE", 1, 1, OPT_SRC_FILE));
    const std::string out = "OUT" + std::to_string(++n);
    ASSERT_EQ(0, ::mkdir(path(out).c_str(), 0755));
    user_ = User{};
    ASSERT_EQ(0, restore(request(u"\\SRC", std::u16string(u"\\" + std::u16string(out.begin(), out.end())).c_str())));
    for (const std::string& f : kFiles) {
      const bool wanted = std::find(c.restored.begin(), c.restored.end(), f) != c.restored.end();
      EXPECT_EQ(wanted, exists(out + "/" + f)) << f;
    }
    EXPECT_TRUE(exists(out + "/SUB")) << "the directory itself is not excluded";
    EXPECT_EQ(0, user_.count(RS_MSG_FAILED));
    mxRemoveIEEntries(mxGetIEListSet(opt), 4095, IE_SRC_OPTFILE);
    mxGetIEListSet(opt)->restoreExclude = 0;
  }
}

}  // namespace

namespace {

// The directory passes ask for single directories, but their names go to
// the server as patterns: the file-space root's empty high-level name
// matches every directory and a "?" in a directory's own name matches its
// siblings. Only the directory asked for comes back: a restore in place of
// one directory recreates no other directory the user removed.
TEST_F(RpRestoreStandIn, DirectoryAndRootQueriesKeepOnlyTheDirectoryAskedFor) {
  start("txngrouplimit 10\n");
  for (const char* d : {"SRC", "SRC/SUB", "OTHER", "OTHER/DEEP", "D?", "D?/IN", "DX"})
    ASSERT_EQ(0, ::mkdir(path(d).c_str(), 0755)) << d;
  write("SRC/SUB/A.TXT", "a");
  write("D?/IN/F.TXT", "f");
  write("DX/G.TXT", "g");
  backup(u"", u"\\");
  for (const char16_t* d : {u"\\SRC", u"\\OTHER", u"\\D?", u"\\DX"}) backup(u"", d);
  backup(u"\\SRC", u"\\SUB");
  backup(u"\\OTHER", u"\\DEEP");
  backup(u"\\D?", u"\\IN");
  backup(u"\\SRC\\SUB", u"\\A.TXT");
  backup(u"\\D?\\IN", u"\\F.TXT");
  backup(u"\\DX", u"\\G.TXT");
  for (const std::string& n : names("")) ASSERT_EQ(0u, host::fileSystem().removeTree(path(n), nullptr)) << n;

  struct Case {
    const char16_t* selection;
    std::vector<std::string> top;  // what the drive holds afterwards
    const char* file;
  } cases[] = {
      {u"\\SRC\\SUB", {"SRC"}, "SRC/SUB/A.TXT"},
      {u"\\D?\\IN", {"D?", "SRC"}, "D?/IN/F.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file));
    user_ = User{};
    ASSERT_EQ(0, restore(request(c.selection, nullptr)));
    EXPECT_EQ(0, user_.count(RS_MSG_FAILED)) << ::testing::PrintToString(user_.failed) << ::testing::PrintToString(user_.msgs);
    EXPECT_TRUE(exists(c.file));
    EXPECT_EQ(c.top, names(""));
  }
  EXPECT_EQ(std::vector<std::string>{"SUB"}, names("SRC"));
  EXPECT_EQ(std::vector<std::string>{"IN"}, names("D?"));
}

}  // namespace

// No-query restores against the stand-in over TCP: the options block laid
// out by hand; a subtree with and without subdirectories, in place and to
// another destination under each path-keeping mode, byte-identical with
// its times and modes; a connection dropped mid-stream, re-opened and sent
// again with restart, with nothing before the restart item written twice
// (the server streaming again from that object or from the start); a
// restartable restore taken up from the restart list; the end signal sent
// only to a server with function 21; a stream split over two sessions
// through the restore controller, a consumer per share and one end
// signal; the per-object outcomes the server's end reasons give; names of
// the server that would leave the destination.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cache/subfile/subfile_restore_list.h"
#include "cache/subfile/temp_dir_name.h"
#include "common/util/linked_list.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/xattr_names.h"
#include "options/opt_struct.h"
#include "common/nls/msg_repository.h"
#include "restore/control/noquery_restore.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/control/restore_processing.h"
#include "restore/control/restore_run.h"
#include "restore/kinds/sysobj_list.h"
#include "restore/list/restart_list.h"
#include "restore/list/restore_spec.h"
#include "restore/write/rc_write.h"
#include "restore/writer_modes.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"
#include "fileio/names/operand_parse.h"
#include "restore/standin_backup.h"
#include "standin_server/standin_fixture.h"
#include "comm/crypt/crypt_keyring.h"
#include "support/faulty_file_system.h"
#include "support/pseudo_random.h"
#include "support/thread_manager_env.h"
#include "support/temp_dir.h"

namespace {

// What the status callback was told: (type, result) in order, and the
// destination names of the restored objects and of the failed ones.
struct Told {
  std::vector<std::pair<int, int>> msgs;
  std::vector<std::u16string> restored, failed, texts;
  // The names the file-exists question was asked about, in order, and the
  // answers to give by name (go on for a name not there).
  std::vector<std::u16string> asked;
  std::map<std::u16string, int> answers;
  int count(int type, int result = -1) const {
    int n = 0;
    for (auto& m : msgs) n += m.first == type && (result == -1 || m.second == result);
    return n;
  }
};
Told* gTold = nullptr;
std::mutex gToldLock;  // consumers of a controller report from their threads

std::u16string destName(const RestStatusInfo* info) {
  if (info == nullptr || info->destSpec == nullptr) return u"";
  return std::u16string(info->destSpec->hl ? info->destSpec->hl : u"") + (info->destSpec->ll ? info->destSpec->ll : u"");
}

int told(int type, RestStatusInfo* info, void*, int result, uint32_t, uint32_t, double, int) {
  std::lock_guard<std::mutex> g(gToldLock);
  gTold->msgs.emplace_back(type, result);
  if (type == RS_MSG_RESTORED) gTold->restored.push_back(destName(info));
  if (type == RS_MSG_FAILED) gTold->failed.push_back(destName(info));
  if (type == RS_MSG_TEXT)
    gTold->texts.push_back(info != nullptr && info->objectText != nullptr ? info->objectText : u"");
  if (type == RS_MSG_FILE_EXISTS) {
    const std::u16string name = destName(info);
    gTold->asked.push_back(name);
    const auto a = gTold->answers.find(name);
    if (a != gTold->answers.end()) return a->second;
  }
  return RS_ANSWER_GO_ON;
}


std::string content(size_t n, int seed) { return qeltest::pseudoRandomBytes(n, static_cast<uint32_t>(seed)); }

class NqrStandIn : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    volumes_.clear();
    volumes_.setDrive(u'Q', files_.path());
    host::setVolumes(&volumes_);
    gTold = &told_;
  }
  void TearDown() override {
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    for (RestoreSpec* s : specs_) rsFreeSpecExtras(s);
    host::setVolumes(nullptr);
    gTold = nullptr;
    StandInTest::TearDown();
  }
  // A fresh server (its state and the drive's files gone) with the
  // configuration, signed on with Q: registered.
  void start(const std::string& extra = "") {
    if (server != nullptr) server->stop();
    if (sess != nullptr) sessRelease(&sess);
    for (const std::string& d : {files_.path(), dir.path()})
      for (const auto& e : std::filesystem::directory_iterator(d)) std::filesystem::remove_all(e.path());
    configure("node NODE1 secret\n" + extra);
    startServer();
    // A dropped session is opened again at once.
    opt->v.commrestartduration = 1;
    opt->v.commrestartinterval = 0;
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    fsID_ = addFileSpace(u"Q:", u'\\');
    ASSERT_NE(0u, fsID_);
  }
  std::string path(const std::string& rel) const { return files_.path() + "/" + rel; }
  void write(const std::string& rel, const std::string& data) { std::ofstream(path(rel), std::ios::binary) << data; }
  std::string read(const std::string& rel) const { return qeltest::contentsOf(path(rel)); }
  bool exists(const std::string& rel) const { return qeltest::isThere(path(rel)); }
  std::vector<std::string> names(const std::string& rel) const { return qeltest::namesIn(path(rel)); }
  void backup(const std::u16string& hl, const std::u16string& ll, const std::u16string& serverHl = u"",
              const std::u16string& serverLl = u"") {
    qeltest::backupAsTheBackupDoes(sess, fsID_, u"Q:", hl, ll, serverHl, serverLl,
                                   [this](const std::string& v) { return sendVerb(v); });
  }
  // SRC with files, an empty one and a subdirectory, backed up.
  void makeTree() {
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir(path("SRC/SUB").c_str(), 0750));
    write("SRC/EMPTY.TXT", "");
    write("SRC/ONE.TXT", "1");
    write("SRC/BIG.BIN", content(200000, 1));
    write("SRC/SUB/MID.BIN", content(40000, 2));
    write("SRC/SUB/SMALL.TXT", "small file\n");
    ASSERT_EQ(0, ::chmod(path("SRC/ONE.TXT").c_str(), 0640));
    backup(u"\\SRC", u"\\SUB");
    for (const char16_t* ll : {u"\\EMPTY.TXT", u"\\ONE.TXT", u"\\BIG.BIN"}) backup(u"\\SRC", ll);
    for (const char16_t* ll : {u"\\MID.BIN", u"\\SMALL.TXT"}) backup(u"\\SRC\\SUB", ll);
  }
  // Files only, stored in this order.
  void makeFlat(size_t n) {
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    for (size_t i = 0; i < n; ++i) {
      const std::string f = "F" + std::to_string(i) + ".BIN";
      write("SRC/" + f, content(1000 + i * 30000, static_cast<int>(i)));
      backup(u"\\SRC", u"\\" + std::u16string(f.begin(), f.end()));
    }
  }
  // A no-query request of Q:\SRC\* (with subdirectories unless told), to
  // destHl (null: in place), on a fresh restore object.
  RestoreSpec* request(const qsChar* destHl, uint32_t preserve = RS_PRESERVE_PARTIAL, bool subDirs = true) {
    RestoreSpec* s = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"Q:", u"\\SRC", u"\\*");
    fileSpec* dest = destHl != nullptr ? fmNewFileSpec(u"Q:", destHl, u"") : nullptr;
    EXPECT_EQ(rsInitSpec(s, sess, src, dest, RS_FUNC_RESTORE, 1), 0);
    fmDeleteFileSpec(src);
    if (dest != nullptr) fmDeleteFileSpec(dest);
    EXPECT_EQ(rsSetSpecType(s, subDirs ? RS_SEL_DIR_TREE : RS_SEL_DIR_FILES), 0);
    s->noQuery = 1;
    s->preservePath = preserve;
    specs_.push_back(s);
    newObject();
    return s;
  }
  void newObject() {
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    obj_ = rsNewRestObj(sess, RP_TYPE_NO_QUERY, told, nullptr);
    obj_->globalData = &global_;
  }
  int restore(RestoreSpec* s) { return rpRunRestoreSteps(obj_, s); }
  // The file came back with its bytes, time and mode.
  void same(const std::string& from, const std::string& to) {
    SCOPED_TRACE(from + " -> " + to);
    ASSERT_TRUE(exists(to));
    EXPECT_EQ(read(from), read(to));
    struct stat a {}, b {};
    ASSERT_EQ(0, ::stat(path(from).c_str(), &a));
    ASSERT_EQ(0, ::stat(path(to).c_str(), &b));
    EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec);
    EXPECT_EQ(a.st_mode, b.st_mode);
  }
  int restoredCount(const std::u16string& name) const {
    return static_cast<int>(std::count(told_.restored.begin(), told_.restored.end(), name));
  }

  qeltest::TempDir files_;
  host::VolumeTable volumes_;
  uint32_t fsID_ = 0;
  Told told_;
  DccRestoreGlobalData global_;
  RestObj* obj_ = nullptr;
  std::vector<RestoreSpec*> specs_;
};

// The options block, laid out by hand: three bytes, the source name
// {"fs"} and the path inside the file space after the volume's root "Q:\"
// (UTF-16LE with its terminator) behind its byte length, the destination
// likewise (none: 0), restoreIfNewer, and the subfile working directory's bytes and the first
// byte of its terminator behind their count (none: 0).
TEST_F(NqrStandIn, TheOptionsBlockIsLaidOutFieldByField) {
  start();
  const std::string src = std::string("{\0\"\0Q\0:\0\"\0}\0S\0R\0C\0\\\0*\0\0\0", 24);
  const std::string dst = std::string("Q\0:\0\\\0O\0U\0T\0\\\0\0\0", 16);
  const std::string sub = std::string("\\\0~\0q\0N\0\0", 9);  // "\~qN" and one byte of its terminator
  struct Case {
    const char* what;
    const qsChar* dest;
    uint32_t preserve;
    bool subDirs;
    uint8_t replace;
    uint32_t newer;
    const qsChar* subPath;
    std::string bytes;
  } cases[] = {
      {"in place", nullptr, RS_PRESERVE_PARTIAL, true, RS_REPLACE_PROMPT, 0, nullptr,
       std::string("\x01\x01\x01\x00\x18", 5) + src + std::string("\x00\x00" "\x00" "\x00\x00", 5)},
      {"elsewhere, complete, no subdirectories, newer only, a working directory", u"\\OUT", RS_PRESERVE_COMPLETE,
       false, RS_REPLACE_YES, 1, u"\\~qN",
       std::string("\x02\x02\x02\x00\x18", 5) + src + std::string("\x00\x10", 2) + dst + std::string("\x01\x00\x09", 3) +
           sub},
      {"no base, replace all", u"\\OUT", RS_PRESERVE_NO_BASE, true, RS_REPLACE_ALL, 0, nullptr,
       std::string("\x03\x04\x01\x00\x18", 5) + src + std::string("\x00\x10", 2) + dst + std::string("\x00\x00\x00", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestoreSpec* s = request(c.dest, c.preserve, c.subDirs);
    s->restoreIfNewer = c.newer;
    global_.replaceFile = c.replace;
    std::vector<qsChar> subPath(64, 0);
    if (c.subPath != nullptr) std::copy(c.subPath, c.subPath + std::char_traits<char16_t>::length(c.subPath), subPath.begin());
    obj_->dcSubPathName = subPath.data();
    std::vector<uint8_t> out(NQR_OPTIONS_INFO_MAX);
    uint32_t size = 0;
    ASSERT_EQ(0, buildOptionsInfo(obj_, s, out.data(), static_cast<uint32_t>(out.size()), &size));
    EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char*>(out.data()), size));
    obj_->dcSubPathName = nullptr;
  }
}

// The path inside the file space of each form of name.
TEST_F(NqrStandIn, ThePathInsideTheFileSpaceOfEachFormOfName) {
  struct Case {
    std::u16string name, fs, inside;
  } cases[] = {
      {u"Q:\\SRC\\*", u"Q:", u"SRC\\*"},
      {u"Q:\\", u"Q:", u""},
      {u"\\\\host\\share\\dir\\f", u"\\\\host\\share", u"dir\\f"},
      {u"\\\\host\\share\\", u"\\\\host\\share", u""},
      {u"\\\\host\\share", u"\\\\host\\share", u""},
      {u"X\\SystemState\\NULL\\System State\\a", u"X", u"System State\\a"},
      {u"", u"Q:", u""},
      {u"Z:\\nowhere\\f", u"Z:", u"Z:\\nowhere\\f"},  // no volume holds it: the whole name
  };
  for (const Case& c : cases) EXPECT_EQ(c.inside, nqrPathInsideFs(c.name, c.fs)) << std::string(c.name.begin(), c.name.end());
}

// A subtree with its subdirectories to another destination under each
// path-keeping mode, and in place over an older copy.
TEST_F(NqrStandIn, ASubtreeComesBackByteIdenticalUnderEachPathMode) {
  start("txngrouplimit 3\n");
  makeTree();
  const std::vector<std::string> files{"EMPTY.TXT", "ONE.TXT", "BIG.BIN", "SUB/MID.BIN", "SUB/SMALL.TXT"};
  struct Case {
    const char* what;
    uint32_t preserve;
    std::string prefix;  // where SRC's contents land below OUT
  } cases[] = {
      {"partial", RS_PRESERVE_PARTIAL, "OUT1/"},
      {"complete", RS_PRESERVE_COMPLETE, "OUT2/SRC/"},
      {"no base", RS_PRESERVE_NO_BASE, "OUT3/"},
  };
  int n = 0;
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    const std::string out = "OUT" + std::to_string(++n);
    const std::string prefix = out + c.prefix.substr(c.prefix.find('/'));
    ASSERT_EQ(0, ::mkdir(path(out).c_str(), 0755));
    told_ = Told{};
    const std::u16string dest = u"\\" + std::u16string(out.begin(), out.end());
    ASSERT_EQ(0, restore(request(dest.c_str(), c.preserve)));
    if (c.preserve == RS_PRESERVE_NO_BASE) {
      // The first level below the selection goes too.
      same("SRC/ONE.TXT", prefix + "ONE.TXT");
      same("SRC/SUB/MID.BIN", prefix + "MID.BIN");
      continue;
    }
    for (const std::string& f : files) same("SRC/" + f, prefix + f);
    struct stat d {};
    ASSERT_EQ(0, ::stat(path(prefix + "SUB").c_str(), &d));
    EXPECT_EQ(0750u, d.st_mode & 07777u);
    EXPECT_EQ(0, told_.count(RS_MSG_FAILED));
    EXPECT_EQ(6, told_.count(RS_MSG_RESTORED));
  }
  // In place: an edited file gets its stored bytes back, a new one stays.
  write("SRC/BIG.BIN", "edited");
  write("SRC/NEW.TXT", "new");
  global_.replaceFile = RS_REPLACE_YES;
  global_.openKind = RS_OPEN_OVERWRITE;
  told_ = Told{};
  ASSERT_EQ(0, restore(request(nullptr)));
  EXPECT_EQ(content(200000, 1), read("SRC/BIG.BIN"));
  EXPECT_EQ("new", read("SRC/NEW.TXT"));
  EXPECT_EQ(0, told_.count(RS_MSG_FAILED));
  const qelserver::ServerCounts counts = stopServer();
  EXPECT_EQ(7, counts.nqrRequests);
  EXPECT_EQ(0, counts.retrieves) << "no inventory listed, nothing retrieved by id";
}

// A backup set restored without query: each request goes as an
// object-set request (the last flagged) and the set's entries come back
// byte-identical with their metadata under the first request's
// destination; a system object among them is not written as a file. A
// set that selects nothing gives 2 and writes nothing.
TEST_F(NqrStandIn, ABackupSetIsRestoredFromItsEntries) {
  start();
  makeTree();
  write("SRC/SYSTEM.DAT", "a system object");
  qeltest::backupAsTheBackupDoes(sess, fsID_, u"Q:", u"\\SRC", u"\\SYSTEM.DAT", u"", u"",
                                 [this](const std::string& v) { return sendVerb(v); }, 8);
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  auto objectSet = [&](const std::vector<RestoreSpec*>& requests) {
    qsLinkedList* list = qsListCreate(nullptr, 0);
    for (RestoreSpec* r : requests) {
      r->func = RS_FUNC_OBJSET_NQR;
      fmSetFsID(r->srcSpec, fsID_);  // the backup set's tree names it
      EXPECT_EQ(0, rpSetupRestSpec(obj_, r));
      fmSetFs(r->srcSpec, u"Q:");  // as the set names its file space
      list->addLast(list, r);
    }
    const int rc = rpObjSetNoQueryRestore(obj_, list, 1);
    qsListDestroy(list);
    return rc;
  };
  RestoreSpec* whole = request(u"\\OUT");
  RestoreSpec* none = request(u"\\OUT");
  fmSetHl(none->srcSpec, u"\\NONE");
  told_ = Told{};
  ASSERT_EQ(0, objectSet({whole, none}));
  for (const std::string f : {"EMPTY.TXT", "ONE.TXT", "BIG.BIN", "SUB/MID.BIN", "SUB/SMALL.TXT"})
    same("SRC/" + f, "OUT/" + f);
  struct stat d {};
  ASSERT_EQ(0, ::stat(path("OUT/SUB").c_str(), &d));
  EXPECT_EQ(0750u, d.st_mode & 07777u);
  EXPECT_FALSE(exists("OUT/SYSTEM.DAT"));
  EXPECT_EQ(0, told_.count(RS_MSG_FAILED));
  EXPECT_EQ(1, told_.count(RS_MSG_FINISHED, 0));

  std::filesystem::remove_all(path("OUT"));
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  none = request(u"\\OUT");
  fmSetHl(none->srcSpec, u"\\NONE");
  EXPECT_EQ(RC_NOT_FOUND, objectSet({none}));
  EXPECT_TRUE(names("OUT").empty());
}

// A backup set's VSS component goes to the system-object list (the
// requestor made, the component registered); the VSS restore of its file
// space starts once, when the first data of that file space comes; the
// component's post-restore step runs after the stream. The VSS layer is
// the fakes.
std::vector<std::string> gVssCalls;
int gVssPostRestoreRc = 0;
rsSysObjServices vssFakes() {
  rsSysObjServices f;
  f.vssInitRequestor = [](int, void** r) {
    static int requestor;
    *r = &requestor;
    gVssCalls.push_back("initRequestor");
    return 0;
  };
  f.vssCreateRestRequestStr = [](const qsChar*, const qsChar*, const qsChar*, uint32_t, uint32_t, uint32_t, uint32_t,
                                 std::string* out) {
    *out = "request";
    return 0;
  };
  f.vssParseCompGroupName = [](const qsChar*, const qsChar*, const qsChar* ll, rsVssComponent* c) {
    c->name = ll != nullptr ? ll : u"";
    c->flags = 0x10;  // a legacy writer's component
    c->id = 1;
    return 0;
  };
  f.vssRegisterComponent = [](void*, const rsVssComponent* c, int* already) {
    gVssCalls.push_back("register " + std::string(c->name.begin(), c->name.end()));
    *already = 0;
    return 0;
  };
  f.vssRestoreXmlFromLocal = [](void*, const std::string&, const qsChar*) {
    gVssCalls.push_back("xml");
    return 0;
  };
  f.vssInitRestore = [](void*, const qsChar*, int, int) {
    gVssCalls.push_back("initRestore");
    return 0;
  };
  f.verifyWritersOkForRestore = [](void*) {
    gVssCalls.push_back("verifyWriters");
    return 0;
  };
  f.vssPreRestore = [](void*) {
    gVssCalls.push_back("preRestore");
    return 0;
  };
  f.handleLegacyRestore = [](RestObj*, RestoreSpec*) {
    gVssCalls.push_back("legacy");
    return 0;
  };
  f.vssPostRestore = [](void*, int) {
    gVssCalls.push_back("postRestore");
    return gVssPostRestoreRc;
  };
  f.psDeleteVssSnapshot = [](void*) {
    gVssCalls.push_back("deleteSnapshot");
    return 0;
  };
  return f;
}

TEST_F(NqrStandIn, ABackupSetsVssComponentIsRestoredThroughTheSystemObjectList) {
  // The VSS layer's post-restore answer: 4607 is a notice (message 1674
  // shown, the restore good), any other failure is the restore's result.
  const struct {
    int postRestore, result;
    bool notice;
  } cases[] = {{0, 0, false}, {4607, 0, true}, {5, 5, false}};
  // The message texts the build made.
  const char* built = std::getenv("QEL_BUILD_DIR");
  const std::string texts =
      (built != nullptr ? std::string(built) : std::filesystem::current_path().string()) + "/generated";
  ASSERT_EQ(0, nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, texts.c_str(), nullptr)) << texts;
  struct Closing {
    ~Closing() {
      nlCloseRepositories();
      nlCacheFlush();
    }
  } closing;
  for (const auto& k : cases) {
    SCOPED_TRACE("post-restore answers " + std::to_string(k.postRestore));
    start();
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    write("SRC/COMP", "a component");
    qeltest::backupAsTheBackupDoes(sess, fsID_, u"Q:", u"\\SRC", u"\\COMP", u"", u"",
                                   [this](const std::string& v) { return sendVerb(v); }, 20);
    for (const char* f : {"A.TXT", "B.TXT"}) {
      write(std::string("SRC/") + f, f);
      backup(u"\\SRC", u"\\" + std::u16string(f, f + 5));
    }
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    gVssCalls.clear();
    gVssPostRestoreRc = k.postRestore;
    told_ = Told{};
    rsRegisterSysObjServices(vssFakes());
    DccSystemObjectList objects;
    RestoreSpec* r = request(u"\\OUT");
    r->func = RS_FUNC_OBJSET_NQR;
    fmSetFsID(r->srcSpec, fsID_);
    ASSERT_EQ(0, rpSetupRestSpec(obj_, r));
    fmSetFs(r->srcSpec, u"Q:");
    obj_->sysObjList = &objects;
    qsLinkedList* list = qsListCreate(nullptr, 0);
    list->addLast(list, r);
    EXPECT_EQ(k.result, rpObjSetNoQueryRestore(obj_, list, 1));
    qsListDestroy(list);
    obj_->sysObjList = nullptr;
    rsResetSysObjServices();
    EXPECT_EQ((std::vector<std::string>{"initRequestor", "register \\COMP", "xml", "initRestore", "verifyWriters",
                                        "preRestore", "legacy", "postRestore", "deleteSnapshot"}),
              gVssCalls);
    EXPECT_EQ(nullptr, objects.requestor()) << "the requestor is let go with its snapshot";
    EXPECT_EQ(1u, objects.count());
    ASSERT_EQ(k.notice ? 1u : 0u, told_.texts.size());
    if (k.notice) {
      EXPECT_NE(std::u16string::npos, told_.texts[0].find(u"4607"));
    }
    same("SRC/A.TXT", "OUT/A.TXT");
    same("SRC/B.TXT", "OUT/B.TXT");
    EXPECT_FALSE(exists("OUT/COMP")) << "a component is not written as a file";
  }
}

TEST_F(NqrStandIn, WithoutSubdirectoriesOnlyTheDirectorysOwnFilesCome) {
  start();
  makeTree();
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  ASSERT_EQ(0, restore(request(u"\\OUT", RS_PRESERVE_PARTIAL, false)));
  for (const std::string f : {"EMPTY.TXT", "ONE.TXT", "BIG.BIN"}) same("SRC/" + f, "OUT/" + f);
  EXPECT_FALSE(exists("OUT/SUB/MID.BIN"));
  EXPECT_FALSE(exists("OUT/SUB/SMALL.TXT"));
}

// The stand-in drops the connection once two objects went out whole (the
// third's header sent): the client re-opens, sends the request again with
// restart and completes; every object is restored exactly once, whether
// the server streams again from the object in flight or from the start.
TEST_F(NqrStandIn, ABrokenStreamIsRestartedAndNothingBeforeTheRestartItemIsWrittenAgain) {
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const bool fromStart : {false, true}) {
    SCOPED_TRACE(std::string(fromStart ? "the server streams from the start" : "the server streams from the object in flight") +
                 ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    start(std::string("fault drop-after-objects 2 1\nfault data-verb-bytes 5000\n") +
          (fromStart ? "restart-from-start yes\n" : ""));
    makeFlat(5);
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    told_ = Told{};
    ASSERT_EQ(0, restore(request(u"\\OUT")));
    for (int i = 0; i < 5; ++i) {
      const std::string f = "F" + std::to_string(i) + ".BIN";
      same("SRC/" + f, "OUT/" + f);
      EXPECT_EQ(1, restoredCount(u"\\OUT\\" + std::u16string(f.begin(), f.end()))) << f;
    }
    EXPECT_EQ((std::vector<std::string>{"F0.BIN", "F1.BIN", "F2.BIN", "F3.BIN", "F4.BIN"}), names("OUT"));
    // The object in flight at the break comes again: nothing is told failed.
    EXPECT_EQ(0, told_.count(RS_MSG_FAILED));
    const qelserver::ServerCounts counts = stopServer();
    EXPECT_EQ(1, counts.dropped);
    EXPECT_EQ(1, counts.nqrRequests);
    EXPECT_EQ(1, counts.nqrRestarts);
  }
}

// A restore cut off without a re-open stays on the server's restart list;
// taken up again from it, it completes from the object it was working on.
// The end signal goes only to a server with function 21.
TEST_F(NqrStandIn, ARestartableRestoreIsTakenUpAgainAndTheEndSignalNeedsFunction21) {
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const bool f21 : {true, false}) {
    SCOPED_TRACE(std::string(f21 ? "with function 21" : "without function 21") + ", " +
                 qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    start(std::string("fault drop-after-objects 2 1\n") + (f21 ? "function 21 yes\n" : "function 21 no\n"));
    makeFlat(4);
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    opt->v.commrestartduration = 0;  // no re-open: the restore ends broken
    told_ = Told{};
    // The controller's subfile list and its working-directory name.
    dcListObj* subfiles = new_dcListObj();
    ASSERT_NE(subfiles, nullptr);
    std::vector<qsChar> workDir(NQR_RESTART_NAME_CHARS + 1, 0);
    RestoreSpec* first = request(u"\\OUT");
    obj_->dcList = subfiles;
    obj_->dcSubPathName = workDir.data();
    EXPECT_NE(0, restore(first));
    EXPECT_TRUE(exists("OUT/F0.BIN"));
    EXPECT_FALSE(exists("OUT/F3.BIN"));
    // The stream was cut short: the list keeps its working directory,
    // named for the no-query restore.
    const std::u16string named = workDir.data();
    EXPECT_TRUE(rcIsTempDirName(named.c_str())) << std::string(named.begin(), named.end());
    EXPECT_EQ(u'N', named.empty() ? 0 : named.back());
    EXPECT_EQ(1u, subfiles->keepFlag);
    obj_->dcList = nullptr;

    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    RestartList* list = new_RestartList();
    ASSERT_EQ(0, queryRestartList(sess, u"NODE1", nullptr, list));
    ASSERT_EQ(1, list->count(list));
    RestoreSpec* s = new_RestoreSpec(-1);
    specs_.push_back(s);
    ASSERT_EQ(0, rsInitSpec(s, sess, nullptr, nullptr, RS_FUNC_RESTORE, 1));
    // The node's file spaces as the restore parse sees them.
    psFsTable table{};
    table.load = [](void*, const qsChar*, void*) { return 0; };
    table.hasEntries = [](void*) { return true; };
    table.find = [](void*, const std::u16string& name, std::u16string* stored, uint32_t*, uint8_t*, qsChar*) {
      *stored = name;
      return true;
    };
    table.longestPrefix = [](void*, const std::u16string&) { return std::u16string(u"q:"); };
    std::vector<qsChar> broughtBack(NQR_RESTART_NAME_CHARS + 1, 0);
    ASSERT_EQ(0, rsSetupRestartSpec(sess, &global_, s, list->getEntry(list, 0), &table, broughtBack.data()));
    delete_RestartList(list);
    EXPECT_TRUE(named == broughtBack.data()) << "the working directory came back with the restartable restore";
    EXPECT_EQ(std::u16string(u"\\SRC"), std::u16string(s->srcSpec->hl));
    // The restart list names the file space by name only (this table
    // knows no id); the stand-in keeps it under the drive's name.
    EXPECT_EQ(0u, s->srcSpec->fsID);
    ASSERT_EQ(0, fmSetFs(s->srcSpec, u"Q:"));
    newObject();
    obj_->dcList = subfiles;
    obj_->dcSubPathName = broughtBack.data();
    ASSERT_EQ(0, restore(s));
    EXPECT_EQ(fsID_, s->srcSpec->fsID) << "its id, as the set-up resolved it";
    // The restart took the working directory up again; the whole restore
    // done, the list finished its work and the name is free.
    EXPECT_EQ(1u, subfiles->restartFlag);
    EXPECT_EQ(0u, subfiles->keepFlag);
    EXPECT_EQ(0, broughtBack[0]);
    obj_->dcList = nullptr;
    obj_->dcSubPathName = nullptr;
    delete_dcListObj(subfiles);
    for (int i = 0; i < 4; ++i) {
      const std::string f = "F" + std::to_string(i) + ".BIN";
      same("SRC/" + f, "OUT/" + f);
      EXPECT_EQ(1, restoredCount(u"\\OUT\\" + std::u16string(f.begin(), f.end()))) << f;
    }
    const qelserver::ServerCounts counts = stopServer();
    EXPECT_EQ(1, counts.nqrRestarts);
    EXPECT_EQ(f21 ? 1 : 0, counts.nqrEndSignals);
  }
}

// What the server's end reason of one object (the second in the stream)
// does: the object is reported (once) and the stream goes on, unless the
// reason refuses the restore as a whole, which ends it.
TEST_F(NqrStandIn, TheServersEndReasonsOfAnObjectAreTriaged) {
  struct Case {
    int reason;
    int rc;             // the restore's result
    int msg, msgRc;     // what the object was reported with (0: nothing)
    bool restAfter;     // the objects after it are restored
  } cases[] = {
      {40, 0, NQR_MSG_DATA_SKIPPED, 40, true},  // data skipped
      {196, 0, RS_MSG_FAILED, 196, true},        // reported, go on
      {159, 0, RS_MSG_FAILED, 159, true},        // skipped object
      {104, 0, RS_MSG_FAILED, 104, true},        // the object is not there: reported, go on
      {131, 0, RS_MSG_FAILED, 131, true},        // the server's store failed for it
      {5, 0, RS_MSG_FAILED, 5, true},            // no data for an object that has some
      {200, 0, RS_MSG_FAILED, 200, true},        // a reason the client does not know: the object's
      {3, 3, RS_MSG_FAILED, 3, false},            // the restore as a whole refused: the end, the object in hand told
  };
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.reason) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    start("fault end-object " + std::to_string(c.reason) + " 2\n");
    makeFlat(4);
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    told_ = Told{};
    EXPECT_EQ(c.rc, restore(request(u"\\OUT")));
    same("SRC/F0.BIN", "OUT/F0.BIN");
    EXPECT_FALSE(exists("OUT/F1.BIN")) << "nothing of the object is left";
    EXPECT_EQ(c.restAfter, exists("OUT/F2.BIN"));
    EXPECT_EQ(c.restAfter, exists("OUT/F3.BIN"));
    if (c.restAfter) same("SRC/F3.BIN", "OUT/F3.BIN");
    if (c.msg != 0) {
      EXPECT_EQ(1, told_.count(c.msg, c.msgRc));
    }
    EXPECT_EQ(c.msg == RS_MSG_FAILED ? 1 : 0, told_.count(RS_MSG_FAILED));
    EXPECT_EQ(c.restAfter ? 3 : 1, told_.count(RS_MSG_RESTORED));
    stopServer();
  }
}

// A file whose data the disk refuses part-way (its first write, or every
// one) is reported failed once, is not reported restored and leaves no
// name, and the stream goes on with the others.
TEST_F(NqrStandIn, AFileTheDiskRefusesIsReportedOnceAndNotRestored) {
  for (const bool always : {false, true})
  for (const int writers : qeltest::kRestoreWriterModes) {
    SCOPED_TRACE(std::string(always ? "every write" : "the first write") + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    start();
    makeFlat(4);
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    told_ = Told{};
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      if (always) faulty.failFrom(qeltest::FsOp::kWrite, 1, host::kErrIoDevice, "/OUT/.F2.BIN.");
      else faulty.failCall(qeltest::FsOp::kWrite, 1, host::kErrIoDevice, "/OUT/.F2.BIN.");
      rc = restore(request(u"\\OUT"));
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::vector<std::u16string>{u"\\OUT\\F2.BIN"}, told_.failed);
    EXPECT_EQ(1, told_.count(RS_MSG_FAILED, 164));
    EXPECT_EQ(0, restoredCount(u"\\OUT\\F2.BIN"));
    EXPECT_EQ(3, told_.count(RS_MSG_RESTORED));
    for (const char* f : {"F0.BIN", "F1.BIN", "F3.BIN"}) same(std::string("SRC/") + f, std::string("OUT/") + f);
    EXPECT_EQ((std::vector<std::string>{"F0.BIN", "F1.BIN", "F3.BIN"}), names("OUT"));
    stopServer();
  }
}

// A file that cannot be finished once its data is in (its times or its
// attribute word cannot be set, the disk faults writing the times, its
// name is refused) is reported failed once with the code, is not
// reported restored and leaves nothing under any name, and the stream
// goes on with the others.
TEST_F(NqrStandIn, AFileThatCannotBeFinishedIsReportedOnceAndNotRestored) {
  constexpr uint32_t kWriteFault = 29;  // the disk's: the file layer's code for it is 165
  struct Case {
    const char* what;
    qeltest::FsOp op;
    uint32_t err;
    int rc;  // what it is reported with
  };
  const Case cases[] = {
      {"the times cannot be set", qeltest::FsOp::kChange, host::kErrIoDevice, 164},
      {"the times cannot be written", qeltest::FsOp::kChange, kWriteFault, RC_WRITE_FAILED},
      {"the attribute word cannot be set", qeltest::FsOp::kXattr, host::kErrIoDevice, 164},
      {"the name is refused", qeltest::FsOp::kRename, host::kErrAccessDenied, RC_ACCESS_DENIED},
  };
  std::string hidden(4, '\0');
  putU32LE(hidden.data(), 0x22);  // hidden, archive: a word the file keeps in an attribute
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    start();
    ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
    for (int i = 0; i < 4; ++i) {
      const std::string f = "F" + std::to_string(i) + ".BIN";
      write("SRC/" + f, content(1000 + static_cast<size_t>(i) * 30000, i));
      ASSERT_EQ(0u, host::fileSystem().setXattr(path("SRC/" + f), host::kXattrAttrib, hidden));
      backup(u"\\SRC", u"\\" + std::u16string(f.begin(), f.end()));
    }
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    told_ = Told{};
    int rc = 0;
    {
      qeltest::FaultyFileSystem faulty;
      // F1's own calls under its temporary name; a rename is matched by
      // its target.
      faulty.failFrom(c.op, 1, c.err, c.op == qeltest::FsOp::kRename ? "/OUT/F1.BIN" : "/OUT/.F1.BIN.");
      rc = restore(request(u"\\OUT"));
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(std::vector<std::u16string>{u"\\OUT\\F1.BIN"}, told_.failed);
    EXPECT_EQ(1, told_.count(RS_MSG_FAILED, c.rc));
    EXPECT_EQ(0, restoredCount(u"\\OUT\\F1.BIN"));
    EXPECT_EQ(3, told_.count(RS_MSG_RESTORED));
    for (const char* f : {"F0.BIN", "F2.BIN", "F3.BIN"})
      EXPECT_TRUE(read(std::string("SRC/") + f) == read(std::string("OUT/") + f)) << f;
    EXPECT_EQ((std::vector<std::string>{"F0.BIN", "F2.BIN", "F3.BIN"}), names("OUT"));
    stopServer();
  }
}

// Restored only where newer, over a destination whose F1 and F3 are newer
// than their backups (each told skipped, a question the user may answer
// with stop) and whose F0 and F2 are older (each asked whether to
// replace): the questions come in the stream's order, and a stop answered
// at F1 ends the restore with F0 replaced and nothing asked after it.
TEST_F(NqrStandIn, TheQuestionsOfARestoreOnlyWhereNewerComeInTheStreamsOrder) {
  struct Case {
    const char* what;
    int atF1;                             // the answer to F1's question
    std::vector<std::u16string> asked;    // the questions, in order
    std::vector<bool> replaced;           // F0 to F3
    int rc;
  };
  const std::vector<std::u16string> all{u"\\OUT\\F0.BIN", u"\\OUT\\F1.BIN", u"\\OUT\\F2.BIN", u"\\OUT\\F3.BIN"};
  const Case cases[] = {
      {"every question answered", RS_ANSWER_GO_ON, all, {true, false, true, false}, 0},
      {"stop at F1", RS_ANSWER_STOP, {all[0], all[1]}, {true, false, false, false}, RS_ANSWER_STOP},
  };
  for (const int writers : qeltest::kRestoreWriterModes)
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + qeltest::writerModeName(writers));
    qeltest::WritersOn mode(writers);
    start();
    makeFlat(4);
    ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
    for (int i = 0; i < 4; ++i) {
      const std::string f = "OUT/F" + std::to_string(i) + ".BIN";
      write(f, "old");
      // Older than the backups, or a day newer.
      const auto now = std::filesystem::file_time_type::clock::now();
      const std::filesystem::file_time_type t = i % 2 == 0 ? now - std::chrono::hours(24 * 3650) : now + std::chrono::hours(24);
      std::filesystem::last_write_time(path(f), t);
    }
    told_ = Told{};
    told_.answers = {{all[0], RS_ANSWER_REPLACE}, {all[1], c.atF1}, {all[2], RS_ANSWER_REPLACE}};
    global_.replaceFile = RS_REPLACE_PROMPT;
    global_.openKind = RS_OPEN_CREATE;
    RestoreSpec* s = request(u"\\OUT");
    s->restoreIfNewer = 1;
    EXPECT_EQ(c.rc, restore(s));
    EXPECT_EQ(c.asked, told_.asked);
    for (int i = 0; i < 4; ++i) {
      const std::string f = "F" + std::to_string(i) + ".BIN";
      SCOPED_TRACE(f);
      if (c.replaced[i]) {
        same("SRC/" + f, "OUT/" + f);
      } else {
        EXPECT_EQ("old", read("OUT/" + f));
      }
    }
    EXPECT_EQ((std::vector<std::string>{"F0.BIN", "F1.BIN", "F2.BIN", "F3.BIN"}), names("OUT"));
    stopServer();
  }
  global_.replaceFile = RS_REPLACE_YES;
}

// Names of a hostile server: each would leave the destination; each is
// reported with 935 and its data skipped, and the stream goes on.
TEST_F(NqrStandIn, ServerNamesThatWouldLeaveTheDestinationAreRefusedAndTheStreamGoesOn) {
  start();
  ASSERT_EQ(0, ::mkdir(path("SRC").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  write("SRC/PLAIN.TXT", "plain");
  backup(u"\\SRC", u"\\PLAIN.TXT");
  const std::vector<std::pair<std::u16string, std::u16string>> hostile = {
      {u"\\SRC\\..\\..", u"\\UP1.TXT"},
      {u"\\SRC\\.", u"\\DOT.TXT"},
      {u"\\SRC\\A/..\\..", u"\\SLASH.TXT"},
      {u"\\SRC\\\\", u"\\EMPTY.TXT"},
  };
  for (const auto& [hl, ll] : hostile) backup(u"\\SRC", u"\\PLAIN.TXT", hl, ll);
  write("SRC/LAST.TXT", "last");
  backup(u"\\SRC", u"\\LAST.TXT");
  ASSERT_EQ(0, restore(request(u"\\OUT")));
  EXPECT_EQ("plain", read("OUT/PLAIN.TXT"));
  EXPECT_EQ("last", read("OUT/LAST.TXT"));
  EXPECT_EQ((std::vector<std::string>{"LAST.TXT", "PLAIN.TXT"}), names("OUT"));
  EXPECT_EQ((std::vector<std::string>{"OUT", "SRC"}), names(""));
  EXPECT_EQ(static_cast<int>(hostile.size()), told_.count(RS_MSG_FAILED, RC_INVALID_NAME));
}

// A server that splits the stream over two sessions: the restore
// controller's monitor starts a second consumer for the share the
// RestoreObjectInfo announced, each consumer writes its share, and the end
// signal goes once for the whole restore. The server names the session the
// restore came on first (a report of no further paths), or sends only the
// report of the further ones: its shares are not lost either way.
class NqrSplitStandIn : public NqrStandIn, public ::testing::WithParamInterface<const char*> {};

TEST_P(NqrSplitStandIn, ARestoreSplitOverSessionsIsWrittenByAConsumerPerShareAndEndedOnce) {
  start(std::string("function 21 yes\nfunction 23 yes\nrestoresessions 2\nrestoreinfo ") + GetParam() + "\n");
  makeFlat(6);
  ASSERT_EQ(0, ::mkdir(path("OUT").c_str(), 0755));
  opt->v.resourceutilization = 2;
  keyInitGlobalKeyRing();
  {
    qeltest::ThreadManagerEnv threads;
    ASSERT_TRUE(threads.ok());
    volatile int32_t done = 0;
    DccRestoreController c;
    c.setStatusCallback(told);
    ASSERT_EQ(0, c.init(sess, sess, threads.manager(), 1, &done, 5, RP_TYPE_NO_QUERY, nullptr));
    ASSERT_EQ(2, c.maxSessions());
    RestoreSpec* s = request(u"\\OUT");
    ASSERT_EQ(0, c.queueRequest(s, 0));
    ASSERT_EQ(0, c.queueRequest(nullptr, 1));
    c.stateFlag(RS_FLAG_SET_ALL_QUEUED);
    EXPECT_EQ(0, c.waitTillComplete());
  }
  keyTermGlobalKeyRing();
  for (int i = 0; i < 6; ++i) {
    const std::string f = "F" + std::to_string(i) + ".BIN";
    same("SRC/" + f, "OUT/" + f);
    EXPECT_EQ(1, restoredCount(u"\\OUT\\" + std::u16string(f.begin(), f.end()))) << f;
  }
  const qelserver::ServerCounts counts = stopServer();
  EXPECT_EQ(2, counts.nqrRequests) << "the first share's request and the second's";
  EXPECT_EQ(1, counts.nqrEndSignals);
}

INSTANTIATE_TEST_SUITE_P(Announced, NqrSplitStandIn, ::testing::Values("two", "one"));

// The session-failure counts are the operation's: a later operation of
// the process starts with none.
TEST(NqrSessionFailures, AreCountedPerOperation) {
  DccRestoreController first, second;
  for (DccRestoreController* c : {&first, &second}) {
    c->lockCounts();
    c->adjustConsumerCount(0, 2);
    c->unlockCounts();
  }
  EXPECT_EQ(1, first.nqrCountSessionFailure()) << "one of two consumers failed: the other carries on";
  EXPECT_EQ(0, first.nqrCountSessionFailure());
  EXPECT_EQ(1, second.nqrCountSessionFailure()) << "the first operation's failures are not this one's";
  for (DccRestoreController* c : {&first, &second}) {
    c->lockCounts();
    c->adjustConsumerCount(0, -2);
    c->unlockCounts();
  }
}

}  // namespace

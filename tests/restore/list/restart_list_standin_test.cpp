// The restart list against the stand-in over TCP: a no-query restore cut
// off midway is listed with its options block, and the entry becomes the
// request of a restartable restore.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/byte_order.h"
#include "restore/control/rest_obj.h"
#include "restore/list/restart_list.h"
#include "restore/list/restore_spec.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_txn.h"
#include "standin_server/standin_fixture.h"
#include "support/manual_clock.h"

namespace {

using qeltest::byteString;
using qeltest::StandInTest;

// Builds client verbs byte by byte, stores two small objects, then runs a no-query restore that
// loses its connection after the first one. A second server start and sign-on follow, and the
// restart list must then hold one entry that carries the options block sent with the restore. That
// entry is finally turned into a restore request, whose spec and global data are compared with the
// block's values. The steps depend on each other, so the checks that later steps need are fatal.
std::string u16(size_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
// The length field counts its own four header bytes, so "first" gives 9.
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }
// Characters go low byte first, unlike the big-endian length fields around them, and the two
// terminator bytes count towards the size that callers write in front.
std::string le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out + std::string(2, '\0');
}

// FSAdd of "/home" (0xB0, fixed 35), delimiter "/".
const std::string kFSAddHome = byteString({0x00, 0x28, 0xB0, 0xA5}) + desc(0, 5) + desc(5, 0) +
                               desc(5, 0) + byteString({'/', 0, 0}) + std::string(16, '\0') + "/home";
// The 43 fixed bytes come before the names, and the descriptors count from the start of the names.
// For "/docs/" and "a.txt" the total is 54, with the second name at offset 6 and 5 long.
std::string backIns(const std::string& hl, const std::string& ll) {
  const std::string names = hl + ll;
  return u16(43 + names.size()) + byteString({0x8D, 0xA5}) + u32(1) + byteString({0x01}) +
         desc(0, hl.size()) + desc(hl.size(), ll.size()) + u32(1) + u32(1) + desc(0, 0) + desc(0, 0) +
         u32(0) + u32(0) + byteString({0, 0}) + names;
}

const std::u16string kSource = u"C:\\docs\\*";
const std::u16string kSub = u"\\~qlntemp\\0c1f9e845f5e1234N";

// The options block of the interrupted restore, laid out by hand:
// preservePath 1, replaceFile 2, procSubDirs 1, the source, no
// destination, restoreIfNewer 1, the working directory with one byte of its
// terminator.
std::string optionsBlock() {
  // kSub has 27 characters, 56 bytes with its terminator, so 55 are sent. The source's length of
  // 20 includes its whole terminator.
  const std::string sub = le(kSub).substr(0, le(kSub).size() - 1);
  return byteString({1, 2, 1}) + u16(le(kSource).size()) + le(kSource) + u16(0) + byteString({1}) +
         u16(sub.size()) + sub;
}

class RestartListStandIn : public StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    clock_.setWall(1600000000);
  }
  // Sends the verbs as one transaction and checks the vote as well as the return code. A fatal
  // assertion here leaves only this helper, and the calling test runs on.
  void commit(const std::vector<std::string>& verbs) {
    ASSERT_EQ(0, cuBeginTxn(sess));
    for (const std::string& v : verbs) ASSERT_EQ(0, sendVerb(v));
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
    ASSERT_EQ(vote, TXN_VOTE_COMMIT) << int(reason);
  }
  qeltest::ManualClock clock_;
};

TEST_F(RestartListStandIn, ACutOffRestoreIsListedAndBecomesARequest) {
  configure("node NODE1 secret\nfault drop-after-objects 1\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  // Nothing cut off yet.
  {
    RestartList* list = new_RestartList();
    EXPECT_EQ(queryRestartList(sess, nullptr, nullptr, list), RC_NOT_FOUND);
    EXPECT_EQ(list->count(list), 0);
    delete_RestartList(list);
  }
  commit({kFSAddHome});
  commit({backIns("/docs/", "a.txt"), data("first")});
  // A second object is needed so that the cut after the first leaves the restore unfinished.
  commit({backIns("/docs/", "b.txt"), data("second")});
  cuNqrFileSpec f{};
  f.fsID = 1;
  f.fs = u"/home";
  f.hl = u"/docs";
  f.ll = u"/*";
  f.dirDelim = u'/';
  f.caseSensitive = 1;
  NqrRestoreInfo info{};
  info.objType = 5;
  info.mountWait = 1;
  const std::string opts = optionsBlock();
  ASSERT_EQ(cuNoQryRestore(sess, &f, nullptr, nullptr, &info, NQR_RESTART_NO,
                           reinterpret_cast<const uint8_t*>(opts.data()), static_cast<uint16_t>(opts.size()),
                           nullptr, nullptr, nullptr, nullptr),
            0);
  while (!receiveVerb().empty()) {
  }  // the stand-in drops the connection after the first object

  // The same node without the fault line, so the new session is not dropped. The entry read below
  // has to outlast this second start of the server.
  configure("node NODE1 secret\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  RestartList* list = new_RestartList();
  ASSERT_EQ(queryRestartList(sess, nullptr, nullptr, list), 0);
  ASSERT_EQ(list->count(list), 1);
  const RestartEntry* e = list->getEntry(list, 0);
  EXPECT_EQ(std::u16string(e->node), u"NODE1");
  // These four values are the single bytes of optionsBlock, while mountWait comes from the
  // NqrRestoreInfo passed beside it. The session number is the server's choice, so it only has to
  // be non-zero.
  EXPECT_EQ(e->preservePath, 1);
  EXPECT_EQ(e->replaceFile, 2);
  EXPECT_EQ(e->procSubDirs, 1);
  EXPECT_EQ(e->restoreIfNewer, 1);
  EXPECT_EQ(e->mountWait, 1);
  EXPECT_NE(e->sessionNum, 0u);
  EXPECT_EQ(std::u16string(e->srcOperand), kSource);
  EXPECT_EQ(std::u16string(e->destOperand), u"");
  // The lone terminator byte must not add a character: 55 bytes read back as the 27 of kSub.
  EXPECT_EQ(std::u16string(e->dcSubPathName), kSub);

  RestoreSpec* spec = new_RestoreSpec(-1);
  ASSERT_NE(spec, nullptr);
  DccRestoreGlobalData global;
  std::vector<qsChar> dir(RESTART_SUBDIR_CHARS + 1, 0);
  ASSERT_EQ(rsSetupRestartSpec(sess, &global, spec, e, nullptr, dir.data()), 0);
  ASSERT_NE(spec->srcSpec, nullptr);
  // Without a file-space table the drive names this machine's share.
  const std::u16string fs(spec->srcSpec->fs);
  // The host name differs between machines, so only the two leading backslashes and the share
  // ending are compared.
  EXPECT_EQ(fs.substr(0, 2), u"\\\\");
  EXPECT_EQ(fs.substr(fs.size() - 3), u"\\c$");
  EXPECT_EQ(std::u16string(spec->srcSpec->hl), u"\\docs");
  EXPECT_EQ(std::u16string(spec->srcSpec->ll), u"\\*");
  EXPECT_EQ(spec->restartRestore, 1u);
  EXPECT_EQ(spec->noQuery, 1u);
  EXPECT_EQ(spec->procSubDirs, 1u);
  EXPECT_EQ(spec->restoreIfNewer, 1u);
  EXPECT_EQ(spec->preservePath, 1u);
  EXPECT_EQ(spec->filesOnly, 0u);
  // The replace choice is checked in the global data, not in the spec.
  EXPECT_EQ(global.replaceFile.load(), RS_REPLACE_YES);
  EXPECT_EQ(global.openKind.load(), RS_OPEN_OVERWRITE);
  EXPECT_EQ(global.tapePrompt.load(), 1);
  EXPECT_EQ(std::u16string(dir.data()), kSub);
  EXPECT_EQ(std::u16string(spec->nodeName), u"NODE1");
  rsFreeSpecExtras(spec);
  delete_RestartList(list);
}

}  // namespace

// The journal-based incremental of Q: against the fake journal service
// and the stand-in (its policy binds the objects): each kind of journal
// entry becomes its transaction item or its own request, the journal's
// word is checked against the disk, excluded objects only lose their
// journal entry, and the query's failures end the request with their
// codes. Without a service the sign-on fails once, quietly.
#include "backup/walk/jnl_backup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/control/backup_services.h"
#include "backup/standin_backup_fixture.h"
#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_post_process.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "host/utf.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_requests.h"
#include "options/ie_list.h"
#include "support/peers/fake_journal_service.h"

namespace {

using Entry = qeltest::FakeJournalService::Entry;

struct Handed {
  std::string name;  // hl + ll
  uint32_t objectType;
  int32_t flags;  // fully wildcarded, wildcarded, subdirectories: 1 each
  int32_t jnlDirSpec;
  int32_t entireOrRoot;  // isEntireFilespace + walkFlag
};
std::vector<Handed>* gHanded = nullptr;

int captureHandOver(DccBackupController*, Sess*, backupSpec* copy) {
  gHanded->push_back({qeltest::narrow(copy->fileSpecP->hl) + qeltest::narrow(copy->fileSpecP->ll),
                      copy->objectType,
                      copy->isFullyWildcarded + copy->isWildcarded + copy->isSubdirsIncluded, copy->jnlDirSpec,
                      copy->isEntireFilespace + copy->walkFlag});
  return RC_OK;
}

Entry entry(uint32_t action, uint32_t type, const std::u16string& name) {
  Entry e;
  e.action = action;
  e.entryType = type;
  e.name = name;
  return e;
}

class JnlBackupTest : public qeltest::BackupStandInTest {
 protected:
  void SetUp() override {
    BackupStandInTest::SetUp();
    jnlSetSessionMgrPipe(u"\\\\.\\pipe\\jnlBackupMgr");
    ASSERT_TRUE(fake.start(u"jnlBackupMgr"));
    gHanded = &handed;
    baJnlSetHandOver(captureHandOver);
  }
  void TearDown() override {
    if (ctx != nullptr) {
      ctx->list = nullptr;  // the fixture's
      baFreeRequestCtx(ctx);
    }
    dropQueued();
    if (queue != nullptr) fifoQDestroy(queue);
    if (session != nullptr) jnlClose(session);
    fake.stop();
    jnlSetSessionMgrPipe(u"");
    baJnlSetHandOver(nullptr);
    gHanded = nullptr;
    TF_JNLDISABLEQUERYTHREAD = testFlag{};
    BackupStandInTest::TearDown();
  }
  // The server, the whole of Q: as a journal-based request, a session to
  // the fake service and a context whose list puts what it ends on queue.
  void begin() {
    start("class std\n", BA_REQ_INCREMENTAL);
    request.isEntireFilespace = 1;
    request.walkFlag = 1;
    request.isSubdirsIncluded = 1;
    request.isWildcarded = 1;
    request.useJournal = 1;
    request.useDiskCache = 0;
    session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr);
    ctx = baCreateRequestCtx(sess, qeltest::Seen::callback, &seen, session, nullptr);
    ASSERT_NE(ctx, nullptr);
    tlDestroy(ctx->list);
    ctx->list = list;
    tlSetSparseTree(list, 0);
    queue = fifoQCreate();
    tlSetTxnQueue(list, queue);
  }
  void write(const std::string& path, const std::string& data) {
    ASSERT_EQ(host::replaceFileContents(localPath() + "/" + path, data), 0u) << path;
  }
  // The items of every list the request ended, as "type:hl+ll".
  std::string queuedItems() {
    std::string out;
    void* e = nullptr;
    while (fifoQcount(queue) > 0 && fifoQFlushing(queue, &e) == 0 && e != nullptr) {
      auto* s = static_cast<txnSpec*>(e);
      for (int32_t i = 0; i < s->txnListCount; ++i) {
        TBTxn* it = txnItemAt(s, i);
        if (!out.empty()) out += " ";
        out += std::to_string(it->type) + ":" + qeltest::narrow(it->objName->hl) + qeltest::narrow(it->objName->ll);
      }
      tlPostProcessTxnSpec(nullptr, s, RC_TXN_CLEANED_UP, nullptr);
      e = nullptr;
    }
    return out;
  }
  void dropQueued() {
    if (queue != nullptr) queuedItems();
  }
  // The names of the notifications of a kind (wire action) the fake got.
  std::vector<std::string> notified(uint32_t action) {
    // A ping answered on the session: the service has read every
    // notification sent before it.
    if (session != nullptr) { EXPECT_TRUE(jnlPing(session)); }
    std::vector<std::string> out;
    for (const auto& r : fake.receivedOf(JVB_Notify)) {
      const auto& b = r.bytes;
      if ((b[5] | b[6] << 8) != static_cast<int>(action)) continue;
      const size_t chars = b[36] | b[37] << 8;
      std::u16string name;
      for (size_t i = 0; i < chars; ++i) name.push_back(static_cast<char16_t>(b[42 + 2 * i] | b[43 + 2 * i] << 8));
      out.push_back(host::toUtf8(name));
    }
    return out;
  }

  qeltest::FakeJournalService fake;
  jnlConn* session = nullptr;
  baRequestCtx* ctx = nullptr;
  fifoQueue* queue = nullptr;
  std::vector<Handed> handed;
};

TEST_F(JnlBackupTest, EachEntryBecomesItsItemOrItsRequest) {
  begin();
  write("a/h", "still here");
  ASSERT_EQ(host::fileSystem().mkdir(localPath() + "/new", 0755), 0u);
  fake.entries = {
      entry(JWA_QueryInProgress, 0, u""),
      entry(JWA_FileChange, 1, u"Q:\\a\\b\\c\\f"),   // changed: sent
      entry(JWA_Attrib, 1, u"Q:\\a\\b\\c\\g"),       // attributes only: updated
      entry(JWA_Del, 1, u"Q:\\a\\gone"),              // deleted: expired
      entry(JWA_Del, 1, u"Q:\\a\\h"),                 // "deleted" but here: sent, not expired
      entry(JWA_FileChange, 1, u"Q:\\a\\vanished"),   // changed, then deleted: expired
      entry(JWA_RenameDirOld, 2, u"Q:\\old"),         // renamed directory: two requests
      entry(JWA_RenameDirNew, 2, u"Q:\\new"),
      entry(JWA_None, 0, u""),
  };
  ASSERT_EQ(RC_OK, BaJournaled(ctx, &request));
  EXPECT_EQ("1:\\a\\b\\c\\f 9:\\a\\b\\c\\g 5:\\a\\gone 1:\\a\\h 5:\\a\\vanished", queuedItems());
  ASSERT_EQ(2u, handed.size());
  EXPECT_EQ("\\old\\*", handed[0].name);
  EXPECT_EQ(BA_JBB_REN_OLD, handed[0].objectType);
  EXPECT_EQ("\\new\\*", handed[1].name);
  EXPECT_EQ(BA_JBB_REN_NEW, handed[1].objectType);
  for (const Handed& h : handed) {
    EXPECT_EQ(3, h.flags) << h.name << ": the directory's whole tree";
    EXPECT_EQ(1, h.jnlDirSpec);
    EXPECT_EQ(0, h.entireOrRoot) << h.name << ": neither the whole file space nor its root";
  }
  // The vanished file's journal entry is deleted; the query asked for
  // the whole of Q: with its subdirectories.
  EXPECT_EQ(std::vector<std::string>{"Q:\\a\\vanished"}, notified(JWA_DelEntry));
  const auto q = fake.receivedOf(JVB_QueryObj).back().bytes;
  EXPECT_EQ(JWA_SubDirsYes, q[518]);
}

TEST_F(JnlBackupTest, TheDisksWordBeforeAnyExpiry) {
  begin();
  // A renamed directory whose old name still exists and a deletion of a
  // directory that is there: nothing of them is expired.
  fake.entries = {entry(JWA_RenameDirOld, 2, u"Q:\\a\\b"), entry(JWA_Del, 2, u"Q:\\a\\b\\c"),
                  entry(JWA_None, 0, u"")};
  ASSERT_EQ(RC_OK, BaJournaled(ctx, &request));
  EXPECT_TRUE(handed.empty());
  EXPECT_EQ("2:\\a\\b\\c", queuedItems());
}

TEST_F(JnlBackupTest, ShortNamesAndExclusionsOnlyTouchTheJournal) {
  begin();
  ASSERT_EQ(host::fileSystem().mkdir(localPath() + "/skip", 0755), 0u);
  write("skip/x", "x");
  write("a/b/c/f.tmp", "t");
  ASSERT_EQ(0, mxAddDirExclEntry(u"Q:\\skip", opt, 1));
  ASSERT_EQ(0, AddIncludeExcludeEntry(opt, 1, u"Q:\\...\\*.tmp", IE_EXCLUDE, FUNC_IE_BACKUP, 1, 0, 0, 0));
  fake.entries = {
      entry(JWA_FileChange, 1, u"Q:\\skip\\x"),             // in an excluded directory
      entry(JWA_FileChange, 1, u"Q:\\a\\b\\c\\f.tmp"),     // an excluded file
      entry(JWA_Del, 1, u"Q:\\a\\PROGRA~1\\gone"),          // a short name in its path
      entry(JWA_FileChange, 1, u"Q:\\a\\LONGNA~1.TXT"),     // changed, vanished, short name
      entry(JWA_FileChange, 1, u"Q:\\a\\b\\c\\g"),          // later entries go on
      entry(JWA_None, 0, u""),
  };
  ASSERT_EQ(RC_OK, BaJournaled(ctx, &request));
  EXPECT_EQ("1:\\a\\b\\c\\g", queuedItems());
  EXPECT_EQ((std::vector<std::string>{"Q:\\skip\\x", "Q:\\a\\b\\c\\f.tmp", "Q:\\a\\PROGRA~1\\gone",
                                      "Q:\\a\\LONGNA~1.TXT", "Q:\\a\\LONGNA~1.TXT"}),
            notified(JWA_DelEntry));
  EXPECT_EQ((std::vector<std::string>{"Q:\\a", "Q:\\a"}), notified(JWA_AddIncNeeded));
}

TEST_F(JnlBackupTest, QueryFailuresEndTheRequestWithTheirCodes) {
  struct Case {
    const char* what;
    bool thread;
    std::vector<std::vector<uint8_t>> answers;
    int32_t rc;
  };
  std::vector<Case> cases = {
      {"the service's query failed", true, {qeltest::FakeJournalService::queryObjResp(entry(JWA_QueryFailed, 0, u""))},
       RC_JNL_QUERY_FAILED},
      {"an answer of a kind not known", true,
       {qeltest::FakeJournalService::queryObjResp(entry(JWA_FullIncr, 0, u""))}, RC_JNL_WRITE_FAILED},
      {"a verb that is no query answer", false, {qeltest::FakeJournalService::header(5, JVB_PingResp)},
       RC_JNL_WRITE_FAILED},
  };
  begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.thread) TF_JNLDISABLEQUERYTHREAD.set = 1;
    fake.rawAnswers = c.answers;
    ASSERT_EQ(RC_OK, tlCreateFuncSpecInfo(list, request.fileSpecP, BA_REQ_INCREMENTAL));
    EXPECT_EQ(RC_OK, BaJournaled(ctx, &request));
    EXPECT_EQ(c.rc, tlGetFuncSpecRC(list));
    EXPECT_EQ("", queuedItems());
    TF_JNLDISABLEQUERYTHREAD = testFlag{};
    tlFreeFuncSpecInfo(tlGetFuncSpecInfo(list));
    list->fsi = nullptr;
  }
}

TEST_F(JnlBackupTest, WithoutAServiceTheSignonFailsOnceAndQuietly) {
  fake.stop();
  capture->clear();
  const baServices s = baJournalServices();
  void* journal = reinterpret_cast<void*>(1);
  EXPECT_EQ(RC_JNL_NO_ANSWER, s.journalSignon(nullptr, &journal));
  EXPECT_EQ(nullptr, journal);
  size_t lines = 0;
  for (const std::string& l : capture->errorLog()) lines += l.find("Journal-based backup is not available") != std::string::npos;
  EXPECT_EQ(1u, lines);
  EXPECT_EQ(1u, capture->errorLog().size()) << "nothing else: a missing service is no error of the pipe";
}

TEST(JnlShortNames, GeneratedShortNameForms) {
  struct Case {
    const char16_t* name;
    bool shortName;
  } cases[] = {
      {u"PROGRA~1", true},   {u"ABCDEFG~", true},   {u"LONGNA~1.TXT", true}, {u"LONGNAM~.T", true},
      {u"progra~1", false},  {u"PROGRAM1", false},  {u"PROGRA~1.", false},   {u"LONGNA~1.TEXT", false},
      {u"PROG~1", false},    {u"ABCDEFG~X", false}, {u"PROGR~12", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shortName, baJnlIsShortName(c.name)) << qeltest::narrow(c.name);
}

}  // namespace

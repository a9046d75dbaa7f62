// Deletes, expiry and retention events of the restore engine against the
// stand-in over TCP: the restore list's objects deleted in transactions of
// the group limit (a limit of 0 one object a transaction), a batch the
// server aborts sent again object by object with each result reported,
// retention events in batches, the expiry and group delete confirmed
// object by object, refusals of a server without the function, the user's
// stop and a connection that breaks mid-walk, a backup delete of what its
// query found; and against a scripted peer, short, wrong and missing
// answers to the transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_root.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_format.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/kinds/delete_objects.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "restore/standin_backup.h"
#include "session/core/sess.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"
#include "session/core/func_map.h"
#include "standin_server/standin_fixture.h"
#include "support/peers/fake_journal_service.h"
#include "support/peers/tcp_script_peer.h"
#include "support/temp_dir.h"

namespace {

using qeltest::byteString;

std::string u32(uint32_t v) {
  return byteString({static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
                     static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)});
}
std::string u16(uint32_t v) { return byteString({static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}); }
std::string desc(size_t offset, size_t length) { return u16(offset) + u16(length); }
std::string data(const std::string& bytes) { return u16(4 + bytes.size()) + byteString({0x07, 0xA5}) + bytes; }

// ArchIns (0x89) of "/docs/" ll in file space 1.
std::string archIns(const std::string& ll, uint32_t mgmtClass) {
  const std::string d = "/docs/" + ll;
  return u16(47 + d.size()) + byteString({0x89, 0xA5}) + u32(1) + byteString({0x01}) + desc(0, 6) +
         desc(6, ll.size()) + u32(mgmtClass) + u32(mgmtClass) + desc(0, 0) + desc(0, 0) + desc(0, 0) + u32(0) +
         u32(0) + byteString({0, 0}) + d;
}

// What the status callback was told, and the answer it gives to the nth
// message of a type (140 otherwise).
struct User {
  std::vector<std::pair<int, int>> msgs;  // type, result
  int stopType = 0, stopAt = 0, stopAnswer = RS_ANSWER_STOP;
  int count(int type) const {
    return static_cast<int>(std::count_if(msgs.begin(), msgs.end(), [&](auto& m) { return m.first == type; }));
  }
  std::vector<int> results(int type) const {
    std::vector<int> out;
    for (auto& m : msgs)
      if (m.first == type) out.push_back(m.second);
    return out;
  }
};
User* gUser = nullptr;

int answer(int type, RestStatusInfo*, void*, int result, uint32_t, uint32_t, double, int) {
  gUser->msgs.emplace_back(type, result);
  if (type == gUser->stopType && gUser->count(type) == gUser->stopAt) return gUser->stopAnswer;
  return RS_ANSWER_GO_ON;
}

class DeleteObjectsStandIn : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    gUser = &user_;
  }
  void TearDown() override {
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    if (spec_ != nullptr) rsFreeSpecExtras(spec_);
    gUser = nullptr;
    StandInTest::TearDown();
  }
  // NODE1 with `archives` archive copies of class STD (ids 1...), then
  // `backups` backup versions (the ids after them).
  // faults: configuration lines the server takes up after the objects are
  // stored (it is started again with them).
  void start(const std::string& extra, int archives, int backups, const std::string& faults = "") {
    // Each case starts from an empty server.
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    configure("node NODE1 secret\nclass std archive 30\nclass ev archive 10 event-based\n" + extra);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(addFileSpace(u"/home", u'\\', true), 1u);
    for (int i = 1; i <= archives; ++i)
      ASSERT_EQ(kCommit, transaction({archIns("a" + std::to_string(i), eventBased_ ? 2 : 1), data("x")}));
    for (int i = 1; i <= backups; ++i) {
      // Through the client's own verb, so that the expiry's names match.
      const std::u16string ll = u"\\b" + std::u16string(1, u'0' + static_cast<char16_t>(i));
      fileSpec* name = fmNewFileSpec(u"/home", u"\\docs", ll.c_str());
      name->fsID = 1;
      cuNameSpec view;
      fmGetNameSpec(name, &view);
      ASSERT_EQ(0, cuBeginTxn(sess));
      // A file's attribute block, as the backup stores it.
      Attrib a{};
      fioInitAttrib(name, &a);
      a.type = ATTRIB_TYPE_FILE;
      a.fileSize = 1;
      uint8_t block[4096];
      size_t blockLen = 0;
      ASSERT_EQ(attribBlockEncode(&a, block, sizeof block, &blockLen), 0);
      ASSERT_EQ(0, cuBackInsBasic(sess, &view, 1, 1, 1, u"", block, static_cast<uint16_t>(blockLen), 1, 1));
      ASSERT_EQ(0, sendVerb(data(std::string(1, '\0') + "y")));
      uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
      ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
      ASSERT_EQ(TXN_VOTE_COMMIT, vote) << int{reason};
      fmDeleteFileSpec(name);
    }
    if (!faults.empty()) {
      sessRelease(&sess);
      server.reset();
      configure("node NODE1 secret\nclass std archive 30\nclass ev archive 10 event-based\n" + extra + faults);
      startServer();
      ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    }
    base_ = server->counts();
  }
  std::string endTxn(uint8_t vote, uint8_t reason) { return byteString({0x00, 0x06, 0x13, 0xA5, vote, reason}); }
  std::string transaction(const std::vector<std::string>& verbs) {
    if (cuBeginTxn(sess) != 0) return "no BeginTxn";
    for (const std::string& v : verbs)
      if (sendVerb(v) != 0) return "send failed";
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if (cuEndTxn(sess, &vote, &reason) != 0) return "no EndTxn";
    return endTxn(vote, reason);
  }
  // A request of the operation whose restore list holds the ids.
  void request(uint32_t func, const std::vector<uint64_t>& ids) {
    spec_ = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"/home", u"\\docs", u"\\*");
    ASSERT_EQ(rsInitSpec(spec_, sess, src, nullptr, func, 1), 0);
    fmDeleteFileSpec(src);
    // A Unix file space: its names keep their case.
    ASSERT_EQ(fmSetFSCaseSensitivity(spec_->srcSpec, 1), 0);
    obj_ = rsNewRestObj(sess, RP_TYPE_ARCHIVE, answer, nullptr);
    ASSERT_NE(obj_, nullptr);
    for (uint64_t id : ids) {
      const bool archive = id <= archives_;
      const auto digit = static_cast<char16_t>(u'0' + (archive ? id : id - archives_));
      const std::u16string ll = (archive ? u"\\a" : u"\\b") + std::u16string(1, digit);
      Attrib a{};
      a.cgNum = 1;
      ServerAttrib info{};
      info.objId = id;
      info.objState = 1;
      info.objType = 1;
      rpNewEntry e{};
      e.fsID = 1;
      e.fs = u"/home";
      e.hl = u"\\docs";
      e.ll = ll.c_str();
      e.attrib = &a;
      e.objInfo = &info;
      ASSERT_EQ(rpAddEntry(obj_, spec_, &e), 0);
    }
  }
  std::vector<uint64_t> archives() {
    std::vector<qelserver::ArchiveRecord> a;
    EXPECT_EQ(0, server->inventory().listArchives("NODE1", &a));
    std::vector<uint64_t> out;
    for (const auto& r : a) out.push_back(r.id);
    return out;
  }
  std::vector<uint64_t> versions() {
    std::vector<qelserver::VersionRecord> a;
    EXPECT_EQ(0, server->inventory().listVersions("NODE1", &a));
    std::vector<uint64_t> out;
    for (const auto& r : a) out.push_back(r.id);
    return out;
  }
  int commits() { return server->counts().commits - base_.commits; }
  int aborts() { return server->counts().aborts - base_.aborts; }
  // Drops the request, its restore object and what the user was told.
  void forget() {
    rsFreeRestObj(obj_);
    obj_ = nullptr;
    rsFreeSpecExtras(spec_);
    spec_ = nullptr;
    user_ = User{};
  }
  // The session is whole and holds no transaction: another one commits.
  void sessionGoesOn() { EXPECT_EQ(kCommit, transaction({archIns("z", 1), data("z")})); }

  const std::string kCommit = endTxn(1, 0);
  uint64_t archives_ = 0;
  bool eventBased_ = false;
  User user_;
  RestObj* obj_ = nullptr;
  RestoreSpec* spec_ = nullptr;
  qelserver::ServerCounts base_;
};

// Archive and backup deletes: the list goes in transactions of the group
// limit; a batch the server aborts is deleted again object by object,
// each reported (deleted, or failed with the server's reason); a failure
// is the routine's result, never 0.
TEST_F(DeleteObjectsStandIn, DeletesGoInBatchesAndAnAbortedBatchIsSentObjectByObject) {
  struct Case {
    const char* what;
    std::string config, faults;
    uint32_t func;
    uint16_t clientLimit;         // the session's limit after sign-on (0xFFFF: the server's)
    std::vector<uint64_t> ids;    // archives 1..5, backups 6..8
    int rc;
    int commits, aborts;
    std::vector<int> deleted;     // results reported with the routine's type
    std::vector<int> failed;      // results reported with type 4
    std::vector<uint64_t> archivesLeft, versionsLeft;
  };
  const int del = 0;
  const std::vector<Case> cases = {
      {"archive delete in batches of 2", "txngrouplimit 2\n", "", RS_FUNC_ARCHIVE_DELETE, 0xFFFF, {1, 2, 3, 4, 5},
       0, 3, 0, {del, del, del, del, del}, {}, {}, {6, 7, 8}},
      {"a limit of 0 deletes one object a transaction", "", "", RS_FUNC_ARCHIVE_DELETE, 0, {1, 2, 3}, 0, 3, 0,
       {del, del, del}, {}, {4, 5}, {6, 7, 8}},
      {"the server aborts the first batch once", "txngrouplimit 3\n", "fault abort-txn 9 1\n",
       RS_FUNC_ARCHIVE_DELETE, 0xFFFF, {1, 2, 3, 4}, 0, 4, 1, {del, del, del, del}, {}, {5}, {6, 7, 8}},
      {"an object the server does not hold fails alone", "txngrouplimit 4\n", "", RS_FUNC_ARCHIVE_DELETE, 0xFFFF,
       {1, 99, 2}, 104, 2, 2, {del, del}, {104}, {3, 4, 5}, {6, 7, 8}},
      {"backup delete", "backdelete yes\nfunction 15 yes\ntxngrouplimit 2\n", "", RS_FUNC_BACKUP_DELETE, 0xFFFF,
       {6, 7, 8}, 0, 2, 0, {del, del, del}, {}, {1, 2, 3, 4, 5}, {}},
      {"backup delete without the right", "function 15 yes\ntxngrouplimit 2\n", "", RS_FUNC_BACKUP_DELETE, 0xFFFF,
       {6, 7}, 107, 0, 3, {}, {107, 107}, {1, 2, 3, 4, 5}, {6, 7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    archives_ = 5;
    start(c.config, 5, 3, c.faults);
    if (c.clientLimit != 0xFFFF) sessSetUint16(sess, sessAttrId::txnGroupLimit, c.clientLimit);
    request(c.func, c.ids);
    const int type = c.func == RS_FUNC_ARCHIVE_DELETE ? RS_MSG_ARCHIVE_DELETED : RS_MSG_BACKUP_DELETED;
    const int rc = c.func == RS_FUNC_ARCHIVE_DELETE ? rpDoArchDel(obj_, spec_) : rpDoBackDel(obj_, spec_);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(commits(), c.commits);
    EXPECT_EQ(aborts(), c.aborts);
    EXPECT_EQ(user_.results(type), c.deleted);
    EXPECT_EQ(user_.results(RS_MSG_FAILED), c.failed);
    EXPECT_EQ(obj_->restList.count, 0u) << "the list is released";
    EXPECT_EQ(archives(), c.archivesLeft);
    EXPECT_EQ(versions(), c.versionsLeft);
    sessionGoesOn();
    forget();
  }
}

// Retention events go in batches of the group limit (0 counts as 1); an
// aborted batch is sent again object by object.
TEST_F(DeleteObjectsStandIn, RetentionEventsGoInBatchesOfTheGroupLimit) {
  struct Case {
    const char* what;
    std::string config, faults;
    uint16_t clientLimit;
    int objects;
    int commits, aborts;
  };
  const std::vector<Case> cases = {
      {"limit 3: batches of 3, 3 and 1", "txngrouplimit 3\n", "", 0xFFFF, 7, 3, 0},
      {"limit 0: one object a batch", "", "", 0, 3, 3, 0},
      {"an aborted batch goes object by object", "txngrouplimit 4\n", "fault abort-txn 5 1\n", 0xFFFF, 4, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    eventBased_ = true;
    archives_ = static_cast<uint64_t>(c.objects);
    start(c.config, c.objects, 0, c.faults);
    if (c.clientLimit != 0xFFFF) sessSetUint16(sess, sessAttrId::txnGroupLimit, c.clientLimit);
    std::vector<uint64_t> ids;
    for (int i = 1; i <= c.objects; ++i) ids.push_back(static_cast<uint64_t>(i));
    request(RS_FUNC_RETENTION_EVENT, ids);
    spec_->retentionEvent = SIGNAL_EVENT;
    EXPECT_EQ(rpDoRetentionEvent(obj_, spec_), 0);
    EXPECT_EQ(commits(), c.commits);
    EXPECT_EQ(aborts(), c.aborts);
    EXPECT_EQ(user_.count(RS_MSG_RETENTION_EVENT), c.objects);
    EXPECT_EQ(user_.count(RS_MSG_FAILED), 0);
    std::vector<qelserver::ArchiveRecord> a;
    ASSERT_EQ(0, server->inventory().listArchives("NODE1", &a));
    for (const auto& r : a) EXPECT_TRUE(r.retentionInitiated) << r.id;
    sessionGoesOn();
    forget();
  }
}

// A server without ObjectDel or ObjectSignal refuses with 58 before
// anything is sent: nothing is reported deleted, no transaction is left
// open.
TEST_F(DeleteObjectsStandIn, AServerWithoutTheFunctionRefuses) {
  for (const bool signal : {false, true}) {
    SCOPED_TRACE(signal ? "retention event" : "backup delete");
    archives_ = 2;
    start(signal ? "function 30 no\n" : "backdelete yes\nfunction 15 no\n", 2, 2);
    request(signal ? RS_FUNC_RETENTION_EVENT : RS_FUNC_BACKUP_DELETE, signal ? std::vector<uint64_t>{1, 2}
                                                                             : std::vector<uint64_t>{3, 4});
    spec_->retentionEvent = SIGNAL_HOLD;
    EXPECT_EQ(signal ? rpDoRetentionEvent(obj_, spec_) : rpDoBackDel(obj_, spec_), RC_DOWNLEVEL_SERVER);
    EXPECT_TRUE(user_.msgs.empty());
    EXPECT_EQ(commits(), 0);
    EXPECT_EQ(versions(), (std::vector<uint64_t>{3, 4}));
    sessionGoesOn();
    forget();
  }
}

// The expiry confirms each object (type 45) and expires it in a
// transaction of its own; the first answer other than 140 ends it with
// that answer. The group delete does the same with type 49 and ObjectDel.
TEST_F(DeleteObjectsStandIn, ExpiryAndGroupDeleteGoObjectByObjectUntilTheUserStops) {
  archives_ = 0;
  start("backdelete yes\nfunction 15 yes\n", 0, 3);
  request(RS_FUNC_BACKUP_EXPIRE, {1, 2, 3});
  user_.stopType = RS_MSG_BACKUP_EXPIRE;
  user_.stopAt = 2;
  EXPECT_EQ(rpDoBackExpire(obj_, spec_), RS_ANSWER_STOP);
  EXPECT_EQ(user_.count(RS_MSG_BACKUP_EXPIRE), 2);
  EXPECT_EQ(commits(), 1) << "the first object only";
  EXPECT_EQ(obj_->restList.count, 0u);
  std::vector<qelserver::VersionRecord> v;
  ASSERT_EQ(0, server->inventory().listVersions("NODE1", &v));
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0].state, 2) << "the first version is expired";
  EXPECT_EQ(v[1].state, 1) << "the second is untouched";
  EXPECT_EQ(v[2].state, 1);
  sessionGoesOn();

  forget();
  base_ = server->counts();
  request(RS_FUNC_GROUP_DELETE, {2, 3});
  EXPECT_EQ(rpDoGroupDel(obj_, spec_), 0);
  EXPECT_EQ(user_.count(RS_MSG_GROUP_DELETE), 2);
  EXPECT_EQ(commits(), 2);
  EXPECT_EQ(versions(), (std::vector<uint64_t>{1}));
}

// The user's stop ends a batched delete with 101, and a connection that
// breaks mid-walk ends it with the session's code: neither is success,
// and the list is released either way.
TEST_F(DeleteObjectsStandIn, AStopOrABrokenConnectionIsNeverSuccess) {
  archives_ = 5;
  start("txngrouplimit 2\n", 5, 0);
  request(RS_FUNC_ARCHIVE_DELETE, {1, 2, 3, 4, 5});
  user_.stopType = RS_MSG_ARCHIVE_DELETED;
  user_.stopAt = 1;
  EXPECT_EQ(rpDoArchDel(obj_, spec_), RS_ANSWER_STOP);
  EXPECT_EQ(commits(), 1);
  EXPECT_EQ(archives(), (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_EQ(obj_->restList.count, 0u);
  sessionGoesOn();

  forget();
  request(RS_FUNC_ARCHIVE_DELETE, {3, 4, 5});
  server->stop();
  const int rc = rpDoArchDel(obj_, spec_);
  EXPECT_NE(rc, 0);
  EXPECT_EQ(user_.count(RS_MSG_ARCHIVE_DELETED), 0);
  EXPECT_EQ(obj_->restList.count, 0u);
}

// A busy list is refused; an empty one gives 0, or for the expiry and the
// group delete 2 unless the source is wildcarded.
TEST_F(DeleteObjectsStandIn, BusyAndEmptyLists) {
  archives_ = 1;
  start("", 1, 0);
  request(RS_FUNC_ARCHIVE_DELETE, {1});
  obj_->restList.busy = 1;
  EXPECT_EQ(rpDoArchDel(obj_, spec_), RC_REST_LIST_BUSY);
  EXPECT_EQ(rpDoRetentionEvent(obj_, spec_), RC_REST_LIST_BUSY);
  obj_->restList.busy = 0;
  EXPECT_EQ(rpFreeRestList(obj_), 0);
  EXPECT_EQ(rpDoArchDel(obj_, spec_), 0);
  EXPECT_EQ(rpDoBackDel(obj_, spec_), 0);
  EXPECT_EQ(rpDoRetentionEvent(obj_, spec_), 0);
  EXPECT_EQ(rpDoBackExpire(obj_, spec_), 0) << "wildcarded";
  fmSetLl(spec_->srcSpec, u"a1");
  EXPECT_EQ(rpDoBackExpire(obj_, spec_), RC_NOT_FOUND);
  EXPECT_EQ(rpDoGroupDel(obj_, spec_), RC_NOT_FOUND);
  EXPECT_EQ(commits(), 0);
  EXPECT_EQ(archives(), (std::vector<uint64_t>{1}));
}

}  // namespace


namespace {

// A server that answers a delete's or an event's transaction badly: a
// short EndTxn, another verb in its place, or no answer at all. The
// routine ends with the session's code, reports nothing as done and
// releases the list.
class DeleteObjectsPeer : public qeltest::TcpSessionTest {
 protected:
  void TearDown() override {
    if (obj_ != nullptr) rsFreeRestObj(obj_);
    if (spec_ != nullptr) rsFreeSpecExtras(spec_);
    gUser = nullptr;
    TcpSessionTest::TearDown();
  }
  RestObj* obj_ = nullptr;
  RestoreSpec* spec_ = nullptr;
  User user_;
};

TEST_F(DeleteObjectsPeer, BadOrMissingAnswersEndTheRoutineWithTheSessionsCode) {
  struct Case {
    const char* what;
    bool signal;
    std::string answer;  // empty: the peer closes the connection
    int rc;              // 0: any failure
  };
  const std::vector<Case> cases = {
      {"a short EndTxn", false, byteString({0x00, 0x05, 0x13, 0xA5, 0x01}), RC_UNEXPECTED_VERB},
      {"another verb for EndTxn", false, byteString({0x00, 0x04, 0x09, 0xA5}), RC_UNEXPECTED_VERB},
      {"no answer", false, "", 0},
      {"a short EndTxn to an event", true, byteString({0x00, 0x05, 0x13, 0xA5, 0x01}), RC_UNEXPECTED_VERB},
      {"no answer to an event", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gUser = &user_;
    qeltest::TcpScriptPeer peer;
    peer.expectVerb();                    // BeginTxn
    if (c.signal) peer.expectVerb();      // ObjectSignal of both
    else peer.expectVerb().expectVerb();  // ArchDel, ArchDel
    peer.expectVerb();                    // EndTxn
    if (c.answer.empty()) peer.close();
    else peer.send(c.answer).pauseMs(200);
    peer.start();
    ASSERT_NE(open(peer, 1), nullptr);
    uint8_t map[16] = {};
    funcMapSet(map, FUNC_OBJECT_SIGNAL);
    sessSetServerFuncMap(sess, map);
    sessSetUint16(sess, sessAttrId::txnGroupLimit, 2);
    spec_ = new_RestoreSpec(-1);
    fileSpec* src = fmNewFileSpec(u"/home", u"/docs/", u"*");
    ASSERT_EQ(rsInitSpec(spec_, sess, src, nullptr, c.signal ? RS_FUNC_RETENTION_EVENT : RS_FUNC_ARCHIVE_DELETE, 1),
              0);
    fmDeleteFileSpec(src);
    spec_->retentionEvent = SIGNAL_EVENT;
    obj_ = rsNewRestObj(sess, RP_TYPE_ARCHIVE, answer, nullptr);
    for (uint64_t id : {1, 2}) {
      ServerAttrib info{};
      info.objId = id;
      rpNewEntry e{};
      e.fsID = 1;
      e.fs = u"/home";
      e.hl = u"/docs/";
      e.ll = id == 1 ? u"a1" : u"a2";
      e.objInfo = &info;
      ASSERT_EQ(rpAddEntry(obj_, spec_, &e), 0);
    }
    const int rc = c.signal ? rpDoRetentionEvent(obj_, spec_) : rpDoArchDel(obj_, spec_);
    if (c.rc != 0) {
      EXPECT_EQ(rc, c.rc);
    }
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(user_.msgs.empty()) << "nothing reported done";
    EXPECT_EQ(obj_->restList.count, 0u);
    EXPECT_TRUE(peer.join()) << peer.failure();
    rsFreeRestObj(obj_);
    obj_ = nullptr;
    rsFreeSpecExtras(spec_);
    spec_ = nullptr;
    user_ = User{};
    sessRelease(&sess);
  }
}

}  // namespace

namespace {

// The whole of a backup delete as a consumer runs it: the request set up,
// its restore list from the server's backup query, then the delete.

TEST_F(DeleteObjectsStandIn, ABackupDeleteDeletesWhatItsQueryFound) {
  archives_ = 0;
  start("backdelete yes\nfunction 15 yes\n", 0, 3);
  request(RS_FUNC_BACKUP_DELETE, {});
  ASSERT_EQ(rpSetupRestSpec(obj_, spec_), 0);
  ASSERT_EQ(rpPreRestoreProcessing(obj_, spec_), 0);
  ASSERT_EQ(obj_->restList.count, 3u);
  EXPECT_EQ(rpDoBackDel(obj_, spec_), 0);
  EXPECT_EQ(user_.count(RS_MSG_BACKUP_DELETED), 3);
  EXPECT_TRUE(versions().empty());
}

}  // namespace


namespace {

// A backup delete with a journal connection announces each deleted active
// file to the journal service, so that its next journal-based incremental
// backs it up again.
TEST_F(DeleteObjectsStandIn, ABackupDeleteAnnouncesDeletedActiveFilesToTheJournal) {
  qeltest::TempDir root;
  host::setHostRoot(root.path());
  jnlSetSessionMgrPipe(u"\\\\.\\pipe\\jnlMgrDelTest");
  qeltest::FakeJournalService fake;
  ASSERT_TRUE(fake.start(u"jnlMgrDelTest"));
  jnlConn* journal = jnlSignon(nullptr);
  ASSERT_NE(journal, nullptr);
  archives_ = 0;
  start("backdelete yes\nfunction 15 yes\ntxngrouplimit 2\n", 0, 3);
  request(RS_FUNC_BACKUP_DELETE, {1, 2, 3});
  obj_->restList.entries[1]->active = 0;  // an inactive version: nothing to back up again
  spec_->jnlHandle = journal;
  EXPECT_EQ(rpDoBackDel(obj_, spec_), 0);
  EXPECT_EQ(user_.count(RS_MSG_BACKUP_DELETED), 3);
  ASSERT_TRUE(fake.waitFor(JVB_Notify, 2));
  const auto n = fake.receivedOf(JVB_Notify);
  ASSERT_EQ(n.size(), 2u);
  // The name "/:\docs\b1", after the action, type and times.
  const std::string got(n[0].bytes.begin(), n[0].bytes.end());
  EXPECT_NE(got.find(std::string("/\0:\0\\\0d\0o\0c\0s\0\\\0b\0001", 19)), std::string::npos);
  const std::string got3(n[1].bytes.begin(), n[1].bytes.end());
  EXPECT_NE(got3.find(std::string("\\\0b\0003", 5)), std::string::npos);
  EXPECT_EQ(jnlClose(journal), 0);
  fake.stop();
  jnlSetSessionMgrPipe(u"");
  host::setHostRoot("");
}

}  // namespace

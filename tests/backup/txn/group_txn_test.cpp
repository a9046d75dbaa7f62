// Group transactions against the stand-in over TCP: a group list goes in
// one server transaction (OPEN, its members, CLOSE and the leader last
// with the transaction's bytes) whatever the limits; a group-transaction
// list sends the files its system-file scans find (a zero scan byte ends
// the scans; scans that find nothing send nothing); queued object ids are
// assigned to their leader in batches of the server's group limit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/txn/group_txn.h"
#include "backup/txn/txn_list_inserts.h"
#include "backup/txn_send_fixture.h"
#include "common/trace/trace.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/scan/dir_scan.h"
#include "platform/ps_thread.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_txn.h"

namespace {

using qeltest::TxnSendTest;

// The fake system-file scans: the files each kind finds (full names on
// Q:); a kind not in the map cannot start. Kinds 7, 8 and 10 are started
// with their own number.
std::map<int, std::vector<std::u16string>>* gScans = nullptr;
struct FakeScan {
  int kind;
  size_t next = 0;
};
void* fakeStart(fioSysFileFamily, int argument) {
  for (auto& [kind, files] : *gScans)
    if (kind == argument) return new FakeScan{kind};
  return nullptr;
}
int fakeNext(fioSysFileFamily, void* scan, void* record, int) {
  auto* s = static_cast<FakeScan*>(scan);
  const auto& files = (*gScans)[s->kind];
  if (s->next >= files.size()) return 0;
  auto* e = static_cast<sysScanEntry*>(record);
  const std::u16string& name = files[s->next++];
  name.copy(e->name, name.size());
  e->name[name.size()] = 0;
  // The file's names and attributes, as the scanners of these kinds give
  // them.
  const size_t cut = name.find_last_of(u'\\');
  EXPECT_EQ(fmSetHl(e->spec, name.substr(2, cut - 2).c_str()), 0);
  EXPECT_EQ(fmSetLl(e->spec, name.substr(cut).c_str()), 0);
  EXPECT_EQ(fioGetAttrib(e->spec, e->attrib), 0);
  return 1;
}
void fakeEnd(fioSysFileFamily, void* scan, int) { delete static_cast<FakeScan*>(scan); }

class GroupTxnTest : public TxnSendTest {
 protected:
  void SetUp() override {
    TxnSendTest::SetUp();
    gScans = &scans;
    fioSystemFileScanners s{};
    s.start = fakeStart;
    s.next = fakeNext;
    s.end = fakeEnd;
    fioRegisterSystemFileScanners(&s);
  }
  void TearDown() override {
    fioRegisterSystemFileScanners(nullptr);
    gScans = nullptr;
    if (tracing_) {
      trClose(0);
      trSetCallback(nullptr, nullptr);
      trTerm();
      TR_ERROR = 0;
    }
    TxnSendTest::TearDown();
  }
  void traceGroups() {
    trTerm();
    trInit(ctGUIBackup, psThreadSelf(), nullptr);
    trSetCallback(qeltest::TraceCapture::callback, nullptr);
    ASSERT_EQ(0, trSetFlagString("GROUPS", 1));
    testing::internal::CaptureStdout();
    ASSERT_EQ(0, trOpen("CONSOLE", 0));
    testing::internal::GetCapturedStdout();
    tracing_ = true;
  }
  // Sends one list: its result and the item count it ended with.
  std::pair<int, int> send(txnSpec* s) {
    FlushTxnSpec(ctx, s, nullptr);
    const std::pair<int, int> out{s->result, s->txnListCount};
    done(s);
    tlPostProcessTxnSpec(ctx, s, s->result, nullptr);
    return out;
  }
  std::vector<qelserver::VersionRecord> live() {
    std::vector<qelserver::VersionRecord> v;
    EXPECT_EQ(server->inventory().listVersions("NODE1", &v), 0);
    return v;
  }
  // A stored group: its leader (BEGIN, then the leader's insert) and
  // `members` files that join it, in one transaction; their ids.
  std::vector<uint64_t> storedGroup(const std::u16string& leader, int members) {
    uint8_t block[512];
    size_t length = 0;
    Attrib a{};
    fileSpec* s = spec(u"", u"\\g", &a);
    EXPECT_EQ(attribBlockEncode(&a, block, sizeof block, &length), 0);
    EXPECT_EQ(cuBeginTxn(sess), 0);
    EXPECT_EQ(cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr), 0);
    for (int i = 0; i <= members; ++i) {
      const std::u16string ll = i == 0 ? leader : u"\\m" + std::u16string(1, u'a' + i % 26) +
                                                     std::u16string(1, u'a' + i / 26);
      cuNameSpec view;
      view.fsID = fsID;
      view.fs = u"Q:";
      view.hl = u"";
      view.ll = ll.c_str();
      view.dirDelim = u'\\';
      view.bIsFSCaseSensitive = 1;
      EXPECT_EQ(cuBackInsBasic(sess, &view, 1, 1, 1, u"", block, static_cast<uint16_t>(length), 0, 0), 0);
    }
    uint8_t vote = TXN_VOTE_COMMIT;
    uint16_t reason = 0;
    uint64_t id = 0;
    EXPECT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, nullptr, nullptr, &id), 0);
    EXPECT_EQ(vote, TXN_VOTE_COMMIT);
    (void)s;
    std::vector<uint64_t> out{id};
    for (const auto& r : live())
      if (!r.groups.empty() && r.groups[0].first == id) out.push_back(r.id);
    return out;
  }

  std::map<int, std::vector<std::u16string>> scans;
  qeltest::TraceCapture trace;
  bool tracing_ = false;
};

TEST_F(GroupTxnTest, AGroupListGoesInOneTransactionWithItsLeaderLast) {
  begin("function 15 yes\nfunction 23 yes\n");
  for (const char* n : {"m1", "m2", "m3"}) write(n, std::string(40, n[1]));
  Attrib leaderAttrib{};
  fileSpec* leader = spec(u"", u"\\leader", &leaderAttrib);
  listSetUp.unlimited = 1;
  listSetUp.leader = leader;
  listSetUp.leaderAttrib = &leaderAttrib;
  // Limits of one item and ten bytes: the group does not split.
  std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", u"\\m1"},
                                        {TXN_BACKUP_FILE, u"", u"\\m2"},
                                        {TXN_BACKUP_FILE, u"", u"\\m3"}},
                                       10, 1);
  ASSERT_EQ(lists.size(), 2u) << "the group and the request's final empty list";
  ASSERT_EQ(lists[0]->txnListCount, 3);
  const qelserver::ServerCounts before = server->counts();
  EXPECT_EQ(send(lists[0]).first, RC_OK);
  send(lists[1]);
  EXPECT_EQ(server->counts().commits - before.commits, 1) << "one transaction";
  uint64_t leaderId = 0, memberBytes = 0;
  std::vector<uint64_t> members;
  for (const auto& r : live()) {
    if (r.objType == 11) {
      EXPECT_TRUE(r.leader);
      EXPECT_EQ(r.objType, 11);
      leaderId = r.id;
      continue;
    }
    members.push_back(r.id);
    memberBytes += r.size;
    ASSERT_EQ(r.groups.size(), 1u);
  }
  ASSERT_NE(leaderId, 0u) << "the leader went in";
  EXPECT_EQ(members.size(), 3u);
  for (uint64_t m : members) EXPECT_LT(m, leaderId) << "the leader last";
  for (const auto& r : live()) {
    if (r.id != leaderId) {
      EXPECT_EQ(r.groups[0].first, leaderId);
      continue;
    }
    Attrib stored{};
    ASSERT_EQ(NetToAttrib(&stored, reinterpret_cast<const uint8_t*>(r.objInfo.data()), r.objInfo.size()), 0);
    EXPECT_EQ(stored.fileSize, memberBytes) << "the leader carries the transaction's bytes";
  }
}

TEST_F(GroupTxnTest, AGroupTransactionListSendsWhatItsScansFind) {
  begin("function 15 yes\nfunction 23 yes\n");
  mkdir("sys");
  for (const char* n : {"a", "b", "c", "d", "e"}) write(std::string("sys/") + n, n);
  scans[8] = {u"Q:\\sys\\a", u"Q:\\sys\\b"};
  scans[7] = {u"Q:\\sys\\c", u"Q:\\sys\\d", u"Q:\\sys\\e"};
  scans[10] = {};
  write("leader", "x");
  struct Case {
    const char* what;
    uint8_t scanBytes[4];
    size_t stored;  // new versions on the server
    int items;      // the list's item count afterwards
  } cases[] = {
      {"scans that find nothing or cannot start", {10, 11, 0, 0}, 0, 0},
      {"a zero byte ends the scans", {8, 0, 7, 0}, 2, 3},
      {"two scans", {8, 7, 0, 0}, 5, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    listSetUp = {};
    listSetUp.groupTxn = 1;
    std::copy(c.scanBytes, c.scanBytes + 4, listSetUp.memberScan);
    const size_t before = live().size();
    const int commits = server->counts().commits;
    std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", u"\\leader"}});
    ASSERT_EQ(lists.size(), 2u);
    const auto [result, items] = send(lists[0]);
    send(lists[1]);
    EXPECT_EQ(result, RC_OK);
    EXPECT_TRUE(record.failed.empty());
    EXPECT_EQ(items, c.items);
    EXPECT_EQ(live().size() - before, c.stored);
    EXPECT_EQ(server->counts().commits - commits, c.stored == 0 ? 0 : 1);
  }
}

// A server that aborts every try of the group (a reason that has it sent
// again): after five tries the group fails, its leader reported with 863,
// and the list ends.
TEST_F(GroupTxnTest, AGroupTriedFiveTimesFailsWhole) {
  begin("function 15 yes\nfunction 23 yes\nfault abort-object a 15\nfault abort-object A 15\n");
  mkdir("sys");
  for (const char* n : {"a", "b"}) write(std::string("sys/") + n, n);
  scans[8] = {u"Q:\\sys\\a", u"Q:\\sys\\b"};
  write("leader", "x");
  listSetUp.groupTxn = 1;
  listSetUp.memberScan[0] = 8;
  std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", u"\\leader"}});
  ASSERT_EQ(lists.size(), 2u);
  const int aborts = server->counts().aborts;
  send(lists[0]);
  send(lists[1]);
  EXPECT_EQ(server->counts().aborts - aborts, GRP_LEADER_MAX_RETRIES);
  EXPECT_EQ(record.failed, (std::vector<std::pair<std::u16string, int>>{{u"\\leader", RC_TXN_TOO_MANY_RETRIES}}));
  EXPECT_TRUE(live().empty());
}

// 300 queued ids: with a group limit of 4,096 in batches of 256 and 44,
// with one of 100 in three of 100; every id joins the leader.
TEST_F(GroupTxnTest, QueuedIdsAreAssignedInBatchesOfTheGroupLimit) {
  struct Case {
    const char* limit;
    std::vector<int> batches;
  } cases[] = {{"4096", {256, 44}}, {"100", {100, 100, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    if (ctx != nullptr) txnConDestroy(ctx);
    if (fs != nullptr) fmDeleteFileSpec(fs);
    ctx = nullptr;
    fs = nullptr;
    begin(std::string("function 15 yes\nfunction 23 yes\ntxngrouplimit ") + c.limit + "\n");
    const std::vector<uint64_t> first = storedGroup(u"\\one", 300);
    const std::vector<uint64_t> second = storedGroup(u"\\two", 0);
    ASSERT_EQ(first.size(), 301u);
    ASSERT_EQ(second.size(), 1u);
    const uint64_t leader = second[0];
    write("f", "data");
    listSetUp = {};
    listSetUp.beforeEnd = [&](txnList* l) {
      for (size_t i = 1; i < first.size(); ++i)
        ASSERT_EQ(tlQueueObjectId(l, static_cast<uint32_t>(first[i] >> 32), static_cast<uint32_t>(first[i]),
                                  static_cast<uint32_t>(leader >> 32), static_cast<uint32_t>(leader)),
                  RC_OK);
    };
    std::vector<txnSpec*> lists = listOf({{TXN_BACKUP_FILE, u"", u"\\f"}});
    traceGroups();
    trace.clear();
    for (txnSpec* s : lists) {
      const int r = send(s).first;
      EXPECT_TRUE(r == RC_OK || r == RC_GO_ON) << r;
    }
    // The batches as the trace tells them.
    std::vector<int> batches;
    int counted = 0;
    const std::string t = trace.text();
    for (size_t at = 0; at < t.size();) {
      size_t eol = t.find('\n', at);
      if (eol == std::string::npos) eol = t.size();
      const std::string line = t.substr(at, eol - at);
      at = eol + 1;
      if (line.find("LAST ASSIGN  ObjId") != std::string::npos) {
        batches.push_back(counted + 1);
        counted = 0;
      } else if (line.find("ASSIGN  ObjId") != std::string::npos) {
        ++counted;
      }
    }
    if (counted > 0) batches.push_back(counted);
    EXPECT_EQ(batches, c.batches);
    size_t joined = 0;
    for (const auto& r : live())
      for (const auto& g : r.groups) joined += g.first == leader ? 1 : 0;
    EXPECT_EQ(joined, 300u);
    if (tracing_) {
      trClose(0);
      trSetCallback(nullptr, nullptr);
      trTerm();
      TR_ERROR = 0;
      tracing_ = false;
    }
  }
}

}  // namespace

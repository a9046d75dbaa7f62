// What the sender does when the server votes a transaction down, driven by
// the stand-in's scripted aborts of named objects: each object of a shared
// transaction goes again alone, an object alone fails with the reason, a
// reason that ends the list fails it, a reason that asks for the
// transaction again starts the object's count of tries afresh, five tries
// are the most, a refused size estimate goes again larger, and a connection
// that breaks inside a transaction is opened again and nothing committed is
// sent twice. A list that asks for the transaction again comes back with 41
// to its consumer, which sends it again (as the consumer thread does).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backup/txn_send_fixture.h"
#include "host/utf.h"
#include "support/peers/message_capture.h"

namespace {

using qeltest::TxnSendTest;

std::u16string upperName(std::u16string s) {
  for (char16_t& ch : s) ch = ch >= u'a' && ch <= u'z' ? ch - 32 : ch;
  return s;
}

class TxnAbortTest : public TxnSendTest {
 protected:
  // Files a, b, c (sizes 100, 200, 300) and the list of them.
  std::vector<txnSpec*> threeFiles() {
    write("a", std::string(100, 'a'));
    write("b", std::string(200, 'b'));
    write("c", std::string(300, 'c'));
    return listOf({{TXN_BACKUP_FILE, u"", u"\\a"},
                   {TXN_BACKUP_FILE, u"", u"\\b"},
                   {TXN_BACKUP_FILE, u"", u"\\c"}});
  }
  // How many versions of each name the server holds (all states).
  std::map<std::u16string, int> versionsByName() {
    std::map<std::u16string, int> out;
    for (auto& r : allVersions()) ++out[upperName(r.hl + r.ll)];
    return out;
  }
  int failedRc(const std::u16string& ll) {
    for (auto& f : record.failed)
      if (f.first == ll) return f.second;
    return -1;
  }
  std::vector<std::u16string> committedUpper() {
    std::vector<std::u16string> out;
    for (auto& c : record.committed) out.push_back(upperName(c));
    return out;
  }
};

TEST_F(TxnAbortTest, AnAbortOfASharedTransactionSendsEachObjectAgainAlone) {
  begin("fault abort-object \\B 2 1\n");
  sendAll(threeFiles());
  EXPECT_EQ(results, (std::vector<int>{RC_OK, RC_GO_ON}));
  EXPECT_TRUE(record.failed.empty());
  EXPECT_EQ(committedUpper(), (std::vector<std::u16string>{u"\\A", u"\\B", u"\\C"}));
  const auto versions = versionsByName();
  EXPECT_EQ(versions, (std::map<std::u16string, int>{{u"\\A", 1}, {u"\\B", 1}, {u"\\C", 1}}));
  EXPECT_EQ(server->counts().aborts, 1);
}

TEST_F(TxnAbortTest, AnObjectAbortedAloneFailsWithTheReasonAndTheOthersCommit) {
  begin("fault abort-object \\B 2\n");
  sendAll(threeFiles());
  EXPECT_EQ(results, (std::vector<int>{RC_OK, RC_GO_ON}));
  EXPECT_EQ(failedRc(u"\\b"), 2);
  EXPECT_EQ(committedUpper(), (std::vector<std::u16string>{u"\\A", u"\\C"}));
  const auto versions = versionsByName();
  EXPECT_EQ(versions, (std::map<std::u16string, int>{{u"\\A", 1}, {u"\\C", 1}}));
  // Once shared, once alone.
  EXPECT_EQ(server->counts().aborts, 2);
}

TEST_F(TxnAbortTest, AReasonThatEndsTheListFailsItAndNothingIsStored) {
  begin("fault abort-object \\B 14\n");
  sendAll(threeFiles());
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0], 14);
  EXPECT_TRUE(record.committed.empty());
  EXPECT_TRUE(versionsByName().empty());
  EXPECT_EQ(server->counts().aborts, 1);
  // Each object the refusal took down is told failed, with the reason.
  for (const char16_t* name : {u"\\a", u"\\b", u"\\c"}) EXPECT_EQ(failedRc(name), 14) << host::toUtf8(name);
}

// A reason that ends the list or fails an object is told to the user with
// the messages of that reason: 45 names each object it fails, 24 and 25 explain
// themselves, a reason the analysis does not know is given by number, and
// one it knows ends the list without a message of its own.
struct AbortMessageCase {
  int reason;
  std::vector<int> messages;
  std::string insert;  // a text the first message holds
};

class TxnAbortMessages : public TxnAbortTest, public ::testing::WithParamInterface<AbortMessageCase> {};

TEST_P(TxnAbortMessages, AreIssuedAndLogged) {
  const AbortMessageCase& c = GetParam();
  qeltest::MessageCapture capture;
  begin("fault abort-object \\B " + std::to_string(c.reason) + "\n");
  sendAll(threeFiles());
  std::vector<int> issued;
  for (const qeltest::IssuedMessage& m : capture.issued())
    if (m.number == 1513 || (m.number >= 20267 && m.number <= 20272)) issued.push_back(m.number);
  EXPECT_EQ(issued, c.messages);
  if (!c.messages.empty()) {
    const qeltest::IssuedMessage* first = capture.find(c.messages[0]);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->text.find(c.insert), std::string::npos) << first->text;
    EXPECT_TRUE(capture.logged(c.messages[0]));
  }
  if (c.reason == 45) {
    EXPECT_EQ(failedRc(u"\\b"), 45);
  }
}

INSTANTIATE_TEST_SUITE_P(Reasons, TxnAbortMessages,
                         ::testing::Values(AbortMessageCase{24, {20270, 20271}, "24"},
                                           AbortMessageCase{25, {20267, 20268, 20269}, "25"},
                                           AbortMessageCase{45, {1513, 1513, 1513}, "\\a"},
                                           AbortMessageCase{99, {20272}, "99"},
                                           AbortMessageCase{14, {}, ""}),
                         [](const ::testing::TestParamInfo<AbortMessageCase>& i) {
                           return "Reason" + std::to_string(i.param.reason);
                         });

TEST_F(TxnAbortTest, AResendReasonStartsTheObjectsTriesAfresh) {
  begin("fault abort-object \\A 41 7\n");
  write("a", "data of a");
  // The list comes back with 41 and its consumer sends it again.
  int flushes = 0;
  for (txnSpec* s : listOf({{TXN_BACKUP_FILE, u"", u"\\a"}})) {
    do {
      FlushTxnSpec(ctx, s, nullptr);
      ++flushes;
    } while (s->result == RC_TXN_RESEND && flushes < 20);
    results.push_back(s->result);
    done(s);
    tlPostProcessTxnSpec(ctx, s, s->result, nullptr);
  }
  EXPECT_EQ(flushes, 8 + 1);
  EXPECT_EQ(results, (std::vector<int>{RC_OK, RC_GO_ON}));
  EXPECT_TRUE(record.failed.empty());
  EXPECT_EQ(committedUpper(), (std::vector<std::u16string>{u"\\A"}));
  EXPECT_EQ(versionsByName(), (std::map<std::u16string, int>{{u"\\A", 1}}));
  // Seven aborts, more than the five tries an object has.
  EXPECT_EQ(server->counts().aborts, 7);
}

TEST_F(TxnAbortTest, AnObjectTriedFiveTimesFailsAsRetriedTooOften) {
  begin("fault abort-object \\A 15\n");
  write("a", "data of a");
  sendAll(listOf({{TXN_BACKUP_FILE, u"", u"\\a"}}));
  EXPECT_EQ(failedRc(u"\\a"), RC_TXN_TOO_MANY_RETRIES);
  EXPECT_TRUE(record.committed.empty());
  EXPECT_TRUE(versionsByName().empty());
  EXPECT_EQ(server->counts().aborts, 5);
}

TEST_F(TxnAbortTest, ARefusedSizeEstimateGoesAgainAHundredKilobytesLarger) {
  begin("fault abort-object \\A 13 1\n");
  write("a", std::string(3000, 'a'));
  sendAll(listOf({{TXN_BACKUP_FILE, u"", u"\\a"}}));
  EXPECT_EQ(results, (std::vector<int>{RC_OK, RC_GO_ON}));
  EXPECT_TRUE(record.failed.empty());
  auto all = stored();
  ASSERT_EQ(all.count(u"\\A"), 1u);
  EXPECT_EQ(all.at(u"\\A").sizeEstimate, 3072u + 102400u);
  EXPECT_EQ(server->counts().aborts, 1);
}

TEST_F(TxnAbortTest, AConnectionThatBreaksInsideATransactionIsOpenedAgainAndNothingGoesTwice) {
  begin("fault drop-at-object \\C\n");
  opt->v.commrestartinterval = 0;  // no pause before the session is opened again
  write("first", "committed before");
  sendAll(listOf({{TXN_BACKUP_FILE, u"", u"\\first"}}));
  ASSERT_EQ(record.committed.size(), 1u);
  record = {};
  results.clear();
  sendAll(threeFiles());
  EXPECT_EQ(results, (std::vector<int>{RC_OK, RC_GO_ON}));
  EXPECT_TRUE(record.failed.empty());
  EXPECT_EQ(committedUpper(), (std::vector<std::u16string>{u"\\A", u"\\B", u"\\C"}));
  EXPECT_EQ(versionsByName(), (std::map<std::u16string, int>{
                                  {u"\\FIRST", 1}, {u"\\A", 1}, {u"\\B", 1}, {u"\\C", 1}}));
  EXPECT_EQ(server->counts().dropped, 1);
}

}  // namespace

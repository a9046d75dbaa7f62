// The groupware driver against the scripted plug-in of tests/support: the
// plug-in's messages become backup or restore status callbacks, the
// requests it gets carry the caller's values, its text reaches the caller
// and a callback's stop answer reaches it as the abort flag.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/txn/talv_driver.h"
#include "backup/txn/txn_item.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "operation/progress/rest_status_record.h"
#include "operation/progress/restore_callbacks.h"
#include "operation/progress/tasklet_status.h"
#include "platform/pi_registry.h"
#include "support/fake_talv_plugin.h"

namespace {

using fake_talv::Msg;
using fake_talv::script;

// Stands in for the backup caller. It is handed to the driver as the tasklet, logs each callback
// in arrival order and answers with a value the test picks. The strings are copied because the
// driver writes every object's name into the same file spec, so a kept pointer would show only the
// last name.
struct BackSeen {
  struct Call {
    int code;
    int32_t kind;        // the record's first word
    uint64_t bytes;      // timer bytes, or the item's size
    int32_t rc;
    int32_t count;       // committed kind 49: objects handled
    std::u16string ll;   // the item's object's low-level name
    std::u16string text; // a status record's text
    double micros;
  };
  std::vector<Call> calls;
  // Answers BCB_PROCESSED alone, while answerAll covers the other codes, so a test can give that
  // one callback a different answer.
  int answer68 = RC_GO_ON;
  int answerAll = RC_GO_ON;
  static int callback(int code, void* record, void* tasklet) {
    auto* s = static_cast<BackSeen*>(tasklet);
    // The record is read through its first 32-bit word before its type is known. This works only
    // while the timer, status and item records all begin with such a word.
    Call c{code, *static_cast<int32_t*>(record), 0, 0, 0, u"", u"", 0};
    if (code == BCB_TIMER) {
      auto* t = static_cast<DccTimerRecord*>(record);
      c.bytes = t->bytes;
      c.micros = t->micros;
    } else if (code == BCB_STATUS) {
      auto* r = static_cast<DccStatusRecord*>(record);
      // A status record is told apart by its sub-event, so that replaces the first word as the
      // kind the tests compare.
      c.kind = r->subEvent;
      c.text = r->statusText != nullptr ? r->statusText : u"";
    } else {
      // Any code other than timer or status is taken to carry a transaction item. A new callback
      // code with another record type needs its own branch above, or this cast reads the wrong
      // layout.
      auto* item = static_cast<TBTxn*>(record);
      c.bytes = item->attrib.fileSize;
      c.rc = item->rc;
      c.count = item->retries;
      if (item->objName != nullptr) c.ll = item->objName->ll;
    }
    s->calls.push_back(c);
    return code == BCB_PROCESSED ? s->answer68 : s->answerAll;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.code);
    return out;
  }
};

// The restore counterpart of BackSeen. One answer serves all codes, and name and text are copied
// at each call because the driver is given a single status record for the whole run.
struct RestSeen {
  struct Call {
    int code, codeArg;
    uint64_t bytes;
    double micros;
    int kind;
    std::u16string name, text;
  };
  std::vector<Call> calls;
  int answer = RC_GO_ON;
  static int callback(int code, RestStatusInfo* record, void* tasklet, int codeArg, uint32_t low,
                      uint32_t high, double micros, int kind) {
    auto* s = static_cast<RestSeen*>(tasklet);
    // The byte count arrives in two 32-bit halves. The high half is widened before the shift, as
    // shifting a 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301.
    s->calls.push_back({code, codeArg, (uint64_t{high} << 32) | low, micros, kind,
                        record->llName != nullptr ? record->llName : u"",
                        record->statusText != nullptr ? record->statusText : u""});
    return s->answer;
  }
  std::vector<int> codes() const {
    std::vector<int> out;
    for (const Call& c : calls) out.push_back(c.code);
    return out;
  }
};

Msg msg(int32_t code) {
  Msg m;
  m.code = code;
  return m;
}
// The processed value is a running total for the object, not an increment; the driver has to work
// out the difference.
Msg progress(uint64_t processed) {
  Msg m = msg(TALV_MSG_PROGRESS);
  m.processed = processed;
  m.total = 10000;
  return m;
}
Msg begins(const std::string& name, uint64_t size) {
  Msg m = msg(TALV_MSG_OBJECT_BEGINS);
  m.objName = name;
  m.size = size;
  return m;
}
// A non-zero result makes the object a failure, and whether a text comes with it decides which
// backup callbacks follow.
Msg ends(const std::string& name, int32_t result, uint64_t total, const std::string& text = "") {
  Msg m = msg(TALV_MSG_OBJECT_ENDS);
  m.objName = name;
  m.result = result;
  m.total = total;
  m.text = text;
  return m;
}

class TalvDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spec = fmNewFileSpec(u"\\\\groupware", u"\\", u"placeholder");
    ASSERT_NE(spec, nullptr);
    fake_talv::reset(&ctx, TALV_BACKUP);
    talvSetBackCallbacks(&ctx, BackSeen::callback, &back, spec);
  }
  void TearDown() override { fmDeleteFileSpec(spec); }

  // The values 11 and 22 differ so that a swap of the two in the request would show.
  int send(const std::u16string& name = u"mail\\db1.nsf", int32_t last = 1) {
    return talvSend(&ctx, 11, name.c_str(), 22, message.size(), message.data(), last);
  }

  talvContext ctx;
  BackSeen back;
  fileSpec* spec = nullptr;
  // Filled with x and without a terminator, so a test that reads it as a string also proves that
  // the driver ended its text.
  std::vector<qsChar> message = std::vector<qsChar>(8959, u'x');
};

TEST_F(TalvDriverTest, TheSendRequestCarriesTheTransactionsValuesAndTheName) {
  ASSERT_EQ(send(u"mail\\db1.nsf", 1), 0);
  // The unary plus yields a temporary, so EXPECT_EQ binds its reference to that and not to the
  // request's field.
  EXPECT_EQ(+script().send.version, 1);
  EXPECT_EQ(+script().send.direction, TALV_BACKUP);
  EXPECT_EQ(+script().send.value1, 11);
  EXPECT_EQ(+script().send.value2, 22);
  EXPECT_EQ(+script().send.last, 1);
  EXPECT_EQ(script().name, "mail\\db1.nsf");
  EXPECT_EQ(message[0], 0) << "the message out is emptied";
}

// Running totals of 1000 and 1500 must be reported as 1000 and then 500. The elapsed time is
// checked against a window of 100,000 microseconds because it is not exact.
TEST_F(TalvDriverTest, TwoProgressMessagesGiveTheNewBytesOfEach) {
  script().messages = {begins("db1", 5000), progress(1000), progress(1500)};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.codes(), (std::vector<int>{BCB_START, BCB_TIMER, BCB_TIMER}));
  EXPECT_EQ(back.calls[1].kind, 16);
  EXPECT_EQ(back.calls[1].bytes, 1000u);
  EXPECT_EQ(back.calls[2].bytes, 500u);
  EXPECT_GE(back.calls[1].micros, 3000000.0);
  EXPECT_LT(back.calls[1].micros, 3100000.0);
  EXPECT_EQ(back.calls[0].bytes, 5000u) << "the object's size";
}

// Object b reports 300 after a reached 800. Were the earlier total kept, the unsigned difference
// 300 - 800 would wrap round to a huge count.
TEST_F(TalvDriverTest, ProgressDifferencesStartAgainAtEachObject) {
  script().messages = {begins("a", 0), progress(800), begins("b", 0), progress(300)};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.calls.size(), 4u);
  EXPECT_EQ(back.calls[3].bytes, 300u);
}

TEST_F(TalvDriverTest, AnObjectNamesTheCurrentFileSpecAfterItsLastBackslash) {
  script().messages = {begins("mail\\sub\\db2.nsf", 10), begins("plain", 10)};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.calls.size(), 2u);
  EXPECT_EQ(back.calls[0].ll, u"db2.nsf");
  EXPECT_EQ(back.calls[1].ll, u"plain") << "a name without a backslash is taken whole";
  EXPECT_EQ(std::u16string(spec->ll), u"plain");
}

// No begin message is scripted, so the 4096 in all three callbacks can only come from the total of
// the end message.
TEST_F(TalvDriverTest, AnObjectThatEndsWellIsProcessedSentAndCommitted) {
  script().messages = {ends("db1", 0, 4096)};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.codes(), (std::vector<int>{BCB_PROCESSED, BCB_SENT, BCB_COMMITTED}));
  for (const auto& c : back.calls) {
    EXPECT_EQ(c.kind, TXN_GROUPWARE);
    EXPECT_EQ(c.bytes, 4096u);
  }
}

// The item changes its kind for this result, and the processed and sent callbacks are left out.
// The text "gone" is not passed on as a status either.
TEST_F(TalvDriverTest, ResultThirteenNineteenIsCommittedAsKindFiveWithoutAFailure) {
  script().messages = {ends("db1", TALV_RESULT_EXPIRED, 0, "gone")};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.codes(), (std::vector<int>{BCB_COMMITTED}));
  EXPECT_EQ(back.calls[0].kind, TXN_EXPIRE);
}

// The two callbacks both belong to db1. The failure of db2, which has no text, produces none, not
// even BCB_FAILED.
TEST_F(TalvDriverTest, AFailedObjectWithATextIsReportedAndShownWithoutOneNothing) {
  script().messages = {ends("db1", 7, 0, "database locked"), ends("db2", 8, 0)};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.codes(), (std::vector<int>{BCB_FAILED, BCB_STATUS}));
  EXPECT_EQ(back.calls[0].rc, 7);
  EXPECT_EQ(back.calls[1].kind, 11);
  EXPECT_EQ(back.calls[1].text, u"database locked");
  EXPECT_EQ(script().aborts, (std::vector<int32_t>{0, 0})) << "no abort check after a failure";
}

// Of the four messages only the text and the finish reach the backup caller; the starting message
// and the unknown code 5 are passed over. The inspected count travels in the item's retries field.
TEST_F(TalvDriverTest, FinishMessageCountsTheObjectsHandledAndTextsBecomeStatus) {
  Msg fin = msg(TALV_MSG_FINISHED);
  fin.inspected = 3;
  Msg text = msg(TALV_MSG_TEXT);
  text.text = "compacting";
  script().messages = {msg(TALV_MSG_STARTING), text, fin, msg(5)};
  ASSERT_EQ(send(), 0);
  ASSERT_EQ(back.codes(), (std::vector<int>{BCB_STATUS, BCB_COMMITTED}));
  EXPECT_EQ(back.calls[0].text, u"compacting");
  EXPECT_EQ(back.calls[1].kind, 49);
  EXPECT_EQ(back.calls[1].count, 3);
}

TEST_F(TalvDriverTest, AStopAnswerAbortsThePluginButGoOnAndZeroDoNot) {
  back.answerAll = RC_GO_ON;
  back.answer68 = 0;
  script().messages = {progress(10), ends("db1", 0, 1), begins("db2", 1)};
  ASSERT_EQ(send(), 0);
  EXPECT_EQ(script().aborts, (std::vector<int32_t>{0, 0, 0}));

  fake_talv::reset(&ctx, TALV_BACKUP);
  // Assigned in place, so the address registered in SetUp stays valid and the callbacks need not
  // be set again after the reset.
  back = BackSeen{};
  back.answerAll = RC_ABORT_BY_CLIENT;
  script().messages = {begins("db1", 1), progress(10), progress(20)};
  ASSERT_EQ(send(), 0);
  // One flag is logged per message delivered. The begin message leaves 0 although its callback
  // already answered stop, the first progress message gives 1, and the second is never delivered.
  EXPECT_EQ(script().aborts, (std::vector<int32_t>{0, 1})) << "the begin message has no check";
  EXPECT_EQ(back.calls.size(), 2u) << "the plug-in stopped";
}

TEST_F(TalvDriverTest, TheTextOfASuccessfulSendStillReachesTheCaller) {
  script().leftText = "3 documents skipped";
  ASSERT_EQ(send(), 0);
  EXPECT_EQ(std::u16string(message.data()), u"3 documents skipped");
}

TEST_F(TalvDriverTest, AFailingSendReturnsThePluginsRcAndText) {
  script().leftText = "server down";
  script().rc = 1;
  EXPECT_EQ(send(), 1);
  EXPECT_EQ(std::u16string(message.data()), u"server down");
  // Five units hold four characters and the terminator, so "server down" is cut to "serv".
  std::vector<qsChar> small(5, u'x');
  EXPECT_EQ(talvSend(&ctx, 0, u"db", 0, small.size(), small.data(), 0), 1);
  EXPECT_EQ(std::u16string(small.data()), u"serv") << "at most the capacity given";
}

// Entry 7 is the send function and entry 8 the receive function. The context is handed back only
// when both are present, even if the caller means to send only.
TEST_F(TalvDriverTest, APluginObjectsEntriesAreTheOnesCalled) {
  PiObj plugin{};
  talvContext other;
  EXPECT_EQ(talvUsePlugin(&other, &plugin), nullptr) << "no entries";
  plugin.functions[7] = reinterpret_cast<void*>(&fake_talv::send);
  EXPECT_EQ(talvUsePlugin(&other, &plugin), nullptr) << "no receive entry";
  plugin.functions[8] = reinterpret_cast<void*>(&fake_talv::recv);
  ASSERT_EQ(talvUsePlugin(&other, &plugin), &other);
  talvSetBackCallbacks(&other, BackSeen::callback, &back, spec);
  // SetUp tied the script to the fixture's own context; it has to follow the one under test, whose
  // callbacks were just set.
  script().context = &other;
  script().messages = {progress(42)};
  ASSERT_EQ(talvSend(&other, 0, u"db", 0, message.size(), message.data(), 1), 0);
  EXPECT_EQ(script().calls, 1);
  ASSERT_EQ(back.calls.size(), 1u);
  EXPECT_EQ(back.calls[0].bytes, 42u);
}

// Runs the driver in the restore direction, 2. The fixture owns the status record, which the
// driver fills and the tests can read after the call.
class TalvRecvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    record = new RestStatusInfo{};
    fake_talv::reset(&ctx, 2);
    talvSetCallbacks(&ctx, RestSeen::callback, &rest, record);
  }
  void TearDown() override { delete record; }
  int recv(int32_t kind) {
    talvRecvArgs a;
    a.kind = kind;
    a.name = u"mail\\db1.nsf";
    // Distinct values 100 to 106 show where the request splits them: the first four go to values,
    // the last three to values2, so 104 becomes values2[0].
    for (int i = 0; i < 7; ++i) a.values[i] = 100 + i;
    a.date = &date;
    a.names[1] = u"four";
    a.last = 1;
    return talvRecv(&ctx, a, message.size(), message.data());
  }
  talvContext ctx;
  RestSeen rest;
  RestStatusInfo* record = nullptr;
  // The year is two bytes, high byte first: 0x07 * 256 + 0xEA = 2026. The month counts from 1, so
  // 12 must arrive unchanged.
  qsDate date{{0x07, 0xEA}, 12, 18, 6, 55, 9};
  std::vector<qsChar> message = std::vector<qsChar>(8959, u'x');
};

TEST_F(TalvRecvTest, TheReceiveRequestCarriesTheCallersValuesAndTheNativeDate) {
  ASSERT_EQ(recv(1), 0);
  const talvRecvRequest& r = script().recv;
  EXPECT_EQ(+r.version, 3);
  EXPECT_EQ(+r.direction, 2);
  EXPECT_EQ(+r.kind, 1);
  EXPECT_EQ(+r.values[0], 100);
  EXPECT_EQ(+r.values[3], 103);
  EXPECT_EQ(+r.values2[0], 104);
  EXPECT_EQ(+r.values2[2], 106);
  EXPECT_EQ(+r.date.year, 2026);
  EXPECT_EQ(+r.date.mon, 12);
  EXPECT_EQ(+r.date.sec, 9);
  EXPECT_EQ(+r.last, 1);
  EXPECT_EQ(script().name, "mail\\db1.nsf");
  EXPECT_EQ(script().name2, "<none>");
  EXPECT_EQ(script().names[0], "<none>");
  EXPECT_EQ(script().names[1], "four");
  EXPECT_TRUE(rest.calls.empty()) << "only kind 4 gets the extra callbacks";
}

// No messages are scripted, so the driver makes these callbacks itself from the plug-in's count:
// one start, 3 pairs of codes 2 and 3, and one finish, 8 in all.
TEST_F(TalvRecvTest, KindFourWithThreeObjectsGivesThreePairsAndOneFinish) {
  script().count = 3;
  ASSERT_EQ(recv(TALV_RESTORE_KIND_REPORTED), 0);
  EXPECT_EQ(rest.codes(), (std::vector<int>{RCB_START, 2, 3, 2, 3, 2, 3, RCB_FINISHED}));
  EXPECT_EQ(rest.calls[0].kind, 0);
  EXPECT_EQ(rest.calls[1].kind, 1);
  EXPECT_EQ(rest.calls.back().kind, 1);
  for (const auto& c : rest.calls) {
    EXPECT_EQ(c.bytes, 0u);
    EXPECT_EQ(c.micros, 0.0);
  }
}

// The plug-in's rc of 9 is replaced by the callback's 159, and the finish callback is left out.
// The start callback gets the same 159, yet the run goes on to the status message.
TEST_F(TalvRecvTest, AFailingKindFourAnswersTheStatusCallbacksResult) {
  script().rc = 9;
  script().leftText = "no such database";
  rest.answer = 159;
  EXPECT_EQ(recv(TALV_RESTORE_KIND_REPORTED), 159);
  EXPECT_EQ(rest.codes(), (std::vector<int>{RCB_START, RCB_STATUS_MESSAGE}));
  EXPECT_EQ(rest.calls[1].text, u"no such database");
  EXPECT_EQ(std::u16string(message.data()), u"no such database");
  rest = RestSeen{};
  EXPECT_EQ(recv(1), 9) << "other kinds answer the plug-in's rc";
}

// Unlike in a backup, the starting message has a callback of its own and an object keeps its full
// path. The failed db2.nsf gives two callbacks and the unknown code 9 none, so nine messages make
// nine callbacks.
TEST_F(TalvRecvTest, PluginMessagesBecomeRestoreCallbacks) {
  Msg fin = msg(TALV_MSG_FINISHED);
  fin.total = 7000;
  Msg text = msg(TALV_MSG_TEXT);
  text.text = "replaying log";
  script().messages = {msg(TALV_MSG_STARTING), begins("mail\\db1.nsf", 6000), progress(1000), progress(2500),
                       text, ends("db1.nsf", 0, 6000), ends("db2.nsf", 5, 10, "corrupt"), fin, msg(9)};
  ASSERT_EQ(recv(1), 0);
  ASSERT_EQ(rest.codes(), (std::vector<int>{RCB_START, RCB_RESTORING, RCB_WAKEUP, RCB_WAKEUP, RCB_STATUS_MESSAGE,
                                            RCB_RESTORED, RCB_FAILED, RCB_STATUS_MESSAGE, RCB_FINISHED}));
  EXPECT_EQ(rest.calls[0].kind, 0);
  EXPECT_EQ(rest.calls[1].name, u"mail\\db1.nsf");
  EXPECT_EQ(rest.calls[1].bytes, 6000u);
  EXPECT_EQ(rest.calls[2].bytes, 1000u);
  EXPECT_EQ(rest.calls[3].bytes, 1500u);
  EXPECT_GE(rest.calls[3].micros, 3000000.0);
  EXPECT_EQ(rest.calls[4].text, u"replaying log");
  EXPECT_EQ(rest.calls[4].kind, 0);
  EXPECT_EQ(rest.calls[5].bytes, 6000u);
  EXPECT_EQ(rest.calls[6].codeArg, 5);
  EXPECT_EQ(rest.calls[6].name, u"db2.nsf");
  EXPECT_EQ(rest.calls[6].text, u"corrupt");
  EXPECT_EQ(rest.calls[8].bytes, 7000u);
  // The size left in the record is that of the last object ended, db2.nsf; the finish total of
  // 7000 goes only to the callback.
  EXPECT_EQ(record->attrib.fileSize, 10u);
}

// The stop answer to the starting message sets the flag at once, so the progress message is not
// delivered and only one flag is logged.
TEST_F(TalvRecvTest, EveryHandledMessageIsCheckedForAStop) {
  rest.answer = 101;
  script().messages = {msg(TALV_MSG_STARTING), progress(5)};
  ASSERT_EQ(recv(1), 0);
  EXPECT_EQ(script().aborts, (std::vector<int32_t>{1}));
  fake_talv::reset(&ctx, 2);
  rest = RestSeen{};
  script().messages = {msg(12), msg(TALV_MSG_STARTING)};
  ASSERT_EQ(recv(1), 0);
  EXPECT_EQ(script().aborts, (std::vector<int32_t>{0, 0})) << "an unknown code and a go-on answer";
}

}  // namespace

// The session's state machine: every transition of the exchange table, the
// refusals and their messages, and what a failed exchange leaves behind.
#include <gtest/gtest.h>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "session/core/sess.h"
#include "session/core/sess_msgs.h"
#include "session/core/session_internal.h"
#include "session/core/verb_exchange.h"
#include "session/session_fixture.h"

namespace qeltest {
namespace {

using StateTest = SessionTest;

// Runs one operation of the table.
int runOp(Sess* s, sessOp op) {
  uint8_t verb[8] = {0x00, 0x04, 0x18, 0xA5};  // Ping
  uint8_t* in = nullptr;
  switch (op) {
    case SESS_OP_INIT: return sessInit(s);
    case SESS_OP_OPEN_CONNECT: return sessOpen(s);
    case SESS_OP_SEND: return sessSendVerb(s, verb);
    case SESS_OP_RECV: return sessRecvVerb(s, &in);
    case SESS_OP_FLUSH: return sessFlushVerb(s);
    case SESS_OP_CLOSE: return sessClose(s);
    case SESS_OP_TERMINATE: return sessTerminate(s);
    default: return -1;
  }
}

// Every refused cell of the table: 136, the operation's own refusal
// message with the state's name, message 20051 naming sTRANSERR, and the
// session left in sTRANSERR.
TEST_F(StateTest, RefusalsLogTheirMessagesAndEnterTransErr) {
  struct Case {
    sessOp op;
    int32_t from;
    int msg;
    const char* opName;
  } cases[] = {
      {SESS_OP_INIT, sInit, MSG_SESS_INIT_REFUSED, "sessInit"},
      {SESS_OP_INIT, sOpened, MSG_SESS_INIT_REFUSED, "sessInit"},
      {SESS_OP_INIT, sSignedOn, MSG_SESS_INIT_REFUSED, "sessInit"},
      {SESS_OP_OPEN_CONNECT, sUninit, MSG_SESS_OPEN_REFUSED, "sessOpen"},
      {SESS_OP_OPEN_CONNECT, sOpened, MSG_SESS_OPEN_REFUSED, "sessOpen"},
      {SESS_OP_OPEN_CONNECT, sSignedOn, MSG_SESS_OPEN_REFUSED, "sessOpen"},
      {SESS_OP_SEND, sUninit, MSG_SESS_SEND_REFUSED, "sessSendVerb"},
      {SESS_OP_RECV, sUninit, MSG_SESS_RECV_REFUSED, "sessRecvVerb"},
      {SESS_OP_FLUSH, sUninit, MSG_SESS_FLUSH_REFUSED, "sessFlushVerb"},
      {SESS_OP_TERMINATE, sOpened, MSG_SESS_TERM_REFUSED, "sessTerminate"},
      {SESS_OP_TERMINATE, sSignedOn, MSG_SESS_TERM_REFUSED, "sessTerminate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opName) + " in " + sessStateName(c.from));
    make(c.from >= sOpened);
    sessSetUint8(sess, sessAttrId::state, static_cast<uint8_t>(c.from));
    capture->clear();
    EXPECT_EQ(136, runOp(sess, c.op));
    EXPECT_EQ(sess->state, sTRANSERR);
    const IssuedMessage* refusal = capture->find(c.msg);
    ASSERT_NE(refusal, nullptr);
    EXPECT_NE(refusal->text.find(sessStateName(c.from)), std::string::npos) << refusal->text;
    EXPECT_TRUE(capture->logged(c.msg));
    const IssuedMessage* change = capture->find(MSG_SESS_STATE_CHANGE);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->text, std::string(c.opName) + ": session state " + sessStateName(c.from) +
                                " -> sTRANSERR.\n");
    EXPECT_TRUE(capture->logged(MSG_SESS_STATE_CHANGE));
    sessSetUint8(sess, sessAttrId::state, sInit);  // lets the release close it
    sessRelease(&sess);
  }
}

// In sTRANSERR everything but sessInit answers 136 silently and changes
// nothing; sessInit leads back to sInit.
TEST_F(StateTest, TransErrIsLeftOnlyThroughInit) {
  make(false);
  ASSERT_EQ(0, sessInit(sess));
  EXPECT_EQ(136, sessInit(sess));  // a second sessInit is refused
  ASSERT_EQ(sess->state, sTRANSERR);
  capture->clear();
  for (sessOp op : {SESS_OP_OPEN_CONNECT, SESS_OP_SEND, SESS_OP_RECV, SESS_OP_FLUSH, SESS_OP_CLOSE,
                    SESS_OP_TERMINATE}) {
    EXPECT_EQ(136, runOp(sess, op)) << sessOpName(op);
    EXPECT_EQ(sess->state, sTRANSERR);
  }
  EXPECT_TRUE(capture->errorLog().empty());
  EXPECT_EQ(0, sessInit(sess));
  EXPECT_EQ(sess->state, sInit);
}

// The allowed cells: close and terminate from each state they accept.
TEST_F(StateTest, CloseAndTerminateMoves) {
  struct Case {
    sessOp op;
    int32_t from, to;
  } cases[] = {
      {SESS_OP_CLOSE, sUninit, sUninit},     {SESS_OP_CLOSE, sInit, sInit},
      {SESS_OP_CLOSE, sSignedOn, sInit},     {SESS_OP_TERMINATE, sUninit, sUninit},
      {SESS_OP_TERMINATE, sInit, sUninit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(sessOpName(c.op)) + " in " + sessStateName(c.from));
    make(c.from == sSignedOn);
    if (c.from == sInit) {
      ASSERT_EQ(0, sessInit(sess));
    }
    sessSetInt(sess, sessAttrId::reopenCount, 3);
    EXPECT_EQ(0, runOp(sess, c.op));
    EXPECT_EQ(sess->state, c.to);
    if (c.op == SESS_OP_TERMINATE) {
      EXPECT_EQ(sessGetInt(sess, sessAttrId::reopenCount), 0);
    }
    sessRelease(&sess);
  }
}

// The exchange operations are allowed in sInit, sOpened and sSignedOn and
// never move the state on success.
TEST_F(StateTest, ExchangeKeepsTheState) {
  for (int32_t st : {sInit, sOpened, sSignedOn}) {
    SCOPED_TRACE(sessStateName(st));
    make(true);
    sessSetUint8(sess, sessAttrId::state, static_cast<uint8_t>(st));
    EXPECT_EQ(0, runOp(sess, SESS_OP_SEND));
    EXPECT_EQ(0, runOp(sess, SESS_OP_FLUSH));
    method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5}));
    EXPECT_EQ(0, runOp(sess, SESS_OP_RECV));
    EXPECT_EQ(sess->state, st);
    EXPECT_EQ(hex(method->peerDrain()), "00 04 18 A5");
    sessSetUint8(sess, sessAttrId::state, sSignedOn);  // so that the release closes it
    sessRelease(&sess);
  }
}

TEST_F(StateTest, OpenGoesThroughOpenedToSignedOnAndTracesEachMove) {
  trace("SESSION");
  make(false);
  EXPECT_EQ(0, sessInit(sess));
  EXPECT_EQ(0, sessOpen(sess));
  EXPECT_EQ(sess->state, sSignedOn);
  EXPECT_EQ(sess->commFailed, 0);
  EXPECT_EQ(method->opens, 1);
  std::string t = traceText();
  EXPECT_NE(t.find("sessInit: session state sUninit -> sInit."), std::string::npos) << t;
  EXPECT_NE(t.find("sessOpen: session state sInit -> sOpened."), std::string::npos);
  EXPECT_NE(t.find("sessOpen: session state sOpened -> sSignedOn."), std::string::npos);
  EXPECT_TRUE(capture->errorLog().empty());
}

// A server session says goodbye with SignOff (00 04 14 A5) and flushes;
// other sessions, and sessions after a communication failure, just close.
TEST_F(StateTest, CloseSendsSignOffOnlyForServerSessionsWithoutFailure) {
  make(true, 1);
  EXPECT_EQ(0, sessClose(sess));
  EXPECT_EQ(hex(method->peerDrain()), "00 04 14 A5");
  EXPECT_EQ(method->flushes, 1);
  EXPECT_EQ(method->closes, 1);
  EXPECT_EQ(sess->state, sInit);
  EXPECT_EQ(sess->commObj->closing, 0);
  sessRelease(&sess);

  make(true, 0);
  EXPECT_EQ(0, sessClose(sess));
  EXPECT_EQ(method->peerDrain(), "");
  sessRelease(&sess);

  make(true, 1);
  sess->commFailed = 1;
  EXPECT_EQ(0, sessClose(sess));
  EXPECT_EQ(method->peerDrain(), "");
}

TEST_F(StateTest, FailedOpenLogsAndLeavesTheSessionClosed) {
  make(false);
  ASSERT_EQ(0, sessInit(sess));
  method->failOpen(-53);
  EXPECT_EQ(-53, sessOpen(sess));
  EXPECT_EQ(sess->state, sInit);
  EXPECT_EQ(sess->commFailed, 1);
  const IssuedMessage* m = capture->find(MSG_SESS_OPEN_FAILED);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("-53"), std::string::npos);
  // It opens again once the method lets it.
  EXPECT_EQ(0, sessOpen(sess));
  EXPECT_EQ(sess->state, sSignedOn);
}

// The method's settings, the server's address among them, are filled once,
// when the session opens; a failure to fill them is the open's failure and
// nothing connects.
TEST_F(StateTest, OpenFillsTheSettingsOnceAndAnswersTheirFailure) {
  const std::u16string address = u"srv.example";
  std::copy(address.begin(), address.end(), opt->v.tcpserveraddress);
  opt->v.tcpserveraddress[address.size()] = 0;
  make(false);
  ASSERT_EQ(0, sessInit(sess));
  const char* field = reinterpret_cast<const char*>(commGetPrivData(sess->commObj) + COMM_TCP_SERVER_ADDR);
  EXPECT_STREQ(field, "");
  sess->commMethod = 4;  // a method setCommInfo does not know
  EXPECT_EQ(156, sessOpen(sess));
  EXPECT_EQ(method->opens, 0);
  EXPECT_EQ(sess->state, sInit);
  EXPECT_EQ(sess->commFailed, 1);
  const IssuedMessage* m = capture->find(MSG_SESS_OPEN_FAILED);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->text.find("156"), std::string::npos);
  sess->commMethod = COMM_METHOD_TCPIP;
  ASSERT_EQ(0, sessOpen(sess));
  EXPECT_EQ(method->opens, 1);
  EXPECT_STREQ(field, "srv.example");
}

TEST_F(StateTest, InitWithAnUnusableMethodKeepsTheState) {
  struct Case {
    uint16_t method;
    int rc;
  } cases[] = {{4, 156}, {COMM_METHOD_SHM, 991}};
  // Shared memory stands for a method this build lacks.
  static const commMethodDef unbuilt{nullptr, nullptr, nullptr};
  const commMethodDef* before = nullptr;
  commSetMethod(COMM_METHOD_SHM, &unbuilt, &before);
  for (const Case& c : cases) {
    make(false);
    sessSetUint16(sess, sessAttrId::commMethod, c.method);
    EXPECT_EQ(c.rc, sessInit(sess));
    EXPECT_EQ(sess->state, sUninit);
    EXPECT_EQ(sess->commFailed, 1);
    EXPECT_TRUE(capture->loggedText("sessInit(): commLoad returned " + std::to_string(c.rc)));
    sessRelease(&sess);
  }
  commSetMethod(COMM_METHOD_SHM, before, nullptr);
}

// A failed exchange closes the session: state sInit, commFailed set, the
// connection closed, so the rest of a broken verb is never read as the next
// one; after sessOpen the session works again.
TEST_F(StateTest, FailedExchangeLeavesClosedSessionAndNoHalfVerb) {
  make();
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA4, 0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  uint8_t* verb = nullptr;
  EXPECT_EQ(136, sessRecvVerb(sess, &verb));
  EXPECT_EQ(sess->state, sInit);
  EXPECT_EQ(sess->commFailed, 1);
  EXPECT_EQ(method->closes, 1);
  EXPECT_EQ(kSockClosed, sessRecvVerb(sess, &verb));
  ASSERT_EQ(0, sessOpen(sess));
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  ASSERT_EQ(0, sessRecvVerb(sess, &verb));
  EXPECT_EQ(hex(verbBytes(verb, 6)), "00 06 13 A5 01 00");
}

TEST_F(StateTest, ReleaseOfASessionInTransErrDropsItsConnection) {
  make();
  sessSetUint8(sess, sessAttrId::state, sTRANSERR);
  sessRelease(&sess);
  EXPECT_EQ(sess, nullptr);
  EXPECT_EQ(method->aborts, 1);
}

}  // namespace
}  // namespace qeltest

// The session record: construction defaults, the attribute families and
// their rules, sharing and the table, the sign-on identity, the event
// cache and pooled buffers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "common/trace/test_flags.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem.h"
#include "session/core/sess.h"
#include "session/core/sess_release_hook.h"
#include "session/core/session_internal.h"
#include "session/core/session_services.h"
#include "platform/os_util.h"
#include "common/util/rc.h"
#include "session/core/verb_exchange.h"
#include "session/session_fixture.h"

namespace qeltest {
namespace {

using A = sessAttrId;
using RecordTest = SessionTest;

// A u16string cannot be built from a null pointer, and the tests must tell an attribute that was
// never set from one that is empty, so null gets a marker of its own.
std::u16string str(const qsChar* s) { return s != nullptr ? std::u16string(s) : u"<null>"; }

TEST_F(RecordTest, ConstructionDefaults) {
  make(false);
  // The creator holds the first use, which a later sessRelease gives up.
  EXPECT_EQ(sess->useCount, 1);
  EXPECT_EQ(sess->state, sUninit);
  EXPECT_EQ(sessGetUint8(sess, A::sessType), 4);
  EXPECT_EQ(sessGetUint8(sess, A::idType), 2);
  EXPECT_EQ(sessGetUint8(sess, A::autofsrename), 2);
  EXPECT_EQ(sessGetUint8(sess, A::useridKind), 1);
  EXPECT_EQ(sessGetUint8(sess, A::useridAuth), 0);
  EXPECT_EQ(sessGetUint8(sess, A::useridSignOnState), 1);
  EXPECT_EQ(sessGetUint32(sess, A::nimbraClient), 0u);
  EXPECT_EQ(sessGetUint8(sess, A::sessMode), SESS_MODE_DIRECT);
  EXPECT_EQ(sessGetClientType(sess), ctGUIBackup);
  EXPECT_EQ(sessGetServerSessionCount(), 1);
  EXPECT_EQ(sess->constructed, 1);
  sessRelease(&sess);
  EXPECT_EQ(sessGetServerSessionCount(), 0);
  // The mode is chosen while the session is constructed, so the option has to be set before make.
  // The 0 passed next makes a session that the server session count leaves out.
  opt->v.enablelanfree = 1;
  make(false, 0);
  EXPECT_EQ(sessGetUint8(sess, A::sessMode), SESS_MODE_LANFREE);
  EXPECT_EQ(sessGetServerSessionCount(), 0);
}

TEST_F(RecordTest, UnknownIdsGiveTheFamilysErrorValue) {
  make(false);
  // Each accessor knows its own ids and answers an id it does not know with a fixed value. For the
  // 32-bit family that value is 0, which a caller cannot tell from a stored 0.
  EXPECT_EQ(sessGetUint8(sess, A::txnGroupLimit), 255);
  EXPECT_EQ(sessGetUint16(sess, A::charSet), 0xFFFF);
  EXPECT_EQ(sessGetUint32(sess, A::node), 0u);
  EXPECT_EQ(sessGetInt(sess, A::state), -1);
  EXPECT_EQ(sessGetString(sess, A::state), nullptr);
  qsDate d;
  // The 0x55 filling proves that the getter itself writes the seven zero bytes and does not leave
  // the caller's date untouched.
  std::memset(&d, 0x55, sizeof d);
  sessGetDate(sess, static_cast<sessAttrId>(99), &d);
  const uint8_t zero[7] = {};
  EXPECT_EQ(0, std::memcmp(&d, zero, 7));
  // An unknown id is reported as a failed assertion in the log, yet the call still returns.
  EXPECT_TRUE(capture->loggedText("Assertion failed: byte attribute id 25"));
  // pswdAccessKind is read only.
  sessSetUint32(sess, A::pswdAccessKind, 7);
  EXPECT_EQ(sessGetUint32(sess, A::pswdAccessKind), 0u);
}

TEST_F(RecordTest, WholeWordSettersAndDates) {
  make(false);
  sessSetUint8(sess, A::sessMode, 3);
  EXPECT_EQ(sess->sessMode, 3);
  qsDate d = {{0x07, 0xEA}, 12, 17, 3, 4, 5};
  sessSetDate(sess, A::lastAccess, &d);
  qsDate back{};
  sessGetDate(sess, A::lastAccess, &back);
  EXPECT_EQ(0, std::memcmp(&d, &back, 7));
  // A negative value other than -1 is used, because -1 is also the answer for an unknown id.
  sessSetInt(sess, A::commTimeout, -5);
  EXPECT_EQ(sessGetInt(sess, A::commTimeout), -5);
  sessSetUint8(sess, A::subfileBackup, 1);
  EXPECT_EQ(sessGetUint8(sess, A::subfileBackup), 1);
  // The flag alters what the getter answers, not what was set: the attribute was set to 1 and now
  // reads 2 with no setter in between.
  TF_DELTACOMPRESS.set = 1;
  EXPECT_EQ(sessGetUint8(sess, A::subfileBackup), 2);
  // The flag is global and would otherwise change the answers in later tests.
  TF_DELTACOMPRESS = testFlag{};
}

TEST_F(RecordTest, NodeOwnerAndStringCapacities) {
  make(false);
  // With no proxy active, one set of node shows through node, fromNode and nodeName alike. The
  // owner does the same for fromOwner.
  sessSetString(sess, A::node, u"NODEA");
  EXPECT_EQ(str(sessGetString(sess, A::node)), u"NODEA");
  EXPECT_EQ(str(sessGetString(sess, A::fromNode)), u"NODEA");
  EXPECT_EQ(str(sessGetString(sess, A::nodeName)), u"NODEA");
  sessSetString(sess, A::owner, u"joe");
  EXPECT_EQ(str(sessGetString(sess, A::fromOwner)), u"joe");
  sessSetString(sess, A::userid, u"admin1");
  // The user id is folded to upper case, while the owner above keeps its lower case.
  EXPECT_EQ(str(sessGetString(sess, A::userid)), u"ADMIN1");
  sessSetString(sess, A::language, nullptr);  // ignored
  EXPECT_EQ(sessGetString(sess, A::language), nullptr);
  // Fixed fields take at most their capacity less one.
  std::u16string longType(40, u't');
  sessSetString(sess, A::serverType, longType.c_str());
  // The 40 characters are cut to 32 without an error, so the field holds 33 with its terminator.
  EXPECT_EQ(str(sessGetString(sess, A::serverType)).size(), 32u);
}

// The as-node rule, and the node a proxy session shows.
TEST_F(RecordTest, AsNodeRule) {
  make(false);
  sessSetString(sess, A::node, u"AUTH");
  // A name different from the node's own is kept as the target and marks a check as pending.
  sessSetString(sess, A::asNode, u"TARGET");
  EXPECT_EQ(str(sessGetString(sess, A::asNode)), u"TARGET");
  EXPECT_EQ(sessGetUint32(sess, A::asNodeCheckPending), 1u);
  // From here node and fromNode show the target, while nodeName still gives the name the session
  // was set up with. Code that needs the latter must ask for nodeName.
  sessSetUint32(sess, A::proxyActive, 1);
  EXPECT_EQ(str(sessGetString(sess, A::node)), u"TARGET");
  EXPECT_EQ(str(sessGetString(sess, A::fromNode)), u"TARGET");
  EXPECT_EQ(str(sessGetString(sess, A::nodeName)), u"AUTH");
  // The node name itself while a proxy is active: cleared, check pending.
  sessSetUint32(sess, A::asNodeCheckPending, 0);
  sessSetString(sess, A::asNode, u"AUTH");
  EXPECT_EQ(str(sessGetString(sess, A::asNode)), u"");
  EXPECT_EQ(sessGetUint32(sess, A::asNodeCheckPending), 1u);
  // Without a proxy: cleared, and a check still pending from an earlier
  // target is cleared too, for the node name and for an empty name alike.
  sessSetUint32(sess, A::proxyActive, 0);
  for (const char16_t* name : {u"AUTH", u""}) {
    // Setting the target again raises the pending check, so that the next set has something to
    // clear.
    sessSetString(sess, A::asNode, u"TARGET");
    ASSERT_EQ(sessGetUint32(sess, A::asNodeCheckPending), 1u);
    sessSetString(sess, A::asNode, name);
    EXPECT_EQ(str(sessGetString(sess, A::asNode)), u"");
    EXPECT_EQ(sessGetUint32(sess, A::asNodeCheckPending), 0u);
  }
}

TEST_F(RecordTest, EventVectorAndPassword) {
  make(false);
  uint8_t v[125] = {};
  // Event n is bit n - 14000, counted from the top bit of byte 0. For 14010 that is bit 10: byte
  // 1, mask 0x80 >> 2 = 0x20. For 14999 it is bit 999 = 124 * 8 + 7: the lowest bit of the last
  // byte. The 125 bytes thus cover 1000 events.
  v[0] = 0x80;   // 14000
  v[124] = 0x01; // 14999
  v[1] = 0x20;   // 14010
  sessSetEventVector(sess, v, 125);
  EXPECT_EQ(sessIsEventEnabled(sess, 14000), 1);
  EXPECT_EQ(sessIsEventEnabled(sess, 14010), 1);
  EXPECT_EQ(sessIsEventEnabled(sess, 14011), 0);
  EXPECT_EQ(sessIsEventEnabled(sess, 14999), 1);
  // Numbers on either side of the 1000 answer 0, as they have no bit in the vector.
  EXPECT_EQ(sessIsEventEnabled(sess, 13999), 0);
  EXPECT_EQ(sessIsEventEnabled(sess, 15000), 0);
  // A vector of any other tested length switches events off: 14000 now reads 0 although its bit is
  // still set in v.
  sessSetEventVector(sess, v, 124);
  EXPECT_EQ(sessIsEventEnabled(sess, 14000), 0);
  std::string longPw(70, 'p');
  // The password has 7 + 70 = 77 characters. It is cut to 64 and folded to upper case.
  sessSetPassword(sess, ("secret9" + longPw).c_str());
  EXPECT_EQ(std::string(sessGetPassword(sess)).size(), 64u);
  EXPECT_EQ(std::string(sessGetPassword(sess)).substr(0, 8), "SECRET9P");
  // Set to 1 first to show that clearing the password also drops the mark that it came from the
  // store.
  sessSetUint32(sess, A::pswdFromStore, 1);
  sessClearPassword(sess);
  EXPECT_EQ(std::string(sessGetPassword(sess)), "");
  EXPECT_EQ(sessGetUint32(sess, A::pswdFromStore), 0u);
  EXPECT_EQ(sessGetMatchChar(sess, 1), 0);
  EXPECT_EQ(sessGetMatchChar(sess, 3), 0);
}

TEST_F(RecordTest, SharingAndTheTable) {
  make(false);
  Sess* s = sess;
  EXPECT_EQ(0, sessRequestToShare(s));
  EXPECT_EQ(s->useCount, 2);
  Sess* copy = s;
  // A release that leaves other uses keeps the caller's pointer; the last one, below, sets it to
  // null. A non-null pointer afterwards therefore does not mean that the caller still holds a use.
  sessRelease(&copy);  // one use left
  EXPECT_EQ(copy, s);
  sessRelease(&sess);
  EXPECT_EQ(sess, nullptr);
  EXPECT_EQ(-1, sessRequestToShare(s));  // no longer in the table
  // A full table refuses the next session.
  sessTableSetLimit(2);
  Sess* a = new_Session(opt, 0);
  Sess* b = new_Session(opt, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(new_Session(opt, 0), nullptr);
  sessRelease(&a);
  Sess* c = new_Session(opt, 0);
  EXPECT_NE(c, nullptr);
  sessRelease(&b);
  sessRelease(&c);
  // The limit belongs to the table, not to a session, so it has to be reset before later tests
  // create theirs.
  sessTableSetLimit(0);
  EXPECT_EQ(0, sessRelease(nullptr));
}

// A backup's producers share the front end's session and release it on
// their threads as they end: the last release, one only, ends it.
TEST_F(RecordTest, HoldersReleasingAtOnceEndTheSessionOnce) {
  make(false);
  // Static, so that the hook can reach it without a capture. It is set to 0 separately because a
  // static keeps its value if the test runs again in the same process.
  static int ended = 0;
  ended = 0;
  sessSetReleaseHook([](Sess*) { ++ended; });
  constexpr int kHolders = 8;
  // Counting starts at 1 because make already supplied the first use: seven shares bring the total
  // to eight, one for each thread.
  for (int i = 1; i < kHolders; ++i) ASSERT_EQ(0, sessRequestToShare(sess));
  Sess* shared = sess;
  // The threads now own every use, so the fixture must not be left with a pointer to release.
  sess = nullptr;
  std::atomic<int> ready{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < kHolders; ++i) {
    holders.emplace_back([&ready, shared] {
      // Each thread releases through its own copy, since the last release writes null to the
      // pointer it is given.
      Sess* mine = shared;
      // The threads wait for one another here, so that their releases overlap as far as possible
      // and do not run one after the other.
      ready.fetch_add(1);
      while (ready.load() < kHolders) std::this_thread::yield();
      sessRelease(&mine);
    });
  }
  for (std::thread& t : holders) t.join();
  sessSetReleaseHook(nullptr);
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(-1, sessRequestToShare(shared));  // out of the table
}

TEST_F(RecordTest, LockActions) {
  make(false);
  // HAVELOCK asks whether the lock is held and takes nothing: it answers 0 before GETLOCK and 1
  // after.
  EXPECT_EQ(sessLock(sess, HAVELOCK), 0);
  EXPECT_EQ(sessLock(sess, GETLOCK), 0);
  EXPECT_EQ(sessLock(sess, HAVELOCK), 1);
  EXPECT_EQ(sessLock(sess, TRYLOCK), 0);  // recursive
  int other = -1;
  // The attempt needs another thread, because the holder's own would succeed. It answers 932 at
  // once instead of waiting.
  std::thread([&] { other = sessLock(sess, TRYLOCK); }).join();
  EXPECT_EQ(other, 932);
  EXPECT_EQ(sessLock(sess, FREELOCK), 0);
  // GETLOCK and the recursive TRYLOCK each added a hold, so two frees are needed before another
  // thread can get in.
  EXPECT_EQ(sessLock(sess, FREELOCK), 0);
  std::thread([&] {
    other = sessLock(sess, TRYLOCK);
    // The thread that took the lock gives it back itself, before it ends.
    sessLock(sess, FREELOCK);
  }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(sessLock(sess, 7), -1);
}

TEST_F(RecordTest, SignOnIdentityCopy) {
  make(false);
  sessSetString(sess, A::userid, u"ADMIN");
  sessSetPassword(sess, "pw1");
  sessSetString(sess, A::node, u"AUTH");
  sessSetString(sess, A::asNode, u"TARGET");
  sessSetUint32(sess, A::proxyActive, 1);
  sessSetUint16(sess, A::proxyAffinityID, 9);
  sessSetString(sess, A::genKeyPassword, u"GENKEY");
  // The caller owns this copy of the identity and ends it with sessFreeSignOnInfo.
  SessSignOnInfo* info = sessGetSignOnInfo(sess);
  ASSERT_NE(info, nullptr);
  Sess* other = new_Session(opt, 0);
  ASSERT_NE(other, nullptr);
  sessSetSignOnInfo(other, info);
  EXPECT_EQ(str(sessGetString(other, A::userid)), u"ADMIN");
  EXPECT_EQ(std::string(sessGetPassword(other)), "PW1");
  EXPECT_EQ(str(sessGetString(other, A::asNode)), u"TARGET");
  // The target arrives unchecked: the pending check travels with the name, so the second session
  // does not take it as settled.
  EXPECT_EQ(sessGetUint32(other, A::asNodeCheckPending), 1u);
  EXPECT_EQ(sessGetUint16(other, A::proxyAffinityID), 9);
  EXPECT_EQ(str(sessGetString(other, A::genKeyPassword)), u"GENKEY");
  // Wiping comes before freeing, while the passwords can still be reached. It empties both
  // password fields, and the call below shows that null is accepted.
  sessWipeSignOnInfoPswds(info);
  EXPECT_EQ(info->password[0], 0);
  EXPECT_EQ(info->genKeyPassword[0], 0);
  sessWipeSignOnInfoPswds(nullptr);
  sessFreeSignOnInfo(info);
  sessRelease(&other);
}

TEST_F(RecordTest, EventCacheIsSentInOrderAndEmptied) {
  make();
  // Each event is a whole verb whose first two bytes give its length, high byte first: 6 here and
  // 4 in the next.
  const uint8_t e1[] = {0x00, 0x06, 0x13, 0xA5, 0x01, 0x02};
  const uint8_t e2[] = {0x00, 0x04, 0x18, 0xA5};
  EXPECT_EQ(0, sessCacheEvent(sess, e1));
  EXPECT_EQ(0, sessCacheEvent(sess, e2));
  // A length of 2 is less than the four-byte header. The event is refused with 109 and adds
  // nothing to the cache, as the ten bytes sent below show.
  const uint8_t bad[] = {0x00, 0x02, 0x13, 0xA5};
  EXPECT_EQ(109, sessCacheEvent(sess, bad));
  EXPECT_EQ(0, sessFlushEvent(sess));
  EXPECT_EQ(hex(method->peerDrain()), "00 06 13 A5 01 02 00 04 18 A5");
  // Flushing an empty cache succeeds and sends nothing.
  EXPECT_EQ(0, sessFlushEvent(sess));
  EXPECT_EQ(method->peerDrain(), "");
}

TEST_F(RecordTest, StartUpValues) {
  make(false);
  // The TCP/IP methods keep no copy of the server's address: it is taken
  // from the options when the session opens.
  sessSetString(sess, A::commAddress, u"before");
  sessFillSCBstartUp(sess, u"srv.example", 1500, u"NODEX", COMM_METHOD_TCPIP, 1, u"AMENG", u"");
  EXPECT_EQ(str(sessGetString(sess, A::commAddress)), u"before");
  EXPECT_EQ(str(sessGetString(sess, A::node)), u"NODEX");
  EXPECT_EQ(str(sessGetString(sess, A::language)), u"AMENG");
  EXPECT_EQ(sessGetUint32(sess, A::largeBuffers), 1u);
  EXPECT_EQ(sessGetUint16(sess, A::commMethod), COMM_METHOD_TCPIP);
  // The named-pipe method's address is the pipe's full name; a name the
  // parser refuses leaves the address as it was.
  sessFillSCBstartUp(sess, u"x", 1500, u"NODEX", COMM_METHOD_NAMEDPIPE, 0, u"AMENG", u"qelpipe");
  EXPECT_EQ(str(sessGetString(sess, A::commAddress)), u"\\\\.\\pipe\\qelpipe");
  EXPECT_EQ(sessGetUint16(sess, A::commMethod), COMM_METHOD_NAMEDPIPE);
  sessFillSCBstartUp(sess, u"x", 1500, u"NODEX", COMM_METHOD_NAMEDPIPE, 0, u"AMENG",
                     u"\\\\elsewhere\\pipe\\a");
  EXPECT_EQ(str(sessGetString(sess, A::commAddress)), u"\\\\.\\pipe\\qelpipe");
  // A session on the in-process channel keeps it.
  sessSetUint16(sess, A::commMethod, COMM_METHOD_INPROCESS);
  sessFillSCBstartUp(sess, u"y", 1500, u"NODEX", COMM_METHOD_TCPIP, 0, u"AMENG", u"");
  EXPECT_EQ(sessGetUint16(sess, A::commMethod), COMM_METHOD_INPROCESS);
}

TEST(PipeName, NamesOfThisMachinesPipes) {
  qsChar computer[16] = {};
  psGetComputerName(computer);
  // This machine's own name counts as the local server, and the word pipe is matched in either
  // case. The result is rewritten with a dot and a lower-case pipe, while the pipe's own name
  // keeps its case, as Srv does below.
  const std::u16string here = std::u16string(u"\\\\") + computer + u"\\PIPE\\srv";
  struct Case {
    std::u16string name;
    int rc;
    std::u16string full;
  } cases[] = {
      {u"srv", 0, u"\\\\.\\pipe\\srv"},
      {u"\\\\.\\pipe\\srv", 0, u"\\\\.\\pipe\\srv"},
      {u"\\\\.\\Pipe\\Srv", 0, u"\\\\.\\pipe\\Srv"},
      {here, 0, u"\\\\.\\pipe\\srv"},
      {u"\\\\otherhost\\pipe\\srv", RC_INVALID_PARM, u""},
      {u"\\\\.\\share\\srv", RC_INVALID_PARM, u""},
      {u"\\\\.\\pipe\\", RC_INVALID_PARM, u""},
      {u"\\\\.\\pipe\\..", RC_INVALID_PARM, u""},
      {u"\\\\.\\pipe\\a\\b", RC_INVALID_PARM, u""},
      {u"a/b", RC_INVALID_PARM, u""},
      {u"", RC_INVALID_PARM, u""},
      {u"\\\\.", RC_INVALID_PARM, u""},
  };
  for (const Case& c : cases) {
    qsChar out[COMM_PIPE_PATH_CHARS] = {};
    EXPECT_EQ(psParsePipeName(c.name.c_str(), out, COMM_PIPE_PATH_CHARS), c.rc)
        << std::string(c.name.begin(), c.name.end());
    // A refused name has no full form to compare, so its expected text is left empty.
    if (c.rc == 0) {
      EXPECT_EQ(std::u16string(out), c.full);
    }
  }
  // Room for "\\.\pipe\srv" and its terminator, and one less.
  qsChar small[13] = {};
  EXPECT_EQ(psParsePipeName(u"srv", small, 13), 0);
  // With 12 places the text itself would fit but its terminator would not. The name is refused,
  // not cut short.
  EXPECT_EQ(psParsePipeName(u"srv", small, 12), RC_NAME_TOO_LONG);
  EXPECT_EQ(psParsePipeName(nullptr, small, 12), RC_INVALID_PARM);
}

// Pooled buffers: builders take buffers from the connection's pool and the
// send gives them back; a receive holds its buffer until the next one.
class PooledTest : public SessionTest {
 protected:
  bool pooled() const override { return true; }
};

TEST_F(PooledTest, BuffersComeFromAndReturnToThePool) {
  make(false);
  // The count is set before sessInit and sessOpen, after which the queue is expected to be full.
  sessSetUint8(sess, A::poolBufferCount, 2);
  ASSERT_EQ(0, sessInit(sess));
  ASSERT_EQ(0, sessOpen(sess));
  ASSERT_EQ(sessGetUint32(sess, A::pooledBuffers), 1u);
  fifoQueue* q = sess->commObj->freeBufQueue;
  ASSERT_NE(q, nullptr);
  // The pool holds the requested buffers plus the number the method adds for itself.
  const int32_t all = 2 + static_cast<int32_t>(method->poolExtra);
  EXPECT_EQ(fifoQcount(q), all);
  // In pooled mode the builder's buffer comes off the queue and is not the session's fixed send
  // buffer.
  uint8_t* b = sessGetBuffer(sess);
  ASSERT_NE(b, sess->sendBuffer);
  EXPECT_EQ(fifoQcount(q), all - 1);
  verbPutHeader(b, 0x18, 4);
  // Sending hands b back to the pool, so it must not be touched after this call.
  ASSERT_EQ(0, sessSendVerb(sess, b));
  EXPECT_EQ(fifoQcount(q), all);
  // Two verbs go out together, so that the second receive finds its data waiting.
  method->peerSend(bytes({0x00, 0x04, 0x18, 0xA5, 0x00, 0x04, 0x18, 0xA5}));
  uint8_t* v = nullptr;
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(sess->heldBuffer, v);
  EXPECT_EQ(fifoQcount(q), all - 1);
  // One buffer returns and one is taken, so the count stays at one below full. The verb from the
  // first receive is no longer valid.
  ASSERT_EQ(0, sessRecvVerb(sess, &v));  // the first held buffer went back
  EXPECT_EQ(fifoQcount(q), all - 1);
  // Closing returns the held buffer as well, which makes the queue full again.
  EXPECT_EQ(0, sessClose(sess));
  EXPECT_EQ(fifoQcount(q), all);
  EXPECT_EQ(sess->heldBuffer, nullptr);
  EXPECT_EQ(0, sessTerminate(sess));
  // The field is checked here and not q, which must not be used once sessTerminate has dropped the
  // queue.
  EXPECT_EQ(sess->commObj->freeBufQueue, nullptr);
}

TEST_F(PooledTest, PersistentConnectionsReceiveWholeBuffers) {
  make(false);
  sessSetUint8(sess, A::poolBufferCount, 2);
  ASSERT_EQ(0, sessInit(sess));
  ASSERT_EQ(0, sessOpen(sess));
  sess->persistentConnection = 1;
  method->peerSend(bytes({0x00, 0x06, 0x13, 0xA5, 0x01, 0x00}));
  uint8_t* v = nullptr;
  ASSERT_EQ(0, sessRecvVerb(sess, &v));
  EXPECT_EQ(hex(verbBytes(v, 6)), "00 06 13 A5 01 00");
  EXPECT_EQ(sess->heldBuffer, v);
  // The fourth byte is 0x5A where a verb needs 0xA5, so the receive fails with 136 and the session
  // falls back to sInit.
  method->peerSend(bytes({0x00, 0x06, 0x13, 0x5A, 0x01, 0x00}));
  EXPECT_EQ(136, sessRecvBuff(sess, &v));
  EXPECT_EQ(sess->state, sInit);
}

}  // namespace
}  // namespace qeltest

namespace qeltest {
namespace {

// Threads sharing a session hold its lock around each request: the pairs of
// verbs they send never interleave on the wire, although both build in the
// one send buffer.
TEST_F(RecordTest, SharedSessionUnderItsLockKeepsRequestsWhole) {
  make();
  ASSERT_EQ(0, sessRequestToShare(sess));
  constexpr int kPairs = 200;
  auto worker = [this](uint8_t tag) {
    for (int i = 0; i < kPairs; ++i) {
      // The lock covers both verbs, from filling the buffer to sending it. Taken for each verb
      // alone, it would let the other thread send between the two halves.
      ASSERT_EQ(0, sessLock(sess, GETLOCK));
      for (uint8_t part = 0; part < 2; ++part) {
        uint8_t* b = sessGetBuffer(sess);
        // The header takes bytes 0 to 3, so the tag and the part follow at 4 and 5.
        b[4] = tag;
        b[5] = part;
        verbPutHeader(b, 0x13, 6);  // EndTxn-shaped: tag and part as vote and reason
        ASSERT_EQ(0, sessSendVerb(sess, b));
      }
      ASSERT_EQ(0, sessLock(sess, FREELOCK));
    }
  };
  std::string wire;
  // Reading runs beside the senders so that they need not wait on a full connection. It expects 2
  // threads * 200 pairs * 2 verbs * 6 bytes = 4800 bytes.
  std::thread reader([&] { wire = method->peerRecv(2 * 2 * kPairs * 6); });
  std::thread a(worker, 0xAA), b(worker, 0xBB);
  a.join();
  b.join();
  reader.join();
  ASSERT_EQ(wire.size(), size_t{2 * 2 * kPairs * 6});
  // A step of 12 bytes is one pair: the tags lie at 4 and 10, the parts at 5 and 11. Equal tags
  // with parts 0 and 1 show that nothing came between them.
  for (size_t at = 0; at < wire.size(); at += 12) {
    ASSERT_EQ(wire[at + 4], wire[at + 10]) << at;  // both halves of one request
    ASSERT_EQ(wire[at + 5], 0);
    ASSERT_EQ(wire[at + 11], 1);
  }
  // This gives up the use added by sessRequestToShare; the one from make stays with sess.
  Sess* other = sess;
  sessRelease(&other);
}

}  // namespace
}  // namespace qeltest

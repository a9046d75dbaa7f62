// The server-side session: its state table, the rules by which verb
// buffers change hands on the in-process channel and off it, whole-verb
// receives with their length limits, and the typed attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "vs_fixture.h"

namespace {

using qeltest::bytes;
using qeltest::FakeChannel;
using qeltest::TcpVsTest;
using qeltest::VsTest;

// The smallest valid verb, a header with no body. The first two bytes are the big-endian length,
// 4, which counts the header itself, and the last byte is the magic that the receive checks.
const std::string kPing = bytes({0x00, 0x04, 0x18, 0xA5});

// Runs a session over the in-process channel, where both ends share one pool of four buffers. The
// tests use the pool count as a ledger: a count below four means that someone still holds a
// buffer, and a final count of four shows that none was lost or returned twice.
class ChannelSessionTest : public VsTest {
 protected:
  void SetUp() override {
    VsTest::SetUp();
    channel = std::make_unique<FakeChannel>(4);
    obj = new_CommObj(pool);
    ASSERT_EQ(0, commLoad(obj, COMM_METHOD_INPROCESS));
    s = std::make_unique<DccVirtualServerSession>(obj);
    ASSERT_EQ(s->isShared(), 1);
  }
  void TearDown() override {
    // The session goes first because its destructor hands its current verb back to the channel's
    // pool, which must still exist then.
    s.reset();
    channel.reset();
    VsTest::TearDown();
  }
  // Puts the session in a state: 0 new, 1 initialised, 2 set opened, 3
  // opened, 4 after a refused operation.
  void driveTo(int state) {
    // States 2 and 3 are separate ways of being open: 2 comes from sessSetOpened without calling
    // the method's open, 3 from sessOpen. State 4 needs only one call, since a new session refuses
    // to open. A failed ASSERT here leaves only this helper, not the test that called it.
    switch (state) {
      case 1: ASSERT_EQ(0, s->sessInit()); break;
      case 2: ASSERT_EQ(0, s->sessInit()); ASSERT_EQ(0, s->sessSetOpened()); break;
      case 3: ASSERT_EQ(0, s->sessInit()); ASSERT_EQ(0, s->sessOpen()); break;
      case 4: ASSERT_EQ(RC_UNEXPECTED_VERB, s->sessOpen()); break;
      default: break;
    }
    ASSERT_EQ(s->state(), state);
  }
  // Buffers the peer got go back to the pool (as the client would).
  void peerReturnsAll() {
    for (uint8_t* b : channel->sentBuffers) fifoQpush(channel->pool, b, 1);
    // The list is emptied so that a second call cannot push the same buffers into the pool again.
    channel->sentBuffers.clear();
  }
  uint8_t* takeBuffer() { return s->getSessionBuffer(); }

  std::unique_ptr<FakeChannel> channel;
  CommObj* obj = nullptr;
  std::unique_ptr<DccVirtualServerSession> s;
};

// Every operation from every state: its result and the state after it.
TEST_F(ChannelSessionTest, StateTable) {
  enum Op { Init, Open, Send, Recv, GetData, Flush, Close, Term, Abort };
  // One operation, with both arrays indexed by the starting state. For example, sessClose from
  // state 3 reads rc[3] = 0 and next[3] = 1, so it succeeds and falls back to initialised. From
  // state 4 only sessInit succeeds, and it leads back to state 1.
  struct Row {
    Op op;
    const char* name;
    int rc[5];
    int next[5];
  };
  constexpr int R = RC_UNEXPECTED_VERB;
  const Row rows[] = {
      {Init, "sessInit", {0, R, R, R, 0}, {1, 4, 4, 4, 1}},
      {Open, "sessOpen", {R, 0, R, R, R}, {4, 3, 4, 4, 4}},
      {Send, "sessSend", {R, 0, 0, 0, R}, {4, 1, 2, 3, 4}},
      {Recv, "sessRecv", {R, 0, 0, 0, R}, {4, 1, 2, 3, 4}},
      {GetData, "sessGetData", {R, 0, 0, 0, R}, {4, 1, 2, 3, 4}},
      {Flush, "sessFlush", {R, 0, 0, 0, R}, {4, 1, 2, 3, 4}},
      {Close, "sessClose", {0, 0, 0, 0, R}, {0, 1, 1, 1, 4}},
      {Term, "sessTerm", {0, 0, R, R, R}, {0, 0, 4, 4, 4}},
      {Abort, "sessAbort", {0, 0, 0, 0, R}, {0, 1, 2, 3, 4}},
  };
  for (const Row& row : rows) {
    for (int from = 0; from < 5; ++from) {
      SCOPED_TRACE(std::string(row.name) + " from state " + std::to_string(from));
      // Each cell gets a new session, so that no state, broken flag or current buffer carries
      // over. The CommObj and the channel are reused, which is why every cell must also leave the
      // pool full.
      s = std::make_unique<DccVirtualServerSession>(obj);
      driveTo(from);
      // This value matches no expected result, so an operation that the switch failed to run would
      // show up as a mismatch.
      int rc = -999;
      uint8_t* b = nullptr;
      switch (row.op) {
        case Init: rc = s->sessInit(); break;
        case Open: rc = s->sessOpen(); break;
        case Send:
          // The buffer leaves the pool before the call. If the send succeeds, the peer holds it
          // until peerReturnsAll below. If the state refuses it, the caller still owns it and must
          // return it.
          b = takeBuffer();
          std::memcpy(b, kPing.data(), kPing.size());
          rc = s->sessSend(b, 4);
          if (rc == R) s->returnSessionBuffer(b);  // a refusal leaves it with the caller
          break;
        case Recv: rc = s->sessRecv(nullptr, 0); break;
        case GetData:
          channel->give(kPing);
          rc = s->sessGetData(&b);
          if (rc != 0) {  // not received: take it back off the queue
            void* e = nullptr;
            // A refused receive leaves the verb on the inbound queue. Left there, it would keep
            // the pool at three and be the first verb that a later cell receives.
            fifoQFlushing(channel->inbound, &e);
            fifoQpush(channel->pool, e, 1);
          }
          break;
        case Flush: rc = s->sessFlush(); break;
        case Close: rc = s->sessClose(); break;
        case Term: rc = s->sessTerm(); break;
        case Abort: rc = s->sessAbort(); break;
      }
      EXPECT_EQ(rc, row.rc[from]);
      EXPECT_EQ(s->state(), row.next[from]);
      s->returnSessionBuffer(s->curRecvBuffer());  // the channel's close would
      s.reset();
      peerReturnsAll();
      EXPECT_EQ(channel->poolCount(), 4);
    }
  }
}

TEST_F(ChannelSessionTest, RefusalIsTracedWithTheOperationAndTheState) {
  trace("SESSION");
  // State 0 appears in the trace as sUninit and state 4 as sTRANSERR. The first message names the
  // state in which the call was made, the second the move that followed.
  driveTo(0);
  EXPECT_EQ(RC_UNEXPECTED_VERB, s->sessOpen());
  const std::string t = traceText();
  EXPECT_NE(t.find("sessOpen: Session state transition error, sessState: sUninit."), std::string::npos)
      << t;
  EXPECT_NE(t.find("Transitioning: sUninit state ===> sTRANSERR state."), std::string::npos);
}

// A failure of the method's open differs from a refusal by the state table. The method's own code
// comes back and the session is marked broken, but the state stays at 1 instead of moving to 4.
TEST_F(ChannelSessionTest, OpenFailureLeavesTheStateAndBreaksTheSession) {
  driveTo(1);
  channel.reset();  // the method now answers -72 to an open
  EXPECT_EQ(-72, s->sessOpen());
  EXPECT_EQ(s->state(), 1);
  EXPECT_EQ(s->isBroken(), 1);
  channel = std::make_unique<FakeChannel>(4);
}

// The abort leaves state 3 in place, so the send passes the state check and fails with -1 because
// the session is broken. Unlike a refusal by state, this failure puts the buffer back in the pool
// itself, and the caller must not return it again.
TEST_F(ChannelSessionTest, SendOnABrokenSessionHandsTheBufferBackWithoutWriting) {
  driveTo(3);
  ASSERT_EQ(0, s->sessAbort());
  uint8_t* b = takeBuffer();
  EXPECT_EQ(channel->poolCount(), 3);
  EXPECT_EQ(-1, s->sessSend(b, 4));
  EXPECT_TRUE(channel->sentBuffers.empty());
  EXPECT_EQ(channel->poolCount(), 4);
}

TEST_F(ChannelSessionTest, SendingTheCurrentReceiveBufferHandsItToThePeer) {
  driveTo(2);
  uint8_t* a = channel->give(kPing);
  uint8_t* got = nullptr;
  ASSERT_EQ(0, s->sessGetData(&got));
  EXPECT_EQ(got, a);
  EXPECT_EQ(s->curRecvBuffer(), a);
  ASSERT_EQ(0, s->sessSend(a, 4));
  EXPECT_EQ(s->curRecvBuffer(), nullptr);
  ASSERT_EQ(channel->sentBuffers.size(), 1u);
  EXPECT_EQ(channel->sentBuffers[0], a);
  // The next receive must not put the peer's buffer back in the pool.
  channel->give(kPing);
  // The peer holds the first buffer and the second is queued, so the count here is 2. Had the
  // session still treated the first as current, the next receive would have pushed it back and
  // made the count 3 while the peer was using it.
  const int before = channel->poolCount();
  ASSERT_EQ(0, s->sessGetData(&got));
  EXPECT_EQ(channel->poolCount(), before);
  s->returnSessionBuffer(got);
  peerReturnsAll();
  EXPECT_EQ(channel->poolCount(), 4);
}

TEST_F(ChannelSessionTest, ReceiveReturnsThePreviousBufferAndKeptBuffersStayOut) {
  driveTo(2);
  uint8_t* a = channel->give(kPing);
  uint8_t* b = channel->give(kPing);
  uint8_t* got = nullptr;
  ASSERT_EQ(0, s->sessGetData(&got));
  EXPECT_EQ(channel->poolCount(), 2);
  ASSERT_EQ(0, s->sessGetData(&got));  // a goes back first
  EXPECT_EQ(got, b);
  EXPECT_EQ(channel->poolCount(), 3);
  // A buffer the manager keeps is not returned by the next receive.
  s->clearCurRecvBufferP(b);
  // This takes the count from 3 to 2, and the receive leaves it at 2 because b is no longer the
  // current buffer. Whoever keeps a buffer this way has to return it, as the two calls below do.
  channel->give(kPing);
  ASSERT_EQ(0, s->sessGetData(&got));
  EXPECT_EQ(channel->poolCount(), 2);
  s->returnSessionBuffer(b);
  s->returnSessionBuffer(got);
  EXPECT_EQ(channel->poolCount(), 4);
  (void)a;
}

TEST_F(ChannelSessionTest, CloseAndDestructionHandTheCurrentVerbBack) {
  driveTo(2);
  channel->give(kPing);
  uint8_t* got = nullptr;
  ASSERT_EQ(0, s->sessGetData(&got));
  EXPECT_EQ(channel->poolCount(), 3);
  ASSERT_EQ(0, s->sessClose());
  EXPECT_EQ(s->curRecvBuffer(), nullptr);
  EXPECT_EQ(channel->poolCount(), 4);
  EXPECT_EQ(channel->closes, 1);
  // A session dropped without a close gives its current verb back too.
  s = std::make_unique<DccVirtualServerSession>(obj);
  driveTo(2);
  channel->give(kPing);
  ASSERT_EQ(0, s->sessGetData(&got));
  s.reset();
  EXPECT_EQ(channel->poolCount(), 4);
}

// While the flag is set, returnSessionBuffer leaves the buffer out of the pool, so the count stays
// at 3 and the pointer remains usable. The holder must return it again once the flag is cleared.
TEST_F(ChannelSessionTest, KeepBuffersHoldsHandedBackBuffersOutOfThePool) {
  driveTo(2);
  uint8_t* b = takeBuffer();
  s->setKeepBuffers(1);
  s->returnSessionBuffer(b);
  EXPECT_EQ(channel->poolCount(), 3);
  s->setKeepBuffers(0);
  s->returnSessionBuffer(b);
  EXPECT_EQ(channel->poolCount(), 4);
}

// The method's code is passed through and the session becomes broken. The buffer goes to the pool
// rather than to the peer, so the caller has nothing left to return.
TEST_F(ChannelSessionTest, AFailedWriteKeepsTheBufferOutOfThePeersHands) {
  driveTo(2);
  uint8_t* b = takeBuffer();
  std::memcpy(b, kPing.data(), 4);
  channel->writeRc = -72;
  EXPECT_EQ(-72, s->sessSend(b, 4));
  EXPECT_EQ(s->isBroken(), 1);
  EXPECT_TRUE(channel->sentBuffers.empty());
  EXPECT_EQ(channel->poolCount(), 4);
}

// A buffer handed over whole is held to the limits of a verb read off a
// connection: its header's length is what the parsers trust.
TEST_F(ChannelSessionTest, RecvVerbTakesTheWholeBufferAndChecksMagicAndLength) {
  driveTo(2);
  // The short header is limited to 0x8000 (32768) bytes unless bigVerbs is set, when 0xFFFF passes
  // too. The long header, with 0x08 in its third byte, carries its length in its last four bytes:
  // 0x100000 is the largest accepted and 0x100001 is refused. Only header bytes are supplied, so
  // it is the claimed length that is judged.
  struct Case {
    uint32_t big;
    std::string verb;
    int rc;
  } cases[] = {
      {0, kPing, 0},
      {0, bytes({0x80, 0x00, 0x18, 0xA5}), 0},
      {0, bytes({0x80, 0x01, 0x18, 0xA5}), RC_UNEXPECTED_VERB},
      {0, bytes({0xFF, 0xFF, 0x18, 0xA5}), RC_UNEXPECTED_VERB},
      {1, bytes({0xFF, 0xFF, 0x18, 0xA5}), 0},
      {1, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0x01, 0, 0, 0x00, 0x10, 0x00, 0x00}), 0},
      {1, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0x01, 0, 0, 0x00, 0x10, 0x00, 0x01}),
       RC_UNEXPECTED_VERB},
      {1, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0x01, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       RC_UNEXPECTED_VERB},
      {0, bytes({0x00, 0x02, 0x18, 0xA5}), RC_UNEXPECTED_VERB},  // shorter than its header
      {0, bytes({0x00, 0x04, 0x18, 0x5A}), RC_UNEXPECTED_VERB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qeltest::hex(c.verb));
    s->sessSetUint32(vsAttr::bigVerbs, c.big);
    uint8_t* given = channel->give(c.verb);
    uint8_t* v = nullptr;
    EXPECT_EQ(c.rc, s->sessRecvVerb(&v));
    // Even a refused verb is handed out and becomes the current buffer. The next receive returns
    // it, which is how ten cases run on a pool of four.
    EXPECT_EQ(v, given);
    EXPECT_EQ(s->curRecvBuffer(), given);
  }
  channel->giveDeathToken();
  uint8_t* v = nullptr;
  EXPECT_EQ(-72, s->sessRecvVerb(&v));
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(s->isBroken(), 1);
  EXPECT_EQ(channel->poolCount(), 4);  // the last verb went back before the receive
}

TEST_F(TcpVsTest, RecvVerbLengthLimits) {
  // The body is the header's length less the header, so 0x8000 - 4 or 0x100000 - 12 bytes. Refused
  // cases send no body: the refusal has to come from the header alone, before any attempt to read
  // the rest.
  struct Case {
    uint32_t big;
    std::string header;
    uint32_t body;
    int rc;
  } cases[] = {
      {0, bytes({0x80, 0x00, 0x18, 0xA5}), 0x8000 - 4, 0},
      {0, bytes({0x80, 0x01, 0x18, 0xA5}), 0, RC_UNEXPECTED_VERB},
      {1, bytes({0x80, 0x01, 0x18, 0xA5}), 0x8001 - 4, 0},
      {1, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0x01, 0, 0, 0x00, 0x10, 0x00, 0x00}), 0x100000 - 12, 0},
      {1, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0x01, 0, 0, 0x00, 0x10, 0x00, 0x01}), 0,
       RC_UNEXPECTED_VERB},
      {0, bytes({0x00, 0x02, 0x18, 0xA5}), 0, RC_UNEXPECTED_VERB},  // shorter than its header
      {0, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0x01, 0, 0, 0x00, 0x00, 0x00, 0x08}), 0,
       RC_UNEXPECTED_VERB},
      {0, bytes({0x00, 0x04, 0x18, 0x00}), 0, RC_UNEXPECTED_VERB},  // no magic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qeltest::hex(c.header));
    s->sessSetUint32(vsAttr::bigVerbs, c.big);
    method->peerSend(c.header + std::string(c.body, 'x'));
    uint8_t* v = nullptr;
    EXPECT_EQ(c.rc, s->sessRecvVerb(&v));
    ASSERT_NE(v, nullptr);
    if (c.rc == 0) {
      // The last byte of the verb shows that the whole body arrived. For a length of 0x8000 it is
      // at index 4 + 32764 - 1 = 32767.
      EXPECT_EQ(v[c.header.size() + c.body - 1], 'x');
    }
    // The buffer comes back on a refusal as well, and it is returned here while the session that
    // supplied it still exists.
    s->returnSessionBuffer(v);
    if (c.rc != 0) {  // a refused verb ends the conversation: start a fresh one
      s.reset();
      method.reset();
      method = std::make_unique<qeltest::SockpairMethod>(COMM_METHOD_TCPIP, false);
      s = std::make_unique<DccVirtualServerSession>(obj);
      s->setBufferPool(buffers);
      ASSERT_EQ(0, s->sessInit());
      ASSERT_EQ(0, s->sessOpen());
    }
  }
  expectPoolWhole();
}

TEST_F(TcpVsTest, SendCopiesTheVerbOutAndReturnsTheBufferToThePool) {
  ASSERT_EQ(0, s->holdFreshBuffer());
  uint8_t* b = s->getBufferObject()->data;
  std::memcpy(b, kPing.data(), 4);
  // No length is passed; the session takes it from the verb's header, here 4 bytes.
  EXPECT_EQ(0, s->sessSendVerb(b));
  EXPECT_EQ(sent(4), kPing);
  s->holdVerb(nullptr);
  expectPoolWhole();
  // A header that does not describe a verb buffer is not written.
  b = s->getSessionBuffer();
  // The long header claims 0x7F000000 bytes. The send refuses it before anything reaches the peer,
  // yet still returns the buffer to the pool, so the test does not return it.
  std::memcpy(b, bytes({0x00, 0x00, 0x08, 0xA5, 0, 0, 0, 1, 0x7F, 0, 0, 0}).data(), 12);
  EXPECT_EQ(RC_INVALID_PARM, s->sessSendVerb(b));
  EXPECT_EQ(method->peerDrain(), "");
  expectPoolWhole();
}

class OwnedCounter : public vsOwnedObject {
 public:
  explicit OwnedCounter(int* deleted) : deleted_(deleted) {}
  ~OwnedCounter() override { ++*deleted_; }

 private:
  int* deleted_;
};

TEST_F(VsTest, AttributesKeepTheirFamiliesAndTheProxyTarget) {
  DccVirtualServerSession s(nullptr);
  s.sessSetString(vsAttr::node, DString(u"NODEA"));
  EXPECT_EQ(DString(u"NODEA").compareTo(s.sessGetString(vsAttr::node)), 0);
  s.sessSetString(vsAttr::proxyTarget, DString(u"TARGET"));
  EXPECT_EQ(s.sessGetUint32(vsAttr::proxyTargetSet), 1u);
  EXPECT_EQ(DString(u"NODEA").compareTo(s.sessGetString(vsAttr::node)), 0);
  // Setting the target only records it and raises proxyTargetSet. Once proxyBegun is set, node
  // answers with the target, while signedOnNode keeps the name that signed on.
  s.sessSetUint32(vsAttr::proxyBegun, 1);
  EXPECT_EQ(DString(u"TARGET").compareTo(s.sessGetString(vsAttr::node)), 0);
  EXPECT_EQ(DString(u"NODEA").compareTo(s.sessGetString(vsAttr::signedOnNode)), 0);

  s.sessSetUint8(vsAttr::peerCodePage, 22);
  s.sessSetUint16(vsAttr::affinityId, 0x1234);
  s.sessSetChar(vsAttr::anyMatchChar, u'*');
  EXPECT_EQ(s.sessGetUint8(vsAttr::peerCodePage), 22);
  EXPECT_EQ(s.sessGetUint16(vsAttr::affinityId), 0x1234);
  EXPECT_EQ(s.sessGetChar(vsAttr::anyMatchChar), u'*');
  // An id of another family is refused: nothing changes, getters answer 0.
  s.sessSetUint8(vsAttr::affinityId, 9);
  EXPECT_EQ(s.sessGetUint16(vsAttr::affinityId), 0x1234);
  EXPECT_EQ(s.sessGetUint8(vsAttr::node), 0);
  EXPECT_TRUE(s.sessGetString(vsAttr::peerCodePage).isEmpty());
  EXPECT_EQ(s.sessGetPointer(vsAttr::node), nullptr);
  EXPECT_EQ(s.sessGetFuncMap(vsAttr::node), nullptr);
  s.sessSetString(vsAttr::signedOnNode, DString(u"X"));  // read only
  EXPECT_EQ(DString(u"NODEA").compareTo(s.sessGetString(vsAttr::signedOnNode)), 0);

  // The blocks and the owned object go with the session.
  int deleted = 0;
  // The session takes over both the block and its data, so the test frees neither. The null next
  // pointer ends the list.
  auto* block = static_cast<vsBlock*>(memAlloc(sizeof(vsBlock), __FILE__, __LINE__));
  block->next = nullptr;
  block->data = memAlloc(32, __FILE__, __LINE__);
  s.sessSetPointer(vsAttr::blockList, block);
  s.sessSetPointer(vsAttr::ownedObject, new OwnedCounter(&deleted));
  {
    DccVirtualServerSession other(nullptr);
    other.sessSetPointer(vsAttr::ownedObject, new OwnedCounter(&deleted));
  }
  // Only the inner session has been destroyed so far; s still holds its own counter.
  EXPECT_EQ(deleted, 1);
}

TEST_F(VsTest, FunctionMapsAndTheServersOwnMap) {
  DccVirtualServerSession s(nullptr);
  const uint8_t own[16] = {0xF7, 0x68, 0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  EXPECT_EQ(std::memcmp(s.ownFuncMap, own, 16), 0);
  // Bits are numbered from the high end of each byte. Bit 19 is in byte 19 / 8 = 2 at position 19
  // % 8 = 3, whose mask is 0x80 >> 3 = 0x10. The value 0xEF sets every bit except that one.
  struct Case {
    uint8_t byte2;
    int bit19;
  } cases[] = {{0x10, 1}, {0xEF, 0}, {0xFF, 1}, {0x00, 0}};
  for (const Case& c : cases) {
    uint8_t map[16] = {};
    map[2] = c.byte2;
    s.sessSetFuncMap(vsAttr::clientFuncMap, map);
    EXPECT_EQ(s.sessTestFuncMapBit(vsAttr::clientFuncMap, 19), c.bit19);
    EXPECT_EQ(s.sessTestFuncMapBit(vsAttr::peerFuncMap, 19), 0);
    // An id that is not a function map answers 0 rather than failing.
    EXPECT_EQ(s.sessTestFuncMapBit(vsAttr::node, 19), 0);
  }
}

TEST_F(VsTest, SessionKeyIsNeverTraced) {
  trace("SESSION");
  DccVirtualServerSession s(nullptr);
  const uint8_t key[16] = {'S', 'E', 'C', 'R', 'E', 'T', 'K', 'E', 'Y', '1', '2', '3', '4', '5', '6', '7'};
  s.sessSetSessKey(key);
  EXPECT_EQ(std::memcmp(s.sessGetSessKey(), key, 16), 0);
  const std::string t = traceText();
  // Finding this line proves that the call was traced, without which the absence of the key below
  // would mean nothing.
  EXPECT_NE(t.find("DccVirtualServerSession::sessSetSessKey KEY ->"), std::string::npos);
  EXPECT_EQ(t.find("SECRETKEY"), std::string::npos);
}

TEST_F(VsTest, BufferObjectOwnsOnlyWhatItAllocated) {
  DFccBuffer none(0);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.capacity, 0);
  uint8_t lent[8] = {};
  {
    DFccBuffer b(64);
    ASSERT_NE(b.data, nullptr);
    EXPECT_EQ(b.capacity, 64);
    b.cursor = b.data + 10;
    b.length = 16;
    // Both figures are measured from the cursor: 16 - 10 = 6 bytes of data left to read, and 64 -
    // 10 = 54 bytes to the end of the storage, not 64 - 16 = 48.
    EXPECT_EQ(b.getDataRemaining(), 6);
    EXPECT_EQ(b.getSpaceRemaining(), 54);
    b.setMark();
    EXPECT_EQ(b.isMarked(), 1);
    b.reset();
    EXPECT_EQ(b.length, 0);
    EXPECT_EQ(b.cursor, b.data);
    b.data = lent;  // a user that lends memory and forgets to clear it
  }                 // frees only its own storage (ASan would report either fault)
}

}  // namespace

// The journal service client: the request verbs byte for byte, the checks
// of the answers, and the connection rules (sign-on, ping, waits, severed
// pipes, a process that is not the service on a response pipe) against
// the fake journal service over real pipes.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "comm/core/comm_obj.h"
#include "comm/core/comm_settings.h"
#include "comm/methods/np_method.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/host_root.h"
#include "host/named_pipe.h"
#include "host/utf.h"
#include "operation/journal/jnl_conn.h"
#include "operation/journal/jnl_requests.h"
#include "operation/journal/jnl_verbs.h"
#include "platform/ps_thread.h"
#include "support/manual_clock.h"
#include "support/peers/fake_journal_service.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Entry = qeltest::FakeJournalService::Entry;

// Joins pairs of hex digits into bytes, high digit first. A character that is no lowercase digit
// is skipped, so spaces can group the fields, and a digit left without a partner at the end is
// dropped: "05020000 0e" gives 05 02 00 00 0e.
Bytes hex(const std::string& text) {
  Bytes out;
  int half = -1;
  for (char c : text) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (half < 0) {
      half = v;
    } else {
      out.push_back(static_cast<uint8_t>(half * 16 + v));
      half = -1;
    }
  }
  return out;
}

// The 512-byte pipe-name field holding "P".
Bytes pipeP() {
  // The field is 256 two-byte characters. Setting byte 0 alone writes the little-endian 'P'; the
  // zeros after it are its high byte, the terminator and the padding, which the byte comparisons
  // cover as well.
  Bytes f(512, 0);
  f[0] = 'P';
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Compares whole verbs, so a moved field shows up as well as a wrong value. A verb opens with its
// length, low byte first, and has its code at byte 4: "05020000" is 0x205 = 517, the 5 header
// bytes and the 512 of the pipe name. Text fields are offset and length pairs counted in
// characters: "0000 0200" is the name at 0 with 2 characters, "0200 0500" the 5 characters of
// server and node right behind it.
TEST(JnlVerbs, RequestsByteForByte) {
  struct Case {
    const char* what;
    jnlVerb built;
    Bytes expected;
  };
  // Server "SRV", node "ND", so server + node is 5 characters, server 3.
  const Case cases[] = {
      {"Signon", jnlBuildPipeVerb(JVB_Signon, u"P"), cat({hex("05020000 0e"), pipeP()})},
      {"Ping", jnlBuildPipeVerb(JVB_Ping, u"P"), cat({hex("05020000 09"), pipeP()})},
      {"PipeClose", jnlBuildPipeVerb(JVB_PipeClose, u"P"), cat({hex("05020000 08"), pipeP()})},
      {"CloseSession", jnlBuildCloseSession(), hex("06000000 10 00")},
      // 530 + 2 * (2 + 3 + 2) = 544 = 0x220
      {"FileSpaceID", jnlBuildNamed(JVB_FileSpaceID, u"P", 5, u"C:", u"SRV", u"ND"),
       cat({hex("20020000 01"), pipeP(),
            hex("03 05000000 0000 0200 0200 0500 4300 3a00 5300 5200 5600 4e00 4400")})},
      // "C:\*" with the star as 0x18: 4 characters, 530 + 18 = 548 = 0x224
      {"QueryObj", jnlBuildNamed(JVB_QueryObj, u"P", 15, u"C:\\\x18", u"SRV", u"ND"),
       cat({hex("24020000 03"), pipeP(),
            hex("03 0f000000 0000 0400 0400 0500 4300 3a00 5c00 1800 5300 5200 5600 4e00 4400")})},
      // Its fixed fields stand in another order; "list" at 526.
      {"QueryIncNeeded", jnlBuildQueryIncNeeded(u"P", u"C:", u"SRV", u"ND", 2),
       cat({hex("20020000 06"), pipeP(),
            hex("03 0000 0200 0200 0500 02000000 4300 3a00 5300 5200 5600 4e00 4400")})},
      // 42 + 2 * (1 + 3 + 2) = 54 = 0x36; times 0x0102030405060708 and -2.
      {"Notify", jnlBuildNotify(9, 1, 0x0102030405060708, -2, u"f", u"SRV", u"ND"),
       hex("36000000 05 09000000 01000000 0807060504030201 feffffffffffffff 00000000 03 0000 0100 0100 0500"
           " 6600 5300 5200 5600 4e00 4400")},
      // 533 + 2 * 2 = 537 = 0x219; the length counts the NUL.
      {"LockJournal", jnlBuildLockJournal(u"P", 0x11, 600, u"C:"),
       cat({hex("19020000 0b"), pipeP(), hex("1100000000000000 5802 0000 0300 4300 3a00 0000")})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.built) << c.what;
}

// Builds a zero-filled verb with its length in bytes 0 and 1, its code at byte 4 and the given
// fields as 4-byte little-endian values at their offsets. The length must be at least 5, as the
// code is written without a check. answer(2, 9, {{5, 3}}) gives 09 00 00 00 02 03 00 00 00.
Bytes answer(uint8_t code, uint32_t length, std::initializer_list<std::pair<size_t, uint32_t>> fields = {}) {
  Bytes v(length, 0);
  v[0] = static_cast<uint8_t>(length);
  v[1] = static_cast<uint8_t>(length >> 8);
  v[4] = code;
  // The bound is tested for each byte, so a field that reaches past the end of the verb is cut off
  // there.
  for (auto [at, value] : fields)
    for (int i = 0; i < 4 && at + i < v.size(); ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
  return v;
}

// Uses the fake's own writer, so these cases share the encoding that the service tests read; the
// fields of the entry not set here keep their defaults.
Bytes named(uint32_t action, uint32_t type, const std::u16string& name) {
  Entry e;
  e.action = action;
  e.entryType = type;
  e.name = name;
  return qeltest::FakeJournalService::queryObjResp(e);
}

TEST(JnlVerbs, AnswersAreChecked) {
  // 5 header bytes, 4 of result and 512 of pipe name make 521. The fill starts at 9, which leaves
  // the result at 0, an accepted sign-on whose name has to be usable.
  Bytes signonNoName = answer(15, 521);
  for (size_t i = 9; i < 521; ++i) signonNoName[i] = 'x';  // no terminator within 256 characters
  Bytes refusedNoName = signonNoName;
  // A result other than 0 is a refusal. The pipe name is then of no use to the client, so the
  // table expects the same unterminated name to pass.
  refusedNoName[5] = 1;
  // With the 33 fixed bytes the verb has 16,929 bytes, which the two length bytes can still
  // express, so this case is about the size of the name and not about a wrapped length.
  const Bytes longName = named(4, 1, std::u16string(8448, u'a'));  // 16,896 bytes
  Bytes odd = named(4, 1, u"ab");
  odd.push_back('c');
  // The header has to count the appended byte too: 33 + 4 + 1 = 38. That fits the low length byte,
  // so byte 1 stays 0.
  odd[0] = static_cast<uint8_t>(odd.size());
  struct Case {
    const char* what;
    Bytes verb;
    bool good;
  } cases[] = {
      {"state 3", answer(2, 9, {{5, 3}}), true},
      {"state 4", answer(2, 9, {{5, 4}}), false},
      {"FileSpaceIDResp of 10", answer(2, 10), false},
      {"end of entries", answer(4, 33), true},
      {"type 0 with 34 bytes", answer(4, 34), false},
      {"type 1 without a name", answer(4, 33, {{9, 1}}), false},
      {"type 1 named", named(3, 1, u"C:\\f"), true},
      {"a NUL inside the name", named(3, 1, std::u16string(u"C:\\f\0g", 6)), false},
      {"type 3", named(3, 3, u"x"), false},
      {"action 24", named(24, 1, u"x"), false},
      {"a name of 8,448 characters", longName, false},
      {"an odd trailing byte", odd, true},
      {"count only", answer(7, 9, {{5, 4}}), true},
      {"QueryIncNeededResp of 8", answer(7, 8), false},
      {"a directory with a NUL", cat({answer(7, 13), {}}), false},
      {"PingResp", answer(10, 5), true},
      {"PingResp of 6", answer(10, 6), false},
      {"LockJournalResp", answer(13, 7), true},
      {"LockJournalResp of 9", answer(13, 9), false},
      {"sign-on without a terminated name", signonNoName, false},
      {"refused sign-on, name unchecked", refusedNoName, true},
      {"a request code", answer(9, 5), false},
      // As the service writes them.
      {"FileSpaceIDResp, not journaled", hex("09000000 02 03000000"), true},
      {"LockJournalResp, result 1", hex("07000000 0d 0100"), true},
      {"PingResp", hex("05000000 0a"), true},
      // 521 = 0x209: accepted, session pipe "S" and its terminator.
      {"sign-on response", cat({hex("09020000 0f 00000000 5300"), Bytes(510, 0)}), true},
  };
  // The check gets a pointer and no size, so it has to rely on the length inside the verb. A case
  // whose header announced more than its buffer holds would let it read past the end.
  for (const Case& c : cases) EXPECT_EQ(c.good, validateResponseVerb(c.verb.data())) << c.what;
}

TEST(JnlVerbs, PrintedNames) {
  // 0x10f is cut to 0x0f = 15, the sign-on response. The expected text is the exact printed
  // spelling, so a change to the string in the name table fails here.
  EXPECT_STREQ("SigonResp", jnlVerbName(0x10f));  // the low byte only
  EXPECT_STREQ("UnlockJournal", jnlVerbName(12));
  EXPECT_STREQ("Shutdown", jnlVerbName(255));
  EXPECT_STREQ("unknown", jnlVerbName(0));
  EXPECT_STREQ("unknown", jnlVerbName(17));
  EXPECT_STREQ("ignoreEvent", jnlEventName(28));
  EXPECT_STREQ("unknown", jnlEventName(29));
  EXPECT_STREQ("unknown", jnlEventName(-1));
  // The name is set even when the check returns false, so a caller can print it in either case.
  const char* name = nullptr;
  EXPECT_FALSE(isValidVerb(9, &name));
  EXPECT_STREQ("???Unknown???", name);
  // The limits of the two look-ups differ: this check stops at 23, while jnlEventName above still
  // prints a name for 28.
  EXPECT_TRUE(isValidEventType(&name, 23));
  EXPECT_STREQ("ResetJournal", name);
  EXPECT_FALSE(isValidEventType(&name, 24));
}

// Checks the mapping of codes alone; how a directory name loses its trailing backslash is seen in
// NotifyOnTheWire. A code that only describes a scope, such as isEntireFilespaceIncr, maps to
// JWA_None, which goes out there as action 0.
TEST(JnlVerbs, NotifyMapsCodesAndShortensDirectories) {
  EXPECT_EQ(JWA_StartingBackup, jnlNotifyAction(startingInitialBackup));
  EXPECT_EQ(JWA_None, jnlNotifyAction(isEntireFilespaceIncr));
  EXPECT_EQ(JWA_FullIncr, jnlNotifyAction(successfulFilespaceIncr));
  EXPECT_EQ(JWA_RestartIncDB, jnlNotifyAction(deleteAllExpireDir));
}

// Runs the real client code against the fake service inside one process, under a temporary host
// root. A test signs on first, then either lets the fake answer from its settable fields or plays
// the service itself with serveRaw. The settings made here are global to the process, so TearDown
// has to undo them.
class JnlClientTest : public ::testing::Test {
 protected:
  // The host root, the memory pools and the communication tables are set up before the fake starts
  // and before a client call can open a pipe.
  void SetUp() override {
    host::setHostRoot(dir_.path());
    psThreadInit(1);
    mpInit();
    commMethodTableInit();
    commDispatchMutexInit();
    // The client takes the full pipe name, the fake only the part after the pipe prefix. Both must
    // name the same pipe, or sign-on finds no service.
    mgrName_ = u"\\\\.\\pipe\\jnlMgrTest";
    jnlSetSessionMgrPipe(mgrName_);
    ASSERT_TRUE(fake.start(u"jnlMgrTest"));
  }
  // The session is closed while the fake still runs and before the communication layer ends, since
  // closing sends a verb over the pipe.
  void TearDown() override {
    if (session != nullptr) jnlClose(session);
    fake.stop();
    commTermAll();
    commDispatchMutexTerm();
    jnlSetSessionMgrPipe(u"");
    TF_JNLINBNPTIMEOUT = testFlag{};
    // ContactQueryLockAndExpireDirs sets this global flag; left set, its lock duration would carry
    // over into later tests.
    TF_JNLLOCKDURATION = testFlag{};
    host::setHostRoot("");
  }
  void signOn() {
    session = jnlSignon(nullptr);
    ASSERT_NE(session, nullptr);
  }
  // The test as the service: connects to the response pipe and writes.
  std::unique_ptr<host::PipeConnection> serveRaw(jnlConn* pipe, const Bytes& bytes) {
    // The fake runs in the test's process, so a connection made here comes from the same process
    // as the service and the client takes it for the service. The pipe must already exist from
    // jnlInitInbound. With empty bytes it connects and stays silent. Callers keep the returned
    // connection until they have finished reading.
    auto c = std::make_unique<host::PipeConnection>();
    EXPECT_EQ(0u, c->connect(host::toUtf8(pipe->pipeName)));
    if (!bytes.empty()) { EXPECT_EQ(0u, c->write(bytes.data(), bytes.size())); }
    return c;
  }
  std::vector<std::string> pingPipes() {
    std::vector<std::string> out;
    for (auto& r : fake.receivedOf(JVB_Ping)) out.push_back(std::string(r.bytes.begin() + 5, r.bytes.begin() + 7));
    return out;
  }

  qeltest::TempDir dir_;
  std::u16string mgrName_;
  qeltest::FakeJournalService fake;
  // Owned by the fixture: TearDown closes it when it is not null, so a test that closes it must
  // reset it to null.
  jnlConn* session = nullptr;
};

TEST_F(JnlClientTest, SignonPingAndClose) {
  signOn();
  EXPECT_EQ(1, fake.signons());
  // The client has to take the session pipe from the sign-on response, not build the name itself.
  EXPECT_EQ(host::toUtf16(fake.sessionPipe()), session->pipeName);
  EXPECT_TRUE(jnlPing(session));
  fake.pingCode = JVB_PingResp;  // the answer code is no ping reply
  EXPECT_FALSE(jnlPing(session));
  jnlShortPing(session);
  // The short ping waits for no answer, so the test must wait until the fake has it. It is the
  // third, after the two calls of jnlPing. Byte 5, the first of the name field, is 0 for an empty
  // name.
  ASSERT_TRUE(fake.waitFor(JVB_Ping, 3));
  EXPECT_EQ(0, fake.receivedOf(JVB_Ping).back().bytes[5]);  // no response pipe named
  EXPECT_EQ(0, jnlClose(session));
  session = nullptr;
  ASSERT_TRUE(fake.waitFor(JVB_CloseSession, 2));  // the manager's and the session's
}

TEST_F(JnlClientTest, RefusedSignonAndNoService) {
  fake.signonResult = 1;  // refused: its empty pipe name does not matter
  int rc = 0;
  EXPECT_EQ(nullptr, jnlSignon(nullptr, &rc));
  EXPECT_NE(0, rc);
  // TearDown stops the fake once more, so stop() has to bear a second call.
  fake.stop();
  EXPECT_EQ(nullptr, jnlSignon(nullptr, &rc));
  EXPECT_EQ(RC_JNL_NO_ANSWER, rc);
}

TEST_F(JnlClientTest, BadHeadersAreRefusedBeforeTheBody) {
  signOn();
  // 0 and 4 are less than the 5-byte header itself; 19028 is the other extreme, 0x4A54, stored as
  // 54 4a.
  for (uint32_t length : {19028u, 0u, 4u}) {
    jnlConn* pipe = jnlInitInbound(u"jnlQryResp");
    // Each round needs a new pipe, because a refused header leaves its body bytes behind and the
    // next read would take them for a header.
    ASSERT_NE(pipe, nullptr);
    // A QueryObjResp header announcing the length, then 8 body bytes.
    Bytes bytes(5 + 8, 0x55);
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = static_cast<uint8_t>(length >> 8);
    bytes[2] = bytes[3] = 0;
    bytes[4] = JVB_QueryObjResp;
    auto service = serveRaw(pipe, bytes);
    ASSERT_EQ(0, jnlAccept(session, pipe));
    std::vector<uint8_t> buf(jnlfmt::kReadBuffer);
    // Starts at 99 so that the 0 expected below proves that jnlRead sets the count on failure too.
    uint32_t count = 99;
    EXPECT_EQ(RC_PROTOCOL_VIOLATION, jnlRead(session, pipe, buf.data(), buf.size(), &count)) << length;
    EXPECT_EQ(0u, count);
    // Reads below the verb layer to see what is left. The first byte being 0x55 shows that jnlRead
    // took the 5 header bytes and nothing more.
    uint8_t rest[8];
    EXPECT_EQ(0, commRead(pipe->comm, rest, 8)) << "the body stays unread";
    EXPECT_EQ(0x55, rest[0]);
    jnlClosePipe(session, pipe);
  }
  jnlConn* pipe = jnlInitInbound(u"jnlQryResp");
  auto service = serveRaw(pipe, answer(9, 5));  // a request code on a response pipe
  ASSERT_EQ(0, jnlAccept(session, pipe));
  std::vector<uint8_t> buf(jnlfmt::kReadBuffer);
  // The length of 5 is right for a ping, so here it is the code that causes the refusal. The null
  // count shows that the output is optional.
  EXPECT_EQ(RC_PROTOCOL_VIOLATION, jnlRead(session, pipe, buf.data(), buf.size(), nullptr));
  jnlClosePipe(session, pipe);
}

// The test clock, letting the service's threads run now and then while the
// client's waits spin through their minutes (a ping's answer comes in real
// time).
class YieldingClock : public qeltest::ManualClock {
 public:
  // Moves the manual time forward at once and gives up 1 ms of real time on each hundredth call.
  // Without that pause the client could run through its simulated minutes before the fake's
  // threads had answered a ping.
  void sleepMicros(uint64_t micros) override {
    ManualClock::sleepMicros(micros);
    if (++sleeps_ % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

 private:
  // Atomic, so that sleeps from several threads are counted correctly.
  std::atomic<uint64_t> sleeps_{0};
};

TEST_F(JnlClientTest, SilentServiceIsPingedTenTimes) {
  signOn();
  YieldingClock clock;
  jnlConn* pipe = jnlInitInbound(u"jnlQryResp");
  auto service = serveRaw(pipe, {});
  ASSERT_EQ(0, jnlAccept(session, pipe));
  std::vector<uint8_t> buf(jnlfmt::kReadBuffer);
  // The read waits a minute of clock time, pings, and waits again as long as the ping is answered.
  // Ten rounds without data end it, so the time passed lies between 600 and 660 seconds although
  // every ping succeeded.
  const uint64_t start = clock.steadyMicros();
  EXPECT_EQ(RC_JNL_NO_ANSWER, jnlRead(session, pipe, buf.data(), buf.size(), nullptr));
  EXPECT_EQ(10u, fake.receivedOf(JVB_Ping).size());
  EXPECT_GE(clock.steadyMicros() - start, 10u * 60 * 1'000'000);
  EXPECT_LT(clock.steadyMicros() - start, 11u * 60 * 1'000'000);
  // A ping that fails ends the read after the first wait.
  fake.pingCode = JVB_PingResp;
  // The same silent pipe is read again. One wait and one failed ping are enough now, which makes
  // 10 + 1 = 11 pings in all and less than two minutes.
  const uint64_t again = clock.steadyMicros();
  EXPECT_EQ(RC_JNL_NO_ANSWER, jnlRead(session, pipe, buf.data(), buf.size(), nullptr));
  EXPECT_EQ(11u, fake.receivedOf(JVB_Ping).size());
  EXPECT_LT(clock.steadyMicros() - again, 2u * 60 * 1'000'000);
  jnlClosePipe(session, pipe);
}

TEST_F(JnlClientTest, SeveredSessionSignsOnAgainInPlace) {
  signOn();
  // Callers keep this pointer, so signing on again has to renew the connection inside the same
  // object.
  jnlConn* const before = session;
  // The fake must have the session connection before it can sever it; otherwise the write below
  // could meet an intact pipe.
  ASSERT_TRUE(fake.waitSessions(1));
  fake.severSessions();
  ASSERT_EQ(0, jnlWrite(session, jnlBuildNotify(9, 1, 0, 0, u"C:\\f", u"S", u"N"), JNL_WRITE_SYNC));
  EXPECT_EQ(before, session);
  EXPECT_EQ(2, fake.signons());
  // The notify reaches the fake although its first write met a severed pipe: the client repeats
  // the verb after signing on again.
  ASSERT_TRUE(fake.waitFor(JVB_Notify));
}

// A named-pipe method whose session-pipe writes find the pipe severed a
// scripted number of times; sign-ons go through.
std::atomic<int> gSevered{0};
// The genuine functions, kept so that severedWrite can pass on what it does not fail.
commOps gRealNp;
// Tells a session pipe by "_session" in its name and fails the write without sending, using up one
// of the scripted failures. Writes to the manager's pipe pass through, so a new sign-on can
// succeed between two failures.
int severedWrite(CommObj* o, const uint8_t* b, uint32_t n) {
  qsChar name[COMM_NP_NAME_CHARS];
  commPrivGetWide(o, COMM_NP_NAME, COMM_NP_NAME_CHARS, name);
  if (std::u16string_view(name).find(u"_session") != std::u16string_view::npos && gSevered.load() > 0) {
    --gSevered;
    return RC_NP_BROKEN;
  }
  return gRealNp.commWrite(o, b, n);
}
void fillSevered(commOps* t) {
  npMethodDef()->fill(t);
  // The copy has to be taken before commWrite is replaced, or severedWrite would call itself
  // without end.
  gRealNp = *t;
  t->commWrite = severedWrite;
}
const commMethodDef kSevered = {fillSevered, psNpInit, psNpEnd};

TEST_F(JnlClientTest, AWriteGivesUpAfterThreeReSignons) {
  // Must come before the sign-on, so that the session's pipe is opened with the replaced write
  // function.
  ASSERT_EQ(0, commSetMethod(COMM_METHOD_NAMEDPIPE, &kSevered, nullptr));
  signOn();
  // Four failures use up the first write and the one after each of three new sign-ons, so the
  // client gives up with 1 + 3 = 4 sign-ons counted.
  gSevered = 4;
  EXPECT_EQ(RC_JNL_SEVERED, jnlWrite(session, jnlBuildCloseSession(), JNL_WRITE_SYNC));
  EXPECT_EQ(4, fake.signons());  // the first and three re-sign-ons
  // With three failures the write after the third new sign-on goes through. It also shows that the
  // session can still be used after the client gave up once.
  gSevered = 3;
  EXPECT_EQ(0, jnlWrite(session, jnlBuildCloseSession(), JNL_WRITE_SYNC));
  // Closed here, while the replaced method is still in place, and set to null so that TearDown
  // does not close it again.
  jnlClose(session);
  session = nullptr;
  gSevered = 0;
  commSetMethod(COMM_METHOD_NAMEDPIPE, nullptr, nullptr);
}

// Another process connects to the response pipe before the service does
// and writes a false answer; the client drops it and reads the service's.
enum class Squatter { kSameUser, kOtherUser };
// Forks, because the connection has to come from a process other than the service's. It returns
// only when the child has reported 'c' for connected or 'e' for failed, so the child is on the
// pipe before the service is. The caller has to wait for the child whose id it gets.
void squat(const std::string& pipe, Squatter who, int* pidOut) {
  std::string path;
  ASSERT_EQ(0u, host::pipePath(pipe, &path));
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    char state = 'e';
    // seteuid also moves the file-system user id, so setfsuid(0) puts that back and the child can
    // still reach the socket file. setfsuid returns the previous id and no error, so the second
    // call is what tells whether the first took effect: it then returns 0.
    if (who == Squatter::kSameUser || (seteuid(65534) == 0 && (setfsuid(0), setfsuid(0)) == 0)) {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      // The structure is zeroed and the copy stops one byte short, so the path is terminated in
      // any case.
      std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // "valid": the false answer of a squatter.
        const uint8_t valid[9] = {9, 0, 0, 0, 2, 0, 0, 0, 0};
        (void)!send(s, valid, sizeof valid, MSG_NOSIGNAL);
        state = 'c';
      }
      (void)!write(ready[1], &state, 1);
      char b;
      (void)!read(s, &b, 1);  // until the client drops it
    } else {
      (void)!write(ready[1], &state, 1);
    }
    // Ends the child without running the exit handlers or flushing the output buffers it inherited
    // from the test process.
    _exit(0);
  }
  char state = 0;
  // Blocks until the child has connected and sent its answer; without this the service might
  // connect first and the case would test nothing.
  ASSERT_EQ(1, read(ready[0], &state, 1));
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ('c', state);
  *pidOut = child;
}

TEST_F(JnlClientTest, OnlyTheServiceAnswersOnAResponsePipe) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  signOn();
  fileSpec* spec = fmNewFileSpec(u"Q:", u"", u"");
  for (Squatter who : {Squatter::kSameUser, Squatter::kOtherUser}) {
    int child = 0;
    // The service answers 3 for a file space that is not journaled, the other process answers 0,
    // so the state that comes back tells whose answer was read.
    fake.fsState = FSNotJournaled;
    // Runs just before the fake answers and acts only on the pipe for the file-space answer, the
    // one jnlContact is waiting on.
    fake.beforeAnswer = [&](const std::string& pipe) {
      if (pipe.find("jnlFsIdResp") != std::string::npos) squat(pipe, who, &child);
    };
    int32_t state = journalInActive;
    EXPECT_EQ(0, jnlContact(session, u"SRV", u"ND", spec, 1, &state));
    EXPECT_EQ(FSNotJournaled, state) << (who == Squatter::kSameUser ? "same user" : "other user");
    // The hook refers to variables of this loop round, so it must be gone before they are.
    fake.beforeAnswer = nullptr;
    int status = 0;
    if (child > 0) waitpid(child, &status, 0);
  }
  fmDeleteFileSpec(spec);
}

TEST_F(JnlClientTest, ContactQueryLockAndExpireDirs) {
  signOn();
  fileSpec* root = fmNewFileSpec(u"C:", u"", u"");
  int32_t state = journalInActive;
  fake.fsState = journalValid;
  ASSERT_EQ(0, jnlContact(session, u"SRV", u"ND", root, 1, &state));
  EXPECT_EQ(journalValid, state);
  const auto fsId = fake.receivedOf(JVB_FileSpaceID).back().bytes;
  EXPECT_EQ(5, fsId[518]);  // the whole file space

  // The root of C: asks for "C:\" and the star as 0x18.
  jnlConn* pipe = nullptr;
  ASSERT_EQ(0, JnlQuery(session, &pipe, u"SRV", u"ND", root, 1));
  const auto q = fake.receivedOf(JVB_QueryObj).back().bytes;
  ASSERT_EQ(548u, q.size());
  // Kind 15, then the name at 0 with 4 characters and server and node at 4 with 5. The name is
  // "C:\" and 0x18, although the spec holds only "C:".
  EXPECT_EQ(hex("0f000000 0000 0400 0400 0500 4300 3a00 5c00 1800"), Bytes(q.begin() + 518, q.begin() + 538));
  jnlClosePipe(session, pipe);

  // The flag takes the place of the duration passed to jnlLock: 42 is found in the two bytes at
  // 525, behind 5 header bytes, 512 of pipe name and 8 more.
  TF_JNLLOCKDURATION.set = 1;
  TF_JNLLOCKDURATION.value = 42;
  fake.lockResult = 7;
  pipe = jnlInitInbound(u"");
  // The service's result comes back unchanged as the return value.
  EXPECT_EQ(7, jnlLock(session, pipe, kJnlSnapshotLockDuration, root, nullptr));
  const auto lk = fake.receivedOf(JVB_LockJournal).back().bytes;
  EXPECT_EQ(42, lk[525] | lk[526] << 8);

  fake.incCount = 12;
  ASSERT_EQ(0, jnlQueryExpireDirs(session, pipe, u"SRV", u"ND", u"C:", expireDirEntryCount));
  uint32_t count = 0;
  // Takes the address of the pipe because it may close it, and then sets the caller's pointer to
  // null. A new pipe is needed for the next query.
  EXPECT_EQ(nullptr, JnlNextExpireResp(session, &pipe, &count));
  EXPECT_EQ(12u, count);
  EXPECT_EQ(nullptr, pipe) << "the count closes the pipe";

  fake.incDirs = {u"C:\\a", u"C:\\b\\c"};
  pipe = jnlInitInbound(u"");
  ASSERT_EQ(0, jnlQueryExpireDirs(session, pipe, u"SRV", u"ND", u"C:", expireDirEntryList));
  std::vector<std::u16string> dirs;
  while (fileSpec* d = JnlNextExpireResp(session, &pipe, nullptr)) {
    dirs.push_back(std::u16string(fmGetFullName(d)));
    fmDeleteFileSpec(d);
  }
  // The service sends "C:\a"; the client hands it out as a directory, with the backslash added.
  EXPECT_EQ((std::vector<std::u16string>{u"C:\\a\\", u"C:\\b\\c\\"}), dirs);
  EXPECT_EQ(nullptr, pipe);
  fmDeleteFileSpec(root);
}

// Sends one list of answers through both ways of reading, the thread that fills a queue and the
// direct read, and expects the same results from each.
TEST_F(JnlClientTest, QueryAnswersThroughTheThreadAndDirectly) {
  signOn();
  auto entry = [](uint32_t action, uint32_t type, std::u16string name, int64_t objTime = 0, uint32_t hits = 0) {
    Entry e;
    e.action = action;
    e.entryType = type;
    e.name = std::move(name);
    e.objTime = objTime;
    e.hits = hits;
    return e;
  };
  struct Want {
    int32_t code;
    std::u16string name;  // empty: no object
    int32_t type;
  };
  fake.entries = {entry(JWA_QueryInProgress, 0, u""), entry(JWA_RenameDirOld, 2, u"Q:\\old"),
                  entry(JWA_Del, 1, u"Q:\\d\\f", 77), entry(JWA_Attrib, 1, u"Q:\\g"),
                  entry(JWA_FileChange, 2, u"Q:\\h"), entry(JWA_QueryResults, 0, u"", 0, 5),
                  entry(JWA_None, 0, u"", 0, 3)};
  // Matches the entries above one for one. The renamed directory gains a trailing backslash, while
  // "Q:\h", also of type 2, comes back as it was sent.
  const std::vector<Want> wanted = {{journalQueryInProgress, u"", 0}, {renameDirOldName, u"Q:\\old\\", 2},
                                    {expireObject, u"Q:\\d\\f", 1},    {attribChange, u"Q:\\g", 1},
                                    {backupFileorDir, u"Q:\\h", 2},    {journalQueryResults, u"", 0},
                                    {noMoreEntries, u"", 0}};
  fileSpec* spec = fmNewFileSpec(u"Q:", u"", u"");
  for (bool threaded : {true, false}) {
    jnlConn* pipe = nullptr;
    ASSERT_EQ(0, JnlQuery(session, &pipe, u"SRV", u"ND", spec, 1));
    // A null queue makes JnlNextQueryResp read the pipe itself.
    fifoQueue* queue = threaded ? fifoQCreate() : nullptr;
    jnlQueryThreadRecord rec;
    if (threaded) { ASSERT_EQ(0, JnlStartQueryResponseThread(session, pipe, queue, &rec)); }
    for (const Want& w : wanted) {
      // Set to -1 in each round, so that an output the call leaves alone can be told from one it
      // sets.
      int64_t objTime = -1;
      int32_t type = 0, code = 0;
      uint32_t count = 0;
      fileSpec* got = JnlNextQueryResp(session, pipe, &objTime, &type, &count, &code, queue);
      EXPECT_EQ(w.code, code);
      if (w.name.empty()) {
        EXPECT_EQ(nullptr, got);
      } else {
        ASSERT_NE(nullptr, got) << jnlEventName(w.code);
        EXPECT_EQ(w.name, std::u16string(fmGetFullName(got)));
        EXPECT_EQ(w.type, type);
        fmDeleteFileSpec(got);
      }
      if (w.code == expireObject) { EXPECT_EQ(77, objTime); }
      if (w.code == renameDirOldName) { EXPECT_EQ(-1, objTime) << "a rename keeps the time out"; }
      if (w.code == journalQueryResults) { EXPECT_EQ(5u, count); }
      if (w.code == noMoreEntries) { EXPECT_EQ(3u, count); }
    }
    if (threaded) {
      // The thread uses the queue and the pipe, so it must be stopped before either goes away. Its
      // 0 shows that it ended normally after the last entry.
      JnlStopQueryResponseThread(&rec);
      EXPECT_EQ(0, rec.endRc.load());
      fifoQDestroy(queue);
    }
    jnlClosePipe(session, pipe);
  }

  // A failed query ends the thread with -1 and reaches the consumer as 26;
  // a FullIncr answer is no query answer.
  for (uint32_t action : {uint32_t(JWA_QueryFailed), uint32_t(JWA_FullIncr)}) {
    fake.entries = {entry(action, 0, u"")};
    jnlConn* pipe = nullptr;
    ASSERT_EQ(0, JnlQuery(session, &pipe, u"SRV", u"ND", spec, 1));
    fifoQueue* queue = fifoQCreate();
    jnlQueryThreadRecord rec;
    ASSERT_EQ(0, JnlStartQueryResponseThread(session, pipe, queue, &rec));
    int32_t code = 0;
    EXPECT_EQ(nullptr, JnlNextQueryResp(session, pipe, nullptr, nullptr, nullptr, &code, queue));
    // Both actions are valid in a verb, but only the failed query is an answer the consumer knows;
    // the other one is reported as a read error.
    EXPECT_EQ(action == JWA_QueryFailed ? journalQueryFailure : journalReadError, code);
    if (action == JWA_QueryFailed) {
      JnlStopQueryResponseThread(&rec);
      EXPECT_EQ(RC_JNL_NO_ANSWER, rec.endRc.load());
    } else {
      JnlStopQueryResponseThread(&rec);  // the thread was waiting for more
    }
    fifoQDestroy(queue);
    jnlClosePipe(session, pipe);
  }
  fmDeleteFileSpec(spec);
}

TEST_F(JnlClientTest, NotifyOnTheWire) {
  signOn();
  ASSERT_EQ(0, JnlNotify(session, u"SRV", u"ND", u"Q:\\dir\\", 0x10, 0x1, 2, startingInitialBackup, 0));
  ASSERT_EQ(0, JnlNotify(session, u"SRV", u"ND", u"\\", 0, 0, 9, isEntireFilespaceIncr, 0));
  // No answer comes for a notify, so the test has to wait until both have arrived before it looks
  // at them.
  ASSERT_TRUE(fake.waitFor(JVB_Notify, 2));
  const auto n = fake.receivedOf(JVB_Notify);
  // "Q:\dir": 6 characters, 42 + 2 * (6 + 5) = 64 bytes; directory, action 22.
  EXPECT_EQ(64u, n[0].bytes.size());
  EXPECT_EQ(hex("16000000 02000000"), Bytes(n[0].bytes.begin() + 5, n[0].bytes.begin() + 13));
  // The time is passed as two 32-bit halves, 0x10 low and 0x1 high, and travels as the one value
  // 0x100000010 at byte 21.
  EXPECT_EQ(hex("1000000001000000"), Bytes(n[0].bytes.begin() + 21, n[0].bytes.begin() + 29));
  // Server length 3, the name at 0 with 6 characters, server and node at 6 with 5, then "Q:\dir"
  // without the backslash it was passed with.
  EXPECT_EQ(hex("03 0000 0600 0600 0500 5100 3a00 5c00 6400 6900 7200"),
            Bytes(n[0].bytes.begin() + 33, n[0].bytes.begin() + 54));
  // A lone backslash stays; a scope code sends action 0; kind 9 is type 1.
  EXPECT_EQ(hex("00000000 01000000"), Bytes(n[1].bytes.begin() + 5, n[1].bytes.begin() + 13));
  EXPECT_EQ(hex("0100"), Bytes(n[1].bytes.begin() + 36, n[1].bytes.begin() + 38));
}

// Answers as the service writes them, byte for byte, through the readers
// of the change query and of the directory list.
TEST_F(JnlClientTest, AnswersReadByteForByte) {
  signOn();
  // QueryObjResp (33 + 8 = 41 = 0x29): "Del" (3) of a file (1), insert time
  // 0x11, object time 0x0000000100000002, hit count 0, "Q:\f".
  const Bytes deleted = hex("29000000 04 03000000 01000000 1100000000000000 0200000001000000 00000000"
                            " 5100 3a00 5c00 6600");
  // "RenameDirNew" (2) of a directory (2), "Q:\d" and an odd byte that is
  // no character: 33 + 9 = 42 = 0x2a.
  const Bytes renamed = hex("2a000000 04 02000000 02000000 0000000000000000 0900000000000000 00000000"
                            " 5100 3a00 5c00 6400 7a");
  // "QueryResults" (19) with hit count 7, then "none" (0) with 2.
  const Bytes results = hex("21000000 04 13000000 00000000 0000000000000000 0000000000000000 07000000");
  const Bytes none = hex("21000000 04 00000000 00000000 0000000000000000 0000000000000000 02000000");
  jnlConn* pipe = jnlInitInbound(u"jnlQryResp");
  ASSERT_NE(pipe, nullptr);
  // Four verbs go out in one write, so the client has to find where each one ends from its length
  // and must not read into the next.
  auto service = serveRaw(pipe, cat({deleted, renamed, results, none}));
  ASSERT_EQ(0, jnlAccept(session, pipe));
  int64_t objTime = -1;
  int32_t type = 0, code = 0;
  uint32_t count = 0;
  fileSpec* got = JnlNextQueryResp(session, pipe, &objTime, &type, &count, &code, nullptr);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(expireObject, code);
  EXPECT_EQ(u"Q:\\f", std::u16string(fmGetFullName(got)));
  EXPECT_EQ(0x100000002, objTime);
  EXPECT_EQ(1, type);
  fmDeleteFileSpec(got);
  got = JnlNextQueryResp(session, pipe, &objTime, &type, &count, &code, nullptr);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(renameDirNewName, code);
  // The 9 name bytes give 4 whole characters; the odd one is dropped before the backslash is
  // added.
  EXPECT_EQ(u"Q:\\d\\", std::u16string(fmGetFullName(got)));
  EXPECT_EQ(2, type);
  // The verb carries object time 9, yet the output still holds the value of the deleted file read
  // before.
  EXPECT_EQ(0x100000002, objTime) << "a rename keeps the time out";
  fmDeleteFileSpec(got);
  EXPECT_EQ(nullptr, JnlNextQueryResp(session, pipe, &objTime, &type, &count, &code, nullptr));
  EXPECT_EQ(journalQueryResults, code);
  EXPECT_EQ(7u, count);
  EXPECT_EQ(nullptr, JnlNextQueryResp(session, pipe, &objTime, &type, &count, &code, nullptr));
  EXPECT_EQ(noMoreEntries, code);
  EXPECT_EQ(2u, count);
  jnlClosePipe(session, pipe);

  // QueryIncNeededResp: "C:\a" (9 + 8 = 17), then one of 9 bytes: no name.
  pipe = jnlInitInbound(u"");
  // The second verb has 9 bytes, the 5 of the header and a count of 0, and so no room for a name;
  // the reader returns null for it.
  service = serveRaw(pipe, hex("11000000 07 00000000 4300 3a00 5c00 6100  09000000 07 00000000"));
  ASSERT_EQ(0, jnlAccept(session, pipe));
  got = JnlNextExpireResp(session, &pipe, nullptr);
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(u"C:\\a\\", std::u16string(fmGetFullName(got)));
  fmDeleteFileSpec(got);
  EXPECT_EQ(nullptr, JnlNextExpireResp(session, &pipe, nullptr));
  ASSERT_NE(nullptr, pipe) << "a count without a name leaves the pipe open";
  // The reader left this pipe open, so it is still the caller's to close.
  jnlClosePipe(session, pipe);
  // The count alone: 0x0102 directories.
  pipe = jnlInitInbound(u"");
  service = serveRaw(pipe, hex("09000000 07 02010000"));
  ASSERT_EQ(0, jnlAccept(session, pipe));
  EXPECT_EQ(nullptr, JnlNextExpireResp(session, &pipe, &count));
  EXPECT_EQ(0x102u, count);
  EXPECT_EQ(nullptr, pipe);
}

TEST_F(JnlClientTest, ResponsePipesDifferByThread) {
  const std::u16string here = jnlResponsePipeName(u"");
  // std::launch::async forces a new thread; a deferred call would run on this one and give the
  // same name.
  std::u16string there = std::async(std::launch::async, [] { return jnlResponsePipeName(u""); }).get();
  const std::u16string prefix = u"\\\\.\\pipe\\jnlResponse_" + host::toUtf16(std::to_string(getpid())) + u"_";
  EXPECT_EQ(prefix, here.substr(0, prefix.size()));
  EXPECT_EQ(prefix, there.substr(0, prefix.size()));
  EXPECT_NE(here, there);
  // The pipe prefix has 9 characters and "jnlQryResp_" 11, hence 20. A given name takes the place
  // of the default "jnlResponse" seen above.
  EXPECT_EQ(u"\\\\.\\pipe\\jnlQryResp_", jnlResponsePipeName(u"jnlQryResp").substr(0, 20));
}

}  // namespace

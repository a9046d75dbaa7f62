// The trace-control listener, driven by a test acting as the outside
// controller over real pipes, and its verbs against hand-worked bytes.
#include "common/trace/trace_listener.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace/trace.h"
#include "host/named_pipe.h"
#include "host/threads.h"
#include "host/win_error.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"
#include "trace_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Pipe names end in the process id, so a controller has to know the id of the process it wants to
// reach. The kind is Out_ for the controller's own pipe and In_ for the listener's.
std::string pidName(const char* kind) {
  return std::string("\\\\.\\pipe\\QlnTraceTarget") + kind + std::to_string(host::currentProcessId());
}

// Stands in for the message texts with a number and an insert, so tests can compare whole strings.
// Only message 1107 has its argument read: va_arg on a message passed without one would be
// undefined.
int fakeFormatter(int msgNum, va_list ap, char* out, size_t size) {
  const char* insert = msgNum == 1107 ? va_arg(ap, const char*) : "";
  std::snprintf(out, size, "MSG%d[%s]\n", msgNum, insert);
  return 0;
}

// A pipe may hand over fewer bytes than asked for, so this reads on until n bytes are there. The
// wait of 10000 counts for each read and not for the whole.
bool readExact(host::PipeConnection* c, uint8_t* p, size_t n) {
  size_t have = 0;
  while (have < n) {
    size_t got = 0;
    if (c->read(p + have, n - have, &got, 10000) != 0) return false;
    have += got;
  }
  return true;
}

// One verb from the listener: header, then the rest by its total length.
bool readVerb(host::PipeConnection* c, Bytes* v) {
  v->assign(12, 0);
  if (!readExact(c, v->data(), 12)) return false;
  tlHeader h;
  if (tlReadHeader(v->data(), 12, &h) != TL_OK) return false;
  // The total counts the 12 header bytes as well: a verb of 65 bytes has 53 left to read. The
  // vector has to grow before the rest is read into it.
  v->resize(h.total);
  return readExact(c, v->data() + 12, h.total - 12);
}

// The outside controller: offers its pipe, connects to the listener's.
struct Controller {
  // Three ends make one session: the pipe offered by the controller, the connection it writes to,
  // and the listener's connection back, over which the answers come.
  host::PipeServer out;
  host::PipeConnection in;
  host::PipeConnection back;

  // The controller's pipe is created first, so it exists by the time the listener connects back to
  // it.
  bool connect() { return out.create(pidName("Out_")) == 0 && in.connect(pidName("In_")) == 0; }
  bool send(const Bytes& v) { return in.write(v.data(), v.size()) == 0; }
  bool acceptBack() { return out.accept(&back, 10000) == 0; }

  // Sign-on and one command; the response's severity and text.
  bool run(uint32_t code, const std::vector<std::string>& strings, uint8_t* severity,
           std::string* text, size_t* responseSize = nullptr) {
    // The sign-on goes out before the accept, as the listener connects back only once it has read
    // a first verb.
    if (!connect() || !send(tlBuildSignOn("TESTCTL")) || !acceptBack()) return false;
    Bytes resp;
    if (!readVerb(&back, &resp)) return false;
    // Starts at 99, which is no result the tests expect, so a severity that was never filled in
    // can't pass for success.
    uint8_t soSeverity = 99;
    if (tlReadSignOnResp(resp.data(), resp.size(), &soSeverity, nullptr, nullptr) != TL_OK ||
        soSeverity != 0)
      return false;
    // Commands go out on one pipe and their answers come in on the other. The sign-on response has
    // to be read first, or it would be taken for the command's.
    if (!send(tlBuildCommand(code, strings)) || !readVerb(&back, &resp)) return false;
    if (responseSize) *responseSize = resp.size();
    return tlReadCmdResp(resp.data(), resp.size(), severity, text) == TL_OK;
  }
};

class TraceListenerTest : public qeltest::TraceTest {
 protected:
  // The formatter, the directory and the delays are set before the listener starts, so its thread
  // finds them in place. The base SetUp comes first because it makes the trace state the listener
  // works on.
  void SetUp() override {
    TraceTest::SetUp();
    ASSERT_TRUE(env_.ok());
    trSetMessageFormatter(fakeFormatter);
    tlSetLogDirectory(logs_.path());
    tlSetDelaysForTest(0, 0);
    ASSERT_EQ(psListenForTraceNotification(env_.manager()), 1);
    ASSERT_TRUE(tlListenerRunning());
  }
  // The listener is stopped before anything it uses is taken away: first the thread, then the
  // directory and delays, and last the trace state in the base TearDown.
  void TearDown() override {
    EXPECT_EQ(shutdownTraceListenThread(nullptr, 1), 1);
    EXPECT_FALSE(tlListenerRunning());
    tlSetLogDirectory("");
    // Puts non-zero delays back for whatever runs later in this process.
    tlSetDelaysForTest(60000, 2000);
    trReset(1);
    TraceTest::TearDown();
  }
  qeltest::ThreadManagerEnv env_{200};
  qeltest::TempDir logs_;
};

TEST_F(TraceListenerTest, EnableOpensTheFileInTheLogDirectoryAndAppliesTheFlags) {
  Controller c;
  uint8_t sev = 99;
  std::string text;
  size_t size = 0;
  ASSERT_TRUE(c.run(ClientTraceEnableCmd, {"-TRACEFILE=ctl.trc", "-TRACEFLAGS=SERVICE"}, &sev,
                    &text, &size));
  EXPECT_EQ(sev, 0);
  EXPECT_EQ(text, "");
  // The response has its full size of one megabyte even with an empty text.
  EXPECT_EQ(size, 1048576u);
  EXPECT_TRUE(trIsOpen());
  // A bare file name is placed in the log directory and not in the working directory.
  EXPECT_EQ(std::string(trGetFileName()), logs_.file("ctl.trc"));
  EXPECT_TRUE(std::filesystem::exists(logs_.file("ctl.trc")));
  EXPECT_NE(TR_GENERAL, 0);  // SERVICE: ALL but the detail flags
  EXPECT_EQ(TR_NLS, 0);
}

TEST_F(TraceListenerTest, EnableWhileTracingIsOpenAppliesOnlyTheFlags) {
  // Opened by the test itself, so the listener finds a trace already running.
  ASSERT_EQ(trOpen(logs_.file("first.trc").c_str(), 0), 0);
  Controller c;
  uint8_t sev = 99;
  std::string text;
  ASSERT_TRUE(c.run(ClientTraceEnableCmd, {"-TRACEFILE=other.trc", "-TRACEFLAGS=NLS,SESSION"},
                    &sev, &text));
  // Severity 8 is a warning: the file settings are passed over, yet the flags of the same command
  // take effect. The comma between NLS and SESSION parts two flags.
  EXPECT_EQ(sev, 8);
  EXPECT_EQ(text, "MSG2804[]\n");
  EXPECT_EQ(std::string(trGetFileName()), logs_.file("first.trc"));
  EXPECT_FALSE(std::filesystem::exists(logs_.file("other.trc")));
  EXPECT_NE(TR_NLS, 0);
  EXPECT_NE(TR_SESSION, 0);
}

TEST_F(TraceListenerTest, RefusedEnableSettings) {
  // The link's target doesn't exist. An open that followed the link would create it, and the check
  // after the loop looks for just that.
  std::filesystem::create_symlink(logs_.file("target"), logs_.file("link.trc"));
  // Each row is one refusal and the text expected back. The segment size of 1001 is refused,
  // 4294967296 is one more than 32 bits hold, and 12a has a digit string with a tail. The file
  // rows leave the log directory by an absolute path, by two dots or through a link.
  struct Case {
    std::vector<std::string> strings;
    std::string want;
  } cases[] = {
      {{"-TRACESEGSIZE=1001"}, "MSG1107[-TRACESEGSIZE=1001]\n"},
      {{"-TRACEMAX=4294967296"}, "MSG1107[-TRACEMAX=4294967296]\n"},
      {{"-TRACEMAX=12a"}, "MSG1107[-TRACEMAX=12a]\n"},
      {{"-NOSUCHOPTION=1"}, "MSG1107[-NOSUCHOPTION=1]\n"},
      {{"-TRACEFILE=/tmp/elsewhere.trc"}, "MSG1107[/tmp/elsewhere.trc]\n"},
      {{"-TRACEFILE=../up.trc"}, "MSG1107[../up.trc]\n"},
      {{"-TRACEFILE=.."}, "MSG1107[..]\n"},
      {{"-TRACEFILE=link.trc"}, "MSG1986[]\n"},  // the message of 426
      {{}, "MSG1038[]\n"},  // of 400
  };
  for (const Case& k : cases) {
    // Each case signs on afresh, so the loop also shows that a refusal doesn't stop the listener
    // from serving the next controller.
    Controller c;
    uint8_t sev = 99;
    std::string text;
    ASSERT_TRUE(c.run(ClientTraceEnableCmd, k.strings, &sev, &text));
    EXPECT_EQ(sev, 12) << k.want;
    EXPECT_EQ(text, k.want);
    EXPECT_FALSE(trIsOpen()) << k.want;
  }
  EXPECT_FALSE(std::filesystem::exists(logs_.file("target")));
  EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere.trc"));
}

// A name with a directory is taken when that directory is the log directory itself;
// /tmp/elsewhere.trc in the refusals above is the counterpart.
TEST_F(TraceListenerTest, TraceFileInTheLogDirectoryNamedWithItsDirectoryIsTaken) {
  Controller c;
  uint8_t sev = 99;
  std::string text;
  ASSERT_TRUE(c.run(ClientTraceEnableCmd, {"-TRACEFILE=" + logs_.file("full.trc"), "-TRACEMAX=2"},
                    &sev, &text));
  EXPECT_EQ(sev, 0) << text;
  EXPECT_EQ(std::string(trGetFileName()), logs_.file("full.trc"));
}

TEST_F(TraceListenerTest, QueryModesAndDisable) {
  // SERVICE has GENERAL among its flags, so GENERAL is on for the queries and has to be gone after
  // the disable at the end.
  ASSERT_EQ(trSetFlagString("SERVICE", 1), 0);
  ASSERT_EQ(trOpen(logs_.file("q.trc").c_str(), 0), 0);
  {
    Controller c;
    uint8_t sev = 99;
    std::string text;
    ASSERT_TRUE(c.run(ClientTraceQueryCmd, {"-BASIC"}, &sev, &text));
    EXPECT_EQ(sev, 0);
    // Only the four status lines.
    EXPECT_EQ(text.find("  TRACEFILE:    " + logs_.file("q.trc") + "\n"), 0u) << text;
    EXPECT_NE(text.find("  TRACE STATUS: Enabled\n"), std::string::npos);
    // The basic query lists no flags, so a flag known to be on must not turn up.
    EXPECT_EQ(text.find("GENERAL"), std::string::npos);
  }
  {
    Controller c;
    uint8_t sev = 99;
    std::string text;
    ASSERT_TRUE(c.run(ClientTraceQueryCmd, {"-OFF", "-ON"}, &sev, &text));  // the last counts
    // Had -OFF counted, GENERAL would be missing, since it is switched on.
    EXPECT_NE(text.find("  GENERAL\n"), std::string::npos) << text;
  }
  {
    Controller c;
    uint8_t sev = 99;
    std::string text;
    // An unknown query option is refused with severity 12 and named in the text, as in the enable
    // command.
    ASSERT_TRUE(c.run(ClientTraceQueryCmd, {"-SOME"}, &sev, &text));
    EXPECT_EQ(sev, 12);
    EXPECT_EQ(text, "MSG1107[-SOME]\n");
  }
  {
    Controller c;
    uint8_t sev = 99;
    std::string text;
    // Set so that the disable has something to keep: it closes the file and clears the other flags
    // but leaves ERROR alone.
    TR_ERROR = 1;
    ASSERT_TRUE(c.run(ClientTraceDisableCmd, {}, &sev, &text));
    EXPECT_EQ(sev, 0);
    EXPECT_FALSE(trIsOpen());
    EXPECT_EQ(TR_GENERAL, 0);
    EXPECT_NE(TR_ERROR, 0);
  }
}

TEST_F(TraceListenerTest, AFirstVerbOtherThanSignOnIsRefused) {
  Controller c;
  ASSERT_TRUE(c.connect());
  // A valid command, only sent too early. The listener still connects back and answers in the form
  // of a sign-on response, so it is read with tlReadSignOnResp.
  ASSERT_TRUE(c.send(tlBuildCommand(ClientTraceQueryCmd, {})));
  ASSERT_TRUE(c.acceptBack());
  Bytes resp;
  ASSERT_TRUE(readVerb(&c.back, &resp));
  // Starts at 0, so the 12 has to come from the response.
  uint8_t sev = 0;
  std::string message;
  ASSERT_EQ(tlReadSignOnResp(resp.data(), resp.size(), &sev, nullptr, &message), TL_OK);
  EXPECT_EQ(sev, 12);
  EXPECT_EQ(message, "MSG1234[]\n");  // the message of 113
}

TEST_F(TraceListenerTest, VerbsOfBadLengthCloseTheConnectionUnread) {
  // The totals lie just outside the accepted range on both sides: one above a megabyte, the
  // largest 32-bit number, one below the 12-byte header, and zero.
  for (uint32_t total : {1048577u, 0xFFFFFFFFu, 11u, 0u}) {
    Controller c;
    ASSERT_TRUE(c.connect());
    Bytes v = tlBuildSignOn("X");
    // The total sits in bytes 8 to 11, highest byte first; the rest of the sign-on stays valid, so
    // the length alone is at fault.
    v[8] = static_cast<uint8_t>(total >> 24);
    v[9] = static_cast<uint8_t>(total >> 16);
    v[10] = static_cast<uint8_t>(total >> 8);
    v[11] = static_cast<uint8_t>(total);
    ASSERT_TRUE(c.send(v));
    uint8_t byte;
    size_t got = 0;
    // The close arrives as a broken pipe on the connection the verb was sent over. That also makes
    // sure the listener is done with the verb before the accept below is tried.
    EXPECT_EQ(c.in.read(&byte, 1, &got, 10000), host::kErrBrokenPipe) << total;
    // A short wait is enough, as no connection is expected.
    EXPECT_NE(c.out.accept(&c.back, 50), 0u) << "the listener did not connect back";
  }
  // The listener still serves the next controller.
  Controller c;
  uint8_t sev = 99;
  std::string text;
  ASSERT_TRUE(c.run(ClientTraceQueryCmd, {"-BASIC"}, &sev, &text));
  EXPECT_EQ(sev, 0);
}

TEST_F(TraceListenerTest, APeerOfAnotherUserIsRefused) {
  // Changing to another user needs root, so without it the test is skipped and not failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change before the user: once root is given up, the process may no longer
    // set its group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    host::PipeConnection in;
    _exit(in.connect(pidName("In_")) == 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's connection was not refused";
  // Afterwards a controller of the same user has to be served as usual.
  Controller c;
  uint8_t sev = 99;
  std::string text;
  ASSERT_TRUE(c.run(ClientTraceQueryCmd, {"-BASIC"}, &sev, &text));
}

// Without a manager the start returns 0, and so does the shutdown, which has no thread to stop.
TEST(TraceListenerStart, WithoutAManagerNothingStarts) {
  EXPECT_EQ(psListenForTraceNotification(nullptr), 0);
  EXPECT_EQ(shutdownTraceListenThread(nullptr, 1), 0);
}

// --- The verbs, byte for byte ---

TEST(TraceListenerVerbs, ShutdownVerb) {
  // Numbers in a verb stand highest byte first, so the total of 46 is 00 00 00 2E. These 14 bytes
  // are followed by 32 zero bytes, which together make the 46.
  const Bytes want = {
      0x00, 0x0C,              // header length 12
      0x08, 0xA5,              // extended verb, magic
      0x00, 0x06, 0x06, 0x00,  // ClientTraceShutdown
      0x00, 0x00, 0x00, 0x2E,  // total 46
      0x00, 0x01,              // verbVersion 1
  };
  Bytes got = tlBuildShutdown();
  ASSERT_EQ(got.size(), 46u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 14), want);
  EXPECT_EQ(Bytes(got.begin() + 14, got.end()), Bytes(32, 0));
}

TEST(TraceListenerVerbs, SignOnResponse) {
  const uint8_t date[7] = {0x07, 0xEA, 0x0C, 0x11, 0x06, 0x1E, 0x00};  // 2026-12-17 06:30:00
  // Each text field is a pair of 16-bit numbers, offset and length. Offsets count from the start
  // of the string area at byte 55, so the message has offset 5, right behind the five letters of
  // the type.
  Bytes want = {
      0x00, 0x0C, 0x08, 0xA5,  // header length, type, magic
      0x00, 0x06, 0x05, 0x00,  // ClientTraceSignOnResp
      0x00, 0x00, 0x00, 0x41,  // total 56 + 5 + 4 = 65
      0x00, 0x01,              // 12 verbVersion
      0x0C,                    // 14 resp: refused
      0x00, 0x05, 0x00, 0x04,  // 15 msg: behind the 5-byte type, 4 bytes
      0x15,                    // 19 charSet 21
      0x07, 0xEA, 0x0C, 0x11, 0x06, 0x1E, 0x00,  // 20 targetDateTime
      0x00, 0x00, 0x00, 0x05,  // 27 targetType: offset 0, 5 bytes
      0x00, 0x06, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00,  // 31 version 6.1.5.0
  };
  // The map ends at byte 55, where the strings start. With 5 and 4 letters and the closing zero
  // byte the verb comes to 65, the total given in its header.
  want.insert(want.end(), 16, 0x00);                  // 39 funcMap
  for (char ch : std::string("WinNT")) want.push_back(static_cast<uint8_t>(ch));  // 55
  for (char ch : std::string("nope")) want.push_back(static_cast<uint8_t>(ch));
  want.push_back(0x00);
  EXPECT_EQ(tlBuildSignOnResp(12, "WinNT", "nope", date), want);
}

TEST(TraceListenerVerbs, CommandResponseIsAZeroFilledMegabyte) {
  Bytes v = tlBuildCmdResp(8, "hello");
  ASSERT_EQ(v.size(), 1048576u);
  const Bytes head = {
      0x00, 0x0C, 0x08, 0xA5, 0x00, 0x06, 0x03, 0x00,  // ClientTraceCmdResp
      0x00, 0x10, 0x00, 0x00,                          // total 1,048,576
      0x00, 0x01,                                      // 12 verbVersion
      0x08,                                            // 14 resp: warning
      0x00, 0x00, 0x00, 0x00,                          // 15 traceMax
      0x00, 0x00, 0x00, 0x00,                          // 19 traceSegSize
      0x00,                                            // 23 traceEnabled
      0x00, 0x00, 0x00, 0x00,                          // 24 traceFileName: empty
      0x00, 0x00, 0x00, 0x05,                          // 28 msg: offset 0, 5 bytes
  };
  EXPECT_EQ(Bytes(v.begin(), v.begin() + 32), head);
  // Another 32 zero bytes follow the 32 compared above, which puts the string area, and so the
  // text, at byte 64.
  EXPECT_EQ(Bytes(v.begin() + 32, v.begin() + 64), Bytes(32, 0));
  EXPECT_EQ(std::string(v.begin() + 64, v.begin() + 69), "hello");
  // Stops at the first byte that isn't zero, as a failure at each position would print about a
  // million lines.
  for (size_t i = 69; i < v.size(); ++i) ASSERT_EQ(v[i], 0) << i;
  // Byte 31 is the low byte of the text's length. Cut to 65,535 it is FF; 70,000 carried over into
  // 16 bits would leave 70 there.
  EXPECT_EQ(tlBuildCmdResp(0, std::string(70000, 'x'))[31], 0xFF);  // cut at 65,535
}

TEST(TraceListenerVerbs, EnableStringsAreReadInsideTheVerbOnly) {
  // ClientTraceEnableCmd: 50-byte fixed part, two strings and the empty end.
  Bytes v = {0x00, 0x0C, 0x08, 0xA5, 0x00, 0x06, 0x00, 0x00,
             0x00, 0x00, 0x00, 0x53,   // total 83
             0x00, 0x01,               // 12 verbVersion
             0x00, 0x00, 0x00, 0x21};  // 14 traceSettings: offset 0, 33 bytes
  // The fixed part is filled up to byte 50. The strings take 20 and 12 bytes with their
  // terminators and the empty end one more: 33, and 83 in all.
  v.resize(50, 0);
  for (char ch : std::string("-TRACEFLAGS=SERVICE")) v.push_back(static_cast<uint8_t>(ch));
  v.push_back(0);
  for (char ch : std::string("-TRACEMAX=5")) v.push_back(static_cast<uint8_t>(ch));
  v.push_back(0);
  v.push_back(0);
  ASSERT_EQ(v.size(), 83u);
  EXPECT_EQ(tlBuildCommand(ClientTraceEnableCmd, {"-TRACEFLAGS=SERVICE", "-TRACEMAX=5"}), v);
  std::vector<std::string> strings;
  ASSERT_EQ(tlReadFlagStrings(v.data(), v.size(), &strings), TL_OK);
  EXPECT_EQ(strings, (std::vector<std::string>{"-TRACEFLAGS=SERVICE", "-TRACEMAX=5"}));
  tfFlags f;
  std::string failing;
  // Works on the strings just read back, so the bytes, the list and the settings are checked as
  // one chain.
  ASSERT_EQ(tlParseEnable(strings, nullptr, &f, &failing), 0);
  EXPECT_EQ(f.traceFlags, "SERVICE");
  EXPECT_EQ(f.traceMax, 5u);
  EXPECT_FALSE(f.hasFile);

  // Offset and length have to stay within the 33 bytes of the string area. 16 and 17 end exactly
  // at 33 and pass, 16 and 18 go one too far. An empty field may start at the very end, 33, but
  // not behind it at 34.
  struct { uint16_t off, len; int want; } fields[] = {
      {0, 33, TL_OK}, {16, 17, TL_OK}, {16, 18, TL_BAD_FIELD}, {34, 0, TL_BAD_FIELD},
      {0xFFFF, 0xFFFF, TL_BAD_FIELD}, {33, 0, TL_OK},
  };
  for (const auto& fcase : fields) {
    // Each row changes a fresh copy, so one row's numbers don't reach the next.
    Bytes w = v;
    w[14] = static_cast<uint8_t>(fcase.off >> 8);
    w[15] = static_cast<uint8_t>(fcase.off);
    w[16] = static_cast<uint8_t>(fcase.len >> 8);
    w[17] = static_cast<uint8_t>(fcase.len);
    EXPECT_EQ(tlReadFlagStrings(w.data(), w.size(), &strings), fcase.want) << fcase.off << "/" << fcase.len;
  }
  // A string running to the field's end without its terminator ends there.
  Bytes cut(v.begin(), v.begin() + 50);
  // Sets the low byte of the length to the three letters added below. The header's total still
  // says 83 though only 53 bytes are passed, so this reader accepts a total that differs from the
  // size it is given.
  cut[17] = 3;
  for (char ch : std::string("-AB")) cut.push_back(static_cast<uint8_t>(ch));
  ASSERT_EQ(tlReadFlagStrings(cut.data(), cut.size(), &strings), TL_OK);
  EXPECT_EQ(strings, (std::vector<std::string>{"-AB"}));
  // One byte less than the fixed part of 50, so the verb is refused before its strings matter.
  EXPECT_EQ(tlReadFlagStrings(v.data(), 49, &strings), TL_BAD_FIELD);
}

// Builds a valid sign-on and then breaks one thing at a time, so each result can be laid to a
// single cause.
TEST(TraceListenerVerbs, HeaderChecks) {
  Bytes v = tlBuildSignOn("CTL");
  const Bytes want = {0x00, 0x0C, 0x08, 0xA5, 0x00, 0x06, 0x04, 0x00, 0x00, 0x00, 0x00, 0x36,
                      0x00, 0x01};  // ClientTraceSignOn, total 54, verbVersion 1
  EXPECT_EQ(Bytes(v.begin(), v.begin() + 14), want);
  tlHeader h;
  EXPECT_EQ(tlReadHeader(v.data(), v.size(), &h), TL_OK);
  EXPECT_EQ(h.code, static_cast<uint32_t>(ClientTraceSignOn));
  tlSignOn so;
  ASSERT_EQ(tlReadSignOn(v.data(), v.size(), &so), TL_OK);
  EXPECT_EQ(so.requesterType, "CTL");
  EXPECT_EQ(tlReadSignOn(v.data(), 49, &so), TL_BAD_FIELD);
  Bytes bad = v;
  // The magic is wrong by one bit.
  bad[3] = 0xA4;
  EXPECT_EQ(tlReadHeader(bad.data(), bad.size(), &h), TL_BAD_HEADER);
  bad = v;
  // The byte in front of the magic, the verb type, has to be 8.
  bad[2] = 4;
  EXPECT_EQ(tlReadHeader(bad.data(), bad.size(), &h), TL_BAD_HEADER);
  // Eleven bytes can't hold the 12-byte header; this gives the length error and not the header
  // error of the two cases above.
  EXPECT_EQ(tlReadHeader(v.data(), 11, &h), TL_BAD_LENGTH);
}

TEST(TraceListenerVerbs, FlagAndValueSplitting) {
  // The text is split at the first equals sign, so a value may hold more of them. With nothing
  // behind the sign there is no value, and with nothing in front of it the text isn't split at all
  // and stays the name.
  struct { const char* text; const char* name; const char* value; bool has; } cases[] = {
      {"TRACEFILE=a=b", "TRACEFILE", "a=b", true}, {"TRACEFLAGS=", "TRACEFLAGS", "", false},
      {"TRACEMAX", "TRACEMAX", "", false}, {"=x", "=x", "", false},
  };
  for (const auto& c : cases) {
    std::string name, value;
    // Starts as true, so the rows that expect false show that the function writes it.
    bool has = true;
    EXPECT_EQ(getFlagAndValue(c.text, &name, &value, &has), 0);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(has, c.has) << c.text;
  }
  std::string name, value;
  bool has;
  EXPECT_EQ(getFlagAndValue("", &name, &value, &has), 400);
  // Commas between flags become blanks, while those inside quotes belong to the text and stay.
  std::string flags = "A,B \"c,d\",E";
  tlCommasToBlanks(&flags);
  EXPECT_EQ(flags, "A B \"c,d\" E");
  // The text may grow to 65,534 characters: 65,530 and 4 just fit. One more is refused with 151
  // and leaves the text as it was, while adding nothing to a full text still succeeds.
  std::string text(65530, 'x');
  EXPECT_EQ(AppendText(&text, "1234"), 0);
  EXPECT_EQ(AppendText(&text, "5"), 151);
  EXPECT_EQ(text.size(), 65534u);
  EXPECT_EQ(AppendText(&text, ""), 0);
}

}  // namespace

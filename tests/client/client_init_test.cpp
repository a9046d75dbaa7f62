// Client initialisation and termination, run whole in a child process (the
// host program qel_clientinit) against a temporary client directory: each
// run starts from a fresh process, and the sanitizers check that nothing
// leaks and no thread outlives termination.
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace/trace_listener_verbs.h"
#include "host/named_pipe.h"
#include "support/temp_dir.h"

namespace {

// exitStatus stays -1 when the command could not be run or its shell did not exit normally, so a
// check for 0 fails in both cases.
struct HostRun {
  int exitStatus = -1;
  std::string out;
  // The newline added to the text anchors its end: "threads=1" does not match a line "threads=12".
  // The start is not anchored, so the text may also be the tail of a longer line.
  bool has(const std::string& line) const { return out.find(line + "\n") != std::string::npos; }
};

class ClientInitTest : public ::testing::Test {
 protected:
  // run() passes this directory as QEL_DIR, so the file has to be there before the first start.
  // copy_file throws when it cannot copy, which fails the test at once.
  void SetUp() override {
    std::filesystem::copy_file(QEL_GENERATED_DIR "/qscenu.txt", dir_.file("qscenu.txt"));
  }

  // Runs the host program with the client directory as QEL_DIR and the
  // options file opt (when not empty) named by -OPTFILE.
  HostRun run(const std::string& options, const std::vector<std::string>& args, int type = 0) {
    // Paths and arguments go to the shell in single quotes, so blanks in them are kept, but none
    // may itself contain a single quote.
    std::string cmd = "cd '" + dir_.path() + "' && QEL_DIR='" + dir_.path() + "' QEL_LOG='" +
                      dir_.path() + "' '" QEL_CLIENTINIT_BIN "' --type " + std::to_string(type);
    // With empty options no file is written and no -OPTFILE is given, which leaves a test free to
    // pass its own -OPTFILE in args.
    if (!options.empty()) {
      dir_.write("qel.opt", options);
      cmd += " '-OPTFILE=" + dir_.file("qel.opt") + "'";
    }
    for (const std::string& a : args) cmd += " '" + a + "'";
    // popen reads standard output alone; joining standard error to it brings the child's
    // diagnostics into the text that failed checks print.
    cmd += " 2>&1";
    HostRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    // The output is read to its end before pclose, since a child writing to a full pipe would
    // otherwise block or be cut off.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  // The line ends with a newline so that callers can append further options directly.
  std::string errorLog() const { return "ERRORLOGNAME " + dir_.file("qelerror.log") + "\n"; }

  qeltest::TempDir dir_;
};

TEST_F(ClientInitTest, StartsAndEndsCleanly) {
  HostRun r = run(errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\n", {});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1")) << r.out;
  EXPECT_TRUE(r.has("term=0")) << r.out;
  EXPECT_TRUE(r.has("threads=1")) << r.out;
  EXPECT_TRUE(std::filesystem::exists(dir_.file("qelerror.log")));
}

// The options file is processed with the system's excludes built by the
// file layer: no test flag is needed to start.
TEST_F(ClientInitTest, StartsWithTheSystemExcludeList) {
  HostRun r = run(errorLog() + "EXCLUDE \"*:\\...\\core\"\n", {});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1")) << r.out;
  EXPECT_TRUE(r.has("term=0")) << r.out;
}

// The file layer serves the options' file services: PASSWORDDIR is made
// with its missing parents, and CLUSTERNODE YES on a machine without
// cluster services starts as such a machine does.
TEST_F(ClientInitTest, ClusterNodeYesStartsAsAMachineWithoutACluster) {
  HostRun r = run(errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\nCLUSTERNODE YES\n", {});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1")) << r.out;
}

TEST_F(ClientInitTest, CodesOfFailedStarts) {
  // One row for each way a start can fail. The codes are read from the printed line and not from
  // the exit status, because the host program exits with 0 after a failed start too.
  struct Case {
    const char* what;
    std::string options;
    std::vector<std::string> args;
    int type;
    std::string want;
  } cases[] = {
      {"error log maximum with retention", errorLog() + "ERRORLOGMAX 10\nERRORLOGRETENTION 30\n",
       {}, 0, "init=-1 rc=424 issued=0 read=1"},
      {"schedule log maximum with retention",
       errorLog() + "SCHEDLOGMAX 5\nSCHEDLOGRETENTION 7\n", {}, 0, "init=-1 rc=425 issued=0 read=1"},
      {"client type 4", "", {}, 4, "init=-1 rc=0 issued=0 read=0"},
      {"unknown dash option for the acceptor", errorLog(), {"-NOSUCHOPTION=1"}, 6,
       "init=-1 rc=-1 issued=1 read=1"},
      {"error log below a plain file", "ERRORLOGNAME " + dir_.file("plain/qelerror.log") + "\n",
       {}, 0, "init=-1 rc=427 issued=1 read=1"},
      {"audit log below a plain file",
       errorLog() + "AUDITLOGGING ON\nAUDITLOGNAME " + dir_.file("plain/audit.log") + "\n", {}, 0,
       "init=-1 rc=427 issued=1 read=1"},
  };
  // A path that goes through a regular file cannot be created by any user, root included, so the
  // two log cases fail wherever the test runs.
  dir_.write("plain", "not a directory");
  for (const Case& c : cases) {
    HostRun r = run(c.options, c.args, c.type);
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.has(c.want)) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.has("threads=1")) << c.what << "\n" << r.out;
    // This is a line of its own in the output: "threads-after-failure=1" does not contain
    // "threads=1", so neither check can be met by the other's line.
    EXPECT_TRUE(r.has("threads-after-failure=1")) << c.what << "\n" << r.out;
  }
}

TEST_F(ClientInitTest, AnUnknownDashOptionFromTheAcceptorPutsMessage1107InTheBlock) {
  HostRun r = run(errorLog(), {"-NOSUCHOPTION=1"}, 6);
  EXPECT_NE(r.out.find("message=ZUB1107"), std::string::npos) << r.out;
}

TEST_F(ClientInitTest, AMissingOptionsFileIsReportedAndACommandLineClientGoesOn) {
  // The missing file can give no options, so the error log and the test flag come from the command
  // line. The start succeeds (init=0) while rc still carries 406.
  HostRun r = run("", {"-OPTFILE=" + dir_.file("absent.opt"), "-ERRORLOGNAME=" + dir_.file("e.log"),
                   "-TESTFLAGS=SKIPSYSTEMEXCLUDE"});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=406 issued=1 read=1")) << r.out;
  EXPECT_TRUE(r.has("threads=1")) << r.out;
}

// The GUI takes an options file it cannot read as a missing one: it starts
// without it (the option block completed with the automatic excludes) and
// reports the file as not found.
TEST_F(ClientInitTest, AnUnreadableOptionsFileLeavesTheGuiWithoutOne) {
  // A directory under the options file's name exists but cannot be read as a file, even by root,
  // which removing permission bits would not ensure.
  std::filesystem::create_directory(dir_.file("qel.dir"));
  HostRun r = run("", {"-OPTFILE=" + dir_.file("qel.dir")});
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=406 issued=1 read=1")) << r.out;
  EXPECT_TRUE(r.has("threads=1")) << r.out;
}

TEST_F(ClientInitTest, ACrashAfterStartWritesAnOwnerOnlyReportBesideTheErrorLog) {
  HostRun r = run(errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\n", {"--crash"});
  EXPECT_NE(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1")) << r.out;
  std::string report = dir_.read("qelcrash.log");
  EXPECT_NE(report.find("caused exception C0000005 (EXCEPTION_ACCESS_VIOLATION)"), std::string::npos)
      << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("qelcrash.log").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode; 0600 is read and write for the owner and
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An outside controller of a running client's trace: sign on, one
// command, its response (severity and text).
bool readAll(host::PipeConnection* c, uint8_t* p, size_t n) {
  // A read may deliver only part of what was asked for, so the loop goes on from where the last
  // one stopped. The limit of 10000 applies to each read, not to the whole, and n of 0 succeeds
  // without reading.
  for (size_t have = 0; have < n;) {
    size_t got = 0;
    if (c->read(p + have, n - have, &got, 10000) != 0) return false;
    have += got;
  }
  return true;
}
// The length is known only from the 12-byte header, so that is read first. h.total counts the
// header too: for a total of 40, 28 more bytes are read behind the 12 that resize keeps.
bool readVerb(host::PipeConnection* c, std::vector<uint8_t>* v) {
  v->assign(12, 0);
  tlHeader h;
  if (!readAll(c, v->data(), 12) || tlReadHeader(v->data(), 12, &h) != TL_OK) return false;
  v->resize(h.total);
  return readAll(c, v->data() + 12, h.total - 12);
}
bool control(int pid, uint32_t code, const std::vector<std::string>& strings, uint8_t* severity,
             std::string* text) {
  // The pid in both pipe names picks out one client. The Out_ pipe must exist before the sign-on
  // is sent, because the client answers by connecting to it.
  std::string base = "\\\\.\\pipe\\QlnTraceTarget";
  host::PipeServer out;
  host::PipeConnection in, back;
  std::vector<uint8_t> v;
  if (out.create(base + "Out_" + std::to_string(pid)) != 0) return false;
  if (in.connect(base + "In_" + std::to_string(pid)) != 0) return false;
  v = tlBuildSignOn("TESTCTL");
  if (in.write(v.data(), v.size()) != 0 || out.accept(&back, 10000) != 0) return false;
  // The answer to the sign-on has to be taken off the pipe here, or it would be read below as the
  // response to the command.
  if (!readVerb(&back, &v)) return false;
  v = tlBuildCommand(code, strings);
  if (in.write(v.data(), v.size()) != 0 || !readVerb(&back, &v)) return false;
  return tlReadCmdResp(v.data(), v.size(), severity, text) == TL_OK;
}

// The host program left running after its start (--listen-wait) until
// finish() tells it to end.
class RunningClient {
 public:
  RunningClient(const std::string& clientDir, const std::string& optArg, int type) {
    std::string typeText = std::to_string(type);
    // posix_spawn hands over environ as it stands, so the variable is set before the spawn and
    // removed after it, which keeps it out of later children.
    setenv("QEL_DIR", clientDir.c_str(), 1);
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    // The child must not keep the write end of its own input, or it would never see that input
    // end. The parent closes its copies of the child's ends below for the like reason: fgets gets
    // end of file only when no writer is left.
    posix_spawn_file_actions_addclose(&fa, toChild[1]);
    posix_spawn_file_actions_addclose(&fa, fromChild[0]);
    const char* argv[] = {QEL_CLIENTINIT_BIN, "--type", typeText.c_str(), "--listen-wait",
                          optArg.c_str(), nullptr};
    if (posix_spawn(&child_, QEL_CLIENTINIT_BIN, &fa, nullptr, const_cast<char**>(argv),
                    environ) != 0)
      child_ = 0;
    posix_spawn_file_actions_destroy(&fa);
    unsetenv("QEL_DIR");
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    out_ = fdopen(fromChild[0], "r");
    char line[512];
    // Waits for the "ready" line with the pid. A child that ends early closes the pipe, so the
    // loop stops and pid_ keeps its -1.
    while (out_ != nullptr && fgets(line, sizeof line, out_) != nullptr) {
      output_ += line;
      if (sscanf(line, "ready %d", &pid_) == 1) break;
    }
  }
  ~RunningClient() { finish(); }
  // The client's pid once it is running, else 0.
  int pid() const { return pid_ == child_ ? pid_ : 0; }
  // Lets the client end; its exit status and whole output.
  int finish() {
    // The newline tells the client to end. Each step here resets its handle, so the destructor can
    // call finish() again after a test did and merely get the stored status.
    if (toChild_ >= 0) {
      if (write(toChild_, "\n", 1) != 1) {
      }
      close(toChild_);
      toChild_ = -1;
    }
    // The rest of the output is drained before waitpid; a child blocked on a full pipe would never
    // exit.
    if (out_ != nullptr) {
      char line[512];
      while (fgets(line, sizeof line, out_) != nullptr) output_ += line;
      fclose(out_);
      out_ = nullptr;
    }
    if (child_ > 0) {
      waitpid(child_, &status_, 0);
      child_ = -1;
    }
    // This is the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; -1 means no
    // child was waited for.
    return status_;
  }
  const std::string& output() const { return output_; }

 private:
  // The spawned process, 0 when the spawn failed. finish() sets it to -1, so a test has to take
  // pid() before that.
  pid_t child_ = 0;
  int pid_ = -1;
  int toChild_ = -1;
  FILE* out_ = nullptr;
  int status_ = -1;
  std::string output_;
};

TEST_F(ClientInitTest, AnOutsideControllerTurnsTracingOnAndOffInARunningClient) {
  dir_.write("qel.opt", errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\nQELTRACELISTEN YES\n");
  RunningClient client(dir_.path(), "-OPTFILE=" + dir_.file("qel.opt"), 0);
  int pid = client.pid();
  ASSERT_NE(pid, 0) << client.output();

  // Starts at a value other than the expected 0, so that a 0 below must come from the response.
  uint8_t sev = 99;
  std::string text;
  ASSERT_TRUE(control(pid, ClientTraceEnableCmd, {"-TRACEFILE=client.trc", "-TRACEFLAGS=GENERAL"},
                      &sev, &text));
  EXPECT_EQ(sev, 0) << text;
  // The client was started without a change of directory, so finding the file here shows that the
  // relative name was not resolved against the current directory.
  EXPECT_TRUE(std::filesystem::exists(dir_.file("client.trc")));
  ASSERT_TRUE(control(pid, ClientTraceQueryCmd, {"-BASIC"}, &sev, &text));
  EXPECT_NE(text.find("TRACEFILE:    " + dir_.file("client.trc")), std::string::npos) << text;
  EXPECT_NE(text.find("TRACE STATUS: Enabled"), std::string::npos) << text;
  // The response's severity is not looked at; the query that follows shows whether the command
  // took effect.
  ASSERT_TRUE(control(pid, ClientTraceDisableCmd, {}, &sev, &text));
  ASSERT_TRUE(control(pid, ClientTraceQueryCmd, {"-BASIC"}, &sev, &text));
  EXPECT_NE(text.find("TRACE STATUS: Disabled"), std::string::npos) << text;
  // A verb longer than the response block is refused unread.
  {
    host::PipeConnection in;
    ASSERT_EQ(in.connect("\\\\.\\pipe\\QlnTraceTargetIn_" + std::to_string(pid)), 0u);
    std::vector<uint8_t> v = tlBuildSignOn("BIG");
    // Bytes 8 to 11 hold the length, high byte first: 0x20 * 65536 = 2097152. Only the short
    // sign-on is really sent, so the refusal must rest on the header alone.
    v[8] = 0x00; v[9] = 0x20; v[10] = 0x00; v[11] = 0x00;  // 2 MB
    ASSERT_EQ(in.write(v.data(), v.size()), 0u);
    uint8_t byte;
    size_t got = 0;
    EXPECT_NE(in.read(&byte, 1, &got, 10000), 0u);
  }
  // finish() comes before the checks because it collects the lines printed at termination.
  int status = client.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << client.output();
  EXPECT_NE(client.output().find("term=0\nthreads=1\n"), std::string::npos) << client.output();
}

TEST_F(ClientInitTest, TheListenerStartsForTheWebClientButNotForTheAdministrationClient) {
  dir_.write("qel.opt", errorLog() + "TESTFLAGS SKIPSYSTEMEXCLUDE\nQELTRACELISTEN YES\n");
  struct { int type; bool listens; } cases[] = {{7, true}, {1, false}, {6, false}};
  for (const auto& c : cases) {
    RunningClient client(dir_.path(), "-OPTFILE=" + dir_.file("qel.opt"), c.type);
    // A pid here proves that the client is up, so a failed connect below means there is no
    // listener and not a dead process.
    ASSERT_NE(client.pid(), 0) << c.type << ": " << client.output();
    host::PipeConnection in;
    uint32_t rc = in.connect("\\\\.\\pipe\\QlnTraceTargetIn_" + std::to_string(client.pid()));
    EXPECT_EQ(rc == 0, c.listens) << "client type " << c.type << ": " << rc;
    in.close();
    client.finish();
    EXPECT_NE(client.output().find("threads=1\n"), std::string::npos) << client.output();
  }
}

}  // namespace

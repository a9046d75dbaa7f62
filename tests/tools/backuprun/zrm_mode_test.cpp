// The backup and restore drivers in the snapshot-manager mode, as a user
// runs them: the options file names the mode's server (ZEPHRELMANAGER),
// the client reaches its own virtual server over the in-process channel,
// signs on with the installation's secret (nothing is asked), and the
// versions are kept in the snapshot-manager databases of the staging
// directory. The mode keeps no object data: every retrieve is refused.
//
// What the server did is read from the run's trace (the virtual server
// runs in the driver's process): the verbs it received and the answers it
// sent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "comm/crypt/crypt_constants.h"
#include "host/registry.h"
#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

class ZrmModeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("cwd"));
    std::filesystem::create_directories(root_.file("host"));
    std::filesystem::create_directories(root_.file("stage"));
    std::string stage = root_.file("stage");
    for (char& c : stage)
      if (c == '/') c = '\\';
    root_.write("client/qel.opt", "TCPSERVERADDRESS ZEPHRELMANAGER\nNODENAME DEMO\nTESTFLAGS ENABLEVS\n"
                                  "VSSALTSTAGINGDIR C:" + stage + "\nTRACEFLAGS VERBINFO\nTRACEFILE " +
                                      root_.file("trace.txt") + "\n");
    root_.write("tree/a.txt", "alpha");
    root_.write("tree/sub/b.txt", "beta");
    root_.write("tree/sub/c.txt", "gamma");
  }
  // One run of a driver; the trace holds this run's lines only.
  qeltest::ShellRun run(const char* driver, const std::string& args) {
    std::filesystem::remove(root_.file("trace.txt"));
    const std::string cmd = "cd '" + root_.file("cwd") + "' && QEL_HOST_ROOT='" + root_.file("host") +
                            "' QEL_DIR='" + root_.file("client") + "' QEL_LOG='" + root_.file("logs") +
                            "' '" + driver + "' --optfile '" + root_.file("client/qel.opt") + "' " +
                            args + " < /dev/null 2>&1";
    return qeltest::runShell(cmd);
  }
  qeltest::ShellRun backup(const std::string& rel) { return run(QEL_BACKUPRUN_BIN, "'" + root_.file(rel) + "'"); }
  qeltest::ShellRun restore(const std::string& rel) {
    return run(QEL_RESTORERUN_BIN, "--inactive --dest '" + root_.file("dest") + "' '" + root_.file(rel) + "'");
  }
  std::string traceText() {
    std::ifstream in(root_.file("trace.txt"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // How often the run's trace has the text.
  int traced(const std::string& text) {
    const std::string all = traceText();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }
  // The versions the server told in answer to the first verb of the code
  // (its hexadecimal form as traced) before the next verb came.
  int toldFor(const std::string& code) {
    const std::string all = traceText();
    const size_t at = all.find("Got the verb: verbType = " + code + " ");
    if (at == std::string::npos) return -1;
    const size_t end = all.find("Got the verb", at + 1);
    const std::string part = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
    int n = 0;
    for (size_t p = part.find(kVersionTold); p != std::string::npos; p = part.find(kVersionTold, p + 1)) ++n;
    return n;
  }
  static constexpr const char* kInsert = "Got the verb: verbType = C5 ";
  static constexpr const char* kVersionTold = "Sent an BackQryRespEnhanced3";

  qeltest::TempDir root_;
};

TEST_F(ZrmModeRun, BackupsAreKeptAndRetrievesRefused) {
  // A file alone, then its neighbouring directory incrementally.
  qeltest::ShellRun r = backup("tree/a.txt");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_EQ(r.out.find("Password"), std::string::npos) << "nothing is asked: " << r.out;
  r = backup("tree/sub");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  // The directory and its two files: three inserts, committed.
  EXPECT_TRUE(r.has("Objects backed up:  3")) << r.out;
  EXPECT_EQ(traced(kInsert), 3);
  // Unchanged, nothing goes again.
  r = backup("tree/sub");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  0")) << r.out;

  // The versions of the directory are told; each retrieve is refused and
  // reported by name.
  r = restore("tree/sub");
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  EXPECT_EQ(toldFor("3F00"), 2);  // the restore list's query of the directory: its two files
  EXPECT_TRUE(r.has("b.txt (return code 14)")) << r.out;
  EXPECT_TRUE(r.has("c.txt (return code 14)")) << r.out;
  EXPECT_TRUE(r.has("Objects restored:   0")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(root_.file("dest/b.txt")));
}

TEST_F(ZrmModeRun, TheCopyGroupKeepsTwoVersions) {
  ASSERT_EQ(backup("tree/sub").exitStatus, 0);
  // Two changes more: three versions of b.txt were inserted, two are kept
  // (the STANDARD copy group keeps two while the file exists).
  for (const char* text : {"beta, second", "beta, third"}) {
    root_.write("tree/sub/b.txt", text);
    qeltest::ShellRun r = backup("tree/sub");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Objects backed up:  1")) << r.out;
  }
  qeltest::ShellRun r = restore("tree/sub/b.txt");
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  EXPECT_EQ(toldFor("3F00"), 2) << r.out;
}

// Two client processes, two nodes, one databases' directory and one
// installation's secret (made by whichever comes first).
TEST_F(ZrmModeRun, TwoProcessesBackUpTwoNodesAtOnce) {
  std::string opt = root_.file("client/qel.opt");
  for (const char* node : {"ALPHA", "BRAVO"}) {
    std::ifstream in(opt);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    text.replace(text.find("NODENAME DEMO"), 13, std::string("NODENAME ") + node);
    text.replace(text.find("TRACEFILE "), std::string::npos, "\n");
    root_.write(std::string("client/") + node + ".opt", text);
    for (int i = 0; i < 20; ++i)
      root_.write(std::string("trees/") + node + "/f" + std::to_string(i), node);
  }
  std::string cmd = "cd '" + root_.file("cwd") + "' || exit 1;";
  for (const char* node : {"ALPHA", "BRAVO"})
    cmd += " (QEL_HOST_ROOT='" + root_.file("host") + "' QEL_DIR='" + root_.file("client") +
           "' QEL_LOG='" + root_.file(std::string("logs") + node) + "' '" QEL_BACKUPRUN_BIN "' --optfile '" +
           root_.file(std::string("client/") + node + ".opt") + "' '" + root_.file(std::string("trees/") + node) +
           "' < /dev/null > '" + root_.file(std::string("out") + node) + "' 2>&1; echo $? >> '" +
           root_.file(std::string("out") + node) + "') &";
  cmd += " wait";
  ASSERT_EQ(qeltest::runShell(cmd).exitStatus, 0);
  for (const char* node : {"ALPHA", "BRAVO"}) {
    std::ifstream in(root_.file(std::string("out") + node));
    std::stringstream s;
    s << in.rdbuf();
    const std::string out = s.str();
    SCOPED_TRACE(node);
    EXPECT_NE(out.find("Exit code 0"), std::string::npos) << out;
    EXPECT_NE(out.find("Objects backed up:  24"), std::string::npos) << out;
    EXPECT_NE(out.find("Objects failed:     0"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "0\n") << out;
  }
  // Each node's versions are its own: DEMO backs up all of ALPHA's tree,
  // its 20 files and the four directories down to them.
  qeltest::ShellRun r = run(QEL_BACKUPRUN_BIN, "'" + root_.file("trees/ALPHA") + "'");
  EXPECT_TRUE(r.has("Objects backed up:  24")) << r.out;
}

// zrmadmin runs one command as the mode's administrator: its answers on
// the console, its result code as the exit code.
TEST_F(ZrmModeRun, TheAdministratorsTool) {
  const std::string opt = root_.file("client/qel.opt");
  const struct {
    std::string words;
    int exit;
    std::string shown;
  } cases[] = {
      {"q node", 0, "\nDEMO\n"},  // the tool's own node, signed on
      {"register node alpha", 0, "Command completed successfully."},
      {"query node", 0, "\nALPHA\n"},
      {"define domain standard", 10, ""},
      {"update domain nodomain", 11, ""},
      {"define copygroup standard standard standard extra vere=nolimit", 0, ""},
      {"query copygroup standard standard standard extra", 0,
       "STANDARD:STANDARD:STANDARD:EXTRA::VERE=10000,VERD=1,RETE=30,RETO=60"},
      {"delete mgmtclass standard standard standard", 4, ""},  // the STANDARD policy stays
      {"rec", 2, ""},
      {"help", 0, "   REGISTER NODE nodename\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    const std::string cmd = "cd '" + root_.file("cwd") + "' && QEL_HOST_ROOT='" + root_.file("host") +
                            "' QEL_DIR='" + root_.file("client") + "' QEL_LOG='" + root_.file("logs") +
                            "' '" QEL_ZRMADMIN_BIN "' -OPTFILE='" + opt + "' " + c.words + " < /dev/null 2>&1";
    const qeltest::ShellRun r = qeltest::runShell(cmd);
    EXPECT_EQ(r.exitStatus, c.exit) << r.out;
    if (!c.shown.empty()) {
      EXPECT_TRUE(r.has(c.shown)) << r.out;
    }
  }
}

// The same manager over TCP: qelserver serves the snapshot-manager mode
// on a port, and the client signs on to it as to any server, with the
// installation's secret as the node's password.
TEST_F(ZrmModeRun, TheSameOverTcp) {
  // The installation's secret, known to the test.
  setenv("QEL_HOST_ROOT", root_.file("host").c_str(), 1);
  ASSERT_EQ(host::registry().createKey(host::RegHive::LocalMachine, kSnapshotManagerKey), 0u);
  ASSERT_EQ(host::regSetString(host::RegHive::LocalMachine, kSnapshotManagerKey, kSnapshotManagerPasswordValue,
                               u"TCPSECRET7"),
            0u);
  std::filesystem::create_directories(root_.file("server"));
  std::string stage = root_.file("tcpstage");
  std::filesystem::create_directories(stage);
  for (char& c : stage)
    if (c == '/') c = '\\';
  qeltest::ServerProgram server(root_.file("server"), 0, {"--snapshot-manager", "C:" + stage});
  ASSERT_NE(server.port(), 0);
  root_.write("client/tcp.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server.port()) +
                                    "\nNODENAME DEMO\nPASSWORDACCESS PROMPT\n");
  const std::string env = "cd '" + root_.file("cwd") + "' && printf 'TCPSECRET7\\n' | QEL_HOST_ROOT='" +
                          root_.file("host") + "' QEL_DIR='" + root_.file("client") + "' QEL_LOG='" +
                          root_.file("logs") + "' '";
  const std::string opt = "' --optfile '" + root_.file("client/tcp.opt") + "' ";
  qeltest::ShellRun r = qeltest::runShell(env + QEL_BACKUPRUN_BIN + opt + "'" + root_.file("tree/sub") + "' 2>&1");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  6")) << r.out;  // the directory, its files, three above
  r = qeltest::runShell(env + QEL_BACKUPRUN_BIN + opt + "'" + root_.file("tree/sub") + "' 2>&1");
  EXPECT_TRUE(r.has("Objects backed up:  0")) << r.out;
  r = qeltest::runShell(env + QEL_RESTORERUN_BIN + opt + "--dest '" + root_.file("dest") + "' '" +
                        root_.file("tree/sub") + "' 2>&1");
  EXPECT_EQ(r.exitStatus, 8) << r.out;
  EXPECT_TRUE(r.has("b.txt (return code 14)")) << r.out;
  unsetenv("QEL_HOST_ROOT");
}

}  // namespace

// The drivers as a scheduler starts them at night: no terminal (a session of
// their own), nothing on standard input, PASSWORDACCESS GENERATE. The first
// run is typed by the user and stores the password; the scheduled runs sign
// on with it, and end with their code and message when the server refuses
// it or stops answering (a proxy between them that stalls), never waiting
// for a prompt or a peer without an end. The run after a stall completes
// and nothing of the tree is lost.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/pseudo_random.h"
#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/stall_proxy.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

// The peer-silence bound the scheduled runs are given (TESTFLAGS
// POLLTIMEOUT), and what a run may take beyond it: sign-on, the work before
// the stall, the end of the operation.
constexpr int kSilenceSeconds = 3;
constexpr int kMarginSeconds = 60;

class UnattendedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("cwd"));
    std::filesystem::create_directories(root_.file("hostroot"));
    startServer("");
    for (int i = 0; i < 24; ++i)
      root_.write("tree/d" + std::to_string(i % 3) + "/f" + std::to_string(i),
                  qeltest::pseudoRandomBytes(96 * 1024, static_cast<uint32_t>(i + 1)));
    root_.write("tree/small.txt", "small");
  }
  void startServer(const std::string& more) {
    server_.reset();
    root_.write("server/qelserver.conf",
                "node DEMO demo-password aes\nclass standard default serialization shrstatic\n" + more);
    server_ = std::make_unique<qeltest::ServerProgram>(root_.file("server"));
    ASSERT_NE(server_->port(), 0);
    options(server_->port());
  }
  // The options file: the port the runs connect to, the stored password,
  // no reopening after a failed connection (the run ends instead).
  void options(int port) {
    root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(port) +
                                      "\nNODENAME DEMO\nPASSWORDACCESS GENERATE\nCOMMRESTARTDURATION 0\n"
                                      "TESTFLAGS POLLTIMEOUT:" +
                                      std::to_string(kSilenceSeconds) + "\n");
  }
  std::string env() const {
    return "QEL_DIR='" + root_.file("client") + "' QEL_LOG='" + root_.file("logs") + "' QEL_HOST_ROOT='" +
           root_.file("hostroot") + "' ";
  }
  std::string driver(const char* bin, const std::string& args) const {
    return "'" + std::string(bin) + "' --optfile '" + root_.file("client/qel.opt") + "' " + args;
  }
  // The user at the terminal types the password on standard input.
  qeltest::ShellRun typed(const char* bin, const std::string& args) {
    return qeltest::runShell("cd '" + root_.file("cwd") + "' && printf 'demo-password\\n' | " + env() +
                             driver(bin, args) + " 2>&1");
  }
  // As a scheduler runs it: a session of its own without a terminal,
  // standard input empty. A run that does not end is stopped (exit 124)
  // well after the bound, so that the test fails instead of hanging.
  qeltest::ShellRun scheduled(const char* bin, const std::string& args, double* seconds = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    qeltest::ShellRun r = qeltest::runShell("cd '" + root_.file("cwd") + "' && " + env() + "timeout 600 setsid -w " +
                                            driver(bin, args) + " </dev/null 2>&1");
    if (seconds != nullptr)
      *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
  std::string tree() const { return "'" + root_.file("tree") + "'"; }
  std::string errorLog() {
    std::ifstream in(root_.file("logs/qelerror.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  qeltest::TempDir root_;
  std::unique_ptr<qeltest::ServerProgram> server_;
};

TEST_F(UnattendedRun, TheStoredPasswordSignsOnAndARefusedOneEndsTheRunAtOnce) {
  // Before any password is stored a scheduled run cannot sign on: it says
  // why in both places and ends.
  qeltest::ShellRun r = scheduled(QEL_BACKUPRUN_BIN, tree());
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  const std::string unread = "No password for node DEMO could be read: the standard input has ended";
  EXPECT_TRUE(r.has(unread)) << r.out;
  EXPECT_NE(errorLog().find(unread), std::string::npos) << errorLog();

  r = typed(QEL_BACKUPRUN_BIN, tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Password for node DEMO")) << "the first run asks: " << r.out;

  root_.write("tree/later.txt", "after the first run");
  r = scheduled(QEL_BACKUPRUN_BIN, tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_FALSE(r.has("Password for node")) << r.out;
  EXPECT_TRUE(r.has("Objects backed up:  2")) << "later.txt and its directory: " << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  std::filesystem::create_directories(root_.file("out"));
  r = scheduled(QEL_RESTORERUN_BIN, "--dest '" + root_.file("out") + "' " + tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));

  // An administrator gives the node another password: the stored one is
  // refused, and the run says so on the console and in the error log and
  // ends with the code, asking nothing.
  startServer("setpassword DEMO changed-by-the-administrator\n");
  double seconds = 0;
  r = scheduled(QEL_BACKUPRUN_BIN, tree(), &seconds);
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_TRUE(r.has("return code 137")) << r.out;
  const std::string refused = "did not accept the password of node 'DEMO'";
  EXPECT_TRUE(r.has("ZUB1470E")) << r.out;
  EXPECT_TRUE(r.has(refused)) << r.out;
  EXPECT_FALSE(r.has("Password for node")) << r.out;
  EXPECT_NE(errorLog().find(refused), std::string::npos) << errorLog();
  EXPECT_LT(seconds, kMarginSeconds) << r.out;
}

// A proxy between the runs and the server stops forwarding in the middle
// of a backup, then of a restore: each run ends within the bound and a
// margin, with -50's message (nothing received for the bound) in the error
// log and the operation's code; the next run, straight to the server,
// completes, and the restored tree is the tree.
TEST_F(UnattendedRun, AServerThatStopsAnsweringEndsTheRunAndTheNextRunCompletes) {
  root_.write("first/x.txt", "the run that stores the password");
  ASSERT_EQ(typed(QEL_BACKUPRUN_BIN, "'" + root_.file("first") + "'").exitStatus, 0);
  const std::string silent = "nothing was received for " + std::to_string(kSilenceSeconds) + " seconds";

  {
    qeltest::StallProxy proxy(static_cast<uint16_t>(server_->port()));
    ASSERT_NE(proxy.port(), 0);
    proxy.stallAfterClientBytes(512 * 1024);  // the sign-on and some of the data
    options(proxy.port());
    double seconds = 0;
    const qeltest::ShellRun r = scheduled(QEL_BACKUPRUN_BIN, tree(), &seconds);
    EXPECT_TRUE(proxy.stalled());
    EXPECT_EQ(r.exitStatus, 12) << r.out;
    EXPECT_LT(seconds, kSilenceSeconds + kMarginSeconds) << r.out;
    EXPECT_NE(errorLog().find(silent), std::string::npos) << errorLog();
    EXPECT_TRUE(r.has("return code -50")) << r.out;
    EXPECT_TRUE(r.has("ZUB1017E")) << r.out;
  }
  options(server_->port());
  qeltest::ShellRun r = scheduled(QEL_BACKUPRUN_BIN, tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;

  {
    qeltest::StallProxy proxy(static_cast<uint16_t>(server_->port()));
    proxy.stallAfterServerBytes(512 * 1024);  // some of the objects' data
    options(proxy.port());
    std::filesystem::create_directories(root_.file("stalled"));
    double seconds = 0;
    r = scheduled(QEL_RESTORERUN_BIN, "--dest '" + root_.file("stalled") + "' " + tree(), &seconds);
    EXPECT_TRUE(proxy.stalled());
    EXPECT_EQ(r.exitStatus, 12) << r.out;
    EXPECT_LT(seconds, kSilenceSeconds + kMarginSeconds) << r.out;
    EXPECT_TRUE(r.has("return code -50")) << r.out;
    EXPECT_TRUE(r.has("ZUB1017E")) << r.out;
  }
  options(server_->port());
  std::filesystem::create_directories(root_.file("out"));
  r = scheduled(QEL_RESTORERUN_BIN, "--dest '" + root_.file("out") + "' " + tree());
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));
}

}  // namespace

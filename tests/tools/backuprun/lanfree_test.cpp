// The backup driver with LAN-free transfer on, as a user runs it: the
// client's sessions go through its own virtual server's LAN-free protocol,
// which learns the server from a storage agent (a second qelserver program
// with its own directory, configured as an agent) and sends each
// transaction to the agent when the class of its objects says its data go
// LAN-free, the rest to the server. Where the objects went is read back by
// restoring them straight from each program; the protocol's decisions from
// the run's trace (the protocol runs in the driver's process).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

constexpr const char* kClasses =
    "node DEMO demo-password aes\n"
    "class standard default serialization shrstatic\n"
    "class lanfree lanfree serialization shrstatic\n";

class LanFreeRun : public ::testing::Test {
 protected:
  // serverExtra, agentExtra: further lines of each program's configuration;
  // agentServerPort: the server port the agent names (0: the server's).
  void start(const std::string& serverExtra = "", const std::string& agentExtra = "",
             bool agentRunning = true, int agentServerPort = 0, const std::string& clientExtra = "") {
    root_->write("server/qelserver.conf", classes_ +
                                             "function 21 yes\nfunction 23 yes\nfunction 30 yes\n" +
                                             serverExtra);
    server_ = std::make_unique<qeltest::ServerProgram>(root_->file("server"));
    ASSERT_NE(server_->port(), 0);
    const int named = agentServerPort != 0 ? agentServerPort : server_->port();
    root_->write("agent/qelserver.conf", classes_ + "storageagent 127.0.0.1 " +
                                            std::to_string(named) + " AGENT1 " + root_->file("server") +
                                             "\nfunction 23 yes\n" +
                                            agentExtra);
    agent_ = std::make_unique<qeltest::ServerProgram>(root_->file("agent"));
    ASSERT_NE(agent_->port(), 0);
    agentPort_ = agent_->port();
    if (!agentRunning) agent_.reset();
    std::filesystem::create_directories(root_->file("cwd"));
    const std::string base = "NODENAME DEMO\nTCPSERVERADDRESS 127.0.0.1\n";
    // The directories take the class of what the run backs up: a
    // transaction goes where its first object's class says.
    for (const char* dirmc : {"LANFREE", "STANDARD"})
      root_->write(std::string("client/lanfree-") + dirmc + ".opt",
                   base + "TCPPORT " + std::to_string(server_->port()) +
                       "\nENABLELANFREE YES\nLANFREECOMMMETHOD TCPIP\nLANFREETCPSERVERADDRESS 127.0.0.1\n"
                       "LANFREETCPPORT " + std::to_string(agentPort_) + "\nINCLUDE " + root_->file("tree/lf") +
                       "/* LANFREE\nDIRMC " + dirmc + "\nTRACEFLAGS VERBINFO\nTRACEFILE " +
                       root_->file("trace.txt") + "\n" + clientExtra);
    // Straight to each program, to see what it holds.
    root_->write("client/server.opt", base + "TCPPORT " + std::to_string(server_->port()) + "\n");
    root_->write("client/agent.opt", base + "TCPPORT " + std::to_string(agentPort_) + "\n");
    // More files of the LAN-free class than one transaction takes.
    for (int i = 0; i < 45; ++i) root_->write("tree/lf/f" + std::to_string(i), "lan-free " + std::to_string(i));
    root_->write("tree/plain/two.txt", "plain two");
  }
  qeltest::ShellRun driver(const char* bin, const std::string& opt, const std::string& args) {
    const std::string cmd = "cd '" + root_->file("cwd") + "' && printf 'demo-password\\n' | QEL_DIR='" +
                            root_->file("client") + "' QEL_LOG='" + root_->file("logs") + "' '" + bin +
                            "' --optfile '" + root_->file("client/" + opt) + "' " + args + " 2>&1";
    return qeltest::runShell(cmd);
  }
  qeltest::ShellRun backup(const std::string& rel) {
    std::filesystem::remove(root_->file("trace.txt"));
    const bool lanFree = rel.rfind("tree/lf", 0) == 0;
    return driver(QEL_BACKUPRUN_BIN, lanFree ? "lanfree-LANFREE.opt" : "lanfree-STANDARD.opt",
                  "'" + root_->file(rel) + "'");
  }
  // Restores rel straight from the program of opt into dest: the
  // differences from the source (empty: the same tree), or "nothing" when
  // the program holds none of it.
  std::string restoredFrom(const std::string& opt, const std::string& rel) {
    const std::string dest = root_->file("out-" + opt + "-" + std::to_string(++restores_));
    const qeltest::ShellRun r = driver(QEL_RESTORERUN_BIN, opt, "--dest '" + dest + "' '" + root_->file(rel) + "'");
    if (!std::filesystem::exists(dest) || std::filesystem::is_empty(dest)) return "nothing (" + r.out + ")";
    std::string diff;
    for (const std::string& d : qeltest::compareTrees(root_->file(rel), dest)) diff += d + "\n";
    return diff;
  }
  int traced(const std::string& text) {
    std::ifstream in(root_->file("trace.txt"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string all = s.str();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  std::string classes_ = kClasses;  // both programs' node and classes
  std::unique_ptr<qeltest::TempDir> root_ = std::make_unique<qeltest::TempDir>();
  std::unique_ptr<qeltest::ServerProgram> server_, agent_;
  int agentPort_ = 0;
  int restores_ = 0;
};

TEST_F(LanFreeRun, TheLanFreeClassGoesToTheAgentAndTheRestToTheServer) {
  ASSERT_NO_FATAL_FAILURE(start());
  qeltest::ShellRun r = backup("tree/lf");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  // Several transactions went to the agent; the message says so once.
  EXPECT_GE(traced("bLanFreeDest=TRUE. Set dest to StorAgent"), 2);
  EXPECT_EQ(traced("ZUB3380I"), 1);
  r = backup("tree/plain");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_EQ(traced("ZUB3380I"), 0);

  EXPECT_EQ(restoredFrom("agent.opt", "tree/lf"), "");
  EXPECT_EQ(restoredFrom("server.opt", "tree/plain"), "");
  EXPECT_EQ(restoredFrom("server.opt", "tree/lf").rfind("nothing", 0), 0u);
  EXPECT_EQ(restoredFrom("agent.opt", "tree/plain").rfind("nothing", 0), 0u);
}

// The agent cannot take the data: the transactions go to the server and
// the backup completes, every file there and whole.
TEST_F(LanFreeRun, WithoutTheAgentTheDataGoesToTheServer) {
  struct Case {
    const char* name;
    std::string agentExtra;
    bool agentRunning;
    bool otherServer;
  } cases[] = {
      {"the agent refuses the sign-on", "fault refuse-signon\n", true, false},
      {"the agent is not running", "", false, false},
      {"its IdentifyResp is longer than 141 bytes", "fault long-identify\n", true, false},
      {"it names another server", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reset();
    agent_.reset();
    root_ = std::make_unique<qeltest::TempDir>();
    ASSERT_NO_FATAL_FAILURE(start("", c.agentExtra, c.agentRunning, c.otherServer ? 9 : 0));
    const qeltest::ShellRun r = backup("tree/lf");
    ASSERT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
    EXPECT_EQ(restoredFrom("server.opt", "tree/lf"), "");
  }
}

// Verbs of the agent's own sign-on that come after it never reach the
// client, which would take them for answers of its own.
TEST_F(LanFreeRun, StrayAgentSignOnVerbsStayWithTheProtocol) {
  ASSERT_NO_FATAL_FAILURE(start("", "fault stray-signon\n"));
  const qeltest::ShellRun r = backup("tree/lf");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_GE(traced("NOT proxying verb 1C to client"), 1);
  EXPECT_GE(traced("NOT proxying verb 3B to client"), 1);
  EXPECT_GE(traced("bLanFreeDest=TRUE. Set dest to StorAgent"), 1);
}

// The server closes the session right after the first transaction it
// committed: the next verb that needs it signs on again in the client's
// name, and the client sees nothing of it.
TEST_F(LanFreeRun, TheServerEndingBetweenTransactionsIsSignedOnAgain) {
  ASSERT_NO_FATAL_FAILURE(start("fault drop-after-commits 1\n"));
  for (int i = 0; i < 45; ++i) root_->write("tree/plain/p" + std::to_string(i), "plain " + std::to_string(i));
  const qeltest::ShellRun r = backup("tree/plain");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_GE(traced("DoLogon: ProxyDest = 1, rc = 0"), 1);
  EXPECT_EQ(restoredFrom("server.opt", "tree/plain"), "");
}

// The agent ends the connection in the middle of a transaction it takes:
// the client's session is aborted, and the backup tells it.
TEST_F(LanFreeRun, TheAgentDroppingMidTransactionAbortsTheClient) {
  // The client does not wait to reconnect: the agent drops every time.
  ASSERT_NO_FATAL_FAILURE(start("", "fault drop-after 12\n", true, 0, "COMMRESTARTDURATION 0\n"));
  const qeltest::ShellRun r = backup("tree/lf");
  EXPECT_EQ(r.exitStatus, 12) << r.out;
  EXPECT_FALSE(r.has("Objects failed:     0")) << r.out;
  EXPECT_TRUE(r.has("The operation ended early")) << r.out;
  EXPECT_GE(traced("Storage Agent Listening thread complete with rc=-50"), 1);
}

// Files of the LAN-free class and of another class interleaved in one
// directory, the classes' copy groups with their own destinations: a list
// ends where the destination changes, and each transaction tells the
// protocol its class before its first object, so every transaction is
// decided by the class setting, never by an insert. Each program holds its
// own class's files, whole.
TEST_F(LanFreeRun, MixedClassesInOneDirectoryGoWhereEachClassSays) {
  classes_ =
      "node DEMO demo-password aes\n"
      "class standard default serialization shrstatic\n"
      "class lanfree lanfree serialization shrstatic destination LFPOOL\n";
  ASSERT_NO_FATAL_FAILURE(
      start("", "", true, 0, "INCLUDE " + root_->file("tree/mix") + "/*-lf LANFREE\n"));
  const std::vector<std::string> toAgent = {"a-lf", "c-lf", "e-lf"}, toServer = {"b-plain", "d-plain"};
  for (const auto* names : {&toAgent, &toServer})
    for (const std::string& f : *names) root_->write("tree/mix/" + f, "data of " + f);
  const qeltest::ShellRun r = backup("tree/mix");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_GE(traced("VB_VsTxnMcSetting verb has mc=2 cg=2"), 3);
  EXPECT_GE(traced("VB_VsTxnMcSetting verb has mc=1 cg=1"), 2);
  EXPECT_EQ(traced("VB_BackIns verb has"), 0);

  struct Case {
    const char* opt;
    const std::vector<std::string>* holds;
  } cases[] = {{"agent.opt", &toAgent}, {"server.opt", &toServer}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opt);
    const std::string dest = root_->file(std::string("mixed-") + c.opt);
    const qeltest::ShellRun rr =
        driver(QEL_RESTORERUN_BIN, c.opt, "--dest '" + dest + "' '" + root_->file("tree/mix") + "'");
    ASSERT_TRUE(std::filesystem::exists(dest)) << rr.out;
    std::vector<std::string> got;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest)) {
      if (!e.is_regular_file()) continue;
      got.push_back(e.path().filename().string());
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream body;
      body << in.rdbuf();
      EXPECT_EQ(body.str(), "data of " + got.back());
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, *c.holds) << rr.out;
  }
}

// Without LAN-free transfer the transactions carry no class setting: the
// same mixed directory backed up straight to the server sends none.
TEST_F(LanFreeRun, WithoutLanFreeNoClassSettingIsSent) {
  ASSERT_NO_FATAL_FAILURE(start());
  root_->write("tree/mix/a-lf0", "lan-free data");
  root_->write("tree/mix/b-plain0", "plain data");
  root_->write("client/direct.opt", "NODENAME DEMO\nTCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                        std::to_string(server_->port()) + "\nINCLUDE " +
                                        root_->file("tree/mix") + "/a-lf* LANFREE\nTRACEFLAGS VERBINFO VERBDETAIL\n"
                                        "TRACEFILE " + root_->file("trace.txt") + "\n");
  const qeltest::ShellRun r = driver(QEL_BACKUPRUN_BIN, "direct.opt", "'" + root_->file("tree/mix") + "'");
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_GE(traced(" BeginTxn"), 1) << "the run traced no verbs";
  EXPECT_EQ(traced("VsTxnMcSetting"), 0);
  EXPECT_EQ(restoredFrom("server.opt", "tree/mix"), "");
}

}  // namespace

// The sign-on driver as a user runs it against the qelserver program: the
// client directory, log directory and options file named by QEL_DIR,
// QEL_LOG and QEL_CONFIG, the password typed on standard input. What the
// user is told on the console and in the error log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

qeltest::ShellRun signOn(const qeltest::TempDir& root, const std::string& typed) {
  const std::string cmd = "cd '" + root.file("cwd") + "' && printf '" + typed + "' | QEL_DIR='" +
                          root.file("client") + "' QEL_LOG='" + root.file("logs") +
                          "' QEL_CONFIG='" + root.file("client/qel.opt") + "' '" QEL_SIGNONRUN_BIN
                          "' 2>&1";
  return qeltest::runShell(cmd);
}

TEST(SignOnRun, TellsTheUserWhatTheServerSaid) {
  qeltest::TempDir root;
  root.write("server/qelserver.conf", "node DEMO demo-password aes\n");
  std::filesystem::create_directories(root.file("cwd"));
  qeltest::ServerProgram server(root.file("server"));
  ASSERT_NE(server.port(), 0);
  struct Case {
    const char* what;
    const char* node;
    std::string typed;  // the lines on standard input
    int exitStatus;
    std::vector<std::string> console;
    std::string errorLog;  // "" for an empty log
  } cases[] = {
      {"the right password", "DEMO", "demo-password\\n", 0,
       {"Signed on to server Virtual Server", "The node has no file spaces on the server yet.",
        "Signed off."},
       ""},
      {"a wrong password, three times", "DEMO", "wrong\\nwrong\\nwrong\\n", 12,
       {"The password was refused.", "return code 137"},
       "ZUB1470E Authentication failure: the server 'Virtual Server' did not accept the "
       "password of node 'DEMO'."},
      {"an unknown node", "NOBODY", "demo-password\\n", 12, {"return code 53"},
       "ZUB1471E The node 'NOBODY' is not registered on the server 'Virtual Server'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(root.file("logs"));
    root.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " +
                                     std::to_string(server.port()) + "\nNODENAME " + c.node +
                                     "\n");
    const qeltest::ShellRun r = signOn(root, c.typed);
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.out;
    for (const std::string& t : c.console) EXPECT_NE(r.out.find(t), std::string::npos) << t << "\n" << r.out;
    const std::string log = root.read("logs/qelerror.log");
    if (c.errorLog.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(c.errorLog), std::string::npos) << log;
      EXPECT_EQ(log.find("ZUB", log.find("ZUB") + 1), std::string::npos)
          << "one message and no other (no cipher error):\n" << log;
    }
    EXPECT_TRUE(std::filesystem::is_empty(root.file("cwd")));
  }
}

}  // namespace

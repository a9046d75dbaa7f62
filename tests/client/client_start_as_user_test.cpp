// The client's start as a user runs it: the installed programs with the
// repository beside them, the client directory, the log directory and the
// options file named by QEL_DIR, QEL_LOG and QEL_CONFIG, and the current
// directory somewhere else. The test prepares no file but the user's
// options file; afterwards it looks at every file the start left.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using StartRun = qeltest::ShellRun;

class ClientStartAsUserTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_.file("cwd")); }

  // Runs the start-and-end program from root/cwd with the environment
  // given ("" leaves a variable unset).
  StartRun start(const std::string& qelDir, const std::string& qelLog, const std::string& qelConfig,
            const std::vector<std::string>& args = {}) {
    std::string cmd = "cd '" + root_.file("cwd") + "' && env -u QEL_DIR -u QEL_LOG -u QEL_CONFIG";
    if (!qelDir.empty()) cmd += " QEL_DIR='" + qelDir + "'";
    if (!qelLog.empty()) cmd += " QEL_LOG='" + qelLog + "'";
    if (!qelConfig.empty()) cmd += " QEL_CONFIG='" + qelConfig + "'";
    cmd += " '" QEL_CLIENTINIT_BIN "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    return qeltest::runShell(cmd + " 2>&1");
  }

  // Every file and directory below the test's root, relative to it.
  std::set<std::string> tree() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root_.path()))
      names.insert(fs::relative(e.path(), root_.path()).string());
    return names;
  }

  std::string listing() const {
    std::string out = "files:";
    for (const std::string& n : tree()) out += " " + n;
    return out;
  }

  qeltest::TempDir root_;
};

// A clean start writes its error log where QEL_LOG says (the directory made
// when missing), or in the current directory without QEL_LOG; it finds the
// message repository beside the program and logs nothing; and it leaves no
// other file or directory anywhere (no name in the Windows form).
TEST_F(ClientStartAsUserTest, ACleanStartLogsNothingAndLeavesNoStrayFiles) {
  struct Case {
    const char* what;
    bool withLogDir;
    std::string logFile;
  } cases[] = {
      {"QEL_LOG names a directory still to be made", true, "logs/qelerror.log"},
      {"QEL_LOG unset: the current directory", false, "cwd/qelerror.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_.file("logs"));
    fs::remove(root_.file("cwd/qelerror.log"));
    root_.write("client/qel.opt", "* the user's options\nNODENAME USERTEST\n");
    const StartRun r = start(root_.file("client"), c.withLogDir ? root_.file("logs") : "",
                        root_.file("client/qel.opt"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has("init=0 rc=0 issued=0 read=1\n")) << r.out;
    EXPECT_FALSE(r.has("message=")) << r.out;
    EXPECT_FALSE(r.has("ZUB")) << "nothing is shown on the console:\n" << r.out;
    ASSERT_TRUE(fs::is_regular_file(root_.file(c.logFile))) << r.out << listing();
    EXPECT_EQ(root_.read(c.logFile), "") << "the error log holds no error";

    std::set<std::string> expected = {"client", "client/qel.opt", "cwd"};
    if (c.withLogDir) expected.insert("logs");
    expected.insert(c.logFile);
    EXPECT_EQ(tree(), expected);
  }
}

// Options the start cannot take are told with the file, the line and the
// option: on the console, in the start's message and, once it is open, in
// the error log. A missing options file is told and a command-line client
// goes on without it.
TEST_F(ClientStartAsUserTest, OptionsErrorsNameTheFileTheLineAndTheOption) {
  const std::string opt = root_.file("client/qel.opt");
  std::string noise;
  for (int i = 0; i < 64; ++i) noise += static_cast<char>((i * 73 + 11) % 256);
  struct Case {
    const char* what;
    std::string options;  // "" writes no file
    std::vector<std::string> args;
    std::string result;
    std::vector<std::string> texts;  // in the console output and the message
    bool inErrorLog;
  } cases[] = {
      {"a port out of range", "* the server\nTCPPORT 40000\n", {}, "init=-1 rc=400 issued=1",
       {"ZUB1111E", "'" + opt + "'", "'TCPPORT'", "line 2", "TCPPORT 40000"}, true},
      {"an unknown word", "NODENAME A\nFROBNICATE yes\n", {}, "init=-1 rc=400 issued=1",
       {"ZUB1110E", "'" + opt + "'", "'FROBNICATE'", "line 2"}, false},
      {"a file of random bytes", noise, {}, "init=-1 rc=400 issued=1",
       {"ZUB1110E", "'" + opt + "'", "line 1"}, false},
      {"a missing options file", "", {"-OPTFILE=" + root_.file("client/absent.opt")},
       "init=0 rc=406 issued=1", {"ZUB1112E", "'" + root_.file("client/absent.opt") + "'"}, true},
      {"an unknown command-line option", "NODENAME A\n", {"-FROBNICATE=1"},
       "init=-1 rc=-1 issued=1", {"ZUB1107E", "'-FROBNICATE=1'"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root_.file("logs"));
    fs::remove(opt);
    if (!c.options.empty()) root_.write("client/qel.opt", c.options);
    const StartRun r = start(root_.file("client"), root_.file("logs"), opt, c.args);
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_TRUE(r.has(c.result)) << r.out;
    const size_t at = r.out.find("message=");
    const std::string message = at == std::string::npos ? "" : r.out.substr(at);
    const std::string console = r.out.substr(0, at);
    const std::string log = root_.read("logs/qelerror.log");
    for (const std::string& t : c.texts) {
      EXPECT_NE(console.find(t), std::string::npos) << t << " on the console:\n" << r.out;
      if (c.result.rfind("init=-1", 0) == 0) {
        EXPECT_NE(message.find(t), std::string::npos) << t << " in the message:\n" << r.out;
      }
      if (c.inErrorLog) {
        EXPECT_NE(log.find(t), std::string::npos) << t << " in the log:\n" << log;
      }
    }
    EXPECT_EQ(r.out.find("c:\\"), std::string::npos) << r.out;
  }
}

// A program with no repository beside it, in the client directory or in
// the current directory does not report a start.
TEST_F(ClientStartAsUserTest, WithoutAMessageRepositoryTheStartFails) {
  fs::create_directories(root_.file("prog"));
  fs::copy_file(QEL_CLIENTINIT_BIN, root_.file("prog/qel_clientinit"));
  root_.write("client/qel.opt", "NODENAME USERTEST\n");
  const std::string cmd = "cd '" + root_.file("cwd") + "' && QEL_DIR='" + root_.file("client") +
                          "' QEL_LOG='" + root_.file("logs") + "' QEL_CONFIG='" +
                          root_.file("client/qel.opt") + "' '" + root_.file("prog/qel_clientinit") +
                          "' 2>&1";
  const std::string out = qeltest::runShell(cmd).out;
  EXPECT_NE(out.find("init=-1"), std::string::npos) << out;
  EXPECT_NE(out.find("message=ZUB0101E"), std::string::npos) << out;
  EXPECT_EQ(tree(), (std::set<std::string>{"client", "client/qel.opt", "cwd", "prog",
                                            "prog/qel_clientinit"}));
}

}  // namespace

// The restore driver's no-query restore as a user runs it against the
// qelserver program after backuprun sent the tree: the tree comes back
// elsewhere, judged by the tree comparer, and in place over edits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"
#include "support/tree_compare.h"

namespace {

// Fills n bytes from a 32-bit xorshift generator, keeping the low byte of each state, so the same
// n and seed give the same content on every run. The state must not start at zero, where xorshift
// stays: only seed 1831433054 wraps the sum to 0.
std::string blob(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u + seed;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

class RestoreRunNoQuery : public ::testing::Test {
 protected:
  // The configuration must stand before the server starts, and the options file comes last because
  // the port is known only then.
  void SetUp() override {
    root_.write("server/qelserver.conf", "node DEMO demo-password aes\nclass standard default serialization shrstatic\n");
    std::filesystem::create_directories(root_.file("cwd"));
    server_ = std::make_unique<qeltest::ServerProgram>(root_.file("server"));
    ASSERT_NE(server_->port(), 0);
    root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server_->port()) +
                                      "\nNODENAME DEMO\n");
  }
  // args goes into the shell line as it is, so it can carry several words; paths in it need q().
  // The password is the only line on standard input.
  qeltest::ShellRun run(const char* bin, const std::string& args) {
    return qeltest::runShell("cd '" + root_.file("cwd") + "' && printf 'demo-password\\n' | QEL_DIR='" +
                             root_.file("client") + "' QEL_LOG='" + root_.file("logs") + "' '" + bin +
                             "' --optfile '" + root_.file("client/qel.opt") + "' " + args + " 2>&1");
  }
  // Quotes for the shell without escaping, so s must hold no single quote.
  static std::string q(const std::string& s) { return "'" + s + "'"; }

  // Declared before server_, so the server is destroyed before its directory object.
  qeltest::TempDir root_;
  std::unique_ptr<qeltest::ServerProgram> server_;
};

TEST_F(RestoreRunNoQuery, ATreeComesBackElsewhereAndInPlaceWithoutQuery) {
  root_.write("tree/a.txt", "alpha");
  root_.write("tree/empty", "");
  root_.write("tree/sub/b.bin", blob(300000, 1));
  root_.write("tree/sub/deeper/c.txt", "gamma");
  ASSERT_EQ(0, ::chmod(root_.file("tree/sub/deeper/c.txt").c_str(), 0600));
  qeltest::ShellRun r = run(QEL_BACKUPRUN_BIN, q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;

  std::filesystem::create_directories(root_.file("out"));
  r = run(QEL_RESTORERUN_BIN, "--noquery --dest " + q(root_.file("out")) + " " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  EXPECT_TRUE(r.has("Objects failed:     0")) << r.out;
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("tree"), root_.file("out")));

  root_.write("tree/a.txt", "edited");
  std::filesystem::remove(root_.file("tree/sub/b.bin"));
  // Without --dest the restore goes in place; --replace yes settles the edited a.txt without a
  // question.
  r = run(QEL_RESTORERUN_BIN, "--noquery --replace yes " + q(root_.file("tree")));
  ASSERT_EQ(r.exitStatus, 0) << r.out;
  // out serves as the reference, having matched the tree before the edits.
  EXPECT_EQ(std::vector<std::string>{}, qeltest::compareTrees(root_.file("out"), root_.file("tree")));
}

}  // namespace

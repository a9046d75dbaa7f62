// The qelserver program: it prints the port it listens on as its first
// line, answers on the loopback address, and stops cleanly on SIGTERM; bad
// arguments exit with 2.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

// Starts the program with the arguments; its stdout is *out (read end).
pid_t spawn(const std::vector<std::string>& args, int* out) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  std::vector<char*> argv;
  std::string bin = QEL_SERVER_BIN;
  argv.push_back(bin.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  *out = p[0];
  return pid;
}

int exitCode(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
}

std::string firstLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(QelServerProgram, PrintsItsPortAnswersAndStopsOnSigterm) {
  qeltest::TempDir dir;
  dir.write("qelserver.conf", "node NODE1 secret\n");
  int out = -1;
  const pid_t pid = spawn({"--dir", dir.path(), "--port", "0"}, &out);
  ASSERT_GT(pid, 0);
  const std::string line = firstLine(out);
  const int port = std::atoi(line.c_str());
  ASSERT_GT(port, 0) << line;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  const unsigned char identify[4] = {0x00, 0x04, 0x1D, 0xA5};  // Identify
  ASSERT_EQ(4, ::send(fd, identify, 4, MSG_NOSIGNAL));
  unsigned char head[4] = {};
  ASSERT_EQ(4, ::recv(fd, head, 4, MSG_WAITALL));
  EXPECT_EQ(head[2], 0x1E) << "IdentifyResp";
  EXPECT_EQ(head[3], 0xA5);
  ASSERT_EQ(0, ::kill(pid, SIGTERM));
  EXPECT_EQ(0, exitCode(pid));
  ::close(fd);
  ::close(out);
  EXPECT_FALSE(dir.read("inventory.db").empty());
}

TEST(QelServerProgram, BadArgumentsExitWithTwo) {
  qeltest::TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--port", "0"},
      {"--dir", dir.path(), "--port", "70000"},
      {"--dir", dir.path(), "--listen"},
      {"--dir"},
  };
  for (const auto& args : cases) {
    int out = -1;
    const pid_t pid = spawn(args, &out);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(2, exitCode(pid)) << args.size();
    ::close(out);
  }
}

TEST(QelServerProgram, AnAddressItCannotBindExitsWithOne) {
  qeltest::TempDir dir;
  int out = -1;
  const pid_t pid = spawn({"--dir", dir.path(), "--address", "not-an-address"}, &out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(1, exitCode(pid));
  ::close(out);
}

}  // namespace

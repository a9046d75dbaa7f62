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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "session/signon/cu_signon.h"
#include "standin_fixture.h"
#include "support/server/storage_server.h"
#include "support/temp_dir.h"

// Runs the server executable as a child process and judges it from outside, by its output, its
// exit status and what it answers on the loopback address. A test spawns it with pipes on its
// output and, where it needs the port, reads the first line, which also waits until the server has
// printed it. It then talks to that port with raw sockets or the fixture's client, sends SIGTERM
// and reaps the child for its exit status. Runs meant to fail skip the signal and go straight to
// the error text or the status.
extern char** environ;

namespace {

using qeltest::StandInTest;

// Starts the program (through the launcher words first, if any) with the
// arguments; its stdout is *out (read end), its stderr *err when asked.
pid_t spawnVia(const std::vector<std::string>& launcher, const std::vector<std::string>& args,
               int* out, int* err = nullptr) {
  int p[2], e[2] = {-1, -1};
  if (::pipe(p) != 0) return -1;
  if (err != nullptr && ::pipe(e) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child carries out these actions in the order they are added: the write end becomes its
  // stdout, then its copy of the read end is closed.
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  if (err != nullptr) {
    posix_spawn_file_actions_adddup2(&fa, e[1], 2);
    posix_spawn_file_actions_addclose(&fa, e[0]);
  }
  // argv points into the strings of words, so words must be complete before the pointers are taken
  // and must outlive the spawn. With a launcher, argv[0] is the launcher, looked up through PATH,
  // and the server's path follows as one of its arguments.
  std::vector<std::string> words = launcher;
  words.push_back(QEL_SERVER_BIN);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : words) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number, which is positive, so a failure is turned into -1 for
  // the callers' check that pid is above 0.
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  *out = p[0];
  if (err != nullptr) {
    ::close(e[1]);
    *err = e[0];
  }
  // The parent's write ends are closed by now; were one still open, readAll would never see the
  // end of the pipe. The read ends are the caller's to close.
  return pid;
}

pid_t spawn(const std::vector<std::string>& args, int* out, int* err = nullptr) {
  return spawnVia({}, args, out, err);
}

// Everything the descriptor gives until its end.
std::string readAll(int fd) {
  std::string text;
  char b[512];
  for (ssize_t n; (n = ::read(fd, b, sizeof b)) > 0;) text.append(b, static_cast<size_t>(n));
  return text;
}

int exitCode(pid_t pid) {
  // Waits for the child and reaps it, so it can be called once per pid. Death by a signal gives
  // 1000 plus its number, 1015 for SIGTERM, which no exit status of 0 to 255 can equal.
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
}

std::string firstLine(int fd) {
  // Reading byte by byte leaves whatever follows the newline in the pipe. A child that ends
  // without printing gives an empty line, which atoi turns into port 0 and the callers reject.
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
  // The first two bytes are the length, 4, which counts the header itself, so this verb has no
  // body.
  const unsigned char identify[4] = {0x00, 0x04, 0x1D, 0xA5};  // Identify
  ASSERT_EQ(4, ::send(fd, identify, 4, MSG_NOSIGNAL));
  unsigned char head[4] = {};
  ASSERT_EQ(4, ::recv(fd, head, 4, MSG_WAITALL));
  EXPECT_EQ(head[2], 0x1E) << "IdentifyResp";
  EXPECT_EQ(head[3], 0xA5);
  // The client's connection is still open here, so the server has to stop without waiting for it
  // to leave.
  ASSERT_EQ(0, ::kill(pid, SIGTERM));
  EXPECT_EQ(0, exitCode(pid));
  ::close(fd);
  ::close(out);
  EXPECT_FALSE(dir.read("inventory.db").empty());
}

TEST(QelServerProgram, BadArgumentsExitWithTwo) {
  qeltest::TempDir dir;
  // Port 70000 is above 65535, the highest a TCP port can be.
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
  // The command line is well formed and fails only when the address is used, hence 1 and not the 2
  // of bad arguments.
  const pid_t pid = spawn({"--dir", dir.path(), "--address", "not-an-address"}, &out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(1, exitCode(pid));
  ::close(out);
}

TEST(QelServerProgram, HelpPrintsUsageAndMissingPiecesAreNamed) {
  int out = -1, err = -1;
  pid_t pid = spawn({"--help"}, &out, &err);
  ASSERT_GT(pid, 0);
  // rfind with position 0 can match only at the start, so this checks how the text begins.
  EXPECT_EQ(readAll(out).rfind("usage: qelserver --dir DIR", 0), 0u);
  EXPECT_EQ(0, exitCode(pid));
  ::close(out);
  ::close(err);
  pid = spawn({"--port", "0"}, &out, &err);
  ASSERT_GT(pid, 0);
  EXPECT_NE(readAll(err).find("the directory to serve is missing"), std::string::npos);
  EXPECT_EQ(2, exitCode(pid));
  ::close(out);
  ::close(err);
  qeltest::TempDir dir;
  const std::string absent = dir.file("absent");
  pid = spawn({"--dir", absent}, &out, &err);
  ASSERT_GT(pid, 0);
  EXPECT_NE(readAll(err).find("the directory " + absent + " does not exist"), std::string::npos);
  EXPECT_EQ(1, exitCode(pid));
  ::close(out);
  ::close(err);
}

// Port 0 gives a port the client's TCPPORT can name, and the client's own
// sign-on is served there. A second server on the same directory is
// refused, naming it; one on a taken port says which port.
TEST_F(StandInTest, ProgramOnPortZeroServesTheClientAndHoldsItsDirectory) {
  configure("node NODE1 secret\n");
  int out = -1;
  const pid_t pid = spawn({"--dir", dir.path(), "--port", "0"}, &out);
  ASSERT_GT(pid, 0);
  const int port = std::atoi(firstLine(out).c_str());
  // Linux by default picks ports from 32768 up when a socket is bound to port 0, so the upper
  // bound would catch a server that merely passed the 0 on.
  ASSERT_GE(port, 1024);
  ASSERT_LE(port, 32767);
  programPort = static_cast<uint16_t>(port);
  EXPECT_EQ(0, signOn(u"NODE1", "secret"));
  EXPECT_EQ(0, cuPing(sess));
  sessClose(sess);

  int out2 = -1, err2 = -1;
  pid_t second = spawn({"--dir", dir.path(), "--port", "0"}, &out2, &err2);
  ASSERT_GT(second, 0);
  EXPECT_NE(readAll(err2).find("the directory " + dir.path() + " is already served"),
            std::string::npos);
  EXPECT_EQ(1, exitCode(second));
  ::close(out2);
  ::close(err2);
  // A directory of its own leaves the taken port as the only reason for refusal.
  qeltest::TempDir other;
  second = spawn({"--dir", other.path(), "--port", std::to_string(port)}, &out2, &err2);
  ASSERT_GT(second, 0);
  EXPECT_NE(readAll(err2).find("cannot listen on port " + std::to_string(port)),
            std::string::npos);
  EXPECT_EQ(1, exitCode(second));
  ::close(out2);
  ::close(err2);

  ASSERT_EQ(0, ::kill(pid, SIGTERM));
  EXPECT_EQ(0, exitCode(pid));
  ::close(out);
  // Stopped, it lets the directory go.
  const pid_t again = spawn({"--dir", dir.path(), "--port", "0"}, &out);
  ASSERT_GT(again, 0);
  EXPECT_GT(std::atoi(firstLine(out).c_str()), 0);
  ASSERT_EQ(0, ::kill(again, SIGTERM));
  EXPECT_EQ(0, exitCode(again));
  ::close(out);
}

// The process's processor time so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold spaces or
  // parentheses, so the last one is sought. Two characters on starts field 3, where the loop's
  // count begins; fields 14 and 15 are user and system time in clock ticks.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) stime = std::atol(f.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Identify is answered on a fresh connection.
bool served(int port) {
  const int fd = connectTo(port);
  if (fd < 0) return false;
  // The kernel can complete a connection before the server accepts it, so connecting proves
  // little; the limit keeps an unanswered one from blocking for good.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const unsigned char identify[4] = {0x00, 0x04, 0x1D, 0xA5};
  unsigned char head[4] = {};
  const bool ok = ::send(fd, identify, 4, MSG_NOSIGNAL) == 4 &&
                  ::recv(fd, head, 4, MSG_WAITALL) == 4 && head[2] == 0x1E;
  ::close(fd);
  return ok;
}

// With descriptors run out by connections that say nothing, the server
// neither spins on its queue nor dies; once they go, a client is served.
TEST_F(StandInTest, ProgramOutOfDescriptorsNeitherSpinsNorStops) {
  configure("node NODE1 secret\n");
  int out = -1;
  // prlimit replaces itself with the server, so pid is the server's own for the processor time and
  // the signal.
  const pid_t pid =
      spawnVia({"prlimit", "--nofile=48"}, {"--dir", dir.path(), "--port", "0"}, &out);
  ASSERT_GT(pid, 0);
  const int port = std::atoi(firstLine(out).c_str());
  ASSERT_GT(port, 0);
  std::vector<int> held;
  for (int i = 0; i < 120; ++i) {
    const int fd = connectTo(port);
    if (fd >= 0) held.push_back(fd);
  }
  // More connections than the 48 descriptors the server may have shows that the limit was really
  // reached.
  EXPECT_GT(held.size(), 48u);
  ::usleep(300 * 1000);  // the server takes what it can, and sheds the rest
  const double before = cpuSeconds(pid);
  ::usleep(500 * 1000);
  const double spent = cpuSeconds(pid) - before;
  // A spinning thread would use about 0.5 seconds in this time.
  EXPECT_LT(spent, 0.2) << "processor seconds in half a second of running out";
  for (int fd : held) ::close(fd);
  // Once the server has seen them go, a client is served.
  for (int attempt = 0; attempt < 500 && !served(port); ++attempt) ::usleep(10 * 1000);
  programPort = static_cast<uint16_t>(port);
  // The result is kept rather than asserted, so a failed sign-on still reaches the signal and the
  // reaping below.
  const int rc = signOn(u"NODE1", "secret");
  EXPECT_EQ(0, rc);
  if (rc == 0) {
    EXPECT_EQ(0, cuPing(sess));
    sessClose(sess);
  }
  ASSERT_EQ(0, ::kill(pid, SIGTERM));
  EXPECT_EQ(0, exitCode(pid));
  ::close(out);
}

}  // namespace

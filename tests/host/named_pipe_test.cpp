// Named pipes over Unix-domain sockets: the private directory and socket
// modes, names, a stream in both directions, peeks, time-outs, stops from
// another thread, a peer that closes, a stale name left by a dead server,
// and peers of another user refused on either side.
#include "host/named_pipe.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_root.h"
#include "host/win_error.h"
#include "support/temp_dir.h"

namespace {

class NamedPipeTest : public ::testing::Test {
 protected:
  NamedPipeTest() { host::setHostRoot(dir_.path()); }
  ~NamedPipeTest() override { host::setHostRoot(""); }

  // Reads exactly n bytes.
  static std::string readN(host::PipeConnection& c, size_t n) {
    std::string out;
    while (out.size() < n) {
      uint8_t buf[4096];
      size_t got = 0;
      const size_t ask = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
      if (c.read(buf, ask, &got, 5000) != 0) break;
      out.append(reinterpret_cast<char*>(buf), got);
    }
    return out;
  }
  static uint32_t writeText(host::PipeConnection& c, const std::string& s) {
    return c.write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }

  qeltest::TempDir dir_;
};

TEST_F(NamedPipeTest, DirectoryAndSocketAreOwnerOnly) {
  std::string dir;
  ASSERT_EQ(0u, host::pipeDirectory(&dir));
  EXPECT_EQ(dir_.path() + "/pipes", dir);
  struct stat st;
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // Widened by someone: closed again on the next use.
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  host::PipeServer server;
  ASSERT_EQ(0u, server.create("\\\\.\\pipe\\Server1"));
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_EQ(dir + "/Server1", server.path());
  ASSERT_EQ(0, lstat(server.path().c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0u, st.st_mode & 077);
  server.close();
  EXPECT_NE(0, lstat((dir + "/Server1").c_str(), &st)) << "the name goes with the server";
}

TEST_F(NamedPipeTest, NamesAreCheckedBeforeUse) {
  struct Case {
    std::string name;
    uint32_t rc;
  };
  const std::vector<Case> cases = {
      {"\\\\.\\pipe\\jnl_01", 0},
      {"plain", 0},
      {"", host::kErrInvalidName},
      {"\\\\.\\pipe\\", host::kErrInvalidName},
      {"..", host::kErrInvalidName},
      {"a/../../etc", host::kErrInvalidName},
      {"\\\\.\\pipe\\sub\\name", host::kErrInvalidName},
      {std::string(200, 'x'), host::kErrFilenameExceedRange},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(c.rc, host::pipePath(c.name, &path)) << c.name;
    host::PipeServer s;
    EXPECT_EQ(c.rc, s.create(c.name)) << c.name;
  }
}

TEST_F(NamedPipeTest, StreamBothWaysWithPeekAndPeerIds) {
  host::PipeServer server;
  ASSERT_EQ(0u, server.create("echo"));
  host::PipeConnection client;
  ASSERT_EQ(0u, client.connect("\\\\.\\pipe\\echo"));
  host::PipeConnection conn;
  ASSERT_EQ(0u, server.accept(&conn, 5000));
  EXPECT_EQ(geteuid(), conn.peerUid());
  EXPECT_EQ(getpid(), conn.peerPid());
  EXPECT_EQ(geteuid(), client.peerUid());

  // Nothing yet: a peek answers at once with none.
  uint8_t buf[16];
  size_t got = 99;
  EXPECT_EQ(0u, conn.peek(buf, 4, &got));
  EXPECT_EQ(0u, got);

  ASSERT_EQ(0u, writeText(client, "ping"));
  // Peek until the bytes are there, then once more: they stay for the read.
  for (int i = 0; i < 5000 && got < 4; ++i) {
    ASSERT_EQ(0u, conn.peek(buf, sizeof buf, &got));
    if (got < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(0u, conn.peek(buf, sizeof buf, &got));
  EXPECT_EQ("ping", std::string(reinterpret_cast<char*>(buf), got));
  EXPECT_EQ("ping", readN(conn, 4));
  ASSERT_EQ(0u, writeText(conn, "pong"));
  EXPECT_EQ("pong", readN(client, 4));

  // More than the socket buffers hold, against a reader on another thread.
  std::string big(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  std::string echoed;
  std::thread reader([&] { echoed = readN(conn, big.size()); });
  EXPECT_EQ(0u, writeText(client, big));
  reader.join();
  EXPECT_TRUE(echoed == big);
}

TEST_F(NamedPipeTest, MissingBusyStaleAndTakenNames) {
  host::PipeConnection client;
  EXPECT_EQ(host::kErrFileNotFound, client.connect("nobody"));

  // A socket left behind by a server that died: clients see no pipe, and
  // a new server takes the name.
  std::string path;
  ASSERT_EQ(0u, host::pipePath("stale", &path));
  {
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
    close(s);
  }
  EXPECT_EQ(host::kErrFileNotFound, client.connect("stale"));
  host::PipeServer server;
  ASSERT_EQ(0u, server.create("stale"));
  EXPECT_EQ(0u, client.connect("stale"));

  // A live server keeps its name; so does a file that is not a socket.
  host::PipeServer second;
  EXPECT_EQ(host::kErrAccessDenied, second.create("stale"));
  dir_.write("pipes/plainfile", "x");
  EXPECT_EQ(host::kErrAccessDenied, second.create("plainfile"));
  EXPECT_EQ("x", dir_.read("pipes/plainfile"));

  // Clients beyond the backlog find the pipe busy.
  std::vector<std::unique_ptr<host::PipeConnection>> waiting;
  uint32_t rc = 0;
  for (int i = 0; i < 4 * host::PipeServer::kBacklog && rc == 0; ++i) {
    waiting.push_back(std::make_unique<host::PipeConnection>());
    rc = waiting.back()->connect("stale");
  }
  EXPECT_EQ(host::kErrPipeBusy, rc);
}

TEST_F(NamedPipeTest, TimeoutsStopsAndClosedPeers) {
  host::PipeServer server;
  ASSERT_EQ(0u, server.create("t"));
  host::PipeConnection conn;
  EXPECT_EQ(host::kErrWaitTimeout, server.accept(&conn, 10));

  // stop() from another thread ends a waiting accept, and a waiting read.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.stop();
  });
  EXPECT_EQ(host::kErrOperationAborted, server.accept(&conn, -1));
  stopper.join();
  server.close();
  ASSERT_EQ(0u, server.create("t"));

  host::PipeConnection client;
  ASSERT_EQ(0u, client.connect("t"));
  ASSERT_EQ(0u, server.accept(&conn, 5000));
  uint8_t buf[8];
  size_t got = 0;
  EXPECT_EQ(host::kErrWaitTimeout, conn.read(buf, sizeof buf, &got, 10));
  std::thread stopRead([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    conn.stop();
  });
  EXPECT_EQ(host::kErrOperationAborted, conn.read(buf, sizeof buf, &got, -1));
  stopRead.join();
  EXPECT_EQ(host::kErrOperationAborted, writeText(conn, "late"));

  // The peer closes: what it sent is still read, then the pipe is broken.
  ASSERT_EQ(0u, writeText(client, "bye"));
  client.close();
  host::PipeConnection fresh;
  host::PipeConnection other;
  ASSERT_EQ(0u, other.connect("t"));
  ASSERT_EQ(0u, server.accept(&fresh, 5000));
  ASSERT_EQ(0u, writeText(other, "last"));
  other.close();
  EXPECT_EQ("last", readN(fresh, 4));
  EXPECT_EQ(host::kErrBrokenPipe, fresh.read(buf, sizeof buf, &got, 1000));
  EXPECT_EQ(host::kErrBrokenPipe, fresh.peek(buf, sizeof buf, &got));
  EXPECT_EQ(host::kErrPipeNotConnected, writeText(fresh, "x"));
  fresh.close();
  EXPECT_EQ(host::kErrPipeNotConnected, writeText(fresh, "x"));
}

// Another user's process, made by a child that keeps root's file access
// (fsuid 0) but runs as another effective user: the user the peer check sees.
constexpr uid_t kOtherUid = 65534;

bool becomeOtherUser() {
  return seteuid(kOtherUid) == 0 && (setfsuid(0), setfsuid(0)) == 0;
}

TEST_F(NamedPipeTest, ServerRefusesClientOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  host::PipeServer server;
  ASSERT_EQ(0u, server.create("guarded"));
  const std::string path = server.path();
  int report[2];
  ASSERT_EQ(0, pipe(report));
  const pid_t child = fork();
  if (child == 0) {
    char verdict = 'e';
    if (becomeOtherUser()) {
      const int s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strcpy(a.sun_path, path.c_str());
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // The server may have dropped it already: no SIGPIPE for that.
        (void)!send(s, "hello", 5, MSG_NOSIGNAL);
        char b;
        // The server drops the connection instead of serving it.
        verdict = read(s, &b, 1) <= 0 ? 'r' : 's';
      }
    }
    (void)!write(report[1], &verdict, 1);
    _exit(0);
  }
  close(report[1]);
  // The refused client is not handed out; the next one of ours is.
  host::PipeConnection mine;
  std::thread ours([&] {
    while (server.refusedPeers() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(0u, mine.connect("guarded"));
  });
  host::PipeConnection conn;
  ASSERT_EQ(0u, server.accept(&conn, 10000));
  ours.join();
  EXPECT_EQ(geteuid(), conn.peerUid());
  EXPECT_EQ(1u, server.refusedPeers());
  char verdict = 0;
  ASSERT_EQ(1, read(report[0], &verdict, 1));
  close(report[0]);
  EXPECT_EQ('r', verdict);
  int status = 0;
  waitpid(child, &status, 0);
}

TEST_F(NamedPipeTest, ClientRefusesServerOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  std::string path;
  ASSERT_EQ(0u, host::pipePath("impostor", &path));
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t child = fork();
  if (child == 0) {
    char state = 'e';
    int s = -1;
    if (becomeOtherUser()) {
      s = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::strcpy(a.sun_path, path.c_str());
      if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s, 4) == 0) state = 'l';
    }
    (void)!write(ready[1], &state, 1);
    if (state == 'l') {
      const int c = accept(s, nullptr, nullptr);
      char b;
      while (c >= 0 && read(c, &b, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(ready[1]);
  char state = 0;
  ASSERT_EQ(1, read(ready[0], &state, 1));
  close(ready[0]);
  ASSERT_EQ('l', state);
  host::PipeConnection client;
  EXPECT_EQ(host::kErrAccessDenied, client.connect("impostor"));
  EXPECT_FALSE(client.connected());
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

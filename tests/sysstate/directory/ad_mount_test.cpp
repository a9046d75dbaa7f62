// The snapshot adaptor: a directory database mounted through dirmount (or
// the mount tool alone) on a free local port, checked to be the mount's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "host/ads/mount_process.h"
#include "host/clock.h"
#include "host/utf.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "sysstate/directory/ad_adaptor.h"

namespace ad_mount_test {

// Sleeps a little for real (the mount needs time to answer) and counts.
class CountingClock : public host::SystemClock {
 public:
  void sleepMicros(uint64_t) override {
    ++sleeps;
    host::SystemClock::sleepMicros(20'000);
  }
  // Counts calls, whatever length they asked for. A count of 0 shows that the adaptor gave up
  // before it waited for a mount.
  std::atomic<int> sleeps{0};
};

// Read by fixedDraw, which is passed as a plain function pointer and so can't carry the port
// itself.
uint16_t g_port = 0;
// Inverts the adaptor's mapping from a random number to a port. For port 40000 the offset is 7232,
// and r becomes 1035373450, which maps back to 7232; rounded down, 1035373449 would give 7231 and
// so the port below. The product needs 64 bits.
uint32_t fixedDraw(uint32_t* out) {
  // The r that gives g_port: 32768 + r * 30000 / (2^32 - 1), rounded up.
  uint64_t r = (static_cast<uint64_t>(g_port - 32768) * 4294967295ull + 29999) / 30000;
  *out = static_cast<uint32_t>(r);
  return 0;
}

// Gives a listening socket on the loopback address that the caller must close, or -1 if the port
// can't be had.
int listenOn(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // Lets a port be bound again while old connections to it linger. A port with a live listener is
  // still refused, which the search for a free port relies on.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1024) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int connectTo(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Puts links to dirmount and to the mount tool into the program's directory, so a test can run the
// mount either way. QEL_MOUNT_TOOL_MODE then chooses how the tool behaves.
class AdMountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = host::ads::programDir();
    ASSERT_FALSE(dir.empty());
    links_ = {dir + "dirmount", dir + "dsamain.exe"};
    std::filesystem::remove(links_[0]);
    std::filesystem::remove(links_[1]);
    std::filesystem::create_symlink(QEL_DIRMOUNT_BIN, links_[0]);
    std::filesystem::create_symlink(QEL_SLAPD_MOUNT_TOOL_BIN, links_[1]);
    setenv("QEL_DIRMOUNT_TOOL", QEL_SLAPD_MOUNT_TOOL_BIN, 1);
    // A mode set in the surrounding environment would be inherited by the tool and change what the
    // tests see.
    unsetenv("QEL_MOUNT_TOOL_MODE");
    db_ = dir_.file("ntds.ldif");
    dir_.write("ntds.ldif", qeltest::SlapdFixture::baseLdif());
    host::setClock(&clock_);
    // The sleep counts expected below hold for this setting of the wait.
    TF_ADMOUNTWAIT = testFlag{1, 1, nullptr};
  }
  // Flags, port draw, clock and environment belong to the whole process, so they are reset here
  // even if just one test sets them.
  void TearDown() override {
    TF_ADMOUNTWAIT = testFlag{};
    TF_ADNODIRMOUNT = testFlag{};
    adSetPortDraw(nullptr);
    host::setClock(nullptr);
    unsetenv("QEL_DIRMOUNT_TOOL");
    unsetenv("QEL_MOUNT_TOOL_MODE");
    for (const auto& l : links_) std::filesystem::remove(l);
  }

  qeltest::TempDir dir_;
  std::string db_;
  std::vector<std::string> links_;
  CountingClock clock_;
};

TEST_F(AdMountTest, BadPathsAreRefusedBeforeAnythingStarts) {
  // Null, empty, a quote inside, and a path that ends in a backslash and so names no file. The
  // cast gives the list one element type, as nullptr alone would not fit the string literals.
  for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u"", u"C:\\ntds\\\"x.dit", u"C:\\ntds\\"}) {
    int rc = 0;
    ADAdaptor ad(path, &rc);
    EXPECT_EQ(rc, RC_INVALID_PARM);
    EXPECT_FALSE(ad.mounted());
    EXPECT_EQ(ad.mountPid(), -1);
  }
  EXPECT_EQ(clock_.sleeps.load(), 0);
}

TEST_F(AdMountTest, ASnapshotIsMountedThroughDirmountAndEndsWithTheAdaptor) {
  std::u16string path = host::toUtf16(db_);
  // Kept outside the block, because the adaptor's destructor ends the mount at the closing brace
  // and the port is looked at afterwards.
  uint16_t port = 0;
  {
    int rc = -1;
    ADAdaptor ad(path.c_str(), &rc);
    ASSERT_EQ(rc, 0);
    port = ad.port();
    EXPECT_GE(port, 32768);
    EXPECT_LE(port, 32768 + 30000);
    EXPECT_EQ(host::toUtf8(ad.ldapPathText()), "LDAP://localhost:" + std::to_string(port) + "/");
    EXPECT_EQ(host::toUtf8(ad.domainDNText()), "dc=qel,dc=test");
    EXPECT_TRUE(ad.ObjectExists(u"CN=Alice,CN=Users,DC=qel,DC=test"));
    // Only reads: the snapshot refuses writes.
    host::ads::AdsValue v{host::ads::kAdsCaseIgnoreString, u"x", {}, false, 0, 0, {}, {}};
    host::ads::AdsAttrInfo a{u"description", host::ads::kAdsAttrUpdate, host::ads::kAdsCaseIgnoreString, {v}};
    EXPECT_NE(ad.ModifyObjectAttr(u"CN=Alice,CN=Users,DC=qel,DC=test", &a, 1), 0);
    EXPECT_GT(host::ads::listenerOf(port), 0);
  }
  // dirmount has stopped the tool: nothing of the mount listens any more.
  int err = 0;
  // Gives the processes up to 500 times 10 ms, about five seconds, to stop.
  for (int i = 0; i < 500 && host::ads::portAnswers(port, &err); ++i) usleep(10'000);
  EXPECT_FALSE(host::ads::portAnswers(port, &err));
}

TEST_F(AdMountTest, EveryProbedPortBusyFailsWithoutStartingAnything) {
  int fd = -1;
  // The increment runs once more after the port is bound: taking 40000 leaves g_port at 40001, so
  // the line below steps back. If no port is free, fd stays -1 and the assertion ends the test.
  for (g_port = 40000; g_port < 40100 && fd < 0; ++g_port) fd = listenOn(g_port);
  --g_port;
  ASSERT_GE(fd, 0);
  // Each draw now gives the same port, so all the probes meet the listener opened above. It is
  // closed only after the constructor has returned.
  adSetPortDraw(fixedDraw);
  std::u16string path = host::toUtf16(db_);
  int rc = 0;
  ADAdaptor ad(path.c_str(), &rc);
  close(fd);
  EXPECT_EQ(rc, RC_AD_MOUNT_FAILED);
  EXPECT_FALSE(ad.mounted());
  EXPECT_EQ(clock_.sleeps.load(), 0);
}

TEST_F(AdMountTest, ADyingToolIsSeenDirectlyButThroughDirmountOnlyWhenTheWaitIsOver) {
  setenv("QEL_MOUNT_TOOL_MODE", "exit", 1);
  std::u16string path = host::toUtf16(db_);
  {
    int rc = 0;
    ADAdaptor ad(path.c_str(), &rc);
    EXPECT_EQ(rc, RC_AD_NOT_REACHED);
    // dirmount stands between the adaptor and the tool, so the tool's end goes unseen and the wait
    // runs its full 12 sleeps. Started directly, the tool is found dead after one.
    EXPECT_EQ(clock_.sleeps.load(), 12);
    // True although the constructor reported an error: it tells that a mount was started, not that
    // the directory answers.
    EXPECT_TRUE(ad.mounted());
  }
  clock_.sleeps = 0;
  TF_ADNODIRMOUNT = testFlag{1, 0, nullptr};
  int rc = 0;
  ADAdaptor ad(path.c_str(), &rc);
  EXPECT_EQ(rc, RC_AD_MOUNT_FAILED);
  EXPECT_EQ(clock_.sleeps.load(), 1);
  EXPECT_TRUE(ad.mounted());
}

// Something outside the mount answers on its port: a forwarder in this
// process to a real directory.
TEST_F(AdMountTest, AListenerOutsideTheMountIsNotTakenForTheSnapshot) {
  qeltest::SlapdFixture other;
  ASSERT_TRUE(other.ok()) << other.error();
  setenv("QEL_MOUNT_TOOL_MODE", "idle", 1);
  std::atomic<bool> stop{false};
  std::thread forwarder([&] {
    std::string portText;
    while (!stop && portText.empty()) {
      // Until the file exists the read leaves portText empty, and the loop tries again.
      std::ifstream(db_ + ".port") >> portText;
      usleep(5000);
    }
    if (stop) return;
    int lfd = listenOn(static_cast<uint16_t>(std::stoi(portText)));
    if (lfd < 0) return;
    while (!stop) {
      // The short timeout brings the loop back to look at stop; a blocking accept would leave the
      // join below hanging.
      pollfd p{lfd, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int c = accept(lfd, nullptr, nullptr);
      int s = connectTo(static_cast<uint16_t>(other.port()));
      // The sockets are copied, since they belong to one round of the loop, while stop is shared
      // by reference and must outlive the thread.
      std::thread([c, s, &stop] {
        char buf[8192];
        while (!stop) {
          pollfd fds[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
          if (poll(fds, 2, 20) <= 0) continue;
          // If both sides have data the first is served now and the other in the next round, since
          // poll reports it again. A hang-up also sets revents; the read then gives 0 and ends the
          // loop.
          int from = (fds[0].revents != 0) ? c : s, to = from == c ? s : c;
          ssize_t n = read(from, buf, sizeof buf);
          if (n <= 0 || write(to, buf, static_cast<size_t>(n)) != n) break;
        }
        close(c);
        close(s);
      }).detach();
    }
    close(lfd);
  });
  std::u16string path = host::toUtf16(db_);
  int rc = 0;
  {
    ADAdaptor ad(path.c_str(), &rc);
    EXPECT_EQ(rc, RC_AD_MOUNT_FAILED);
    // Unlike after a tool that died, nothing counts as mounted once the listener proves to be
    // foreign.
    EXPECT_FALSE(ad.mounted());
  }
  stop = true;
  forwarder.join();
  // The detached threads can't be joined. They wake from poll at least every 20 ms, so this gives
  // them time to see stop before it goes out of scope.
  usleep(50'000);
}

}  // namespace ad_mount_test

// The system's own tools are run by their full names from the system's
// folders: a program of the same name that comes first on PATH is never
// run in their place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "host/process.h"
#include "host/volume_service.h"
#include "support/mount_namespace.h"
#include "support/temp_dir.h"

namespace {

TEST(SystemToolsTest, ToolsAreFoundInTheSystemsFoldersOnly) {
  const std::string mount = host::systemToolPath("mount");
  ASSERT_FALSE(mount.empty()) << "no mount on this machine";
  EXPECT_TRUE(mount == "/usr/sbin/mount" || mount == "/usr/bin/mount" || mount == "/sbin/mount" ||
              mount == "/bin/mount")
      << mount;
  EXPECT_EQ(host::systemToolPath("qel-no-such-tool"), "");
  EXPECT_EQ(host::systemToolPath("../bin/sh"), "");
  EXPECT_EQ(host::systemToolPath(""), "");
}

// A share is connected with the system's mount, whatever PATH says.
TEST(SystemToolsTest, AConnectionRunsTheSystemsMountNotOneOnThePath) {
  qeltest::TempDir dir;
  const std::string marker = dir.file("planted-mount-ran");
  dir.write("bin/mount", "#!/bin/sh\necho ran > '" + marker + "'\nexit 0\n");
  ASSERT_EQ(::chmod(dir.file("bin/mount").c_str(), 0755), 0);
  dir.write("drive/.keep", "");
  const char verdict = qeltest::inOwnMountNamespace([&] {
    const char* path = std::getenv("PATH");
    ::setenv("PATH", (dir.file("bin") + ":" + (path != nullptr ? path : "")).c_str(), 1);
    // No server answers there: the system's mount fails, and that is all.
    (void)host::volumeService().addConnection(dir.file("drive"), u"\\\\127.0.0.1\\qelnoshare");
    struct stat st {};
    return ::stat(marker.c_str(), &st) == 0 ? 'n' : 'y';
  });
  if (verdict == 'k') GTEST_SKIP() << "no mount namespace of its own can be had here";
  EXPECT_EQ(verdict, 'y') << "the mount found on PATH was run";
}

}  // namespace

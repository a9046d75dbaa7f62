/*
 * Compares what the host layer reports about a directory's file system with what statfs says of
 * the same path. The tests run on real directories, so expectations depend on the file system
 * found there. Further cases cover paths too long for a plain system call, the lookups by type
 * name and by magic, and a path that does not exist.
 */
#include "host/fs_facts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <string>

#include "host/file_system.h"
#include "host/win_error.h"
#include "support/temp_dir.h"

namespace {

// The type, flags and case sensitivity of real directories: a temporary
// directory (ext4 on the build machines, whatever TMPDIR holds elsewhere)
// and the tmpfs of /dev/shm.
TEST(FsFacts, TemporaryDirectories) {
  qeltest::TempDir dir;
  struct Case {
    std::string path;
  } cases[] = {{dir.path()}, {"/dev/shm"}};
  for (const Case& c : cases) {
    struct statfs sf;
    // A machine without /dev/shm skips that case instead of failing.
    if (statfs(c.path.c_str(), &sf) != 0) continue;
    host::FileSystemFacts facts;
    ASSERT_EQ(host::fileSystemFacts(c.path, &facts), 0u) << c.path;
    EXPECT_EQ(facts.magic, static_cast<uint32_t>(sf.f_type));
    // Other file systems get no check against a fixed name here, only the agreement of the two
    // lookups below.
    std::string byMagic = host::fileSystemTypeNameOfMagic(facts.magic);
    if (byMagic == "TMPFS") {
      EXPECT_EQ(facts.typeName, "TMPFS") << c.path;
    } else if (byMagic == "EXT4") {
      // The mount table tells ext2, ext3 and ext4 apart; the magic cannot.
      EXPECT_TRUE(facts.typeName == "EXT4" || facts.typeName == "EXT3" ||
                  facts.typeName == "EXT2")
          << facts.typeName;
    }
    std::string type;
    ASSERT_EQ(host::fileSystemTypeName(c.path, &type), 0u) << c.path;
    EXPECT_EQ(type, facts.typeName) << c.path;
    EXPECT_TRUE(facts.caseSensitive) << c.path;
    EXPECT_TRUE(facts.flags & host::kFsCaseSensitiveSearch);
    EXPECT_TRUE(facts.flags & host::kFsCasePreservedNames);
    EXPECT_TRUE(facts.flags & host::kFsSupportsHardLinks);
    EXPECT_EQ(facts.maxComponentLength, static_cast<uint32_t>(sf.f_namelen));
    EXPECT_FALSE(facts.remote);
    EXPECT_GT(facts.totalBytes, 0u);
  }
}

TEST(FsFacts, PathsDeeperThanPathMax) {
  qeltest::TempDir dir;
  std::string path = dir.path();
  const std::string name(200, 'd');
  // Each round adds 201 bytes, so the path ends beyond the 4,096 of PATH_MAX, while each name
  // stays under the usual limit of 255.
  while (path.size() < 5000) {
    path += "/" + name;
    ASSERT_EQ(host::fileSystem().mkdir(path, 0700), 0u);
  }
  host::FileSystemFacts deep, top;
  ASSERT_EQ(host::fileSystemFacts(path, &deep), 0u);
  ASSERT_EQ(host::fileSystemFacts(dir.path(), &top), 0u);
  EXPECT_EQ(deep.typeName, top.typeName);
  EXPECT_EQ(deep.caseSensitive, top.caseSensitive);
  // Leave the tree removable by the fixture's short-path walk.
  while (path.size() > dir.path().size()) {
    // Deepest first, since a directory must be empty to be removed; cutting at the last slash ends
    // exactly at the temporary directory, which stays.
    ASSERT_EQ(host::fileSystem().removeDir(path), 0u);
    path.resize(path.find_last_of('/'));
  }
}

TEST(FsFacts, CaseFoldingFileSystemsAndMissingPaths) {
  for (const char* name : {"VFAT", "EXFAT", "CIFS", "HFSPLUS", "NTFS3"}) {
    EXPECT_TRUE(host::fileSystemFoldsCase(name)) << name;
  }
  for (const char* name : {"EXT4", "TMPFS", "XFS", "BTRFS", "NFS4"}) {
    EXPECT_FALSE(host::fileSystemFoldsCase(name)) << name;
  }
  EXPECT_EQ(host::fileSystemTypeNameOfMagic(0x01021994), "TMPFS");
  // An unknown magic gives an empty name, not an error.
  EXPECT_EQ(host::fileSystemTypeNameOfMagic(0x12345678), "");
  host::FileSystemFacts facts;
  qeltest::TempDir dir;
  uint32_t rc = host::fileSystemFacts(dir.file("missing"), &facts);
  EXPECT_EQ(rc, host::kErrFileNotFound);
}

}  // namespace

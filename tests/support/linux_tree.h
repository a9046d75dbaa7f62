// A tree that holds what a Linux user's files hold and a backup client must
// bring back whole: names that differ only in case, names with ":" and
// "\", names of 255 bytes, a path past PATH_MAX, a symbolic link to a
// directory, hard links across directories, extended attributes and an
// access list, an empty file with an attribute, a sparse file, times of
// 1960 and 2100; and what cannot come back, a FIFO and a device. Made
// through plain POSIX calls (the deep part through directory descriptors),
// so that the tests of the drivers and of the engines can share it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/pseudo_random.h"

namespace qeltest {

// A name of 240 bytes for level i of a deep tree.
inline std::string levelName(int i) {
  char head[8];
  std::snprintf(head, sizeof head, "%02d", i);
  return head + std::string(238, i % 2 == 0 ? 'x' : 'y');
}

// Directories levelName(from) to levelName(to) one below the other from
// root, each with a file "f" saying its level; made through descriptors,
// so that the path may pass PATH_MAX. The relative path of the last one.
inline std::string makeDeep(const std::string& root, int from, int to) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(dir, 0) << root;
  std::string rel;
  for (int i = from; i <= to && dir >= 0; ++i) {
    const std::string name = levelName(i);
    EXPECT_EQ(0, ::mkdirat(dir, name.c_str(), 0755)) << i;
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(dir);
    dir = sub;
    rel += (rel.empty() ? "" : "/") + name;
    const int f = ::openat(dir, "f", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string text = "level " + std::to_string(i);
    EXPECT_EQ(static_cast<ssize_t>(text.size()), ::write(f, text.data(), text.size()));
    ::close(f);
  }
  if (dir >= 0) ::close(dir);
  return rel;
}

// The bytes of a POSIX access list (the system.posix_acl_* attributes):
// the owner rw-, a named user (uid) r--, the group r--, the mask r--,
// others ---.
inline std::string posixAclBytes(uint32_t uid) {
  std::string b;
  auto u16 = [&](uint16_t v) { b += static_cast<char>(v & 0xFF), b += static_cast<char>(v >> 8); };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(2);  // version
  const struct {
    uint16_t tag, perm;
    uint32_t id;
  } entries[] = {{0x01, 6, 0xFFFFFFFF}, {0x02, 4, uid}, {0x04, 4, 0xFFFFFFFF}, {0x10, 4, 0xFFFFFFFF},
                 {0x20, 0, 0xFFFFFFFF}};
  for (const auto& e : entries) u16(e.tag), u16(e.perm), u32(e.id);
  return b;
}

// What makeLinuxTree made beside the ordinary files.
struct LinuxTree {
  bool device = false;                 // a device node could be made (root)
  std::vector<std::string> special;    // the FIFO and the device: never sent
  std::string deep;                    // the deepest directory, past PATH_MAX
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Sets a file's (or a link's own) access and modification times.
inline void setTimes(const std::string& path, int64_t seconds) {
  const struct timespec t[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  EXPECT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW)) << path;
}

// Makes the tree at dir (which must not exist yet):
//   docs/README, docs/readme, Docs/guide.txt   names that differ only in case
//   lnk-docs -> docs                            a symbolic link to a directory
//   a:b, back\slash                             the characters client names reserve
//   <255 n>, <255 d>/<255 n>                    names of NAME_MAX bytes
//   deep/<240>/.../<240>/f (20 levels)          a path of about 4,900 bytes
//   links/one = links/two = Docs/three          a hard-link group across directories
//   attrs/noted (user.comment), attrs/shared (an access list), attrs (a
//   default list), attrs/empty-noted (empty, with user.tag)
//   sparse                                      8 MiB: data, a hole, data
//   times/old (1960), times/future (2100)
//   same-size                                   "version 1 of this file"
//   plain/big.bin (300,000 bytes), plain/small.txt
//   fifo, null (a FIFO, a character device)
inline LinuxTree makeLinuxTree(const std::string& dir) {
  LinuxTree t;
  auto at = [&](const std::string& rel) { return dir + "/" + rel; };
  writeFile(at("docs/README"), "upper");
  writeFile(at("docs/readme"), "lower");
  writeFile(at("Docs/guide.txt"), "the other docs");
  std::filesystem::create_symlink("docs", at("lnk-docs"));
  writeFile(at("a:b"), "colon");
  writeFile(at("back\\slash"), "backslash");
  const std::string n255(255, 'n'), d255(255, 'd');
  writeFile(at(n255), "longest name");
  writeFile(at(d255 + "/" + n255), "longest names, twice");
  std::filesystem::create_directories(at("deep"));
  t.deep = "deep/" + makeDeep(at("deep"), 1, 20);
  writeFile(at("links/one"), pseudoRandomBytes(5000, 11));
  EXPECT_EQ(0, ::link(at("links/one").c_str(), at("links/two").c_str()));
  EXPECT_EQ(0, ::link(at("links/one").c_str(), at("Docs/three").c_str()));
  writeFile(at("attrs/noted"), "noted");
  EXPECT_EQ(0, ::setxattr(at("attrs/noted").c_str(), "user.comment", "a note", 6, 0));
  writeFile(at("attrs/shared"), "shared");
  const std::string acl = posixAclBytes(65534);
  EXPECT_EQ(0, ::setxattr(at("attrs/shared").c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0));
  EXPECT_EQ(0, ::setxattr(at("attrs").c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0));
  writeFile(at("attrs/empty-noted"), "");
  EXPECT_EQ(0, ::setxattr(at("attrs/empty-noted").c_str(), "user.tag", "1", 1, 0));
  {
    const int fd = ::open(at("sparse").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(4, ::pwrite(fd, "head", 4, 0));
    EXPECT_EQ(4, ::pwrite(fd, "tail", 4, (8 << 20) - 4));
    ::close(fd);
  }
  writeFile(at("times/old"), "1960");
  writeFile(at("times/future"), "2100");
  setTimes(at("times/old"), -305121600);    // 1960-05-01 12:00 UTC
  setTimes(at("times/future"), 4102542245);  // 2100-01-02 03:04:05 UTC
  writeFile(at("same-size"), "version 1 of this file");
  writeFile(at("plain/big.bin"), pseudoRandomBytes(300000, 12));
  writeFile(at("plain/small.txt"), "small");
  EXPECT_EQ(0, ::mkfifo(at("fifo").c_str(), 0644));
  t.special.push_back("fifo");
  // A device needs root (as the tests run); without it the FIFO alone.
  t.device = ::mknod(at("null").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (t.device) t.special.push_back("null");
  return t;
}

// The comparer's lines for the special files that are in one tree only
// ("first" or "second").
inline std::vector<std::string> onlyIn(const LinuxTree& t, const char* which) {
  std::vector<std::string> lines;
  for (const std::string& s : t.special) lines.push_back(s + ": only in the " + which + " tree");
  return lines;
}

}  // namespace qeltest

// The copy tool over a small tree: every object read with fioRead and
// written with fioWrite in random pieces gives the same tree.
#include "sdb_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <random>
#include <string>

#include "common/util/mem_pool.h"
#include "common/util/sys_error_text.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/xattr_names.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

struct Facts {
  std::string content;
  host::PosixSecurity security;
  int64_t mtimeNs;
  bool operator==(const Facts&) const = default;
};

Facts factsOf(const std::string& path, bool isDir) {
  Facts f;
  if (!isDir) {
    EXPECT_EQ(host::readFile(path, &f.content), 0u) << path;
  }
  EXPECT_EQ(host::readPosixSecurity(path, &f.security), 0u) << path;
  struct stat st {};
  EXPECT_EQ(host::fileSystem().stat(path, &st), 0u);
  // Times travel as 100-nanosecond ticks.
  f.mtimeNs = (int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec) / 100 * 100;
  return f;
}

TEST(SdbCopy, TreeComesOutByteForByteWithSecurityAndTimes) {
  mpInit();
  qeltest::TempDir src, dst;
  std::mt19937 rng(3);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  };
  const struct {
    const char* name;
    size_t size;
    unsigned mode;
  } files[] = {{"empty", 0, 0644},          {"small.txt", 13, 0600},
               {"a/mid.bin", 70001, 0640},  {"a/b/big.bin", 3 << 20, 0755},
               {"a/b/setid", 5, 04750},     {"c/no_access", 9, 0000}};
  for (const auto& f : files) {
    src.write(f.name, bytes(f.size));
    ASSERT_EQ(host::fileSystem().chmod(src.file(f.name), f.mode), 0u);
  }
  host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 7}, {host::ACL_TAG_USER, 1234, 5},
                        {host::ACL_TAG_GROUP_OBJ, 0, 5}, {host::ACL_TAG_MASK, 0, 5},
                        {host::ACL_TAG_OTHER, 0, 0}};
  host::writePosixAcl(src.file("a/b"), host::AclKind::kDefault, acl);
  host::writePosixAcl(src.file("a/mid.bin"), host::AclKind::kAccess, acl);
  ASSERT_EQ(host::fileSystem().chmod(src.file("c"), 0711), 0u);
  int64_t t = 1400000000123456789;
  for (const char* p : {"small.txt", "a/mid.bin", "a/b/big.bin", "a/b", "a", "c"}) {
    ASSERT_EQ(host::fileSystem().setTimes(src.file(p), t, t, true), 0u);
    t += 1000000007;
  }

  // Windows attribute bits Linux has no place for (hidden, system).
  const std::string hidden("\x26\x00\x00\x00", 4);  // HIDDEN | SYSTEM | ARCHIVE
  ASSERT_EQ(host::fileSystem().setXattr(src.file("small.txt"), host::kXattrAttrib, hidden), 0u);

  // A sparse file (data at 0 and 2 MiB, a hole to its end at 4 MiB) and
  // symbolic links to a file, to a directory and to nowhere.
  {
    std::unique_ptr<host::File> f;
    ASSERT_EQ(host::fileSystem().open(src.file("a/sparse"), host::kOpenWrite | host::kOpenCreate,
                                      0644, &f), 0u);
    size_t n = 0;
    const std::string block = bytes(8192);
    ASSERT_EQ(f->pwrite(block.data(), block.size(), 0, &n), 0u);
    ASSERT_EQ(f->pwrite(block.data(), block.size(), 2 << 20, &n), 0u);
    ASSERT_EQ(f->truncate(4 << 20), 0u);
    ASSERT_EQ(f->close(), 0u);
  }
  ASSERT_EQ(host::fileSystem().symlink("mid.bin", src.file("a/to_file")), 0u);
  ASSERT_EQ(host::fileSystem().symlink("b", src.file("a/to_dir")), 0u);
  ASSERT_EQ(host::fileSystem().symlink("../gone", src.file("c/dangling")), 0u);

  SdbCopyOptions options;
  options.readBuffer = 20000;
  options.maxPiece = 9000;
  SdbCopyResult result;
  ASSERT_EQ(sdbCopyTree(src.path(), dst.path(), options, &result), 0)
      << (result.failures.empty() ? "" : result.failures[0]);
  EXPECT_EQ(result.objects, 13u);
  for (const char* p : {"empty", "small.txt", "a/mid.bin", "a/b/big.bin", "a/b/setid",
                        "c/no_access", "a/sparse"}) {
    Facts a = factsOf(src.file(p), false), b = factsOf(dst.file(p), false);
    EXPECT_EQ(a.content, b.content) << p;
    EXPECT_EQ(a.security, b.security) << p;
    EXPECT_EQ(a.mtimeNs, b.mtimeNs) << p;
  }
  // The holes of the sparse file are holes in the copy.
  struct stat sparse {};
  ASSERT_EQ(host::fileSystem().stat(dst.file("a/sparse"), &sparse), 0u);
  EXPECT_EQ(4 << 20, sparse.st_size);
  EXPECT_LT(sparse.st_blocks * 512, 1 << 20);
  for (const char* p : {"a/to_file", "a/to_dir", "c/dangling"}) {
    std::string a, b;
    EXPECT_EQ(host::fileSystem().readLink(src.file(p), &a), 0u) << p;
    EXPECT_EQ(host::fileSystem().readLink(dst.file(p), &b), 0u) << p;
    EXPECT_EQ(a, b) << p;
  }
  std::string bits;
  ASSERT_EQ(host::fileSystem().getXattr(dst.file("small.txt"), host::kXattrAttrib, &bits), 0u);
  EXPECT_EQ(hidden, bits);
  for (const char* p : {"a", "a/b", "c"}) {
    Facts a = factsOf(src.file(p), true), b = factsOf(dst.file(p), true);
    EXPECT_EQ(a.security, b.security) << p;
    EXPECT_EQ(a.mtimeNs, b.mtimeNs) << p;
  }
}

// A failure names the object, the step and what its code means, with the
// code: a client return code of the file layer, or a system error of a
// file call in the system's own words.
TEST(SdbCopy, FailuresSayWhatTheirCodesMean) {
  mpInit();
  qeltest::TempDir src, dst;
  src.write("f.txt", "data");
  ASSERT_EQ(host::fileSystem().mkdir(src.file("d"), 0700), 0u);
  qeltest::FaultyFileSystem faulty;
  faulty.failFrom(qeltest::FsOp::kMkdir, 1, host::kErrDiskFull, dst.path());
  faulty.failFrom(qeltest::FsOp::kOpen, 1, host::kErrAccessDenied, dst.path());
  faulty.failFrom(qeltest::FsOp::kBeneath, 1, host::kErrAccessDenied, dst.path());
  SdbCopyResult result;
  EXPECT_NE(sdbCopyTree(src.path(), dst.path(), SdbCopyOptions{}, &result), 0);
  ASSERT_EQ(result.failures.size(), 2u);
  psErrorText diskFull;
  EXPECT_EQ(result.failures[0],
            "/d: creating the directory: " + host::toUtf8(diskFull.get(112)) + " (112)");
  const std::string& file = result.failures[1];
  const std::string head = "/f.txt: fioOpen for restore: ";
  ASSERT_EQ(file.rfind(head, 0), 0u) << file;
  const size_t open = file.rfind(" (");
  ASSERT_NE(open, std::string::npos) << file;
  const std::string meaning = file.substr(head.size(), open - head.size());
  EXPECT_FALSE(meaning.empty()) << file;
  EXPECT_NE(meaning, "the client's return code") << "a code of the file layer has its text";
  EXPECT_EQ(file.back(), ')');
}

}  // namespace

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <gtest/gtest.h>

#include "host/files.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "support/temp_dir.h"

namespace {

TEST(WinErrorTest, ErrnoTable) {
  struct Row {
    int err;
    uint32_t win32;
  } rows[] = {{0, 0},           {ENOENT, 2},         {ENOTDIR, 3},  {EACCES, 5},
              {EPERM, 5},       {EEXIST, 183},       {ENOSPC, 112}, {ENAMETOOLONG, 206},
              {EMFILE, 4},      {EBADF, 6},          {ENOMEM, 8},   {EROFS, 19},
              {ENOTEMPTY, 145}, {EHOSTUNREACH, 1359}};
  for (const Row& r : rows) EXPECT_EQ(r.win32, host::win32FromErrno(r.err)) << r.err;
}

TEST(VolumeTableTest, TranslatesWindowsNames) {
  host::VolumeTable t;
  t.setDrive(u'd', "/srv/d");
  t.setShare(u"Srv", u"Share", "/mnt/share");
  struct Row {
    std::u16string in;
    uint32_t rc;
    std::string out;
  } rows[] = {
      {u"C:\\etc\\hosts", 0, "/etc/hosts"},
      {u"c:\\", 0, "/"},
      {u"D:\\a\\b", 0, "/srv/d/a/b"},
      {u"D:a", 0, "/srv/d/a"},
      {u"\\\\?\\D:\\a\\b", 0, "/srv/d/a/b"},
      {u"\\\\?\\UNC\\srv\\share\\x\\y", 0, "/mnt/share/x/y"},
      {u"\\\\SRV\\SHARE\\x", 0, "/mnt/share/x"},
      {u"\\\\srv\\share", 0, "/mnt/share"},
      {u"D:\\a\\..\\..\\..\\etc", 0, "/srv/d/etc"},
      {u"D:/a/./b", 0, "/srv/d/a/b"},
      {u"\\tmp\\x", 0, "/tmp/x"},
      {u"dir\\f", 0, "dir/f"},
      {u"E:\\x", host::kErrPathNotFound, ""},
      {u"\\\\srv\\other\\x", host::kErrBadNetName, ""},
      {u"\\\\.\\pipe\\x", host::kErrInvalidName, ""},
      {u"\\\\srv", host::kErrInvalidName, ""},
      {u"", host::kErrInvalidName, ""},
  };
  for (const Row& r : rows) {
    std::string out;
    EXPECT_EQ(r.rc, t.toLinux(r.in, &out)) << r.out;
    if (r.rc == 0) {
      EXPECT_EQ(r.out, out);
    }
  }
}

// A directory chain whose full path is well beyond PATH_MAX.
TEST(LongPathFilesTest, WorkBeyondPathMax) {
  qeltest::TempDir dir;
  std::string path = dir.path();
  const std::string name(200, 'd');
  while (path.size() < PATH_MAX + 1000) {
    path += "/" + name;
    ASSERT_EQ(0u, host::fileMkdir(path, 0700)) << path.size();
  }
  std::string file = path + "/f.txt";
  int fd = -1;
  ASSERT_EQ(0u, host::fileOpen(file, O_WRONLY | O_CREAT | O_EXCL, 0600, &fd));
  ASSERT_EQ(3, write(fd, "abc", 3));
  host::fileClose(fd);
  EXPECT_EQ(host::kErrAlreadyExists, host::fileOpen(file, O_WRONLY | O_CREAT | O_EXCL, 0600, &fd));
  struct stat st;
  ASSERT_EQ(0u, host::fileStat(file, &st));
  EXPECT_EQ(3, st.st_size);
  EXPECT_EQ(0u, host::fileAccess(file, R_OK));
  EXPECT_EQ(0u, host::fileChmod(file, 0400));
  ASSERT_EQ(0u, host::fileStat(file, &st));
  EXPECT_EQ(0400u, st.st_mode & 0777);

  uint32_t rc = host::fileSetXattr(file, "user.qel.test", "v1");
  if (rc == 0) {
    std::string v;
    EXPECT_EQ(0u, host::fileGetXattr(file, "user.qel.test", &v));
    EXPECT_EQ("v1", v);
    EXPECT_EQ(host::kErrNotFoundAttr, host::fileGetXattr(file, "user.qel.none", &v));
  } else {
    EXPECT_EQ(host::kErrNotSupported, rc);
  }

  std::string moved = path + "/g.txt";
  EXPECT_EQ(0u, host::fileRename(file, moved, false));
  host::DirStream* ds = nullptr;
  ASSERT_EQ(0u, host::dirOpen(path, &ds));
  std::string entry;
  EXPECT_EQ(0u, host::dirNext(ds, &entry));
  EXPECT_EQ("g.txt", entry);
  EXPECT_EQ(host::kErrNoMoreFiles, host::dirNext(ds, &entry));
  host::dirClose(ds);
  EXPECT_EQ(0u, host::fileUnlink(moved));
  EXPECT_EQ(host::kErrFileNotFound, host::fileStat(moved, &st));
  EXPECT_EQ(0u, host::fileRmdir(path));
  EXPECT_EQ(host::kErrFileNotFound, host::fileRmdir(path));
}

TEST(LongPathFilesTest, RenameWithoutReplaceKeepsTarget) {
  qeltest::TempDir dir;
  dir.write("a", "A");
  dir.write("b", "B");
  EXPECT_EQ(host::kErrAlreadyExists, host::fileRename(dir.file("a"), dir.file("b"), false));
  EXPECT_EQ("B", dir.read("b"));
  EXPECT_EQ(0u, host::fileRename(dir.file("a"), dir.file("b"), true));
  EXPECT_EQ("A", dir.read("b"));
}

}  // namespace

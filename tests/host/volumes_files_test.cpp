#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include <gtest/gtest.h>

#include "host/file_system.h"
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
      // Names whose components are all plain, and those that are not quite.
      {u"D:\\a\\b\\", 0, "/srv/d/a/b"},
      {u"D:\\a\\\\b", 0, "/srv/d/a/b"},
      {u"D:\\.hidden\\..x\\x..", 0, "/srv/d/.hidden/..x/x.."},
      {u"D:\\caf\u00e9\\\u540d\\\U0001F600", 0, "/srv/d/caf\xc3\xa9/\xe5\x90\x8d/\xf0\x9f\x98\x80"},
      {std::u16string(u"D:\\a") + char16_t(0xD800) + u"\\b", 0, "/srv/d/a\xef\xbf\xbd/b"},
      {u"D:\\a\\b\\..", 0, "/srv/d/a"},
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

// A name the client keeps or a user gives: a Linux path stands for itself
// whatever drive C: stands for; a Windows name goes through the table.
TEST(VolumeTableTest, ClientPathsOfLinuxAndWindowsNames) {
  host::VolumeTable t;
  t.setDrive(u'c', "/srv/c");
  t.setShare(u"srv", u"share", "/mnt/share");
  host::setVolumes(&t);
  struct Row {
    std::u16string in;
    uint32_t rc;
    std::string out;
  } rows[] = {
      {u"/var/log/qel/qelerror.log", 0, "/var/log/qel/qelerror.log"},
      {u"/", 0, "/"},
      {u"C:\\var\\log\\qelerror.log", 0, "/srv/c/var/log/qelerror.log"},
      {u"\\var\\log", 0, "/srv/c/var/log"},
      {u"//srv/share/x", 0, "/mnt/share/x"},
      {u"qelerror.log", 0, "qelerror.log"},
      {u"E:\\x", host::kErrPathNotFound, ""},
  };
  for (const Row& r : rows) {
    std::string out = "untouched";
    EXPECT_EQ(r.rc, host::clientPathToLinux(r.in, &out)) << r.out;
    EXPECT_EQ(r.out, out);
  }
  host::setVolumes(nullptr);
}

// The paths a caller made already are answered for their names and the
// long forms that translate the same, never for another name; a name
// holding "/" (a delimiter only outside the long forms) is known as given;
// a KnownPaths made inside another hides it until it goes. The known
// paths are no translation's, to tell the answers apart.
TEST(VolumeTableTest, KnownPathsAnswerTheirNamesAndTheirLongFormsAlone) {
  host::VolumeTable t;
  t.setDrive(u'd', "/srv/d");
  t.setShare(u"srv", u"share", "/mnt/share");
  const std::u16string drive = u"D:\\a\\f", share = u"\\\\srv\\share\\g", slash = u"D:\\a/b";
  const std::string drivePath = "/known/f", sharePath = "/known/g", slashPath = "/known/b";
  struct Row {
    std::u16string in;
    std::string out;      // while drive and share are known
    std::string inInner;  // while only slash is
  } rows[] = {
      {u"D:\\a\\f", "/known/f", "/srv/d/a/f"},
      {u"\\\\?\\D:\\a\\f", "/known/f", "/srv/d/a/f"},
      {u"\\\\srv\\share\\g", "/known/g", "/mnt/share/g"},
      {u"\\\\?\\UNC\\srv\\share\\g", "/known/g", "/mnt/share/g"},
      {u"D:\\a/b", "/srv/d/a/b", "/known/b"},
      // The long form of a name with "/" is another name: a file "a/b".
      {u"\\\\?\\D:\\a/b", "/srv/d/a/b", "/srv/d/a/b"},
      {u"D:\\a\\f2", "/srv/d/a/f2", "/srv/d/a/f2"},
      {u"D:\\a", "/srv/d/a", "/srv/d/a"},
      {u"d:\\a\\f", "/srv/d/a/f", "/srv/d/a/f"},
      {u"\\\\?\\UNC\\srv\\share\\g\\h", "/mnt/share/g/h", "/mnt/share/g/h"},
  };
  auto check = [&](bool inner) {
    for (const Row& r : rows) {
      std::string out;
      EXPECT_EQ(t.toLinux(r.in, &out), 0u);
      EXPECT_EQ(out, inner ? r.inInner : r.out) << std::string(r.in.begin(), r.in.end()) << " inner " << inner;
    }
  };
  {
    host::KnownPaths known(&drive, &drivePath, &share, &sharePath);
    check(false);
    {
      host::KnownPaths within(&slash, &slashPath);
      check(true);
    }
    check(false);
  }
  std::string out;
  EXPECT_EQ(t.toLinux(drive, &out), 0u);
  EXPECT_EQ(out, "/srv/d/a/f") << "gone with its scope";
}

// A directory chain whose full path is well beyond PATH_MAX: every call
// of the file system reaches it.
TEST(LongPathFilesTest, WorkBeyondPathMax) {
  host::LinuxFileSystem fs;
  qeltest::TempDir dir;
  std::string path = dir.path();
  const std::string name(200, 'd');
  while (path.size() < PATH_MAX + 1000) {
    path += "/" + name;
    ASSERT_EQ(0u, fs.mkdir(path, 0700)) << path.size();
  }
  std::string file = path + "/f.txt";
  const uint32_t create = host::kOpenWrite | host::kOpenCreate | host::kOpenExclusive;
  std::unique_ptr<host::File> f;
  ASSERT_EQ(0u, fs.open(file, create, 0600, &f));
  ASSERT_EQ(0u, f->writeAll("abc"));
  ASSERT_EQ(0u, f->close());
  EXPECT_EQ(host::kErrAlreadyExists, fs.open(file, create, 0600, &f));
  struct stat st;
  ASSERT_EQ(0u, fs.stat(file, &st));
  EXPECT_EQ(3, st.st_size);
  EXPECT_EQ(0u, fs.access(file, host::kAccessRead));
  EXPECT_EQ(0u, fs.chmod(file, 0400));
  ASSERT_EQ(0u, fs.stat(file, &st));
  EXPECT_EQ(0400u, st.st_mode & 0777);
  EXPECT_EQ(0u, fs.truncate(file, 1));
  ASSERT_EQ(0u, fs.lstat(file, &st));
  EXPECT_EQ(1, st.st_size);
  ASSERT_EQ(0u, fs.symlink("f.txt", path + "/l"));
  std::string target;
  EXPECT_EQ(0u, fs.readLink(path + "/l", &target));
  EXPECT_EQ("f.txt", target);
  EXPECT_EQ(0u, fs.remove(path + "/l"));

  uint32_t rc = fs.setXattr(file, "user.qel.test", "v1");
  if (rc == 0) {
    std::string v;
    EXPECT_EQ(0u, fs.getXattr(file, "user.qel.test", &v));
    EXPECT_EQ("v1", v);
    EXPECT_EQ(host::kErrNotFoundAttr, fs.getXattr(file, "user.qel.none", &v));
  } else {
    EXPECT_EQ(host::kErrNotSupported, rc);
  }

  std::string moved = path + "/g.txt";
  EXPECT_EQ(0u, fs.rename(file, moved, false));
  std::unique_ptr<host::DirReader> ds;
  ASSERT_EQ(0u, fs.openDir(path, &ds));
  std::string entry;
  EXPECT_EQ(0u, ds->next(&entry));
  EXPECT_EQ("g.txt", entry);
  EXPECT_EQ(host::kErrNoMoreFiles, ds->next(&entry));
  ds.reset();
  EXPECT_EQ(0u, fs.syncDir(path));
  EXPECT_EQ(0u, fs.remove(moved));
  EXPECT_EQ(host::kErrFileNotFound, fs.stat(moved, &st));
  EXPECT_EQ(0u, fs.removeDir(path));
  EXPECT_EQ(host::kErrFileNotFound, fs.removeDir(path));
}

}  // namespace

// Copies of files for backup (psFileBackupCopy) and times set through an
// open handle (psFileSetTime).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "platform/uc_file.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

// 1 January 1970 in FILETIME units, which are 100 ns ticks since 1601. Unix nanoseconds divided by
// 100 plus this constant give a FILETIME.
constexpr uint64_t kEpochAsFileTime = 116444736000000000ull;

// The code under test takes Windows paths on drive Q:, while the checks go to the same files by
// host path: Q:\src and Path("src") both name src in dir_. So results are read back without the
// functions being tested.
class BackupCopyTest : public testing::Test {
 protected:
  void SetUp() override {
    table_.clear();
    table_.setDrive(u'Q', dir_.path());
    host::setVolumes(&table_);
  }
  // The volumes hold a pointer to table_, a member that dies with the fixture, so the pointer is
  // withdrawn first.
  void TearDown() override { host::setVolumes(nullptr); }
  std::string Path(const std::string& rel) const { return dir_.file(rel); }
  std::string Xattr(const std::string& rel, const char* name) {
    std::string v;
    return host::fileSystem().getXattr(Path(rel), name, &v) == 0 ? v : "<none>";
  }
  struct stat Stat(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(host::fileSystem().stat(Path(rel), &st), 0u) << rel;
    return st;
  }
  // Also right before 1970, where tv_sec is negative and tv_nsec still counts forward. The
  // widening comes before the multiplication, which keeps it in 64 bits.
  static int64_t Ns(const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

  qeltest::TempDir dir_;
  host::VolumeTable table_;
};

// A source with contents larger than one piece, a mode, an attribute
// word, a creation time and two named streams.
void MakeSource(BackupCopyTest* t, const std::string& path) {
  (void)t;
  std::string data(100000, 'd');
  // One odd byte far into the uniform filling makes a shifted piece, or an early piece written
  // twice, show up when the contents are compared.
  data[70000] = 'X';
  ASSERT_EQ(host::replaceFileContents(path, data), 0u);
  ASSERT_EQ(host::fileSystem().chmod(path, 0640), 0u);
  std::string word(4, '\0');
  putU32LE(word.data(), 0x22);  // hidden, archive
  ASSERT_EQ(host::fileSystem().setXattr(path, host::kXattrAttrib, word), 0u);
  std::string ctime(8, '\0');
  putU64LE(ctime.data(), 131000000000000000ull);
  ASSERT_EQ(host::fileSystem().setXattr(path, host::kXattrCreationTime, ctime), 0u);
  ASSERT_EQ(host::writeNamedStream(path, "one", "first stream"), 0u);
  ASSERT_EQ(host::writeNamedStream(path, "two", std::string(3000, 's')), 0u);
  // Set last, since writing the contents would move the modification time. Access time comes
  // first, then modification time; both are whole multiples of 100 ns, so passing through FILETIME
  // ticks loses nothing.
  ASSERT_EQ(host::fileSystem().setTimes(path, 1700000000111111100ll, 1710000000123456700ll, true),
            0u);
}

TEST_F(BackupCopyTest, CopyCarriesContentsSecurityStreamsAndTimes) {
  MakeSource(this, Path("src"));
  // An older destination is replaced whole.
  ASSERT_EQ(host::replaceFileContents(Path("dst"), "old"), 0u);
  ASSERT_EQ(psFileBackupCopy(u"Q:\\src", u"Q:\\dst", 1), 0);
  // The times first: reading the copy moves its access time.
  const struct stat copied = Stat("dst");
  EXPECT_EQ(Ns(copied.st_mtim), 1710000000123456700ll);
  EXPECT_EQ(Ns(copied.st_atim), 1700000000111111100ll);
  EXPECT_EQ(dir_.read("dst"), dir_.read("src"));
  EXPECT_EQ(dir_.read("dst").size(), 100000u);
  EXPECT_EQ(Stat("dst").st_mode & 07777, 0640u);
  EXPECT_EQ(Xattr("dst", host::kXattrAttrib), Xattr("src", host::kXattrAttrib));
  EXPECT_EQ(Xattr("dst", host::kXattrCreationTime), Xattr("src", host::kXattrCreationTime));
  std::vector<host::NamedStreamInfo> streams;
  ASSERT_EQ(host::listNamedStreams(Path("dst"), &streams), 0u);
  EXPECT_EQ(streams.size(), 2u);
  std::string stream;
  ASSERT_EQ(host::readNamedStream(Path("dst"), "two", &stream), 0u);
  EXPECT_EQ(stream, std::string(3000, 's'));

  // Without the times flag the copy has times of its own.
  ASSERT_EQ(psFileBackupCopy(u"Q:\\src", u"Q:\\fresh", 0), 0);
  EXPECT_NE(Ns(Stat("fresh").st_mtim), 1710000000123456700ll);
}

TEST_F(BackupCopyTest, FailedCopyLeavesTheDestinationAsItWas) {
  MakeSource(this, Path("src"));
  ASSERT_EQ(host::replaceFileContents(Path("dst"), "old"), 0u);
  // Calls are counted from 1. The second write is reached only because the source is larger than
  // one piece; with every set, each call from the nth on fails instead of that one alone. The
  // cases share one destination, as each must leave it at "old".
  struct Case {
    const char* what;
    FsOp op;
    uint32_t nth;
    bool every;
  } cases[] = {
      {"second write", FsOp::kWrite, 2, false},
      {"extended attributes", FsOp::kXattr, 1, true},
      {"the rename", FsOp::kRename, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The faults end with this block, so the checks after it can read the destination's
      // attributes normally.
      FaultyFileSystem faulty;
      if (c.every) {
        faulty.failFrom(c.op, c.nth, host::kErrIoDevice);
      } else {
        faulty.failCall(c.op, c.nth, host::kErrIoDevice);
      }
      EXPECT_NE(psFileBackupCopy(u"Q:\\src", u"Q:\\dst", 1), 0);
    }
    EXPECT_EQ(dir_.read("dst"), "old");
    std::vector<std::string> names;
    ASSERT_EQ(host::fileSystem().listXattr(Path("dst"), &names), 0u);
    // rfind with position 0 matches only at the start of the name. The old destination had no
    // streams, so a name with this prefix could only come from the failed copy.
    for (const std::string& n : names) EXPECT_EQ(n.rfind(host::kXattrStreamPrefix, 0), std::string::npos) << n;
  }
  std::unique_ptr<host::DirReader> d;
  ASSERT_EQ(host::fileSystem().openDir(dir_.path(), &d), 0u);
  std::string name;
  int entries = 0;
  // The end of the directory is a successful call with an empty name; an error ends the loop too.
  // The two entries expected are src and dst, as "dir" is made only later.
  while (d->next(&name) == 0 && !name.empty()) {
    if (name != "." && name != "..") ++entries;
  }
  EXPECT_EQ(entries, 2) << "no temporary file is left";

  EXPECT_NE(psFileBackupCopy(u"Q:\\missing", u"Q:\\dst", 1), 0);
  ASSERT_EQ(host::fileSystem().mkdir(Path("dir"), 0755), 0u);
  EXPECT_NE(psFileBackupCopy(u"Q:\\dir", u"Q:\\dst", 1), 0) << "only files are copied";
  EXPECT_EQ(psFileBackupCopy(nullptr, u"Q:\\dst", 1), RC_INVALID_PARM);
}

TEST_F(BackupCopyTest, TimesSetThroughTheHandle) {
  ASSERT_EQ(host::replaceFileContents(Path("f"), "x"), 0u);
  uint32_t err = 0;
  ucHandle h = uc_CreateFile(u"Q:\\f", UC_GENERIC_READ | UC_GENERIC_WRITE, 0, nullptr,
                             UC_OPEN_EXISTING, 0, UC_INVALID_HANDLE, &err);
  ASSERT_NE(h, UC_INVALID_HANDLE) << err;
  const uint64_t created = 130000000000000000ull;
  // The division is exact: 1700000000111111100 / 100 = 17000000001111111, and with the epoch added
  // 133444736001111111. The same nanoseconds can therefore be expected back from stat.
  const uint64_t accessed = 1700000000111111100ull / 100 + kEpochAsFileTime;
  const uint64_t written = 1710000000123456700ull / 100 + kEpochAsFileTime;
  EXPECT_EQ(psFileSetTime(h, &created, &accessed, &written), 0);
  struct stat st = Stat("f");
  EXPECT_EQ(Ns(st.st_mtim), 1710000000123456700ll);
  EXPECT_EQ(Ns(st.st_atim), 1700000000111111100ll);
  // The creation time has no place in struct stat, so it is checked in its extended attribute, as
  // eight little-endian bytes of FILETIME.
  std::string expect(8, '\0');
  putU64LE(expect.data(), created);
  EXPECT_EQ(Xattr("f", host::kXattrCreationTime), expect);

  // Null and 0 leave a time as it is; before 1970 is a time too.
  const uint64_t zero = 0, old = 100000000000000000ull;  // 1917
  EXPECT_EQ(psFileSetTime(h, nullptr, &zero, &old), 0);
  st = Stat("f");
  EXPECT_EQ(Ns(st.st_atim), 1700000000111111100ll);
  // Both values are made signed before subtracting, since the result is negative:
  // -16444736000000000 ticks, or -1644473600 seconds. Unsigned arithmetic would wrap.
  EXPECT_EQ(Ns(st.st_mtim), (static_cast<int64_t>(old) - static_cast<int64_t>(kEpochAsFileTime)) * 100);
  // As nanoseconds this is far outside a signed 64-bit count. The call must fail and leave the
  // time set just before.
  const uint64_t beyond = 0xFFFFFFFFFFFFFFFFull;
  EXPECT_NE(psFileSetTime(h, nullptr, nullptr, &beyond), 0);
  EXPECT_EQ(Ns(Stat("f").st_mtim), (static_cast<int64_t>(old) - static_cast<int64_t>(kEpochAsFileTime)) * 100);
  {
    FaultyFileSystem faulty;
    // A second handle is opened while the faulty file system is in place, because h was opened
    // before it. The failure is armed only after the open, so it meets the time change and not the
    // open, and the handle is closed before the faulty file system goes away.
    ucHandle opened = uc_CreateFile(u"Q:\\f", UC_GENERIC_READ | UC_GENERIC_WRITE, 0, nullptr,
                                    UC_OPEN_EXISTING, 0, UC_INVALID_HANDLE, &err);
    ASSERT_NE(opened, UC_INVALID_HANDLE);
    faulty.failCall(FsOp::kChange, 1, host::kErrAccessDenied);
    EXPECT_NE(psFileSetTime(opened, nullptr, nullptr, &written), 0);
    ucCloseHandle(opened);
  }
  EXPECT_EQ(Ns(Stat("f").st_mtim), (static_cast<int64_t>(old) - static_cast<int64_t>(kEpochAsFileTime)) * 100);
  ucCloseHandle(h);
  EXPECT_EQ(psFileSetTime(UC_INVALID_HANDLE, nullptr, nullptr, &written), 110);
}

}  // namespace

/*
 * Runs the wide-character file wrappers against drive X:, which the fixture maps to a temporary
 * directory, so one object can be reached by its Windows name and by its host path. Cases often
 * prepare or inspect the object on the host side and call the wrapper on the other. They cover
 * name limits, very deep paths, times, attributes, open dispositions and security descriptors.
 * Failures are checked by exact Windows error number, through the err argument or the last error.
 */
#include "platform/uc_file.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/xattr_names.h"
#include "host/win_error.h"
#include "platform/win32_rc.h"
#include "support/temp_dir.h"

namespace {

TEST(UcMakeLongPathTest, Forms) {
  struct Row {
    std::u16string in, out;
  } rows[] = {
      {u"c:\\a", u"\\\\?\\c:\\a"},
      {u"\\\\srv\\share\\f", u"\\\\?\\UNC\\srv\\share\\f"},
      {u"\\\\?\\c:\\a", u"\\\\?\\c:\\a"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {u"c:a", u"c:a"},
      {u"dir\\f", u"dir\\f"},
      {u"", u""},
  };
  // Shared by the rows on purpose or not, it still holds the previous result, so the empty name
  // passes only if a terminator is written.
  qsChar buf[UC_LONG_PATH_BUFFER];
  for (const Row& r : rows) {
    ASSERT_EQ(0, ucMakeLongPath(r.in.c_str(), buf));
    EXPECT_EQ(r.out, std::u16string(buf));
  }
}

// A drive X: over a temporary directory for each test.
class UcFileTest : public ::testing::Test {
 protected:
  UcFileTest() {
    table_.setDrive(u'X', dir_.path());
    host::setVolumes(&table_);
  }
  // The global pointer is cleared before table_ is destroyed.
  ~UcFileTest() override { host::setVolumes(nullptr); }
  qeltest::TempDir dir_;
  host::VolumeTable table_;
};

TEST_F(UcFileTest, NamesOverTheLimitAreRefusedWith206) {
  // "X:\" + padding: exactly at and one over each wrapper's limit.
  // Names of 100-character parts, so a name within the limit reaches the
  // system and comes back as not found.
  auto nameOf = [](size_t len) {
    // With 2 characters, 2 % 101 is 2 and a backslash follows; then come 100 letters, and at
    // length 103 the remainder is 2 again. No part is therefore longer than 100 characters.
    std::u16string name = u"X:";
    while (name.size() < len) name += name.size() % 101 == 2 ? u'\\' : u'a';
    return name;
  };
  uint32_t err = 0;
  ucHandle h = uc_CreateFile(nameOf(8448).c_str(), UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, 0, 0, &err);
  EXPECT_EQ(UC_INVALID_HANDLE, h);
  EXPECT_NE(host::kErrFilenameExceedRange, err);  // reached the system (the name is too long there)
  h = uc_CreateFile(nameOf(8449).c_str(), UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, 0, 0, &err);
  EXPECT_EQ(UC_INVALID_HANDLE, h);
  EXPECT_EQ(host::kErrFilenameExceedRange, err);
  EXPECT_EQ(RC_NAME_TOO_LONG, TransWin32RC(err, u"uc_CreateFile", 0));
  // This wrapper has no error argument, so the reason is read from the last error.
  EXPECT_EQ(-1, uc_qelAccess(nameOf(8449).c_str(), 0));
  EXPECT_EQ(host::kErrFilenameExceedRange, host::lastError());
  // The limits differ between wrappers: 8193 characters still pass here, while getDirectoryHandle
  // below already refuses that length and accepts 8192.
  EXPECT_FALSE(uc_CreateDirectory(nameOf(8194).c_str(), nullptr, &err));
  EXPECT_EQ(host::kErrFilenameExceedRange, err);
  EXPECT_FALSE(uc_CreateDirectory(nameOf(8193).c_str(), nullptr, &err));
  EXPECT_NE(host::kErrFilenameExceedRange, err);
  // Starts at 0, so the check below shows that a refused call itself stores the invalid handle.
  ucHandle dh = 0;
  EXPECT_EQ(host::kErrFilenameExceedRange, getDirectoryHandle(nameOf(8193).c_str(), &dh));
  EXPECT_EQ(UC_INVALID_HANDLE, dh);
  EXPECT_NE(host::kErrFilenameExceedRange, getDirectoryHandle(nameOf(8192).c_str(), &dh));
  EXPECT_FALSE(uc_MoveFile(u"X:\\a", nameOf(8449).c_str(), &err));
  EXPECT_EQ(host::kErrFilenameExceedRange, err);
  EXPECT_EQ(UC_INVALID_FILE_ATTRIBUTES, uc_GetFileAttributes(nameOf(8449).c_str(), &err));
  EXPECT_EQ(host::kErrFilenameExceedRange, err);
}

TEST_F(UcFileTest, WorkOnAPathDeeperThanPathMax) {
  std::u16string dir = u"X:";
  // Tracks the host path, which is what PATH_MAX limits; each level adds a slash and 100 letters.
  // With a PATH_MAX of 4096 and a 20-character temporary path, the loop ends after 46 levels at 20
  // + 46 * 101 = 4666. The X: name is then 4648 characters, still within the wrapper's own limit.
  size_t linuxLen = dir_.path().size();
  const std::u16string part(100, u'p');
  uint32_t err = 0;
  while (linuxLen < PATH_MAX + 500) {
    dir += u"\\" + part;
    linuxLen += 101;
    ASSERT_TRUE(uc_CreateDirectory(dir.c_str(), nullptr, &err)) << err;
  }
  EXPECT_FALSE(uc_CreateDirectory(dir.c_str(), nullptr, &err));
  // An existing directory and an existing file are reported with different codes; the file case
  // follows below.
  EXPECT_EQ(host::kErrAlreadyExists, err);
  std::u16string file = dir + u"\\data.bin";
  ucHandle h = uc_CreateFile(file.c_str(), UC_GENERIC_READ | UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_NEW, 0, 0, &err);
  ASSERT_NE(UC_INVALID_HANDLE, h) << err;
  EXPECT_TRUE(ucCloseHandle(h));
  EXPECT_EQ(UC_INVALID_HANDLE,
            uc_CreateFile(file.c_str(), UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_NEW, 0, 0, &err));
  EXPECT_EQ(host::kErrFileExists, err);
  EXPECT_EQ(0, uc_qelAccess(file.c_str(), 6));
  uint32_t attr = uc_GetFileAttributes(file.c_str(), &err);
  EXPECT_EQ(UC_FILE_ATTRIBUTE_ARCHIVE, attr);
  EXPECT_TRUE(uc_SetFileAttributes(file.c_str(), UC_FILE_ATTRIBUTE_READONLY | UC_FILE_ATTRIBUTE_HIDDEN, &err));
  attr = uc_GetFileAttributes(file.c_str(), &err);
  EXPECT_TRUE(attr & UC_FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(uc_SetFileAttributes(file.c_str(), UC_FILE_ATTRIBUTE_NORMAL, &err));
  EXPECT_EQ(UC_FILE_ATTRIBUTE_DIRECTORY, uc_GetFileAttributes(dir.c_str(), &err));

  ucFindData fd;
  // The upper-case pattern finds data.bin, so matching ignores case.
  ucHandle s = uc_FindFirstFile((dir + u"\\*.BIN").c_str(), &fd, &err);
  ASSERT_NE(UC_INVALID_HANDLE, s) << err;
  EXPECT_EQ(u"data.bin", std::u16string(fd.name));
  EXPECT_FALSE(uc_FindNextFile(s, &fd, &err));
  // Running out of matches has its own code, whereas a search that finds nothing at all fails on
  // the first call with file not found.
  EXPECT_EQ(host::kErrNoMoreFiles, err);
  uc_FindClose(s);
  EXPECT_EQ(UC_INVALID_HANDLE, uc_FindFirstFile((dir + u"\\*.txt").c_str(), &fd, &err));
  EXPECT_EQ(host::kErrFileNotFound, err);

  std::u16string moved = dir + u"\\moved.bin";
  EXPECT_TRUE(uc_MoveFile(file.c_str(), moved.c_str(), &err));
  ucFileAttributeData ad;
  EXPECT_EQ(host::kErrFileNotFound, uc_GetFileAttributesEx(file.c_str(), &ad));
  EXPECT_EQ(0u, uc_GetFileAttributesEx(moved.c_str(), &ad));
  // File times count 100 ns steps from 1601, and this constant is the start of 1970 on that scale.
  EXPECT_GT(ad.lastWriteTime, 116444736000000000ull);  // after 1970
  EXPECT_TRUE(uc_DeleteFile(moved.c_str(), &err));
  EXPECT_FALSE(uc_DeleteFile(moved.c_str(), &err));
  EXPECT_EQ(host::kErrFileNotFound, err);
  // Succeeds because the file inside was deleted just before; a directory must be empty to be
  // removed.
  EXPECT_TRUE(uc_RemoveDirectory(dir.c_str(), &err));
}

// A file's times of either sign of 1970 read as the file system holds them
// (worked out from the calendar) and are set back exactly, a directory's
// entry and an open file alike.
TEST_F(UcFileTest, TimesBeforeAndLongAfter1970ReadAndSetExactly) {
  // The same instant in both scales: file time = 116444736000000000 + seconds * 10000000 + ns /
  // 100. For the middle case that is 116444736000000000 - 10000000 + 5 = 116444735990000005. The
  // last case lies beyond what signed 32-bit seconds can hold.
  struct Case {
    const char* what;
    int64_t seconds;
    long ns;
    uint64_t fileTime;
  } cases[] = {
      {"1960-05-01 12:00", -305121600, 0, 113393520000000000ull},
      {"just before 1970", -1, 500, 116444735990000005ull},
      {"2100-01-02 03:04:05", 4102542245, 0, 157470158450000000ull},
  };
  const std::string path = dir_.path() + "/t";
  ASSERT_EQ(0u, host::replaceFileContents(path, "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t ns = c.seconds * 1000000000 + c.ns;
    ASSERT_EQ(0u, host::fileSystem().setTimes(path, ns, ns, false));
    ucFileAttributeData ad;
    ASSERT_EQ(0u, uc_GetFileAttributesEx(u"X:\\t", &ad));
    EXPECT_EQ(ad.lastWriteTime, c.fileTime);
    EXPECT_EQ(ad.lastAccessTime, c.fileTime);

    // Set back from the file time over another time.
    ASSERT_EQ(0u, host::fileSystem().setTimes(path, 0, 0, false));
    uint32_t err = 0;
    ASSERT_TRUE(uc_SetFileTime(u"X:\\t", nullptr, &c.fileTime, &c.fileTime, &err)) << err;
    struct stat st;
    ASSERT_EQ(0u, host::fileSystem().stat(path, &st));
    EXPECT_EQ(static_cast<int64_t>(st.st_mtim.tv_sec), c.seconds);
    // The nanosecond part is never negative, so times before 1970 must be rounded down: -999999500
    // ns is second -1 plus 500 ns, not second 0 minus something.
    EXPECT_EQ(st.st_mtim.tv_nsec, c.ns);
    EXPECT_EQ(static_cast<int64_t>(st.st_atim.tv_sec), c.seconds);
  }
}

// The attribute word set reads back as set; a word the object's own facts
// give is stored only where one was stored before (which it replaces).
TEST_F(UcFileTest, AnAttributeWordReadsBackAsSetAndIsStoredOnlyWhereItMust) {
  // Archive alone for a file and directory alone for a directory are what the object shows without
  // a stored word, so setting them on a fresh object keeps nothing. Another combination has to be
  // stored to be read back.
  struct Case {
    const char* name;
    bool directory;
    uint32_t before;  // stored before the call; 0: none
    uint32_t set;
    bool stored;      // a word is kept with the object afterwards
  } cases[] = {
      {"a file, archive", false, 0, UC_FILE_ATTRIBUTE_ARCHIVE, false},
      {"a file, hidden", false, 0, UC_FILE_ATTRIBUTE_ARCHIVE | UC_FILE_ATTRIBUTE_HIDDEN, true},
      {"a hidden file made archive", false, UC_FILE_ATTRIBUTE_HIDDEN, UC_FILE_ATTRIBUTE_ARCHIVE, true},
      {"a directory", true, 0, UC_FILE_ATTRIBUTE_DIRECTORY, false},
      {"a system directory made plain", true, UC_FILE_ATTRIBUTE_SYSTEM, UC_FILE_ATTRIBUTE_DIRECTORY, true},
      {"a directory, archive", true, 0, UC_FILE_ATTRIBUTE_DIRECTORY | UC_FILE_ATTRIBUTE_ARCHIVE, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new name per case, so no word stored by an earlier case is carried over.
    const std::string leaf = "o" + std::to_string(++n);
    const std::string path = dir_.path() + "/" + leaf;
    if (c.directory) {
      ASSERT_EQ(0u, host::fileSystem().mkdir(path, 0755));
    } else {
      ASSERT_EQ(0u, host::replaceFileContents(path, "x"));
    }
    if (c.before != 0) {
      std::string word(4, '\0');
      // Written straight to the extended attribute as four little-endian bytes, so the starting
      // state does not depend on the call being tested.
      putU32LE(word.data(), c.before);
      ASSERT_EQ(0u, host::fileSystem().setXattr(path, host::kXattrAttrib, word));
    }
    const std::u16string name = u"X:\\" + host::toUtf16(leaf);
    uint32_t err = 0;
    ASSERT_TRUE(uc_SetFileAttributes(name.c_str(), c.set, &err)) << err;
    EXPECT_EQ(uc_GetFileAttributes(name.c_str(), &err), c.set);
    std::string kept;
    // A status of 0 means the attribute exists; its content was already covered by the read above.
    EXPECT_EQ(host::fileSystem().getXattr(path, host::kXattrAttrib, &kept) == 0, c.stored);
  }
}

TEST_F(UcFileTest, CreateDispositionsAndMissingPaths) {
  uint32_t err = 0;
  EXPECT_EQ(UC_INVALID_HANDLE,
            uc_CreateFile(u"X:\\nodir\\f", UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_NEW, 0, 0, &err));
  // A missing parent directory gives path not found; a missing file in an existing directory gives
  // file not found.
  EXPECT_EQ(host::kErrPathNotFound, err);
  EXPECT_EQ(UC_INVALID_HANDLE, uc_CreateFile(u"X:\\f", UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, 0, 0, &err));
  EXPECT_EQ(host::kErrFileNotFound, err);
  dir_.write("f", "old");
  ucHandle h = uc_CreateFile(u"X:\\f", UC_GENERIC_WRITE, 0, nullptr, UC_CREATE_ALWAYS, 0, 0, &err);
  ASSERT_NE(UC_INVALID_HANDLE, h);
  EXPECT_EQ(0u, err);
  // Replacing an existing file succeeds with err at 0, yet the last error still says that the file
  // was there. The old content is gone, as the empty read below shows.
  EXPECT_EQ(host::kErrAlreadyExists, host::lastError());
  ucCloseHandle(h);
  EXPECT_EQ("", dir_.read("f"));
  // A directory opens only for backup semantics.
  EXPECT_EQ(UC_INVALID_HANDLE, uc_CreateFile(u"X:\\", UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, 0, 0, &err));
  EXPECT_EQ(host::kErrAccessDenied, err);
  h = uc_CreateFile(u"X:\\", UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, UC_FILE_FLAG_BACKUP_SEMANTICS, 0, &err);
  EXPECT_NE(UC_INVALID_HANDLE, h);
  ucCloseHandle(h);
  ucHandle dh = UC_INVALID_HANDLE;
  // Opens a directory without the caller having to pass the backup flag needed above.
  EXPECT_EQ(0u, getDirectoryHandle(u"X:\\", &dh));
  EXPECT_NE(UC_INVALID_HANDLE, dh);
  ucCloseHandle(dh);
  // Q: is not in the volume table, so the whole path counts as missing.
  EXPECT_EQ(UC_INVALID_HANDLE, uc_CreateFile(u"Q:\\f", UC_GENERIC_READ, 0, nullptr, UC_OPEN_EXISTING, 0, 0, &err));
  EXPECT_EQ(host::kErrPathNotFound, err);
}

TEST_F(UcFileTest, SecurityDescriptorBytesRoundTrip) {
  dir_.write("s", "x");
  uint8_t buf[256];
  uint32_t needed = 0, err = 0;
  // Made from the file: owner and group SIDs of 16 bytes each after the
  // 20-byte header.
  EXPECT_FALSE(uc_GetFileSecurity(u"X:\\s", 3, buf, 4, &needed, &err));
  EXPECT_EQ(host::kErrInsufficientBuffer, err);
  // The header's 20 bytes plus two SIDs of 16 make 52. The needed size is reported although the
  // 4-byte buffer was refused, so a caller can allocate and retry. The selector 3 asks for owner
  // (1) and group (2).
  EXPECT_EQ(52u, needed);
  ASSERT_TRUE(uc_GetFileSecurity(u"X:\\s", 3, buf, sizeof buf, &needed, &err));
  EXPECT_EQ(1, buf[0]);
  // High byte of the little-endian control word: 0x8000 marks a self-relative descriptor, whose
  // parts are found by offsets.
  EXPECT_EQ(0x80, buf[3]);
  // Bytes that are no descriptor are refused.
  const uint8_t junk[24] = {1, 0, 4, 0x80, 20, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The header looks plausible, but the group offset reads 0x04030201, far outside the 24 bytes.
  // 1338 is the Windows code for an invalid security descriptor.
  EXPECT_FALSE(uc_SetFileSecurity(u"X:\\s", 4, junk, sizeof junk, &err));
  EXPECT_EQ(1338u, err);
  // A descriptor with an empty DACL is kept and given back.
  const uint8_t sd[28] = {1, 0, 4, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0,
                          2, 0, 8, 0, 0, 0, 0, 0};
  // The DACL offset is 20 and the list is just its 8-byte header with no entries, which gives 28
  // bytes. Where the file system cannot keep descriptors, the call may fail, but only as not
  // supported.
  if (uc_SetFileSecurity(u"X:\\s", 4, sd, sizeof sd, &err)) {
    ASSERT_TRUE(uc_GetFileSecurity(u"X:\\s", 4, buf, sizeof buf, &needed, &err));
    EXPECT_EQ(28u, needed);
    EXPECT_EQ(0, memcmp(sd, buf, 28));
  } else {
    EXPECT_EQ(host::kErrNotSupported, err);
  }
  EXPECT_FALSE(uc_GetFileSecurity(u"X:\\missing", 4, buf, sizeof buf, &needed, &err));
  EXPECT_EQ(host::kErrFileNotFound, err);
}

}  // namespace

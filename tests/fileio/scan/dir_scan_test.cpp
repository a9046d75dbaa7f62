#include "fileio/scan/dir_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_scan_ahead.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"
#include "host/posix_acl.h"
#include "host/system_facts.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "platform/uc_file.h"
#include "support/faulty_file_system.h"
#include "fileio/drive_fixture.h"

namespace {

struct Scanned {
  int rc;
  std::u16string name;
  fioDirEntry entry;
  std::u16string path;  // the path buffer after the entry
  uint32_t length;
};

class DirScanTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    // NTFS, so that the security summary is read as fioGetAttrib reads it.
    ASSERT_EQ(FioSetFsType(Spec(u"", u""), 27, 0x40 | 0x8), 0);
  }
  void Write(const std::string& rel, const std::string& bytes = "x") {
    ASSERT_EQ(host::replaceFileContents(Path(rel), bytes), 0u);
  }
  void Mkdir(const std::string& rel) { ASSERT_EQ(host::fileSystem().mkdir(Path(rel), 0755), 0u); }

  // Every result of a scan of the directory hl (whole or the one object ll)
  // up to its end or its first hard failure.
  std::vector<Scanned> Scan(const std::u16string& hl, const std::u16string& ll, int whole,
                            uint8_t kinds, const fioNameLimits* limits = nullptr,
                            int unfiltered = 0, bool deferXattrs = false) {
    fileSpec* spec = Spec(hl, ll);
    const qsChar* dir = fmGetPathName(spec);
    std::vector<qsChar> path(FIO_SCAN_PATH_CHARS, 0);
    const size_t n = StrLen(dir);
    std::copy(dir, dir + n, path.begin());
    fioScan* scan = nullptr;
    EXPECT_EQ(fioScanBegin(spec, whole, path.data(), static_cast<uint16_t>(n), kinds, 0, &scan,
                           unfiltered, path.data(), static_cast<uint16_t>(n)),
              0);
    scan->bDeferXattrs = deferXattrs;
    std::vector<Scanned> out;
    for (int i = 0; i < 10000; ++i) {
      Scanned s{};
      std::memset(&s.entry, 0, sizeof s.entry);
      s.rc = fioScanDirEntry(spec, &s.entry, &s.length, scan, limits, 0);
      s.name = s.entry.name;
      s.path = path.data();
      out.push_back(s);
      if (s.rc == RC_FINISHED || (s.rc != 0 && s.rc != 119 && s.rc != 196 && s.rc != 118 &&
                                  s.rc != 199)) {
        break;
      }
      if (s.rc == 199 && s.name.empty()) break;
    }
    fioScanEnd(scan);
    return out;
  }
  static std::map<std::u16string, Scanned> ByName(const std::vector<Scanned>& all) {
    std::map<std::u16string, Scanned> m;
    for (const Scanned& s : all) {
      if (s.rc != RC_FINISHED) m[s.name] = s;
    }
    return m;
  }
};

// A scan that leaves the extended attributes out makes no attribute call;
// each record says so, and the record of the scan before (the server's of
// an unchanged object) completes it with no file call at all, to the
// record a whole scan gives. An object changed since is read again whole:
// its record is the whole scan's of it now.
TEST_F(DirScanTest, AScanWithoutTheAttributesIsCompletedToTheWholeRecord) {
  Mkdir("d");
  Write("d/plain", "plain");
  Write("d/noted", "noted");
  ASSERT_EQ(host::fileSystem().setXattr(Path("d/noted"), "user.note", "n"), 0u);
  ASSERT_EQ(host::fileSystem().setXattr(Path("d/noted"), host::kXattrAttrib, std::string("\x22\0\0\0", 4)),
            0u);
  Write("d/listed", "listed");
  const host::PosixAcl namedUser = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                                    {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                                    {host::ACL_TAG_OTHER, 0, 4}};
  ASSERT_EQ(host::writePosixAcl(Path("d/listed"), host::AclKind::kAccess, namedUser), 0u);
  Mkdir("d/sub");
  ASSERT_EQ(host::writePosixAcl(Path("d/sub"), host::AclKind::kDefault, namedUser), 0u);
  ASSERT_EQ(host::fileSystem().symlink("plain", Path("d/link")), 0u);
  const uint8_t kinds = FIO_SCAN_DIRS | FIO_SCAN_OBJECTS;
  const auto whole = ByName(Scan(u"\\d", u"", 1, kinds));
  ASSERT_EQ(whole.size(), 5u);
  auto same = [](const Attrib& a, const Attrib& b) {
    uint8_t x[attribfmt::kRecordBytes], y[attribfmt::kRecordBytes];
    attribToImage(a, x);
    attribToImage(b, y);
    return std::memcmp(x, y, sizeof x) == 0 && a.dep.linuxVersion == b.dep.linuxVersion &&
           a.dep.linuxFlags == b.dep.linuxFlags && a.dep.changeTimeNs == b.dep.changeTimeNs;
  };
  std::map<std::u16string, Scanned> deferred;
  {
    qeltest::FaultyFileSystem counting;
    deferred = ByName(Scan(u"\\d", u"", 1, kinds, nullptr, 0, true));
    EXPECT_EQ(counting.calls(qeltest::FsOp::kXattr), 0u) << ::testing::PrintToString(counting.paths(qeltest::FsOp::kXattr));
  }
  ASSERT_EQ(deferred.size(), 5u);
  for (auto& [name, s] : deferred) {
    SCOPED_TRACE(host::toUtf8(name));
    Attrib a = s.entry.attrib;
    EXPECT_EQ(a.pending, ATTRIB_PENDING_XATTRS);
    Attrib known = whole.at(name).entry.attrib;
    if (name == u"link") known.dep.ftLastAccessTime = a.dep.ftLastAccessTime;  // reading it moved it
    qeltest::FaultyFileSystem counting;
    ASSERT_EQ(fioCompleteAttrib(nullptr, &known, &a), 0);
    for (int op = 0; op < static_cast<int>(qeltest::FsOp::kCount); ++op)
      EXPECT_EQ(counting.calls(static_cast<qeltest::FsOp>(op)), 0u) << "call kind " << op;
    EXPECT_EQ(a.pending, 0);
    EXPECT_TRUE(same(a, known));
  }
  // Changed since: the mode of one, an attribute of another.
  ASSERT_EQ(host::fileSystem().chmod(Path("d/plain"), 0600), 0u);
  ASSERT_EQ(host::fileSystem().setXattr(Path("d/noted"), "user.note", "m"), 0u);
  const auto now = ByName(Scan(u"\\d", u"", 1, kinds));
  const auto again = ByName(Scan(u"\\d", u"", 1, kinds, nullptr, 0, true));
  for (const char16_t* name : {u"plain", u"noted"}) {
    SCOPED_TRACE(host::toUtf8(name));
    Attrib a = again.at(name).entry.attrib;
    ASSERT_EQ(fioCompleteAttrib(Spec(u"\\d", std::u16string(u"\\") + name), &whole.at(name).entry.attrib, &a), 0);
    EXPECT_TRUE(same(a, now.at(name).entry.attrib));
    EXPECT_NE(a.dep.changeTimeNs, whole.at(name).entry.attrib.dep.changeTimeNs);
  }
}

// The scan fills each entry's record as fioGetAttrib reads the same object,
// with the entry's device and inode, and leaves the full path in the buffer.
TEST_F(DirScanTest, EntriesCarryTheRecordsOfTheAttributeRead) {
  Mkdir("d");
  Write("d/file.txt", std::string(1234, 'a'));
  Mkdir("d/sub");
  ASSERT_EQ(host::fileSystem().symlink("file.txt", Path("d/link")), 0u);
  ASSERT_EQ(host::fileSystem().chmod(Path("d/file.txt"), 0640), 0u);

  auto all = Scan(u"\\d", u"", 1, FIO_SCAN_DIRS | FIO_SCAN_OBJECTS);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().rc, RC_FINISHED);
  auto m = ByName(all);
  ASSERT_EQ(m.size(), 3u);
  for (const char16_t* name : {u"file.txt", u"sub", u"link"}) {
    SCOPED_TRACE(host::toUtf8(name));
    const Scanned& s = m.at(name);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.path, std::u16string(u"Q:\\d\\") + name);
    EXPECT_EQ(s.entry.delim, u'\\');
    EXPECT_EQ(s.length, offsetof(fioDirEntry, name) + (std::u16string(name).size() + 1) * 2);
    Attrib ref{};
    ASSERT_EQ(fioGetAttrib(Spec(u"\\d", std::u16string(u"\\") + name), &ref), 0);
    // A link's times are its own, and reading its target (the scan's
    // reparse step) has set its access time since.
    if (std::u16string(name) == u"link") ref.dep.ftLastAccessTime = s.entry.attrib.dep.ftLastAccessTime;
    EXPECT_EQ(std::memcmp(&ref, &s.entry.attrib, sizeof ref), 0)
        << "type " << s.entry.attrib.type << " vs " << ref.type << ", SD " << s.entry.attrib.dep.dwSDSize
        << " vs " << ref.dep.dwSDSize;
    struct stat st;
    ASSERT_EQ(host::fileSystem().lstat(Path("d/" + host::toUtf8(name)), &st), 0u);
    EXPECT_EQ(s.entry.device, static_cast<uint64_t>(st.st_dev));
    EXPECT_EQ(s.entry.inode, static_cast<uint64_t>(st.st_ino));
    EXPECT_EQ(s.entry.linkCount, static_cast<uint32_t>(st.st_nlink));
  }
  EXPECT_EQ(m.at(u"sub").entry.attrib.type, ATTRIB_TYPE_DIR);
  EXPECT_EQ(m.at(u"file.txt").entry.attrib.fileSize, 1234u);
  EXPECT_NE(m.at(u"link").entry.attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE, 0u);
  EXPECT_NE(m.at(u"file.txt").entry.attrib.dep.dwSDSize, 0u);
}

// A change of the file's metadata alone (contents and times as they were)
// makes the scanned record compare as one to send again; what changes
// nothing compares equal.
TEST_F(DirScanTest, MetadataChangesMakeTheRecordCompareAsChanged) {
  Mkdir("d");
  const std::string file = Path("d/f");
  host::FileSystem& fs = host::fileSystem();
  auto scanned = [&] {
    auto m = ByName(Scan(u"\\d", u"", 1, FIO_SCAN_OBJECTS));
    return m.count(u"f") ? m.at(u"f").entry.attrib : Attrib{};
  };
  using host::PosixAcl;
  const PosixAcl namedUser = {{host::ACL_TAG_USER_OBJ, 0, 6}, {host::ACL_TAG_USER, 4242, 4},
                              {host::ACL_TAG_GROUP_OBJ, 0, 4}, {host::ACL_TAG_MASK, 0, 4},
                              {host::ACL_TAG_OTHER, 0, 4}};
  struct Case {
    const char* what;
    std::function<void()> before, change;
    int expected;
  } cases[] = {
      // The status-change time moves with it, as with a rewrite whose
      // times were put back: the two cannot be told apart.
      {"chmod to the mode it has", nullptr, [&] { ASSERT_EQ(fs.chmod(file, 0644), 0u); }, ATTRIBS_BACKUP},
      {"nothing", nullptr, nullptr, ATTRIBS_EQUAL},
      {"chmod", nullptr, [&] { ASSERT_EQ(fs.chmod(file, 0600), 0u); }, ATTRIBS_BACKUP},
      {"set-id bit", nullptr, [&] { ASSERT_EQ(fs.chmod(file, 02644), 0u); }, ATTRIBS_BACKUP},
      {"owner", nullptr, [&] { ASSERT_EQ(fs.chown(file, 4242, -1, false), 0u); }, ATTRIBS_BACKUP},
      {"group", nullptr, [&] { ASSERT_EQ(fs.chown(file, -1, 4243, false), 0u); }, ATTRIBS_BACKUP},
      {"access list added", nullptr,
       [&] { ASSERT_EQ(host::writePosixAcl(file, host::AclKind::kAccess, namedUser), 0u); }, ATTRIBS_BACKUP},
      {"access list entry changed",
       [&] { ASSERT_EQ(host::writePosixAcl(file, host::AclKind::kAccess, namedUser), 0u); },
       [&] {
         PosixAcl other = namedUser;
         other[1].id = 4244;
         ASSERT_EQ(host::writePosixAcl(file, host::AclKind::kAccess, other), 0u);
       },
       ATTRIBS_BACKUP},
      {"user attribute added", nullptr, [&] { ASSERT_EQ(fs.setXattr(file, "user.note", "x"), 0u); }, ATTRIBS_BACKUP},
      {"user attribute longer", [&] { ASSERT_EQ(fs.setXattr(file, "user.note", "x"), 0u); },
       [&] { ASSERT_EQ(fs.setXattr(file, "user.note", "xy"), 0u); }, ATTRIBS_BACKUP},
      {"user attribute removed", [&] { ASSERT_EQ(fs.setXattr(file, "user.note", "x"), 0u); },
       [&] { ASSERT_EQ(fs.removeXattr(file, "user.note"), 0u); }, ATTRIBS_BACKUP},
      {"trusted attribute added", nullptr, [&] { ASSERT_EQ(fs.setXattr(file, "trusted.note", "x"), 0u); },
       ATTRIBS_BACKUP},
      {"named stream added", nullptr,
       [&] { ASSERT_EQ(fs.setXattr(file, std::string(host::kXattrStreamPrefix) + "s", "x"), 0u); },
       ATTRIBS_BACKUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs.removeTree(file, nullptr);
    Write("d/f", "contents");
    ASSERT_EQ(fs.chmod(file, 0644), 0u);
    if (c.before) c.before();
    struct stat st;
    ASSERT_EQ(fs.lstat(file, &st), 0u);
    const Attrib old = scanned();
    if (c.change) {
      c.change();
      // The contents' time stays: only the metadata differs.
      auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
      ASSERT_EQ(fs.setTimes(file, ns(st.st_atim), ns(st.st_mtim), true), 0u);
    }
    Attrib now = scanned();
    ASSERT_EQ(now.dep.ftLastWriteTime, old.dep.ftLastWriteTime);
    EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), c.expected);
  }
}

// Which kinds come back, and the ends of a scan.
TEST_F(DirScanTest, WantedKindsSingleObjectsAndEnds) {
  Mkdir("d");
  Mkdir("d/sub");
  Write("d/f1");
  Write("d/f2");
  Mkdir("empty");
  Write("plain");

  struct Case {
    const char* what;
    std::u16string hl, ll;
    int whole;
    uint8_t kinds;
    std::set<std::u16string> names;
    int lastRc;
  } cases[] = {
      {"directories only", u"\\d", u"", 1, FIO_SCAN_DIRS, {u"sub"}, RC_FINISHED},
      {"objects only", u"\\d", u"", 1, FIO_SCAN_OBJECTS, {u"f1", u"f2"}, RC_FINISHED},
      {"only . and ..", u"\\empty", u"", 1, 3, {}, RC_FINISHED},
      {"missing directory", u"\\nothere", u"", 1, 3, {}, RC_FINISHED},
      {"a file as directory", u"\\plain", u"", 1, 3, {}, RC_ACCESS_DENIED},
      {"one object", u"\\d", u"\\f2", 0, 3, {u"f2"}, RC_FINISHED},
      {"one object not there", u"\\d", u"\\f9", 0, 3, {}, RC_FINISHED},
      {"one object of a kind not wanted", u"\\d", u"\\sub", 0, FIO_SCAN_OBJECTS, {}, RC_FINISHED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto all = Scan(c.hl, c.ll, c.whole, c.kinds);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().rc, c.lastRc);
    std::set<std::u16string> got;
    for (size_t i = 0; i + 1 < all.size(); ++i) {
      EXPECT_EQ(all[i].rc, 0);
      got.insert(all[i].name);
    }
    EXPECT_EQ(got, c.names);
  }
}

// The server's limits count a name in bytes of UTF-8: two, three and four
// bytes for the characters of this one (four in two UTF-16 units).
TEST_F(DirScanTest, NameLimitsCountTheBytesOfUtf8) {
  Mkdir("d");
  const std::u16string name = u"\u00e9\u20ac\U0001F600";  // 2 + 3 + 4 = 9 bytes
  Write("d/" + host::toUtf8(name));
  struct Case {
    uint16_t maxLl;
    int rc;
  } cases[] = {{17, 0}, {16, 119}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxLl);
    fioNameLimits limits{c.maxLl, 1024};
    auto m = ByName(Scan(u"\\d", u"", 1, 3, &limits));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[name].rc, c.rc);
  }
}

// Names too long for the server's limits, or for a path, are returned with
// 119 and their type marked; a file may have a longer path than a directory.
TEST_F(DirScanTest, NamesAndPathsTooLong) {
  Mkdir("d");
  Write("d/abcdefgh");
  Mkdir("d/abcdefghij");
  // L = 8 for the file: with maxLl 16 it fits (8 + 8), with 15 it does not.
  struct Case {
    uint16_t maxLl, maxHl;
    int fileRc, dirRc;
  } cases[] = {
      {255, 1024, 0, 0},
      {15, 1024, 119, 119},  // both names exceed the low-level limit
      {18, 1024, 0, 0},
      {255, 20, 0, 119},     // 1 + 2 + 10 + 8 = 21 > 20 only for the directory's name
      {255, 10, 0, 119},     // hl "\d" + 8 = 10 fits; the directory's hl-to-be does not
      {255, 9, 119, 119},    // hl "\d" + 8 = 10 does not fit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.maxLl << "/" << c.maxHl);
    fioNameLimits limits{c.maxLl, c.maxHl};
    auto m = ByName(Scan(u"\\d", u"", 1, 3, &limits));
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[u"abcdefgh"].rc, c.fileRc);
    EXPECT_EQ(m[u"abcdefghij"].rc, c.dirRc);
    EXPECT_EQ(m[u"abcdefgh"].entry.attrib.type, c.fileRc == 119 ? 0x1289 : ATTRIB_TYPE_FILE);
    EXPECT_EQ(m[u"abcdefghij"].entry.attrib.type, c.dirRc == 119 ? 0x128A : ATTRIB_TYPE_DIR);
  }

  // A directory path of 8,300 characters: its file is returned, a
  // subdirectory of the same length is not.
  std::string rel = "deep";
  std::u16string hl = u"\\deep";
  Mkdir(rel);
  while (hl.size() < 8300 - 1 - 10 - 250) {
    const std::string part(250, 'p');
    rel += "/" + part;
    hl += u"\\" + host::toUtf16(part);
    Mkdir(rel);
  }
  const size_t want = 8300 - hl.size() - 1;
  const std::string leaf(want, 'L');
  Write(rel + "/" + leaf);
  auto m = ByName(Scan(hl, u"", 1, 3));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->second.rc, 0);
  ASSERT_EQ(host::fileSystem().remove(Path(rel + "/" + leaf)), 0u);
  Mkdir(rel + "/" + leaf);
  m = ByName(Scan(hl, u"", 1, 3));
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m.begin()->second.rc, 119);
  EXPECT_EQ(m.begin()->second.entry.attrib.type, 0x128A);
}

// Names that are no UTF-8 cannot be given back to the system: skipped
// unless the caller wants every entry; the exclude cache skips what it holds.
TEST_F(DirScanTest, UnmappableNamesAndTheExcludeCache) {
  Mkdir("d");
  Write("d/ok");
  Write(std::string("d/bad\xff"));
  auto m = ByName(Scan(u"\\d", u"", 1, 3));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[u"ok"].rc, 0);
  const Scanned& bad = m[u"bad\xFFFD"];
  EXPECT_EQ(bad.rc, 196);
  EXPECT_NE(bad.entry.attrib.type & 0x2000, 0);
  EXPECT_EQ(ByName(Scan(u"\\d", u"", 1, 3, nullptr, 1))[u"bad\xFFFD"].rc, 0);

  struct Cache : fioExcludeCache {
    bool contains(const std::u16string& p) const override { return p == u"Q:\\D\\OK"; }
  } cache;
  fioSetScanExcludeCache(&cache);
  m = ByName(Scan(u"\\d", u"", 1, 3));
  fioSetScanExcludeCache(nullptr);
  EXPECT_EQ(m[u"ok"].rc, 196);
}

// A scan that reads the directory through a snapshot (the access path on
// another drive) asks the exclude cache with the live name: the cache
// holds the names the writers give, which are live drive names. A file
// space named as this computer's administrative share, as a snapshot
// backup names it, is asked for in its drive form.
TEST_F(DirScanTest, TheExcludeCacheIsAskedWithTheLiveNameThroughASnapshot) {
  Mkdir("d");
  Write("d/ok");
  Write("d/Kept");
  qeltest::TempDir snap;
  table_.setDrive(u'S', snap.path());
  ASSERT_EQ(host::fileSystem().mkdir(snap.path() + "/d", 0755), 0u);
  ASSERT_EQ(host::replaceFileContents(snap.path() + "/d/ok", "snap"), 0u);
  ASSERT_EQ(host::replaceFileContents(snap.path() + "/d/Kept", "snap"), 0u);
  struct Cache : fioExcludeCache {
    mutable std::vector<std::u16string> asked;
    bool contains(const std::u16string& p) const override {
      asked.push_back(p);
      return p == u"Q:\\D\\OK";
    }
  };
  const std::u16string share = u"\\\\" + host::computerName() + u"\\q$";
  for (const std::u16string& fs : {std::u16string(u"Q:"), share}) {
    SCOPED_TRACE(host::toUtf8(fs));
    Cache cache;
    fileSpec* spec = fmNewFileSpec(u"S:", u"\\d", u"");
    specs_.push_back(spec);
    fmSetOrigFsName(spec, fs.c_str());
    fmSetVolume(spec, u"q:");
    fmSetDriveLetter(spec, u'q');
    ASSERT_EQ(fmSetUseVolAlias(spec, 1), 0);
    ASSERT_EQ(FioSetFsType(spec, 27, 0x40 | 0x8), 0);
    const std::u16string live = fmGetPathName(spec), through = fmGetAccessPathName(spec);
    ASSERT_EQ(live, fs + u"\\d");
    ASSERT_EQ(through, u"S:\\d");
    std::vector<qsChar> path(FIO_SCAN_PATH_CHARS, 0), access(FIO_SCAN_PATH_CHARS, 0);
    std::copy(live.begin(), live.end(), path.begin());
    std::copy(through.begin(), through.end(), access.begin());
    fioSetScanExcludeCache(&cache);
    fioScan* scan = nullptr;
    ASSERT_EQ(fioScanBegin(spec, 1, path.data(), static_cast<uint16_t>(live.size()), 3, 0, &scan, 0,
                           access.data(), static_cast<uint16_t>(through.size())),
              0);
    std::map<std::u16string, int> rc;
    for (int i = 0; i < 10; ++i) {
      fioDirEntry entry{};
      uint32_t length = 0;
      const int r = fioScanDirEntry(spec, &entry, &length, scan, nullptr, 0);
      if (r == RC_FINISHED) break;
      rc[entry.name] = r;
    }
    fioScanEnd(scan);
    fioSetScanExcludeCache(nullptr);
    EXPECT_EQ(rc[u"ok"], 196);
    EXPECT_EQ(rc[u"Kept"], 0);
    std::sort(cache.asked.begin(), cache.asked.end());
    EXPECT_EQ(cache.asked, (std::vector<std::u16string>{u"Q:\\D\\KEPT", u"Q:\\D\\OK"}));
  }
}

// A link back to a directory above is returned with 118.
TEST_F(DirScanTest, LinksBackUpTheTreeLoop) {
  Mkdir("d");
  Mkdir("d/e");
  ASSERT_EQ(host::fileSystem().symlink("..", Path("d/e/up")), 0u);
  ASSERT_EQ(host::fileSystem().symlink("/", Path("d/e/root")), 0u);
  ASSERT_EQ(host::fileSystem().symlink("../e", Path("d/e/self")), 0u);
  Mkdir("other");
  ASSERT_EQ(host::fileSystem().symlink("../../other", Path("d/e/side")), 0u);
  auto m = ByName(Scan(u"\\d\\e", u"", 1, 3));
  EXPECT_EQ(m[u"up"].rc, 118);
  EXPECT_EQ(m[u"root"].rc, 118);
  EXPECT_EQ(m[u"self"].rc, 118);
  EXPECT_EQ(m[u"side"].rc, 0);
}

// Failures of the system's search, at the start and on the way.
TEST_F(DirScanTest, SearchFailures) {
  Mkdir("d");
  Write("d/a");
  Write("d/b");
  struct Case {
    const char* what;
    qeltest::FsOp op;
    uint32_t nth, err;
    int lastRc;
    bool emptyName;
  } cases[] = {
      {"directory unreadable", qeltest::FsOp::kOpenDir, 1, host::kErrAccessDenied, 106, true},
      {"directory corrupted", qeltest::FsOp::kOpenDir, 1, host::kErrFileCorrupt, 199, true},
      {"entry corrupted", qeltest::FsOp::kDirRead, 2, host::kErrFileCorrupt, 199, true},
      {"continuation fails", qeltest::FsOp::kDirRead, 2, host::kErrPathNotFound, 106, true},
      {"other error", qeltest::FsOp::kDirRead, 1, host::kErrIoDevice, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qeltest::FaultyFileSystem faulty;
    faulty.failCall(c.op, c.nth, c.err);
    auto all = Scan(u"\\d", u"", 1, 3);
    ASSERT_FALSE(all.empty());
    if (c.lastRc >= 0) {
      EXPECT_EQ(all.back().rc, c.lastRc);
    } else {
      EXPECT_NE(all.back().rc, 0);
      EXPECT_NE(all.back().rc, RC_FINISHED);
    }
    EXPECT_EQ(all.back().name.empty(), c.emptyName);
  }
}

// A scan that looks at entries ahead on other threads gives what a scan
// looking at one entry after another gives: the same entries in the same
// order, with the same records, results and paths, also when the read of
// the directory fails on the way or the look at one entry fails. Both run
// through the fault-injecting file system, once with its handles letting
// looks run concurrently.
TEST_F(DirScanTest, EntriesLookedAtAheadComeOutAsOneByOne) {
  Mkdir("d");
  // More entries than a few batches of looks, of every kind.
  for (int i = 0; i < 150; ++i) {
    const std::string n = "d/f" + std::to_string(i);
    switch (i % 5) {
      case 0: Mkdir(n); break;
      case 1: ASSERT_EQ(host::fileSystem().symlink("f2", Path(n)), 0u); break;
      case 2:
        Write(n, std::string(static_cast<size_t>(i) * 37, 'x'));
        ASSERT_EQ(host::fileSystem().setXattr(Path(n), host::kXattrAttrib, std::string("\x22\0\0\0", 4)), 0u);
        break;
      default: Write(n, std::to_string(i)); break;
    }
  }
  Write(std::string("d/bad\xff"));
  Scan(u"\\d", u"", 1, 3);  // reading the links' targets sets their access times once

  struct Case {
    const char* what;
    qeltest::FsOp op;
    uint32_t nth, err;
    const char* entry;  // the fault's path part ("" any)
  } cases[] = {
      {"no fault", qeltest::FsOp::kStat, 0, 0, ""},
      {"the read fails on the way", qeltest::FsOp::kDirRead, 60, host::kErrFileCorrupt, ""},
      {"the read fails later", qeltest::FsOp::kDirRead, 97, host::kErrIoDevice, ""},
      {"an entry gone since it was listed", qeltest::FsOp::kStat, 1, host::kErrFileNotFound, "/d/f149"},
      {"a look that fails", qeltest::FsOp::kStat, 1, host::kErrAccessDenied, "/d/f131"},
      {"a listing that fails", qeltest::FsOp::kXattr, 1, host::kErrIoDevice, "/d/f142"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Scanned> runs[2];
    for (int concurrent = 0; concurrent < 2; ++concurrent) {
      qeltest::FaultyFileSystem faulty;
      faulty.setConcurrentLooks(concurrent == 1);
      if (c.nth > 0) faulty.failCall(c.op, c.nth, c.err, c.entry);
      runs[concurrent] = Scan(u"\\d", u"", 1, 3);
    }
    const std::vector<Scanned>& one = runs[0];
    const std::vector<Scanned>& ahead = runs[1];
    ASSERT_EQ(ahead.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i) {
      SCOPED_TRACE(host::toUtf8(one[i].name));
      EXPECT_EQ(ahead[i].rc, one[i].rc);
      EXPECT_EQ(ahead[i].name, one[i].name);
      EXPECT_EQ(ahead[i].path, one[i].path);
      EXPECT_EQ(ahead[i].length, one[i].length);
      EXPECT_EQ(std::memcmp(&ahead[i].entry, &one[i].entry, sizeof one[i].entry), 0);
    }
  }

  // A scan ended in the middle of its directory leaves no look behind.
  for (int entries : {0, 1, 70}) {
    fileSpec* spec = Spec(u"\\d", u"");
    std::vector<qsChar> path(FIO_SCAN_PATH_CHARS, 0);
    const std::u16string dir = fmGetPathName(spec);
    std::copy(dir.begin(), dir.end(), path.begin());
    const auto n = static_cast<uint16_t>(dir.size());
    fioScan* scan = nullptr;
    ASSERT_EQ(fioScanBegin(spec, 1, path.data(), n, 3, 0, &scan, 0, path.data(), n), 0);
    fioDirEntry entry{};
    for (int i = 0; i < entries; ++i) {
      std::memset(&entry, 0, sizeof entry);
      EXPECT_EQ(fioScanDirEntry(spec, &entry, nullptr, scan, nullptr, 0) == RC_FINISHED, false);
    }
    fioScanEnd(scan);
  }
}


// The threads that look ahead sleep while nothing is queued, and every
// batch queued wakes one: scans started on several threads at once, round
// after round (the threads fall asleep between rounds), each hold their
// first look at an entry until another thread has looked at an entry of
// their directory. A batch queued while no thread wakes for it holds its
// scan there until the watchdog ends the test. The entries come out whole,
// once each.
TEST_F(DirScanTest, LookingThreadsWakeForEveryScan) {
  if (host::usableProcessors() < 2) GTEST_SKIP() << "one processor: no thread looks ahead";
  constexpr int kDirs = 4, kEntries = 100, kRounds = 40;
  for (int d = 0; d < kDirs; ++d) {
    Mkdir("w" + std::to_string(d));
    for (int i = 0; i < kEntries; ++i) Write("w" + std::to_string(d) + "/e" + std::to_string(i));
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    qeltest::FaultyFileSystem faulty;
    faulty.setConcurrentLooks(true);
    std::vector<std::unique_ptr<host::DirHandle>> dirs(kDirs);
    std::vector<std::thread::id> scanner(kDirs);
    std::vector<std::atomic<bool>> ready(kDirs);
    auto looksIn = [&faulty](const std::string& part) {
      const std::vector<std::string> paths = faulty.paths(qeltest::FsOp::kStat);
      return std::count_if(paths.begin(), paths.end(),
                           [&](const std::string& p) { return p.find(part) != std::string::npos; });
    };
    for (int d = 0; d < kDirs; ++d) {
      ASSERT_EQ(faulty.openDirHandle(Path("w" + std::to_string(d)), &dirs[d]), 0u);
      const std::string part = "/w" + std::to_string(d) + "/";
      faulty.beforeCall(qeltest::FsOp::kStat, 1, [&, d, part] {
        while (!ready[d].load()) std::this_thread::yield();
        if (std::this_thread::get_id() != scanner[d]) return;  // a looking thread came first
        // This look is counted; wait for one of another thread.
        while (looksIn(part) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }, part);
    }
    std::vector<std::set<std::string>> seen(kDirs);
    std::vector<int> failures(kDirs, 0);
    std::vector<std::thread> threads;
    for (int d = 0; d < kDirs; ++d) {
      threads.emplace_back([&, d] {
        scanner[d] = std::this_thread::get_id();
        ready[d].store(true);
        fioEntriesAhead ahead(dirs[d].get());
        std::string name;
        ucEntryFacts facts{};
        uint32_t factsErr = 0;
        uint32_t rc;
        while ((rc = ahead.next(&name, &facts, &factsErr)) == 0) {
          if (factsErr != 0 || !S_ISREG(facts.st.st_mode) || !seen[d].insert(name).second) ++failures[d];
        }
        if (rc != host::kErrNoMoreFiles) ++failures[d];
      });
    }
    for (std::thread& t : threads) t.join();
    for (int d = 0; d < kDirs; ++d) {
      EXPECT_EQ(failures[d], 0) << d;
      EXPECT_EQ(seen[d].size(), static_cast<size_t>(kEntries)) << d;
    }
  }
}
}  // namespace

namespace {

// The system-object file scans go to the scanner of their kind's family,
// started with the argument the kind gives.
TEST(SystemFileScanTest, KindsDispatchToTheirFamilies) {
  static std::vector<std::pair<int, int>> started;
  static int handle = 0;
  static int left = 0;
  fioSystemFileScanners scanners{};
  scanners.start = [](fioSysFileFamily family, int argument) -> void* {
    started.emplace_back(family, argument);
    left = 2;
    return &handle;
  };
  scanners.nextProtected = [](void*, uint8_t* flag, qsChar* path) {
    if (left-- <= 0) return 0;
    *flag = 7;
    path[0] = u'C';
    path[1] = 0;
    return 1;
  };
  scanners.next = [](fioSysFileFamily, void*, void*, int) { return 0; };
  scanners.end = [](fioSysFileFamily, void*, int) {};

  EXPECT_EQ(fioObjScanBegin(13), nullptr);  // no scanners registered
  fioRegisterSystemFileScanners(&scanners);
  struct {
    int kind;
    int family, argument;
  } cases[] = {{1, FIO_SYSFILES_PROTECTED, 0}, {6, FIO_SYSFILES_PROTECTED, 5},
               {7, FIO_SYSFILES_NTDS, 7},      {9, FIO_SYSFILES_FRS, 0},
               {11, FIO_SYSFILES_CERTSRV, 11}, {15, FIO_SYSFILES_CERTSRV, 15},
               {12, FIO_SYSFILES_SYSVOL, 0},   {13, FIO_SYSFILES_LEGACY_SERVICES, 13},
               {14, FIO_SYSFILES_VSS, 0}};
  for (const auto& c : cases) {
    started.clear();
    EXPECT_EQ(fioObjScanBegin(c.kind), &handle) << c.kind;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(c.family, c.argument)) << c.kind;
  }
  started.clear();
  for (int kind : {0, 16, -1}) EXPECT_EQ(fioObjScanBegin(kind), nullptr);
  EXPECT_TRUE(started.empty());

  fioProtectedFileRecord record{};
  void* scan = fioObjScanBegin(3);
  EXPECT_EQ(GetNextSystemFile(scan, &record, 3), 1);
  EXPECT_EQ(record.flag, 7);
  EXPECT_EQ(std::u16string(record.path), u"C");
  EXPECT_EQ(GetNextSystemFile(scan, &record, 3), 1);
  EXPECT_EQ(GetNextSystemFile(scan, &record, 3), 0);
  EXPECT_EQ(GetNextSystemFile(scan, &record, 99), 0);
  EndSystemFileScan(scan, 3);
  fioRegisterSystemFileScanners(nullptr);
}

}  // namespace

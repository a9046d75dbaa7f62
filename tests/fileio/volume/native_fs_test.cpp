// Native Linux file systems as file spaces: the type code their records
// carry, and what an incremental's comparison and a restore make of it on a
// real tmpfs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/stream/hl_open.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/posix_acl.h"
#include "host/utf.h"
#include "host/volume_info.h"
#include "host/volumes.h"

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr long kTmpfsMagic = 0x01021994;

// Two records of one object that differ in one way only.
struct Change {
  const char* what;
  std::function<void(Attrib*)> apply;
};

Attrib ServerRecord(uint8_t fs) {
  Attrib a{};
  fioInitAttrib(nullptr, &a);
  a.fs = fs;
  a.fileSize = 10;
  a.dep.dwFileAttributes = FILE_ATTR_ARCHIVE;
  a.dep.ftLastWriteTime = 133000000000000000ull;
  fioFileTimeToDosDateTime(a.dep.ftLastWriteTime, &a.dep.DOW_wr_date, &a.dep.DOW_wr_time);
  a.dep.bContainsSecurity = 1;
  a.dep.dwSDSize = 80;
  a.dep.securityCRC = 0x11111111;
  a.dep.numberOfNamedStreams = 1;
  a.dep.totalNamedStreamSize = 3;
  return a;
}

// From the mount table's type to the code a record carries, and what the
// comparison of an incremental sees on a file system of that code.
TEST(NativeFileSystems, MountTypesGiveTheirCodesAndChangeChecks) {
  struct Case {
    const char* mountType;
    const char16_t* typeName;
    uint32_t maxComponent;
    int16_t code;
  } cases[] = {
      {"ext4", u"EXT4", 255, 27},   {"ext3", u"EXT3", 255, 27},       {"ext2", u"EXT2", 255, 27},
      {"xfs", u"XFS", 255, 27},     {"btrfs", u"BTRFS", 255, 27},     {"tmpfs", u"TMPFS", 255, 27},
      {"f2fs", u"F2FS", 255, 27},   {"zfs", u"ZFS", 255, 27},         {"ntfs3", u"NTFS", 255, 27},
      {"vfat", u"FAT", 255, 28},    {"msdos", u"FAT", 11, 20},        {"iso9660", u"CDFS", 110, 5},
      {"exfat", u"exFAT", 255, -2}, {"udf", u"UDF", 255, -2},         {"nfs4", u"NFS4", 255, -2},
      {"overlay", u"OVERLAY", 255, -2}, {"ramfs", u"RAMFS", 255, -2}, {"fuse.sshfs", u"FUSE.SSHFS", 255, -2},
  };
  const Change changes[] = {
      // Same length, other bytes: only the descriptor's CRC tells.
      {"security CRC", [](Attrib* a) { a->dep.securityCRC = 0x22222222; }},
      {"named stream size", [](Attrib* a) { a->dep.totalNamedStreamSize = 4; }},
      // Within the same two seconds: only the FILETIME tells.
      {"write time", [](Attrib* a) { a->dep.ftLastWriteTime += 1234567; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mountType);
    EXPECT_EQ(host::windowsFsName(c.mountType), c.typeName);
    int32_t basic = 0, ntfs = 0;
    EXPECT_EQ(fsTypeOfName(c.typeName, c.maxComponent, &basic, &ntfs), c.code);
    EXPECT_EQ(ntfs, std::u16string(c.typeName) == u"NTFS" ? 1 : 0);
    const bool wholeRecords = c.code == 27;
    const uint8_t fs = static_cast<uint8_t>(c.code);
    for (const Change& ch : changes) {
      SCOPED_TRACE(ch.what);
      Attrib old = ServerRecord(fs), now = ServerRecord(fs);
      ch.apply(&now);
      EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), wholeRecords ? ATTRIBS_BACKUP : ATTRIBS_EQUAL);
    }
  }
}

// A record from before native file systems were kept whole (code -2, no
// security summary) against one read now: the object goes once more, so
// that the server gets its security.
TEST(NativeFileSystems, RecordsOfTheOldCodeAreSentOnceMore) {
  Attrib old = ServerRecord(static_cast<uint8_t>(FS_TYPE_OTHER));
  old.dep.bContainsSecurity = 0;
  old.dep.dwSDSize = 0;
  old.dep.securityCRC = 0;
  Attrib now = ServerRecord(FS_TYPE_NTFS);
  EXPECT_EQ(fioCmpAttribs(&old, &now, nullptr), ATTRIBS_BACKUP);
  Attrib again = ServerRecord(FS_TYPE_NTFS);
  EXPECT_EQ(fioCmpAttribs(&now, &again, nullptr), ATTRIBS_EQUAL);
}

// Drive Q: is a private directory on the tmpfs of /dev/shm, its type found
// as a backup finds it (nothing forced).
class TmpfsSpaceTest : public testing::Test {
 public:
  void SetUp() override {
    struct statfs sf {};
    if (statfs("/dev/shm", &sf) != 0 || sf.f_type != kTmpfsMagic) {
      GTEST_SKIP() << "/dev/shm is not a tmpfs here";
    }
    std::string tmpl = "/dev/shm/qeltest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    mpInit();
    table_.setDrive(u'Q', dir_);
    host::setVolumes(&table_);
    ASSERT_EQ(FioSetFsType(Spec(u"", u""), -1, 0), 0);  // forget what an earlier test set
  }
  void TearDown() override {
    if (dir_.empty()) return;
    FioSetFsType(Spec(u"", u""), -1, 0);
    for (fileSpec* s : specs_) fmDeleteFileSpec(s);
    specs_.clear();
    host::setVolumes(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  fileSpec* Spec(const std::u16string& hl, const std::u16string& ll) {
    fileSpec* s = fmNewFileSpec(u"Q:", hl.c_str(), ll.c_str());
    specs_.push_back(s);
    return s;
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }

  // The records of every entry of Q:\ as the scan of an incremental
  // reads them, in one scan.
  std::map<std::u16string, Attrib> ScannedAll() {
    fileSpec* spec = Spec(u"", u"");
    std::vector<qsChar> path(FIO_SCAN_PATH_CHARS, 0);
    const qsChar* dir = fmGetPathName(spec);
    const size_t n = StrLen(dir);
    std::copy(dir, dir + n, path.begin());
    fioScan* scan = nullptr;
    EXPECT_EQ(fioScanBegin(spec, 1, path.data(), static_cast<uint16_t>(n), 3, 0, &scan, 0,
                           path.data(), static_cast<uint16_t>(n)),
              0);
    std::map<std::u16string, Attrib> found;
    for (;;) {
      fioDirEntry entry;
      std::memset(&entry, 0, sizeof entry);
      uint32_t length = 0;
      const int rc = fioScanDirEntry(spec, &entry, &length, scan, nullptr, 0);
      if (rc == RC_FINISHED) break;
      EXPECT_EQ(rc, 0);
      if (rc != 0) break;
      found[entry.name] = entry.attrib;
    }
    fioScanEnd(scan);
    return found;
  }
  // The record of Q:\<name> as the scan of an incremental reads it.
  Attrib Scanned(const std::u16string& name) {
    const std::map<std::u16string, Attrib> all = ScannedAll();
    const auto it = all.find(name);
    EXPECT_TRUE(it != all.end());
    return it != all.end() ? it->second : Attrib{};
  }
  // The same object as a selective backup reads it.
  Attrib Read(const std::u16string& name) {
    Attrib a{};
    EXPECT_EQ(fioGetAttrib(Spec(u"", u"\\" + name), &a), 0);
    return a;
  }

  // Restores data as Q:\<name> from the record a.
  int Restore(const std::u16string& name, const Attrib& a, const std::string& data) {
    fileSpec* spec = Spec(u"", u"\\" + name);
    hlObject* hl = nullptr;
    int rc = HlOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl);
    if (rc != 0) return rc;
    fileStream* s = nullptr;
    rc = FileOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, &s, hl);
    if (s != nullptr) {
      uint32_t n = 0;
      if (rc == 0) rc = FileWrite(s, data.data(), static_cast<uint32_t>(data.size()), &n);
      const int closeRc = FileClose(s);
      if (rc == 0) rc = closeRc;
    }
    const int hlRc = HlClose(hl);
    return rc != 0 ? rc : hlRc;
  }

  std::string dir_;  // on the tmpfs, removed by TearDown
  host::VolumeTable table_;
  std::vector<fileSpec*> specs_;
};

TEST_F(TmpfsSpaceTest, ComparisonSeesChangedSecurityAndStreams) {
  ASSERT_EQ(host::replaceFileContents(Path("f"), "contents"), 0u);
  ASSERT_EQ(host::fileSystem().chmod(Path("f"), 0644), 0u);
  using Reader = Attrib (TmpfsSpaceTest::*)(const std::u16string&);
  for (Reader read : {&TmpfsSpaceTest::Scanned, &TmpfsSpaceTest::Read}) {
    SCOPED_TRACE(read == &TmpfsSpaceTest::Scanned ? "scan" : "attribute read");
    ASSERT_EQ(host::fileSystem().chmod(Path("f"), 0644), 0u);
    host::removeNamedStream(Path("f"), "note");
    Attrib before = (this->*read)(u"f");
    EXPECT_EQ(before.fs, FS_TYPE_NTFS);
    EXPECT_NE(before.dep.dwSDSize, 0u);
    Attrib same = (this->*read)(u"f");
    EXPECT_EQ(fioCmpAttribs(&before, &same, nullptr), ATTRIBS_EQUAL);

    // The group may write now: a descriptor of the same length.
    ASSERT_EQ(host::fileSystem().chmod(Path("f"), 0664), 0u);
    Attrib regranted = (this->*read)(u"f");
    EXPECT_EQ(regranted.dep.dwSDSize, before.dep.dwSDSize);
    EXPECT_EQ(fioCmpAttribs(&before, &regranted, nullptr), ATTRIBS_BACKUP);

    // A named stream, then the same stream longer.
    ASSERT_EQ(host::writeNamedStream(Path("f"), "note", "abc"), 0u);
    Attrib streamed = (this->*read)(u"f");
    EXPECT_EQ(streamed.dep.numberOfNamedStreams, 1u);
    EXPECT_EQ(fioCmpAttribs(&regranted, &streamed, nullptr), ATTRIBS_BACKUP);
    ASSERT_EQ(host::writeNamedStream(Path("f"), "note", "abcdef"), 0u);
    Attrib longer = (this->*read)(u"f");
    EXPECT_EQ(fioCmpAttribs(&streamed, &longer, nullptr), ATTRIBS_BACKUP);
    EXPECT_EQ(fioCmpAttribs(&longer, &longer, nullptr), ATTRIBS_EQUAL);

    // An access list entry for another user.
    const host::PosixAcl acl = {{host::ACL_TAG_USER_OBJ, 0, 6},
                                {host::ACL_TAG_USER, 65534, 4},
                                {host::ACL_TAG_GROUP_OBJ, 0, 6},
                                {host::ACL_TAG_MASK, 0, 6},
                                {host::ACL_TAG_OTHER, 0, 4}};
    const uint32_t aclRc = host::writePosixAcl(Path("f"), host::AclKind::kAccess, acl);
    if (aclRc == 50) GTEST_SKIP() << "this tmpfs keeps no access lists";
    ASSERT_EQ(aclRc, 0u);
    Attrib listed = (this->*read)(u"f");
    EXPECT_NE(listed.dep.dwSDSize, longer.dep.dwSDSize);
    EXPECT_EQ(fioCmpAttribs(&longer, &listed, nullptr), ATTRIBS_BACKUP);
    ASSERT_EQ(host::writePosixAcl(Path("f"), host::AclKind::kAccess,
                                  {{host::ACL_TAG_USER_OBJ, 0, 6},
                                   {host::ACL_TAG_GROUP_OBJ, 0, 4},
                                   {host::ACL_TAG_OTHER, 0, 4}}),
              0u);
  }
}

// Objects of one directory with descriptors alike and different, in
// turn: each entry of one scan has the security summary an attribute read
// of the object alone gives.
TEST_F(TmpfsSpaceTest, EachEntryOfAScanHasItsOwnSecuritySummary) {
  const std::pair<const char*, mode_t> files[] = {
      {"a", 0644}, {"b", 0600}, {"c", 0644}, {"d", 0664}, {"e", 0644}, {"f", 0600}};
  for (const auto& [name, mode] : files) {
    ASSERT_EQ(host::replaceFileContents(Path(name), "x"), 0u);
    ASSERT_EQ(host::fileSystem().chmod(Path(name), mode), 0u);
  }
  ASSERT_EQ(host::fileSystem().mkdir(Path("g"), 0755), 0u);
  const std::map<std::u16string, Attrib> scanned = ScannedAll();
  ASSERT_EQ(scanned.size(), 7u);
  for (const auto& [name, a] : scanned) {
    SCOPED_TRACE(host::toUtf8(name));
    const Attrib alone = Read(name);
    EXPECT_NE(a.dep.dwSDSize, 0u);
    EXPECT_EQ(a.dep.dwSDSize, alone.dep.dwSDSize);
    EXPECT_EQ(a.dep.securityCRC, alone.dep.securityCRC);
  }
  EXPECT_EQ(scanned.at(u"a").dep.securityCRC, scanned.at(u"c").dep.securityCRC);
  EXPECT_NE(scanned.at(u"a").dep.securityCRC, scanned.at(u"b").dep.securityCRC);
  EXPECT_NE(scanned.at(u"a").dep.securityCRC, scanned.at(u"d").dep.securityCRC);
  EXPECT_NE(scanned.at(u"a").dep.securityCRC, scanned.at(u"g").dep.securityCRC);
}

TEST_F(TmpfsSpaceTest, WriteTimeKeepsItsNanosecondsThroughBackupAndRestore) {
  struct Case {
    const char* name;
    int64_t mtimeNs;   // on the source
    int64_t restored;  // on the copy
  } cases[] = {
      {"exact", 1710000000123456700ll, 1710000000123456700ll},
      // The wire keeps 100-ns units: the last two digits go.
      {"finer", 1710000000123456789ll, 1710000000123456700ll},
      {"odd second", 1710000001000000100ll, 1710000001000000100ll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = std::string("src-") + c.name;
    ASSERT_EQ(host::replaceFileContents(Path(source), "data"), 0u);
    ASSERT_EQ(host::fileSystem().setTimes(Path(source), c.mtimeNs, c.mtimeNs, true), 0u);
    const std::u16string wide(source.begin(), source.end());
    Attrib a = Scanned(wide);
    ASSERT_EQ(a.fs, FS_TYPE_NTFS);
    EXPECT_EQ(a.dep.ftLastWriteTime, static_cast<uint64_t>(c.mtimeNs / 100) + kUnixEpochAsFileTime);

    ASSERT_EQ(Restore(u"copy", a, "data"), 0);

    struct stat st {};
    ASSERT_EQ(host::fileSystem().stat(Path("copy"), &st), 0u);
    EXPECT_EQ(int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec, c.restored);
    // The next incremental finds the restored copy as it was backed up.
    Attrib back = Scanned(u"copy");
    EXPECT_EQ(back.dep.ftLastWriteTime, a.dep.ftLastWriteTime);
  }

  // A record of a FAT volume keeps the DOS rule: two-second steps.
  ASSERT_EQ(host::replaceFileContents(Path("fat"), "data"), 0u);
  ASSERT_EQ(host::fileSystem().setTimes(Path("fat"), 1710000001123456700ll, 1710000001123456700ll,
                                        true),
            0u);
  Attrib fat = Scanned(u"fat");
  fat.fs = FS_TYPE_FAT;
  ASSERT_EQ(Restore(u"fatcopy", fat, "data"), 0);
  struct stat st {};
  ASSERT_EQ(host::fileSystem().stat(Path("fatcopy"), &st), 0u);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_mtim.tv_sec % 2, 0);
}

}  // namespace

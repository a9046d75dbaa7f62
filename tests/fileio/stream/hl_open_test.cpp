/*
 * Restores and backs up single objects on a scratch drive Q: and checks what ends up on disk.
 * HlOpen makes the object record, FileOpen hangs a data stream on it, FileRead or FileWrite moves
 * the bytes, and FileClose must come before HlClose. Security and sparse ranges are parked in the
 * record in between; HlClose then applies times, attribute bits and security, and creates the file
 * itself if no stream did. Later tests feed whole object streams through fioOpen, inject file
 * system faults and run the access checks. Return codes are compared as plain numbers, and the
 * global test flags have to be put back after use.
 */
#include "fileio/stream/hl_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "support/faulty_file_system.h"
#include "fileio/drive_fixture.h"

namespace {

using qeltest::FaultyFileSystem;
using qeltest::FsOp;

// Given to the volume root by SetUp along with type 27, the same number Record puts in a.fs, so
// records and volume agree on the file system type.
constexpr uint32_t kSparseVolume = 0x40 | 0x8;

// Fixture for the tests below: it builds restore records, descriptors and security blocks, and
// Restore runs the complete open, write and close sequence for one file.
class HlOpenTest : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    ASSERT_EQ(FioSetFsType(Spec(u"\\"), 27, kSparseVolume), 0);
  }
  // The flag is a global that outlives the test object. Clearing it here, not at the end of the
  // test that sets it, also covers a test left early by a failed ASSERT.
  void TearDown() override {
    DriveQTest::TearDown();
    TF_NTFSPREALLOCTHRESHOLD.set = 0;
  }
  using DriveQTest::Spec;
  // The object Q:\<name> (name with its leading backslash).
  fileSpec* Spec(const std::u16string& ll) { return Spec(u"", ll); }
  // Q:\<name> made with the content and marked read-only.
  void ReadOnlyFile(const std::string& name, const std::string& content) {
    // A failed ASSERT in a helper returns from the helper and not from the test, so the calling
    // test goes on. The name is widened character by character below, which suits ASCII names
    // only.
    ASSERT_EQ(host::replaceFileContents(Path(name), content), 0u);
    AttribDep ro{};
    ro.dwFileAttributes = FILE_ATTR_READONLY;
    ASSERT_EQ(fioSetAttrib(Spec(u"\\" + std::u16string(name.begin(), name.end())), ro), 0);
  }
  // On failure the expectation is recorded and a zeroed struct is returned, so later comparisons
  // run against zeros and not against garbage.
  struct stat Stat(const std::string& rel) {
    struct stat st {};
    EXPECT_EQ(host::fileSystem().stat(Path(rel), &st), 0u) << rel;
    return st;
  }
  // The record a restore receives for a file of size bytes.
  static Attrib Record(uint64_t size) {
    // The defaults come first and the overrides after. The three times are distinct counts of
    // 100-nanosecond units, so a mix-up between creation, access and write time shows in the
    // checks.
    Attrib a{};
    fioInitAttrib(nullptr, &a);
    a.fs = 27;
    a.fileSize = size;
    a.dep.dwFileAttributes = FILE_ATTR_ARCHIVE | FILE_ATTR_HIDDEN;
    a.dep.ftCreationTime = 131000000000000000ull;
    a.dep.ftLastAccessTime = 132000000000000000ull;
    a.dep.ftLastWriteTime = 133000000000000000ull;
    return a;
  }
  // A descriptor of the test's own user and group granting mode.
  static std::string Descriptor(unsigned mode) {
    // Owner and group are the effective ids of the test process, so applying the descriptor asks
    // for no change of ownership that would need privileges.
    host::PosixSecurity s;
    s.uid = geteuid();
    s.gid = getegid();
    s.mode = mode;
    return host::buildSecurityDescriptor(host::describePosixSecurity(s));
  }
  // The same with a deny entry in front, which no Linux object says: such
  // a descriptor is kept beside the object.
  static std::string DescriptorWithDeny(unsigned mode) {
    host::PosixSecurity s;
    s.uid = geteuid();
    s.gid = getegid();
    s.mode = mode;
    host::SecurityDescriptor sd = host::describePosixSecurity(s);
    host::Ace deny;
    deny.type = host::ACE_ACCESS_DENIED;
    deny.mask = 0x2;
    deny.sid = host::unixUserSid(4444);
    // Denying entries go before granting ones in the usual order of an access list. The list must
    // exist here, as the pointer is followed without a check.
    sd.dacl->aces.insert(sd.dacl->aces.begin(), deny);
    return host::buildSecurityDescriptor(sd);
  }
  // Allocated with the MEM_ macros and zeroed, so fields not set here are 0. The caller gives the
  // block away: once it is stored in hl->security, the tests do not free it.
  static NtSecurityInfo* Security(const std::string& bytes) {
    auto* info = static_cast<NtSecurityInfo*>(MEM_CALLOC(1, sizeof(NtSecurityInfo)));
    info->descriptor = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
    std::memcpy(info->descriptor, bytes.data(), bytes.size());
    info->length = static_cast<uint32_t>(bytes.size());
    info->bHasDacl = 1;
    return info;
  }
  // Restores data into Q:\<name> through the open-object record; the
  // caller may park records in *hl before the close.
  int Restore(const std::string& name, const Attrib& a, const std::string& data,
              NtSecurityInfo* security = nullptr, fioAllocRangeList* ranges = nullptr,
              size_t chunk = 65536) {
    // Returns the first error of the sequence. If HlOpen fails there is no record to close, so it
    // returns at once; after that point HlClose runs whatever happened in between.
    fileSpec* spec = Spec(u"\\" + std::u16string(name.begin(), name.end()));
    hlObject* hl = nullptr;
    int rc = HlOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl);
    if (rc != 0) return rc;
    // Both records are in place before FileOpen receives hl and before the first byte is written,
    // so the ranges are known when data arrives.
    hl->security = security;
    hl->sparse = ranges;
    fileStream* s = nullptr;
    rc = FileOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, &s, hl);
    EXPECT_EQ(rc, 0);
    if (s != nullptr) {
      // Sampled between FileOpen and the first write, the moment at which a restored file must not
      // yet be readable by others.
      modeWhileOpen_ = Stat(name).st_mode & 07777;
      // Stops at the first failed write, but the closes below still run. With 2097152 bytes and a
      // chunk of 3000 there are 699 full pieces and a last one of 152.
      for (size_t at = 0; at < data.size() && rc == 0; at += chunk) {
        uint32_t n = 0;
        const uint32_t piece = static_cast<uint32_t>(std::min(chunk, data.size() - at));
        rc = FileWrite(s, data.data() + at, piece, &n);
        if (rc == 0) {
          EXPECT_EQ(n, piece);
        }
      }
      int closeRc = FileClose(s);
      if (rc == 0) rc = closeRc;
    }
    int hlRc = HlClose(hl);
    // A write error outranks the error of FileClose, and either outranks that of HlClose, so the
    // caller sees the earliest cause.
    return rc != 0 ? rc : hlRc;
  }
  // The mode of a newly created file with no security of its own: a creation mask of 022 gives
  // 0644.
  unsigned UmaskedMode() { return 0666u & ~host::creationMask(); }

  // Holds the mode seen by the latest Restore that got a stream; it stays 0 until then.
  unsigned modeWhileOpen_ = 0;
};

TEST_F(HlOpenTest, RestoredFileGetsItsTimesBitsAndSecurity) {
  const std::string sd = Descriptor(0644);
  ASSERT_EQ(Restore("data.bin", Record(5000), std::string(5000, 'q'), Security(sd)), 0);
  EXPECT_EQ(modeWhileOpen_, 0600u);  // owner-only until the security is applied
  struct stat st = Stat("data.bin");
  EXPECT_EQ(st.st_size, 5000);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // what the descriptor grants
  // Windows time to Unix seconds: 133000000000000000 / 10000000 = 13300000000, less 11644473600,
  // the seconds between the two epochs, gives 1655526400. The access time gives 1555526400 in the
  // same way.
  EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(133000000000000000ull / 10000000 - 11644473600ll));
  EXPECT_EQ(st.st_atim.tv_sec, static_cast<time_t>(132000000000000000ull / 10000000 - 11644473600ll));
  // The descriptor says no more than the owner, group and mode it gave
  // the file: it is not kept, and reading the file makes the same bytes.
  std::string got;
  EXPECT_EQ(host::fileSystem().getXattr(Path("data.bin"), host::kXattrSecurity, &got), host::kErrNotFoundAttr);
  ASSERT_EQ(host::getFileSecurityDescriptor(Path("data.bin"), 0x7, &got), 0u);
  EXPECT_EQ(got, sd);
  // A record without this platform's part (a Windows client's) keeps its
  // creation time beside the file.
  ASSERT_EQ(host::fileSystem().getXattr(Path("data.bin"), host::kXattrCreationTime, &got), 0u);
  // The attribute holds the raw 64-bit value in little-endian order, so the creation time comes
  // back to the last unit and not rounded to seconds.
  EXPECT_EQ(getU64LE(got.data()), 131000000000000000ull);

  Attrib back{};
  ASSERT_EQ(fioGetAttrib(Spec(u"\\data.bin"), &back), 0);
  EXPECT_EQ(back.dep.dwFileAttributes, FILE_ATTR_ARCHIVE | FILE_ATTR_HIDDEN);
  EXPECT_EQ(back.dep.ftCreationTime, 131000000000000000ull);
  EXPECT_EQ(back.dep.ftLastWriteTime, 133000000000000000ull);
  // The size is reported although no descriptor is stored beside the file: it is that of the one
  // built from owner, group and mode.
  EXPECT_EQ(back.dep.dwSDSize, sd.size());
}

// A Linux client's record says whether the object kept a creation time of
// its own: only then does the restored object get one; a descriptor that
// says more than Linux keeps is kept whatever the record.
TEST_F(HlOpenTest, ACreationTimeAndADescriptorAreKeptOnlyWhereTheSourceNeededThem) {
  struct Case {
    const char* name;
    bool linuxPart;
    bool creationKept;
    bool deny;
    bool wantCreation;
  } cases[] = {
      {"linux-own", true, false, false, false},
      {"linux-kept", true, true, false, true},
      {"linux-deny", true, false, true, false},
  };
  // The two decisions are independent: linux-kept stores a creation time but no descriptor,
  // linux-deny a descriptor but no creation time, and linux-own neither.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attrib a = Record(10);
    a.dep.linuxVersion = 1;
    // The change time is flagged in each case, so the creation flag is the one bit that differs
    // between the records.
    a.dep.linuxFlags = (c.creationKept ? ATTRIB_LINUX_CREATION_KEPT : 0) | ATTRIB_LINUX_CHANGE_TIME;
    a.dep.changeTimeNs = 1;
    if (!c.linuxPart) a.dep.linuxVersion = 0;
    const std::string sd = c.deny ? DescriptorWithDeny(0640) : Descriptor(0640);
    ASSERT_EQ(Restore(c.name, a, "0123456789", Security(sd)), 0);
    std::string got;
    const uint32_t creation = host::fileSystem().getXattr(Path(c.name), host::kXattrCreationTime, &got);
    EXPECT_EQ(creation == 0, c.wantCreation);
    const uint32_t kept = host::fileSystem().getXattr(Path(c.name), host::kXattrSecurity, &got);
    EXPECT_EQ(kept == 0, c.deny);
    // The stored bytes are compared only where the attribute exists, as got holds the descriptor
    // only then.
    if (c.deny) {
      EXPECT_EQ(got, sd);
    }
    // Whether stored or built from the mode, the descriptor read back must equal the one restored,
    // byte for byte.
    ASSERT_EQ(host::getFileSecurityDescriptor(Path(c.name), 0x7, &got), 0u);
    EXPECT_EQ(got, sd);
  }
}

// Calls the steps one by one instead of using Restore, because the fault must hit HlClose alone,
// after the data is written and the stream closed.
TEST_F(HlOpenTest, SecurityThatCannotBeAppliedLeavesTheFileOwnerOnly) {
  const std::string sd = DescriptorWithDeny(0644);
  std::unique_ptr<FaultyFileSystem> faulty;
  Attrib a = Record(10);
  fileSpec* spec = Spec(u"\\secret");
  hlObject* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl), 0);
  hl->security = Security(sd);
  fileStream* s = nullptr;
  ASSERT_EQ(FileOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, &s, hl), 0);
  uint32_t n = 0;
  ASSERT_EQ(FileWrite(s, "0123456789", 10, &n), 0);
  ASSERT_EQ(FileClose(s), 0);
  {
    // Lives only for the HlClose call. The checks after this block need extended attributes that
    // work again.
    FaultyFileSystem fs;
    // Times (creation-time attribute) and attribute bits pass; the third
    // extended-attribute call of the close is the security descriptor.
    fs.failFrom(FsOp::kXattr, 3, host::kErrAccessDenied, "secret");
    EXPECT_EQ(HlClose(hl), 106);
  }
  struct stat st = Stat("secret");
  // The descriptor would have granted 0644. As it could not be applied, the file stays at the
  // narrow mode it had while open, so the failure never opens it to more users.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(133000000000000000ull / 10000000 - 11644473600ll));
  std::string word;
  // The attribute word was written before the failing call and is not rolled back: a failed close
  // leaves the earlier steps in place.
  ASSERT_EQ(host::fileSystem().getXattr(Path("secret"), host::kXattrAttrib, &word), 0u);
  EXPECT_EQ(getU32LE(word.data()), FILE_ATTR_ARCHIVE | FILE_ATTR_HIDDEN);
  EXPECT_NE(host::fileSystem().getXattr(Path("secret"), host::kXattrSecurity, &word), 0u);
}

// A replaced file comes back with the mode it had; a directory's mode is
// never widened by the close.
TEST_F(HlOpenTest, ReplacedFilesKeepTheirModeAndDirectoriesTheirs) {
  ASSERT_EQ(host::replaceFileContents(Path("private"), "old"), 0u);
  ASSERT_EQ(host::fileSystem().chmod(Path("private"), 0640), 0u);
  ASSERT_EQ(Restore("private", Record(3), "new"), 0);
  EXPECT_EQ(modeWhileOpen_, 0600u);
  // 0640 already contains the owner's write bit 0200, so the value expected here is 0640. While
  // the restore ran, the mode was 0600.
  EXPECT_EQ(Stat("private").st_mode & 07777, 0640u | 0200u);

  // The directory exists before the restore with a mode narrower than the usual default, so any
  // widening by the close would show.
  ASSERT_EQ(host::fileSystem().mkdir(Path("home"), 0700), 0u);
  Attrib d = Record(0);
  d.type = ATTRIB_TYPE_DIR;
  d.dep.dwFileAttributes = FILE_ATTR_DIRECTORY | FILE_ATTR_HIDDEN;
  fileSpec* spec = Spec(u"\\home");
  hlObject* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &d, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl), 0);
  fileStream* s = reinterpret_cast<fileStream*>(1);
  ASSERT_EQ(FileOpen(spec, &d, FIO_OPEN_RESTORE_REPLACE, nullptr, &s, hl), 0);
  ASSERT_NE(s, nullptr);
  // Opening a directory for restore also yields a stream, which has to be closed before HlClose
  // although no data was written to it.
  EXPECT_EQ(FileClose(s), 0);
  EXPECT_EQ(HlClose(hl), 0);
  struct stat st = Stat("home");
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(133000000000000000ull / 10000000 - 11644473600ll));
  Attrib back{};
  ASSERT_EQ(fioGetAttrib(Spec(u"\\home"), &back), 0);
  EXPECT_EQ(back.dep.dwFileAttributes, FILE_ATTR_DIRECTORY | FILE_ATTR_HIDDEN);
  EXPECT_EQ(back.dep.ftCreationTime, 131000000000000000ull);
}

TEST_F(HlOpenTest, SparseRestoreKeepsTheHoles) {
  // The file is 2 MiB, with data at 0 to 8192 and at 1048576 to 1052672. The source is all 'x', so
  // a byte wrongly written into a hole reads back as 'x' and not as zero.
  constexpr uint64_t kSize = 2u << 20;
  auto* ranges = static_cast<fioAllocRangeList*>(MEM_CALLOC(1, sizeof(fioAllocRangeList)));
  ranges->count = 2;
  ranges->ranges = static_cast<fioAllocRange*>(MEM_CALLOC(2, sizeof(fioAllocRange)));
  ranges->ranges[0] = {0, 8192};
  ranges->ranges[1] = {1u << 20, 4096};
  Attrib a = Record(kSize);
  a.dep.dwFileAttributes |= FILE_ATTR_SPARSE;
  std::string data(kSize, 'x');
  // Chunks that do not line up with the ranges.
  ASSERT_EQ(Restore("sparse.bin", a, data, nullptr, ranges, 3000), 0);
  // The last range ends at 1052672, so the full size must come from the announced or written
  // length and not from the last byte stored.
  EXPECT_EQ(Stat("sparse.bin").st_size, static_cast<off_t>(kSize));

  std::unique_ptr<host::File> f;
  ASSERT_EQ(host::fileSystem().open(Path("sparse.bin"), host::kOpenRead, 0, &f), 0u);
  uint64_t at = 0;
  // Walks the layout from one boundary to the next: first hole, next data, next hole. The last
  // seek looks for data behind the final range and must report the end of the file.
  ASSERT_EQ(f->seek(0, host::SeekFrom::kHole, &at), 0u);
  EXPECT_EQ(at, 8192u);
  ASSERT_EQ(f->seek(8192, host::SeekFrom::kData, &at), 0u);
  EXPECT_EQ(at, 1u << 20);
  ASSERT_EQ(f->seek(1u << 20, host::SeekFrom::kHole, &at), 0u);
  EXPECT_EQ(at, (1u << 20) + 4096);
  EXPECT_EQ(f->seek((1u << 20) + 4096, host::SeekFrom::kData, &at), host::kErrHandleEof);
  // What was written is the data; the holes read as zeros.
  char buf[16];
  size_t got = 0;
  // The 16 bytes straddle offset 8192: two are the end of the first range, fourteen the start of
  // the hole. The read below does the same at the end of the second range.
  ASSERT_EQ(f->pread(buf, sizeof buf, 8190, &got), 0u);
  EXPECT_EQ(std::string(buf, 2), "xx");
  EXPECT_EQ(std::string(buf + 2, 14), std::string(14, '\0'));
  ASSERT_EQ(f->pread(buf, 4, (1u << 20) + 4094, &got), 0u);
  // The explicit length keeps the two zero bytes, at which a string built from the literal alone
  // would end.
  EXPECT_EQ(std::string(buf, 4), std::string("xx\0\0", 4));
}

TEST_F(HlOpenTest, LargeRestoresArePreallocated) {
  TF_NTFSPREALLOCTHRESHOLD.set = 1;
  // 64 kilobytes are 65536 bytes. A record of exactly that size is preallocated too, so the limit
  // is inclusive, while 50000 stays below it.
  TF_NTFSPREALLOCTHRESHOLD.value = 64;  // kilobytes
  struct Case {
    uint64_t size;
    off_t before;  // the size right after the open
  };
  for (const Case& c : {Case{100000, 100000}, Case{65536, 65536}, Case{50000, 0}}) {
    SCOPED_TRACE(c.size);
    Attrib a = Record(c.size);
    fileSpec* spec = Spec(u"\\big");
    hlObject* hl = nullptr;
    ASSERT_EQ(HlOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl), 0);
    fileStream* s = nullptr;
    ASSERT_EQ(FileOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, &s, hl), 0);
    // The name is reused, so from the second round on the open meets the 3-byte file left by the
    // round before. The 0 expected for 50000 shows that the open empties it.
    EXPECT_EQ(Stat("big").st_size, c.before);
    // A stream shorter than announced leaves the file at what was written.
    uint32_t n = 0;
    ASSERT_EQ(FileWrite(s, "abc", 3, &n), 0);
    ASSERT_EQ(FileClose(s), 0);
    // Checked before HlClose: it is FileClose that cuts the preallocated space back to the 3 bytes
    // written.
    EXPECT_EQ(Stat("big").st_size, 3);
    EXPECT_EQ(HlClose(hl), 0);
  }
}

TEST_F(HlOpenTest, BackupReadsTheDataAndRefusesWhatIsWrong) {
  ASSERT_EQ(host::replaceFileContents(Path("in.txt"), "hello backup"), 0u);
  Attrib a{};
  ASSERT_EQ(fioGetAttrib(Spec(u"\\in.txt"), &a), 0);
  fileSpec* spec = Spec(u"\\in.txt");
  hlObject* hl = nullptr;
  uint64_t size = 0;
  ASSERT_EQ(HlOpen(spec, &a, FIO_OPEN_BACKUP, nullptr, &size, &hl), 0);
  EXPECT_EQ(size, 12u);
  fileStream* s = nullptr;
  ASSERT_EQ(FileOpen(spec, &a, FIO_OPEN_BACKUP, nullptr, &s, hl), 0);
  ASSERT_NE(s, nullptr);
  char buf[64];
  uint32_t n = 0;
  ASSERT_EQ(FileRead(s, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "hello backup");
  // The end of the data is no error: the call succeeds with a count of 0, and that is how a reader
  // knows to stop.
  ASSERT_EQ(FileRead(s, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(FileWrite(s, buf, 1, &n), 106);  // wrong direction
  // The magic marks a live stream. With a wrong one both calls return 110 and FileClose leaves the
  // stream alone, so it can be closed properly once the value is put back.
  const uint32_t magic = s->magic;
  s->magic = 7;
  EXPECT_EQ(FileRead(s, buf, 1, &n), 110);
  EXPECT_EQ(FileClose(s), 110);
  s->magic = magic;
  EXPECT_EQ(FileClose(s), 0);
  EXPECT_EQ(HlClose(hl), 0);

  // Nothing to read: no stream.
  ASSERT_EQ(host::replaceFileContents(Path("empty"), ""), 0u);
  ASSERT_EQ(fioGetAttrib(Spec(u"\\empty"), &a), 0);
  ASSERT_EQ(HlOpen(Spec(u"\\empty"), &a, FIO_OPEN_BACKUP_READONLY, nullptr, &size, &hl), 0);
  // Starts as a non-null value so that the check proves FileOpen itself stored the null. The
  // record still needs its HlClose.
  s = reinterpret_cast<fileStream*>(1);
  EXPECT_EQ(FileOpen(Spec(u"\\empty"), &a, FIO_OPEN_BACKUP_READONLY, nullptr, &s, hl), 0);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(HlClose(hl), 0);

  // Open types that HlOpen does not accept give 109, the same code as a missing attribute record
  // below.
  for (uint16_t type : {0, 3, 5, 16}) {
    EXPECT_EQ(HlOpen(spec, &a, type, nullptr, nullptr, &hl), 109) << type;
  }
  EXPECT_EQ(HlOpen(spec, nullptr, FIO_OPEN_BACKUP, nullptr, nullptr, &hl), 109);
  fileSpec* lost = fmNewFileSpec(u"Q:", u"\\no\\such", u"\\dir");
  specs_.push_back(lost);
  // The parent directory is missing here, and HlOpen reports that at once. A missing file in an
  // existing directory is no error, as the tests restoring new files show.
  EXPECT_EQ(HlOpen(lost, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl), 104);
  EXPECT_EQ(HlClose(nullptr), 110);

  // A plain file is no mount point; an operand that does not parse is none.
  EXPECT_EQ(fioIsVolMountPointName(u"Q:\\in.txt"), 0u);
  EXPECT_EQ(fioIsVolMountPointName(u"Q*:\\x"), 0u);
}

TEST_F(HlOpenTest, FileWithoutDataOrStreamsIsCreatedByTheClose) {
  Attrib a = Record(0);
  fileSpec* spec = Spec(u"\\nothing");
  hlObject* hl = nullptr;
  ASSERT_EQ(HlOpen(spec, &a, FIO_OPEN_RESTORE_NEW, nullptr, nullptr, &hl), 0);
  // No FileOpen took place, so the empty file, its times and its mode all come from this call.
  // With no security parked and no file replaced, the mode follows the creation mask.
  EXPECT_EQ(HlClose(hl), 0);
  struct stat st = Stat("nothing");
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, UmaskedMode());
  EXPECT_EQ(st.st_mtim.tv_sec, static_cast<time_t>(133000000000000000ull / 10000000 - 11644473600ll));
}

// Whole object streams through the file layer's own mechanisms: a stream
// cut before the contents of a file with data makes no file and leaves a
// replaced one as it was; contents that arrive for a record of size 0 are
// kept.
TEST_F(HlOpenTest, StreamsCutBeforeTheContentsOrCarryingMoreThanTheRecord) {
  const std::string sd = Descriptor(0644);
  std::string securityOnly = {0x05, 0x29, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(sd.size())};
  // Only the last of the eight length bytes in the header above is filled in, so a descriptor of
  // 256 bytes or more would be announced with a wrong length.
  ASSERT_LT(sd.size(), 256u);
  securityOnly += sd;
  const std::string contents = {0x02, 0, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
  // The record is taken by value, so what the layer changes in it does not reach the next case.
  // The handle is closed after a failed write too, and the write's error wins.
  auto restore = [&](const std::u16string& name, uint16_t type, Attrib a, const std::string& stream) {
    fioHandle* h = nullptr;
    int rc = fioOpen(Spec(name), &a, type, 0, &h);
    if (rc != 0) return rc;
    uint32_t took = 0;
    rc = fioWrite(h, reinterpret_cast<const uint8_t*>(stream.data()),
                  static_cast<uint32_t>(stream.size()), &took);
    const int closeRc = fioClose(h);
    return rc != 0 ? rc : closeRc;
  };
  struct stat st;
  EXPECT_EQ(restore(u"\\cut.bin", FIO_OPEN_RESTORE_NEW, Record(100000), securityOnly), 152);
  // Calls lstat directly, because the Stat helper would count the expected absence as a failure.
  EXPECT_NE(host::fileSystem().lstat(Path("cut.bin"), &st), 0u) << "no empty file";

  ASSERT_EQ(host::replaceFileContents(Path("keep.bin"), "old contents"), 0u);
  ASSERT_EQ(host::fileSystem().chmod(Path("keep.bin"), 0640), 0u);
  EXPECT_EQ(restore(u"\\keep.bin", FIO_OPEN_RESTORE_REPLACE, Record(100000), securityOnly), 152);
  EXPECT_EQ(dir_.read("keep.bin"), "old contents");
  // The stream did carry a descriptor granting 0644. The old mode shows that security is not
  // applied to the replaced file when the contents never arrive.
  EXPECT_EQ(Stat("keep.bin").st_mode & 07777, 0640u);

  // The whole stream of the same file restores.
  Attrib five = Record(5);
  EXPECT_EQ(restore(u"\\whole.bin", FIO_OPEN_RESTORE_NEW, five, securityOnly + contents), 0);
  EXPECT_EQ(dir_.read("whole.bin"), "hello");

  // Contents for a record that says size 0: written, and kept by the close.
  EXPECT_EQ(restore(u"\\more.bin", FIO_OPEN_RESTORE_NEW, Record(0), securityOnly + contents), 0);
  EXPECT_EQ(dir_.read("more.bin"), "hello");
  // The mode is the one from the descriptor, so contents beyond the recorded size do not keep the
  // security from being applied.
  EXPECT_EQ(Stat("more.bin").st_mode & 07777, 0644u);
}

TEST_F(HlOpenTest, FaultsOfTheFileSystemReachTheCaller) {
  ASSERT_EQ(host::replaceFileContents(Path("f"), std::string(100, 'r')), 0u);
  Attrib a{};
  ASSERT_EQ(fioGetAttrib(Spec(u"\\f"), &a), 0);
  struct Case {
    const char* name;
    FsOp op;
    uint32_t nth;
    bool restore;
  };
  // Each entry breaks a single call. Those for close and truncate let the data pass, so the error
  // can surface only in FileClose; that must be reported even after a backup that merely read.
  const Case cases[] = {
      {"open for backup", FsOp::kOpen, 1, false},
      {"read", FsOp::kRead, 1, false},
      {"close after backup", FsOp::kClose, 1, false},
      {"open for restore", FsOp::kOpen, 1, true},
      {"write", FsOp::kWrite, 1, true},
      {"end of file at close", FsOp::kTruncate, 1, true},
      {"close after restore", FsOp::kClose, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t type = c.restore ? FIO_OPEN_RESTORE_REPLACE : FIO_OPEN_BACKUP;
    Attrib r = c.restore ? Record(100) : a;
    fileSpec* spec = Spec(c.restore ? u"\\out" : u"\\f");
    hlObject* hl = nullptr;
    ASSERT_EQ(HlOpen(spec, &r, type, nullptr, nullptr, &hl), 0);
    int failed = 0;
    {
      // Installed after HlOpen and gone before HlClose, so the fault can hit only the stream's
      // open, transfer and close.
      FaultyFileSystem fs;
      fs.failCall(c.op, c.nth, host::kErrIoDevice);
      fileStream* s = nullptr;
      failed = FileOpen(spec, &r, type, nullptr, &s, hl);
      char buf[100] = {};
      uint32_t n = 0;
      if (failed == 0) failed = c.restore ? FileWrite(s, buf, 100, &n) : FileRead(s, buf, 100, &n);
      // A failed open may leave no stream. If there is one it is closed even after an error, and
      // the first error is kept.
      if (s != nullptr) {
        int rc = FileClose(s);
        if (failed == 0) failed = rc;
      }
    }
    EXPECT_NE(failed, 0);
    HlClose(hl);
  }
}

// Short writes are carried on; a write that makes no progress is a full
// disk (111).
TEST_F(HlOpenTest, ShortWritesGoOnAndAFullDiskIsReported) {
  for (int full = 0; full < 2; ++full) {
    SCOPED_TRACE(full);
    Attrib a = Record(100);
    fileSpec* spec = Spec(u"\\short");
    hlObject* hl = nullptr;
    ASSERT_EQ(HlOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, nullptr, &hl), 0);
    fileStream* s = nullptr;
    int rc;
    // 99 is neither expected result, so a FileWrite that leaves the count alone is caught in both
    // rounds.
    uint32_t n = 99;
    {
      FaultyFileSystem fs;
      if (full) {
        fs.fullDiskAfter(10);
      } else {
        fs.shortWrites(7);
      }
      ASSERT_EQ(FileOpen(spec, &a, FIO_OPEN_RESTORE_REPLACE, nullptr, &s, hl), 0);
      rc = FileWrite(s, std::string(100, 'w').data(), 100, &n);
      FileClose(s);
    }
    EXPECT_EQ(rc, full ? RC_DISK_FULL : 0);
    // A failed write reports 0 even if some bytes reached the disk before it was full; a
    // successful one reports the whole request and not the length of one short write.
    EXPECT_EQ(n, full ? 0u : 100u);
    HlClose(hl);
    if (!full) {
      EXPECT_EQ(Stat("short").st_size, 100);
    }
  }
}

TEST_F(HlOpenTest, AccessChecks) {
  ASSERT_EQ(host::replaceFileContents(Path("file"), "content"), 0u);
  ASSERT_EQ(host::fileSystem().mkdir(Path("dir"), 0755), 0u);
  ReadOnlyFile("ro", "x");
  struct Case {
    const char16_t* name;
    int access;
    int want;
  };
  // The codes in the table are 104 for a missing object, 106 for denied access and 126 for an
  // object that is no directory.
  const Case cases[] = {
      {u"\\file", FIO_ACCESS_EXIST, 0},        {u"\\gone", FIO_ACCESS_EXIST, 104},
      {u"\\file", FIO_ACCESS_READ, 0},         {u"\\gone", FIO_ACCESS_READ, 104},
      {u"\\file", FIO_ACCESS_WRITE, 0},        {u"\\ro", FIO_ACCESS_WRITE, 106},
      {u"\\ro", FIO_ACCESS_READWRITE, 106},    {u"\\dir", FIO_ACCESS_WRITE, 0},
      {u"\\file", FIO_ACCESS_ISDIR, 126},      {u"\\dir", FIO_ACCESS_ISDIR, 0},
      {u"\\dir", FIO_ACCESS_DIRACCESS, 0},     {u"\\file", FIO_ACCESS_DIRACCESS, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << ", access " << c.access);
    EXPECT_EQ(fioCheckFileAccess(Spec(c.name), c.access), c.want);
  }
  // The write check changes nothing of the file.
  struct stat before = Stat("file");
  ASSERT_EQ(fioCheckFileAccess(Spec(u"\\file"), FIO_ACCESS_WRITE), 0);
  struct stat after = Stat("file");
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  std::string content;
  ASSERT_EQ(host::readFile(Path("file"), &content), 0u);
  EXPECT_EQ(content, "content");
}

// A name that differs only in case names another object on this system:
// it is a conflict where conflicts are checked (a read), never the answer
// for the object the check asks for.
TEST_F(HlOpenTest, AccessChecksAndNamesThatDifferOnlyInCase) {
  // Read-only on purpose: a write check that wrongly answered for this file would return 106, and
  // not the 104 expected for the missing lower-case name.
  ReadOnlyFile("CASED", "other");
  struct Case {
    const char16_t* name;
    int access;
    bool conflictCheck, caseSensitive;
    int want;
  };
  // 993 needs three things at once: the conflict check on, case sensitivity off and an access that
  // reads. Existence and plain write checks give 104, as does a name in a missing directory.
  const Case cases[] = {
      {u"\\cased", FIO_ACCESS_WRITE, false, false, 104},     {u"\\cased", FIO_ACCESS_WRITE, true, false, 104},
      {u"\\cased", FIO_ACCESS_READWRITE, false, false, 104}, {u"\\cased", FIO_ACCESS_READ, false, false, 104},
      {u"\\cased", FIO_ACCESS_EXIST, true, false, 104},      {u"\\cased", FIO_ACCESS_READ, true, false, 993},
      {u"\\cased", FIO_ACCESS_READWRITE, true, false, 993},  {u"\\cased", FIO_ACCESS_READ, true, true, 104},
      {u"\\CASED", FIO_ACCESS_READ, true, false, 0},         {u"\\nodir\\cased", FIO_ACCESS_READ, true, false, 104},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    fioSetCaseConflictCheck(c.conflictCheck ? 1 : 0);
    TF_CASESENSITIVE.set = c.caseSensitive ? 1 : 0;
    EXPECT_EQ(fioCheckFileAccess(Spec(c.name), c.access), c.want);
  }
  // Both settings are global and would change later tests. The loop uses only EXPECT, so these
  // lines are reached even after a mismatch.
  fioSetCaseConflictCheck(0);
  TF_CASESENSITIVE.set = 0;
}

}  // namespace

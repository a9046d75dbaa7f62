// The raw encrypted-file block (type 36) over a fake of the raw calls:
// files marked by the user.qel.efs attribute, whose raw form is a header
// and the contents. Backup, restore, the cache choices, and the answers
// where encryption is absent.
#include "fileio/stream/raw_efs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/raw_encryption.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "fileio/drive_fixture.h"
#include "support/faulty_file_system.h"

namespace {

// Eight characters, so the raw form is 8 + 4 + contents bytes: 10,012 for a file of 10,000.
const std::string kRawHeader = "QELRAW1:";

// The fake: export gives the header, the length (4 bytes, big-endian) and
// the contents in pieces of 1,000 bytes; import checks the header and
// writes the contents, marking the file.
class FakeRawEfs : public host::RawEncryption {
 public:
  // Made by each successful open and freed by close; readRaw and writeRaw take from it only the
  // path.
  struct Context {
    std::string path;
    bool import;
  };
  uint32_t open(const std::string& path, bool forImport, void** context) override {
    std::string mark;
    // Only an export needs the mark: the target of an import may not exist yet. A refused open
    // leaves *context unset, so there is nothing to close.
    if (!forImport && host::fileSystem().getXattr(path, host::kXattrEncrypted, &mark) != 0) {
      return host::kErrAccessDenied;
    }
    *context = new Context{path, forImport};
    // Counts successful opens only, so a test can tell from an unchanged count that no raw call
    // got through.
    ++opens;
    return 0;
  }
  uint32_t readRaw(host::RawExportCallback cb, void* cbContext, void* context) override {
    auto* c = static_cast<Context*>(context);
    std::string contents;
    if (uint32_t err = host::readFile(c->path, &contents)) return err;
    // The four zero bytes hold the place of the length, which the next line writes over in place.
    std::string raw = kRawHeader + std::string(4, '\0') + contents;
    putU32BE(raw.data() + kRawHeader.size(), static_cast<uint32_t>(contents.size()));
    for (size_t at = 0; at < raw.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, raw.size() - at);
      // A nonzero answer from the callback stops the export and becomes its result.
      if (uint32_t err = cb(reinterpret_cast<const uint8_t*>(raw.data()) + at, cbContext,
                            static_cast<uint32_t>(n))) {
        return err;
      }
    }
    // A call with no bytes marks the end of the export; its answer still counts.
    return cb(nullptr, cbContext, 0);
  }
  uint32_t writeRaw(host::RawImportCallback cb, void* cbContext, void* context) override {
    auto* c = static_cast<Context*>(context);
    std::string raw;
    for (;;) {
      uint8_t piece[4096];
      // Goes in as the room in piece and comes back as the bytes supplied; 0 ends the import.
      uint32_t n = sizeof piece;
      if (uint32_t err = cb(piece, cbContext, &n)) return err;
      if (n == 0) break;
      raw.append(reinterpret_cast<char*>(piece), n);
    }
    // The size is tested first, so the length field is read only when all 12 bytes are there. The
    // length must match exactly: 10,012 raw bytes must announce 10,000. All this precedes the
    // open, so a refused raw form neither creates nor truncates the target.
    if (raw.size() < kRawHeader.size() + 4 || raw.compare(0, kRawHeader.size(), kRawHeader) != 0 ||
        getU32BE(raw.data() + kRawHeader.size()) != raw.size() - kRawHeader.size() - 4) {
      return host::kErrInvalidData;
    }
    std::unique_ptr<host::File> f;
    if (uint32_t err = host::fileSystem().open(
            c->path, host::kOpenWrite | host::kOpenCreate | host::kOpenTruncate, 0600, &f)) {
      return err;
    }
    f->writeAll(raw.substr(kRawHeader.size() + 4));
    f->close();
    // The mark comes last; finding it on a restored file shows that the import ran to its end.
    return host::fileSystem().setXattr(c->path, host::kXattrEncrypted, "1");
  }
  void close(void* context) override { delete static_cast<Context*>(context); }
  int opens = 0;
};

// Puts the fake behind the raw calls and the temporary directory inside the test drive, so that
// leftover cache files can be seen. Backup and Restore drive the whole stream through the fio
// calls; blockOf and hasBlock look inside the result.
class RawEfs : public qeltest::DriveQTest {
 protected:
  void SetUp() override {
    DriveQTest::SetUp();
    host::setRawEncryption(&fake_);
    dir_.write("tmp/.keep", "");
    FileSubsysState* st = fioGetFsState();
    std::memcpy(savedTemp_, st->tempDir, sizeof savedTemp_);
    const std::u16string temp = u"Q:\\tmp\\";
    // The extra character is the terminator.
    std::memcpy(st->tempDir, temp.c_str(), (temp.size() + 1) * sizeof(qsChar));
    encryptingVolume(true);
  }
  // The temporary directory and the raw handler are state outside the fixture. The handler points
  // at fake_, a member, and would dangle if it stayed registered after the test.
  void TearDown() override {
    std::memcpy(fioGetFsState()->tempDir, savedTemp_, sizeof savedTemp_);
    host::setRawEncryption(nullptr);
    DriveQTest::TearDown();
  }
  void encryptingVolume(bool on) {
    // The two values differ only in bit 0x20000, which decides here whether the volume supports
    // encryption.
    ASSERT_EQ(FioSetFsType(Spec(u"\\", u""), 27, on ? 0x20008 : 0x8), 0);
  }
  fileSpec* Q(const std::string& name) {
    return Spec(u"", u"\\" + std::u16string(name.begin(), name.end()));
  }
  void encrypted(const std::string& name, const std::string& contents) {
    dir_.write(name, contents);
    ASSERT_EQ(host::fileSystem().setXattr(Path(name), host::kXattrEncrypted, "1"), 0u);
  }
  // The stream of Q:\<name> read as an encrypted file; *rc the first failure.
  std::string Backup(const std::string& name, Attrib* attrib, int* rc) {
    fileSpec* spec = Q(name);
    *rc = fioGetAttrib(spec, attrib);
    if (*rc != 0) return "";
    // Set by hand after the query, so that fioOpen takes the encrypted path whatever the query
    // reported.
    attrib->dep.dwFileAttributes |= FILE_ATTR_ENCRYPTED;
    fioHandle* h = nullptr;
    if ((*rc = fioOpen(spec, attrib, FIO_OPEN_BACKUP, 0, &h)) != 0) return "";
    std::string out;
    std::vector<uint8_t> buf(7000);
    for (;;) {
      uint32_t got = 0;
      int r = fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr);
      // 121 is the normal end of the stream and leaves *rc at 0; any other nonzero code is kept as
      // the failure.
      if (r == 121) break;
      if (r != 0) {
        *rc = r;
        break;
      }
      out.append(reinterpret_cast<char*>(buf.data()), got);
    }
    // The handle is closed after a failed read too, and the close code is reported only if nothing
    // failed earlier.
    int closed = fioClose(h);
    if (*rc == 0) *rc = closed;
    return out;
  }
  int Restore(const std::string& name, Attrib* attrib, const std::string& stream) {
    fileSpec* spec = Q(name);
    fioHandle* h = nullptr;
    if (int rc = fioOpen(spec, attrib, FIO_OPEN_RESTORE_REPLACE, 0, &h)) return rc;
    int rc = 0;
    // Pieces of 3,001 bytes do not line up with the 7,000-byte reads or the fake's 1,000-byte
    // pieces, so a raw form of 10,012 bytes arrives cut at other places than it was made.
    for (size_t at = 0; at < stream.size() && rc == 0; at += 3001) {
      uint32_t took = 0;
      rc = fioWrite(h, reinterpret_cast<const uint8_t*>(stream.data()) + at,
                    static_cast<uint32_t>(std::min<size_t>(3001, stream.size() - at)), &took);
    }
    int closed = fioClose(h);
    return rc != 0 ? rc : closed;
  }
  // The data of the stream's block 36 (its framing walked block by block);
  // *at the offset of that data.
  static std::string blockOf(const std::string& stream, size_t* at = nullptr) {
    // Each block has a 9-byte header, a type byte and a big-endian 64-bit size. A block at 1 with
    // 20 bytes of data is followed by the next header at 1 + 9 + 20 = 30. Type 99 is stepped over
    // by one byte, not by its size.
    size_t pos = 1;  // the main header
    while (pos + 9 <= stream.size()) {
      const uint8_t type = static_cast<uint8_t>(stream[pos]);
      const uint64_t size = getU64BE(stream.data() + pos + 1);
      pos += 9;
      if (type == 99) {
        pos += 1;  // the data part's main header
        continue;
      }
      if (type == 0x24) {
        if (at != nullptr) *at = pos;
        return stream.substr(pos, size);
      }
      pos += size;
    }
    return "";
  }
  // The same walk as blockOf, but it answers at the header, so a block without data is found as
  // well.
  static bool hasBlock(const std::string& stream, uint8_t wanted) {
    size_t pos = 1;
    while (pos + 9 <= stream.size()) {
      const uint8_t type = static_cast<uint8_t>(stream[pos]);
      if (type == wanted) return true;
      const uint64_t size = getU64BE(stream.data() + pos + 1);
      pos += 9 + (type == 99 ? 1 : size);
    }
    return false;
  }
  // A fixed seed gives the same bytes on every run.
  static std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }
  bool tempEmpty() {
    std::unique_ptr<host::DirReader> r;
    // A directory that cannot be opened counts as not empty, so the check cannot pass without
    // having looked.
    if (host::fileSystem().openDir(Path("tmp"), &r) != 0) return false;
    std::string name;
    while (r->next(&name) == 0) {
      if (name != ".keep") return false;
    }
    return true;
  }

  FakeRawEfs fake_;
  qsChar savedTemp_[FIO_TEMP_DIR_CHARS + 1] = {};
};

TEST_F(RawEfs, BlockRoundTripThroughMemoryAndFileCaches) {
  // 10,000 bytes go through the memory cache; 60,000 and 0 go through a temporary file.
  for (size_t size : {size_t{10000}, size_t{60000}, size_t{0}}) {
    const std::string contents = randomBytes(size, static_cast<unsigned>(size));
    encrypted("secret", contents);
    Attrib attrib{};
    int rc = -1;
    const std::string stream = Backup("secret", &attrib, &rc);
    ASSERT_EQ(rc, 0) << size;
    // The block: the header byte, then the raw form unchanged; no
    // contents block of the clear text.
    std::string raw = kRawHeader + std::string(4, '\0') + contents;
    putU32BE(raw.data() + kRawHeader.size(), static_cast<uint32_t>(size));
    // For 10,000 bytes the block has 1 + 8 + 4 + 10,000 = 10,013. Comparing inside EXPECT_TRUE
    // keeps random bytes out of a failure message.
    EXPECT_TRUE(blockOf(stream) == "\x01" + raw) << size;
    EXPECT_FALSE(hasBlock(stream, 2)) << size;
    EXPECT_TRUE(tempEmpty()) << size;

    ASSERT_EQ(Restore("copy", &attrib, stream), 0) << size;
    EXPECT_TRUE(dir_.read("copy") == contents) << size;
    std::string mark;
    EXPECT_EQ(host::fileSystem().getXattr(Path("copy"), host::kXattrEncrypted, &mark), 0u);
    EXPECT_TRUE(tempEmpty()) << size;
    host::fileSystem().remove(Path("copy"));
  }
}

TEST_F(RawEfs, CacheChoiceFollowsTheEstimate) {
  // A fifth of the file size, except that an empty file gets 65,536; this is why the empty file
  // below needs a temporary file.
  EXPECT_EQ(rawEfsCacheEstimate(10000), 2000u);
  EXPECT_EQ(rawEfsCacheEstimate(60000), 12000u);
  EXPECT_EQ(rawEfsCacheEstimate(0), 65536u);
  Attrib a{};
  a.fileSize = 10000;
  uint64_t estimate = 0;
  EXPECT_EQ(efsRawSizeEstimate(&a, &estimate), 0);
  // The file size plus its cache estimate: 10,000 + 2,000.
  EXPECT_EQ(estimate, 12000u);

  // With the temporary files refused, only the small file (a memory
  // cache) gets through; a 60,000-byte one and an empty one need a file.
  qeltest::FaultyFileSystem faulty;
  faulty.failFrom(qeltest::FsOp::kOpen, 1, host::kErrDiskFull, "/Efs");
  struct Case {
    size_t size;
    bool memory;
  } cases[] = {{10000, true}, {60000, false}, {0, false}};
  for (const Case& c : cases) {
    encrypted("f", randomBytes(c.size, 3));
    Attrib attrib{};
    int rc = -1;
    Backup("f", &attrib, &rc);
    if (c.memory) {
      EXPECT_EQ(rc, 0) << c.size;
    } else {
      EXPECT_NE(rc, 0) << c.size;
    }
  }
}

TEST_F(RawEfs, RestoreRefusalsAndAbsentEncryption) {
  encrypted("s", "clear text never leaves");
  Attrib attrib{};
  int rc = -1;
  const std::string stream = Backup("s", &attrib, &rc);
  ASSERT_EQ(rc, 0);
  // A block whose header byte is 2.
  std::string bad = stream;
  size_t at = 0;
  // Also guards the next write: with no block found, at would stay 0 and the main header would be
  // changed instead.
  ASSERT_FALSE(blockOf(bad, &at).empty());
  bad[at] = '\x02';
  EXPECT_EQ(Restore("bad", &attrib, bad), 122);

  // A volume without encryption support: the block is consumed, the raw
  // import never runs.
  encryptingVolume(false);
  // Taken here because earlier steps of this test have already opened the fake; only the
  // difference counts.
  const int opens = fake_.opens;
  EXPECT_EQ(Restore("plain", &attrib, stream), 0);
  EXPECT_EQ(fake_.opens, opens);
  std::string mark;
  EXPECT_NE(host::fileSystem().getXattr(Path("plain"), host::kXattrEncrypted, &mark), 0u);
  encryptingVolume(true);

  // A substitute of kind 1 carries the data: no block.
  fileSpec* spec = Q("s");
  spec->substKind = 1;
  void* mech = nullptr;
  // Starts at a nonzero value so that the check for 0 proves it was written.
  uint64_t size = 5;
  EXPECT_EQ(RawEfsOpen(spec, &attrib, FIO_OPEN_BACKUP, &size, &mech, nullptr), 0);
  EXPECT_EQ(mech, nullptr);
  EXPECT_EQ(size, 0u);

  // This platform's own answer: no raw encryption, the object skipped
  // with 106 on backup and on the helpers.
  host::setRawEncryption(nullptr);
  Backup("s", &attrib, &rc);
  EXPECT_EQ(rc, RC_ACCESS_DENIED);
  uint64_t rawSize = 9;
  EXPECT_EQ(copyRawEfsToFile(u"Q:\\s", u"Q:\\raw", &rawSize), RC_ACCESS_DENIED);
  EXPECT_EQ(rawSize, 0u);
  EXPECT_EQ(recreateEfsFileFromRaw(u"Q:\\raw", u"Q:\\back"), RC_ACCESS_DENIED);
}

TEST_F(RawEfs, SubfileHelpersCopyTheRawFormAndBack) {
  const std::string contents = randomBytes(25000, 11);
  encrypted("doc", contents);
  uint64_t size = 0;
  ASSERT_EQ(copyRawEfsToFile(u"Q:\\doc", u"Q:\\doc.raw", &size), 0);
  // 8 + 4 + 25,000 = 25,012 bytes.
  EXPECT_EQ(size, kRawHeader.size() + 4 + contents.size());
  EXPECT_TRUE(dir_.read("doc.raw").substr(kRawHeader.size() + 4) == contents);
  ASSERT_EQ(recreateEfsFileFromRaw(u"Q:\\doc.raw", u"Q:\\again"), 0);
  EXPECT_TRUE(dir_.read("again") == contents);
  // A raw form the import refuses, a missing input file.
  dir_.write("junk.raw", "not raw");
  // Seven bytes are fewer than the 12 of header and length, so the fake refuses them before it
  // opens the target.
  EXPECT_NE(recreateEfsFileFromRaw(u"Q:\\junk.raw", u"Q:\\x"), 0);
  EXPECT_NE(recreateEfsFileFromRaw(u"Q:\\none.raw", u"Q:\\x"), 0);

  // Mechanism codes.
  uint32_t bad[2] = {1, 0};
  uint8_t buf[4];
  uint32_t n = 0;
  // A mechanism whose first word is 1 is refused by all three calls. It lies on the stack here, so
  // RawEfsClose must refuse it before freeing anything.
  EXPECT_EQ(RawEfsRead(bad, buf, 4, &n), 110);
  EXPECT_EQ(RawEfsWrite(bad, buf, 4, &n), 110);
  EXPECT_EQ(RawEfsClose(bad), 110);
  // Without a mechanism the bytes are reported as taken and dropped, which lets a restore pass
  // over a block it does not import.
  EXPECT_EQ(RawEfsWrite(nullptr, buf, 4, &n), 0);
  EXPECT_EQ(n, 4u);
}

}  // namespace

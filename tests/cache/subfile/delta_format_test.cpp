// The delta file's bytes: every COPY form and the ADD split as the writer
// lays them out (worked by hand from the format), and the checking reader:
// every form decoded, non-canonical forms included, and each damaged delta
// refused with its code, from memory and from a file alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/subfile/delta_reader.h"
#include "cache/subfile/delta_writer.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the delta format from both sides against byte sequences worked out by hand. For the
// writer, a test opens an empty file, lets DeltaWriter put records in it and compares the bytes
// read back. For the reader, readBoth passes one delta through a memory reader and a file reader,
// and readAll collects what each delivers into a Read. DeltaReader gets only the size of the base,
// against which it checks COPY ranges; no base file is needed. Writer output is buffered, so it
// must be flushed or ended before the file is compared.
std::unique_ptr<host::File> openNew(const std::string& path) {
  std::unique_ptr<host::File> f;
  EXPECT_EQ(host::fileSystem().open(path, host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate,
                                    0600, &f),
            0u);
  return f;
}

Bytes fileBytes(const qeltest::TempDir& dir, const std::string& name) {
  std::string s = dir.read(name);
  return Bytes(s.begin(), s.end());
}

// Consecutive values, wrapping after 255, make a lost, repeated or shifted byte show up in a
// comparison.
Bytes range(size_t n, uint8_t first) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// The first byte of a COPY is 0x80, the form in bits 5 and 6, and the low five bits of the length;
// the offset follows, high byte first, then the rest of the length. 100 at 0x1234 is 3 × 32 + 4,
// so form 1 gives A4 12 34 03. The table sits on the limits: form 0 holds lengths to 31, forms 1
// and 2 to 8,191, and offsets have two bytes in forms 0 and 1, three in form 2 and four in form 3.
TEST(DeltaWriter, CopyFormsAndAddSplitAsLaidOut) {
  struct Copy {
    uint64_t offset, length;
    Bytes bytes;
  } cases[] = {
      {0x1234, 20, {0x94, 0x12, 0x34}},
      {0x1234, 100, {0xA4, 0x12, 0x34, 0x03}},
      {0, 4096, {0xA0, 0x00, 0x00, 0x80}},
      {0x123456, 4096, {0xC0, 0x12, 0x34, 0x56, 0x80}},
      {0x10000, 31, {0xDF, 0x01, 0x00, 0x00, 0x00}},  // form 2, not form 0
      {0xFFFF, 8192, {0xE0, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x00}},
      {0x1000000, 8191, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}},
      {0x01000000, 65536, {0xE0, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00}},
      {0xFFFFFFFF, 0x1FFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  qeltest::TempDir dir;
  for (const Copy& c : cases) {
    SCOPED_TRACE(c.offset);
    auto f = openNew(dir.file("d"));
    DeltaWriter w(f.get());
    ASSERT_EQ(w.copy(c.offset, c.length), 0u);
    // The record may still be in the writer's buffer; without the flush the file would not yet
    // hold it.
    ASSERT_EQ(w.flush(), 0u);
    ASSERT_EQ(f->close(), 0u);
    EXPECT_EQ(fileBytes(dir, "d"), c.bytes);
  }

  // Header, an unchanged 4,096-byte file as one COPY, END.
  {
    auto f = openNew(dir.file("d"));
    DeltaWriter w(f.get());
    ASSERT_EQ(w.header(), 0u);
    ASSERT_EQ(w.copy(0, 4096), 0u);
    // No flush follows: end() writes the END byte and brings the buffer to the file. The size is 2
    // for the header, 4 for the COPY and 1 for END.
    ASSERT_EQ(w.end(), 0u);
    f->close();
    EXPECT_EQ(fileBytes(dir, "d"), (Bytes{0xC5, 0x01, 0xA0, 0x00, 0x00, 0x80, 0x00}));
    EXPECT_EQ(w.size(), 7u);
  }
  // 200 literal bytes: 0x7F and 127 bytes, 0x49 and 73; 254: two of 127.
  for (size_t n : {size_t{200}, size_t{254}, size_t{127}, size_t{1}}) {
    Bytes data = range(n, 1);
    auto f = openNew(dir.file("d"));
    DeltaWriter w(f.get());
    ASSERT_EQ(w.add(data.data(), data.size()), 0u);
    ASSERT_EQ(w.flush(), 0u);
    f->close();
    Bytes want;
    // Builds the expected split: a length byte and at most 127 data bytes each time. For 254 the
    // loop stops after two pieces, because a third of length 0 would be the byte that means END.
    for (size_t at = 0; at < n; at += 127) {
      size_t k = n - at < 127 ? n - at : 127;
      want.push_back(static_cast<uint8_t>(k));
      want.insert(want.end(), data.begin() + at, data.begin() + at + k);
    }
    EXPECT_EQ(fileBytes(dir, "d"), want) << n;
  }
}

TEST(DeltaWriter, RefusesWhatTheFormatCannotHoldAndReportsShortWrites) {
  qeltest::TempDir dir;
  auto f = openNew(dir.file("d"));
  DeltaWriter w(f.get());
  // One value past each limit: an offset that needs 33 bits, a length of 0, and 2^29, one more
  // than the 29 bits of form 3 can hold.
  EXPECT_EQ(w.copy(0x100000000ull, 10), uint32_t(RC_DELTA_SHORT_WRITE));
  EXPECT_EQ(w.copy(0, 0), uint32_t(RC_DELTA_SHORT_WRITE));
  EXPECT_EQ(w.copy(0, 0x20000000), uint32_t(RC_DELTA_SHORT_WRITE));
  EXPECT_EQ(w.size(), 0u);  // nothing written for them
  f->close();

  qeltest::FaultyFileSystem faulty;
  faulty.fullDiskAfter(3);
  // Opened after the faulty file system is in place, so that its limit of 3 bytes applies to this
  // file.
  auto g = openNew(dir.file("e"));
  DeltaWriter v(g.get());
  Bytes data = range(100, 0);
  ASSERT_EQ(v.header(), 0u);
  ASSERT_EQ(v.add(data.data(), data.size()), 0u);  // still buffered
  // The 2 header bytes and the 101 of the ADD were only buffered, so the full disk is first
  // noticed when end() writes them out.
  EXPECT_EQ(v.end(), uint32_t(RC_DELTA_SHORT_WRITE));
  EXPECT_EQ(v.end(), uint32_t(RC_DELTA_SHORT_WRITE));  // and stays failed
  g->close();
}

// Reads a delta whole: the records, or the code that stopped the reader.
struct Read {
  uint32_t rc = 0;
  std::vector<DeltaRecord> records;
  Bytes added;
  // Bytes left behind the END record; the tests look at it only for deltas that were read to their
  // END.
  uint64_t after = 0;
};

// begin() comes first, since it checks the header. The loop then leaves either with a code or at
// END, so rc 0 means that an END record was reached. ADD data is copied out before the next call
// to next().
Read readAll(DeltaReader& r) {
  Read out;
  out.rc = r.begin();
  while (out.rc == 0) {
    DeltaRecord rec;
    out.rc = r.next(&rec);
    if (out.rc != 0) break;
    out.records.push_back(rec);
    if (rec.kind == DeltaRecord::kAdd) out.added.insert(out.added.end(), rec.data, rec.data + rec.length);
    if (rec.kind == DeltaRecord::kEnd) break;
  }
  out.after = r.bytesAfterEnd();
  if (out.rc != 0) {
    DeltaRecord again;
    // Holds for a failed begin() as well: next() must repeat the header's code and not start on
    // records.
    EXPECT_EQ(r.next(&again), out.rc);  // an error stays
  }
  return out;
}

// The same delta through the memory reader and through a file.
std::vector<Read> readBoth(const Bytes& delta, uint64_t baseSize) {
  std::vector<Read> out;
  // The first result is the one from memory, the second the one from the file.
  DeltaReader m(delta.data(), delta.size(), baseSize);
  out.push_back(readAll(m));
  qeltest::TempDir dir;
  dir.write("d", std::string(delta.begin(), delta.end()));
  std::unique_ptr<host::File> f;
  EXPECT_EQ(host::fileSystem().open(dir.file("d"), host::kOpenRead, 0, &f), 0u);
  // The reader uses the file through a plain pointer; f keeps it open until both results are in.
  DeltaReader fr(f.get(), delta.size(), baseSize);
  out.push_back(readAll(fr));
  return out;
}

TEST(DeltaReader, DecodesEveryFormWhateverItsValues) {
  // Some COPYs use a larger form than they need, which the writer would not choose: A5 00 10 00 is
  // length 5 at 0x10 and would fit form 0. The reader has to go by the form bits alone.
  Bytes delta = {0xC5, 0x01,
                 0x94, 0x12, 0x34,                                // form 0: 0x1234, 20
                 0xA4, 0x12, 0x34, 0x03,                          // form 1: 0x1234, 100
                 0xA5, 0x00, 0x10, 0x00,                          // form 1 with length 5
                 0xC0, 0x00, 0x00, 0x07, 0x01,                    // form 2 at offset 7, 32
                 0xC0, 0x12, 0x34, 0x56, 0x80,                    // form 2: 0x123456, 4096
                 0xE1, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01,  // form 3: 2, 33
                 0x03, 'a', 'b', 'c',                             // ADD 3
                 0x00};
  // The base ends exactly where the COPY of 4,096 bytes at 0x123456 ends, so that record is
  // accepted right at the limit.
  for (const Read& r : readBoth(delta, 0x123456 + 4096)) {
    ASSERT_EQ(r.rc, 0u);
    // Six COPYs, one ADD and the END; the header is not a record.
    ASSERT_EQ(r.records.size(), 8u);
    uint32_t want[][2] = {{0x1234, 20}, {0x1234, 100}, {0x10, 5}, {7, 32}, {0x123456, 4096}, {2, 33}};
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(r.records[i].kind, DeltaRecord::kCopy);
      EXPECT_EQ(r.records[i].offset, want[i][0]) << i;
      EXPECT_EQ(r.records[i].length, want[i][1]) << i;
    }
    EXPECT_EQ(r.records[6].kind, DeltaRecord::kAdd);
    EXPECT_EQ(r.added, (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(r.records[7].kind, DeltaRecord::kEnd);
    EXPECT_EQ(r.after, 0u);
  }
}

TEST(DeltaReader, RefusesDamagedDeltasBeforeReadingPastThem) {
  // The limits are tested from both sides: with a base of 100, 20 bytes at 80 end at 100 and pass,
  // while at 81 they end at 101 and fail. In the wrapping case 0xFFFFFFFF + 0x1FFFFFFF would be
  // 0x1FFFFFFE in 32 bits, which lies inside the base, so the end must be computed in 64 bits.
  struct Case {
    const char* what;
    Bytes delta;
    uint64_t base;
    uint32_t rc;
  } cases[] = {
      {"empty", {}, 100, RC_DELTA_BAD_HEADER},
      {"one byte", {0xC5}, 100, RC_DELTA_BAD_HEADER},
      {"other magic", {0xC6, 0x01, 0x00}, 100, RC_DELTA_BAD_HEADER},
      {"no END", {0xC5, 0x01}, 100, RC_DELTA_SHORT_READ},
      {"no END after an ADD", {0xC5, 0x01, 0x01, 'x'}, 100, RC_DELTA_SHORT_READ},
      {"ADD cut", {0xC5, 0x01, 0x05, 'a', 'b'}, 100, RC_DELTA_SHORT_READ},
      {"ADD of 127 cut by one", [] {
         // Two header bytes, the length byte 0x7F and 126 data bytes, one fewer than it promises.
         Bytes d(3 + 126, 'z');
         d[0] = 0xC5;
         d[1] = 0x01;
         d[2] = 0x7F;
         return d;
       }(), 100, RC_DELTA_SHORT_READ},
      {"COPY form 1 cut", {0xC5, 0x01, 0xA0, 0x00}, 100, RC_DELTA_SHORT_READ},
      {"COPY form 3 cut", {0xC5, 0x01, 0xE0, 0, 0, 0, 0, 0, 1}, 1 << 20, RC_DELTA_SHORT_READ},
      {"COPY of length 0", {0xC5, 0x01, 0x80, 0x00, 0x00, 0x00}, 100, RC_DELTA_BAD_COPY},
      {"COPY ending at the base's end", {0xC5, 0x01, 0x94, 0x00, 0x50, 0x00}, 100, 0},
      {"COPY one past the base's end", {0xC5, 0x01, 0x94, 0x00, 0x51, 0x00}, 100, RC_DELTA_BAD_COPY},
      {"COPY from an empty base", {0xC5, 0x01, 0x81, 0x00, 0x00, 0x00}, 0, RC_DELTA_BAD_COPY},
      {"COPY whose end wraps 32 bits",
       {0xC5, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 0xFFFFFFFFull, RC_DELTA_BAD_COPY},
      {"any version byte", {0xC5, 0x7E, 0x00}, 0, 0},
  };
  for (const Case& c : cases) {
    for (const Read& r : readBoth(c.delta, c.base)) EXPECT_EQ(r.rc, c.rc) << c.what;
  }
  // Bytes after END are told, not read as records.
  for (const Read& r : readBoth({0xC5, 0x01, 0x00, 0x80, 0x00}, 0)) {
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.after, 2u);
  }
}

// Each record takes 128 bytes, so the one starting at 2 + 511 × 128 = 65,410 lies across the
// 65,536 mark. Its data must come out whole although it does not fit in the first 64 KB.
TEST(DeltaReader, FileInputAcrossItsBufferAndAFileShorterThanSaid) {
  // 1,000 ADD records of 127 bytes cross the 64 KB buffer many times.
  Bytes delta = {0xC5, 0x01};
  Bytes want;
  for (int i = 0; i < 1000; ++i) {
    // Each record starts one value higher than the one before, so a piece read twice or skipped at
    // a refill would change the joined data.
    Bytes part = range(127, static_cast<uint8_t>(i));
    delta.push_back(127);
    delta.insert(delta.end(), part.begin(), part.end());
    want.insert(want.end(), part.begin(), part.end());
  }
  delta.push_back(0);
  for (const Read& r : readBoth(delta, 0)) {
    EXPECT_EQ(r.rc, 0u);
    EXPECT_EQ(r.added, want);
  }
  // The file holds less than the size the caller was told: the reader
  // stops at the end of what is there.
  qeltest::TempDir dir;
  // 70,000 bytes hold the header, 546 whole records and 110 bytes of the next, so the file stops
  // in the middle of ADD data.
  dir.write("d", std::string(delta.begin(), delta.begin() + 70000));
  std::unique_ptr<host::File> f;
  ASSERT_EQ(host::fileSystem().open(dir.file("d"), host::kOpenRead, 0, &f), 0u);
  // Still told the full 128,003 bytes, so the size alone gives no warning; the shortage shows only
  // when the file has no more to read.
  DeltaReader fr(f.get(), delta.size(), 0);
  EXPECT_EQ(readAll(fr).rc, uint32_t(RC_DELTA_SHORT_READ));
}

}  // namespace

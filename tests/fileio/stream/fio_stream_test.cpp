#include "fileio/stream/fio_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_format.h"
#include "fileio/stream/sdb_vector.h"

namespace {

// Scripted mechanisms behind the real table's rows: what each block type
// gives on backup, what reached it on restore.
struct Script {
  std::map<uint8_t, std::string> data;      // backup: the bytes of the type
  std::map<uint8_t, uint64_t> announce;     // backup: a size other than data's
  std::map<uint8_t, std::string> written;   // restore: bytes per type
  std::map<uint8_t, std::vector<uint32_t>> writes;  // restore: sizes of Write calls
  std::map<uint8_t, int> opens, closes;
  std::map<uint8_t, int> writeRc;
  std::vector<uint8_t> order;  // types in the order they were opened
  int objOpens = 0, objCloses = 0, objAbandons = 0;
} S;

struct Mech {
  uint8_t type;
  size_t pos;
};

template <uint8_t T>
int fakeOpen(fileSpec*, Attrib*, uint16_t openType, uint64_t* sizeP, void** mechP, void*) {
  *mechP = nullptr;
  bool backup = openType == FIO_OPEN_BACKUP || openType == FIO_OPEN_BACKUP_READONLY;
  if (backup) {
    *sizeP = 0;
    auto it = S.data.find(T);
    if (it == S.data.end()) return 0;
    *sizeP = S.announce.count(T) ? S.announce[T] : it->second.size();
  }
  S.opens[T]++;
  S.order.push_back(T);
  *mechP = new Mech{T, 0};
  return 0;
}

int fakeRead(void* m, uint8_t* buffer, uint32_t len, uint32_t* got) {
  auto* mech = static_cast<Mech*>(m);
  const std::string& d = S.data[mech->type];
  size_t n = std::min<size_t>(len, d.size() - mech->pos);
  std::memcpy(buffer, d.data() + mech->pos, n);
  mech->pos += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}

int fakeWrite(void* m, const uint8_t* buffer, uint32_t len, uint32_t* done) {
  auto* mech = static_cast<Mech*>(m);
  if (S.writeRc.count(mech->type)) return S.writeRc[mech->type];
  S.written[mech->type].append(reinterpret_cast<const char*>(buffer), len);
  S.writes[mech->type].push_back(len);
  *done = len;
  return 0;
}

int fakeClose(void* m) {
  auto* mech = static_cast<Mech*>(m);
  if (mech == nullptr) return 0;
  S.closes[mech->type]++;
  delete mech;
  return 0;
}

template <uint8_t... Ts>
sdbOpenFn openFor(uint32_t type) {
  sdbOpenFn fn = nullptr;
  ((type == Ts ? (fn = fakeOpen<Ts>, 0) : 0), ...);
  return fn;
}

// The real table with scripted operations.
std::vector<sdbVectorEntry> scriptedRows() {
  std::vector<sdbVectorEntry> rows(sdbVector, sdbVector + sdbVectorCount);
  for (auto& r : rows) {
    if (r.open == nullptr) continue;
    r.open = openFor<34, 26, 40, 41, 14, 30, 29, 19, 20, 21, 22, 23, 33, 37, 42, 2, 36, 31, 32>(
        r.blockType);
    r.read = fakeRead;
    r.write = fakeWrite;
    r.close = fakeClose;
  }
  return rows;
}

int objOpen(fileSpec*, Attrib*, uint16_t, int32_t, uint64_t*, void** obj) {
  S.objOpens++;
  *obj = &S;
  return 0;
}
int objClose(void*) {
  S.objCloses++;
  return 0;
}
int objAbandon(void*) {
  S.objAbandons++;
  return 0;
}
int getAttrib(fileSpec*, Attrib* a) {
  *a = Attrib{};
  a->type = ATTRIB_TYPE_FILE;
  return 0;
}
int accessRc = 0;  // what the access check answers
std::vector<int> accessAsked;
int accessOk(fileSpec*, int access) {
  accessAsked.push_back(access);
  return accessRc;
}
int ok(fileSpec*) { return 0; }
int chg(fileSpec*, const Attrib*) { return 0; }

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

class FioStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    S = Script{};
    accessRc = 0;
    accessAsked.clear();
    rows_ = scriptedRows();
    env_ = fioStreamEnv{rows_.data(), rows_.size(), objOpen, objClose, objAbandon,
                        getAttrib,    accessOk,     ok,      chg,      ok};
    file_ = Attrib{};
    file_.type = ATTRIB_TYPE_FILE;
    spec_ = fileSpec{};
  }
  fioHandle* open(uint16_t type, Attrib* a) {
    fioHandle* h = nullptr;
    EXPECT_EQ(0, fioOpenWith(&env_, &spec_, a, type, 0, &h));
    return h;
  }
  // The whole backup stream read in buffers of bufLen; every call but the
  // last leaves at most 8 bytes of its buffer unused.
  std::string readAll(uint32_t bufLen, fioStreamInfo* info = nullptr, int* lastRc = nullptr,
                      std::vector<std::string>* pieces = nullptr) {
    fioHandle* h = open(FIO_OPEN_BACKUP, &file_);
    std::string out;
    std::vector<uint8_t> buf(bufLen);
    for (int calls = 0; calls < 100000; ++calls) {
      uint32_t got = 0;
      int rc = fioRead(h, buf.data(), bufLen, &got, info);
      if (rc != 0) {
        EXPECT_EQ(0u, got);
        if (lastRc != nullptr) *lastRc = rc;
        break;
      }
      out.append(reinterpret_cast<char*>(buf.data()), got);
      if (pieces != nullptr) pieces->emplace_back(reinterpret_cast<char*>(buf.data()), got);
    }
    EXPECT_EQ(0, fioClose(h));
    return out;
  }
  int writeAll(const std::string& stream, const std::vector<size_t>& cuts, Attrib* a,
               bool checkDue = false) {
    fioHandle* h = open(FIO_OPEN_RESTORE_REPLACE, a);
    if (checkDue) fioRequireCheck(h);
    size_t from = 0;
    int rc = 0;
    for (size_t i = 0; i <= cuts.size() && rc == 0; ++i) {
      size_t to = i < cuts.size() ? cuts[i] : stream.size();
      uint32_t took = 0;
      rc = fioWrite(h, reinterpret_cast<const uint8_t*>(stream.data()) + from,
                    static_cast<uint32_t>(to - from), &took);
      if (rc == 0) {
        EXPECT_EQ(to - from, took);
      }
      from = to;
    }
    int closeRc = fioClose(h);
    return rc != 0 ? rc : closeRc;
  }
  std::vector<sdbVectorEntry> rows_;
  fioStreamEnv env_;
  Attrib file_;
  fileSpec spec_;
};

// A file "hello" without security: main header 5, one contents block.
const std::string kPlain = bytes({0x05,                                            // version 5
                                  0x02, 0, 0, 0, 0, 0, 0, 0, 5,                    // type 2, size 5
                                  'h', 'e', 'l', 'l', 'o'});
// With a 4-byte security descriptor: its type-41 block first.
const std::string kSecured = bytes({0x05,                                           // version 5
                                    0x29, 0, 0, 0, 0, 0, 0, 0, 4,                   // type 41, size 4
                                    0x01, 0x00, 0x04, 0x80,                         // descriptor
                                    0x02, 0, 0, 0, 0, 0, 0, 0, 5,                   // type 2, size 5
                                    'h', 'e', 'l', 'l', 'o'});

// The same as a backup writes them: the check block last, type 98 of size
// 4, the CRC-32 of every byte before its four (worked out apart:
// zlib.crc32 of the stream up to the check's header included).
const std::string kPlainChecked = kPlain + bytes({0x62, 0, 0, 0, 0, 0, 0, 0, 4,  // type 98, size 4
                                                  0x1B, 0x29, 0xB3, 0xD8});
const std::string kSecuredChecked = kSecured + bytes({0x62, 0, 0, 0, 0, 0, 0, 0, 4,  //
                                                      0xB8, 0xC5, 0x4B, 0xA2});

TEST_F(FioStreamTest, SmallFileWithAndWithoutSecurityInExactBytes) {
  S.data[BLOCK_FILE_DATA] = "hello";
  EXPECT_EQ(kPlainChecked, readAll(4096));
  S.data[BLOCK_NT_SECURITY_V2] = bytes({0x01, 0x00, 0x04, 0x80});
  EXPECT_EQ(kSecuredChecked, readAll(4096));
  EXPECT_EQ(kSecuredChecked, readAll(10));

  // The metadata split: the metadata part ends with a type-99 block, the
  // data part starts with its own main header.
  fioStreamInfo info{};
  info.StreamProtocol = 1;
  std::vector<std::string> pieces;
  std::string split = readAll(4096, &info, nullptr, &pieces);
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ(bytes({0x05, 0x29, 0, 0, 0, 0, 0, 0, 0, 4, 0x01, 0x00, 0x04, 0x80,  //
                   0x63, 0, 0, 0, 0, 0, 0, 0, 0}),  // type 99, size 0
            pieces[0]);
  // The check covers both parts.
  EXPECT_EQ(bytes({0x05, 0x02, 0, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o',  //
                   0x62, 0, 0, 0, 0, 0, 0, 0, 4, 0xC3, 0x55, 0x3F, 0x48}),
            pieces[1]);
  EXPECT_EQ(1u, info.MetadataMarker);
  EXPECT_EQ(1u, info.DataMarker);
  EXPECT_EQ(1u, info.bHasData);
  EXPECT_EQ(1u, info.bMetadataEndSeen);
}

TEST_F(FioStreamTest, BuffersTooSmallForTheNextBlockAndEmptyStreams) {
  // Nothing to send: 121 at once, no main header.
  int rc = 0;
  EXPECT_EQ("", readAll(64, nullptr, &rc));
  EXPECT_EQ(121, rc);

  S.data[BLOCK_NT_SECURITY_V2] = std::string(30, 'S');
  S.data[BLOCK_FILE_DATA] = std::string(100, 'D');
  fioHandle* h = open(FIO_OPEN_BACKUP, &file_);
  uint8_t buf[64];
  uint32_t got = 99;
  EXPECT_EQ(0, fioRead(h, buf, 8, &got, nullptr));  // no room for a block header
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0, fioClose(h));

  // Any buffer from 10 bytes on gives the same stream; no call leaves more
  // than 8 bytes unused, no block header is cut.
  const std::string whole = readAll(4096);
  ASSERT_EQ(1u + 9 + 30 + 9 + 100 + 13, whole.size());
  for (uint32_t len = 10; len <= 60; ++len) {
    std::vector<std::string> pieces;
    EXPECT_EQ(whole, readAll(len, nullptr, nullptr, &pieces)) << len;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      EXPECT_LE(len - pieces[i].size(), 8u) << "buffer " << len << " call " << i;
    }
  }
}

TEST_F(FioStreamTest, StreamedBlockShorterThanAnnouncedFailsTheObject) {
  S.data[BLOCK_FILE_DATA] = "short";
  S.announce[BLOCK_FILE_DATA] = 9;  // the object shrank after its size was taken
  fioHandle* h = open(FIO_OPEN_BACKUP, &file_);
  uint8_t buf[64];
  uint32_t got = 0;
  EXPECT_EQ(152, fioRead(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(152, fioRead(h, buf, sizeof buf, &got, nullptr));  // and stays failed
  EXPECT_EQ(0u, got);
  EXPECT_EQ(0, fioClose(h));
  EXPECT_EQ(1, S.closes[BLOCK_FILE_DATA]);
}

TEST_F(FioStreamTest, RestoreTakesPiecesCutAtEveryByte) {
  for (size_t cut = 0; cut <= kSecured.size(); ++cut) {
    S.written.clear();
    ASSERT_EQ(0, writeAll(kSecured, {cut}, &file_)) << cut;
    EXPECT_EQ(bytes({0x01, 0x00, 0x04, 0x80}), S.written[BLOCK_NT_SECURITY_V2]) << cut;
    EXPECT_EQ("hello", S.written[BLOCK_FILE_DATA]) << cut;
  }
  // One byte at a time: the buffered block still reaches its mechanism whole.
  S.writes.clear();
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < kSecured.size(); ++i) everyByte.push_back(i);
  ASSERT_EQ(0, writeAll(kSecured, everyByte, &file_));
  EXPECT_EQ(std::vector<uint32_t>{4}, S.writes[BLOCK_NT_SECURITY_V2]);
}

// A stream with its check restores cut anywhere; one whose any byte
// changed never does, and one of its data bytes changed fails the check:
// the object is then abandoned, not finished.
TEST_F(FioStreamTest, TheCheckIsVerifiedAndEveryChangedByteIsRefused) {
  for (size_t cut = 0; cut <= kSecuredChecked.size(); ++cut) {
    S = Script{};
    ASSERT_EQ(0, writeAll(kSecuredChecked, {cut}, &file_, true)) << cut;
    EXPECT_EQ("hello", S.written[BLOCK_FILE_DATA]) << cut;
    EXPECT_EQ(1, S.objCloses) << cut;
  }
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < kSecuredChecked.size(); ++i) everyByte.push_back(i);
  S = Script{};
  ASSERT_EQ(0, writeAll(kSecuredChecked, everyByte, &file_, true));

  // Offsets 10 to 13 hold the descriptor, 23 to 27 the contents, 37 to 40
  // the check itself.
  const std::vector<size_t> dataBytes = {10, 11, 12, 13, 23, 24, 25, 26, 27, 37, 38, 39, 40};
  for (size_t at = 0; at < kSecuredChecked.size(); ++at) {
    for (int mask : {0x01, 0x80, 0xFF}) {
      S = Script{};
      std::string bad = kSecuredChecked;
      bad[at] = static_cast<char>(bad[at] ^ mask);
      const int rc = writeAll(bad, {at / 2}, &file_, true);
      EXPECT_NE(0, rc) << "byte " << at << " mask " << mask;
      if (std::count(dataBytes.begin(), dataBytes.end(), at) != 0) {
        EXPECT_EQ(RC_CRC_FAILED, rc) << "byte " << at << " mask " << mask;
        EXPECT_EQ(1, S.objAbandons) << "byte " << at;
        EXPECT_EQ(0, S.objCloses) << "byte " << at;
      }
    }
  }
}

// Data stored before the check (no check block) restores as it did,
// unless its header said a check is due; bytes after the check, and a
// check block of another size, are refused.
TEST_F(FioStreamTest, StreamsWithoutTheirCheckAndAroundIt) {
  struct Case {
    const char* what;
    std::string stream;
    bool due;
    int rc;
    bool abandoned;
  };
  const Case cases[] = {
      {"no check, none due", kSecured, false, 0, false},
      {"no check, one due", kSecured, true, RC_CRC_FAILED, true},
      {"checked, none due", kSecuredChecked, false, 0, false},
      {"an empty stream needs none", "", true, 0, false},
      {"a byte after the check", kPlainChecked + "x", true, RC_CRC_FAILED, true},
      {"an end block after the check", kPlainChecked + bytes({0, 0, 0, 0, 0, 0, 0, 0, 0}), true,
       RC_CRC_FAILED, true},
      {"a check of 5 bytes", kPlain + bytes({0x62, 0, 0, 0, 0, 0, 0, 0, 5, 0x1B, 0x29, 0xB3, 0xD8, 0}),
       false, RC_CRC_FAILED, true},
      {"a check cut short", kPlainChecked.substr(0, kPlainChecked.size() - 1), true, 152, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S = Script{};
    Attrib a = file_;
    a.fileSize = c.stream.empty() ? 0 : 5;
    EXPECT_EQ(c.rc, writeAll(c.stream, {}, &a, c.due));
    EXPECT_EQ(c.abandoned ? 1 : 0, S.objAbandons);
  }
}

// The check covers the stream as the backup's reads gave it: both parts
// of a split stream, on one handle; not the data sender's 10-byte header
// before a data part, but the main header behind it. A rewound stream
// starts its check again.
TEST_F(FioStreamTest, TheCheckOfSplitStreamsRewindsAndTheDataHeader) {
  const std::string meta = bytes({0x05, 0x29, 0, 0, 0, 0, 0, 0, 0, 4, 0x01, 0x00, 0x04, 0x80,  //
                                  0x63, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string data = bytes({0x05, 0x02, 0, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o',  //
                                  0x62, 0, 0, 0, 0, 0, 0, 0, 4, 0xC3, 0x55, 0x3F, 0x48});
  Attrib a = file_;
  a.fileSize = 5;
  fioHandle* h = open(FIO_OPEN_RESTORE_REPLACE, &a);
  fioRequireCheck(h);
  uint32_t took = 0;
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>(meta.data()), meta.size(), &took));
  ASSERT_EQ(0, fioOpenWith(&env_, &spec_, &a, FIO_OPEN_RESTORE_REPLACE, 0, &h));
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &took));
  EXPECT_EQ(0, fioClose(h));
  EXPECT_EQ("hello", S.written[BLOCK_FILE_DATA]);

  const std::string header = bytes({0x80, 3, 0, 0, 34, 1, 0, 0, 0, 0});
  const std::string withHeader = meta + header + data;
  for (size_t cut = 0; cut <= withHeader.size(); ++cut) {
    S = Script{};
    ASSERT_EQ(0, writeAll(withHeader, {cut}, &a, true)) << cut;
    EXPECT_EQ("hello", S.written[BLOCK_FILE_DATA]) << cut;
  }
  // A changed byte of the data sender's header is not the check's.
  std::string otherHeader = withHeader;
  otherHeader[meta.size() + 9] = 0x55;
  S = Script{};
  EXPECT_EQ(0, writeAll(otherHeader, {}, &a, true));

  S.data[BLOCK_FILE_DATA] = "hello";
  fioHandle* b = open(FIO_OPEN_BACKUP, &file_);
  uint8_t buf[64];
  uint32_t got = 0;
  ASSERT_EQ(0, fioRead(b, buf, 12, &got, nullptr));
  ASSERT_EQ(0, fioRewind(b));
  ASSERT_EQ(0, fioRead(b, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(kPlainChecked, std::string(reinterpret_cast<char*>(buf), got));
  EXPECT_EQ(121, fioRead(b, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(0, fioClose(b));
}

TEST_F(FioStreamTest, MalformedStreamsAreRefusedWithTheirCodes) {
  struct Case {
    const char* what;
    std::string stream;
    int rc;
  };
  const Case cases[] = {
      {"version 6", bytes({6, 2, 0, 0, 0, 0, 0, 0, 0, 0}), 150},
      {"version 0", bytes({0}), 150},
      {"unknown block type", bytes({5, 7, 0, 0, 0, 0, 0, 0, 0, 1, 'x'}), 150},
      {"block type 1", bytes({5, 1, 0, 0, 0, 0, 0, 0, 0, 0}), 150},
      {"bytes after the end block", bytes({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'x'}), 131},
      {"data header in version 3", bytes({3, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5}), 150},
      {"data part of version 9", bytes({5, 0x80, 1, 0, 0, 0, 0, 0, 0, 0, 0, 9}), 150},
      {"security block of 4 GiB",
       bytes({5, 0x29, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 3}), 150},
      {"truncated contents block", bytes({5, 2, 0, 0, 0, 0, 0, 0, 0, 9, 'a', 'b'}), 152},
      {"truncated buffered block", bytes({5, 0x29, 0, 0, 0, 0, 0, 0, 0, 4, 1, 2}), 152},
      {"truncated block header", bytes({5, 2, 0, 0, 0}), 152},
      {"truncated data header", bytes({5, 0x80, 1, 0}), 152},
  };
  for (const Case& c : cases) {
    S = Script{};
    EXPECT_EQ(c.rc, writeAll(c.stream, {}, &file_)) << c.what;
    EXPECT_EQ(1, S.objCloses) << c.what;  // the object is still finished
  }
  // Bytes after the end block in a later call.
  fioHandle* h = open(FIO_OPEN_RESTORE_REPLACE, &file_);
  const std::string eof = bytes({5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  uint32_t took = 0;
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>(eof.data()), eof.size(), &took));
  EXPECT_EQ(131, fioWrite(h, reinterpret_cast<const uint8_t*>("x"), 1, &took));
  fioClose(h);
  // A mechanism's failure is passed up unchanged and stays.
  S = Script{};
  S.writeRc[BLOCK_FILE_DATA] = 111;
  EXPECT_EQ(111, writeAll(kPlain, {}, &file_));
}

// A stream that ends before the contents of a file whose record gives it
// a size: the object is abandoned with 152 and no empty file is made for
// it. Streams without contents stay right for objects that have none.
TEST_F(FioStreamTest, StreamEndingBeforeTheContentsOfAFileWithData) {
  const std::string securityOnly = bytes({0x05, 0x29, 0, 0, 0, 0, 0, 0, 0, 4, 0x01, 0x00, 0x04, 0x80});
  const std::string withEnd = securityOnly + bytes({0x00, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string metadataEnd = securityOnly + bytes({0x63, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::string sparseFirst = bytes({0x05, 0x1D, 0, 0, 0, 0, 0, 0, 0, 2, 'r', 'r'});
  const std::string reparse = bytes({0x05, 0x1E, 0, 0, 0, 0, 0, 0, 0, 2, 'p', 'p'});
  const std::string rawEfs = bytes({0x05, 0x24, 0, 0, 0, 0, 0, 0, 0, 3, 'e', 'f', 's'});
  const std::string backupForm = bytes({0x05, 0x1F, 0, 0, 0, 0, 0, 0, 0, 2, 'b', 'f'});
  struct Case {
    const char* what;
    uint64_t size;
    uint32_t attributes;
    std::string stream;
    int rc;
    bool abandoned;
    int contentsOpens;  // its block's, or the empty file's before another block
  };
  const Case cases[] = {
      {"cut after the security block", 100000, 0, securityOnly, 152, true, 0},
      {"security and the end block", 100000, 0, withEnd, 152, true, 0},
      {"only the metadata part", 100000, 0, metadataEnd, 152, true, 0},
      {"only the main header", 100000, 0, bytes({0x05}), 152, true, 0},
      {"nothing at all", 100000, 0, "", 152, true, 0},
      {"sparse ranges, no contents", 100000, 0, sparseFirst, 152, true, 1},
      {"contents block", 5, 0, kSecured, 0, false, 1},
      {"raw encrypted contents", 3, 0, rawEfs, 0, false, 1},
      {"backup-stream form", 2, 0, backupForm, 0, false, 1},
      {"a reparse point's file", 100000, FILE_ATTR_REPARSE, reparse, 0, false, 1},
      {"size 0, security only", 0, 0, securityOnly, 0, false, 0},
      {"size 0, nothing at all", 0, 0, "", 0, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S = Script{};
    Attrib a = file_;
    a.fileSize = c.size;
    a.dep.dwFileAttributes = c.attributes;
    EXPECT_EQ(c.rc, writeAll(c.stream, {}, &a));
    EXPECT_EQ(c.abandoned ? 1 : 0, S.objAbandons);
    EXPECT_EQ(c.abandoned ? 0 : 1, S.objCloses);
    EXPECT_EQ(c.contentsOpens, S.opens[BLOCK_FILE_DATA]);
  }

  // The contents in a data part of their own, after the metadata part.
  S = Script{};
  Attrib a = file_;
  a.fileSize = 5;
  fioHandle* h = open(FIO_OPEN_RESTORE_REPLACE, &a);
  uint32_t took = 0;
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>(metadataEnd.data()),
                        static_cast<uint32_t>(metadataEnd.size()), &took));
  ASSERT_EQ(0, fioOpenWith(&env_, &spec_, &a, FIO_OPEN_RESTORE_REPLACE, 0, &h));
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>(kPlain.data()),
                        static_cast<uint32_t>(kPlain.size()), &took));
  EXPECT_EQ(0, fioClose(h));
  EXPECT_EQ("hello", S.written[BLOCK_FILE_DATA]);
  EXPECT_EQ(0, S.objAbandons);

  // A partial file restore is all contents.
  S = Script{};
  h = open(FIO_OPEN_RESTORE_REPLACE, &a);
  fioPrepareForPFR(h, 5, 0);
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>("hello"), 5, &took));
  EXPECT_EQ(0, fioClose(h));
  EXPECT_EQ(0, S.objAbandons);
}

TEST_F(FioStreamTest, OlderVersionsDataHeaderAndBlockDispatch) {
  // Version 1: 5-byte block headers.
  ASSERT_EQ(0, writeAll(bytes({1, 2, 0, 0, 0, 3, 'a', 'b', 'c'}), {3}, &file_));
  EXPECT_EQ("abc", S.written[BLOCK_FILE_DATA]);

  // Version 5 with the data sender's header before the data part.
  S = Script{};
  const std::string withHeader =
      bytes({5, 0x80, 1, 0, 0, 34, 0, 0x12, 0x34, 0x56, 0x78, 5,  // data header, main header 5
             2, 0, 0, 0, 0, 0, 0, 0, 2, 'o', 'k'});
  for (size_t cut = 0; cut <= withHeader.size(); ++cut) {
    S = Script{};
    ASSERT_EQ(0, writeAll(withHeader, {cut}, &file_)) << cut;
    EXPECT_EQ("ok", S.written[BLOCK_FILE_DATA]) << cut;
  }

  // Blocks in any order; consecutive blocks of a type go to one open
  // mechanism, another type closes it first.
  S = Script{};
  const std::string mixed = bytes({5, 2, 0, 0, 0, 0, 0, 0, 0, 1, 'a',     //
                                   2, 0, 0, 0, 0, 0, 0, 0, 1, 'b',        //
                                   0x29, 0, 0, 0, 0, 0, 0, 0, 1, 'S',     //
                                   0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 'L',     //
                                   0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(0, writeAll(mixed, {}, &file_));
  EXPECT_EQ("ab", S.written[BLOCK_FILE_DATA]);
  EXPECT_EQ(1, S.opens[BLOCK_FILE_DATA]);
  EXPECT_EQ(1, S.closes[BLOCK_FILE_DATA]);
  EXPECT_EQ((std::vector<uint8_t>{2, 41, 42}), S.order);

  // A file whose first block is not its contents is created first.
  S = Script{};
  ASSERT_EQ(0, writeAll(bytes({5, 0x1D, 0, 0, 0, 0, 0, 0, 0, 1, 'R'}), {}, &file_));
  EXPECT_EQ((std::vector<uint8_t>{2, 29}), S.order);
  // An object without blocks is created at close.
  S = Script{};
  ASSERT_EQ(0, writeAll(bytes({5}), {}, &file_));
  EXPECT_EQ((std::vector<uint8_t>{2}), S.order);

  // A directory-database object takes every block as its contents.
  S = Script{};
  spec_.systemObjectType = FM_SYSOBJ_NTDS;
  ASSERT_EQ(0, writeAll(bytes({5, 0x21, 0, 0, 0, 0, 0, 0, 0, 2, 'd', 'b'}), {}, &file_));
  EXPECT_EQ("db", S.written[BLOCK_FILE_DATA]);
}

TEST_F(FioStreamTest, PartialFileRestoreTakesExactlyTheRawSize) {
  fioHandle* h = open(FIO_OPEN_RESTORE_REPLACE, &file_);
  fioPrepareForPFR(h, 6, 0);
  uint32_t took = 0;
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>("raw"), 3, &took));
  ASSERT_EQ(0, fioWrite(h, reinterpret_cast<const uint8_t*>("abc"), 3, &took));
  EXPECT_EQ("rawabc", S.written[BLOCK_FILE_DATA]);
  EXPECT_EQ(131, fioWrite(h, reinterpret_cast<const uint8_t*>("!"), 1, &took));
  fioClose(h);
}

TEST_F(FioStreamTest, WrongDirectionBadHandleAndMarkers) {
  fioHandle* b = open(FIO_OPEN_BACKUP, &file_);
  fioHandle* r = open(FIO_OPEN_RESTORE_REPLACE, &file_);
  uint8_t buf[16];
  uint32_t n = 0;
  EXPECT_EQ(106, fioWrite(b, buf, 1, &n));
  EXPECT_EQ(106, fioRead(r, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(110, fioWrite(nullptr, buf, 1, &n));
  // fioOpen on an existing handle only resets its markers.
  fioHandle* same = r;
  buf[0] = 5;
  ASSERT_EQ(0, fioWrite(r, buf, 1, &n));
  EXPECT_TRUE(r->flags & FIOH_MAIN_HEADER);
  EXPECT_EQ(0, fioOpenWith(&env_, &spec_, &file_, FIO_OPEN_RESTORE_REPLACE, 0, &same));
  EXPECT_EQ(r, same);
  EXPECT_FALSE(r->flags & FIOH_MAIN_HEADER);
  EXPECT_EQ(2, S.objOpens);  // only the two opens above made objects
  EXPECT_EQ(0, fioClose(b));
  EXPECT_EQ(0, fioClose(r));
}

// What fioRead gives, fioWrite takes back in random pieces.
TEST_F(FioStreamTest, ReadThenWriteInRandomPiecesGivesTheSameBlocks) {
  std::mt19937 rng(25);
  std::string big(700000, '\0');
  for (char& c : big) c = static_cast<char>(rng());
  S.data[BLOCK_NT_SECURITY_V2] = big.substr(0, 300);
  S.data[BLOCK_HARD_LINKS] = big.substr(0, 270000);  // more than one gather buffer
  S.data[BLOCK_FILE_DATA] = big;
  S.data[BLOCK_NAMED_STREAMS] = big.substr(5, 1000);
  const std::string stream = readAll(32768);
  for (int round = 0; round < 5; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      at += 1 + rng() % (round == 0 ? 7 : 70000);
      if (at >= stream.size()) break;
      cuts.push_back(at);
    }
    S.written.clear();
    ASSERT_EQ(0, writeAll(stream, cuts, &file_));
    for (uint8_t t : {BLOCK_NT_SECURITY_V2, BLOCK_HARD_LINKS, BLOCK_FILE_DATA, BLOCK_NAMED_STREAMS}) {
      EXPECT_EQ(S.data[t], S.written[t]) << int(t);
    }
  }
}

TEST_F(FioStreamTest, RewindStartsTheStreamAgain) {
  S.data[BLOCK_NT_SECURITY_V2] = "SD";
  S.data[BLOCK_FILE_DATA] = std::string(50, 'x');
  const std::string whole = readAll(4096);
  fioHandle* h = open(FIO_OPEN_BACKUP, &file_);
  uint8_t buf[4096];
  uint32_t got = 0;
  ASSERT_EQ(0, fioRead(h, buf, 30, &got, nullptr));
  EXPECT_EQ(0, fioRewind(h));
  EXPECT_EQ(3, S.objOpens);  // readAll, the open, and the rewind's open again
  ASSERT_EQ(0, fioRead(h, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(whole, std::string(reinterpret_cast<char*>(buf), got));
  EXPECT_EQ(0, fioClose(h));
  EXPECT_EQ(110, fioRewind(nullptr));
}

TEST_F(FioStreamTest, OpenChecksOfEachOpenType) {
  struct Case {
    uint16_t type;
    int access;  // what the check answers
    int rc;      // fioOpen's result
  };
  const Case cases[] = {
      {FIO_OPEN_BACKUP, 106, 106},          {FIO_OPEN_RESTORE_REPLACE, 106, 106},
      {FIO_OPEN_RESTORE_REPLACE, 907, 106}, {FIO_OPEN_RESTORE_REPLACE, 933, 933},
      {FIO_OPEN_RESTORE_REPLACE, 104, 0},   {FIO_OPEN_RESTORE_NEW, 0, 108},
      {FIO_OPEN_RESTORE_NEW, 104, 0},       {FIO_OPEN_FORCED, 933, 933},
      {FIO_OPEN_FORCED, 0, 0},
  };
  for (const Case& c : cases) {
    accessRc = c.access;
    fioHandle* h = nullptr;
    EXPECT_EQ(c.rc, fioOpenWith(&env_, &spec_, &file_, c.type, 0, &h)) << c.type << " " << c.access;
    EXPECT_EQ(c.rc == 0, h != nullptr);
    if (h != nullptr) fioClose(h);
  }
}

TEST(SdbVector, RowOrderAndLookUp) {
  std::vector<uint32_t> order;
  for (size_t i = 0; i < sdbVectorCount; ++i) order.push_back(sdbVector[i].blockType);
  EXPECT_EQ((std::vector<uint32_t>{34, 26, 40, 41, 14, 30, 29, 19, 20, 21, 22, 23, 33, 37, 42, 99,
                                   2, 36, 31, 32, 0, 1}),
            order);
  EXPECT_EQ(16, sdbFindRow(sdbVector, sdbVectorCount, BLOCK_FILE_DATA));
  EXPECT_EQ(20, sdbFindRow(sdbVector, sdbVectorCount, BLOCK_EOF));
  EXPECT_EQ(-1, sdbFindRow(sdbVector, sdbVectorCount, BLOCK_LOOKUP_END));
  EXPECT_EQ(-1, sdbFindRow(sdbVector, sdbVectorCount, 0x80));
}

// The rows whose mechanisms are not built (the directory database and the
// certificate services) answer the not-built code to every call, for backup
// and for restore, and never leave a handle behind.
TEST(SdbVector, UnbuiltMechanismsNeverAnswerSuccess) {
  for (uint32_t type : {uint32_t{BLOCK_NTDS}, uint32_t{BLOCK_CERTSRV}}) {
    const int at = sdbFindRow(sdbVector, sdbVectorCount, type);
    ASSERT_GE(at, 0) << type;
    const sdbVectorEntry& row = sdbVector[at];
    for (uint16_t openType : {FIO_OPEN_BACKUP, FIO_OPEN_BACKUP_READONLY, FIO_OPEN_RESTORE_REPLACE,
                              FIO_OPEN_RESTORE_NEW}) {
      Attrib a{};
      uint64_t size = 7;
      void* mech = &size;
      EXPECT_EQ(row.open(nullptr, &a, openType, &size, &mech, nullptr), RC_NOT_BUILT) << type;
      EXPECT_EQ(mech, nullptr);
      EXPECT_EQ(size, 0u);
    }
    uint8_t buf[4];
    uint32_t got = 9;
    ASSERT_NE(row.read, nullptr);
    EXPECT_EQ(row.read(nullptr, buf, sizeof buf, &got), RC_NOT_BUILT) << type;
    EXPECT_EQ(got, 0u);
    ASSERT_NE(row.close, nullptr);
    EXPECT_EQ(row.close(nullptr), RC_NOT_BUILT) << type;
  }
}

}  // namespace

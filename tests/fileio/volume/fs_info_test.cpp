#include "fileio/volume/fs_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/util/rc.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The version-4 record of drive letter 'D' (0x44), file-system type 27,
// client type 1, base snapshot "snap1" taken at 0x0000000100000002 with
// flag 7, worked out field by field.
Bytes v4Fixture() {
  Bytes b(282, 0x00);
  for (int i = 0; i < 7; ++i) b[i] = 0x44;  // 0-6 LastIncremental: the marker
  b[7] = 0x44;                             // lastFSLetter 'D'
  b[8] = 0x04;                             // version 4
  b[9] = 0x16;                             // osType 22
  b[10] = 0x1B;                            // fsType 27
  b[11] = 0x01;                            // cliType 1
  // 12-15 reserved, zero
  b[16] = 0x01;                            // psFSInfoVersion 1
  const char name[] = {'s', 'n', 'a', 'p', '1'};
  std::memcpy(&b[17], name, 5);            // BaseSnapshotName, then zeros
  b[273] = 0x02;                           // time stamp low half, LSB first
  b[277] = 0x01;                           // time stamp high half, LSB first
  b[281] = 0x07;                           // flag
  return b;
}

TEST(FsInfo, BuildsTheVersionFourRecordByteForByte) {
  Bytes out(282, 0xEE);
  ASSERT_EQ(fsSetFSInfo(out.data(), 'D', 27, 1, u"snap1", 2, 1, 7), 0);
  EXPECT_EQ(out, v4Fixture());
}

TEST(FsInfo, ClientTypeFourWritesSixteenBytesOfVersionThree) {
  Bytes out(282, 0xEE);
  ASSERT_EQ(fsSetFSInfo(out.data(), 'C', 20, 4, u"ignored", 9, 9, 9), 0);
  const Bytes head = {0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,  // marker
                      0x43,                                      // 'C'
                      0x03,                                      // version 3
                      0x16,                                      // osType 22
                      0x14,                                      // fsType 20
                      0x04,                                      // cliType 4
                      0x00, 0x00, 0x00, 0x00};                   // reserved
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), head);
  // Bytes 16 on stay as they were.
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(266, 0xEE));
}

// Byte 12, reserved before, says how the file space's names are stored:
// 1 as its file system spells them; records without the marker, and those
// of earlier clients (0 there), upper-cased.
TEST(FsInfo, TheNameCaseByte) {
  Bytes out = v4Fixture();
  fsSetFSInfoNameCase(out.data(), 1);
  Bytes expected = v4Fixture();
  expected[12] = 0x01;
  EXPECT_EQ(out, expected);
  EXPECT_EQ(fsInfoNameCase(out.data(), out.size()), FSINFO_NAMES_AS_SPELLED);
  EXPECT_EQ(fsInfoNameCase(out.data(), 13), FSINFO_NAMES_AS_SPELLED);
  EXPECT_EQ(fsInfoNameCase(out.data(), 12), 0) << "too short to hold it";
  EXPECT_EQ(fsInfoNameCase(v4Fixture().data(), 282), 0) << "an earlier client's record";
  out[0] = 0x00;
  EXPECT_EQ(fsInfoNameCase(out.data(), out.size()), 0) << "no marker";
  EXPECT_EQ(fsInfoNameCase(nullptr, 0), 0);
  fsInfo in{};
  ASSERT_EQ(fsGetFSInfo(&in, expected.data(), expected.size()), 0);
  EXPECT_EQ(in.nameCase, FSINFO_NAMES_AS_SPELLED);
  fsFreeFSInfo(&in);
  fsSetFSInfoNameCase(expected.data(), 0);
  EXPECT_EQ(expected, v4Fixture());
}

TEST(FsInfo, EmptyAndOverlongSnapshotNames) {
  Bytes out(282, 0xEE);
  ASSERT_EQ(fsSetFSInfo(out.data(), 'C', 27, 1, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(out[16], 1);
  EXPECT_EQ(Bytes(out.begin() + 17, out.end()), Bytes(265, 0x00));
  // 300 characters of which the last are two-byte in UTF-8: the text is cut
  // at 255 bytes or fewer, on a character boundary, and stays terminated.
  std::u16string longName(254, u'a');
  longName += u"\u00e9\u00e9\u00e9";
  ASSERT_EQ(fsSetFSInfo(out.data(), 'C', 27, 1, longName.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(out[17 + 253], 'a');
  EXPECT_EQ(out[17 + 254], 0x00);  // the first 'é' would not fit whole
  EXPECT_EQ(out[17 + 255], 0x00);  // terminator of the field
}

TEST(FsInfo, ReadsRecordsOfEveryLength) {
  const Bytes v4 = v4Fixture();
  fsInfo info{};
  ASSERT_EQ(fsGetFSInfo(&info, v4.data(), v4.size()), 0);
  EXPECT_EQ(info.lastFSLetter, 'D');
  EXPECT_EQ(info.version, 4);
  EXPECT_EQ(info.osType, 22);
  EXPECT_EQ(info.fsType, 27);
  EXPECT_EQ(info.cliType, 1);
  ASSERT_NE(info.ext, nullptr);
  EXPECT_EQ(Bytes(info.ext, info.ext + 266), Bytes(v4.begin() + 16, v4.end()));
  qsChar name[64] = {0};
  uint32_t lo = 0, hi = 0;
  uint8_t flag = 0;
  ASSERT_EQ(psGetBaseSnapShotInfo(&info, name, 64, &lo, &hi, &flag), 0);
  EXPECT_EQ(std::u16string(name), u"snap1");
  EXPECT_EQ(lo, 2u);
  EXPECT_EQ(hi, 1u);
  EXPECT_EQ(flag, 7);
  fsFreeFSInfo(&info);
  EXPECT_EQ(info.ext, nullptr);

  // A version-4 record cut short, a 16-byte one and a 5-byte one: the
  // extension stays zero, missing head bytes read as zero, nothing beyond
  // the bytes received is read.
  for (size_t len : {281u, 16u, 5u, 0u}) {
    Bytes cut(v4.begin(), v4.begin() + len);
    fsInfo s{};
    ASSERT_EQ(fsGetFSInfo(&s, len ? cut.data() : nullptr, len), 0) << len;
    ASSERT_NE(s.ext, nullptr);
    EXPECT_EQ(Bytes(s.ext, s.ext + 266), Bytes(266, 0)) << len;
    EXPECT_EQ(s.version, len > 8 ? 4 : 0) << len;
    qsChar n[8] = {u'x', 0};
    ASSERT_EQ(psGetBaseSnapShotInfo(&s, n, 8, &lo, &hi, &flag), 0);
    EXPECT_EQ(n[0], u'x') << len;  // outputs unchanged
    fsFreeFSInfo(&s);
  }

  // A name field without its terminator is read to the field's end only.
  Bytes noTerm = v4;
  std::memset(&noTerm[17], 'z', 256);
  fsInfo t{};
  ASSERT_EQ(fsGetFSInfo(&t, noTerm.data(), noTerm.size()), 0);
  qsChar longOut[300];
  ASSERT_EQ(psGetBaseSnapShotInfo(&t, longOut, 300, &lo, &hi, &flag), 0);
  EXPECT_EQ(std::u16string(longOut), std::u16string(255, u'z'));
  fsFreeFSInfo(&t);
}

TEST(FsInfo, SetBaseSnapshotOnlyFromVersionFour) {
  fsInfo info{};
  info.version = 3;
  ASSERT_EQ(psSetBaseSnapshotInfo(&info, u"s", 1, 2, 3), 0);
  EXPECT_EQ(info.ext, nullptr);
  info.version = 4;
  ASSERT_EQ(psSetBaseSnapshotInfo(&info, u"snap1", 2, 1, 7), 0);
  ASSERT_NE(info.ext, nullptr);
  const Bytes v4 = v4Fixture();
  EXPECT_EQ(Bytes(info.ext, info.ext + 266), Bytes(v4.begin() + 16, v4.end()));
  fsFreeFSInfo(&info);
}

}  // namespace

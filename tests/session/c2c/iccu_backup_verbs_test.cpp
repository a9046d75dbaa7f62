// The remote backup verbs against hand-worked bytes: diBackup from empty,
// minimal and full requests, diBackupResp and diStatsNew with their
// limits (texts over their destination, more than eight mini status
// entries, fields beyond the verb).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "c2c_bytes.h"
#include "session/c2c/iccu_backup_verbs.h"

namespace {

using namespace c2ctest;

// This bare request is the base for the tests below: text bytes start at 186, right after the
// fixed part, and descriptor offsets count from there.
TEST(IccuBackupVerbs, EmptyRequestIsTheBareFixedPart) {
  C2CBackupRequest q{};
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackDiBackup(buf.data(), &q), 0);
  // 186 bytes: header with total 0xBA, verbVersion 0, everything else zero.
  EXPECT_EQ(first(buf, 186), extVerb(0x12500, 186, 186)) << dump(first(buf, 186));
  EXPECT_EQ(iccuPackDiBackup(nullptr, &q), 113);
}

// An empty string packs like an unset one, so fs takes no text bytes. The 64-bit parentGroupId
// goes out as two big-endian halves, high one first: (5 << 32) | 7 becomes 5 at byte 113 and 7 at
// byte 117.
TEST(IccuBackupVerbs, NodeOnlyAndGroupIdHalves) {
  C2CBackupRequest q{};
  q.node = u"AB";
  q.fs = u"";  // empty: not sent
  q.parentGroupId = (uint64_t{5} << 32) | 7;
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackDiBackup(buf.data(), &q), 0);
  Bytes want = extVerb(0x12500, 186, 190);
  put(want, 16, {0x00, 0x00, 0x00, 0x04});  // node (0, 4)
  put(want, 113, {0x00, 0x00, 0x00, 0x05});  // parentGroupIdHi
  put(want, 117, {0x00, 0x00, 0x00, 0x07});  // parentGroupIdLo
  put(want, 186, {0x00, 0x41, 0x00, 0x42});
  EXPECT_EQ(first(buf, 190), want) << dump(first(buf, 190));
}

// Sets fields across the whole fixed part, several with values that show their width and byte
// order. A descriptor is (offset, length) in bytes, and its offset is the sum of the text lengths
// before it: N takes 2, so hl starts at 2, and its 4 bytes put ll at 6.
TEST(IccuBackupVerbs, FullRequestWithVssPart) {
  C2CBackupVssPart vss{};
  vss.request = u"r";
  vss.providerId = u"p";
  vss.vssBackupType = 0x102;  // the low byte goes out
  vss.isPartialFileSupport = 1;
  vss.backupDestination = 2;
  vss.isBackupPreview = 1;
  C2CBackupRequest q{};
  q.confirms = 0x0A0B;
  q.node = u"N";
  q.hl = u"\\d";
  q.ll = u"\\f";
  q.backupType = 3;
  q.fullyWildcarded = 1;
  q.solveSparseTree = 1;
  q.archDescription = u"x";
  q.deleteAfterArchive = 1;
  q.skipNTSecurity = 1;
  q.incrSpeed = 4;
  q.tapePrompt = 1;
  q.overrideInclExclList = u"i";
  q.backHives = 0x01020304;
  q.backupRegistry = 1;
  q.objectType = 0x0A0B0C0D;
  q.archSymLink = 1;
  q.txnFilesOnly = 1;
  q.driveLetter = u"C";
  q.yulType = 9;                // never sent
  q.yulInstanceName = u"yul";   // never sent
  q.nlsMsgId = 0x11223344;
  q.bumpSpecsCount = 2;
  q.actionType = 6;
  q.virtualHL = u"v";
  q.isRemoteNode = 1;
  q.remoteNodeLlAddress = u"a";
  q.isUseVSS = 1;
  q.vssPart = &vss;
  q.localMC = u"M";
  q.vssBitMap = 0xF0E0D0C0;
  Bytes buf = verbBuffer();
  ASSERT_EQ(iccuPackDiBackup(buf.data(), &q), 0);

  // The 26 text bytes are nine single characters and two pairs: 9 x 2 + 2 x 4. Bytes not put below
  // are expected to be zero.
  Bytes want = extVerb(0x12500, 186, 186 + 26);
  put(want, 14, {0x0A, 0x0B});              // confirms
  put(want, 16, {0x00, 0x00, 0x00, 0x02});  // node (0, 2)
  // fs not sent: (0, 0)
  put(want, 24, {0x00, 0x02, 0x00, 0x04});  // hl (2, 4)
  put(want, 28, {0x00, 0x06, 0x00, 0x04});  // ll (6, 4)
  put(want, 32, {0x03, 0x01, 0, 0, 0, 0, 0, 0, 0x01});  // backupType .. solveSparseTree
  put(want, 41, {0x00, 0x0A, 0x00, 0x02});  // archDescription (10, 2)
  put(want, 45, {0x01, 0, 0, 0, 0, 0, 0x01, 0x04, 0x01});  // deleteAfterArchive .. tapePrompt
  put(want, 54, {0x00, 0x0C, 0x00, 0x02});  // overrideInclExclList (12, 2)
  put(want, 58, {0x01, 0x02, 0x03, 0x04});  // backHives
  put(want, 62, {0x01});                    // backupRegistry
  put(want, 63, {0x0A, 0x0B, 0x0C, 0x0D});  // objectType
  put(want, 67, {0x01, 0, 0, 0, 0x01});     // archSymLink .. txnFilesOnly
  put(want, 76, {0x00, 0x0E, 0x00, 0x02});  // driveLetter (14, 2)
  // 80 yulType and 84 yulInstanceName stay 0.
  put(want, 88, {0x11, 0x22, 0x33, 0x44});  // nlsMsgId
  put(want, 92, {0x02});                    // bumpSpecsCount
  put(want, 93, {0x00, 0x00, 0x00, 0x06});  // actionType
  put(want, 109, {0x00, 0x10, 0x00, 0x02});  // virtualHL (16, 2)
  put(want, 121, {0x01});                    // isRemoteNode
  put(want, 130, {0x00, 0x12, 0x00, 0x02});  // remoteNodeLlAddress (18, 2)
  put(want, 134, {0x00, 0x14, 0x00, 0x02});  // request (20, 2)
  // Bytes 138 to 141 stay zero and add no text, so providerId follows request directly: 20 + 2 =
  // 22.
  put(want, 142, {0x00, 0x16, 0x00, 0x02});  // providerId (22, 2)
  put(want, 146, {0x02, 0x01, 0x02, 0x01, 0x01});  // VSS bytes, isUseVSS
  put(want, 155, {0x00, 0x18, 0x00, 0x02});  // localMC (24, 2)
  put(want, 159, {0xF0, 0xE0, 0xD0, 0xC0});  // vssBitMap
  // Texts lie in the order of their descriptors in the fixed part, with no terminators between
  // them, so r and p come before localMC.
  put(want, 186, {0x00, 0x4E,                            // N
                  0x00, 0x5C, 0x00, 0x64,                // \d
                  0x00, 0x5C, 0x00, 0x66,                // \f
                  0x00, 0x78, 0x00, 0x69, 0x00, 0x43,    // x i C
                  0x00, 0x76, 0x00, 0x61,                // v a
                  0x00, 0x72, 0x00, 0x70, 0x00, 0x4D});  // r p M
  EXPECT_EQ(first(buf, want.size()), want) << dump(first(buf, want.size()));
}

// Descriptor offsets and lengths are two bytes wide and reach 65,535 at most. The fifth text would
// start at 64,000 and end at 80,000. This refusal is 119, distinct from the 113 for a null buffer.
TEST(IccuBackupVerbs, RequestWhoseTextsPassTheDescriptorRangeIsRefused) {
  std::u16string big(8000, u'x');
  C2CBackupRequest q{};
  q.node = q.fs = q.hl = q.ll = q.archDescription = big.c_str();  // 5 x 16,000 bytes
  Bytes buf = verbBuffer();
  EXPECT_EQ(iccuPackDiBackup(buf.data(), &q), 119);
  // Three texts of 16,000 bytes pack into the same buffer, so the refusal came from the sum and
  // not from any single text.
  q.ll = q.archDescription = nullptr;  // 48,000 bytes fit
  EXPECT_EQ(iccuPackDiBackup(buf.data(), &q), 0);
}

// Builds a valid diBackupResp: 66 fixed bytes, then 18 text bytes that the descriptors address
// from byte 66 on. errMsgId claims 0x70 bytes from offset 18, the very end of the text, and the
// reply must still unpack, as the caller receives no such field.
Bytes backupResp() {
  Bytes v = extVerb(0x12600, 66, 0);
  put(v, 12, {0x00, 0x01});
  put(v, 14, {0x00, 0x00, 0x00, 0x04});  // fs (0, 4) "FS"
  put(v, 18, {0x00, 0x04, 0x00, 0x08});  // hl (4, 8) "\dir"
  put(v, 22, {0x00, 0x0C, 0x00, 0x04});  // ll (12, 4) "\f"
  put(v, 26, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02});  // fileSize
  put(v, 34, {0x01, 0x10, 0xE1, 0x03});  // type, resultCode 4321, msgType
  put(v, 38, {0x00, 0x10, 0x00, 0x02});  // reopenTime (16, 2) "9"
  put(v, 42, {0x00, 0x12, 0x00, 0x70});  // errMsgId: beyond the verb, never read
  append(v, B({0x00, 0x46, 0x00, 0x53, 0x00, 0x5C, 0x00, 0x64, 0x00, 0x69, 0x00, 0x72, 0x00, 0x5C,
               0x00, 0x66, 0x00, 0x39}));
  return v;
}

// Holds the outputs of one unpack call. The sizes passed are in characters and include the
// terminator: ll[513] takes 512 characters and refuses 513. fs starts as "k", so reading back "FS"
// shows that it was overwritten.
struct BackupRespOut {
  qsChar fs[1025] = {u'k', 0}, hl[8193] = {}, ll[513] = {}, reopen[8959] = {};
  uint64_t size = 0;
  uint8_t type = 0, msgType = 0;
  uint16_t rc = 0;
  int unpack(const Bytes& v) {
    return iccuUnpackDiBackupResp(v.data(), fs, 1025, hl, 8193, ll, 513, &size, &type, &rc,
                                  &msgType, reopen, 8959);
  }
};

TEST(IccuBackupVerbs, BackupResp) {
  auto o = std::make_unique<BackupRespOut>();
  ASSERT_EQ(o->unpack(backupResp()), 0);
  EXPECT_EQ(std::u16string(o->fs), u"FS");
  EXPECT_EQ(std::u16string(o->hl), u"\\dir");
  EXPECT_EQ(std::u16string(o->ll), u"\\f");
  EXPECT_EQ(o->size, 0x100000002u);
  EXPECT_EQ(o->type, 1);
  EXPECT_EQ(o->rc, 4321);
  EXPECT_EQ(o->msgType, 3);
  EXPECT_EQ(std::u16string(o->reopen), u"9");

  // Offset 0x12 is 18, where the appended characters land, and 0x402 is 1,026 bytes. The text lies
  // inside the verb, so it is the size of the destination that refuses it.
  Bytes llTooLong = backupResp();
  put(llTooLong, 22, {0x00, 0x12, 0x04, 0x02});  // 513 characters for 512
  append(llTooLong, ucsAs(513));
  Bytes llLongest = backupResp();
  put(llLongest, 22, {0x00, 0x12, 0x04, 0x00});
  append(llLongest, ucsAs(512));
  Bytes other = backupResp();
  put(other, 4, {0x00, 0x01, 0x3A, 0x00});
  auto bad = std::make_unique<BackupRespOut>();
  EXPECT_EQ(bad->unpack(llTooLong), 113);
  EXPECT_EQ(bad->unpack(other), 113);
  EXPECT_EQ(bad->unpack(extVerb(0x12600, 65, 65)), 113);
  // llTooLong carries a nonzero fileSize, yet size is still 0, so a bad ll is found before size is
  // stored.
  EXPECT_EQ(bad->size, 0u);
  EXPECT_EQ(bad->unpack(llLongest), 0);
}

// A diStatsNew with one mini status slot.
Bytes statsNew(uint32_t numMiniStat, uint8_t usingJournal, uint8_t lanfree) {
  // The fixed part has room for eight slots even when fewer are used: slot 0 runs from 185 to 218,
  // 34 bytes, and 185 + 8 x 34 = 457. Slot texts and the other texts share one area from 457 on.
  Bytes v = extVerb(0x13A00, 457, 0);
  put(v, 12, {0x00, 0x01});
  put(v, 14, {0x02});                                      // funcType
  put(v, 15, {0, 0, 0, 10, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0, 2});  // examined .. deleted
  put(v, 31, {0x07, 0xEA, 0x0C, 0x11, 0x00, 0x01, 0x02});  // elapTime
  put(v, 38, {0, 0, 0, 1, 0, 0, 0, 2});                    // transferRate
  put(v, 46, {0, 0, 0, 3, 0, 0, 0, 4});                    // aggrTransferRate
  put(v, 54, {0, 0, 0, 50, 0, 0, 0, 60});                  // aggr/network rate progress
  put(v, 62, {0, 0, 0, 0, 0, 0, 0x10, 0});                 // totalBytes
  put(v, 70, {0x00, 0x00, 0x00, 0x02});                    // lastErrMsg (0, 2) "E"
  put(v, 74, {0x00, 0x02, 0x00, 0x02});                    // statusMsg (2, 2) "S"
  put(v, 78, {0, 0, 0, 1, 0x01});                          // validFlag, completedFlag
  // Sends the top and bottom bytes of the count and zeros between, so a count passed in must have
  // zero middle bytes: 9 gives 0, 0, 0, 9 and 0x01000001 gives 1, 0, 0, 1.
  put(v, 83, {static_cast<int>(numMiniStat >> 24), 0, 0, static_cast<int>(numMiniStat & 0xFF)});
  put(v, 87, {0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7});        // expired rebound updated
  put(v, 103, {0, 0, 0, 0, 0, 0, 0, 100});                 // postCompressBytes
  put(v, 111, {0, 0, 0, 0, 0, 0, 0, 200});                 // preCompressBytes
  put(v, 119, {0, 0, 0, 50});                              // compressRatio
  put(v, 127, {usingJournal});
  // This descriptor and the agent byte counts below are filled whatever the flags say, so with
  // both flags 0 the unpacker has real data to skip.
  put(v, 128, {0x00, 0x04, 0x00, 0x02});                   // journaledFs (4, 2) "J"
  put(v, 132, {lanfree});
  put(v, 133, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2,
               0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 4});  // agent byte counts
  put(v, 184, {0x07});                                     // tsType
  // Slot 0 at 185.
  put(v, 185, {0, 0, 0, 42});                              // statValue
  put(v, 189, {0, 0, 0, 1, 0, 0, 0, 0});                   // statValue64
  put(v, 197, {0x00, 0x06, 0x00, 0x04});                   // fileSpace (6, 4) "C:"
  put(v, 201, {0x00, 0x0A, 0x00, 0x02});                   // pathName (10, 2) "p"
  put(v, 205, {0x00, 0x0C, 0x00, 0x02});                   // fileName (12, 2) "f"
  put(v, 209, {0x00, 0x0E, 0x00, 0x02});                   // statusMsg (14, 2) "m"
  put(v, 213, {0, 0, 0, 75, 0x01, 0x02});                  // progPercent, two flags
  append(v, B({0x00, 0x45, 0x00, 0x53, 0x00, 0x4A, 0x00, 0x43, 0x00, 0x3A, 0x00, 0x70, 0x00, 0x66,
               0x00, 0x6D}));
  return v;
}

struct StatsOut {
  icStatsNew s{};
  icMiniStat m[8]{};
};

TEST(IccuBackupVerbs, StatsNewWithOneMiniStatus) {
  auto o = std::make_unique<StatsOut>();
  ASSERT_EQ(iccuUnpackDiStatsNew(statsNew(1, 1, 1).data(), &o->s, o->m, 8), 0);
  const icStatsNew& s = o->s;
  EXPECT_EQ(s.funcType, 2);
  EXPECT_EQ(s.objectsExamined, 10u);
  EXPECT_EQ(s.objectsDeleted, 2u);
  EXPECT_EQ(s.transferRate, 0x100000002u);
  EXPECT_EQ(s.aggrTransferRate, 0x300000004u);
  EXPECT_EQ(s.networkRateProgress, 60u);
  EXPECT_EQ(s.totalBytes, 0x1000u);
  EXPECT_EQ(std::u16string(s.lastErrMsg), u"E");
  EXPECT_EQ(std::u16string(s.statusMsg), u"S");
  EXPECT_EQ(s.completedFlag, 1);
  EXPECT_EQ(s.numMiniStat, 1u);
  EXPECT_EQ(s.objectsUpdated, 7u);
  EXPECT_EQ(s.preCompressBytes, 200u);
  EXPECT_EQ(s.compressRatio, 50u);
  EXPECT_EQ(std::u16string(s.journaledFs), u"J");
  EXPECT_EQ(s.agentBytesSent, 1u);
  EXPECT_EQ(s.agentDataBytesRecv, 4u);
  EXPECT_EQ(s.tsType, 7);
  const icMiniStat& m = o->m[0];
  EXPECT_EQ(m.statValue, 42u);
  EXPECT_EQ(m.statValue64, uint64_t{1} << 32);
  EXPECT_EQ(std::u16string(m.fileSpace), u"C:");
  EXPECT_EQ(std::u16string(m.pathName), u"p");
  EXPECT_EQ(std::u16string(m.fileName), u"f");
  EXPECT_EQ(std::u16string(m.statusMsg), u"m");
  EXPECT_EQ(m.progPercent, 75u);
  EXPECT_EQ(m.statFlag1, 1);
  EXPECT_EQ(m.statFlag2, 2);
}

// The verb still holds "J", an agent count of 1 and progPercent 75, but both flags and the entry
// count are 0. The call succeeds and leaves the caller's values alone, so a caller must initialise
// these outputs itself.
TEST(IccuBackupVerbs, StatsNewLeavesWhatItDoesNotCarry) {
  auto o = std::make_unique<StatsOut>();
  o->s.journaledFs[0] = u'k';
  o->s.agentBytesSent = 99;
  o->m[0].progPercent = 99;
  ASSERT_EQ(iccuUnpackDiStatsNew(statsNew(0, 0, 0).data(), &o->s, o->m, 8), 0);
  EXPECT_EQ(o->s.journaledFs[0], u'k');
  EXPECT_EQ(o->s.agentBytesSent, 99u);
  EXPECT_EQ(o->m[0].progPercent, 99u);
}

TEST(IccuBackupVerbs, StatsNewRefusals) {
  Bytes slotBeyond = statsNew(1, 0, 0);
  // The texts end at 16, so offset 16 with length 2 points just past them.
  put(slotBeyond, 209, {0x00, 0x10, 0x00, 0x02});  // statusMsg ends past the verb
  Bytes fileNameTooLong = statsNew(1, 0, 0);
  put(fileNameTooLong, 205, {0x00, 0x10, 0x02, 0x00});  // 256 characters for 255
  // Appending the 512 bytes at offset 16 keeps the text inside the verb, which leaves the
  // 255-character destination as the reason to refuse.
  append(fileNameTooLong, ucsAs(256));
  struct Case {
    const char* what;
    Bytes verb;
    size_t slots;
  };
  // The low byte of 0x01000001 is 1, so a reader of that byte alone would accept it. In the third
  // row two entries fit the verb, but the caller's limit is 1. The last two rows are one byte
  // short of 457, and the full length with the wrong type.
  const Case cases[] = {
      {"nine mini status entries", statsNew(9, 0, 0), 8},
      {"a huge count", statsNew(0x01000001, 0, 0), 8},
      {"more entries than the caller's array", statsNew(2, 0, 0), 1},
      {"slot text beyond the verb", slotBeyond, 8},
      {"slot text over its destination", fileNameTooLong, 8},
      {"short verb", extVerb(0x13A00, 456, 456), 8},
      {"another verb", extVerb(0x12600, 457, 457), 8},
  };
  for (const auto& c : cases) {
    auto o = std::make_unique<StatsOut>();
    EXPECT_EQ(iccuUnpackDiStatsNew(c.verb.data(), &o->s, o->m, c.slots), 113) << c.what;
  }
}

}  // namespace

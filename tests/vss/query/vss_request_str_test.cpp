/*
 * Pins the text format that carries a chosen backup from a query to a restore: file space,
 * high-level name, low-level name, date stamp and one or more object ids, joined by "^". The tests
 * build such strings, read them back into a file spec, ids, date and destination, and split group
 * names into a component record with its restore flags. Object ids travel as two 32-bit halves
 * written as signed numbers. Much of the checking concerns refused input: which outputs stay
 * untouched and how far a parse got before it stopped.
 */
#include "vss/query/vss_request_str.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "vss/names/vss_fs_names.h"
#include "vss/records/vss_request.h"

namespace {

const char16_t kFs[] = u"NODE1\\SystemState\\NULL\\System State\\SystemState";

// The year is stored in two bytes, high byte first: 2026 is 0x07EA and becomes 0x07, 0xEA.
qsDate date(int year, int mon, int day, int hour, int min, int sec) {
  qsDate d{};
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.min = static_cast<uint8_t>(min);
  d.sec = static_cast<uint8_t>(sec);
  return d;
}

// Deletes the spec at the end of the scope, also when an ASSERT leaves the test early. A copy
// would delete the same spec twice.
struct SpecHolder {
  fileSpec* spec = fmNewFileSpec(u"", u"", u"");
  ~SpecHolder() { fmDeleteFileSpec(spec); }
};

TEST(VssRequestStr, BuiltFieldByField) {
  std::u16string out;
  // The halves of the id are printed as signed numbers: 0xFFFFFFFE gives -2 and 0x80000001 gives
  // -2147483647.
  ASSERT_EQ(vssCreateRestRequestStr(kFs, u"\\QLN\\FULL\\20261228170405\\null\\SystemState", u"\\System State",
                                    date(2026, 12, 28, 17, 4, 5), (uint64_t{0xFFFFFFFE} << 32) | 0x80000001u,
                                    &out),
            0);
  EXPECT_EQ(out, std::u16string(kFs) +
                     u"^\\QLN\\FULL\\20261228170405\\null\\SystemState^\\System State^20261228170405^-2|-2147483647");
  EXPECT_EQ(vssCreateRestRequestStr(nullptr, u"a", u"b", qsDate{}, 0, &out), RC_INVALID_PARM);
}

TEST(VssRequestStr, ObjectIdHalves) {
  // A half may be written signed or unsigned: -1 and 4294967295 both mean 0xFFFFFFFF, while
  // 4294967296 no longer fits in 32 bits. A missing or third half, a trailing letter and a leading
  // blank are refused.
  const struct {
    const char16_t* text;
    bool ok;
    uint64_t id;
  } cases[] = {
      {u"0|0", true, 0},
      {u"0|17", true, 17},
      {u"1|2", true, (uint64_t{1} << 32) + 2},
      {u"-1|-1", true, ~uint64_t{0}},
      {u"-2147483648|2147483647", true, (uint64_t{0x80000000} << 32) | 0x7FFFFFFF},
      {u"4294967295|0", true, uint64_t{0xFFFFFFFF} << 32},
      {u"4294967296|0", false, 0},
      {u"1|", false, 0},
      {u"|1", false, 0},
      {u"12", false, 0},
      {u"1|2|3", false, 0},
      {u"1|2x", false, 0},
      {u" 1|2", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t id = 99;
    // The shortest text has two characters and a terminator, so the message can take three units
    // of any case.
    EXPECT_EQ(vssParseObjectIdText(c.text, &id), c.ok) << std::string(c.text, c.text + 3);
    if (c.ok) {
      EXPECT_EQ(id, c.id);
      // And written back the same way it reads (signed halves).
      uint64_t again = 0;
      // The numbers are compared and not the texts, because 4294967295|0 is written back as -1|0.
      EXPECT_TRUE(vssParseObjectIdText(vssObjectIdText(c.id), &again));
      EXPECT_EQ(again, c.id);
    } else {
      // A refused text leaves the caller's id alone.
      EXPECT_EQ(id, 99u);
    }
  }
  EXPECT_EQ(vssObjectIdText(~uint64_t{0}), u"-1|-1");
  EXPECT_EQ(vssObjectIdText((uint64_t{1} << 32) + 2), u"1|2");
}

TEST(VssRequestStr, ParsedIntoSpecIdsDateAndDestination) {
  const std::u16string hl = u"\\QLN\\FULL\\20261228170405\\Top\\SystemState\\Registry";
  const std::u16string request =
      std::u16string(kFs) + u"^" + hl + u"^\\Registry\\1\\Registry Writer^20261228170405^0|17^1|2^-1|-1";
  SpecHolder s;
  std::vector<uint64_t> ids;
  std::u16string dateText;
  // 9 is no destination, so the check below proves that the parse has written one.
  uint8_t dest = 9;
  ASSERT_EQ(vssParseQueryTokenString(request.c_str(), s.spec, &ids, &dateText, &dest), 0);
  EXPECT_EQ(std::u16string(s.spec->fs), kFs);
  EXPECT_EQ(std::u16string(s.spec->hl), hl);
  EXPECT_EQ(std::u16string(s.spec->ll), u"\\Registry\\1\\Registry Writer");
  EXPECT_EQ(dateText, u"20261228170405");
  // From "0|17", "1|2" and "-1|-1": the second is 4294967296 + 2, and the third has all 64 bits
  // set.
  EXPECT_EQ(ids, (std::vector<uint64_t>{17, (uint64_t{1} << 32) + 2, ~uint64_t{0}}));
  EXPECT_EQ(dest, VSS_DEST_SERVER);
}

TEST(VssRequestStr, ShortOrBrokenRequestsTouchNothing) {
  const char16_t* cases[] = {
      u"fs^\\QLN\\FULL\\20261228170405\\null\\X^\\X",  // three fields
      u"fs^^\\X^20261228170405",                        // an empty field
      u"",
  };
  for (const char16_t* request : cases) {
    SpecHolder s;
    // The vector starts with an entry, since a parse that merely cleared it before refusing would
    // go unnoticed with an empty one.
    std::vector<uint64_t> ids{5};
    std::u16string dateText = u"untouched";
    uint8_t dest = 9;
    EXPECT_EQ(vssParseQueryTokenString(request, s.spec, &ids, &dateText, &dest), RC_INVALID_PARM);
    EXPECT_EQ(dateText, u"untouched");
    EXPECT_EQ(ids, std::vector<uint64_t>{5});
    EXPECT_EQ(dest, 9);
    EXPECT_EQ(std::u16string(s.spec->hl), u"");
  }
  // An id field that is not "hi|lo" is refused, not read as garbage.
  std::vector<uint64_t> ids;
  std::u16string dateText;
  // One bad id refuses the whole request, even behind a good one. The spec and the destination may
  // be null when the caller does not want them.
  EXPECT_EQ(vssParseQueryTokenString(u"fs^\\H^\\L^20261228170405^0|3^zz", nullptr, &ids, &dateText, nullptr),
            RC_INVALID_PARM);
}

TEST(VssRequestStr, DestinationOfLocalAndOtherNames) {
  const struct {
    const char16_t* hl;
    uint8_t dest;
  } cases[] = {
      {u"\\LOCAL\\INCR\\20261228170405\\null\\SystemState", VSS_DEST_LOCAL},
      {u"\\Local\\INCR\\20261228170405\\null\\SystemState", 0},  // by character code
      {u"\\UNKNOWN\\FULL\\20261228170405\\null\\SystemState", 0},
      {u"\\QLN\\NOTATYPE\\20261228170405\\null\\SystemState", 0},  // the name does not parse
  };
  for (const auto& c : cases) {
    const std::u16string request = std::u16string(kFs) + u"^" + c.hl + u"^\\System State^20261228170405^0|1";
    std::u16string dateText;
    uint8_t dest = 9;
    // An unknown destination does not refuse the request: the call returns 0 and writes
    // destination 0 over the 9.
    ASSERT_EQ(vssParseQueryTokenString(request.c_str(), nullptr, nullptr, &dateText, &dest), 0);
    EXPECT_EQ(dest, c.dest);
  }
}

// Return code and record are kept together, because the tests also look at the record after a
// refusal.
struct Parsed {
  int rc;
  vssComponent_t c;
};

void parse(const char16_t* fs, const char16_t* hl, const char16_t* ll, Parsed* p) {
  p->rc = vssParseCompGroupName(&p->c, fs, hl, ll);
}

TEST(VssRequestStr, GroupNamesIntoTheComponent) {
  // An application's file space has its writer as the second part. That name is used when the
  // low-level name holds a caption and nothing else.
  const char16_t kApp[] = u"SQL1\\SqlServerWriter\\{a65faa63-5ea8-4ebc-9dbd-a0c4db26912a}\\null\\master";
  // The digit in the low-level name becomes isWriterComponent. Rows with the system state's file
  // space share the bit 0x01, and some writers add one of their own, such as 0x08 for the Registry
  // Writer (0x09) or 0x40 for the FRS Writer (0x41); rows with the application's file space have
  // none.
  const struct {
    const char16_t* fs;
    const char16_t* hl;
    const char16_t* ll;
    uint8_t dest;
    int32_t type;
    const char16_t* logicalPath;
    const char16_t* component;
    const char16_t* caption;
    const char16_t* writer;
    int32_t isWriter;
    uint32_t restoreFlags;
  } cases[] = {
      {kFs, u"\\QLN\\FULL\\20261228170405\\Top\\SystemState\\Registry", u"\\Registry\\1\\Registry Writer", 2,
       VSS_BACKUP_FULL, u"Top\\SystemState", u"Registry", u"Registry", u"Registry Writer", 1, 0x09},
      {kFs, u"\\LOCAL\\COPY\\20261228170405\\Top\\SystemState\\NTFRS", u"\\FRS\\1\\FRS Writer", 1,
       VSS_BACKUP_COPY, u"Top\\SystemState", u"NTFRS", u"FRS", u"FRS Writer", 1, 0x41},
      // A synthetic node (digit 0) is not a writer's component.
      {kFs, u"\\QLN\\INCR\\20261228170405\\null\\SystemState", u"\\System State\\0\\SystemState", 2,
       VSS_BACKUP_INCR, u"null", u"SystemState", u"System State", u"SystemState", 0, 0x01},
      // A caption alone keeps the file-space name's writer.
      {kApp, u"\\QLN\\DIFF\\20261228170405\\null\\master", u"\\Master DB", 2, VSS_BACKUP_DIFF, u"null",
       u"master", u"Master DB", u"SqlServerWriter", 1, 0},
      // Mixed case is no destination; a component right behind the date
      // has no logical path.
      {kApp, u"\\Local\\LOG\\20261228170405\\master", u"\\X\\0\\W", 0, VSS_BACKUP_LOG, u"", u"master", u"X",
       u"W", 0, 0},
      {kFs, u"\\QLN\\FULL\\*\\Top\\SystemState\\Cluster", u"\\C\\1\\cluster database", 2, VSS_BACKUP_FULL,
       u"Top\\SystemState", u"Cluster", u"C", u"cluster database", 1, 0x81},
  };
  for (const auto& c : cases) {
    Parsed p;
    parse(c.fs, c.hl, c.ll, &p);
    ASSERT_EQ(p.rc, 0) << std::string(c.hl, c.hl + 8);
    EXPECT_EQ(p.c.backupDest, c.dest);
    EXPECT_EQ(p.c.backupType, c.type);
    EXPECT_EQ(p.c.logicalPath, c.logicalPath);
    EXPECT_EQ(p.c.componentName, c.component);
    EXPECT_EQ(p.c.caption, c.caption);
    EXPECT_EQ(p.c.writerName, c.writer);
    EXPECT_EQ(p.c.isWriterComponent, c.isWriter);
    EXPECT_EQ(p.c.restoreFlags, c.restoreFlags);
    EXPECT_EQ(p.c.fromServerGroup, c.restoreFlags != 0 ? 1 : 0);
  }
}

TEST(VssRequestStr, SystemWriterBitFollowsTheTestFlag) {
  Parsed on, off;
  parse(kFs, u"\\QLN\\FULL\\20261228170405\\Top\\SystemState\\System Files", u"\\S\\1\\System Writer", &off);
  // The flag is global, so it is set for this one call and cleared again for the tests that
  // follow. It takes the bit 0x04 away: 0x05 becomes 0x01.
  TF_RESTORESFPFILESINPLACE.set = 1;
  parse(kFs, u"\\QLN\\FULL\\20261228170405\\Top\\SystemState\\System Files", u"\\S\\1\\System Writer", &on);
  TF_RESTORESFPFILESINPLACE.set = 0;
  EXPECT_EQ(off.c.restoreFlags, 0x05u);
  EXPECT_EQ(on.c.restoreFlags, 0x01u);
}

TEST(VssRequestStr, BrokenGroupNamesAreRefusedInBounds) {
  const struct {
    const char16_t* fs;
    const char16_t* hl;
    const char16_t* ll;
    // Shows how far the parse got: 2 once the destination QLN was stored, 0 when the name was
    // refused earlier, as with \QLN\FULL, which ends before a date.
    uint8_t destAfter;
  } cases[] = {
      // The type is parsed after the destination was set.
      {kFs, u"\\QLN\\BOGUS\\20261228170405\\null\\SystemState", u"\\S", 2},
      {kFs, u"\\QLN\\FULLFULLFULLFULLFULL\\20261228170405\\null\\X", u"\\S", 2},
      {kFs, u"\\QLN\\FULL", u"\\S", 0},
      {kFs, u"QLN\\FULL\\20261228170405\\X", u"\\S", 0},
      {kFs, u"", u"", 0},
      {u"", u"\\QLN\\FULL\\20261228170405\\null\\X", u"\\S", 0},
  };
  for (const auto& c : cases) {
    Parsed p;
    parse(c.fs, c.hl, c.ll, &p);
    EXPECT_EQ(p.rc, RC_INVALID_PARM) << std::string(c.hl, c.hl + std::char_traits<char16_t>::length(c.hl));
    EXPECT_EQ(p.c.backupDest, c.destAfter);
  }
  // Low-level names too short for their writer part stay in bounds.
  for (const char16_t* ll : {u"\\", u"\\\\", u"\\0\\", u"x", u""}) {
    Parsed p;
    parse(kFs, u"\\QLN\\FULL\\20261228170405\\null\\X", ll, &p);
    EXPECT_EQ(p.rc, 0);
    // A caption longer than the name it was cut from would mean that the parse read past the end.
    EXPECT_LE(p.c.caption.size(), std::char_traits<char16_t>::length(ll));
  }
}

}  // namespace

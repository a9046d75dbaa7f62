/*
 * Checks the high-level and low-level names of a backup's group leader against a table. The
 * high-level name is made of destination, type in upper case, date, logical path and component;
 * the low-level one of the caption, followed by the writer-component flag and the writer name when
 * a writer is given. A missing path or caption becomes "null".
 */
#include "vss/names/vss_leader_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const qsDate kDate{{0x07, 0xE9}, 11, 30, 23, 59, 1};  // 2025-11-30 23:59:01

TEST(VssLeaderNames, Table) {
  const struct {
    const char16_t* logicalPath;
    const char16_t* component;
    const char16_t* writer;
    const char16_t* caption;
    uint8_t dest;
    int32_t type;
    // Type 39 ignores blank and keeps the real date, unless wildcard turns it into "*", which wins
    // even when both are set. The other types ignore wildcard, and blank gives them fourteen
    // zeros.
    uint8_t blank;
    int32_t isWriterComponent;
    int32_t wildcard;
    const char16_t* hl;
    const char16_t* ll;
  } cases[] = {
      {u"Top\\SystemState", u"Registry", u"Registry Writer", u"Registry", 2, 38, 0, 1, 0,
       u"\\QLN\\FULL\\20251130235901\\Top\\SystemState\\Registry", u"\\Registry\\1\\Registry Writer"},
      // A blank date for all but incrementals.
      {u"Top", u"SystemState", u"SystemState", u"System State", 1, 40, 1, 0, 0,
       u"\\LOCAL\\DIFF\\00000000000000\\Top\\SystemState", u"\\System State\\0\\SystemState"},
      {u"Top", u"SG1", nullptr, u"SG", 2, 39, 1, 1, 0, u"\\QLN\\INCR\\20251130235901\\Top\\SG1",
       u"\\SG"},
      // A wildcard date for incrementals only.
      {u"Top", u"SG1", nullptr, u"SG", 2, 39, 0, 1, 1, u"\\QLN\\INCR\\*\\Top\\SG1", u"\\SG"},
      {u"Top", u"SG1", nullptr, u"SG", 2, 39, 1, 1, 1, u"\\QLN\\INCR\\*\\Top\\SG1", u"\\SG"},
      {u"Top", u"SG1", nullptr, u"SG", 2, 38, 0, 1, 1, u"\\QLN\\FULL\\20251130235901\\Top\\SG1",
       u"\\SG"},
      {u"Top", u"SG1", nullptr, u"SG", 2, 38, 1, 1, 1, u"\\QLN\\FULL\\00000000000000\\Top\\SG1",
       u"\\SG"},
      // No logical path or caption; unknown destination and type.
      {u"", u"master", u"SqlServerWriter", nullptr, 3, 44, 0, 1, 0,
       u"\\UNKNOWN\\UNKNOWN '44'\\20251130235901\\null\\master", u"\\null\\1\\SqlServerWriter"},
      {nullptr, u"c", u"", u"", 0, 43, 0, 1, 0, u"\\UNKNOWN\\COPY\\20251130235901\\null\\c",
       u"\\null"},
      {u"L", u"c", nullptr, nullptr, 1, 42, 0, 0, 0, u"\\LOCAL\\LOG\\20251130235901\\L\\c", u"\\null"},
      {u"L", u"c", nullptr, nullptr, 1, 41, 0, 0, 0, u"\\LOCAL\\OTHR\\20251130235901\\L\\c", u"\\null"},
  };
  // A null writer and an empty one are treated alike: the low-level name ends after the caption,
  // and the flag is left out too.
  for (const auto& c : cases) {
    std::u16string hl, ll;
    vssBuildGroupLeaderNames(c.logicalPath, c.component, c.writer, c.caption, kDate, c.dest, c.type,
                             c.blank, &hl, &ll, c.isWriterComponent, c.wildcard);
    EXPECT_EQ(hl, c.hl);
    EXPECT_EQ(ll, c.ll);
  }
}

}  // namespace

// The generated option tables: counts, ids, places and the table facts that
// the rest of the client relies on.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "options/opt_struct.h"
#include "options/opt_tables.h"

namespace {

// Counts the rows whose low 16 flag bits equal lowFlags exactly, so a row with a further low bit
// set does not count, while bits above 0xFFFF make no difference. The OPT_ID_END row stops the
// walk and is not counted.
int countNames(uint32_t lowFlags) {
  int n = 0;
  for (const optNameEntry* r = optNameTable; r->id != OPT_ID_END; ++r)
    if ((r->flags & 0xFFFF) == lowFlags) ++n;
  return n;
}

// Linear search for the first descriptor with this id. The answer is null for an id without one,
// as for command-line operands, so a caller that dereferences it at once must pass the id of an
// option.
const optDescriptor* descr(int id) {
  for (const optDescriptor* d = optDescrTable; d->id != OPT_ID_END; ++d)
    if (d->id == id) return d;
  return nullptr;
}

// The comparison is exact and case-sensitive, and the end row's own name is not found. The tests
// dereference the answer directly, so each name they pass must exist in the table.
const optNameEntry* row(const char* name) {
  for (const optNameEntry* r = optNameTable; r->id != OPT_ID_END; ++r)
    if (std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

TEST(OptTables, CountsAndEndRows) {
  int names = 0, descrs = 0;
  // Declared outside the loop because r must still point at the end row afterwards, where its name
  // is checked; d is used the same way for the descriptors.
  const optNameEntry* r = optNameTable;
  for (; r->id != OPT_ID_END; ++r) ++names;
  EXPECT_STREQ(r->name, "ZZZLASTENTRY");
  const optDescriptor* d = optDescrTable;
  for (; d->id != OPT_ID_END; ++d) ++descrs;
  EXPECT_EQ(d->parseKind, OPT_PARSE_END);
  EXPECT_EQ(names, 330);
  EXPECT_EQ(descrs, 255);
  // The published row counts leave out the end row, as the two walks above do.
  EXPECT_EQ(OPT_NAME_ROWS, 330);
  EXPECT_EQ(OPT_DESCRIPTOR_ROWS, 255);
  EXPECT_EQ(countNames(OPT_FLAG_SERVER_OVERRIDES), 73);
  EXPECT_EQ(countNames(OPT_FLAG_CMDLINE_ONLY), 75);
  int prescan = 0, notFromServer = 0;
  // Adding up the field gives a count only while prescan is 0 or 1.
  for (d = optDescrTable; d->id != OPT_ID_END; ++d) prescan += d->prescan;
  for (r = optNameTable; r->id != OPT_ID_END; ++r)
    if (r->flags & OPT_FLAG_NOT_FROM_SERVER) ++notFromServer;
  EXPECT_EQ(prescan, 23);
  EXPECT_EQ(notFromServer, 1);
  EXPECT_TRUE(row("FILELEVELTYPE")->flags & OPT_FLAG_NOT_FROM_SERVER);
}

// Every option has exactly one descriptor; operands have none; ids are
// unique except for PP and PRESERVEPATH.
TEST(OptTables, OneDescriptorPerOptionAndUniqueIds) {
  // Counts per id rather than a set, so that a doubled descriptor shows as 2. The sizes fit
  // together: 330 names less 75 operands leave 255 options, one for each descriptor.
  std::map<int, int> descrsById;
  for (const optDescriptor* d = optDescrTable; d->id != OPT_ID_END; ++d)
    ++descrsById[d->id];
  std::map<int, int> namesById;
  for (const optNameEntry* r = optNameTable; r->id != OPT_ID_END; ++r) {
    ASSERT_GE(r->id, 1);
    ASSERT_LE(r->id, 998);
    ++namesById[r->id];
    if ((r->flags & 0xFFFF) == OPT_FLAG_CMDLINE_ONLY) {
      // Uses count() because operator[] would insert an empty entry for the operand and so spoil
      // the size check at the end.
      EXPECT_EQ(descrsById.count(r->id), 0u) << r->name;
      EXPECT_GE(r->id, 152) << r->name;
      EXPECT_LE(r->id, 778) << r->name;
    } else {
      EXPECT_EQ(descrsById[r->id], 1) << r->name;
    }
  }
  // Id 421 belongs to both PP and PRESERVEPATH, so it must occur twice; a second row on another id
  // fails here.
  for (const auto& [id, n] : namesById)
    EXPECT_EQ(n, id == 421 ? 2 : 1) << "id " << id;
  EXPECT_EQ(descrsById.size(), 255u);
}

// Option ids travel to and from servers: they are permanent. A change here
// means a row was renumbered, which breaks every stored option set.
TEST(OptTables, OptionIdsArePermanent) {
  EXPECT_EQ(row("DOMAIN")->id, 167);
  EXPECT_EQ(row("EXCLUDE.DIR")->id, 189);
  EXPECT_EQ(row("EXCLUDE.FS")->id, 193);
  EXPECT_EQ(row("INCLEXCL")->id, 222);
  EXPECT_EQ(row("SERVERNAME")->id, 348);
  EXPECT_EQ(row("PP")->id, 421);
  EXPECT_EQ(row("PRESERVEPATH")->id, 421);
  EXPECT_EQ(row("TRUSTEDINTERFACE")->id, 731);
  EXPECT_EQ(row("ACTIVATEKEY")->id, 1);
  EXPECT_EQ(row("TCPPORT")->id, 225);
  EXPECT_EQ(row("COMPRESSION")->id, 28);
  EXPECT_EQ(row("PASSWORD")->id, 155);
  EXPECT_EQ(row("WEBPORTS")->id, 255);
  EXPECT_EQ(row("ADLOCATION")->id, 152);
  EXPECT_EQ(row("WRITERNAME")->id, 778);
  // Fingerprint of the whole numbering (FNV-1a over "NAME=id;").
  uint32_t h = 2166136261u;
  // The hash runs on through the rows in table order, so moving a row changes it as much as
  // renaming or renumbering one. DOMAIN, for example, adds the text "DOMAIN=167;".
  for (const optNameEntry* r = optNameTable; r->id != OPT_ID_END; ++r) {
    std::string s = std::string(r->name) + "=" + std::to_string(r->id) + ";";
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
  }
  EXPECT_EQ(h, 0x59634ff4u) << "fingerprint of the option numbering: 0x" << std::hex
                   << h;
}

TEST(OptTables, SharedPlacesAndOptionsWithoutPlace) {
  const char* pairs[][2] = {{"QUIET", "VERBOSE"},
                            {"NODENAME", "VIRTUALNODENAME"},
                            {"TFLAGS", "TRACEFLAGS"},
                            {"LARGECOMMBUFFERS", "USELARGEBUFFERS"},
                            {"FILESPACE", "VIRTUALMOUNTPOINT"},
                            {"INCLEXCL", "DFSINCLEXCL"}};
  for (auto& p : pairs) {
    const optDescriptor* a = descr(row(p[0])->id);
    const optDescriptor* b = descr(row(p[1])->id);
    EXPECT_EQ(a->place, b->place) << p[0];
  }
  EXPECT_EQ(descr(OPT_ID_INCLEXCL)->place, OPT_PLACE(inclexcl));
  EXPECT_EQ(descr(OPT_ID_SIZE)->place, OPT_NO_PLACE);
  EXPECT_EQ(descr(OPT_ID_FILELEVELTYPE)->place, OPT_NO_PLACE);
  EXPECT_EQ(descr(OPT_ID_EXCLUDE_DIR)->place, OPT_NO_PLACE);
  // No two other options share a place.
  std::set<uint32_t> places;
  int shared = 0;
  // Each of the six pairs above fails one insert, at whichever partner comes second, which gives
  // 6. Another option placed on a used offset would make it 7. OPT_NO_PLACE is left out because
  // several options carry it.
  for (const optDescriptor* d = optDescrTable; d->id != OPT_ID_END; ++d)
    if (d->place != OPT_NO_PLACE && !places.insert(d->place).second) ++shared;
  EXPECT_EQ(shared, 6);
}

TEST(OptTables, SecretsAndKeywords) {
  std::set<std::string> secrets;
  for (const optNameEntry* r = optNameTable; r->id != OPT_ID_END; ++r) {
    const optDescriptor* d = descr(r->id);
    // The null test is needed because operands have no descriptor.
    if (d && d->secret && (r->flags & 0xFFFF) != OPT_FLAG_CMDLINE_ONLY)
      secrets.insert(r->name);
  }
  EXPECT_EQ(secrets,
            (std::set<std::string>{"PASSWORD", "VMCPW", "ICATPASSWORD"}));
  // The mask has eight asterisks although the value has two characters, so the output does not
  // show the length of the secret.
  EXPECT_STREQ(optPrintableValue(descr(OPT_ID_VMCPW), "pw"), "********");
  EXPECT_STREQ(optPrintableValue(descr(OPT_ID_TCPPORT), "1500"), "1500");

  const optKeyword* replace = descr(OPT_ID_REPLACE)->keywords;
  EXPECT_STREQ(optKeywordName(replace, 4), "ALL");
  EXPECT_STREQ(optKeywordName(replace, 2), "YES");
  EXPECT_STREQ(optKeywordName(replace, 99), "Unknown");
  EXPECT_STREQ(optKeywordName(nullptr, 0), "Unknown");
  int rows = 0;
  // A null word ends a keyword list, not a count. From REPLACE's first row 29 rows come before it,
  // so adding or dropping one anywhere up to that end changes the sum.
  for (const optKeyword* k = replace; k->word; ++k) ++rows;
  EXPECT_EQ(rows, 4 + 15 + 10);
}

}  // namespace

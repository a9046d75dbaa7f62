/*
 * Pins down the text forms that stand for a component or a backup type. A component becomes a file
 * space name of server, writer, id, caption and component joined by backslashes, and parsing such
 * a name fills a component again; the tests go through each direction alone and then through both.
 * A second group covers the type codes 38 to 43 with their short, report and event texts, the way
 * back from short text to code, and the names of backup state objects. Return codes are checked
 * along with what a failed call leaves in its output.
 */
#include "vss/names/vss_fs_names.h"

#include <gtest/gtest.h>

#include <string>

#include "common/util/rc.h"
#include "vss/records/vss_request.h"

namespace {

// The five parts in the order in which they stand in the name.
struct Parts {
  std::u16string server, writer, id, caption, component;
};

// Goes through a real component record, so the tables can list plain strings. The buffer is large
// enough for the names used here; the refusal of a short one has its own test.
std::u16string build(const Parts& p) {
  vssComponent_t c;
  c.fileServerName = p.server;
  c.writerName = p.writer;
  c.writerId = p.id;
  c.caption = p.caption;
  c.componentName = p.component;
  qsChar name[512];
  EXPECT_EQ(vssBuildFSName(&c, name, 512), 0);
  return name;
}

// An empty caption is written as "null". Left empty, it would give two backslashes in a row, and
// the parser skips empty parts, so the component name would be read as the caption.
TEST(VssFsNames, BuiltFromTheComponent) {
  const struct {
    Parts parts;
    const char16_t* name;
  } cases[] = {
      {{u"NODE1", u"SystemState", u"NULL", u"System State", u"SystemState"},
       u"NODE1\\SystemState\\NULL\\System State\\SystemState"},
      {{u"NODE1", u"SqlServerWriter", u"{a65faa63-5ea8-4ebc-9dbd-a0c4db26912a}", u"", u"master"},
       u"NODE1\\SqlServerWriter\\{a65faa63-5ea8-4ebc-9dbd-a0c4db26912a}\\null\\master"},
      // A "\" in a caption would split it into two parts.
      {{u"EX1", u"Microsoft Exchange Writer", u"{76fe1ac4-15f7-4bcd-987e-8e1acb462fb7}",
        u"First Storage Group\\Mailbox", u"SG1"},
       u"EX1\\Microsoft Exchange Writer\\{76fe1ac4-15f7-4bcd-987e-8e1acb462fb7}\\First Storage "
       u"Group/Mailbox\\SG1"},
  };
  for (const auto& c : cases) EXPECT_EQ(build(c.parts), c.name);
}

TEST(VssFsNames, BuildRefusesWhatDoesNotFit) {
  vssComponent_t c;
  c.fileServerName = u"N";
  c.writerName = u"W";
  c.writerId = u"I";
  c.caption = u"C";
  c.componentName = u"X";  // "N\W\I\C\X": 9 characters
  // Nine characters and the terminator fill this buffer exactly; one element less is refused.
  qsChar name[10] = u"unchanged";
  EXPECT_EQ(vssBuildFSName(&c, name, 10), 0);
  EXPECT_EQ(std::u16string(name), u"N\\W\\I\\C\\X");
  // Filled beforehand so that the check below proves the failed call emptied it.
  qsChar short9[9] = u"unchange";
  EXPECT_EQ(vssBuildFSName(&c, short9, 9), RC_INVALID_PARM);
  EXPECT_EQ(short9[0], 0) << "a cut name would name another component";
  EXPECT_EQ(vssBuildFSName(nullptr, name, 10), RC_INVALID_PARM);
  EXPECT_EQ(vssBuildFSName(&c, nullptr, 10), RC_INVALID_PARM);
  EXPECT_EQ(vssBuildFSName(&c, name, 0), RC_INVALID_PARM);
}

// Parts are taken from the left and those not present become "null", so "NODE1\WMI Writer" has a
// server and a writer and three "null" parts. The usage is 1 if the writer part is exactly
// "SystemState" and 3 otherwise; a lone "SystemState" is the server and gives 3.
TEST(VssFsNames, Parsed) {
  const struct {
    const char16_t* name;
    Parts parts;
    uint8_t usage;
  } cases[] = {
      {u"NODE1\\SystemState\\NULL\\System State\\SystemState",
       {u"NODE1", u"SystemState", u"NULL", u"System State", u"SystemState"}, 1},
      // The system state is told by character code.
      {u"NODE1\\systemstate\\NULL\\System State\\SystemState",
       {u"NODE1", u"systemstate", u"NULL", u"System State", u"SystemState"}, 3},
      {u"NODE1\\WMI Writer", {u"NODE1", u"WMI Writer", u"null", u"null", u"null"}, 3},
      {u"NODE1\\W\\{id}\\Cap", {u"NODE1", u"W", u"{id}", u"Cap", u"null"}, 3},
      // Empty parts are skipped; a sixth part is ignored.
      {u"\\\\NODE1\\\\W\\{id}\\\\Cap\\X", {u"NODE1", u"W", u"{id}", u"Cap", u"X"}, 3},
      {u"N\\W\\I\\C\\X\\extra", {u"N", u"W", u"I", u"C", u"X"}, 3},
      {u"N\\W\\I\\null\\X", {u"N", u"W", u"I", u"null", u"X"}, 3},
      {u"SystemState", {u"SystemState", u"null", u"null", u"null", u"null"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    vssComponent_t got;
    ASSERT_EQ(vssParseFSName(&got, c.name), 0);
    EXPECT_EQ(got.fileServerName, c.parts.server);
    EXPECT_EQ(got.writerName, c.parts.writer);
    EXPECT_EQ(got.writerId, c.parts.id);
    EXPECT_EQ(got.caption, c.parts.caption);
    EXPECT_EQ(got.componentName, c.parts.component);
    EXPECT_EQ(got.usage, c.usage);
  }
}

// With no part to be found, the whole text ends up as the writer name and the server stays empty,
// still with return code 0. An empty name is an error instead.
TEST(VssFsNames, ParseOfNothingButSeparatorsAndOfNoName) {
  vssComponent_t got;
  ASSERT_EQ(vssParseFSName(&got, u"\\\\\\"), 0);
  EXPECT_EQ(got.writerName, u"\\\\\\");
  EXPECT_EQ(got.fileServerName, u"");
  EXPECT_EQ(vssParseFSName(&got, u""), RC_INVALID_PARM);
  EXPECT_EQ(vssParseFSName(&got, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(vssParseFSName(nullptr, u"N\\W"), RC_INVALID_PARM);
}

// Building loses something in the caption: an empty one comes back as "null", and "SG\Mailbox" as
// "SG/Mailbox". The other four parts come back unchanged.
TEST(VssFsNames, RoundTrip) {
  const Parts cases[] = {
      {u"NODE1", u"SystemState", u"NULL", u"System State", u"SystemState"},
      {u"NODE1", u"Registry Writer", u"{afbab4a2-367d-4d15-a586-71dbb18f8485}", u"Registry",
       u"Registry"},
      {u"NODE1", u"SqlServerWriter", u"{a65faa63-5ea8-4ebc-9dbd-a0c4db26912a}", u"", u"master"},
      {u"EX1", u"Microsoft Exchange Writer", u"{76fe1ac4-15f7-4bcd-987e-8e1acb462fb7}",
       u"SG\\Mailbox", u"SG1"},
  };
  for (const Parts& p : cases) {
    const std::u16string name = build(p);
    vssComponent_t got;
    ASSERT_EQ(vssParseFSName(&got, name.c_str()), 0);
    std::u16string caption = p.caption.empty() ? u"null" : p.caption;
    for (char16_t& ch : caption)
      if (ch == u'\\') ch = u'/';
    EXPECT_EQ(got.fileServerName, p.server);
    EXPECT_EQ(got.writerName, p.writer);
    EXPECT_EQ(got.writerId, p.id);
    EXPECT_EQ(got.caption, caption);
    EXPECT_EQ(got.componentName, p.component);
    EXPECT_EQ(got.usage, p.writer == u"SystemState" ? 1 : 3);
    // What was read back builds the same name again.
    EXPECT_EQ(build({got.fileServerName, got.writerName, got.writerId, got.caption,
                     got.componentName}),
              name);
  }
}

// The second part decides, compared with case, whatever the server is and whether or not more
// parts follow.
TEST(VssFsNames, SystemStateFileSpace) {
  const std::pair<const char16_t*, int> cases[] = {
      {u"NODE1\\SystemState\\NULL\\System State\\SystemState", 1},
      {u"OTHER\\SystemState", 1},
      {u"NODE1\\SYSTEMSTATE\\NULL\\System State\\SystemState", 0},
      {u"NODE1\\WMI Writer\\{id}\\WMI\\WMI", 0},
      {u"SystemState", 0},  // one part: the server's
  };
  for (const auto& [name, want] : cases) {
    // Starts at a value that is neither answer, so that a call which left the flag alone would
    // show.
    int flag = -1;
    EXPECT_EQ(vssIsSystemStateFS(name, &flag), 0);
    EXPECT_EQ(flag, want);
  }
  int flag = -1;
  EXPECT_EQ(vssIsSystemStateFS(u"", &flag), RC_INVALID_PARM);
  // The flag is set to 0 even when the name is refused, so the caller does not read an old value.
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(vssIsSystemStateFS(u"N\\SystemState", nullptr), RC_INVALID_PARM);
}

// An unknown code still gives return code 0, and the short text carries the number. Code 41 is
// known to the short and report texts, but its event text is "undefined", as for the unknown
// codes.
TEST(VssBackupTypes, Texts) {
  const struct {
    int32_t code;
    const char16_t *shortName, *report, *event;
  } cases[] = {
      {38, u"Full", u"full", u"Full"},
      {39, u"Incr", u"incremental", u"Incremental"},
      {40, u"Diff", u"differential", u"Differential"},
      {41, u"Othr", u"other", u"undefined"},
      {42, u"Log", u"log", u"Log"},
      {43, u"Copy", u"copy", u"Copy"},
      {37, u"Unknown '37'", u"unknown", u"undefined"},
      {44, u"Unknown '44'", u"unknown", u"undefined"},
      {-1, u"Unknown '-1'", u"unknown", u"undefined"},
  };
  for (const auto& c : cases) {
    qsChar text[64];
    ASSERT_EQ(vssBackupTypeToStr(c.code, text, 64), 0);
    EXPECT_EQ(std::u16string(text), c.shortName);
    EXPECT_EQ(std::u16string(vssBackupTypeReportName(c.code)), c.report);
    EXPECT_EQ(std::u16string(vssBackupTypeEventName(c.code)), c.event);
  }
  // Room for two characters and a terminator: "Full" is cut to "Fu" and the call succeeds, unlike
  // vssBuildFSName(), which refuses a name that does not fit.
  qsChar small[3];
  EXPECT_EQ(vssBackupTypeToStr(38, small, 3), 0);
  EXPECT_EQ(std::u16string(small), u"Fu");
  EXPECT_EQ(vssBackupTypeToStr(38, nullptr, 3), RC_INVALID_PARM);
}

// Case is ignored, but the text must be the whole short name: "Ful", "Full " with a blank and the
// report word "Incremental" are refused.
TEST(VssBackupTypes, FromText) {
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"Full", 38}, {u"full", 38}, {u"FULL", 38}, {u"incr", 39}, {u"DIFF", 40},
      {u"othr", 41}, {u"Log", 42},  {u"cOpY", 43},
  };
  for (const auto& [text, code] : cases) {
    int32_t got = 0;
    EXPECT_EQ(vssGetBackupTypeFromStr(&got, text), 0);
    EXPECT_EQ(got, code);
  }
  for (const char16_t* bad : {u"Incremental", u"", u"Ful", u"Full "}) {
    // The 7 must survive, as a refused text leaves the output untouched.
    int32_t got = 7;
    EXPECT_EQ(vssGetBackupTypeFromStr(&got, bad), RC_INVALID_PARM);
    EXPECT_EQ(got, 7);
  }
  int32_t got = 0;
  EXPECT_EQ(vssGetBackupTypeFromStr(&got, nullptr), RC_INVALID_PARM);
}

// The instance is the caption if there is one and the component name otherwise. The Exchange
// writer, and "msdewriter" in lower case, get product names, while "SqlServerWriter" is passed
// through as it is.
TEST(VssBackupTypes, ReportNames) {
  const struct {
    const char16_t *caption, *writer, *component;
    int32_t code;
    const char16_t *application, *instance, *type;
  } cases[] = {
      {u"First Storage Group", u"Microsoft Exchange Writer", u"SG1", 38, u"Microsoft Exchange",
       u"First Storage Group", u"full"},
      {u"", u"msdewriter", u"master", 39, u"Microsoft SQL", u"master", u"incremental"},
      {u"", u"SqlServerWriter", u"model", 45, u"SqlServerWriter", u"model", u"unknown"},
  };
  for (const auto& c : cases) {
    std::u16string app, inst, type;
    // The outputs are not grouped: the application name is the third argument, between the writer
    // and the component.
    vssGetReportNames(c.caption, c.writer, &app, c.component, c.code, &inst, &type);
    EXPECT_EQ(app, c.application);
    EXPECT_EQ(inst, c.instance);
    EXPECT_EQ(type, c.type);
  }
}

TEST(VssBackupTypes, BackupStateNames) {
  // The year is two bytes, high one first: 0x07 * 256 + 0xE9 = 1792 + 233 = 2025.
  qsDate d{{0x07, 0xE9}, 3, 4, 5, 6, 7};  // 2025-03-04 05:06:07
  // Destination 1 is LOCAL and 2 is QLN; 3 and 0 both fall to UNKNOWN. The date makes up the
  // low-level name, each field padded with zeros to its width.
  const std::pair<int, const char16_t*> cases[] = {
      {1, u"\\BACKUP_STATE\\LOCAL"}, {2, u"\\BACKUP_STATE\\QLN"},
      {3, u"\\BACKUP_STATE\\UNKNOWN"}, {0, u"\\BACKUP_STATE\\UNKNOWN"},
  };
  for (const auto& [dest, hl] : cases) {
    std::u16string h, l;
    vssGetBackupStateNames(dest, d, &h, &l);
    EXPECT_EQ(h, hl);
    EXPECT_EQ(l, u"\\20250304050607");
  }
}

}  // namespace

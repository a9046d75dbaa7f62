// The option dump with its source columns, and options files as lists of
// lines written back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_dump.h"
#include "options/opt_lines.h"
#include "options/opt_set.h"
#include "platform/ps_thread.h"
#include "opt_fixture.h"
#include "support/temp_dir.h"

namespace {

// The dump sink is a plain function without a context argument, so the lines are collected in a
// global that SetUp empties for each test.
std::vector<std::string> gLines;
void capture(const char* line) { gLines.push_back(line); }

// Compares whole lines, with padding and newline, so the expected texts below also fix the column
// layout.
bool hasLine(const std::string& line) {
  for (const std::string& l : gLines)
    if (l == line) return true;
  return false;
}

class OptDump : public opttest::OptBlock {
 protected:
  void SetUp() override {
    OptBlock::SetUp();
    // TR_CONFIG is process-wide and the dump prints nothing while it is 0, so it is switched on
    // here and restored in TearDown.
    saved = TR_CONFIG;
    TR_CONFIG = 1;
    gLines.clear();
    optSetDumpSink(capture);
  }
  void TearDown() override {
    // The sink is removed before the base class tears the block down, so later dumps no longer
    // reach capture.
    optSetDumpSink(nullptr);
    TR_CONFIG = saved;
    OptBlock::TearDown();
  }
  // Takes the same two steps for each option: turn the value into text, which masks secrets, then
  // print it with or without the source columns.
  void line(int id, int showSource = 1) {
    optDumpOptionLine(opt, id, optDumpValueText(opt, id).c_str(), showSource);
  }
  uint8_t saved = 0;
};

TEST_F(OptDump, SourceColumnsForOptionsSetFromSeveralSources) {
  ASSERT_EQ(optSetOptionByName(opt, "yes", "COMPRESSION", 1, 1, OPT_SRC_FILE), 0);
  // A second source for the same option adds its bit instead of replacing the first: 0x01 from the
  // file and 0x04 from here give 0x05, shown as Multi. The value itself is the later one, No.
  ASSERT_EQ(optProcessOptionString(opt, "COMPRESSION no", 1, OPT_SRC_SERVER_FORCED), 0);
  ASSERT_EQ(optSetOptionAllSources(opt, "1601", "TCPPORT", 0, 1, OPT_SRC_APPL), 0);
  ASSERT_EQ(optProcessOptionString(opt, "PASSWORD Secret99", 1, OPT_SRC_EDITOR), 0);
  ASSERT_EQ(optSetOptionByName(opt, "nodex", "NODENAME", 1, 1, OPT_SRC_FILE), 0);
  line(OPT_ID_COMPRESSION);
  line(OPT_ID_TCPPORT);
  line(OPT_ID_PASSWORD);
  line(OPT_ID_NODENAME);
  line(OPT_ID_TCPSERVERADDRESS);
  line(OPT_ID_NODENAME, 0);
  // Names are right-aligned to 21 characters, so "nodename" gets 13 spaces. With source columns
  // one more space separates them from the name.
  const std::vector<std::string> want = {
      "SrvCanOvrRde(Y) Src(0x05=Multi  )           compression No\n",
      "SrvCanOvrRde(N) Src(0x08=Appl   )               tcpport 1,601\n",
      "SrvCanOvrRde(N) Src(0x10=Editor )              password ********\n",
      "SrvCanOvrRde(N) Src(0x01=File   )              nodename NODEX\n",
      "SrvCanOvrRde(N) Src(0x00=Default)      tcpserveraddress \n",
      "             nodename NODEX\n",
  };
  EXPECT_EQ(gLines, want);

  gLines.clear();
  // An id without an option still prints a line, under the name bogus.
  optDumpOptionLine(opt, 998, "x", 0);
  EXPECT_EQ(gLines, std::vector<std::string>{"                bogus x\n"});

  gLines.clear();
  TR_CONFIG = 0;
  line(OPT_ID_TCPPORT);
  EXPECT_TRUE(gLines.empty());
}

TEST_F(OptDump, WholeDumpGroupsValuesAndMasksSecrets) {
  ASSERT_EQ(optProcessOptionString(opt, "PASSWORD Secret99", 1, OPT_SRC_EDITOR), 0);
  ASSERT_EQ(optSetOptionByName(opt, "1777", "TCPPORT", 1, 1, OPT_SRC_FILE), 0);
  ASSERT_EQ(optSetOptionByName(opt, "ACCESS", "REVOKEREMOTEACCESS", 1, 1, 1), 0);
  optDumpOptions(opt);
  EXPECT_TRUE(hasLine("           commmethod TCP/IP\n"));
  EXPECT_TRUE(hasLine("              tcpport 1,777\n"));
  EXPECT_TRUE(hasLine("    schedCmdException not specified\n"));
  EXPECT_TRUE(hasLine("              verbose Verbose\n"));
  EXPECT_TRUE(hasLine("       domainKeywords not specified\n"));
  EXPECT_TRUE(hasLine("       fsIdleWaitUnit sec\n"));
  // Numbers outside the option table print in the national format too.
  opt->v.webports[0] = 1581;
  opt->v.webports[1] = 11582;
  // The second time is what the SNAPSHOTFSIDLEWAITMIN line shows: 2s becomes 2000 milliseconds and
  // prints as 2,000.
  ASSERT_EQ(optSetOptionByName(opt, "9s,2s", "SNAPSHOTFSIDLEWAIT", 1, 1, 1), 0);
  // Drops the first dump, so a match below can only come from the second one. The password is
  // still set in the block, so that dump also has to mask it.
  gLines.clear();
  optDumpOptions(opt);
  EXPECT_TRUE(hasLine("             webports 1,581\n"));
  EXPECT_TRUE(hasLine("             webports 11,582\n"));
  EXPECT_TRUE(hasLine("SNAPSHOTFSIDLEWAITMIN 2,000\n"));
  for (const std::string& l : gLines) EXPECT_EQ(l.find("Secret99"), std::string::npos);
}

class OptLines : public ::testing::Test {
 protected:
  qeltest::TempDir dir;
};

TEST_F(OptLines, FileWrittenBackByteForByteThroughTheLineList) {
  // Mixes the endings on purpose: CR LF, a bare line feed, an empty line, and a lone carriage
  // return at the end of the file.
  const std::string bytes = "SUBDIR YES\r\n* note\n\nTCPPORT 1600\nLAST\n\r";
  dir.write("qel.opt", bytes);
  // Binary mode keeps the C library from translating line endings, which would spoil the byte
  // comparison.
  FILE* f = std::fopen(dir.file("qel.opt").c_str(), "rb");
  optLineNode *head = nullptr, *tail = nullptr, *cursor = nullptr;
  ASSERT_EQ(optReadLines(f, &head, &tail, &cursor), 1);
  std::fclose(f);
  std::vector<std::pair<std::string, char>> got;
  // Only the line feed ends a line inside the file, so the CR of a CR LF pair stays in the text.
  // The lone CR at the end becomes the terminator of an empty last node.
  for (optLineNode* n = head; n; n = n->next) got.emplace_back(n->text, n->terminator);
  const std::vector<std::pair<std::string, char>> want = {
      {"SUBDIR YES\r", '\n'}, {"* note", '\n'}, {"", '\n'},
      {"TCPPORT 1600", '\n'}, {"LAST", '\n'},   {"", '\r'}};
  EXPECT_EQ(got, want);
  // The position is kept in cursor: the first call after reading gives the first line, the next
  // call the one after it.
  EXPECT_STREQ(optNextLine(&head, &cursor), "SUBDIR YES\r");
  EXPECT_STREQ(optNextLine(&head, &cursor), "* note");

  // Written back unchanged, keeping the file's mode.
  namespace fs = std::filesystem;
  // Sets mode 0640 explicitly, so that a rewrite which created the file anew with default
  // permissions could be noticed.
  fs::permissions(dir.file("qel.opt"), fs::perms::owner_read | fs::perms::owner_write |
                                           fs::perms::group_read);
  std::u16string name = host::toUtf16(dir.file("qel.opt"));
  ASSERT_EQ(optWriteLinesToFile(name.c_str(), head), 0);
  EXPECT_EQ(dir.read("qel.opt"), bytes);
  EXPECT_EQ(fs::status(dir.file("qel.opt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A commented line and an added one.
  EXPECT_STREQ(optCommentOutLine(&head), "*SUBDIR YES\r");
  // tail is the empty node ended by the carriage return, so the new line lands right after that
  // byte. A node from newElement ends with a line feed. The write follows the next pointers from
  // head, so tail need not be moved.
  tail->next = newElement("COMPRESSION YES");
  ASSERT_EQ(optWriteLinesToFile(name.c_str(), head), 0);
  EXPECT_EQ(dir.read("qel.opt"),
            "*SUBDIR YES\r\n* note\n\nTCPPORT 1600\nLAST\n\rCOMPRESSION YES\n");
  optClearLines(&head, &tail, &cursor, nullptr);
  EXPECT_EQ(head, nullptr);
  // A null stream is reported as 0 and not treated as an empty file.
  EXPECT_EQ(optReadLines(nullptr, &head, &tail, &cursor), 0);

  // The old file form: setFile on an open stream.
  optLineNode* one = newElement("TCPPORT 1");
  // The test does not close the stream itself and reads the file straight away, so setFile must
  // have finished with it on return.
  EXPECT_EQ(setFile(std::fopen(dir.file("b.opt").c_str(), "wb"), one), 1);
  EXPECT_EQ(dir.read("b.opt"), "TCPPORT 1\n");
  optFreeLines(one);
}

TEST_F(OptLines, WideLinesSplitTheByteOrderMark) {
  // The literal is split after \xFE because the A would otherwise be read as another hex digit.
  // The length is given because the text contains zero bytes: 2 for the mark and 6 for three
  // characters.
  const std::string bytes("\xFF\xFE" "A\0\n\0B\0", 8);
  dir.write("ie.txt", bytes);
  FILE* f = std::fopen(dir.file("ie.txt").c_str(), "rb");
  optLineNodeW *head = nullptr, *tail = nullptr, *cursor = nullptr;
  int count = 0;
  ASSERT_EQ(optReadLinesW(f, &head, &tail, &cursor, &count), 1);
  std::fclose(f);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(head->text[0], 0xFEFF);
  // Terminator 0 means that nothing is written after the text, so the mark goes back without a
  // line ending. The last line, B, has it for the same reason.
  EXPECT_EQ(head->terminator, 0);
  EXPECT_EQ(std::u16string(head->next->text), u"A");
  EXPECT_EQ(head->next->terminator, u'\n');
  EXPECT_EQ(head->next->next->terminator, 0);
  std::u16string name = host::toUtf16(dir.file("ie2.txt"));
  ASSERT_EQ(optWriteLinesToFileW(name.c_str(), head), 0);
  EXPECT_EQ(dir.read("ie2.txt"), bytes);
  optClearLinesW(&head, &tail, &cursor, &count);
}

// A wide file reads as its multibyte twin: lines end at the line feed and
// keep a carriage return before it; only the mark is a node of its own.
TEST_F(OptLines, WideLinesEndAtTheLineFeedAsMultibyteOnes) {
  using Nodes = std::vector<std::pair<std::u16string, qsChar>>;
  // The same content in both encodings, with the nodes expected from the wide one.
  struct Case {
    const char* what;
    std::string wide, multibyte;
    Nodes want;
  } cases[] = {
      {"two CR LF lines", std::string("\xFF\xFE" "A\0\r\0\n\0" "B\0\r\0\n\0", 14),
       "A\r\nB\r\n", {{u"\xFEFF", 0}, {u"A\r", u'\n'}, {u"B\r", u'\n'}}},
      {"a carriage return inside a line and one at the end",
       std::string("\xFF\xFE" "C\0\r\0D\0\n\0\r\0", 12), "C\rD\n\r",
       {{u"\xFEFF", 0}, {u"C\rD", u'\n'}, {u"", u'\r'}}},
  };
  for (const Case& c : cases) {
    // Names the case in the failure output, as all cases share the same checks.
    SCOPED_TRACE(c.what);
    dir.write("ie.txt", c.wide);
    FILE* f = std::fopen(dir.file("ie.txt").c_str(), "rb");
    optLineNodeW *head = nullptr, *tail = nullptr, *cursor = nullptr;
    int count = 0;
    ASSERT_EQ(optReadLinesW(f, &head, &tail, &cursor, &count), 1);
    std::fclose(f);
    Nodes got;
    for (optLineNodeW* n = head; n; n = n->next) got.emplace_back(n->text, n->terminator);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(count, static_cast<int>(c.want.size()));

    dir.write("twin.opt", c.multibyte);
    f = std::fopen(dir.file("twin.opt").c_str(), "rb");
    optLineNode *mbHead = nullptr, *mbTail = nullptr, *mbCursor = nullptr;
    ASSERT_EQ(optReadLines(f, &mbHead, &mbTail, &mbCursor), 1);
    std::fclose(f);
    // For the two CR LF lines this counts 2, against 3 nodes in the wide list.
    int lines = 0;
    for (optLineNode* n = mbHead; n; n = n->next) ++lines;
    EXPECT_EQ(lines + 1, count);  // the mark is the one extra node
    optClearLines(&mbHead, &mbTail, &mbCursor, nullptr);

    std::u16string name = host::toUtf16(dir.file("ie2.txt"));
    ASSERT_EQ(optWriteLinesToFileW(name.c_str(), head), 0);
    EXPECT_EQ(dir.read("ie2.txt"), c.wide);
    // Each pass builds its own lists, so they are released before the next one starts with null
    // pointers.
    optClearLinesW(&head, &tail, &cursor, &count);
  }
}

TEST_F(OptLines, TracedLinesNeverShowASecretValue) {
  // The thread and the trace are set up before trOpen, and TR_CONFIG is switched on only once the
  // trace file is open.
  psThreadInit(1);
  trInit(0, psThreadSelf(), nullptr);
  uint8_t savedConfig = TR_CONFIG;
  ASSERT_EQ(trOpen(dir.file("trace.out").c_str(), 0), 0);
  TR_CONFIG = 1;
  // An abbreviated, indented name must be recognised as a secret too.
  optLineNode* head = newElement("  passw Secret99");
  head->next = newElement("TCPPORT 1601");
  head->next->next = newElement("PASSWORD Secret97");
  // Commenting the line out puts an asterisk before the name, and the value must still be masked
  // in the trace.
  ASSERT_NE(optCommentOutLine(&head->next->next), nullptr);
  optLineNodeW* wide = newElementW(u"VMCPW Secret98");
  EXPECT_EQ(setFile(std::fopen(dir.file("c.opt").c_str(), "wb"), head), 1);
  TR_CONFIG = savedConfig;
  // Closes the trace before it is read back, so that the file is complete.
  trClose(0);
  // Masking applies to the trace only; the options file must receive the real values.
  EXPECT_EQ(dir.read("c.opt"),
            "  passw Secret99\nTCPPORT 1601\n*PASSWORD Secret97\n");
  std::string traced = dir.read("trace.out");
  // All three secrets start with Secret9, so one search covers 97, 98 and 99.
  EXPECT_EQ(traced.find("Secret9"), std::string::npos) << traced;
  EXPECT_NE(traced.find("setFile(): Wrote: '  passw ********'"), std::string::npos)
      << traced;
  EXPECT_NE(traced.find("newElement(): Added: 'VMCPW ********'"), std::string::npos)
      << traced;
  // Lines without a secret stay readable, so masking everything would fail here.
  EXPECT_NE(traced.find("setFile(): Wrote: 'TCPPORT 1601'"), std::string::npos);
  EXPECT_NE(traced.find("setFile(): Wrote: '*PASSWORD ********'"), std::string::npos);
  optFreeLines(head);
  optFreeLinesW(wide);
}

TEST_F(OptLines, SortUniqueIgnoresCase) {
  optLineNode* head = newElement("b");
  head->next = newElement("A");
  head->next->next = newElement("a");
  head->next->next->next = newElement("C");
  optSortUnique(&head);
  std::vector<std::string> got;
  for (optLineNode* n = head; n; n = n->next) got.push_back(n->text);
  // Four lines become three because A and a count as equal. Which of the two stays is left open,
  // so got[0] is not compared.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "b");
  EXPECT_EQ(got[2], "C");
  optFreeLines(head);
  // Neither path has a backslash, and both are refused, with either value of the second argument.
  EXPECT_EQ(optMakePathDir(u"", 0), -1);
  EXPECT_EQ(optMakePathDir(u"nobackslash", 1), -1);
}

}  // namespace

// The line editor: lines found by option as the client reads them, the
// edits the writer makes, and the index the editor keeps, checked against
// the plain walk over the lines.
#include "gui/prefs/data/option_line_editor.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/string/text_parse.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_struct.h"
#include "options/opt_tables.h"
#include "support/temp_dir.h"

namespace {

// Runs DOptionLineEditor over small option files and compares the rendered text, so the edits are
// checked in memory and need no write. The option block made in SetUp supplies the name table by
// which abbreviated names are recognised, and the option values are built on that same block
// because their state decides which file an edit goes to. One long random test repeats the edits
// with PlainEditor, which searches the list afresh every time, and demands the same text from
// both. That result relies on the name table being free of shared abbreviations, which has a test
// of its own.
class LineEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block_ = std::make_unique<optStruct>();
    opt = optInitClient(block_.get(), ctGUIBackup);
    ASSERT_EQ(opt->initialised, 1);
  }
  void TearDown() override { optDeleteOptions(opt); }

  // Calls in one test share the name qel.opt, so a later call overwrites the bytes on disk; a file
  // object made earlier keeps the lines it has read.
  std::unique_ptr<DOptionFile> userFile(const std::string& bytes) {
    dir.write("qel.opt", bytes);
    auto f = std::make_unique<DOptionFile>(DString(dir.file("qel.opt").c_str()));
    EXPECT_EQ(f->read(), 1);
    return f;
  }

  optStruct* opt = nullptr;
  qeltest::TempDir dir;

 private:
  std::unique_ptr<optStruct> block_;
};

TEST_F(LineEditorTest, AnOptionsLinesBecomeOneWhereTheFirstStood) {
  auto f = userFile("* head\nTCPP 1000\n* tcpport 3 in a comment\nNODENAME x\ntcpport 2000\n");
  DOptionLineEditor ed(opt, f.get(), nullptr);
  DOptRange<long> port(OPT_ID_TCPPORT, 1, 32767, opt);
  port = 1500;
  // TCPP 1000 and tcpport 2000 are both this option. The new line takes the place of the first,
  // with the full name, and the second goes; the comment that mentions the name stays.
  ed.writeOption(port);
  EXPECT_EQ(f->render(), "* head\nTCPPORT\t1500\n* tcpport 3 in a comment\nNODENAME x\n");
}

TEST_F(LineEditorTest, AnOptionWithoutALineIsAppended) {
  auto f = userFile("NODENAME x\n");
  DOptionLineEditor ed(opt, f.get(), nullptr);
  DOptBool ssl(OPT_ID_SSL, opt);
  ssl = 1;
  ed.writeOption(ssl);
  EXPECT_EQ(f->render(), "NODENAME x\nSSL\tYES\n");
}

TEST_F(LineEditorTest, RemovalTakesEveryAbbreviationAndLeavesComments) {
  auto f = userFile("nodename a\n* NODENAME stays\nNOD b\nNODENAMES c\nNODENAME d\n");
  DOptionLineEditor ed(opt, f.get(), nullptr);
  // The value has no text set: removal goes by the option id.
  ed.removeOption(DOptString(OPT_ID_NODENAME, 65, opt));
  // "NODENAMES" is longer than the name: no abbreviation of it.
  EXPECT_EQ(f->render(), "* NODENAME stays\nNODENAMES c\n");
}

TEST_F(LineEditorTest, TokensBecomeOneLineEachAtTheFirstOldLine) {
  auto f = userFile("X 1\nUSERS old\nY 2\nusers older\n");
  DOptionLineEditor ed(opt, f.get(), nullptr);
  DOptString users(OPT_ID_USERS, -1, opt);
  // An empty value is not a removal: with no word to write, the old lines stay.
  users = u"";
  ed.writeTokens(users);
  EXPECT_EQ(f->render(), "X 1\nUSERS old\nY 2\nusers older\n") << "no word leaves the lines";
  // Runs of blanks and tabs separate the words. The three lines stand in order where "USERS old"
  // was, and "users older" is removed as well.
  users = u"  ann  bob\tcy ";
  ed.writeTokens(users);
  EXPECT_EQ(f->render(), "X 1\nUSERS\tann\nUSERS\tbob\nUSERS\tcy\nY 2\n");
}

TEST_F(LineEditorTest, StatementRemovalTakesEveryStatementOptionAsItself) {
  auto f = userFile(
      "EXCLUDE.DIR /tmp\nDFSINCLEXCL /d\nINCLUDE /a\nINCLUDE.SIZE /big mc 10\nINCLEXCL /ie\n"
      "exclude.fs.nas /n\nNODENAME x\nEXCLUDE /b\n");
  DOptionLineEditor ed(opt, f.get(), nullptr);
  // INCLEXCL goes together with the include and exclude statements, in either case, but
  // DFSINCLEXCL is a different option and stays.
  ed.removeInclExclLines(f.get());
  EXPECT_EQ(f->render(), "DFSINCLEXCL /d\nNODENAME x\n");
}

TEST_F(LineEditorTest, TheSystemFilesCurrentStanzaTakesItsOptions) {
  dir.write("qel.sys", "SERVERNAME a\nTCPPORT 1\nSERVERNAME b\nTCPPORT 2\n");
  DSystemFile sys(DString(dir.file("qel.sys").c_str()));
  ASSERT_EQ(sys.read(), 1);
  // After the read stanza b is current, so a has to be selected first. The TCPPORT lines in stanza
  // b and in the user file name the same option and must still be left alone.
  ASSERT_EQ(sys.selectStanza("A"), 1);
  auto user = userFile("TCPPORT 9\n");
  DOptionLineEditor ed(opt, user.get(), &sys);
  DOptRange<long> port(OPT_ID_TCPPORT, 1, 32767, opt);  // state 0x50: the stanza
  port = 1500;
  ed.writeOption(port);
  EXPECT_EQ(sys.render(), "SERVERNAME a\n   TCPPORT\t1500\nSERVERNAME b\nTCPPORT 2");
  EXPECT_EQ(user->render(), "TCPPORT 9\n");
  // An option of the user file goes there.
  DOptBool skip(OPT_ID_SKIPNTPERMISSIONS, opt);
  skip = 1;
  ed.writeOption(skip);
  EXPECT_EQ(user->render(), "TCPPORT 9\nSKIPNTPERMISSIONS\tYES\n");
  // An option of neither file is written nowhere.
  EXPECT_EQ(ed.targetFile(DOptBool(0, opt)), nullptr);
}

// The editor's index stands on this: a text abbreviates at most one option.
TEST(OptionNameTableTest, NoTextAbbreviatesTwoOptions) {
  for (const optNameEntry* a = optNameTable; a->id != OPT_ID_END; ++a) {
    for (const optNameEntry* b = a + 1; b->id != OPT_ID_END; ++b) {
      const std::string na = a->name, nb = b->name;
      size_t common = 0;
      while (common < na.size() && common < nb.size() && na[common] == nb[common]) ++common;
      // A text that abbreviates both names must be a common beginning at least as long as the
      // larger minimum. With minimums 3 and 4 and three letters in common there is none, since 3 <
      // 4. The 1 covers minimums of 0, where names with nothing in common would fail as 0 < 0.
      const size_t shortest = std::max<size_t>({a->minAbbrev, b->minAbbrev, 1});
      EXPECT_LT(common, shortest) << na << " and " << nb << " share the abbreviation "
                                  << na.substr(0, shortest);
    }
  }
}

// The Part's plain edits: every look a walk from the beginning.
class PlainEditor {
 public:
  // The editor is held by reference and used for findOption alone; it must outlive this object.
  PlainEditor(const optStruct* opt, DOptionLineEditor& ed) : opt_(opt), ed_(ed) {}
  void replace(DLineList* list, const DLine& line, int id) {
    auto p = ed_.findOption(list, list->begin(), id);
    // The new line goes in front of the first match, so the search from p onward never meets it
    // and cannot remove it. Without a match p is the end, and the line is appended.
    list->insertBefore(p, line);
    while (p != list->end()) {
      // The next search starts from p, so this relies on remove() leaving p on the line that
      // followed the removed one.
      list->remove(p);
      p = ed_.findOption(list, p, id);
    }
  }
  void remove(DLineList* list, int id) {
    for (auto p = ed_.findOption(list, list->begin(), id); p != list->end();
         p = ed_.findOption(list, p, id))
      list->remove(p);
  }
  void replaceMany(DLineList* list, const std::vector<DLine>& lines, int id) {
    // No lines means no change, the same rule as for writeTokens with no word.
    if (lines.empty()) return;
    auto p = ed_.findOption(list, list->begin(), id);
    // Inserting each line before the same p keeps them in the order given.
    for (const DLine& l : lines) list->insertBefore(p, l);
    while (p != list->end()) {
      list->remove(p);
      p = ed_.findOption(list, p, id);
    }
  }

 private:
  const optStruct* opt_;
  DOptionLineEditor& ed_;
};

TEST_F(LineEditorTest, TheIndexedEditsAreThePlainOnes) {
  // Some names begin alike, such as those of OPT_ID_EXCLUDE and OPT_ID_EXCLUDE_DIR, so an index
  // that mixes up a name and a longer one would show.
  const int ids[] = {OPT_ID_TCPPORT, OPT_ID_NODENAME, OPT_ID_USERS, OPT_ID_EXCLUDE, OPT_ID_EXCLUDE_DIR,
                     OPT_ID_DOMAIN, OPT_ID_DOMAIN_IMAGE, OPT_ID_QUIET, OPT_ID_VERBOSE};
  std::vector<std::string> names;
  // Three spellings of each option go into the files: the full name, its shortest abbreviation and
  // lower case.
  for (int id : ids) {
    const optNameEntry* row = optNameIndexGetRow(optGetNameIndex(opt), id);
    std::string full = row->name;
    names.push_back(full);
    names.push_back(full.substr(0, row->minAbbrev));
    std::string lower = full;
    // The cast is needed because tolower is undefined for negative values other than EOF, and char
    // may be signed.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  names.push_back("* comment");
  names.push_back("FROBNICATE");
  // A fixed seed makes the run the same every time, so a reported round and step can be found
  // again.
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    std::string bytes;
    const int count = static_cast<int>(rng() % 60);
    // The counter gives each line a value of its own, so removing or moving the wrong one changes
    // the text.
    for (int i = 0; i < count; ++i) bytes += names[rng() % names.size()] + " v" + std::to_string(i) + "\n";
    auto indexed = userFile(bytes);
    dir.write("plain.opt", bytes);
    DOptionFile plainFile(DString(dir.file("plain.opt").c_str()));
    ASSERT_EQ(plainFile.read(), 1);
    // This editor lives through all 30 steps of the round, so its index must stay right after its
    // own edits.
    DOptionLineEditor ed(opt, indexed.get(), nullptr);
    DOptionLineEditor lookups(opt, &plainFile, nullptr);
    PlainEditor plain(opt, lookups);
    for (int step = 0; step < 30; ++step) {
      const int id = ids[rng() % (sizeof ids / sizeof ids[0])];
      const std::string name = ed.optionName(id);
      DOptString value(static_cast<uint16_t>(id), -1, opt);
      switch (rng() % 4) {
        case 0:
          value = DString(("w" + std::to_string(step)).c_str());
          ed.writeOption(value);
          plain.replace(plainFile.lines(), DLine(name, "w" + std::to_string(step)), id);
          break;
        case 1:
          ed.removeOption(value);
          plain.remove(plainFile.lines(), id);
          break;
        case 2: {
          value = DString(("a" + std::to_string(step) + " b c").c_str());
          ed.writeTokens(value);
          std::vector<DLine> lines = {DLine(name, "a" + std::to_string(step)), DLine(name, "b"),
                                      DLine(name, "c")};
          plain.replaceMany(plainFile.lines(), lines, id);
          break;
        }
        default:
          // The line goes in through the editor and not straight into the list, so that later
          // steps on this option can find it.
          ed.appendLine(indexed.get(), DLine::parse(name + " appended"));
          plainFile.lines()->append(DLine::parse(name + " appended"));
          break;
      }
      // Comparing after each step names the first edit that differs; going on would only repeat
      // the difference.
      ASSERT_EQ(indexed->render(), plainFile.render()) << "round " << round << " step " << step;
    }
  }
}

}  // namespace

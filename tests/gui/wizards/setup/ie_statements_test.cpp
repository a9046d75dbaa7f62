// The options-file wizard's include-exclude statements: the candidates,
// what a page selects of the model, the merge (in file order: what the
// pages add reaches the file in page order, INCLUDE exceptions behind
// their EXCLUDEs), the file types' descriptions and the domain tokens.
#include "gui/wizards/setup/ie_statements.h"

#include <gtest/gtest.h>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/data/gui_data_writer.h"
#include "host/file_types.h"
#include "setup_fixture.h"

namespace {

// The list in file order (the model's reversed).
std::vector<std::u16string> fileOrder(const DOptList& list) {
  std::vector<std::u16string> out;
  // Inserting at the front turns the model's order round, so the model's last item becomes the
  // first line of the file.
  for (const DString& s : list.items()) out.insert(out.begin(), s.wideStr());
  return out;
}
void setFileOrder(DOptList* list, const std::vector<std::u16string>& file) {
  list->items().clear();
  // Walking the lines backwards is the inverse of fileOrder(), so a list set here reads back
  // unchanged there.
  for (auto it = file.rbegin(); it != file.rend(); ++it) list->items().append(DString(it->c_str()));
}

TEST(IeStatements, TheCandidatesAreTheLinesWithABlank) {
  const std::vector<std::u16string>& lines = setupRecommendedLines();
  ASSERT_EQ(lines.size(), 31u);
  // Two of the 31 lines are empty, at 12 and 25, which leaves 29 real statements.
  int filled = 0;
  for (const std::u16string& l : lines) filled += l.empty() ? 0 : 1;
  EXPECT_EQ(filled, 29);
  EXPECT_TRUE(lines[12].empty());
  EXPECT_TRUE(lines[25].empty());
  // An empty line still yields a candidate, a lone blank, so the indexes of lines, candidates and
  // selections stay in step.
  EXPECT_EQ(setupRecommendedCandidate(lines[12]), u" ");
  EXPECT_EQ(setupRecommendedCandidate(lines[30]), u"EXCLUDE.DIR \"*:\\$Recycle.Bin\" ");
  ASSERT_EQ(setupCommonExtensions().size(), 45u);
  EXPECT_EQ(setupCommonCandidate(u".mp3"), u"EXCLUDE.BACKUP \"*:\\...\\*.mp3\" ");
}

TEST(IeStatements, TheMergeKeepsOthersAheadAndTheSelectedAtTheEndInPageOrder) {
  const std::u16string a = u"EXCLUDE.DIR \"*:\\Recycled\" ", b = u"EXCLUDE.DIR \"*:\\Recycler\" ";
  const std::u16string other = u"EXCLUDE \"*:\\...\\*.tmp\" ";
  // The merge compares the new selection with what the model held. In the second row the list
  // holds a but not b, so choosing both is a change: a leaves its place and the result is other,
  // a, b. In the third row the selection equals the model's and even the order stays.
  struct Row {
    const char* why;
    std::vector<std::u16string> before;  // file order
    bool selectA, selectB;
    std::vector<std::u16string> after;
  } rows[] = {
      {"an empty list takes the selected", {}, true, true, {a, b}},
      {"a new selection moves the page's behind the others", {a, other}, true, true, {other, a, b}},
      {"nothing changed: nothing moves", {a, other}, true, false, {a, other}},
      {"a deselected one goes", {a, other, b}, false, true, {other, b}},
      {"compared ignoring case: the file's text stays",
       {u"exclude.dir \"*:\\recycled\"", other}, true, true, {other, u"exclude.dir \"*:\\recycled\"", b}},
  };
  for (const Row& r : rows) {
    DOptList list(0);
    setFileOrder(&list, r.before);
    // The page's first state is taken before the merge, which changes the list.
    const std::vector<bool> shown = setupSelectFromModel(list, {a, b});
    bool holdsA = false;
    // The last row's text differs from a in case and lacks the blank at the end, yet it has to
    // count as the same statement.
    for (const std::u16string& s : r.before) holdsA = holdsA || s == a || s == u"exclude.dir \"*:\\recycled\"";
    EXPECT_EQ(shown[0], holdsA) << r.why;
    setupMergeIntoModel(&list, {a, b}, {r.selectA, r.selectB});
    EXPECT_EQ(fileOrder(list), r.after) << r.why;
  }
}

class IeWriteTest : public setuptest::SetupTest {};

TEST_F(IeWriteTest, RecommendedStatementsReachTheFileInPageOrder) {
  dir.write("qel.opt", "TCPSERVERADDRESS 127.0.0.1\n");
  DGuiDataWriter writer;
  ASSERT_EQ(writer.open(0, opt, 1), 1);
  DGuiData model;
  ASSERT_EQ(writer.readGuiData(&model), 1);
  std::vector<std::u16string> candidates;
  std::vector<bool> selected;
  // Empty lines are added as well but not selected, which keeps both vectors the same length and
  // keeps lone blanks out of the file.
  for (const std::u16string& l : setupRecommendedLines()) {
    candidates.push_back(setupRecommendedCandidate(l));
    selected.push_back(!l.empty());
  }
  setupMergeIntoModel(&model.includeExcludeList, candidates, selected);
  ASSERT_EQ(writer.write(&model), 1);
  writer.close();
  const std::string file = dir.read("qel.opt");
  // Zero works as a start because the server address line is already at the top, so even the first
  // statement is found behind it.
  size_t last = 0;
  for (const std::u16string& l : setupRecommendedLines()) {
    if (l.empty()) continue;
    // The search uses the bare line without the candidate's blank at the end, so it does not
    // depend on how the writer treats that blank.
    const size_t at = file.find(host::toUtf8(l));
    ASSERT_NE(at, std::string::npos) << host::toUtf8(l) << "\n" << file;
    EXPECT_GT(at, last) << host::toUtf8(l) << " out of page order\n" << file;
    last = at;
  }
  // Evaluated from the last line up: each INCLUDE before its EXCLUDE.
  EXPECT_LT(file.find("EXCLUDE.BACKUP \"*:\\...\\system32\\dhcp\\...\\*\""),
            file.find("INCLUDE.BACKUP \"*:\\...\\system32\\dhcp\\backup\\...\\*\""));
}

class FakeFileTypes : public host::FileTypes {
 public:
  uint32_t openRoot() override { return rootRc; }
  uint32_t extensionClass(std::u16string_view ext, std::u16string* cls) override {
    // The comma operator stores the class and then returns 0 for success, all in one statement.
    if (ext == u".mp3") return *cls = u"audio/mpeg", 0;
    if (ext == u".zip") return *cls = u"application/zip", 0;
    return 2;
  }
  uint32_t classDescription(std::u16string_view cls, std::u16string* d) override {
    if (cls == u"audio/mpeg") return *d = u"MP3 audio", 0;
    return 2;
  }
  uint32_t rootRc = 0;
};

TEST_F(IeWriteTest, FileTypesAreDescribedByTheirClassOrByMessage11645) {
  FakeFileTypes fake;
  // The fake is a local object installed by address, so it must be taken out again before the test
  // ends.
  host::setFileTypes(&fake);
  std::vector<SetupFileType> types;
  ASSERT_EQ(GetFileTypes(&types), 0);
  ASSERT_EQ(types.size(), 45u);
  // An extension missing from the list gives "?", which matches none of the expected texts, so the
  // check fails visibly.
  auto of = [&](const char16_t* ext) {
    for (const SetupFileType& t : types)
      if (t.extension == ext) return t.description;
    return std::u16string(u"?");
  };
  EXPECT_EQ(of(u".mp3"), u"MP3 audio");
  EXPECT_EQ(of(u".zip"), u"application/zip");  // a class without a description
  qsChar* text = nullptr;
  nlMessageW(&text, 11645, u".arj");
  EXPECT_EQ(of(u".arj"), std::u16string(text));
  nlFreeW(text);
  // When the root cannot be opened the call reports 131 and adds no types at all, not even ones
  // with the fallback message.
  fake.rootRc = 2;
  std::vector<SetupFileType> none;
  EXPECT_EQ(GetFileTypes(&none), 131);
  EXPECT_TRUE(none.empty());
  host::setFileTypes(nullptr);
}

TEST(IeStatements, DomainTokens) {
  // A text in brackets after a blank is cut off and the share that remains is quoted: "d$ (D:)"
  // becomes "d$" in quotes. A drive keeps only its letter and colon, so "E: Data disk" gives E:
  // without quotes.
  struct Row {
    const char16_t* line;
    const char16_t* token;
  } rows[] = {
      {u"C:", u"C:"},
      {u"SYSTEMSTATE", u"SYSTEMSTATE"},
      {u"d$ (D:)", u"\"d$\""},
      {u"\\\\host\\share", u"\"\\\\host\\share\""},
      {u"\\\\host\\c$ (C:)", u"\"\\\\host\\c$\""},
      {u"E: Data disk", u"E:"},
      {u"x$) (y", u"x$)"},
  };
  for (const Row& r : rows) EXPECT_EQ(makeDomainToken(r.line), r.token) << host::toUtf8(r.line);
}

}  // namespace

// The GUI's small functions: the validators with their boxes, the tokens
// of a text, the comparison of option lists and the GUI's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/prefs/data/dlinked_list.h"
#include "gui/prefs/data/gui_opt_values.h"
#include "gui/shell/gui_util.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

using host::ui::Control;
using host::ui::ControlKind;

// Feeds texts to the GUI's validators and name check, its tokenizer, its option list comparison
// and its linked list, and checks the return values. The validator cases share one edit control on
// a dialog that SetUp creates: edit() overwrites the control's text and hands out the same
// pointer, so just the latest text counts. Whether a refusal was shown is read from how far
// boxes() grew across a call, not from its total. The dialog is destroyed before the base
// fixture's TearDown runs.
class GuiUtil : public sheettest::SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    dialog_ = std::make_unique<host::ui::Dialog>(100, nullptr);
    ASSERT_TRUE(dialog_->create());
    ASSERT_TRUE(edit_.create(901, *dialog_, {10, 10, 120, 24}));
  }
  void TearDown() override {
    dialog_->destroy();
    dialog_.reset();
    SheetTest::TearDown();
  }
  Control* edit(const std::u16string& text) {
    edit_.setText(text);
    return &edit_;
  }
  size_t boxes() const { return backend.boxes().size(); }

  std::unique_ptr<host::ui::Dialog> dialog_;
  Control edit_{ControlKind::kEdit};
};

TEST_F(GuiUtil, ValidatorsRefuseWithTheRangeBox) {
  struct Case {
    std::u16string text;
    uint32_t min, max;
    int signedValid, unsignedValid;
  };
  // The two validators part at the edge of 32 bits. As a signed number -1 becomes 0xFFFFFFFF,
  // which lies within 0 to 0xFFFFFFFF, so it passes; the unsigned one refuses it. 4294967296 is
  // 2^32, one more than 32 bits hold, and gives the same pair of answers.
  const Case cases[] = {
      {u"1", 1, 100, 1, 1},        {u"100", 1, 100, 1, 1},
      {u"0", 1, 100, 0, 0},        {u"101", 1, 100, 0, 0},
      {u"-5", 1, 100, 0, 0},       // a large number as unsigned
      {u"", 1, 100, 0, 0},         {u"12x", 1, 100, 0, 0},
      {u"-1", 0, 0xFFFFFFFF, 1, 0},  // the signed reading wraps
      {u"4294967296", 0, 0xFFFFFFFF, 1, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.text.begin(), c.text.end());
    // Taken anew before each call, because boxes pile up in the backend over all the cases.
    size_t before = boxes();
    EXPECT_EQ(c.signedValid, guiValidateIntRange(edit(c.text), c.min, c.max)) << what;
    // A refusal adds exactly one box and an acceptance none.
    EXPECT_EQ(before + (c.signedValid ? 0 : 1), boxes()) << what;
    before = boxes();
    EXPECT_EQ(c.unsignedValid, guiValidateUIntRange(edit(c.text), c.min, c.max, 1)) << what;
    EXPECT_EQ(before + (c.unsignedValid ? 0 : 1), boxes()) << what;
    // The same texts with a last argument of 0: the answer must stay the same while the box is
    // left out.
    before = boxes();
    EXPECT_EQ(c.unsignedValid, guiValidateUIntRange(edit(c.text), c.min, c.max, 0)) << what;
    EXPECT_EQ(before, boxes()) << "no box unless asked: " << what;
  }
  // The range box is the message of return code 400.
  ASSERT_FALSE(backend.boxes().empty());
  EXPECT_EQ(host::ui::BoxKind::kError, backend.boxes().back().kind);
  EXPECT_NE(std::u16string::npos, backend.boxes().back().text.find(u"ZUB"))
      << "a message of the repository";

  EXPECT_EQ(1, guiValidateTextLength(edit(u"abc"), 1, 3));
  EXPECT_EQ(0, guiValidateTextLength(edit(u"abcd"), 1, 3));
  // Three blanks fit the range 1 to 8 by their length, yet are refused.
  EXPECT_EQ(0, guiValidateTextLength(edit(u"   "), 1, 8)) << "white space alone";
  EXPECT_EQ(1, guiIsPrintableName(u"NODE_1"));
  EXPECT_EQ(0, guiIsPrintableName(u"NO DE"));
  EXPECT_EQ(0, guiIsPrintableName(u"NO\tDE"));
  EXPECT_EQ(0, guiIsPrintableName(u""));
  EXPECT_EQ(0, guiIsPrintableName(nullptr));
}

TEST_F(GuiUtil, TokensOfAText) {
  struct Case {
    std::u16string text;
    qsChar delimiter;
    std::vector<std::u16string> tokens;
  };
  // Blanks before a token are dropped and those after it kept, so "  one;two ;;three" gives "two "
  // with its blank. Two delimiters in a row give an empty token, but a delimiter at the very end,
  // as in "x,", gives no further one.
  const Case cases[] = {
      {u"a, b", u',', {u"a", u"b"}},
      {u"  one;two ;;three", u';', {u"one", u"two ", u"", u"three"}},
      {u"", u',', {}},
      {u"   ", u',', {}},
      {u"x,", u',', {u"x"}},
  };
  for (const Case& c : cases) {
    // The position points into the case's own string, which therefore has to stay unchanged while
    // the loop runs.
    const qsChar* pos = c.text.c_str();
    std::vector<std::u16string> got;
    qsChar out[16];
    while (guiNextToken(&pos, out, 16, c.delimiter) == 1) got.emplace_back(out);
    EXPECT_EQ(c.tokens, got) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(0, *pos) << "the position rests at the end";
  }
  // A token longer than the buffer is cut, and the position still passes it.
  const std::u16string text = u"abcdefgh,z";
  const qsChar* pos = text.c_str();
  qsChar small[4];
  // Four characters hold three and the terminator: "abcdefgh" comes back as "abc", and the next
  // call starts at "z" instead of at "defgh".
  ASSERT_EQ(1, guiNextToken(&pos, small, 4, u','));
  EXPECT_EQ(std::u16string(u"abc"), small);
  ASSERT_EQ(1, guiNextToken(&pos, small, 4, u','));
  EXPECT_EQ(std::u16string(u"z"), small);
}

// Builds an option list holding the values in the given order.
DOptList listOf(std::vector<std::u16string> values) {
  DOptList l(0);
  for (const std::u16string& v : values) l.items().append(DString(v.c_str()));
  return l;
}

TEST_F(GuiUtil, OptionListsDiffer) {
  struct Case {
    std::vector<std::u16string> a, b;
    int differs;
  };
  // The comparison is not symmetric: entries left over in a may be harmless, as REGISTRY is, while
  // a longer b differs, unless b is empty. Entries with a colon match by drive letter whatever its
  // case, so "D:" equals "d:\".
  const Case cases[] = {
      {{u"C:"}, {u"c:\\"}, 0},               // a drive and a path of it
      {{u"C:", u"D:"}, {u"c:\\data", u"d:\\"}, 0},
      {{u"C:"}, {u"d:\\"}, 1},
      {{u"C:", u"REGISTRY"}, {u"c:\\"}, 0},   // the registry left over in a
      {{u"C:", u"SYSTEM"}, {u"c:\\"}, 1},
      {{u"C:"}, {u"c:\\", u"d:\\"}, 1},       // b longer
      {{u"abc"}, {u"abc"}, 0},
      {{u"abc"}, {u"ABC"}, 1},                // no colon: exact
      {{u"anything"}, {}, 0},                 // b empty never differs
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.differs, guiOptionListDiffers(listOf(c.a), listOf(c.b)))
        << (c.a.empty() ? "" : std::string(c.a[0].begin(), c.a[0].end())) << " / "
        << (c.b.empty() ? "" : std::string(c.b[0].begin(), c.b[0].end()));
  }
}

TEST_F(GuiUtil, TheGuisList) {
  DLinkedList<DString> l;
  EXPECT_TRUE(l.first() == l.last()) << "empty";
  // last() is the position past the end, so inserting before it appends, even to an empty list.
  l.insertBefore(l.last(), DString(u"b"));
  l.insertBefore(l.first(), DString(u"a"));
  EXPECT_EQ(std::u16string(u"a"), l.first()->wideStr()) << "before the head: the new head";
  // A search without a hit returns last(), which holds no element and must be compared before it
  // is read.
  EXPECT_TRUE(l.find(DString(u"zz")) == l.last());
  auto b = l.find(DString(u"b"));
  ASSERT_TRUE(b != l.last());
  EXPECT_EQ(std::u16string(u"b"), b->wideStr());
}

}  // namespace

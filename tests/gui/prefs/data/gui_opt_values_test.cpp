// GUI option values: the state byte from the option block, the texts of the
// values, the comparisons the writer relies on.
#include "gui/prefs/data/gui_opt_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/utf.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"

namespace {

// Builds option values from an id and checks their state byte, texts and equality, with no options
// file involved. StateTest makes real option blocks with optInitClient, since the state depends on
// the client type and on the block's source record; the tests outside it build values with no
// block at all. The list tests also feed in hand-made linked lists and a null-ended array.
// Expected texts are compared as narrow strings through this helper.
std::string text(const DString& s) { return s.narrowStr(); }

class StateTest : public ::testing::Test {
 protected:
  // The fixture keeps ownership, so callers must not free the result. Holding each struct through
  // a unique_ptr keeps its address when the vector grows, so a second call leaves the first
  // pointer valid.
  optStruct* block(int clientType) {
    blocks_.push_back(std::make_unique<optStruct>());
    optStruct* opt = optInitClient(blocks_.back().get(), clientType);
    EXPECT_EQ(opt->initialised, 1);
    return opt;
  }
  void TearDown() override {
    for (auto& b : blocks_) optDeleteOptions(b.get());
  }

 private:
  std::vector<std::unique_ptr<optStruct>> blocks_;
};

// The state byte: the low four bits of the source, the file the option
// belongs in, the bound bit, and no editable bit for an option the server
// forces or that does not apply to the client type.
TEST_F(StateTest, StateByteFromTheBlock) {
  // Two client types are needed because OPT_ID_ARCHMC gives 0x10 in the GUI block and 0x50 in the
  // ctCLBackup one.
  optStruct* gui = block(ctGUIBackup);
  optStruct* cmd = block(ctCLBackup);
  struct Case {
    const char* what;
    optStruct* opt;
    int id;
    // For example 16 | 32 | 64 | 1 is 0x71; its low half is 1, and 0x50 | 1 gives 0x51. With 4 | 2
    // the low half is 6 and the 0x40 bit drops out, which gives 0x16.
    uint8_t source;  // the block's source byte (0xEE: leave it alone)
    uint8_t want;
  } cases[] = {
      {"id 0 is no option", gui, 0, 0xEE, 0x00},
      {"the system file's stanza", gui, OPT_ID_TCPPORT, 0xEE, 0x50},
      {"the user options file may set it", gui, OPT_ID_SKIPNTPERMISSIONS, 0xEE, 0x30},
      {"read from a file", gui, OPT_ID_TCPPORT, 1, 0x51},
      {"from the server", gui, OPT_ID_TCPPORT, 2, 0x52},
      {"forced by the server", gui, OPT_ID_TCPPORT, 4 | 2, 0x16},
      {"forced, user file option", gui, OPT_ID_SKIPNTPERMISSIONS, 4, 0x14},
      {"the editor's and the update bits stay out", gui, OPT_ID_TCPPORT, 16 | 32 | 64 | 1, 0x51},
      {"not for this client type", gui, OPT_ID_ARCHMC, 0xEE, 0x10},
      {"for that one", cmd, OPT_ID_ARCHMC, 0xEE, 0x50},
      {"all client types", gui, OPT_ID_GUITREEVIEWAFTERBACKUP, 0xEE, 0x30},
  };
  for (const Case& c : cases) {
    if (c.source != 0xEE) c.opt->sourceRecord[c.id] = c.source;
    EXPECT_EQ(guiGetOptionState(c.id, c.opt), c.want) << c.what;
    // The value class must arrive at the same byte as the free function, from the same block.
    DOptBool value(static_cast<uint16_t>(c.id), c.opt);
    EXPECT_EQ(value.state(), c.want) << c.what;
    if (c.source != 0xEE) {
      EXPECT_EQ(value.source(), c.source) << c.what << ": the whole source byte is kept apart";
      // Several cases share the GUI block and the same id, so the source goes back to 0 before the
      // next one.
      c.opt->sourceRecord[c.id] = 0;
    }
  }
}

TEST_F(StateTest, TheActiveBlockGivesTheStateWhenNoneIsNamed) {
  optStruct* gui = block(ctGUIBackup);
  optStruct* saved = optGetGlobalOptions();
  optSetGlobalOptions(gui);
  gui->sourceRecord[OPT_ID_TCPPORT] = 4;
  EXPECT_EQ(DOptRange<long>(OPT_ID_TCPPORT, 1, 32767).state(), 0x14);
  // Put back before TearDown deletes the block, or the global pointer would outlive it. The check
  // above is an EXPECT, so a failure there still reaches this line.
  optSetGlobalOptions(saved);
}

TEST(GuiOptValuesTest, ValueTexts) {
  DOpt<short> minusOne(1);
  minusOne = -1;
  EXPECT_EQ(text(minusOne.valueText()), "-1");
  // The unsigned text shows 32 bits for the short and the long alike: -1 becomes 4294967296 - 1,
  // and -5 below becomes 4294967291.
  EXPECT_EQ(text(minusOne.unsignedText()), "4294967295");
  DOpt<long> minusFive(1);
  minusFive = -5;
  EXPECT_EQ(text(minusFive.valueText()), "-5");
  EXPECT_EQ(text(minusFive.unsignedText()), "4294967291");
  DOpt<unsigned long> top(1);
  top = 4294967295ul;
  EXPECT_EQ(text(top.valueText()), "4294967295");
  DOptRange<unsigned short> ushort(1, 0, 9999);
  // 65535 lies outside the range 0 to 9999 and is kept: assignment neither clamps nor refuses it.
  ushort = 65535;
  EXPECT_EQ(text(ushort.valueText()), "65535");
  EXPECT_EQ(text(ushort.unsignedText()), "65535");
  DOptBool five(1);
  // A non-zero flag keeps its number, so it reads YES as a value and 5 as a number.
  five = 5;
  EXPECT_EQ(text(five.valueText()), "YES");
  EXPECT_EQ(text(five.unsignedText()), "5");
  five = 0;
  EXPECT_EQ(text(five.valueText()), "NO");
  DOpt<optRepFile_e> replace(1);
  replace = GUI_REPLACE_YES;
  EXPECT_EQ(text(replace.valueText()), "2");
}

TEST(GuiOptValuesTest, NumbersCompareByValueOnly) {
  // Id and range take no part in the comparison: 7 from a range of 1 to 10 equals 7 from a range
  // of 5 to 50.
  DOptRange<long> a(OPT_ID_TCPPORT, 1, 10), b(OPT_ID_TCPADMINPORT, 5, 50);
  a = 7;
  b = 7;
  EXPECT_TRUE(a == b);
  b = 8;
  EXPECT_TRUE(a != b);
  DOptRange<short> s1(1, 0, 1), s2(1, 0, 1);
  s1 = static_cast<short>(-1);
  s2 = static_cast<short>(-1);
  EXPECT_TRUE(s1 == s2);
}

TEST(GuiOptValuesTest, QuoteIfBlank) {
  struct Case {
    std::u16string in, want;
  } cases[] = {
      {u"Program Files", u"\"Program Files\""},
      {u"\"already quoted", u"\"already quoted"},
      {u"ends quoted\"", u"ends quoted\""},
      {u"noblank", u"noblank"},
      {u"", u""},
  };
  // One quote at either end stops the quoting, even without its partner. A text without a blank,
  // the empty one included, gains nothing.
  for (const Case& c : cases) {
    DOptString s(1, 100);
    s = c.in.c_str();
    s.quoteIfBlank();
    EXPECT_EQ(std::u16string(s.text().wideStr()), c.want) << host::toUtf8(c.in);
  }
  DOptString empty(1, 10);
  // A null pointer is accepted and leaves the empty string.
  empty = static_cast<const qsChar*>(nullptr);
  EXPECT_TRUE(empty.isEmpty());
}

TEST(GuiOptValuesTest, StringsCompareExactly) {
  DOptString a(1, 10), b(1, 10);
  a = u"Node";
  b = u"NODE";
  EXPECT_TRUE(a != b);
  b = u"Node";
  EXPECT_FALSE(a != b);
}

TEST(GuiOptValuesTest, ListsAreEqualOnlyWithTheSameTextsInTheSameOrder) {
  auto list = [](std::vector<std::u16string> items) {
    DOptList l(0);
    for (auto& s : items) l.items().append(DString(s.c_str()));
    return l;
  };
  struct Case {
    std::vector<std::u16string> a, b;
    int want;
  } cases[] = {
      {{u"a", u"b"}, {u"a", u"b"}, 1}, {{u"a", u"b"}, {u"a"}, 0}, {{u"a"}, {u"a", u"b"}, 0},
      {{u"a"}, {u"A"}, 0},             {{}, {}, 1},              {{u"a", u"b"}, {u"b", u"a"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(list(c.a).isEqual(list(c.b)), c.want);
  // The texts are joined with nothing between them; the blank in the result belongs to the second
  // item.
  EXPECT_EQ(text(list({u"C:", u" D:"}).valueText()), "C: D:");
}

TEST(GuiOptValuesTest, ListsTakeTheShapesTheBlockKeeps) {
  qsChar one[] = u"C:";
  qsChar two[] = u"\\\\host\\share";
  // Each node points to the one after it, so the chain is built from its tail.
  optListNode n2{nullptr, two};
  optListNode n1{&n2, one};
  DOptList l(0);
  // An item already in the list must go: after the assignment the size is 2, not 3.
  l.items().append(DString(u"old"));
  l.assignFromTextList(&n1);
  ASSERT_EQ(l.items().size(), 2u);
  EXPECT_EQ(text(*l.items().begin()), "C:");

  char s1[] = "INCLUDE \"/a\" ", s2[] = "EXCLUDE \"/b\" ";
  ieStmtText t2{nullptr, s2};
  ieStmtText t1{&t2, s1};
  l.assignFromNarrowList(&t1);
  ASSERT_EQ(l.items().size(), 2u);
  EXPECT_EQ(text(*std::next(l.items().begin())), "EXCLUDE \"/b\" ");

  // No count is passed, so the null entry is what ends the array.
  const qsChar* names[] = {u"DEFAULT", u"LONG", nullptr};
  l.assignFromStrings(names);
  EXPECT_EQ(text(l.valueText()), "DEFAULTLONG");
}

}  // namespace

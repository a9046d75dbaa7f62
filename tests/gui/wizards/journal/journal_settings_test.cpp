// The journal wizard's settings: what the change filter's boxes show and
// give back, the sizes in megabytes (and what is refused), and the keys
// written into qlnjbbd.ini in their order.
#include "gui/wizards/journal/journal_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/utf.h"
#include "support/temp_dir.h"

namespace {

constexpr char kSettings[] =
    "[JournalSettings]\r\n"
    "JournalDir=c:\\journal\r\n"
    "TraceFlags=keep me\r\n"
    "[JournaledFileSystemSettings]\r\n"
    "JournaledFileSystems=C: D:\r\n"
    "JournalDBSize=0x00500000\r\n"
    "NotifyFilter=0x00000117\r\n"
    "[JournaledFileSystemSettings.D:\\]\r\n"
    "JournalDBSize=0x00A00000\r\n";

// The keys of the file in the order they appear, as "[section] key=value".
std::vector<std::string> keysOf(const std::string& file) {
  std::vector<std::string> out;
  std::string section;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') section = line;
    else if (!line.empty()) out.push_back(section + " " + line);
    at = end + 1;
  }
  return out;
}

TEST(JournalSettings, TheFilterShowsItsBoxesAndComesBackUnchanged) {
  qeltest::TempDir dir;
  dir.write("qlnjbbd.ini", kSettings);
  DcgJournalSettings s;
  ASSERT_EQ(s.read(dir.file("qlnjbbd.ini")), 1);
  EXPECT_EQ(s.notifyFilter, 0x117u);
  bool boxes[JNL_BOX_COUNT];
  DcgJournalSettings::boxesOf(s.notifyFilter, boxes);
  const bool expected[JNL_BOX_COUNT] = {true, false, true, false, true, true};
  for (int i = 0; i < JNL_BOX_COUNT; ++i) EXPECT_EQ(boxes[i], expected[i]) << i;
  EXPECT_EQ(DcgJournalSettings::filterOf(boxes), 0x117u);
  // One box each: exactly its bits.
  struct Row {
    int box;
    uint32_t bits;
  } rows[] = {{JNL_BOX_NAMES, 0x3},       {JNL_BOX_SIZE, 0x8},       {JNL_BOX_LAST_WRITE, 0x10},
              {JNL_BOX_LAST_ACCESS, 0x20}, {JNL_BOX_ATTRIBUTES, 0x4}, {JNL_BOX_SECURITY, 0x100}};
  for (const Row& r : rows) {
    bool one[JNL_BOX_COUNT] = {};
    one[r.box] = true;
    EXPECT_EQ(DcgJournalSettings::filterOf(one), r.bits) << r.box;
  }
  // A filter of only the file-name bit checks the names box.
  DcgJournalSettings::boxesOf(0x1, boxes);
  EXPECT_TRUE(boxes[JNL_BOX_NAMES]);
}

TEST(JournalSettings, SizesAreMegabytesOneTo999AndTheKeysAreWrittenInOrder) {
  qeltest::TempDir dir;
  dir.write("qlnjbbd.ini", kSettings);
  DcgJournalSettings s;
  ASSERT_EQ(s.read(dir.file("qlnjbbd.ini")), 1);
  EXPECT_EQ(s.configuredCount, 2);
  EXPECT_EQ(s.journaled(), (std::vector<std::u16string>{u"C:\\", u"D:\\"}));
  std::vector<DcgJournalSizeEntry> entries = s.sizeEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, u"C:");
  EXPECT_EQ(entries[0].megabytes, 5);  // the default
  EXPECT_EQ(entries[1].name, u"D:");
  EXPECT_EQ(entries[1].megabytes, 10);  // 0x00A00000

  // What a size field gives.
  struct Field {
    const char16_t* text;
    int mb;
  } fields[] = {{u"10", 10}, {u"999", 999}, {u"1", 1}, {u"12abc", 12}, {u" 7", 7},
                {u"0", -1},  {u"1000", -1}, {u"-5", -1}, {u"", -1},     {u"abc", -1},
                {u"99999999999999999999", -1}};
  for (const Field& f : fields)
    EXPECT_EQ(DcgJournalSettings::sizeFromField(f.text), f.mb) << host::toUtf8(f.text);
  // Sizes outside 0 to 999 change nothing.
  for (int bad : {-1, 1000, 4096}) {
    std::vector<DcgJournalSizeEntry> e = entries;
    e[0].megabytes = bad;
    EXPECT_EQ(s.setSizeEntries(e), 0) << bad;
  }
  // The default box checked for D: (0), C: given 20.
  entries[0].megabytes = 20;
  entries[1].megabytes = 0;
  ASSERT_EQ(s.setSizeEntries(entries), 1);
  s.journalDir = u"d:\\jdb";
  ASSERT_EQ(s.write(), 1);
  EXPECT_EQ(keysOf(dir.read("qlnjbbd.ini")),
            (std::vector<std::string>{
                "[JournalSettings] JournalDir=d:\\jdb",
                "[JournalSettings] TraceFlags=keep me",
                "[JournaledFileSystemSettings] JournaledFileSystems=C: D:",
                "[JournaledFileSystemSettings] JournalDBSize=0x00500000",
                "[JournaledFileSystemSettings] NotifyFilter=0x00000117",
                "[JournaledFileSystemSettings.D:\\] JournalDBSize=0x00000000",
                "[JournaledFileSystemSettings.C:\\] JournalDBSize=0x01400000",
            }));
}

TEST(JournalSettings, ANewSelectionIsWrittenAsNamesEachFollowedByABlank) {
  qeltest::TempDir dir;
  dir.write("qlnjbbd.ini", "");
  DcgJournalSettings s;
  ASSERT_EQ(s.read(dir.file("qlnjbbd.ini")), 1);
  EXPECT_EQ(s.notifyFilter, 0x117u);  // the service's default
  s.setJournaled({u"E:\\", u"F:\\", u"G:\\"});
  EXPECT_EQ(s.journaledText, u"E: F: G: ");
  EXPECT_EQ(s.configuredCount, 3);
  ASSERT_EQ(s.setSizeEntries(s.sizeEntries()), 1);
  s.journalDir = u"e:\\j";
  ASSERT_EQ(s.write(), 1);
  const std::vector<std::string> keys = keysOf(dir.read("qlnjbbd.ini"));
  ASSERT_EQ(keys.size(), 7u);
  EXPECT_EQ(keys[0], "[JournalSettings] JournalDir=e:\\j");
  // The profile layer quotes a value that ends with a blank, so the blank
  // reads back.
  EXPECT_EQ(keys[1], "[JournaledFileSystemSettings] JournaledFileSystems=\"E: F: G: \"");
  EXPECT_EQ(keys[4], "[JournaledFileSystemSettings.E:\\] JournalDBSize=0x00000000");
  EXPECT_EQ(keys[6], "[JournaledFileSystemSettings.G:\\] JournalDBSize=0x00000000");
  DcgJournalSettings again;
  ASSERT_EQ(again.read(dir.file("qlnjbbd.ini")), 1);
  EXPECT_EQ(again.journaledText, u"E: F: G: ");
  EXPECT_EQ(again.configuredCount, 3);
  // No settings file: nothing read.
  DcgJournalSettings none;
  EXPECT_EQ(none.read(dir.file("missing.ini")), 0);
  EXPECT_FALSE(none.exists());
}

}  // namespace

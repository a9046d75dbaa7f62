// The journal service's settings file: the table's defaults and the rules
// for a file system's own section, the exclude list's limits, the whole
// read for the set-up wizard, and writes that keep the rest of the file
// (and the old file across a crash).
#include "operation/journal/jnl_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/faulty_file_system.h"
#include "support/peers/message_capture.h"
#include "support/temp_dir.h"

namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// directory and no settings file in it.
class JnlSettingsTest : public ::testing::Test {
 protected:
  // Writes to one fixed name, so a second call in the same test replaces the first text, and a
  // path kept from the first call then reads the new content.
  std::string file(const std::string& text) {
    dir_.write("qlnjbbd.ini", text);
    return dir_.file("qlnjbbd.ini");
  }
  qeltest::TempDir dir_;
};

TEST_F(JnlSettingsTest, DefaultsAndTheirRules) {
  // The number texts follow C's base prefixes: 010 reads as 8 and 0x20 as 32, while 08 stops at
  // the digit 8, which octal lacks, and leaves 0. Traceflags and NotifyFilter are present but
  // empty, which must differ from a key that is absent.
  const std::string path = file(
      "[JournalSettings]\n"
      "DeleteRestoreTime=010\n"
      "SessionTimeout=08\n"
      "QueryHeartbeat=0x20\n"
      "Traceflags=\n"
      "[JournaledFileSystemSettings]\n"
      "NotifyFilter=\n"
      "JournalDBSize=0x1000\n"
      "[JournaledFileSystemSettings.E:\\]\n"
      "NotifyFilter=7\n");
  struct Case {
    const char* what;
    int32_t id;
    const char16_t* fs;  // null: no file system
    // Expected both as the return value and in the result's own found field.
    int found;
    int32_t number;
    // Selects the comparison: when non-null the text is checked and the number ignored, when null
    // the number is checked.
    const char16_t* text;
  } cases[] = {
      {"a missing number takes its default, found", JBB_NOTIFYBUFFERSIZE, nullptr, 1, 0x200000, nullptr},
      {"an empty value is not found, the default stays", JBB_NOTIFYFILTER, nullptr, 0, 279, nullptr},
      {"octal", JBB_DELETERESTORETIME, nullptr, 1, 8, nullptr},
      {"08 is no octal number", JBB_SESSIONTIMEOUT, nullptr, 1, 0, nullptr},
      {"hexadecimal", JBB_QUERYHEARTBEAT, nullptr, 1, 32, nullptr},
      {"a default section's value", JBB_JOURNALDBSIZE, nullptr, 1, 0x1000, nullptr},
      {"with a file system no default applies", JBB_JOURNALDBSIZE, u"d:", 0, 0, nullptr},
      {"a file system's own value", JBB_NOTIFYFILTER, u"e:", 1, 7, nullptr},
      {"its own section only for rows per file system", JBB_QUERYHEARTBEAT, u"e:", 1, 32, nullptr},
      {"a text default", JBB_ERRORLOG, nullptr, 1, 0, u"jbberror.log"},
      {"the session manager's pipe", JBB_JOURNALPIPE, nullptr, 1, 0, u"\\\\.\\pipe\\jnlSessionMgr"},
      {"an empty text without default", JBB_TRACEFLAGS, nullptr, 0, 0, u""},
      {"no such id", 36, nullptr, 0, 0, u""},
  };
  for (const Case& c : cases) {
    jbbSettingResult r;
    // A fresh, writable copy per case, because the call upper-cases the name through the pointer.
    // With no file system the pointer passed is null, not the address of an empty string.
    std::u16string fs = c.fs != nullptr ? c.fs : u"";
    EXPECT_EQ(c.found, GetConfigSetting(path, c.id, &r, c.fs != nullptr ? &fs : nullptr)) << c.what;
    EXPECT_EQ(c.found, r.found) << c.what;
    if (c.text != nullptr) {
      EXPECT_EQ(std::u16string(c.text), r.text) << c.what;
    } else {
      EXPECT_EQ(c.number, r.number) << c.what;
    }
  }
  // Lower-case e: still reaches the section named E:\, and the caller's string gets no backslash
  // added, just the new case.
  std::u16string fs = u"e:";
  jbbSettingResult r;
  GetConfigSetting(path, JBB_NOTIFYFILTER, &r, &fs);
  EXPECT_EQ(u"E:", fs) << "the name is upper-cased in place";
}

TEST_F(JnlSettingsTest, AMissingFileReadsAsDefaults) {
  jbbSettings s;
  // A file that does not exist still counts as a successful read, so the return is 1 and the
  // fields hold the table's defaults.
  EXPECT_EQ(1, jbbReadSettings(dir_.file("none.ini"), &s));
  EXPECT_EQ(u"trace.out", s.traceFile);
  EXPECT_EQ(1200, s.sessionTimeout);
  EXPECT_EQ(180, s.queryHeartbeat);
  EXPECT_EQ(2, s.deleteRestoreTime);
  EXPECT_EQ(279, s.defaults.notifyFilter);
  EXPECT_EQ(1, s.defaults.logFsErrors);
  EXPECT_EQ(1, s.defaults.deferRetryInterval);
  EXPECT_FALSE(s.journalDir.empty()) << "the current directory";
  EXPECT_TRUE(s.fileSystems.empty());
  std::string found = dir_.file("none.ini");
  EXPECT_FALSE(jbbFindSettingsFile(&found));
}

TEST_F(JnlSettingsTest, TheWholeFileForTheWizard) {
  // Must be set before the read, which replaces %NAME% with the variable's value. A name that is
  // not set stays in the text as written, as the HookFileName check shows.
  setenv("QEL_JNL_TEST_ROOT", "/sys/root", 1);
  const std::string path = file(
      "[JournalSettings]\n"
      "Errorlog=%QEL_JNL_TEST_ROOT%\\jbb.log\n"
      "DbAccessPriority=3\n"
      "[JournaledFileSystemSettings]\n"
      "JournaledFileSystems=c: \"D:\\\" E:\n"
      "JournalDBSize=0x1000\n"
      "[JournaledFileSystemSettings.D:\\]\n"
      "NotifyFilter=0x7\n"
      "HookFileName=%NOT_SET_ANYWHERE%\\hook\n"
      "[JournalExcludeList]\n"
      "%QEL_JNL_TEST_ROOT%\\*.tmp\n"
      "ab\n");
  jbbSettings s;
  ASSERT_EQ(1, jbbReadSettings(path, &s));
  EXPECT_EQ(u"/sys/root\\jbb.log", s.errorLog);
  EXPECT_EQ(3, s.dbAccessPriority);
  EXPECT_EQ(3, s.dbAccessPriority2) << "ids 13 and 14 read one key";
  // The count covers the three names in the JournaledFileSystems list, while the vector holds just
  // the one with a section, so the two must not be used interchangeably.
  EXPECT_EQ(3, s.fileSystemCount);
  ASSERT_EQ(1u, s.fileSystems.size()) << "C: and E: have no section of their own";
  const jbbFsSettings& d = s.fileSystems[0];
  EXPECT_EQ(u"D:\\", d.name);
  EXPECT_EQ(7, d.notifyFilter);
  EXPECT_EQ(0x1000, d.journalDbSize) << "the default's value where its own section has none";
  EXPECT_EQ(u"%NOT_SET_ANYWHERE%\\hook", d.hookFileName);
  EXPECT_EQ((std::vector<std::u16string>{u"/SYS/ROOT\\*.TMP", u"AB"}), s.excludeList);
  // Adds up the bytes of both lines after expansion, without line ends. Case matters to the
  // result: ab gives 97 + 98 = 195, where AB would give 131. The cast keeps bytes above 127 from
  // counting as negative.
  uint32_t sum = 0;
  for (char c : std::string("/sys/root\\*.tmpab")) sum += static_cast<unsigned char>(c);
  EXPECT_EQ(sum, s.excludeSum) << "summed before upper-casing";
  unsetenv("QEL_JNL_TEST_ROOT");
}

TEST_F(JnlSettingsTest, FileSystemLists) {
  struct Case {
    const char16_t* text;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"C: D:", {u"C:\\", u"D:\\"}},
      {u"c:\\ 'd:' \"e:\\\"  ", {u"c:\\", u"d:\\", u"e:\\"}},
      {u"no drives here", {}},
      {u"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::u16string> names;
    EXPECT_EQ(static_cast<int>(c.names.size()), jbbParseFsList(c.text, &names));
    EXPECT_EQ(c.names, names);
  }
  std::u16string many;
  // The same drive 300 times: repeats are counted one by one, not merged, and the count stops at
  // 255.
  for (int i = 0; i < 300; ++i) many += u"X: ";
  std::vector<std::u16string> names;
  EXPECT_EQ(255, jbbParseFsList(many, &names));
}

TEST_F(JnlSettingsTest, ExcludeListLimits) {
  qeltest::MessageCapture capture;
  std::string text = "[JournalExcludeList]\n";
  // Writes p0 to p1023, which is 1024 lines. At this count the entries are all still delivered,
  // but the return is 0, the truncated flag is set and the message is logged.
  for (int i = 0; i < 1024; ++i) text += "p" + std::to_string(i) + "\n";
  const std::string path = file(text);
  jbbSettingResult r;
  EXPECT_EQ(0, GetConfigSetting(path, JBB_EXCLUDELIST, &r, nullptr));
  EXPECT_EQ(1024u, r.list.size());
  EXPECT_EQ(1, r.truncated);
  EXPECT_TRUE(capture.loggedText("exceeds maximum allowed size of 1024, list truncated"));

  jbbSettingResult empty;
  EXPECT_EQ(0, GetConfigSetting(file("[JournalExcludeList]\n"), JBB_EXCLUDELIST, &empty, nullptr));
  EXPECT_TRUE(capture.loggedText("Journal exclude list is empty"));
  std::vector<std::u16string> lines;
  // Starts at a value other than 0, so the check below proves that the call resets the count when
  // the section is missing.
  int32_t count = 7;
  EXPECT_EQ(104, GetStanzaSection(path, u"Missing", &lines, &count, 10));
  EXPECT_EQ(0, count);
  // More than the buffer holds: nothing kept.
  EXPECT_EQ(146, GetStanzaSection(file("[S]\n" + std::string(3000, 'x') + "\n"), u"S", &lines, &count, 2));
  EXPECT_TRUE(lines.empty());
}

TEST_F(JnlSettingsTest, WritesKeepTheRestAndSurviveACrash) {
  // Holds a comment, a key and a line without an equals sign, so a rewrite that kept only parsed
  // keys would be noticed.
  const std::string before = "; the service's own comment\n[JournalSettings]\nTraceMax=5\nloose line\n";
  const std::string path = file(before);
  EXPECT_EQ(0, PutConfigSetting(u"JournalSettings", u"Errorlog", nullptr, path));
  EXPECT_EQ(before, dir_.read("qlnjbbd.ini")) << "no value writes nothing";
  jbbSettingResult untouched;
  EXPECT_EQ(0, GetConfigSetting(path, 36, &untouched, nullptr));
  EXPECT_EQ(before, dir_.read("qlnjbbd.ini"));

  // An empty string is a value, unlike the null above: the key is written with nothing after the
  // equals sign and the call returns 1.
  EXPECT_EQ(1, PutConfigSetting(u"JournalSettings", u"Errorlog", u"", path));
  const std::string after = dir_.read("qlnjbbd.ini");
  EXPECT_NE(after.find("Errorlog="), std::string::npos);
  for (const char* kept : {"; the service's own comment", "TraceMax=5", "loose line"})
    EXPECT_NE(after.find(kept), std::string::npos) << kept;

  {
    qeltest::FaultyFileSystem fs;
    // Stops at the first rename, the step that would put the new content in place. The write must
    // report 0, and the file must still equal the text saved in after, with TraceMax=5.
    fs.crashAt(qeltest::FsOp::kRename, 1);
    EXPECT_EQ(0, PutConfigSetting(u"JournalSettings", u"TraceMax", u"9", path));
  }
  EXPECT_EQ(after, dir_.read("qlnjbbd.ini")) << "the old file stays whole";
  // Writing to a path with no file creates the file along with its section, and the lookup below
  // then finds it.
  EXPECT_EQ(1, PutConfigSetting(u"New", u"Key", u"v", dir_.file("made.ini")));
  std::string made = dir_.file("made.ini");
  EXPECT_TRUE(jbbFindSettingsFile(&made));
}

}  // namespace

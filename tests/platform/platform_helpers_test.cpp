/*
 * Checks a set of small, separate platform helpers: zero-filling heap calls, local time, the
 * system drive, security identifiers as text, event records and text streams. The event log tests
 * swap in a sink that keeps records in memory, so they can be compared field by field. The time
 * zone and the log message setting belong to the whole process, so the tests that change them save
 * the old value and put it back at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/nls/nls_object.h"
#include "common/util/mem.h"
#include "host/eventlog.h"
#include "host/localtime.h"
#include "host/utf.h"
#include "platform/event_log.h"
#include "platform/global_heap.h"
#include "platform/local_time.h"
#include "platform/ps_text_stream.h"
#include "platform/sid_text.h"
#include "platform/system_drive.h"
#include "support/temp_dir.h"

namespace {

TEST(GlobalHeapTest, ReallocZeroesOnlyTheNewBytes) {
  auto* p = static_cast<unsigned char*>(psGlobalAlloc("f.cpp", 1, 4));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xAA, 4);
  p = static_cast<unsigned char*>(psGlobalRealloc("f.cpp", 2, p, 64));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], 0xAA);
  for (int i = 4; i < 64; ++i) ASSERT_EQ(p[i], 0) << i;
  // Shrinks the block to 2 bytes and grows it to 8. Bytes 2 and 3 once held 0xAA and must now read
  // as zero, so the call has to go by the current size and not by what the block held earlier.
  p = static_cast<unsigned char*>(psGlobalRealloc("f.cpp", 3, p, 2));
  p = static_cast<unsigned char*>(psGlobalRealloc("f.cpp", 4, p, 8));
  EXPECT_EQ(p[1], 0xAA);
  for (int i = 2; i < 8; ++i) EXPECT_EQ(p[i], 0) << i;
  psGlobalFree("f.cpp", 5, p);

  auto* z = static_cast<unsigned char*>(psGlobalCalloc("f.cpp", 6, 3, 5));
  for (int i = 0; i < 15; ++i) EXPECT_EQ(z[i], 0);
  psGlobalFree("f.cpp", 7, z);
  // The product does not fit in size_t, so the call must answer null rather than allocate a
  // wrapped size.
  EXPECT_EQ(psGlobalCalloc("f.cpp", 8, SIZE_MAX / 2, 3), nullptr);
  psGlobalFree("f.cpp", 9, nullptr);
}

TEST(LocalTimeTest, UnconvertibleTimeGivesThirdOfJanuary1970) {
  std::tm expect{};
  // Two days of 86400 seconds, midnight UTC on 3 January. The expected fields also come from
  // localtime_r, so the comparison holds in a zone west of UTC, where it is still 2 January.
  const time_t fallback = 172800;
  ASSERT_NE(localtime_r(&fallback, &expect), nullptr);
  std::tm got{};
  // The year of this time does not fit the int in tm_year, so the conversion fails and the
  // fallback is used.
  ASSERT_EQ(psLocalTime(INT64_MAX, &got), &got);
  EXPECT_EQ(got.tm_year, expect.tm_year);
  EXPECT_EQ(got.tm_yday, expect.tm_yday);
  EXPECT_EQ(got.tm_hour, expect.tm_hour);

  const time_t now = 1700000000;
  ASSERT_NE(localtime_r(&now, &expect), nullptr);
  psLocalTime(now, &got);
  EXPECT_EQ(got.tm_year, expect.tm_year);
  EXPECT_EQ(got.tm_min, expect.tm_min);
}

// The same second converted again follows a change of zone (the
// conversion keeps its last answer per thread).
TEST(LocalTimeTest, SameSecondAgainAfterZoneChangeFollowsNewZone) {
  const char* saved = std::getenv("TZ");
  // Copied at once, since the setenv calls below may invalidate the pointer from getenv.
  const std::string restore = saved != nullptr ? saved : "";
  const int64_t t = 1700000000;  // 2023-11-14 22:13:20 UTC
  // The sign in these zone texts counts hours west of UTC: JST-9 is nine hours ahead, so 22:13
  // becomes 7:13 on the next day, and EST5 is five hours behind, giving 17:13.
  struct Case {
    const char* zone;
    int hour, mday;
  } cases[] = {{"UTC0", 22, 14}, {"JST-9", 7, 15}, {"UTC0", 22, 14}, {"EST5", 17, 14}};
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    // The first round checks the answer right after the change of zone, the second one the answer
    // kept from the first.
    for (int again = 0; again < 2; ++again) {
      std::tm got{};
      ASSERT_TRUE(host::localTime(t, &got)) << c.zone;
      EXPECT_EQ(got.tm_hour, c.hour) << c.zone;
      EXPECT_EQ(got.tm_mday, c.mday) << c.zone;
    }
  }
  // A variable that was unset is removed again; an empty TZ would mean UTC, not the system's zone.
  if (saved != nullptr) {
    setenv("TZ", restore.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(SystemDriveTest, IsUpperCaseC) { EXPECT_EQ(psGetSystemDrive(), u'C'); }

std::string sidText(const std::vector<unsigned char>& sid) {
  qsChar buf[kSidTextMax];
  // Turns a refusal into "!", which cannot be mistaken for a SID text, as those start with S-.
  if (psSidToText(sid.data(), sid.size(), buf, kSidTextMax) != 1) return "!";
  return host::toUtf8(buf);
}

TEST(SidTextTest, TextForms) {
  // Byte 0 is the revision, byte 1 the number of subauthorities, then come six authority bytes
  // with the highest first and four bytes per subauthority with the lowest first. In the next case
  // 0xE8, 3 is therefore 0x03E8, or 1000.
  EXPECT_EQ(sidText({1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), "S-1-5-18");
  EXPECT_EQ(sidText({1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 3, 0, 0}),
            "S-1-22-1-1000");
  EXPECT_EQ(sidText({1, 0, 0, 0, 0, 0, 0, 1}), "S-1-1");
  // An authority with a high byte set is written in hex.
  EXPECT_EQ(sidText({1, 1, 0x01, 0xAB, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}),
            "S-1-0x01ab00000005-4294967295");
  // The decimal authority is the last four bytes.
  EXPECT_EQ(sidText({1, 0, 0, 0, 1, 0, 0, 0}), "S-1-16777216");
}

TEST(SidTextTest, InvalidOrTruncatedSids) {
  EXPECT_EQ(sidText({2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), "!");  // revision
  // The count of 2 calls for 8 + 2 * 4 = 16 bytes, but only 12 are given.
  EXPECT_EQ(sidText({1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}), "!");  // short
  EXPECT_EQ(sidText({1, 0, 0, 0, 0}), "!");
  // Has room for all 16 subauthorities, so the refusal comes from the count and not from the
  // length. With the count at 15 four bytes are left over, and that is accepted.
  std::vector<unsigned char> many(8 + 4 * 16, 0);
  many[0] = 1;
  many[1] = 16;
  EXPECT_EQ(sidText(many), "!");
  many[1] = 15;
  EXPECT_NE(sidText(many), "!");  // 15 is the most
  qsChar small[5] = u"xxxx";
  const unsigned char sys[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  // S-1-5-18 needs 8 characters and a terminator. When the buffer is too small it must stay as it
  // was, without a partial text.
  EXPECT_EQ(psSidToText(sys, sizeof sys, small, 5), 0);
  EXPECT_EQ(std::u16string(small), u"xxxx");
  EXPECT_EQ(psSidToText(nullptr, 12, small, 5), 0);
}

TEST(SidTextTest, ProcessUserSid) {
  qsChar* text = nullptr;
  ASSERT_EQ(psGetUserSidText(&text), 0);
  // A Unix user appears as S-1-22-1 followed by the user id.
  EXPECT_EQ(host::toUtf8(text), "S-1-22-1-" + std::to_string(geteuid()));
  // The text is allocated for the caller, who has to release it.
  MEM_FREE(text);
}

// The sink is a plain function without a context argument, so it finds the running test's list
// through this pointer. It is set only between SetUp and TearDown.
std::vector<host::EventRecord>* g_events = nullptr;
bool captureEvent(const host::EventRecord& event) {
  g_events->push_back(event);
  return true;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events = &events_;
    host::setEventSink(captureEvent);
  }
  void TearDown() override {
    // The sink goes first; an event arriving after the pointer was cleared would make captureEvent
    // follow null.
    host::setEventSink(nullptr);
    g_events = nullptr;
  }
  std::vector<host::EventRecord> events_;
};

TEST_F(EventLogTest, SeverityKindAndSource) {
  // Severity sets the type, and anything above 1 here is an error, even 9. Kind 0 and the unknown
  // kind 99 take their id from the severity, while a known kind brings its own: kind 3 with
  // severity 1 is a warning but keeps 0x40001006. The unknown source 7 falls back to the client
  // service.
  struct Case {
    int severity, kind, source;
    host::EventType type;
    uint32_t id;
    const char16_t* sourceName;
  } cases[] = {
      {0, 0, 0, host::EventType::kInformation, 0x40001001, u"QelmClientService"},
      {1, 0, 0, host::EventType::kWarning, 0x80001002, u"QelmClientService"},
      {1, 0, 1, host::EventType::kWarning, 0x80001002, u"QlnJournalService"},
      {2, 0, 2, host::EventType::kError, 0xC0001003, u"QlnVssPlugin"},
      {9, 0, 7, host::EventType::kError, 0xC0001003, u"QelmClientService"},
      {0, 1, 0, host::EventType::kInformation, 0x40001004, u"QelmClientService"},
      {0, 6, 0, host::EventType::kInformation, 0x40001004, u"QelmClientService"},
      {0, 2, 0, host::EventType::kInformation, 0x40001005, u"QelmClientService"},
      {1, 3, 0, host::EventType::kWarning, 0x40001006, u"QelmClientService"},
      {0, 5, 0, host::EventType::kInformation, 0x40001006, u"QelmClientService"},
      {0, 4, 0, host::EventType::kInformation, 0x40001007, u"QelmClientService"},
      {2, 50, 0, host::EventType::kError, 0xC0001010, u"QelmClientService"},
      {0, 51, 0, host::EventType::kInformation, 0x40001011, u"QelmClientService"},
      {0, 52, 0, host::EventType::kInformation, 0x40001012, u"QelmClientService"},
      {1, 99, 0, host::EventType::kWarning, 0x80001002, u"QelmClientService"},
  };
  for (const Case& c : cases) {
    events_.clear();
    std::u16string a = u"one";
    qsChar* texts[] = {a.data(), nullptr};
    ASSERT_EQ(psReportEventStrings(texts, c.severity, c.kind, c.source), 1);
    ASSERT_EQ(events_.size(), 1u);
    const host::EventRecord& e = events_[0];
    EXPECT_EQ(e.type, c.type) << c.severity << "/" << c.kind;
    EXPECT_EQ(e.id, c.id) << c.severity << "/" << c.kind;
    EXPECT_EQ(e.source, c.sourceName);
    EXPECT_EQ(e.category, 0);
  }
}

TEST_F(EventLogTest, LineFeedsBecomeBlanksInPlace) {
  std::u16string a = u"first\nline", b = u"x\n\ny";
  qsChar* texts[] = {a.data(), b.data(), nullptr};
  // The strings are changed where they stand, so the caller must pass writable memory and end the
  // list with null.
  ASSERT_EQ(psReportEventStrings(texts, 0, 0, 0), 1);
  EXPECT_EQ(a, u"first line");
  EXPECT_EQ(b, u"x  y");
  ASSERT_EQ(events_.size(), 1u);
  ASSERT_EQ(events_[0].strings.size(), 2u);
  EXPECT_EQ(events_[0].strings[0], u"first line");

  const std::u16string keep = u"a\nb";
  // This variant takes constant text and so has to work on a copy: the record gets the blank while
  // the caller's string keeps its line feed.
  ASSERT_EQ(psReportEvent(keep.c_str(), 1, 0), 1);
  EXPECT_EQ(keep, u"a\nb");
  EXPECT_EQ(events_[1].strings.at(0), u"a b");
  EXPECT_EQ(events_[1].id, 0x80001002u);
}

TEST(EventLineTest, SyslogLineFormat) {
  host::EventRecord e;
  e.source = u"QelmClientService";
  e.type = host::EventType::kWarning;
  e.id = 0x80001002;
  e.strings = {u"disk full", u"retry"};
  e.userSid = u"S-1-22-1-1000";
  EXPECT_EQ(host::eventLine(e),
            "event 0x80001002 category 0 user S-1-22-1-1000: disk full | retry");
  e.userSid.clear();
  e.strings.clear();
  // Without a SID the user part is left out altogether, and without strings the line ends at the
  // colon.
  EXPECT_EQ(host::eventLine(e), "event 0x80001002 category 0:");
  e.source.clear();
  EXPECT_FALSE(host::reportEvent(e));  // no source to register
}

// The log setting decides for file streams: on, the line feed goes.
TEST(TextStreamTest, FgetsLineFeedFollowsLogSetting) {
  qeltest::TempDir dir;
  dir.write("in.txt", "first\nsecond\n");
  nlsObject& nls = nlsObj();
  const bool saved = nls.oemLogMessages;
  std::FILE* f = std::fopen(dir.file("in.txt").c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64];
  nls.oemLogMessages = false;
  ASSERT_EQ(psFgets(buf, sizeof buf, f), buf);
  EXPECT_STREQ(buf, "first\n");
  // Changed between two reads of the same stream to show that the setting is looked up at each
  // call, not when the file is opened.
  nls.oemLogMessages = true;
  ASSERT_EQ(psFgets(buf, sizeof buf, f), buf);
  EXPECT_STREQ(buf, "second");
  EXPECT_EQ(psFgets(buf, sizeof buf, f), nullptr);
  std::fclose(f);
  nls.oemLogMessages = saved;
}

TEST(TextStreamTest, WritesTextAndWideText) {
  qeltest::TempDir dir;
  std::FILE* f = std::fopen(dir.file("out.txt").c_str(), "w");
  ASSERT_NE(f, nullptr);
  nlsObject& nls = nlsObj();
  const bool saved = nls.oemLogMessages;
  // Both rounds write to the same open file, so one comparison at the end covers both settings.
  for (bool oem : {false, true}) {
    nls.oemLogMessages = oem;
    EXPECT_GE(psFputs("caf\xC3\xA9 ", f), 0);
    EXPECT_GE(psFputws(u"na\u00EFve\n", f), 0);
  }
  nls.oemLogMessages = saved;
  // Closing flushes the buffered text, which has to be in the file before it is read back.
  std::fclose(f);
  // Both code pages are UTF-8 here, so both settings write the same bytes.
  EXPECT_EQ(dir.read("out.txt"),
            "caf\xC3\xA9 na\xC3\xAFve\ncaf\xC3\xA9 na\xC3\xAFve\n");
}

}  // namespace

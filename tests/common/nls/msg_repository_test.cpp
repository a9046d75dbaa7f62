/*
 * Exercises the message repository from compiled bytes to looked-up text. Most tests turn a small
 * source into a file of 64-byte records, write it to the test's own directory, open it with
 * nlOpenRepository and then fetch messages by number. Some patch or cut the bytes before writing
 * them, since a repository has to be in its final state when it is opened. Failures and fallbacks
 * are observed through the return code, the open record, the global return code and the outputs
 * recorded by the fixture's callbacks. Those outputs accumulate within a test, so checks for an
 * empty or exact list depend on their place in the sequence.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/nls/msg_repository.h"
#include "common/nls/msg_repository_format.h"
#include "msg_test_env.h"

namespace {

using msgtest::AllOutput;
using msgtest::Compile;
using msgtest::Outputs;

class RepositoryTest : public msgtest::MessageTest {};

// Reads two bytes, high byte first; at + 1 must lie inside the string. The casts to unsigned char
// keep bytes of 0x80 and above from being sign-extended on platforms where char is signed.
uint16_t U16At(const std::string& b, size_t at) {
  return static_cast<uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                               static_cast<unsigned char>(b[at + 1]));
}

// Finds a message and copies its text while the NLS mutex is held, so the pointer is not used
// after the unlock. The copy keeps embedded zero bytes and any nine-character prefix, which
// callers cut off with substr(9) before they use Plain.
std::string Text(unsigned num) {
  EXPECT_TRUE(nlsLockMutex());
  nlsMessage* m = nlFindMessage(num);
  std::string t = m != nullptr ? m->text : "<none>";
  nlsUnlockMutex();
  return t;
}

// The body text of a typed message without inserts: 6 header bytes, then
// piece 0 and its terminator.
std::string Plain(const std::string& t) {
  return t.size() > 6 ? t.substr(6, t.size() - 7) : t;
}

// An index entry takes two bytes and starts at 64 + 2 * (n - 1), so one record holds 32 entries
// and message 33 opens the second index record at 128.
TEST_F(RepositoryTest, IndexEntriesOfMessages1_32_33LieAtTheirOffsets) {
  EXPECT_EQ(msgrepo::IndexEntryOffset(1), 64u);
  EXPECT_EQ(msgrepo::IndexEntryOffset(32), 126u);
  EXPECT_EQ(msgrepo::IndexEntryOffset(33), 128u);
  std::string bytes = Compile("1 Z one\n32 Z thirty-two\n33 Z thirty-three\n");
  // Control record, two index records, then one record per message.
  ASSERT_EQ(bytes.size(), 6u * 64);
  // Entries hold record numbers counted from 1: the control record is 1, the index records are 2
  // and 3, and message 1 is in record 4, at byte 192.
  EXPECT_EQ(U16At(bytes, 64), 4);
  EXPECT_EQ(U16At(bytes, 126), 5);
  EXPECT_EQ(U16At(bytes, 128), 6);
  // Offsets 66 to 124 belong to messages 2 to 31, which the source does not define; zero marks an
  // absent message.
  for (size_t off = 66; off < 126; off += 2) EXPECT_EQ(U16At(bytes, off), 0) << off;
  dir_.write("qscenu.txt", bytes);
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  EXPECT_EQ(Plain(Text(1)), "one");
  EXPECT_EQ(Plain(Text(32)), "thirty-two");
  EXPECT_EQ(Plain(Text(33)), "thirty-three");
}

TEST_F(RepositoryTest, CompiledControlRecordAndSegmentBytes) {
  std::string bytes =
      Compile("@control dateformat=3 timeformat=2 numberformat=5 text=Test\n1 E Hi %s!\\n\n");
  const unsigned char control[] = {0x63, 0x55, 0x41, 0x26};
  EXPECT_EQ(std::memcmp(bytes.data(), control, 4), 0);
  EXPECT_EQ(bytes[20], 3);
  EXPECT_EQ(bytes[21], 2);
  EXPECT_EQ(bytes[22], 5);
  // The explicit length of 4 makes the terminating zero after the prefix part of the comparison.
  EXPECT_EQ(std::string(bytes.data() + 27, 4), std::string("ZUB\0", 4));
  EXPECT_EQ(std::string(bytes.data() + 31), "Test");
  EXPECT_EQ(U16At(bytes, 64), 3);
  // Severity 6, no response, 19 text bytes: kind 0, mask 0, one slot in
  // order 0, slot {0 extras, type 0, "%s"}, pieces "Hi " and "!\n".
  const unsigned char seg[] = {0x30, 0x13, 0, 0, 0, 0, 0, 1, 0, 0, 0, '%', 's', 0,
                               'H', 'i', ' ', 0, '!', '\n', 0};
  // Record 3 starts at (3 - 1) * 64 = 128. The length is passed on both sides because the segment
  // contains zero bytes: 2 header bytes plus 19 text bytes make 21.
  EXPECT_EQ(bytes.substr(128, sizeof seg), std::string(reinterpret_cast<const char*>(seg),
                                                       sizeof seg));
}

// A damaged language file makes the open fail even though the English file is good, unlike a
// missing one, which falls back to English. The error reaches both the open record and the
// severity 6 callback.
TEST_F(RepositoryTest, BadControlRecordFailsWith612AndZUB0113E) {
  WriteRepository("qscenu.txt", "1 E one\n");
  std::string lang = Compile("1 E eins\n");
  lang[0] = 0x64;
  dir_.write("qscdeu.txt", lang);
  nlsOpenRecord rec{};
  EXPECT_EQ(nlOpenRepository("qscdeu.txt", "qscenu.txt", 10, dir_.path().c_str(), &rec),
            RC_NLS_BAD_CONTROL);
  EXPECT_EQ(std::string(rec.errorText).rfind("ZUB0113E", 0), 0u) << rec.errorText;
  ASSERT_FALSE(Outputs().empty());
  EXPECT_EQ(Outputs().back().severity, 6);
  EXPECT_NE(Outputs().back().text.find("ZUB0113E Message repository 'qscdeu.txt'"),
            std::string::npos);
}

TEST_F(RepositoryTest, OpenFailures) {
  nlsOpenRecord rec{};
  // No English repository anywhere.
  EXPECT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, dir_.path().c_str(), &rec),
            RC_NLS_OPEN_FAILED);
  EXPECT_EQ(std::string(rec.errorText).rfind("ZUB0101E", 0), 0u);
  // A language file shorter than a control record.
  WriteRepository("qscenu.txt", "1 E one\n");
  // Five bytes cannot fill the 64-byte control record, so this file opens but fails on the read,
  // with a different code from a file that is absent.
  dir_.write("qscfra.txt", "short");
  EXPECT_EQ(nlOpenRepository("qscfra.txt", "qscenu.txt", 10, dir_.path().c_str(), &rec),
            RC_NLS_READ_CONTROL);
  EXPECT_EQ(std::string(rec.errorText).rfind("ZUB0103E", 0), 0u);
  // Names over the limits.
  std::string longName(kNlsMaxReposName + 1, 'a');
  EXPECT_EQ(nlOpenRepository(longName.c_str(), "qscenu.txt", 10, nullptr, nullptr),
            RC_NLS_OPEN_FAILED);
  std::string longDir(kNlsMaxDirectory + 1, 'd');
  EXPECT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, longDir.c_str(), nullptr),
            RC_NLS_OPEN_FAILED);
}

// The English file defines its own message 102 as "fallback", yet the warning about the missing
// file carries different wording, so that report does not take its text from the repository just
// opened.
TEST_F(RepositoryTest, MissingLanguageRepositoryFallsBackToEnglish) {
  WriteRepository("qscenu.txt", "102 W fallback\n");
  nlsOpenRecord rec{};
  EXPECT_EQ(nlOpenRepository("qscesp.txt", "qscenu.txt", 10, dir_.path().c_str(), &rec), 0);
  EXPECT_STREQ(rec.reposName, "en_US");
  ASSERT_EQ(Outputs().size(), 1u);
  EXPECT_EQ(Outputs()[0].severity, 5);
  EXPECT_EQ(Outputs()[0].text.rfind("ZUB0102W Unable to open the message repository qscesp.txt.",
                                    0),
            0u);
  EXPECT_EQ(Text(102).substr(0, 9), "ZUB0102W ");
  EXPECT_EQ(nlGetSeverity(102), 5);
}

// A message found in the language file reports nothing. One found only in English is still
// returned, but the miss is reported first and leaves the global return code at 12.
TEST_F(RepositoryTest, LanguageFirstThenEnglishAfterReportingTheMiss) {
  WriteRepository("qscenu.txt", "1 I english one\n2 I english two\n");
  WriteRepository("qscdeu.txt", "@control dateformat=4 timeformat=3 numberformat=5\n1 I eins\n");
  nlsOpenRecord rec{};
  ASSERT_EQ(nlOpenRepository("qscdeu.txt", "qscenu.txt", 10, dir_.path().c_str(), &rec), 0);
  EXPECT_EQ(rec.dateFormat, 4);
  EXPECT_EQ(rec.timeFormat, 3);
  EXPECT_EQ(rec.numberFormat, 5);
  EXPECT_EQ(Plain(Text(1).substr(9)), "eins");
  EXPECT_TRUE(Outputs().empty());
  EXPECT_EQ(Plain(Text(2).substr(9)), "english two");
  EXPECT_NE(AllOutput().find("ZUB0106E Message index not found for message 2."),
            std::string::npos);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
}

// Message 1's record starts at 128 and its letters at 136, after 2 segment bytes and 6 body header
// bytes, so offset 142 is the seventh letter. Taken as an index entry, "gh" would mean record
// 0x6768, so the lookup must stop before using it.
TEST_F(RepositoryTest, NumberBeyondTheIndexIsNotFoundWithoutReadingMessageBytes) {
  // One index record; message 40's entry offset (142) falls into the text
  // of message 1, whose bytes there are "gh".
  ASSERT_EQ(OpenEnglish("1 E abcdefghijklmnopqrstuvwxyz\n"), 0);
  EXPECT_EQ(msgrepo::IndexEntryOffset(40), 142u);
  EXPECT_EQ(Text(40), "<none>");
  EXPECT_NE(AllOutput().find("ZUB0106E Message index not found for message 40."),
            std::string::npos);
  EXPECT_EQ(AllOutput().find("ZUB0107E"), std::string::npos);
  EXPECT_EQ(Text(60000), "<none>");
  EXPECT_EQ(nlGetSeverity(40), kNlsNoSeverity);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
}

// Offset 262 lies beyond the 192 bytes of the language file, so the index read itself fails and a
// different error is reported than for an entry that is not there. English is still consulted
// afterwards.
TEST_F(RepositoryTest, EntryPastTheEndOfTheLanguageFileReportsZUB0105E) {
  WriteRepository("qscenu.txt", "1 I english one\n100 I english hundred\n");
  WriteRepository("qscdeu.txt", "1 I eins\n");  // 3 records: 192 bytes
  ASSERT_EQ(nlOpenRepository("qscdeu.txt", "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  EXPECT_EQ(msgrepo::IndexEntryOffset(100), 262u);
  EXPECT_EQ(Plain(Text(100).substr(9)), "english hundred");
  EXPECT_NE(AllOutput().find("ZUB0105E Error trying to read index for message 100 from "
                             "repository 'qscdeu.txt'."),
            std::string::npos)
      << AllOutput();
  EXPECT_EQ(AllOutput().find("ZUB0106E"), std::string::npos);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
}

TEST_F(RepositoryTest, UnassignedSeverities9To15ShowAQuestionMark) {
  // Written by hand: control record, one index record (messages 1-3 at
  // records 3-5), each message one segment of severity 9, 12 or 15 whose
  // body is a typed body without inserts, "x".
  std::string bytes(5 * 64, '\0');
  const char magic[] = {0x63, 0x55, 0x41, 0x26};
  bytes.replace(0, 4, magic, 4);
  bytes.replace(27, 3, "ZUB");
  const unsigned severities[] = {9, 12, 15};
  for (unsigned i = 0; i < 3; ++i) {
    // Sets the low byte of the two-byte entry; the high byte is already zero from the fill.
    bytes[64 + 2 * i + 1] = static_cast<char>(3 + i);
    // Record number 3 + i counts from 1, so its byte offset is (2 + i) * 64.
    size_t at = (2 + i) * 64;
    bytes[at] = static_cast<char>(severities[i] << 3);  // bits 14-11
    bytes[at + 1] = 8;                                    // L = 8
    bytes.replace(at + 2, 8, std::string("\0\0\0\0\0\0x\0", 8));
  }
  dir_.write("qscenu.txt", bytes);
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  for (unsigned i = 0; i < 3; ++i) {
    std::string t = Text(1 + i);
    // Nine prefix characters plus the 8 body bytes, zeros included.
    EXPECT_EQ(t.size(), 9u + 8) << i;
    EXPECT_EQ(t.substr(0, 9), "ZUB000" + std::to_string(1 + i) + "? ") << i;
    EXPECT_EQ(Plain(t.substr(9)), "x") << i;
    EXPECT_EQ(nlGetSeverity(1 + i), static_cast<int>(severities[i])) << i;
  }
}

// The prefix is padded with blanks to three characters: "Z", two blanks, four digits, the severity
// letter and a blank still make nine, so cutting at 9 finds the body.
TEST_F(RepositoryTest, ShortPrefixInTheControlRecordKeepsTheNineCharacterPrefix) {
  WriteRepository("qscenu.txt", "1 I english one\n");
  std::string lang = Compile("1 W eins\n2 I zwei\n");
  lang[28] = '\0';  // prefix "Z" instead of "ZUB"
  dir_.write("qscdeu.txt", lang);
  ASSERT_EQ(nlOpenRepository("qscdeu.txt", "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  EXPECT_EQ(Text(1).substr(0, 9), "Z  0001W ");
  EXPECT_EQ(Plain(Text(1).substr(9)), "eins");
  EXPECT_EQ(Plain(Text(2).substr(9)), "zwei");
}

TEST_F(RepositoryTest, TruncatedMessageIsReportedAndNotFound) {
  std::string bytes = Compile("1 E abcdefghijklmnopqrstuvwxyz\n");
  // The file ends at byte 138, leaving 8 of the 33 text bytes the segment announces (6 header
  // bytes, 26 letters and a terminator). With no language file open, there is no second repository
  // to try.
  bytes.resize(64 * 2 + 10);  // the segment's text is cut short
  dir_.write("qscenu.txt", bytes);
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  EXPECT_EQ(Text(1), "<none>");
  EXPECT_NE(AllOutput().find("ZUB0108E Error trying to read text for message 1"),
            std::string::npos);
}

// The body is 6 + 300 + 1 = 307 bytes, more than the 255 one segment holds, so the first segment
// is full and flagged as continued, with 52 bytes left over. Comparing the whole text shows that
// nothing is inserted at the join.
TEST_F(RepositoryTest, LongMessageSpansSegmentsWithOnePrefix) {
  std::string long300(300, 'x');
  ASSERT_EQ(OpenEnglish("7 W " + long300 + "\n"), 0);
  std::string bytes = dir_.read("qscenu.txt");
  uint16_t first = U16At(bytes, 128);
  EXPECT_NE(first & msgrepo::kSegMore, 0);
  EXPECT_EQ(first & 0xFF, 255);
  std::string t = Text(7);
  EXPECT_EQ(t.substr(0, 9), "ZUB0007W ");
  EXPECT_EQ(Plain(t.substr(9)), long300);
}

// Severities 0, 2 and 8 give the bare body. The prefix has room for four digits, so 12345 appears
// as 2345, its last four.
TEST_F(RepositoryTest, PrefixOnlyForSeverities3To7) {
  ASSERT_EQ(OpenEnglish("1 Z zero\n2 R two\n3 K three\n4 I four\n5 W five\n6 E six\n7 S seven\n"
                        "8 L eight\n12345 E big\n"),
            0);
  EXPECT_EQ(Plain(Text(1)), "zero");
  EXPECT_EQ(Plain(Text(2)), "two");
  EXPECT_EQ(Text(3).substr(0, 9), "ZUB0003K ");
  EXPECT_EQ(Text(4).substr(0, 9), "ZUB0004I ");
  EXPECT_EQ(Text(5).substr(0, 9), "ZUB0005W ");
  EXPECT_EQ(Text(6).substr(0, 9), "ZUB0006E ");
  EXPECT_EQ(Text(7).substr(0, 9), "ZUB0007S ");
  EXPECT_EQ(Plain(Text(8)), "eight");
  EXPECT_EQ(Text(12345).substr(0, 9), "ZUB2345E ");
  const int severities[] = {0, 2, 3, 4, 5, 6, 7, 8};
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(nlGetSeverity(n), severities[n - 1]) << n;
}

// Messages 1 to 11 exist only in English, so each uncached lookup adds one report, and the report
// count tells cache hits from file reads.
TEST_F(RepositoryTest, CacheKeepsTenMostRecentlyUsed) {
  // Every miss in the language file reports ZUB0106E; a cache hit reads no
  // file and reports nothing.
  std::string english;
  for (int i = 1; i <= 11; ++i) english += std::to_string(i) + " I m" + std::to_string(i) + "\n";
  WriteRepository("qscenu.txt", english);
  WriteRepository("qscita.txt", "500 I other\n");
  ASSERT_EQ(nlOpenRepository("qscita.txt", "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  auto misses = [] {
    size_t n = 0;
    for (const auto& o : Outputs()) n += o.text.find("ZUB0106E") != std::string::npos;
    return n;
  };
  for (int i = 1; i <= 10; ++i) Text(i);
  EXPECT_EQ(misses(), 10u);
  EXPECT_EQ(nlCacheCount(), 10);
  Text(1);  // hit: moves to the head
  EXPECT_EQ(misses(), 10u);
  Text(11);  // evicts 2, the least recently used
  EXPECT_EQ(misses(), 11u);
  EXPECT_EQ(nlCacheCount(), 10);
  // Still cached because the earlier hit made it recent; without that move, message 1 would have
  // been the one evicted.
  Text(1);
  EXPECT_EQ(misses(), 11u);
  // Message 2 has to be read again, which adds the twelfth report.
  Text(2);
  EXPECT_EQ(misses(), 12u);
}

// The first query must come before the open: it answers 6 with nothing set up, whereas an open
// repository answers kNlsNoSeverity for a number it lacks.
TEST_F(RepositoryTest, SeverityWithoutRepository) {
  EXPECT_EQ(nlGetSeverity(1), 6);  // no NLS mutex yet
  ASSERT_EQ(OpenEnglish("1 W one\n"), 0);
  EXPECT_EQ(nlGetSeverity(2), kNlsNoSeverity);
}

// Needs the repository generated by the build, looked up under QEL_BUILD_DIR or, when that is
// unset, under the current directory.
TEST_F(RepositoryTest, BuiltRepositoryOpensAndHasTheIssuedMessages) {
  ASSERT_EQ(OpenBuilt(), 0);
  for (unsigned n : {MSG_UNKNOWN_ERROR, MSG_LOG_OPEN_FAILED, MSG_AUDIT_WRITE_FAILED,
                     MSG_LOG_WRAP_MARKER, MSG_LOG_END_MARKER, MSG_OPT_SOURCE_NOT_ALLOWED}) {
    EXPECT_NE(nlGetSeverity(n), kNlsNoSeverity) << n;
  }
  EXPECT_EQ(nlGetSeverity(MSG_UNKNOWN_ERROR), 6);
}

}  // namespace

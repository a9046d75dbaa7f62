#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/nls/logs.h"
#include "common/nls/msg_repository_format.h"
#include "common/nls/nl_message.h"
#include "msg_test_env.h"

namespace {

using msgtest::Msg;
using msgtest::MsgW;
using msgtest::Outputs;

constexpr char kSource[] =
    "10 E Number %d, unsigned %u, hex %x, float %5.2f.\\n\n"
    "11 I [%s] [%ls] [%-6s] [%6s] [%.3s]\\n\n"
    "12 W %*d|%-*d|\\n\n"
    "13 R %2$s then %1$s\\n\n"
    "14 E wide %ls end\\n\n"
    "15 I [%-8ls] [%-*ls] [%*ls] [%*.*ls]\\n\n"
    "16 L severe-free %c%lc\\n\n"
    "17 K [raw] raw %d and %s\\n\n"
    "18 S severe\\n\n"
    "19 Z no prefix %s\\n\n"
    "20 E Event %s %d %u\\n\n";

class MessageFormatTest : public msgtest::MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_EQ(OpenEnglish(kSource), 0);
  }
};

TEST_F(MessageFormatTest, TypedInsertsAndPrefix) {
  EXPECT_EQ(Msg(10, -5, 4000000000u, 255, 3.14159),
            "ZUB0010E Number -5, unsigned 4000000000, hex ff, float  3.14.\n");
  EXPECT_EQ(Msg(11, "mb", u"wide", "ab", "cd", "abcdef"),
            "ZUB0011I [mb] [wide] [ab    ] [    cd] [abc]\n");
  EXPECT_EQ(Msg(12, 4, 7, 3, 8), "ZUB0012W    7|8  |\n");
  EXPECT_EQ(Msg(18), "ZUB0018S severe\n");
  EXPECT_EQ(Msg(19, "x"), "no prefix x\n");
  EXPECT_EQ(Msg(16, 'a', static_cast<int>(u'\u00e9')), "severe-free a\xc3\xa9\n");
}

TEST_F(MessageFormatTest, ArgumentOrderPlacesTheFirstInsertInSlotOne) {
  EXPECT_EQ(Msg(13, "first", "second"), "second then first\n");
  EXPECT_EQ(MsgW(13, "first", "second"), u"second then first\n");
}

TEST_F(MessageFormatTest, WideStringInMultibyteFormReplacesUnconvertible) {
  const qsChar lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Msg(14, lone), "ZUB0014E wide a_b end\n");
  const qsChar pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(Msg(14, pair), "ZUB0014E wide \xF0\x9F\x98\x80 end\n");
}

TEST_F(MessageFormatTest, WideFormPadsWideSlotsByExtraIntegersOnly) {
  // %-8ls without extra integers adds no blanks; "*" widths pad, "-" left.
  EXPECT_EQ(MsgW(15, u"ab", 8, u"cd", 5, u"ef", 6, 2, u"ghijk"),
            u"ZUB0015I [ab] [cd      ] [   ef] [    gh]\n");
  EXPECT_EQ(MsgW(11, "mb", u"wide", "ab", "cd", "abcdef"),
            u"ZUB0011I [mb] [wide] [ab    ] [    cd] [abc]\n");
  EXPECT_EQ(MsgW(10, -5, 7u, 255, 0.5), u"ZUB0010E Number -5, unsigned 7, hex ff, float  0.50.\n");
}

TEST_F(MessageFormatTest, RawFormatBody) {
  EXPECT_EQ(Msg(17, 42, "text"), "ZUB0017K raw 42 and text\n");
  EXPECT_EQ(MsgW(17, 42, "text"), u"ZUB0017K raw 42 and text\n");
}

// A raw body is applied to the caller's arguments by vsnprintf: the
// compiler admits only conversions that read them as the insert encoder
// does and that glibc does not read as its own wide types.
TEST(MessageCompiler, RawFormatConversions) {
  const char* refused[] = {"%n", "%hn", "%ls", "%lc", "%S", "%C", "%-5S", "%1$s", "%Lf",
                           "%hs", "%qd", "%m", "%lls", "%zf", "%", "ab %5"};
  const char* accepted[] = {"%d %i %o %u %x %X", "%-5.2f %e %E %g %G %F %a %A", "%c %s %p",
                            "%*d %-*.*s %.*f", "%ld %lu %lld %hd %hhx %zu %jd %td %lf",
                            "%#x %+d % d %05d %'d", "100%% done"};
  for (const char* f : refused) {
    std::string bytes, error;
    EXPECT_FALSE(msgc::CompileSource(std::string("1 E [raw] ") + f + "\n", &bytes, &error)) << f;
  }
  for (const char* f : accepted) {
    std::string bytes, error;
    EXPECT_TRUE(msgc::CompileSource(std::string("1 E [raw] ") + f + "\n", &bytes, &error))
        << f << ": " << error;
  }
}

// A repository damaged or written elsewhere may hold a raw body the
// compiler refuses: the formatter refuses it too and gives no text.
class DamagedRawFormatTest : public msgtest::MessageTest {};

TEST_F(DamagedRawFormatTest, FormatterRefusesWideConversions) {
  std::string bytes = msgtest::Compile("30 E [raw] <%s> %d\\n\n31 E [raw] <%c> %d\\n\n32 E [raw] <%d>\\n\n");
  for (const char* from : {"<%s>", "<%c>"}) {
    const size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes[at + 2] = static_cast<char>(bytes[at + 2] - 'a' + 'A');  // %S, %C
  }
  dir_.write("qscenu.txt", bytes);
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit, dir_.path().c_str(),
                             nullptr),
            0);
  const qsChar wide[] = {u'w', u'i', u'd', u'e', 0};
  // (A later conversion letter once hid them from the check.)
  EXPECT_EQ(Msg(30, wide, 5).find('w'), std::string::npos) << Msg(30, wide, 5);
  EXPECT_EQ(MsgW(30, wide, 5).find(u'w'), std::u16string::npos);
  EXPECT_EQ(Msg(31, static_cast<int>('A'), 5).find('A'), std::string::npos) << Msg(31, 'A', 5);
  EXPECT_EQ(MsgW(31, static_cast<int>('A'), 5).find(u'A'), std::u16string::npos);
  EXPECT_EQ(Msg(32, 7), "ZUB0032E <7>\n");
  unsigned char buf[64];
  nlEventRecord rec;
  rec.msgNum = 31;
  rec.flags = NL_EVT_TYPED_INSERTS;
  nlLogPrintfV(&rec, buf, sizeof buf, static_cast<int>('A'), 5);
  EXPECT_EQ(rec.insertCount, 0);  // the encoder reads no argument for it
}

TEST_F(MessageFormatTest, MissingMessageGivesNoText) {
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(nlMessage(&out, 999), nullptr);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(nlMessageLen(&out, 999), 0u);
  size_t len = nlMessageLen(&out, 10, 1, 2u, 3, 1.0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(len, std::strlen(out));
  nlFree(out);
  qsChar* w = nullptr;
  len = nlMessageLenW(&w, 19, "ab");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(len, 2 * std::char_traits<char16_t>::length(w));
  nlFreeW(w);
}

TEST_F(MessageFormatTest, IssuingRoutesBySeverityAndRaisesTheCode) {
  nlprintf(18);
  nlprintf(19, "z");
  ASSERT_EQ(Outputs().size(), 2u);
  EXPECT_EQ(Outputs()[0].severity, 7);
  EXPECT_EQ(Outputs()[0].text, "ZUB0018S severe\n");
  EXPECT_EQ(Outputs()[1].severity, 0);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
  nlprintf(999);  // no repository has it: only the lookup's report (its
                  // index entry lies past the end of the small file)
  ASSERT_EQ(Outputs().size(), 3u);
  EXPECT_EQ(Outputs()[2].text.rfind("ZUB0105E", 0), 0u);
}

TEST_F(MessageFormatTest, QuietModeReachesNoCallbackNorConsole) {
  nlsSetOutputMode(NLS_OUTPUT_QUIET);
  nlprintf(18);
  EXPECT_TRUE(Outputs().empty());
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  nlfprintf(f, 19, "to file");
  std::rewind(f);
  char buf[64] = {};
  ASSERT_NE(std::fgets(buf, sizeof buf, f), nullptr);
  EXPECT_STREQ(buf, "no prefix to file\n");
  std::fclose(f);
  testing::internal::CaptureStderr();
  nlfprintf(stderr, 19, "console");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(MessageFormatTest, NlfprintfRaisesTheCodeEvenForAnUnknownNumber) {
  // 9999 is not in this fixture repository; its code is fixed.
  nlfprintf(stdout, 9999);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
}

TEST_F(MessageFormatTest, LogPrintfEncodesTypedInserts) {
  unsigned char buf[256] = {};
  nlEventRecord rec;
  rec.msgNum = 20;
  rec.flags = NL_EVT_TYPED_INSERTS;
  int n = nlLogPrintfV(&rec, buf, sizeof buf, "ab", 0x12345, 7u);
  const unsigned char items[] = {0, 6, 0, 5, 'a', 'b',         // string item
                                 0, 8, 0, 3, 0, 0, 0x23, 0x45,  // low 16 bits
                                 0, 8, 0, 3, 0, 0, 0, 7};
  std::string text = "ZUB0020E Event ab 74565 7\n";
  ASSERT_EQ(n, static_cast<int>(sizeof items + text.size()));
  EXPECT_EQ(std::memcmp(buf, items, sizeof items), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf) + sizeof items, text.size()), text);
  EXPECT_EQ(rec.insertCount, 3);
  EXPECT_EQ(rec.sevCode, 4);
  EXPECT_EQ(rec.textLen, text.size());
  // Too small a buffer places nothing.
  EXPECT_EQ(nlLogPrintfV(&rec, buf, 10, "ab", 1, 2u), 0);
  rec.msgNum = 999;
  EXPECT_EQ(nlLogPrintfV(&rec, buf, sizeof buf), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), "?????");
}

// A buffer larger than the 16-bit space of the event record is used up to
// 65,535 bytes; its size does not wrap around.
TEST_F(MessageFormatTest, LogPrintfTakesALargeBufferAsItsLargestSpace) {
  std::vector<unsigned char> buf(70000);
  const std::string insert(6000, 'x');
  nlEventRecord rec;
  rec.msgNum = 20;
  int n = nlLogPrintfV(&rec, buf.data(), buf.size(), insert.c_str(), 1, 2u);
  const std::string text = "ZUB0020E Event " + insert + " 1 2\n";
  ASSERT_EQ(n, static_cast<int>(text.size()));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), text.size()), text);
}

TEST_F(MessageFormatTest, SeverityLettersAndEventCodes) {
  EXPECT_STREQ(msgrepo::kSeverityLetters, "ZTRKIWESL");
  const uint8_t codes[9] = {0, 7, 0, 0, 2, 3, 4, 5, 0};
  for (int s = 0; s < 9; ++s) EXPECT_EQ(nlEventSeverityCode(s), codes[s]) << s;
}

// A body whose slot conversion spec does not fit its type, or whose counts
// run past the text, formats what it can and never reads past the body.
TEST_F(MessageFormatTest, MalformedBodiesAreRefusedSafely) {
  std::string bytes = msgtest::Compile("1 I x\n");
  auto seg = [](const std::string& body) {
    std::string s(2, '\0');
    s[0] = static_cast<char>(0x20);  // severity 4
    s[1] = static_cast<char>(body.size());
    return s + body;
  };
  // Slot of type 1 (integer) with "%s": the insert stays empty.
  std::string badType("\0\0\0\0\0\1\0\0\1%s\0A\0B\0", 17);
  // Five slots announced, body ends after the order bytes.
  std::string cut("\0\0\0\0\0\5\0\1", 8);
  bytes.resize(128);
  bytes.replace(64, 4, std::string("\0\3\0\4", 4));
  bytes += seg(badType);
  bytes.resize(192, '\0');
  bytes += seg(cut);
  bytes.resize(256, '\0');
  dir_.write("qscenu.txt", bytes);
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, dir_.path().c_str(), nullptr), 0);
  EXPECT_EQ(Msg(1, "ptr"), "ZUB0001I AB");
  EXPECT_EQ(Msg(2, 1, 2, 3), "ZUB0002I ");
}

TEST(BuiltRepository, Message9999FormatsFileLineAndText) {
  nlsCreateObject(msgtest::kRecorders, 0);
  GlobalrC::destroy();
  msgtest::Outputs().clear();
  ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", 10, msgtest::BuiltRepositoryDir().c_str(),
                             nullptr),
            0);
  nlprintf(MSG_UNKNOWN_ERROR, "trace.cpp", 42, "Unable to release NLS mutex");
  ASSERT_EQ(msgtest::Outputs().size(), 1u);
  EXPECT_EQ(msgtest::Outputs()[0].text, "ZUB9999E trace.cpp(42): Unable to release NLS mutex\n");
  EXPECT_EQ(msgtest::Outputs()[0].severity, 6);
  EXPECT_EQ(GlobalrC::instance()->rc(), 12);
  nlsTerm();
  nlsCreateObject(nullptr, 0);
  GlobalrC::destroy();
  msgtest::Outputs().clear();
}

}  // namespace

namespace {

TEST_F(MessageFormatTest, ReturnCodeBySeverity) {
  // 10 E, 11 I, 12 W, 13 R, 16 L, 17 K, 18 S, 19 Z.
  const struct {
    unsigned msg;
    int code;
  } cases[] = {{17, 12}, {10, 12}, {18, 12}, {12, 8}, {11, 0}, {13, 0}, {16, 0}, {19, 0}};
  for (const auto& c : cases) EXPECT_EQ(GlobalrC::msgRC(c.msg), c.code) << c.msg;
  EXPECT_EQ(GlobalrC::instance()->rc(), 0);
}

}  // namespace

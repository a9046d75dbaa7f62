// Lines of options files in UTF-16 of either byte order and in UTF-8.
#include "common/string/text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using std::u16string;

// Builds the bytes of a UTF-16 file: the byte order mark, then each unit in the chosen order.
// U+00E9 becomes 00 E9 in big-endian and E9 00 in little-endian order.
std::string utf16Bytes(const u16string& text, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (qsChar c : text) {
    char hi = static_cast<char>(c >> 8);
    char lo = static_cast<char>(c & 0xFF);
    // The pieces are strings of two characters and not C strings, so a zero byte is kept.
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  }
  return out;
}

const u16string kOptions =
    u"* comment\r\n"
    u"\r\n"
    u"   \r\n"
    u"  NODENAME  n\u00e9\r\n"
    u"   * indented comment\n"
    u"QUIET\n";

// Reads a wide file to its end and records the line counter after each line returned. The function
// returns a value, so ASSERT cannot be used in it, and a null file is checked by hand before the
// loop.
std::vector<u16string> readAllWide(const std::string& path, std::vector<int>* counts) {
  int unicode = -1;
  int swap = -1;
  FILE* f = qsOpenTextFile(path.c_str(), "r", &unicode, &swap);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(unicode, 1);
  std::vector<u16string> lines;
  if (f == nullptr) return lines;
  qsChar buf[64];
  int count = 0;
  // The size is passed in bytes, 128 for these 64 units. The counter must live across the calls,
  // because each one adds the lines it has passed over.
  while (qsReadTextLine(buf, sizeof buf, f, &count, unicode, swap) != nullptr) {
    lines.emplace_back(buf);
    counts->push_back(count);
  }
  std::fclose(f);
  return lines;
}

TEST(TextFile, BigEndianReadsLikeLittleEndian) {
  qeltest::TempDir dir;
  dir.write("le.opt", utf16Bytes(kOptions, false));
  dir.write("be.opt", utf16Bytes(kOptions, true));
  std::vector<int> leCounts;
  std::vector<int> beCounts;
  auto le = readAllWide(dir.file("le.opt"), &leCounts);
  auto be = readAllWide(dir.file("be.opt"), &beCounts);
  // Leading blanks and line ends are dropped, while blanks inside a line stay.
  EXPECT_EQ(le, (std::vector<u16string>{u"NODENAME  n\u00e9", u"QUIET"}));
  EXPECT_EQ(be, le);
  EXPECT_EQ(leCounts, (std::vector<int>{4, 6}));  // comments and blanks counted
  EXPECT_EQ(beCounts, leCounts);
}

TEST(TextFile, MultibyteFileAndLongLines) {
  qeltest::TempDir dir;
  dir.write("mb.opt", "*c\r\n\n  DOMAIN C:\r\n" + std::string(40, 'x') + "\nLAST");
  int unicode = -1;
  int swap = -1;
  FILE* f = qsOpenTextFile(dir.file("mb.opt").c_str(), "r", &unicode, &swap);
  ASSERT_NE(f, nullptr);
  // Without a byte order mark the file is taken as multibyte, and both flags are set to 0.
  EXPECT_EQ(unicode, 0);
  EXPECT_EQ(swap, 0);
  char buf[16];
  int count = 0;
  ASSERT_NE(qsReadTextLine(buf, sizeof buf, f, &count, 0, 0), nullptr);
  EXPECT_STREQ(buf, "DOMAIN C:");
  EXPECT_EQ(count, 3);
  // A line longer than the buffer is cut; its rest is no line of its own.
  ASSERT_NE(qsReadTextLine(buf, sizeof buf, f, &count, 0, 0), nullptr);
  // Sixteen bytes hold 15 characters and the terminator.
  EXPECT_EQ(std::string(buf), std::string(15, 'x'));
  ASSERT_NE(qsReadTextLine(buf, sizeof buf, f, &count, 0, 0), nullptr);
  EXPECT_STREQ(buf, "LAST");
  EXPECT_EQ(count, 5);
  EXPECT_EQ(qsReadTextLine(buf, sizeof buf, f, &count, 0, 0), nullptr);
  std::fclose(f);
}

TEST(TextFile, MissingFileAndOddByteCount) {
  qeltest::TempDir dir;
  int unicode = -1;
  int swap = -1;
  EXPECT_EQ(qsOpenTextFile(dir.file("absent").c_str(), "r", &unicode, &swap), nullptr);
  // The bytes are FF FE 41 00 42 00 43. The single 43 makes no unit, so the line is AB and the
  // next read finds the end.
  std::string odd = utf16Bytes(u"AB", false) + "C";  // a lone last byte
  dir.write("odd.opt", odd);
  FILE* f = qsOpenTextFile(dir.file("odd.opt").c_str(), "r", &unicode, &swap);
  ASSERT_NE(f, nullptr);
  qsChar buf[8];
  int count = 0;
  ASSERT_NE(qsReadTextLine(buf, sizeof buf, f, &count, unicode, swap), nullptr);
  EXPECT_EQ(u16string(buf), u"AB");
  EXPECT_EQ(qsReadTextLine(buf, sizeof buf, f, &count, unicode, swap), nullptr);
  std::fclose(f);
}

}  // namespace

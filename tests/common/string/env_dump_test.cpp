// Environment variables read at start-up and byte dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/string/byte_dump.h"
#include "common/string/env_vars.h"
#include "support/temp_dir.h"

namespace {

TEST(EnvVars, QuotesRemovedAndUnsetIsNull) {
  char* a = nullptr;
  char* b = nullptr;
  char* c = nullptr;
  char* d = nullptr;
  // The entry with the empty name ends the table; the read and free calls get no count.
  qsEnvVar table[] = {
      {"QELTEST_ENV_A", &a}, {"QELTEST_ENV_B", &b}, {"QELTEST_ENV_C", &c},
      {"QELTEST_ENV_D", &d}, {"", nullptr},
  };
  setenv("QELTEST_ENV_A", "\"C:\\Program Files\\qel\"", 1);
  setenv("QELTEST_ENV_B", "\"", 1);
  // Quotes are removed only as a matching pair of double quotes, so this value stays whole, while
  // the lone quote in B becomes an empty string, which is distinct from the null of an unset
  // variable.
  setenv("QELTEST_ENV_C", "'mixed\"", 1);
  unsetenv("QELTEST_ENV_D");
  qsReadEnvVars(table);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "C:\\Program Files\\qel");
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b, "");
  EXPECT_STREQ(c, "'mixed\"");
  EXPECT_EQ(d, nullptr);
  qsReadEnvVars(table);  // reading again replaces the slots
  EXPECT_STREQ(a, "C:\\Program Files\\qel");
  // Freeing also sets the slots to null, so no pointer to released text remains.
  qsFreeEnvVars(table);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, nullptr);
  unsetenv("QELTEST_ENV_A");
  unsetenv("QELTEST_ENV_B");
  unsetenv("QELTEST_ENV_C");
}

TEST(EnvVars, ClientTableOrder) {
  const char* names[] = {"QEL_LOG", "QEL_DIR", "QEL_CONFIG", "LANG", "QELI_LOG", "QELI_DIR",
                         "QELI_CONFIG", "QELODBC_CONFIG", "QELODBC_DIR", "QELODBC_LOG",
                         "QELG_DIR", "QEL_CDP"};
  int i = 0;
  for (; qsClientEnvVars[i].varName[0] != 0; ++i) {
    // Stops the test before names[] would be read past its twelve entries.
    ASSERT_LT(i, 12);
    EXPECT_STREQ(qsClientEnvVars[i].varName, names[i]);
  }
  EXPECT_EQ(i, 12);
  EXPECT_EQ(qsClientEnvVars[1].varValue, &qsEnvQelDir);
}

TEST(ByteDump, EveryMode) {
  const uint8_t bytes[] = {0xC1, 0x81, 0x40, 0x00, 0x41, 0x7F};
  qsChar out[128];
  qsDumpBytesW(out, 128, bytes, sizeof bytes, DUMP_EBCDIC);
  // Compared by length, because the zero byte puts a terminator in the middle of the output.
  EXPECT_EQ(std::u16string(out, 6), (std::u16string{u'A', u'a', u' ', 0, 0xA6, u'"'}));
  qsDumpBytesW(out, 128, bytes, sizeof bytes, DUMP_HEX);
  EXPECT_EQ(std::u16string(out), u"C1814000417F");
  qsDumpBytesW(out, 128, bytes, sizeof bytes, DUMP_PRINTABLE);
  EXPECT_EQ(std::u16string(out), u"..@.A.");
  // An unknown mode gives the same output as DUMP_PRINTABLE.
  qsDumpBytesW(out, 128, bytes, sizeof bytes, 9);
  EXPECT_EQ(std::u16string(out), u"..@.A.");
  uint8_t run[40];
  for (int i = 0; i < 40; ++i) run[i] = static_cast<uint8_t>(i);
  // Groups of four bytes, eight to a line: the first 32 bytes fill one line, which keeps its
  // trailing blank, and the last four start the next.
  qsDumpBytesW(out, 128, run, 36, DUMP_HEX_SPACED);
  EXPECT_EQ(std::u16string(out),
            u"00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B 1C1D1E1F \n20212223");
  // Five places hold four digits and the terminator, so two whole bytes are shown.
  EXPECT_EQ(qsDumpBytesW(out, 5, run, 36, DUMP_HEX), 4u);  // cut to fit
  EXPECT_EQ(std::u16string(out), u"0001");

  qeltest::TempDir dir;
  FILE* f = std::fopen(dir.file("dump").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  qsDumpBytes(f, bytes, sizeof bytes, DUMP_RAW);
  qsDumpBytes(f, bytes, 2, DUMP_HEX);
  // Closing flushes the buffered output, so the file is complete when it is read back.
  std::fclose(f);
  // The literal is split because \x7F would otherwise absorb the hex digits after it. The length
  // is 6 raw bytes plus 4 digits, given explicitly because of the zero byte.
  EXPECT_EQ(dir.read("dump"), std::string("\xC1\x81\x40\x00\x41\x7F" "C181", 10));
}

}  // namespace

/*
 * Checks the quoting, joining and splitting of command lines, and the search for the mount tool's
 * part in a program's own arguments. Tables of cases pin each direction by itself, then random
 * arguments are joined and split again to show that the two directions agree. The first word of a
 * line follows simpler rules than the later ones, so the tables and the random test treat it
 * apart.
 */
#include "tools/dirmount/command_line.h"

#include <random>

#include <gtest/gtest.h>

#include "tools/dirmount/mount_tool_command.h"

namespace {

using Args = std::vector<std::string>;

// Quotes are added for an empty argument, a blank, a tab, a newline or a quote. Backslashes double
// only where a quote follows: a single one at the end of a quoted argument would escape the
// closing quote and run it into the next argument.
TEST(CommandLineTest, QuotesOnlyWhatNeedsIt) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"abc", "abc"},
      {"C:\\dir\\", "C:\\dir\\"},  // backslashes alone stay as they are
      {"a\\\\b", "a\\\\b"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\"b", "\"a\\\"b\""},
      {"\"", "\"\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},           // one backslash before a quote: three
      {"a\\b c", "\"a\\b c\""},               // not before a quote: one
      {"C:\\my db\\", "\"C:\\my db\\\\\""},   // before the closing quote: doubled
      {"C:\\my db\\\\", "\"C:\\my db\\\\\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, dirmount::quoteArgument(c.arg)) << c.arg;
  EXPECT_EQ("dsamain.exe -dbpath \"C:\\snap shot\\ntds.dit\" -ldapPort 50389",
            dirmount::joinCommandLine(
                {"dsamain.exe", "-dbpath", "C:\\snap shot\\ntds.dit", "-ldapPort", "50389"}));
  // No arguments give an empty line, not a pair of quotes, which would split back into one empty
  // argument.
  EXPECT_EQ("", dirmount::joinCommandLine({}));
}

// Most lines begin with a plain p so that the text under test falls under the argument rules.
// Before a quote, backslashes count in pairs: three give one backslash and a literal quote, four
// give two backslashes and a quote that opens or closes a group.
TEST(CommandLineTest, SplitsByTheRunTimeRules) {
  struct Case {
    std::string line;
    Args args;
  } cases[] = {
      {"", {}},
      {"p", {"p"}},
      {"p   ", {"p"}},
      {"p \t a\t\tb ", {"p", "a", "b"}},
      {"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
      {"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
      {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
      {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
      {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
      {"p a\"b\"\" c d", {"p", "ab\" c d"}},     // two quotes inside quotes: one quote
      {"p \"\" x", {"p", "", "x"}},              // an empty argument
      {"p \"unclosed arg", {"p", "unclosed arg"}},
      {"p trailing\\", {"p", "trailing\\"}},
      // The program name: quotes only group, backslashes are plain.
      {"\"C:\\Program Files\\t.exe\" -x", {"C:\\Program Files\\t.exe", "-x"}},
      {"a\\\"b c\" d", {"a\\b c", "d"}},
      {"dsamain.exe\" -dbpath x", {"dsamain.exe -dbpath x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.args, dirmount::splitCommandLine(c.line)) << c.line;
}

TEST(CommandLineTest, JoinedArgumentsSplitBackUnchanged) {
  // Arguments made of the characters the rules care about, in every order.
  const char alphabet[] = {'a', ' ', '\t', '"', '\\', '\\', 'b'};
  // The fixed seed repeats the same arguments in each run, so a failing line can be reproduced.
  std::mt19937 rng(34);
  for (int round = 0; round < 2000; ++round) {
    // The program name stays plain because it would not survive the round trip: a"b is quoted as
    // "a\"b", which splits as a\b in first place.
    Args args = {"dsamain.exe"};
    int count = static_cast<int>(rng() % 5);
    for (int i = 0; i < count; ++i) {
      std::string arg;
      // Lengths run from 0 to 6, so empty arguments are covered too.
      int len = static_cast<int>(rng() % 7);
      for (int j = 0; j < len; ++j) arg += alphabet[rng() % sizeof alphabet];
      args.push_back(arg);
    }
    std::string line = dirmount::joinCommandLine(args);
    ASSERT_EQ(args, dirmount::splitCommandLine(line)) << line;
  }
}

TEST(CommandLineTest, ToolLineStartsAtTheFirstExactName) {
  struct Case {
    Args own;
    bool found;
    Args tool;
  } cases[] = {
      {{"/opt/qel/bin/dirmount", "dsamain.exe", "-dbpath", "C:\\Windows\\NTDS\\ntds.dit",
        "-ldapPort", "50389"},
       true,
       {"dsamain.exe", "-dbpath", "C:\\Windows\\NTDS\\ntds.dit", "-ldapPort", "50389"}},
      {{"/opt/qel/bin/dirmount", "dsamain.exe", "-dbpath", "C:\\snap shot\\NTDS\\ntds.dit",
        "-ldapPort", "50389"},
       true,
       {"dsamain.exe", "-dbpath", "C:\\snap shot\\NTDS\\ntds.dit", "-ldapPort", "50389"}},
      // A second occurrence is plain text of the tool's line.
      {{"/d", "dsamain.exe", "-dbpath", "D:\\dsamain.exe files\\ntds.dit"},
       true,
       {"dsamain.exe", "-dbpath", "D:\\dsamain.exe files\\ntds.dit"}},
      // Whatever comes before the name is dropped, even inside an argument.
      {{"/d", "ignored", "C:\\Windows\\System32\\dsamain.exe", "-ldapPort", "1"},
       true,
       {"dsamain.exe", "-ldapPort", "1"}},
      {{"/d", "DSAMAIN.EXE", "-x", "dsamain.exe", "-ldapPort", "2"},
       true,
       {"dsamain.exe", "-ldapPort", "2"}},
      {{"/d", "DSAMAIN.EXE", "-ldapPort", "2"}, false, {}},
      {{"/d", "Dsamain.exe"}, false, {}},
      {{"/d"}, false, {}},
  };
  for (const auto& c : cases) {
    // The old content must be gone even when no name is found.
    Args tool = {"stale"};
    // The remainder keeps the label's index in range: with one argument it is 0, otherwise 1.
    EXPECT_EQ(c.found, dirmount::mountToolArguments(c.own, &tool)) << c.own[1 % c.own.size()];
    EXPECT_EQ(c.tool, tool);
  }
}

}  // namespace

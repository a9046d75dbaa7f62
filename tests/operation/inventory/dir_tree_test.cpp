// The directory tree of a file space's server inventory: its behaviour on
// case-sensitive and case-insensitive file spaces in one table, the sorted
// order the search hint keeps against a plain sort, the restore engine's
// listing, and the depth-first walk refusing a tree deeper than its stack.
#include "operation/inventory/dir_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "common/string/str_funcs.h"
#include "common/util/rc.h"

namespace {

// Keeps the low byte of each character, which is enough for the ASCII names used in these tests.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
// A null name prints as "null", so an expected string can tell it from an empty name, which prints
// nothing.
std::string narrow(const qsChar* s) { return s == nullptr ? "null" : narrow(std::u16string(s)); }

// The size doubles as a marker: when a directory or file is added twice, the size read back tells
// which add's attributes the tree kept.
Attrib attribOfSize(uint64_t size) {
  Attrib a{};
  a.type = ATTRIB_TYPE_DIR;
  a.fileSize = size;
  return a;
}

// A query record dated 1 January of the given year, the year stored high byte first (2020 is 0x07,
// 0xE4). The rest stays zero, so two records differ in date by their year alone.
ServerAttrib infoOf(uint64_t id, uint16_t year) {
  ServerAttrib i{};
  i.objId = id;
  i.insDate[0] = static_cast<uint8_t>(year >> 8);
  i.insDate[1] = static_cast<uint8_t>(year);
  i.insDate[2] = 1;
  i.insDate[3] = 1;
  return i;
}

// Every entry of the depth-first walk as "depth:parent|name".
std::string walk(dirTree* t) {
  // The first call names the tree; the following ones pass null and go on from a position the
  // caller does not hold, so finish one walk before starting another. A "$" marks the last
  // sibling. The loop stops at whatever code is not RC_OK, so the string alone does not tell a
  // normal end from an error.
  std::string out;
  const qsChar* parent = nullptr;
  const qsChar* name = nullptr;
  int depth = 0, last = 0;
  for (int rc = dtGetNextEntry(t, &parent, &name, nullptr, nullptr, &depth, &last); rc == RC_OK;
       rc = dtGetNextEntry(nullptr, &parent, &name, nullptr, nullptr, &depth, &last))
    out += std::to_string(depth) + ":" + narrow(parent) + "|" + narrow(name) + (last ? "$ " : " ");
  return out;
}

// Lists a directory's files as "name/size/first value", looking the directory up by the tree's own
// case rule. "none" means the directory did not open, whereas a directory without files gives an
// empty string.
std::string files(dirTree* t, const qsChar* dir) {
  std::string out;
  if (dtOpenDir(t, dir, dtIsCaseSensitive(t)) != 1) return "none";
  Attrib a{};
  uint32_t v1 = 0, v2 = 0;
  while (const qsChar* n = dtGetNextChild(t, DT_CHILD_FILE, &a, &v1, &v2))
    out += narrow(n) + "/" + std::to_string(a.fileSize) + "/" + std::to_string(v1) + " ";
  return out;
}

class DirTreeTest : public qeltest::BackupTest {};

// Each case builds its own tree and boils the outcome down to one string, with one expectation per
// case rule. Where the two strings are equal, the behaviour must not depend on case.
TEST_F(DirTreeTest, BehaviourOnBothCaseRules) {
  const Attrib a1 = attribOfSize(1), a2 = attribOfSize(2);
  struct Case {
    const char* what;
    std::function<std::string(dirTree*)> run;
    std::string sensitive, insensitive;
  } cases[] = {
      {"the empty path and the delimiter alone name the root and forget the last path",
       [&](dirTree* t) {
         dtNode* n = nullptr;
         dtAddDir(t, u"\\A\\B", &a1, nullptr, 0, 0);
         dtFindNode(t, u"\\A\\B", DT_LOOKUP, 1, dtIsCaseSensitive(t), &n);
         std::string s = narrow(dtGetCurrentName(t));
         dtFindNode(t, u"", DT_LOOKUP, 1, dtIsCaseSensitive(t), &n);
         s += " " + narrow(dtNodeName(n)) + "[" + narrow(dtGetCurrentName(t)) + "]";
         // Looked up again so that there is a last path to forget; otherwise the null after the
         // lone delimiter could be left over from the empty path.
         dtFindNode(t, u"\\A\\B", DT_LOOKUP, 1, dtIsCaseSensitive(t), &n);
         dtFindNode(t, u"\\", DT_LOOKUP, 1, dtIsCaseSensitive(t), &n);
         return s + " " + narrow(dtNodeName(n)) + "[" + narrow(dtGetCurrentName(t)) + "]";
       },
       "\\A\\B [null] [null]", "\\A\\B [null] [null]"},
      {"three components make three nodes; a later add fills the first in",
       [&](dirTree* t) {
         // Four nodes are the root, \a, \a\b and \a\b\c. Only the last has attributes, hence
         // "--A"; the later add of \a returns 0 and turns its "-" into "A".
         dtAddDir(t, u"\\a\\b\\c", &a1, nullptr, 0, 0);
         auto has = [&](const qsChar* p) {
           dtNode* n = nullptr;
           dtFindNode(t, p, DT_LOOKUP, 0, dtIsCaseSensitive(t), &n);
           return dtNodeAttrib(n) != nullptr ? "A" : "-";
         };
         std::string s = std::to_string(dtCountNodes(t)) + has(u"\\a") + has(u"\\a\\b") + has(u"\\a\\b\\c");
         const int rc = dtAddDir(t, u"\\a", &a2, nullptr, 0, 0);
         return s + " " + std::to_string(rc) + has(u"\\a");
       },
       "4--A 0A", "4--A 0A"},
      {"a later backup date replaces the query record, an equal or earlier one does not",
       [&](dirTree* t) {
         std::string s;
         // Each year gets a directory of its own (\d1, \d0, \d9), so the pairs do not affect one
         // another. Only 2021 is later than 2020 and yields object 2. The size stays 1 even then:
         // the newer record replaces the old record, not the attributes.
         for (uint16_t second : {2021, 2020, 2019}) {
           ServerAttrib first = infoOf(1, 2020), next = infoOf(2, second);
           const std::u16string p = u"\\d" + std::u16string(1, char16_t(u'0' + second % 10));
           dtAddDir(t, p.c_str(), &a1, &first, 0, 0);
           dtAddDir(t, p.c_str(), &a2, &next, 0, 0);
           dtNode* n = nullptr;
           dtFindNode(t, p.c_str(), DT_LOOKUP, 0, 1, &n);
           s += std::to_string(dtNodeInfo(n)->objId) + "/" + std::to_string(dtNodeAttrib(n)->fileSize) + " ";
         }
         return s;
       },
       "2/1 1/1 1/1 ", "2/1 1/1 1/1 "},
      {"an attributed directory added again without a query record answers 1",
       [&](dirTree* t) {
         dtAddDir(t, u"\\x", &a1, nullptr, 7, 8);
         const int rc = dtAddDir(t, u"\\x", &a2, nullptr, 9, 9);
         // A null path opens the level above the root, where the root itself is the child; the
         // empty path below opens the root, where \x is found. The result shows size 1 and values
         // 7 and 8, so the second add changed nothing.
         dtOpenDir(t, nullptr, 1);
         Attrib out{};
         uint32_t v1 = 0, v2 = 0;
         dtGetNextChild(t, DT_CHILD_DIR, &out, &v1, &v2);  // the root
         dtOpenDir(t, u"", 1);
         const qsChar* n = dtGetNextChild(t, DT_CHILD_DIR, &out, &v1, &v2);
         return std::to_string(rc) + " " + narrow(n) + " " + std::to_string(out.fileSize) + " " +
                std::to_string(v1) + std::to_string(v2);
       },
       "1 \\x 1 78", "1 \\x 1 78"},
      {"files are listed sorted; a file added again takes the attributes, keeps its values",
       [&](dirTree* t) {
         // \d is never added by itself; adding a file creates its directory. The second add of \b
         // raises its size from 1 to 2 but leaves the value at 2, not 9.
         dtAddFile(t, u"\\d", u"\\c", &a1, 1, 0);
         dtAddFile(t, u"\\d", u"\\b", &a1, 2, 0);
         dtAddFile(t, u"\\d", u"\\b", &a2, 9, 0);
         return files(t, u"\\d");
       },
       "\\b/2/2 \\c/1/1 ", "\\b/2/2 \\c/1/1 "},
      {"a directory not in the tree opens nothing",
       [&](dirTree* t) {
         dtAddFile(t, u"\\d", u"\\f", &a1, 1, 0);
         // A failed open must also leave no earlier listing to read from, so the child calls that
         // follow all have to give null.
         const int rc = dtOpenDir(t, u"\\e", 1);
         return std::to_string(rc) + narrow(dtGetNextChild(t, DT_CHILD_DIR, nullptr, nullptr, nullptr)) +
                narrow(dtGetNextChild(t, DT_CHILD_FILE, nullptr, nullptr, nullptr)) +
                narrow(dtGetNextChild(t, 3, nullptr, nullptr, nullptr));
       },
       "0nullnullnull", "0nullnullnull"},
      {"names that differ only in case",
       [&](dirTree* t) {
         // With case respected there are two directories beside the root, and \AB matches neither.
         // With case ignored both adds reach one node: the file keeps its first spelling \F and
         // its value 1, but takes size 2 from the second add.
         dtAddDir(t, u"\\Ab", &a1, nullptr, 0, 0);
         dtAddDir(t, u"\\aB", &a2, nullptr, 0, 0);
         dtAddFile(t, u"\\Ab", u"\\F", &a1, 1, 0);
         dtAddFile(t, u"\\aB", u"\\f", &a2, 2, 0);
         return std::to_string(dtCountNodes(t)) + " " + files(t, u"\\AB");
       },
       "3 none", "2 \\F/2/1 "},
      {"a tree of the root alone walks the root, then ends",
       [&](dirTree* t) { return walk(t); }, "0:|$ ", "0:|$ "},
      {"the walk is pre-order with parent paths and last siblings",
       [&](dirTree* t) {
         // Added out of order on purpose: siblings come out sorted, \a before \b and \x before \y.
         // \b first exists only as the parent of \y and is still walked as an entry.
         dtAddDir(t, u"\\b\\y", &a1, nullptr, 0, 0);
         dtAddDir(t, u"\\a", &a1, nullptr, 0, 0);
         dtAddDir(t, u"\\b\\x", &a1, nullptr, 0, 0);
         return walk(t);
       },
       "0:|$ 1:|\\a 1:|\\b$ 2:\\b|\\x 2:\\b|\\y$ ", "0:|$ 1:|\\a 1:|\\b$ 2:\\b|\\x 2:\\b|\\y$ "},
      {"the first missing or unattributed component is the prefix",
       [&](dirTree* t) {
         qsChar prefix[64];
         // \a exists here only as a parent without attributes, so the search stops at it although
         // \a\b has them. Once \a is filled in, \A\B is complete when case is ignored (0 and an
         // empty prefix); otherwise \A is missing and is returned in the spelling asked for.
         dtAddDir(t, u"\\a\\b", &a1, nullptr, 0, 0);
         const int first = dtFindMissingdir(t, u"\\a\\b", prefix, 64, dtIsCaseSensitive(t));
         std::string s = std::to_string(first) + narrow(prefix);
         dtAddDir(t, u"\\a", &a1, nullptr, 0, 0);
         const int all = dtFindMissingdir(t, u"\\A\\B", prefix, 64, dtIsCaseSensitive(t));
         return s + " " + std::to_string(all) + "[" + narrow(prefix) + "]";
       },
       "105\\a 105[\\A]", "105\\a 0[]"},
  };
  for (int cs : {1, 0}) {
    for (const Case& c : cases) {
      dirTree* t = dtCreate(7, u"\\fs", cs);
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(c.run(t), cs ? c.sensitive : c.insensitive) << c.what << (cs ? " (case-sensitive)" : "");
      dtDestroy(t);
    }
  }
}

TEST_F(DirTreeTest, AnEscapedDelimiterSplitsOnlyInTheRootFileSpace) {
  const Attrib a = attribOfSize(1);
  dirTree* root = dtCreate(1, u".[Root]", 0);
  dirTree* other = dtCreate(2, u"\\\\srv\\share", 0);
  ASSERT_TRUE(root != nullptr && other != nullptr);
  dtAddDir(root, u"\\a\\\\b", &a, nullptr, 0, 0);
  dtAddDir(other, u"\\a\\\\b", &a, nullptr, 0, 0);
  EXPECT_EQ(walk(root), "0:|$ 1:|\\a$ 2:\\a|\\\\b$ ");
  EXPECT_EQ(walk(other), "0:|$ 1:|\\a$ 2:\\a|\\$ 3:\\a\\|\\b$ ");
  dtDestroy(root);
  dtDestroy(other);
}

// Directories and files inserted in a random order, with the hint's
// shortcuts taken and missed, come out in the order of a plain sort.
TEST_F(DirTreeTest, TheSearchHintKeepsTheOrderOfAPlainSort) {
  const Attrib a = attribOfSize(1);
  std::vector<std::u16string> names;
  for (char16_t c : std::u16string(u"aBcDeFgHiJ")) {
    names.push_back(u"\\" + std::u16string(1, c));
    names.push_back(u"\\" + std::u16string(1, c) + u"x");
    // The capital in \Ay, beside \a and \ax, makes the two case rules order the same names
    // differently.
    names.push_back(u"\\" + std::u16string(1, c == u'a' ? u'A' : c) + u"y");
  }
  for (int cs : {1, 0}) {
    // A fixed seed for each rule, 43 and 42, keeps a failing insertion order repeatable.
    std::mt19937 rng(42 + cs);
    std::vector<std::u16string> shuffled = names;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    dirTree* t = dtCreate(1, u"\\fs", cs);
    ASSERT_NE(t, nullptr);
    for (size_t i = 0; i < shuffled.size(); ++i) {
      // Every third insert repeats a parent path the hint remembers.
      dtAddDir(t, (u"\\p" + shuffled[i]).c_str(), &a, nullptr, 0, 0);
      dtAddFile(t, u"\\p", shuffled[i].c_str(), &a, 0, 0);
      // The name at i / 2 is already in the tree (at i = 9 it is the fifth one), so this add must
      // find it and not insert a twin; the directory count checked below would show one.
      if (i % 3 == 0) dtAddDir(t, (u"\\p" + shuffled[i / 2]).c_str(), &a, nullptr, 0, 0);
    }
    std::vector<std::u16string> want = names;
    auto less = [cs](const std::u16string& x, const std::u16string& y) {
      return (cs ? StrCmp(x.c_str(), y.c_str()) : StriCmp(x.c_str(), y.c_str())) < 0;
    };
    std::sort(want.begin(), want.end(), less);
    // Duplicates are judged by the case rule, not by equality, as the tree would merge them. The
    // present names hold no such pair, so all 30 remain under both rules.
    want.erase(std::unique(want.begin(), want.end(),
                           [&](const std::u16string& x, const std::u16string& y) { return !less(x, y) && !less(y, x); }),
               want.end());
    std::vector<std::u16string> dirs, fileNames;
    ASSERT_EQ(dtOpenDir(t, u"\\p", cs), 1);
    while (const qsChar* n = dtGetNextChild(t, DT_CHILD_DIR, nullptr, nullptr, nullptr)) dirs.push_back(n);
    ASSERT_EQ(dtOpenDir(t, u"\\p", cs), 1);
    while (const qsChar* n = dtGetNextChild(t, DT_CHILD_FILE, nullptr, nullptr, nullptr)) fileNames.push_back(n);
    EXPECT_EQ(dirs.size(), want.size()) << "case rule " << cs;
    // EXPECT does not end the test, so the shorter length bounds the loop in case the counts
    // differ.
    for (size_t i = 0; i < std::min(dirs.size(), want.size()); ++i)
      EXPECT_EQ(narrow(dirs[i]), narrow(want[i])) << "directory " << i << ", case rule " << cs;
    for (size_t i = 0; i < std::min(fileNames.size(), want.size()); ++i)
      EXPECT_EQ(narrow(fileNames[i]), narrow(want[i])) << "file " << i << ", case rule " << cs;
    dtDestroy(t);
  }
}

// The deepest tree the walk's stack holds is walked whole; one level more
// ends the walk with an error, at the level where the stack ends.
TEST_F(DirTreeTest, TheWalkRefusesATreeDeeperThanItsStack) {
  const Attrib a = attribOfSize(1);
  // The root takes one level of the stack, so a path of DT_CURSOR_LEVELS - 1 components is the
  // deepest that fits. Adding a deeper path still succeeds; the limit belongs to the walk alone.
  for (int levels : {DT_CURSOR_LEVELS - 1, DT_CURSOR_LEVELS, DT_CURSOR_LEVELS + 100}) {
    dirTree* t = dtCreate(1, u"\\fs", 1);
    ASSERT_NE(t, nullptr);
    std::u16string path;
    for (int i = 0; i < levels; ++i) path += u"\\d";
    ASSERT_EQ(dtAddDir(t, path.c_str(), &a, nullptr, 0, 0), RC_OK);
    int deepest = -1, rc = RC_OK, entries = 0;
    const qsChar* parent = nullptr;
    const qsChar* name = nullptr;
    int depth = 0;
    for (rc = dtGetNextEntry(t, &parent, &name, nullptr, nullptr, &depth, nullptr); rc == RC_OK;
         rc = dtGetNextEntry(nullptr, &parent, &name, nullptr, nullptr, &depth, nullptr)) {
      deepest = std::max(deepest, depth);
      ++entries;
    }
    if (levels < DT_CURSOR_LEVELS) {
      EXPECT_EQ(rc, RC_FINISHED);
      EXPECT_EQ(deepest, levels);
      // One entry for each component and one for the root.
      EXPECT_EQ(entries, levels + 1);
    } else {
      EXPECT_EQ(rc, RC_PATH_TOO_LONG) << levels;
      // The levels that fit are still delivered before the error, so a caller has already seen
      // part of the tree when it arrives.
      EXPECT_EQ(deepest, DT_CURSOR_LEVELS - 1) << levels;
    }
    // The walk is over; a further call finds nothing.
    EXPECT_EQ(dtGetNextEntry(nullptr, &parent, &name, nullptr, nullptr, &depth, nullptr), RC_FINISHED);
    dtDestroy(t);
  }
}

TEST_F(DirTreeTest, TheRestoreListingGivesFullPathsUnderItsStart) {
  const Attrib a = attribOfSize(1);
  dirTree* t = dtListCreate(1, u"\\fs", -1);
  ASSERT_NE(t, nullptr);
  // Three adds make five nodes with the root and the implied \DOCS. \DOCSX is there because it
  // shares the start's leading characters without lying under it, and must stay out of the
  // listing.
  ASSERT_EQ(dtListAddDir(t, u"\\DOCS\\SUB", &a, nullptr, 0, 0), 0);
  ASSERT_EQ(dtListAddDir(t, u"\\DOCSX", &a, nullptr, 0, 0), 0);
  ASSERT_EQ(dtListAddDir(t, u"\\PICS", &a, nullptr, 0, 0), 0);
  ASSERT_EQ(dtListSetRootAttrib(t, &a), RC_OK);
  std::string out;
  const qsChar* path = nullptr;
  const Attrib* attrib = nullptr;
  int depth = 0;
  for (int rc = dtListNextEntry(t, u"\\DOCS", &path, &attrib, &depth); rc == RC_OK;
       rc = dtListNextEntry(nullptr, u"\\DOCS", &path, &attrib, &depth))
    out += narrow(path) + "/" + std::to_string(depth) + (attrib != nullptr ? "A " : "- ");
  // The start itself is listed first, with null attributes since it was only implied. Depth counts
  // from the root, not from the start, so \DOCS is at 1 and its child at 2.
  EXPECT_EQ(out, "\\DOCS/1- \\DOCS\\SUB/2A ");
  EXPECT_EQ(dtCountNodes(t), 5u);
  dtDestroy(t);
}

}  // namespace

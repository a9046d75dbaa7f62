/*
 * Checks how typed operands become file specifications, from the text helpers up to whole backup,
 * restore and destination operands. The plain tests call the path, pattern and UNC helpers
 * directly. The fixture tests run inside a prepared directory tree, so that drive letters, mount
 * points and relative names resolve to known file spaces, and compare the three name parts of the
 * resulting record. Restore operands are also resolved against an in-memory table of stored file
 * spaces, reached through callbacks. A returned record belongs to the test, which deletes it, and
 * process-wide settings changed for a test are put back afterwards.
 */
#include "fileio/names/operand_parse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <string>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/fs_space_fixture.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_services.h"

namespace {

using qeltest::FsSpaceFixture;

// Cuts each UTF-16 unit down to one char, which keeps ASCII readable. It serves failure messages,
// so a lossy result does not change what is compared.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(ParseNormalisePath, DotsNeverClimbAboveTheRoot) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"c:\\a\\.\\b", u"c:\\a\\b"},
      {u"c:\\a\\..\\b", u"c:\\b"},
      {u"c:\\..\\x", u"c:\\x"},  // the drive stays
      {u"c:\\a\\..\\..\\..\\x\\", u"c:\\x\\"},
      {u"c:..\\x", u"c:..\\x"},  // the drive-relative form keeps its first component
      {u"\\\\srv\\share\\..\\..\\x", u"\\\\srv\\share\\x"},
      {u"\\\\srv\\share\\a\\..\\b", u"\\\\srv\\share\\b"},
      {u"\\\\srv\\..\\x", u"\\\\srv\\..\\x"},  // ".." is no share root to remove
      {u"\\\\?\\UNC\\srv\\share\\..\\x", u"\\\\?\\UNC\\srv\\share\\x"},
      {u"\\\\?\\c:\\..\\x", u"\\\\?\\c:\\x"},
      {u"{FSNAME}\\a\\..\\..\\b", u"{FSNAME}\\b"},
      {u"{\\\\srv\\share}\\..\\x", u"{\\\\srv\\share}\\x"},
      {u"\\a\\..\\..\\b", u"\\b"},
      {u"a\\\\\\b\\.", u"a\\b"},
      {u"c:\\dir\\", u"c:\\dir\\"},
      {u"c:\\", u"c:\\"},
      {u"\\\\", u"\\\\"},
      {u"", u""},
      {u"..", u""},
  };
  // Each case goes through both overloads, the one returning a string and the one rewriting a
  // buffer, so the two must agree.
  for (const Case& c : cases) {
    EXPECT_EQ(parseNormalisePath(std::u16string(c.in), u'\\'), c.out) << narrow(c.in);
    std::u16string inPlace(c.in);
    // Makes the terminator part of the string's own contents, so the buffer handed over includes
    // it and may be written up to there.
    inPlace.push_back(0);
    parseNormalisePath(inPlace.data(), u'\\');
    // Read back through c_str() up to the first null: a shortened path leaves the string's size
    // unchanged, and comparing the whole string would include the old tail.
    EXPECT_EQ(std::u16string(inPlace.c_str()), c.out) << narrow(c.in);
  }
}

// Name and pattern are passed with their lengths. A star may have to be widened after a first try:
// in abcbd against a*b? an empty star lets b and ? take "bc" and leaves "bd" over, so the star
// must take "bc" for b and ? to match the final "bd".
TEST(ParseMatchPattern, WildcardsOfCountedNames) {
  struct Case {
    std::u16string name, pattern;
    int ignoreCase, match;
  } cases[] = {
      {u"abc", u"abc", 0, 1},        {u"abc", u"ABC", 0, 0},      {u"abc", u"ABC", 1, 1},
      {u"abc", u"*", 0, 1},          {u"", u"*", 0, 1},           {u"", u"?", 0, 0},
      {u"abc", u"a*c", 0, 1},        {u"abc", u"a**c", 0, 1},     {u"ac", u"a*c", 0, 1},
      {u"abc", u"a?c", 0, 1},        {u"abbc", u"a?c", 0, 0},     {u"abcbd", u"a*b?", 0, 1},
      {u"abcbd", u"*b", 0, 0},       {u"abc", u"abcd", 0, 0},     {u"abcd", u"abc", 0, 0},
      {u"x.txt", u"*.txt", 0, 1},    {u"x.txt.bak", u"*.txt", 0, 0},
      // Many wildcards over a long name that almost matches: bounded work.
      {std::u16string(200, u'a'), u"*a*a*a*a*a*a*a*a*a*a*a*a*b", 0, 0},
      {std::u16string(200, u'a') + u"b", u"*a*a*a*a*a*a*a*a*a*a*a*a*b", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseMatchPattern(c.name.data(), c.name.size(), c.pattern.data(), c.pattern.size(),
                                u'*', u'?', c.ignoreCase),
              c.match)
        << narrow(c.name.substr(0, 12)) << " ~ " << narrow(c.pattern);
  }
}

// The server and share come back in lower case, and rest is the index of the backslash after the
// share: 4 for Host, 1 for the delimiter and 5 for Share give 10.
TEST(ParseSplitUncName, ServerShareAndRest) {
  std::u16string server, share;
  size_t rest = 0;
  parseSplitUncName(u"Host\\Share\\Dir\\f", &server, &share, &rest);
  EXPECT_EQ(server, u"host");
  EXPECT_EQ(share, u"share");
  EXPECT_EQ(rest, 10u);
  parseSplitUncName(u"Host\\Share\\Dir", &server, &share, nullptr);
  EXPECT_EQ(share, u"share\\dir");  // without a rest position: the whole remainder
  // The share still holds the previous result here, so the empty string expected below shows that
  // a name without a share clears it. The rest position is then the length of the name, 4.
  parseSplitUncName(u"Host", &server, &share, &rest);
  EXPECT_EQ(server, u"host");
  EXPECT_EQ(share, u"");
  EXPECT_EQ(rest, 4u);
}

// The call that passes the string primes the state and returns null; later calls with null hand
// out one component each until null comes back. No delimiter is set on a state: the first string
// splits at backslashes and the second at dots, in both cases the character the string starts
// with. Of two delimiters in a row, the first is a component of its own.
TEST(ParsePath, ComponentsWithTheirDelimiter) {
  parsePathState st;
  EXPECT_EQ(parsePath(&st, u"\\a\\bc\\\\d"), nullptr);
  std::vector<std::u16string> got;
  for (const qsChar* c = parsePath(&st, nullptr); c != nullptr; c = parsePath(&st, nullptr)) {
    got.push_back(c);
  }
  EXPECT_EQ(got, (std::vector<std::u16string>{u"\\a", u"\\bc", u"\\", u"\\d"}));
  // With an escape character set, the dot after ^ does not split, and the escape stays in the
  // component.
  parsePathState escaped;
  escaped.escape = u'^';
  parsePath(&escaped, u".a^.b.c");
  EXPECT_EQ(std::u16string(parsePath(&escaped, nullptr)), u".a^.b");
  EXPECT_EQ(std::u16string(parsePath(&escaped, nullptr)), u".c");
  EXPECT_EQ(parsePath(&escaped, nullptr), nullptr);
  parsePathState empty;
  parsePath(&empty, u"");
  EXPECT_EQ(parsePath(&empty, nullptr), nullptr);
}

class OperandTest : public FsSpaceFixture {
 protected:
  // The base set-up comes first because dir_ is used below. Working in c/dir makes a relative
  // operand such as sub\f complete to C:\dir\sub\f.
  void SetUp() override {
    FsSpaceFixture::SetUp();
    char buf[PATH_MAX];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
    ASSERT_EQ(chdir(dir_.file("c/dir").c_str()), 0);
    TF_CASESENSITIVE.set = 1;  // names as written (the case lookup has its own tests)
  }
  // Undoes process-wide state before the base class tears down: the case flag, the working
  // directory, and the registered services, which in the system state test are a local variable of
  // the test body.
  void TearDown() override {
    TF_CASESENSITIVE.set = 0;
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    fsRegisterUpperServices(nullptr);
    FsSpaceFixture::TearDown();
  }
  std::string saved_;
};

// The parts of a name in order: fs is the file space, hl the directory with its leading backslash
// or empty at the root, ll the last component with its backslash.
struct Expect {
  std::u16string fs, hl, ll;
};

// A failed ASSERT_NE leaves just this helper, not the calling test, so the loops check the pointer
// again before they read further fields.
void ExpectNames(fileSpec* spec, const Expect& e, const std::string& what) {
  ASSERT_NE(spec, nullptr) << what;
  EXPECT_EQ(std::u16string(spec->fs), e.fs) << what;
  EXPECT_EQ(std::u16string(spec->hl), e.hl) << what;
  EXPECT_EQ(std::u16string(spec->ll), e.ll) << what;
}

TEST_F(OperandTest, BackupOperandsIntoFileSpaceDirectoryAndName) {
  struct Case {
    std::u16string operand;
    Expect names;
    qsChar drive;
    int local;
  } cases[] = {
      {u"C:\\dir\\f.txt", {unc(u"\\c$"), u"\\dir", u"\\f.txt"}, u'C', 1},
      {u"C:\\dir\\", {unc(u"\\c$"), u"\\dir", u"\\*"}, u'C', 1},
      {u"C:\\dir\\*.*", {unc(u"\\c$"), u"\\dir", u"\\*"}, u'C', 1},
      {u"C:\\dir\\a*.*", {unc(u"\\c$"), u"\\dir", u"\\a*"}, u'C', 1},
      {u"C:\\dir\\*.txt", {unc(u"\\c$"), u"\\dir", u"\\*.txt"}, u'C', 1},
      {u"C:\\f", {unc(u"\\c$"), u"", u"\\f"}, u'C', 1},
      {u"C:\\", {unc(u"\\c$"), u"", u"\\*"}, u'C', 1},
      {u"C:\\a\\.\\b\\..\\..\\..\\x", {unc(u"\\c$"), u"", u"\\x"}, u'C', 1},
      {u"sub\\f", {unc(u"\\c$"), u"\\dir\\sub", u"\\f"}, u'C', 1},  // relative
      {u"..\\..\\..\\f", {unc(u"\\c$"), u"", u"\\f"}, u'C', 1},
      {u"E:\\x", {u"E:", u"", u"\\x"}, u'E', 1},
      {u"C:\\mnt\\vol\\d\\f", {unc(u"\\c$\\mnt\\vol"), u"\\d", u"\\f"}, 0, 1},
      {u"\\\\OtherHost\\Share\\d\\f", {u"\\\\otherhost\\share", u"\\d", u"\\f"}, 0, 0},
      {unc(u"\\data\\..\\..\\f"), {unc(u"\\data"), u"", u"\\f"}, 0, 1},
  };
  for (const Case& c : cases) {
    // Starts at a value other than success, so the 0 expected below must have been written by the
    // call.
    int rc = -1;
    fileSpec* spec = parseBackOperand(c.operand.c_str(), &rc, 1);
    EXPECT_EQ(rc, 0) << narrow(c.operand);
    ExpectNames(spec, c.names, narrow(c.operand));
    if (spec == nullptr) continue;
    EXPECT_EQ(spec->driveLetter, c.drive) << narrow(c.operand);
    EXPECT_EQ(spec->bLocalFs, c.local) << narrow(c.operand);
    EXPECT_EQ(spec->fsBasicType, 0xFFFF);
    fmDeleteFileSpec(spec);
  }
}

// The last component may have 255 characters, as the check after the loop shows, and 256 are
// refused. The length of the whole path counts too: 3 + 4000 + 1 + 4500 gives 8504 characters and
// code 128. Wildcards in the server or share give 135.
TEST_F(OperandTest, BackupOperandFailures) {
  struct Case {
    std::u16string operand;
    int rc;
  } cases[] = {
      {u"C:\\dir\\" + std::u16string(256, u'n'), RC_NAME_TOO_LONG},
      {u"C:\\" + std::u16string(8446, u'p'), 128},
      {u"C:\\" + std::u16string(4000, u'p') + u"\\" + std::u16string(4500, u'q'), 128},
      {std::u16string(8440, u'r'), 128},  // too long once completed
      {u"\\\\srv*\\share\\x", 135},
      {u"\\\\srv\\sh?re\\x", 135},
  };
  for (const Case& c : cases) {
    int rc = 0;
    // The message prints the length, since some operands run to thousands of characters.
    EXPECT_EQ(parseBackOperand(c.operand.c_str(), &rc, 1), nullptr) << c.operand.size();
    EXPECT_EQ(rc, c.rc) << c.operand.size();
  }
  int rc = -1;
  fileSpec* ok = parseBackOperand((u"C:\\dir\\" + std::u16string(255, u'n')).c_str(), &rc, 1);
  EXPECT_NE(ok, nullptr);
  EXPECT_EQ(rc, 0);
  fmDeleteFileSpec(ok);
}

TEST_F(OperandTest, FullBackupParseAsksTheFileSystem) {
  int rc = -1;
  // With 0 as the last argument the file system type is filled in; the calls above pass 1 and find
  // it left at 0xFFFF.
  fileSpec* spec = parseBackOperand(u"C:\\dir\\f", &rc, 0);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(spec->fsBasicType, 27);
  fmDeleteFileSpec(spec);
  // No file system behind the drive: the record comes back with code 124.
  spec = parseBackOperand(u"P:\\x", &rc, 0);
  // Here a failing code comes with a record, unlike the failures above that return null. The
  // pointer, not the code, tells whether there is something to delete.
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(rc, 124);
  EXPECT_EQ(spec->fsBasicType, 0xFFFF);
  fmDeleteFileSpec(spec);
}

TEST_F(OperandTest, FullyQualifiedNamesAndDestinations) {
  fileSpec* spec = parseFullQName(unc(u"\\c$\\dir\\f").c_str());
  ExpectNames(spec, {unc(u"\\c$"), u"\\dir", u"\\f"}, "full");
  EXPECT_EQ(std::u16string(spec->volume), u"c$");
  fmDeleteFileSpec(spec);
  EXPECT_EQ(parseFullQName((u"C:\\d\\" + std::u16string(512, u'x')).c_str()), nullptr);

  parseDestDescription dest{FM_NAMETYPE_NATIVE, 7};
  spec = parseDestOperandDefault(&dest, u"C:\\restore\\to\\");
  // A destination ending in a backslash keeps a bare backslash as its last part, where a backup
  // operand would get \*.
  ExpectNames(spec, {unc(u"\\c$"), u"\\restore\\to", u"\\"}, "dest");
  EXPECT_EQ(spec->bDestOperand, 1);
  // The second value of the description, 7, is carried into the record.
  EXPECT_EQ(spec->auxValue3, 7);
  fmDeleteFileSpec(spec);
  spec = parseDestOperandDefault(&dest, u"here\\f");
  ExpectNames(spec, {unc(u"\\c$"), u"\\dir\\here", u"\\f"}, "relative dest");
  fmDeleteFileSpec(spec);
  // A directory of 254 characters is accepted, one of 255 refused.
  const std::u16string ok = u"C:\\" + std::u16string(254, u'd') + u"\\f";
  const std::u16string tooLong = u"C:\\" + std::u16string(255, u'd') + u"\\f";
  spec = parseDestOperandDefault(&dest, ok.c_str());
  EXPECT_NE(spec, nullptr);
  fmDeleteFileSpec(spec);
  EXPECT_EQ(parseDestOperandDefault(&dest, tooLong.c_str()), nullptr);
  // A wildcard is refused in a destination, though backup operands accept one.
  EXPECT_EQ(parseDestOperandDefault(&dest, u"C:\\d\\*.txt"), nullptr);
  EXPECT_EQ(parseDestOperandDefault(&dest, (u"C:\\" + std::u16string(9470, u'e')).c_str()),
            nullptr);
}

// The node's file spaces on the server: names as stored, looked up by case.
struct FakeTable {
  std::map<std::u16string, uint32_t> spaces;
  int loads = 0;
  static int load(void* c, const qsChar*, void*) {
    ++static_cast<FakeTable*>(c)->loads;
    return 0;
  }
  static bool has(void* c) { return !static_cast<FakeTable*>(c)->spaces.empty(); }
  // An exact, case-sensitive lookup. On a miss it returns false and leaves the output arguments
  // untouched.
  static bool find(void* c, const std::u16string& name, std::u16string* stored, uint32_t* id,
                   uint8_t* group, qsChar* letter) {
    auto& s = static_cast<FakeTable*>(c)->spaces;
    auto it = s.find(name);
    if (it == s.end()) return false;
    *stored = it->first;
    *id = it->second;
    *group = 0;
    *letter = 0;
    return true;
  }
  // Finds the longest stored name that is a leading part of lowerPath, which must already be in
  // lower case. The result is the lowered form, not the stored spelling.
  static std::u16string longest(void* c, const std::u16string& lowerPath) {
    std::u16string best;
    for (const auto& e : static_cast<FakeTable*>(c)->spaces) {
      std::u16string n = e.first;
      for (auto& ch : n) {
        if (ch >= u'A' && ch <= u'Z') ch += 32;
      }
      // The prefix test comes first: it fails when the path is shorter than the name, so the index
      // used below stays within the string.
      if (lowerPath.compare(0, n.size(), n) != 0 || n.size() <= best.size()) continue;
      // The name has to end at a component boundary or before a star: a space ending in \dir
      // covers \dir\sub but not \directory.
      if (lowerPath.size() == n.size() || lowerPath[n.size()] == u'\\' ||
          lowerPath[n.size()] == u'*') {
        best = n;
      }
    }
    return best;
  }
  // The table carries a pointer to this object as the callbacks' context, so the object must
  // outlive it.
  psFsTable table() { return psFsTable{this, load, has, find, longest}; }
};

TEST_F(OperandTest, RestoreOperandsAgainstTheServersFileSpaces) {
  FakeTable fake;
  // Quotes inside the braces keep the case, while {fsname}\dir\f is raised to upper case as a
  // whole and so finds FSNAME. C:\dir\sub\f takes the longer stored space, id 7, over the drive.
  // Dots are resolved before the lookup: C:\dir\..\..\other\*.* is no longer under dir, so it
  // falls to the drive's space with id 0.
  fake.spaces = {{u"MixedCase", 5}, {u"FSNAME", 6}, {unc(u"\\c$\\dir"), 7}};
  psFsTable table = fake.table();
  struct Case {
    std::u16string operand;
    Expect names;
    uint32_t fsID;
  } cases[] = {
      {u"{'MixedCase'}\\Dir\\f", {u"MixedCase", u"\\Dir", u"\\f"}, 5},
      {u"{fsname}\\dir\\f", {u"FSNAME", u"\\DIR", u"\\F"}, 6},
      {u"C:\\dir\\sub\\f", {unc(u"\\c$\\dir"), u"\\sub", u"\\f"}, 7},
      {u"C:\\other\\f", {unc(u"\\c$"), u"\\other", u"\\f"}, 0},
      {u"C:\\dir\\..\\..\\other\\*.*", {unc(u"\\c$"), u"\\other", u"\\*"}, 0},
      {u"SystemObject", {u"SYSTEM OBJECT", u"", u"\\*"}, 0},
  };
  for (const Case& c : cases) {
    qsChar fsName[PARSE_COMPONENT_CHARS];
    int rc = -1;
    fileSpec* spec =
        parseRestOperand(c.operand.c_str(), u"", fsName, &table, nullptr, -1, 1, &rc);
    EXPECT_EQ(rc, 0) << narrow(c.operand);
    ExpectNames(spec, c.names, narrow(c.operand));
    if (spec == nullptr) continue;
    // The caller's buffer receives the same file space name as the record.
    EXPECT_EQ(std::u16string(fsName), c.names.fs) << narrow(c.operand);
    EXPECT_EQ(spec->fsID, c.fsID) << narrow(c.operand);
    fmDeleteFileSpec(spec);
  }
  qsChar fsName[PARSE_COMPONENT_CHARS];
  // A name in braces must be in the table, whereas a drive path without a stored space is accepted
  // with id 0. A brace left open is refused as well.
  EXPECT_EQ(parseRestOperandDefault(u"{unknown}\\x", u"", fsName, &table, nullptr), nullptr);
  EXPECT_EQ(parseRestOperandDefault(u"{unclosed\\x", u"", fsName, &table, nullptr), nullptr);
}

// Joins the five parts visibly and reports success with 0, so the expected name shows which
// argument went where.
int joinVss(const std::u16string& node, const std::u16string& kind, const std::u16string& sub,
            const std::u16string& label, const std::u16string& component, std::u16string* out) {
  *out = u"\\\\" + node + u"\\" + kind + u"\\" + sub + u"\\" + label + u"\\" + component;
  return 0;
}

TEST_F(OperandTest, SystemStateNeedsTheVssLayersName) {
  qsChar fsName[PARSE_COMPONENT_CHARS];
  int rc = 0;
  // Without a registered name builder the operand fails with RC_NOT_BUILT; the same word in lower
  // case succeeds once one is registered.
  EXPECT_EQ(parseRestOperand(u"SYSTEMSTATE", u"", fsName, nullptr, nullptr, -1, 1, &rc), nullptr);
  EXPECT_EQ(rc, RC_NOT_BUILT);
  fsUpperServices vss;
  vss.buildVssFsName = joinVss;
  fsRegisterUpperServices(&vss);
  fileSpec* spec = parseRestOperand(u"systemstate", u"", fsName, nullptr, nullptr, -1, 1, &rc);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(rc, 0);
  // NULL is literal text in the sub part, between the kind SystemState and the label System State.
  const std::u16string name = u"\\\\" + computer() + u"\\SystemState\\NULL\\System State\\SystemState";
  EXPECT_EQ(std::u16string(spec->fs), name);
  EXPECT_EQ(std::u16string(spec->ll), u"\\*");
  EXPECT_EQ(spec->bNoResolve, 1);
  fmDeleteFileSpec(spec);
}

}  // namespace

/*
 * Checks the fileSpec record from construction to release: how its parts are joined into full,
 * path and access names, when cached names are dropped, how the volume alias swaps names, and what
 * a copy owns. Values mostly go in through the fmSet functions, which keep the caches in step, and
 * come back through the fmGet functions or the fields. The fixture initialises the memory pools
 * before each test and deletes the records it tracks afterwards, so a test that deletes a tracked
 * record itself must also take it off that list. The key-text test reads raw pool memory through
 * callbacks to show that the text is wiped.
 */
#include "fileio/names/file_spec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/util/mem_pool.h"
#include "common/util/rc.h"

namespace {

// Building a std::u16string from a null pointer is undefined, so null becomes a visible text and a
// missing name fails as an ordinary mismatch.
std::u16string S(const qsChar* s) { return s ? std::u16string(s) : u"<null>"; }

class FileSpecTest : public testing::Test {
 protected:
  void SetUp() override { mpInit(); }
  void TearDown() override {
    for (fileSpec* s : owned_) fmDeleteFileSpec(s);
  }
  // ASSERT cannot be used in a function that returns a value, so a failed construction still
  // pushes null. TearDown copes with that because fmDeleteFileSpec accepts null.
  fileSpec* New(const qsChar* fs, const qsChar* hl, const qsChar* ll) {
    fileSpec* s = fmNewFileSpec(fs, hl, ll);
    EXPECT_NE(s, nullptr);
    owned_.push_back(s);
    return s;
  }
  // Records TearDown deletes. A copy living in the pool of a listed record must not be added,
  // since deleting the source already frees it.
  std::vector<fileSpec*> owned_;
};

// Full and path names over the kinds of file space the client meets. The
// expected names follow from the builders' rules: which prefix a name
// gets (drive letter of a local fixed drive, the mount path of a mounted
// volume, the file space itself), the "*" high-level name, the root of a
// '/' file space and the target-service forms of the path name.
TEST_F(FileSpecTest, FullAndPathNames) {
  struct Case {
    const char* what;
    const char16_t *fs, *hl, *ll, *volume, *server;
    char16_t drive;
    // Passed to fmSetParseFlag2, fmSetUsesVolumeName and fmSetParseFlag1, in that order. A local
    // share is shown by drive when a letter is set as well: \\host\c$ with letter c gives
    // C:\dir\f.txt, while \\host\d$ with local 1 and letter 0 stays a UNC name. With mount 1 the
    // volume c$\mnt\vol gives c:\mnt\vol, in lower case although the letter is C.
    int local, mount, unc;
    int16_t tsa;
    // The path is not always the start of the full name. For types 0, 6 and 8 it carries the
    // server, as in srv\VOL:\dir against VOL:\dir\f, and a "*" high-level name appears in the path
    // C:* but is left out of the full name C:\x.
    const char16_t *full, *path;
  } cases[] = {
      {"local fixed drive by its share", u"\\\\host\\c$", u"\\dir", u"\\f.txt", u"c$", u"host",
       u'c', 1, 0, 1, 9, u"C:\\dir\\f.txt", u"C:\\dir"},
      {"drive letter file space", u"C:", u"\\dir\\sub", u"\\f", u"", u"", 0, 0, 0, 0, 9,
       u"C:\\dir\\sub\\f", u"C:\\dir\\sub"},
      {"remote UNC share", u"\\\\srv\\share", u"\\a\\b", u"\\c", u"share", u"srv", 0, 0, 0, 1, 9,
       u"\\\\srv\\share\\a\\b\\c", u"\\\\srv\\share\\a\\b"},
      {"UNC of this machine without drive letter", u"\\\\host\\d$", u"\\x", u"\\y", u"d$",
       u"host", 0, 1, 0, 1, 9, u"\\\\host\\d$\\x\\y", u"\\\\host\\d$\\x"},
      {"volume mounted on a directory", u"\\\\host\\c$\\mnt\\vol", u"\\dir", u"\\f",
       u"c$\\mnt\\vol", u"host", u'C', 1, 1, 1, 9, u"c:\\mnt\\vol\\dir\\f", u"c:\\mnt\\vol\\dir"},
      {"long-path snapshot device", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3",
       u"\\dir", u"\\f", u"", u"", 0, 0, 0, 0, 9,
       u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir\\f",
       u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\dir"},
      {"long-path drive form", u"\\\\?\\C:", u"\\a", u"\\b", u"", u"", 0, 0, 0, 0, 9,
       u"\\\\?\\C:\\a\\b", u"\\\\?\\C:\\a"},
      {"root file space of a '/' system", u"\\", u"\\usr", u"\\bin", u"", u"", 0, 0, 0, 0, 9,
       u"\\usr\\bin", u"\\usr"},
      {"wildcard high-level name", u"C:", u"*", u"\\x", u"", u"", 0, 0, 0, 0, 9, u"C:\\x",
       u"C:*"},
      {"file space alone", u"C:", u"", u"", u"", u"", 0, 0, 0, 0, 9, u"C:", u"C:"},
      {"file system of a target service", u"VOL:", u"\\dir", u"\\f", u"", u"srv", 0, 0, 0, 0, 0,
       u"VOL:\\dir\\f", u"srv\\VOL:\\dir"},
      {"directory-service objects", u"TREE", u"\\o", u"\\cn", u"", u"srv", 0, 0, 0, 0, 6,
       u"TREE\\o\\cn", u"srv\\NDS:\\o"},
      {"server-specific information", u"SSI", u"\\x", u"\\y", u"", u"srv", 0, 0, 0, 0, 8,
       u"SSI\\x\\y", u"srv\\SERVER SPECIFIC INFO:\\x"},
  };
  for (const Case& c : cases) {
    fileSpec* s = New(c.fs, c.hl, c.ll);
    // The type goes in before the volume because fmSetVolume depends on it: type 9 stores "c:" as
    // "c", type 6 keeps the colon.
    ASSERT_EQ(fmSetTsaType(s, c.tsa), 0);
    ASSERT_EQ(fmSetVolume(s, c.volume), 0);
    ASSERT_EQ(fmSetServerName(s, c.server), 0);
    fmSetDriveLetter(s, c.drive);
    fmSetParseFlag2(s, c.local);
    fmSetUsesVolumeName(s, c.mount);
    fmSetParseFlag1(s, c.unc);
    EXPECT_EQ(S(fmGetFullName(s)), c.full) << c.what;
    EXPECT_EQ(S(fmGetPathName(s)), c.path) << c.what;
    // Without an alias the access names are the names.
    EXPECT_EQ(S(fmGetAccessFullName(s)), c.full) << c.what;
    EXPECT_EQ(S(fmGetAccessPathName(s)), c.path) << c.what;
  }
}

TEST_F(FileSpecTest, RootFlagFollowsTheNamesBuilt) {
  fileSpec* s = New(u"C:", u"\\", u"");
  // Called for its side effect: building the full name sets bIsRoot, so the flag is read after the
  // call. Here "\" with an empty low-level name is a root, and after the change to \dir the next
  // build clears the flag.
  fmGetFullName(s);
  EXPECT_EQ(s->bIsRoot, 1);
  fmSetHl(s, u"\\dir");
  fmGetFullName(s);
  EXPECT_EQ(s->bIsRoot, 0);
}

TEST_F(FileSpecTest, NamesDeeperThanPathMax) {
  // Each round adds 16 characters, so the loop stops after 375 rounds at exactly 6000.
  std::u16string hl;
  while (hl.size() < 6000) hl += u"\\directory-level";
  fileSpec* s = New(u"\\\\?\\C:", hl.c_str(), u"\\leaf");
  EXPECT_EQ(S(fmGetFullName(s)), u"\\\\?\\C:" + hl + u"\\leaf");
  EXPECT_EQ(S(fmGetPathName(s)), u"\\\\?\\C:" + hl);
  // Names longer than the setters' buffer are refused and leave the old one.
  std::u16string tooLong(FM_MAX_NAME_CHARS + 1, u'x');
  EXPECT_EQ(fmSetHl(s, tooLong.c_str()), RC_NAME_TOO_LONG);
  EXPECT_EQ(S(s->hl), hl);
  // Exactly FM_MAX_NAME_CHARS characters are accepted, so the limit does not count the terminator.
  std::u16string longest(FM_MAX_NAME_CHARS, u'x');
  EXPECT_EQ(fmSetLl(s, longest.c_str()), 0);
}

TEST_F(FileSpecTest, DottedNamesAreReversedComponentByComponent) {
  fileSpec* s = New(u".O=org", u".OU=unit", u".CN=bob");
  // The type must come first, because fmSetDelimiters does nothing for the default type 9.
  fmSetTsaType(s, 6);
  fmSetDelimiters(s, FM_NAMETYPE_DOTTED);
  fmSetNameType(s, FM_NAMETYPE_DOTTED);
  // The parts join to .O=org.OU=unit.CN=bob, and the components are then put in reverse order,
  // each keeping its leading dot.
  EXPECT_EQ(S(fmGetFullName(s)), u".CN=bob.OU=unit.O=org");
  // An escaped dot belongs to its component.
  fmSetLl(s, u".CN=a\\.b");
  EXPECT_EQ(S(fmGetFullName(s)), u".CN=a\\.b.OU=unit.O=org");
  // A head without a leading dot is dropped.
  fmSetFs(s, u"head");
  EXPECT_EQ(S(fmGetFullName(s)), u".CN=a\\.b.OU=unit");
}

TEST_F(FileSpecTest, CachedNamesFollowTheSetters) {
  fileSpec* s = New(u"C:", u"\\dir", u"\\a");
  // The pointer itself is kept, to show further down that the path getter returns the same buffer
  // and not an equal rebuilt one.
  qsChar* path = fmGetPathName(s);
  EXPECT_EQ(S(fmGetFullName(s)), u"C:\\dir\\a");
  EXPECT_EQ(fmGetFullName(s), fmGetFullName(s));  // served from the cache

  // A new low-level name keeps the cached path name.
  fmSetLl(s, u"\\b");
  // Read before fmGetPathName is called, since that call could rebuild the name and hide a dropped
  // cache.
  EXPECT_EQ(s->pathNameValid, 1);
  EXPECT_EQ(fmGetPathName(s), path);
  EXPECT_EQ(S(fmGetFullName(s)), u"C:\\dir\\b");

  // A new high-level name or file space drops both.
  fmSetHl(s, u"\\other");
  EXPECT_EQ(S(fmGetPathName(s)), u"C:\\other");
  EXPECT_EQ(S(fmGetFullName(s)), u"C:\\other\\b");
  fmSetFs(s, u"D:");
  EXPECT_EQ(S(fmGetFullName(s)), u"D:\\other\\b");
  EXPECT_EQ(S(fmGetPathName(s)), u"D:\\other");

  fmAppendToName(s, u".txt", FM_PART_LL);
  EXPECT_EQ(S(fmGetFullName(s)), u"D:\\other\\b.txt");
  fmAppendToName(s, u"\\deeper", FM_PART_HL);
  EXPECT_EQ(S(fmGetPathName(s)), u"D:\\other\\deeper");
  fmSetServerName(s, u"srv");
  // The prefix text comes from serverName, so null is passed and the server must be set
  // beforehand: srv and D: give \srv\D:.
  fmAppendToName(s, nullptr, FM_PART_SERVER_PREFIX);
  EXPECT_EQ(S(s->fs), u"\\srv\\D:");

  // No alternate names were set, so the swap leaves the high-level and low-level names empty and
  // the full name shrinks to the file space. It must also drop the cached names, or the old full
  // name would come back.
  fmSwapAltNames(s);
  EXPECT_EQ(S(s->hl), u"");
  EXPECT_EQ(S(s->altHl), u"\\other\\deeper");
  EXPECT_EQ(S(fmGetFullName(s)), u"\\srv\\D:");
}

// The volume alias: the record shows the name the server knows while
// every access goes through the snapshot the alias names, and switching
// back restores the access name.
TEST_F(FileSpecTest, AliasSwap) {
  const char16_t* shadow = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3";
  fileSpec* s = New(shadow, u"\\dir", u"\\f");
  fmSetOrigFsName(s, u"\\\\host\\c$");
  fmSetVolume(s, u"c:");
  fmSetDriveLetter(s, u'c');
  // Switching on moves the file space, volume and drive letter into the alias fields and puts the
  // original file space name in fs. The record's own drive letter becomes 0, so the full name
  // starts with \\host\c$ and not with C:.
  ASSERT_EQ(fmSetUseVolAlias(s, 1), 0);
  EXPECT_EQ(s->bUseVolAlias, 1);
  EXPECT_EQ(S(s->fs), u"\\\\host\\c$");
  EXPECT_EQ(S(s->aliasFsName), shadow);
  EXPECT_EQ(S(s->aliasVolume), u"c");
  EXPECT_EQ(s->aliasDriveLetter, u'C');
  EXPECT_EQ(s->driveLetter, 0);
  EXPECT_EQ(S(fmGetFullName(s)), u"\\\\host\\c$\\dir\\f");
  EXPECT_EQ(S(fmGetPathName(s)), u"\\\\host\\c$\\dir");
  EXPECT_EQ(S(fmGetAccessFullName(s)), std::u16string(shadow) + u"\\dir\\f");
  EXPECT_EQ(S(fmGetAccessPathName(s)), std::u16string(shadow) + u"\\dir");
  EXPECT_EQ(S(fmGetAccessFsName(s)), shadow);
  // The access full name keeps a "*" high-level name.
  fmSetHl(s, u"*");
  EXPECT_EQ(S(fmGetAccessFullName(s)), std::u16string(shadow) + u"*\\f");
  fmSetHl(s, u"\\dir");

  // Switching on again changes nothing.
  ASSERT_EQ(fmSetUseVolAlias(s, 1), 0);
  EXPECT_EQ(S(s->aliasFsName), shadow);

  ASSERT_EQ(fmSetUseVolAlias(s, 0), 0);
  EXPECT_EQ(s->bUseVolAlias, 0);
  EXPECT_EQ(S(s->fs), shadow);
  EXPECT_EQ(s->aliasFsName, nullptr);
  EXPECT_EQ(s->driveLetter, u'C');
  EXPECT_EQ(S(fmGetFullName(s)), std::u16string(shadow) + u"\\dir\\f");
  EXPECT_EQ(S(fmGetAccessFsName(s)), shadow);
}

TEST_F(FileSpecTest, SettersNormaliseTheirValues) {
  // Null parts are stored as empty strings, and the checks below pin the constructor's other
  // defaults.
  fileSpec* s = New(nullptr, nullptr, nullptr);
  EXPECT_EQ(S(s->fs), u"");
  EXPECT_EQ(S(s->hl), u"");
  EXPECT_EQ(s->tsaType, 9);
  EXPECT_EQ(s->fsBasicType, 0xFFFF);
  EXPECT_EQ(s->parseWord, 1);
  EXPECT_EQ(s->workWords6[4], 1);
  EXPECT_EQ(S(s->dirDelimStr), u"\\");
  EXPECT_EQ(S(s->driveDelimStr), u":");

  fmSetVolume(s, u"c:");
  EXPECT_EQ(S(s->volume), u"c");
  fmSetTsaType(s, 6);
  fmSetVolume(s, u"c:");
  EXPECT_EQ(S(s->volume), u"c:");
  fmSetServerName(s, u"/srv");
  EXPECT_EQ(S(s->serverName), u"srv");
  fmSetDriveLetter(s, u'e');
  EXPECT_EQ(s->driveLetter, u'E');
  fmSetAliasDriveLetter(s, 0);
  EXPECT_EQ(s->aliasDriveLetter, 0);
  fmSetAliasVolume(s, u"d:");
  EXPECT_EQ(S(s->aliasVolume), u"d");
  // Empty text is stored as null here, unlike the file space and high-level names, which become
  // empty strings.
  fmSetMacHfsFsName(s, u"");
  EXPECT_EQ(s->macHfsFsName, nullptr);
  // The count includes the leading delimiter, so 3 keeps \ab.
  fmSetLlCounted(s, u"\\abcdef", 3);
  EXPECT_EQ(S(s->ll), u"\\ab");

  EXPECT_EQ(fmSetSubstFileName(s, nullptr), RC_INVALID_PARM);
  EXPECT_EQ(fmSetSubstFileName(nullptr, u"x"), RC_INVALID_PARM);
  // A null record is not answered alike everywhere: this setter returns RC_NO_MEMORY, its
  // neighbours RC_INVALID_PARM, and fmSetGroupFlag returns a pointer and so gives null.
  EXPECT_EQ(fmSetAliasFlag(nullptr, 1), RC_NO_MEMORY);
  EXPECT_EQ(fmSetAliasVolume(nullptr, u"x"), RC_INVALID_PARM);
  EXPECT_EQ(fmSetGroupFlag(nullptr, 1), nullptr);

  // The narrow overload decodes UTF-8: the bytes C3 A9 become the single character U+00E9. The
  // byte FF cannot occur in UTF-8, so fmSetLlA refuses it below.
  fileSpec* mb = fmNewFileSpec("C:", "\\d\xc3\xa9", "\\f");
  ASSERT_NE(mb, nullptr);
  owned_.push_back(mb);
  EXPECT_EQ(S(mb->hl), u"\\d\u00e9");
  EXPECT_EQ(fmSetLlA(mb, "\\bad\xff"), RC_INVALID_PARM);
}

TEST_F(FileSpecTest, DelimitersOfNameTypes) {
  fileSpec* s = New(u"VOL", u"\\a:b", u":\\c");
  fmSetDelimiters(s, FM_NAMETYPE_COLON);  // nothing for an ordinary file space
  EXPECT_EQ(s->dirDelim, u'\\');
  fmSetTsaType(s, 0);
  fmSetDelimiters(s, FM_NAMETYPE_COLON);
  EXPECT_EQ(s->dirDelim, u':');
  EXPECT_EQ(S(s->driveDelimStr), u"::");
  fmSetNameType(s, FM_NAMETYPE_COLON);
  // Changing the delimiters also rewrites the stored names: \a:b ends as /a/b, and :\c ends as /c
  // with its two leading delimiters merged into one.
  fmSetDelimiters(s, FM_NAMETYPE_SLASH_CASE);
  EXPECT_EQ(s->dirDelim, u'/');
  EXPECT_EQ(S(s->dirDelimStr), u"/");
  EXPECT_EQ(S(s->hl), u"/a/b");
  EXPECT_EQ(S(s->ll), u"/c");
  fmSetNameType(s, FM_NAMETYPE_SLASH_CASE);
  EXPECT_EQ(fmIsNameCaseSensitive(s), 1);
  fmSetNameType(s, FM_NAMETYPE_WINDOWS);
  // At type 0 the name type decides, so FM_NAMETYPE_WINDOWS gives 0 in spite of this flag. Once
  // the type is 9 the flag counts and the same record gives 1.
  fmSetFSCaseSensitivity(s, 1);
  EXPECT_EQ(fmIsNameCaseSensitive(s), 0);
  fmSetTsaType(s, 9);
  EXPECT_EQ(fmIsNameCaseSensitive(s), 1);
  EXPECT_EQ(fmGetbIsCaseSensitive(s), 1);
  fmFsCaseSource fromServer{0};
  fmSetFSCaseSensitivity(s, &fromServer);
  EXPECT_EQ(fmGetbIsCaseSensitive(s), 0);
}

TEST_F(FileSpecTest, SplitCountAndFold) {
  fileSpec* s = New(u"C:", u"\\dir\\sub\\last", u"");
  fmSplitHlLl(s);
  EXPECT_EQ(S(s->hl), u"\\dir\\sub");
  EXPECT_EQ(S(s->ll), u"\\last");
  fmSetHl(s, u"nodelim");
  // With no delimiter there is nowhere to split, and the high-level name stays whole.
  fmSplitHlLl(s);
  EXPECT_EQ(S(s->hl), u"nodelim");

  fileSpec* d = New(u"T", u".c.b.a", u"");
  fmSetTsaType(d, 6);
  fmSetDelimiters(d, FM_NAMETYPE_DOTTED);
  fmSetNameType(d, FM_NAMETYPE_DOTTED);
  // Dotted names run from leaf to root, so the split takes the first component as the low-level
  // name, not the last.
  fmSplitHlLl(d);
  EXPECT_EQ(S(d->hl), u".b.a");
  EXPECT_EQ(S(d->ll), u".c");

  // The delimiters that count are at offsets 1 and 8. The dot at 4 is escaped, while the one at 8
  // follows an escaped backslash and so stands for itself. The search counts from 1 and treats 0
  // like 1, so 2 finds offset 8 and 3 finds nothing.
  const qsChar* name = u"a.b\\.c\\\\.d";
  EXPECT_EQ(fmCountDelims(name, u'.', u'\\'), 2);
  EXPECT_EQ(fmFindNthDelim(name, 0, u'.', u'\\'), name + 1);
  EXPECT_EQ(fmFindNthDelim(name, 2, u'.', u'\\'), name + 8);
  EXPECT_EQ(fmFindNthDelim(name, 3, u'.', u'\\'), nullptr);

  fmSetHl(s, u"\\Stra\u00dfe\\\u00e9t\u00e9");
  fmSetLl(s, u"\\x1");
  fmFoldNameCase(s);
  // Sharp s has no single upper-case letter and stays.
  EXPECT_EQ(S(s->hl), u"\\STRA\u00dfE\\\u00c9T\u00c9");
  EXPECT_EQ(S(s->ll), u"\\X1");

  qsChar buf[] = u"a/b/c";
  // Just the first 3 characters are examined, so the slash at offset 3 stays.
  fmReplaceChar(buf, 3, u'/', u'\\');
  EXPECT_EQ(std::u16string(buf), u"a\\b/c");
  EXPECT_EQ(fmCheckSpecA(nullptr), -1);
  EXPECT_EQ(fmCheckSpecB(nullptr), 1);
  EXPECT_EQ(fmCheckSpecA(s), 0);
}

TEST_F(FileSpecTest, CopiesFollowTheirPools) {
  fileSpec* s = New(u"\\\\host\\c$", u"\\dir", u"\\f");
  fmSetVolume(s, u"c$");
  fmSetDriveLetter(s, u'c');
  fmSetParseFlag2(s, 1);
  fmSetAliasFsName(s, u"ALIAS");  // alias not in use: not copied
  fmGetFullName(s);               // cached, copied as current
  qsLinkedList* list = qsListCreate(nullptr, s->memPool);
  list->addLast(list, const_cast<qsChar*>(u"one"));
  list->addLast(list, const_cast<qsChar*>(u"two"));
  s->nameList = list;

  // Taken after the source exists, so a copy in the same pool leaves the count alone and a
  // duplicate adds one.
  int pools = mpPoolsInUse();
  fileSpec* same = fmCopyFileSpec(s);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->memPool, s->memPool);
  EXPECT_EQ(mpPoolsInUse(), pools);
  EXPECT_EQ(same->fullNameValid, 1);
  EXPECT_EQ(S(same->fullNameCache), u"C:\\dir\\f");
  EXPECT_NE(same->fullNameCache, s->fullNameCache);
  // The path name was never built on the source, so the copy has none marked as current.
  EXPECT_EQ(same->pathNameValid, 0);
  EXPECT_EQ(same->aliasFsName, nullptr);
  ASSERT_NE(same->nameList, nullptr);
  EXPECT_EQ(same->nameList->count(same->nameList), 2);
  qsListNode* first = same->nameList->getNext(same->nameList, nullptr);
  EXPECT_EQ(S(static_cast<qsChar*>(same->nameList->getData(same->nameList, first))), u"one");

  fileSpec* dup = fmFileSpecDup(s);
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup->memPool, s->memPool);
  EXPECT_EQ(mpPoolsInUse(), pools + 1);
  EXPECT_EQ(S(fmGetFullName(dup)), u"C:\\dir\\f");

  // Deleting the source frees the copy in its pool with it; the duplicate
  // lives on in its own.
  fmDeleteFileSpec(s);
  // The source was the first and sole tracked record. Left in the list, it would be deleted again
  // by TearDown.
  owned_.erase(owned_.begin());
  EXPECT_EQ(mpPoolsInUse(), pools);
  EXPECT_EQ(S(dup->hl), u"\\dir");
  EXPECT_EQ(fmMPCopyFileSpec(-1, dup), nullptr);
  EXPECT_EQ(fmCopyFileSpec(nullptr), nullptr);
  EXPECT_EQ(fmDeleteFileSpec(dup), 0);
  EXPECT_EQ(fmDeleteFileSpec(nullptr), 0);
}

// A stand-in for the system-object layer's copy of private data.
struct PrivData {
  int logLow, logHigh;
};
// Allocates from the pool of the record it is given, so the private data lives exactly as long as
// that record's pool. The output is written once the copy is complete and stays untouched on
// failure.
int copyPriv(fileSpec* spec, const void* data, void** copy) {
  void* p = mpAlloc(spec->memPool, sizeof(PrivData));
  if (p == nullptr) return RC_NO_MEMORY;
  std::memcpy(p, data, sizeof(PrivData));
  *copy = p;
  return RC_OK;
}

TEST_F(FileSpecTest, PrivateDataIsNeverShared) {
  fileSpec* s = New(u"SYSTEM STATE", u"\\NTDS", u"\\ntds.dit");
  // The kind is set first because fmSetSysObjPrivData goes by it: for another kind it returns 0
  // without needing the data.
  fmSetSystemObjectType(s, FM_SYSOBJ_NTDS);
  PrivData data{3, 9};
  EXPECT_EQ(fmSetSysObjPrivData(s, &data), RC_NOT_BUILT);  // no service yet
  // Static storage keeps the table valid for as long as the registered pointer may be used.
  static const fmSysObjServices services{copyPriv};
  fmRegisterSysObjServices(&services);
  ASSERT_EQ(fmSetSysObjPrivData(s, &data), 0);
  ASSERT_NE(s->sysObjPrivData, &data);

  fileSpec* dup = fmFileSpecDup(s);
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup->sysObjPrivData, s->sysObjPrivData);
  fmDeleteFileSpec(s);
  owned_.clear();
  // The duplicate's data is its own (a shared pointer would read freed
  // memory here).
  EXPECT_EQ(static_cast<PrivData*>(dup->sysObjPrivData)->logHigh, 9);

  // Other system-object kinds carry no private data.
  fmSetSystemObjectType(dup, 1);
  EXPECT_EQ(fmSetSysObjPrivData(dup, &data), 0);
  fmDeleteFileSpec(dup);
  fmRegisterSysObjServices(nullptr);
}

// Finds the UTF-16 bytes of a text in memory.
size_t Occurrences(const void* bytes, size_t count, const std::u16string& text) {
  const size_t n = text.size() * sizeof(char16_t);
  const auto* b = static_cast<const unsigned char*>(bytes);
  size_t found = 0;
  // Steps by single bytes, so text at an odd offset is found too. Adding n to i, instead of
  // subtracting it from count, avoids unsigned wraparound when a block is shorter than the text.
  for (size_t i = 0; i + n <= count; ++i) {
    if (std::memcmp(b + i, text.data(), n) == 0) ++found;
  }
  return found;
}

// The hit and block counters add up over all blocks visited, so a new scan needs a fresh object
// built from the same two texts.
struct SecretScan {
  std::u16string a, b;
  size_t hitsA = 0, hitsB = 0;
  size_t blocks = 0;
};

void scanBlock(const void* bytes, size_t count, void* user) {
  auto* scan = static_cast<SecretScan*>(user);
  scan->hitsA += Occurrences(bytes, count, scan->a);
  scan->hitsB += Occurrences(bytes, count, scan->b);
  scan->blocks++;
}

// Adapts scanBlock to the release observer's signature, which has a leading int that is not needed
// here.
void scanReleased(int, const void* bytes, size_t count, void* user) {
  scanBlock(bytes, count, user);
}

TEST_F(FileSpecTest, KeyTextLeavesNoBytesInPoolMemory) {
  SecretScan scan{u"correct horse battery", u"staple-7X!"};
  // Not made through the fixture, because the test deletes the record itself while the observer is
  // set.
  fileSpec* s = fmNewFileSpec(u"C:", u"\\dir", u"\\f");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(fmSetEncKeyText(s, scan.a.c_str()), 0);
  fileSpec* copy = fmCopyFileSpec(s);  // a second copy of the key, same pool
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(fmSetEncKeyText(s, scan.b.c_str()), 0);  // the old text is wiped

  // Walks the live pool. One hit for the first text means the replaced key was overwritten in
  // place and not just abandoned in the pool.
  ASSERT_EQ(mpForEachBlock(s->memPool, scanBlock, &scan), 0);
  EXPECT_EQ(scan.hitsA, 1u);  // the copy's
  EXPECT_EQ(scan.hitsB, 1u);

  scan = SecretScan{scan.a, scan.b};
  // The observer sees the blocks as they are released, so zero hits show that the keys were wiped
  // before that point. It is removed right after the delete.
  mpSetReleaseObserver(scanReleased, &scan);
  fmDeleteFileSpec(s);
  mpSetReleaseObserver(nullptr, nullptr);
  // Without this check the zero counts below would also pass if the observer had never been
  // called.
  EXPECT_GT(scan.blocks, 0u);
  EXPECT_EQ(scan.hitsA, 0u);
  EXPECT_EQ(scan.hitsB, 0u);

  // A record in the caller's pool, freed by the caller, and a duplicate.
  int pool = MP_CREATE(FM_POOL_KB);
  fileSpec* mine = fmMPNewFileSpec(pool, nullptr, u"C:", u"\\d", u"\\f");
  ASSERT_NE(mine, nullptr);
  fmSetEncKeyText(mine, scan.a.c_str());
  fileSpec* dup = fmFileSpecDup(mine);
  ASSERT_NE(dup, nullptr);
  scan = SecretScan{scan.a, scan.b};
  mpSetReleaseObserver(scanReleased, &scan);
  // The record is never passed to fmDeleteFileSpec: destroying the caller's pool alone has to wipe
  // its key. The duplicate has its own pool, so it survives this and is deleted separately.
  MP_DESTROY(pool);
  fmDeleteFileSpec(dup);
  mpSetReleaseObserver(nullptr, nullptr);
  EXPECT_EQ(scan.hitsA, 0u);
}

TEST_F(FileSpecTest, PoolFailureReturnsNullNotExit) {
  // A bad pool handle stands for an exhausted pool: the constructors and
  // copies answer null and the process goes on.
  EXPECT_EQ(fmMPNewFileSpec(99999, nullptr, u"C:", u"\\", u""), nullptr);
  fileSpec* s = New(u"C:", u"\\d", u"\\f");
  EXPECT_EQ(fmMPCopyFileSpec(99999, s), nullptr);
}

}  // namespace

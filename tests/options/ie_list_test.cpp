// Include-exclude lists called directly: insertion order, GUI insertion,
// removal, directory excludes, NAS matching and the name tables.
#include <gtest/gtest.h>

#include "ie_fixture.h"

namespace ietest {
namespace {

using IeListTest = IeTest;

// Position 0 puts the entry at the head of its list; position 1 is the GUI's insertion, which
// passes over some entries first.
int Add(optStruct* opt, const char* pattern, uint16_t type, uint8_t kind, uint8_t src = 1,
        int position = 0, uint32_t index = 0) {
  return AddIncludeExcludeEntry(opt, 1, pattern, type, kind, src, position, index, 0);
}

// Gives the patterns from head to tail, each followed by a semicolon, so one string comparison
// checks both content and order.
std::string Order(const InclExclEntry* e) {
  std::string s;
  for (; e != nullptr; e = e->next) s += Mb(e->rawText) + ";";
  return s;
}

// The later statement comes first in the list, which is what lets it win a search from the head.
// Size statements go to a list of their own, and currentList follows the list that was added to
// last.
TEST_F(IeListTest, HeadInsertionAndSizeList) {
  ASSERT_EQ(Add(opt, "c:\\a", IE_EXCLUDE, FUNC_IE_ALL), 0);
  ASSERT_EQ(Add(opt, "c:\\b", IE_INCLUDE, FUNC_IE_ALL), 0);
  ASSERT_EQ(Add(opt, "c:\\big\\*", IE_INCLUDE, FUNC_IE_SIZE), 0);
  EXPECT_EQ(Order(set->fileInExList), "c:\\b;c:\\a;");
  EXPECT_EQ(Order(set->sizeList), "c:\\big\\*;");
  EXPECT_EQ(set->currentList, &set->sizeList);

  // A syntax check (add 0) compiles and adds nothing; a failed compile
  // leaves the lists as they were.
  EXPECT_EQ(AddIncludeExcludeEntry(opt, 0, "c:\\c", IE_EXCLUDE, FUNC_IE_ALL, 1, 0, 0, 0), 0);
  EXPECT_EQ(AddIncludeExcludeEntry(opt, 0, "c:\\[x", IE_EXCLUDE, FUNC_IE_ALL, 1, 0, 0, 0), 412);
  EXPECT_EQ(Add(opt, "c:\\....\\*", IE_EXCLUDE, FUNC_IE_ALL), 148);
  EXPECT_EQ(Order(set->fileInExList), "c:\\b;c:\\a;");
  EXPECT_EQ(Add(opt, "\xff", IE_EXCLUDE, FUNC_IE_ALL), RC_OPT_INVALID);  // not UTF-8
}

TEST_F(IeListTest, GuiInsertionGoesBehindServerSystemAndGeneratedStatements) {
  // Head to tail: server (1), system (2), generated (3), options file (0).
  ASSERT_EQ(Add(opt, "c:\\opt", IE_EXCLUDE, FUNC_IE_ALL), 0);
  ASSERT_EQ(Add(opt, "c:\\gen", IE_EXCLUDE, FUNC_IE_ALL), 0);
  // The entry just added is the head, so its source can be overwritten there. The statements are
  // added in reverse, the options file's first, to end up in the order server, system, generated,
  // options file.
  set->fileInExList->sourceIndex = IE_SRC_GENERATED;
  ASSERT_EQ(Add(opt, "c:\\sys", IE_EXCLUDE, FUNC_IE_ALL), 0);
  set->fileInExList->sourceIndex = IE_SRC_SYSTEM;
  ASSERT_EQ(Add(opt, "c:\\srv", IE_EXCLUDE, FUNC_IE_ALL), 0);
  set->fileInExList->sourceIndex = IE_SRC_SERVER;

  // The new entry passes the leading run with the indexes 1, 2 and 3 and stops before the options
  // file's entry. It carries index 7, which is how it is recognised three steps from the head.
  ASSERT_EQ(Add(opt, "c:\\gui", IE_INCLUDE, FUNC_IE_ALL, OPT_SRC_APPL, 1, 7), 0);
  EXPECT_EQ(Order(set->fileInExList), "c:\\srv;c:\\sys;c:\\gen;c:\\gui;c:\\opt;");
  EXPECT_EQ(set->fileInExList->next->next->next->sourceIndex, 7u);

  // When every entry belongs to the leading run, the new one goes last.
  mxRemoveIEEntries(set, 4095, 0);
  // With the mask 4095 the index selects what goes: the call before removed c:\opt with index 0,
  // this one removes c:\gui with index 7. Just the leading run of three is left.
  mxRemoveIEEntries(set, 4095, 7);
  ASSERT_EQ(Add(opt, "c:\\gui2", IE_INCLUDE, FUNC_IE_ALL, OPT_SRC_APPL, 1, 0), 0);
  EXPECT_EQ(Order(set->fileInExList), "c:\\srv;c:\\sys;c:\\gen;c:\\gui2;");
}

TEST_F(IeListTest, RemovalBySourceByteAndIndex) {
  struct {
    const char* pattern;
    uint8_t sourceByte;
  } rows[] = {{"c:\\file", OPT_SRC_FILE},
              {"c:\\srv", OPT_SRC_SERVER},
              {"c:\\forced", OPT_SRC_SERVER_FORCED},
              {"c:\\appl", OPT_SRC_APPL}};
  for (const auto& r : rows) {
    ASSERT_EQ(Add(opt, r.pattern, IE_EXCLUDE, FUNC_IE_ALL, r.sourceByte), 0);
    ASSERT_EQ(mxAddDirExclEntry(r.pattern, opt, 1), 0);
    // mxAddDirExclEntry takes no source byte, so it is set by hand in the entry that was just put
    // at the head.
    set->dirExList->sourceByte = r.sourceByte;
  }
  ASSERT_EQ(Add(opt, "c:\\size\\*", IE_INCLUDE, FUNC_IE_SIZE, OPT_SRC_SERVER), 0);
  // An index of -1 leaves the choice to the source bytes in the mask. The server and forced server
  // rows go from both the file and the directory list; c:\appl and c:\file stay, newest first.
  EXPECT_EQ(mxRemoveIEEntries(set, OPT_SRC_SERVER | OPT_SRC_SERVER_FORCED, -1), 0);
  EXPECT_EQ(Order(set->fileInExList), "c:\\appl;c:\\file;");
  EXPECT_EQ(Count(set->dirExList), 2u);
  EXPECT_EQ(Count(set->sizeList), 1u);  // the size list is not touched
  // A mask other than 4095 with an index removes nothing.
  EXPECT_EQ(mxRemoveIEEntries(set, 6, 0), 0);
  EXPECT_EQ(Count(set->fileInExList), 2u);
}

TEST_F(IeListTest, DirectoryExcludesOfTheGui) {
  ASSERT_EQ(mxAddDirExclude(opt, u"c:\\temp", 5), 0);
  ASSERT_EQ(mxAddDirExclude(opt, u"c:\\cache\\*", 6), 0);
  ASSERT_EQ(mxAddDirExclude(opt, u"C:\\TEMP", 9), 0);
  EXPECT_EQ(set->dirExList->sourceByte, OPT_SRC_APPL);
  // The same directory is now listed twice, as C:\TEMP with index 9 and behind it as c:\temp with
  // index 5. Ignoring case (0) finds the newer one, 9; minding case (1) passes it over and finds
  // 5.
  EXPECT_EQ(mxMatchDirExclEntry(set, u"c:\\cache\\x", 0)->sourceIndex, 6u);
  EXPECT_EQ(mxMatchDirExclEntry(set, u"c:\\temp", 0)->sourceIndex, 9u);
  EXPECT_EQ(mxMatchDirExclEntry(set, u"c:\\temp", 1)->sourceIndex, 5u);

  uint32_t id = 77;
  // Removal ignores case and takes out both spellings. The index is written for each entry removed
  // from the head on, first 9 and then 5, so the caller is left with the last.
  EXPECT_EQ(mxRemoveDirExclude(opt, u"c:\\TeMp", &id), 0);
  EXPECT_EQ(id, 5u);  // the last one removed
  EXPECT_EQ(Count(set->dirExList), 1u);
  EXPECT_EQ(mxMatchDirExclEntry(set, u"c:\\temp", 0), nullptr);
  id = 77;
  // Removing something that is not listed is no error. The untouched 77 is the caller's only sign
  // that nothing was removed.
  EXPECT_EQ(mxRemoveDirExclude(opt, u"c:\\nothing", &id), 0);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(mxMatchDirList(set, u"c:\\temp", 0), 3);
  EXPECT_EQ(mxAddDirExclEntry(u"c:\\x", opt, 2), RC_INVALID_PARM);
}

TEST_F(IeListTest, NasStatementsUseTheNasCharacterSet) {
  ASSERT_EQ(Add(opt, "/vol/fs1", IE_INCLUDE, FUNC_IE_NAS), 0);
  ASSERT_EQ(Add(opt, "c:\\vol\\*", IE_EXCLUDE, FUNC_IE_ALL), 0);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"/vol/fs1", FUNC_IE_NAS, 0), IE_INCLUDE);
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"/vol/fs2", FUNC_IE_NAS, 0), 0);
  // The name matches c:\vol\*, but that statement is of the kind "All", and a look-up for
  // encryption does not take its answer from it.
  EXPECT_EQ(mxMatchIEList(set, set->fileInExList, u"c:\\vol\\x", FUNC_IE_ENCRYPT, 0), 0);
  int found = 5;
  // The result is null both for an entry without option values and for no entry at all; found
  // tells the two apart. It starts at 5 so that a call that failed to set it would show.
  EXPECT_EQ(mxGetIEEntryOptValues(set, set->fileInExList, u"/vol/fs1", FUNC_IE_NAS, 0, &found),
            nullptr);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(mxGetIEEntryOptValues(set, set->fileInExList, u"/x", FUNC_IE_NAS, 0, &found),
            nullptr);
  EXPECT_EQ(found, 0);
}

// The sending's three answers from one walk are the answers each kind's
// own walk gives: the first (latest added) matching entry of the kind,
// whatever the entries of other kinds between them say.
TEST_F(IeListTest, SendKindsAnswerAsEachKindsOwnWalk) {
  struct Stmt {
    const char* pattern;
    uint16_t type;
    uint8_t kind;
  };
  struct Case {
    const char* what;
    std::vector<Stmt> stmts;  // in the order an options file gives them
    // The members are in the order encrypt, compress, subfile, and 0 means that no statement of
    // that kind matches. In the second case the compress statement comes first in the file, yet
    // its answer stands second here.
    mxSendAnswers want;       // for c:\dir\f.txt
  } cases[] = {
      {"no statements", {}, {0, 0, 0}},
      {"one of each kind",
       {{"c:\\...\\*.txt", IE_EXCLUDE, FUNC_IE_COMPRESS},
        {"c:\\dir\\*", IE_INCLUDE, FUNC_IE_ENCRYPT},
        {"c:\\...\\f.*", IE_EXCLUDE, FUNC_IE_SUBFILE}},
       {IE_INCLUDE, IE_EXCLUDE, IE_EXCLUDE}},
      {"the later statement of a kind wins",
       {{"c:\\...\\*", IE_EXCLUDE, FUNC_IE_ENCRYPT}, {"c:\\dir\\f.txt", IE_INCLUDE, FUNC_IE_ENCRYPT}},
       {IE_INCLUDE, 0, 0}},
      {"an earlier one loses",
       {{"c:\\dir\\f.txt", IE_INCLUDE, FUNC_IE_COMPRESS}, {"c:\\...\\*", IE_EXCLUDE, FUNC_IE_COMPRESS}},
       {0, IE_EXCLUDE, 0}},
      {"other kinds and other names say nothing",
       {{"c:\\...\\*", IE_EXCLUDE, FUNC_IE_ALL},
        {"c:\\...\\*", IE_EXCLUDE, FUNC_IE_BACKUP},
        {"c:\\other\\*", IE_EXCLUDE, FUNC_IE_SUBFILE},
        {"c:\\...\\*.TXT", IE_INCLUDE, FUNC_IE_SUBFILE}},
       {0, 0, IE_INCLUDE}},
  };
  // The name in capitals runs under both case flags, so the combined walk has to treat case as the
  // single walks do. The last two names are matched by few of the statements or none.
  const char16_t* names[] = {u"c:\\dir\\f.txt", u"C:\\DIR\\F.TXT", u"c:\\other\\f.txt", u"d:\\x"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The entries of all cases are added with index 0, so this empties the list before the next
    // case.
    mxRemoveIEEntries(set, 4095, 0);
    for (const Stmt& st : c.stmts) ASSERT_EQ(Add(opt, st.pattern, st.type, st.kind), 0) << st.pattern;
    const mxSendAnswers got = mxMatchSendKinds(set, set->fileInExList, u"c:\\dir\\f.txt", 0);
    EXPECT_EQ(got.encrypt, c.want.encrypt);
    EXPECT_EQ(got.compress, c.want.compress);
    EXPECT_EQ(got.subfile, c.want.subfile);
    for (const char16_t* name : names) {
      for (const int caseFlag : {0, 1}) {
        const mxSendAnswers one = mxMatchSendKinds(set, set->fileInExList, name, caseFlag);
        EXPECT_EQ(one.encrypt, mxMatchIEList(set, set->fileInExList, name, FUNC_IE_ENCRYPT, caseFlag)) << Mb(name);
        EXPECT_EQ(one.compress, mxMatchIEList(set, set->fileInExList, name, FUNC_IE_COMPRESS, caseFlag)) << Mb(name);
        EXPECT_EQ(one.subfile, mxMatchIEList(set, set->fileInExList, name, FUNC_IE_SUBFILE, caseFlag)) << Mb(name);
      }
    }
  }
  // The list still holds the last case's statements, among them patterns for everything on drive
  // c:, so the zeros come from the null name and not from an empty list.
  const mxSendAnswers none = mxMatchSendKinds(set, set->fileInExList, nullptr, 0);
  EXPECT_EQ(none.encrypt + none.compress + none.subfile, 0);
}

TEST_F(IeListTest, NamesAndOperationKinds) {
  char buf[32];
  EXPECT_STREQ(mxIETypeName(1, buf, sizeof buf), "Include");
  EXPECT_STREQ(mxIETypeName(2, buf, sizeof buf), "Exclude");
  EXPECT_STREQ(mxIETypeName(3, buf, sizeof buf), "????");
  const struct {
    int kind;
    const char* name;
  } kinds[] = {{1, "All"},           {5, "HSM Impl"},     {8, "File.Backup"},
               {9, "File.Spacemgmt"}, {15, "SystemObject"}, {22, "DistDedup"},
               {0, "unknown"},       {23, "unknown"}};
  for (const auto& k : kinds) EXPECT_STREQ(mxIEFuncName(k.kind, buf, sizeof buf), k.name);
  // Five bytes hold four characters and the terminator, so "File.Spacemgmt" ends after "File".
  EXPECT_STREQ(mxIEFuncName(9, buf, 5), "File");  // cut to the buffer

  // Each row pairs an operation with a statement kind. Kind 1, "All" in the table above, applies
  // to operation 0 but not to 3 or 5, which ask for kinds of their own, 2 and 17.
  const struct {
    int op, kind, applies;
  } ops[] = {{3, 2, 1}, {3, 1, 0}, {5, 17, 1}, {5, 1, 0}, {0, 1, 1}, {0, 3, 1},
             {1, 6, 1}, {2, 7, 1}, {2, 8, 1},  {0, 2, 0}, {7, 4, 0}, {0, 11, 0}};
  for (const auto& o : ops)
    EXPECT_EQ(mxFuncAppliesToOp(o.op, o.kind), o.applies) << o.op << " " << o.kind;
}

// The word has its first argument in the low three bits and the source index in the bits above,
// held at 7 at most. Unlimited, index 8 would give 64, whose three source bits read 0, and index 9
// would give 72, which reads as 1.
TEST(IeStateWord, SourceBitsSaturateForLaterIncludeExcludeFiles) {
  EXPECT_EQ(mxStateWord(1, 0), 1u);
  EXPECT_EQ(mxStateWord(0, 1), 8u);
  EXPECT_EQ(mxStateWord(4, 3), 4u | (3u << 3));
  EXPECT_EQ(mxStateWord(1, 4), 1u | (4u << 3));
  EXPECT_EQ(mxStateWord(1, 6), 1u | (6u << 3));
  // Files 3 and later (index 7 and up) all read back as 7, never as the
  // options file (0) or the server (1).
  EXPECT_EQ(mxStateWord(0, 7), 7u << 3);
  EXPECT_EQ(mxStateWord(0, 8), 7u << 3);
  EXPECT_EQ(mxStateWord(0, 9), 7u << 3);
  EXPECT_EQ(mxStateWord(0, 0xFFFFFFFF), 7u << 3);
}

}  // namespace
}  // namespace ietest

// The sparse-tree repair against the stand-in over TCP: the parent
// directories of an object that the server lacks go on the list first,
// highest first, those it holds do not; a V2 archive on a capable server
// sends files only; the server query's re-open loop is bounded; and the
// finished list's duplicates go by the file space's case rule.
#include <gtest/gtest.h>

#include <string>

#include "backup/standin_backup_fixture.h"
#include "session/core/func_map.h"
#include "session/signon/sc_check.h"

namespace {

using qeltest::narrow;
using SparseTreeTest = qeltest::BackupStandInTest;

TEST_F(SparseTreeTest, AFileDeepInAnEmptyFileSpaceBringsItsDirectoriesHighestFirst) {
  start("class std\n", BA_REQ_SELECTIVE);
  const int before = objectQueries();
  fileSpec* f = spec(u"\\a\\b\\c", u"\\f");
  Attrib a = read(f, PB_OP_BACKUP);
  ASSERT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &a, f), RC_OK);
  EXPECT_EQ(items(), "2:\\a 2:\\a\\b 2:\\a\\b\\c 1:\\a\\b\\c\\f");
  EXPECT_EQ(objectQueries() - before, 3) << "one query a directory";
  // A second file of the same directory: the request knows its parents.
  fileSpec* g = spec(u"\\a\\b\\c", u"\\g");
  Attrib b = read(g, PB_OP_BACKUP);
  ASSERT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &b, g), RC_OK);
  EXPECT_EQ(items(), "2:\\a 2:\\a\\b 2:\\a\\b\\c 1:\\a\\b\\c\\f 1:\\a\\b\\c\\g");
  EXPECT_EQ(objectQueries() - before, 3);
}

TEST_F(SparseTreeTest, ADirectoryTheServerHoldsIsNotInserted) {
  start("class std\n", BA_REQ_SELECTIVE);
  backUpDirectory(u"", u"\\a");
  fileSpec* f = spec(u"\\a\\b\\c", u"\\f");
  Attrib a = read(f, PB_OP_BACKUP);
  ASSERT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &a, f), RC_OK);
  EXPECT_EQ(items(), "2:\\a\\b 2:\\a\\b\\c 1:\\a\\b\\c\\f");
}

TEST_F(SparseTreeTest, AV2ArchiveOnACapableServerInsertsNoDirectories) {
  for (const bool capable : {true, false}) {
    SCOPED_TRACE(capable ? "server with V2 archives" : "server without");
    if (list != nullptr) tlDestroy(list);
    list = nullptr;
    baFreeBackupSpecMembers(&request);
    start(std::string("class std archive 30\n") + (capable ? "function 18 yes\n" : ""), BA_REQ_ARCHIVE);
    tlSetV2Archive(list, 1);
    ASSERT_EQ(sessTestFuncMap(sess, TL_FUNC_ARCHIVE_V2), capable ? 1 : 0);
    fileSpec* f = spec(u"\\a\\b\\c", u"\\f");
    Attrib a = read(f, PB_OP_ARCHIVE);
    ASSERT_EQ(tlInsertArchive(list, TXN_ARCHIVE_FILE, &request, &a, nullptr, 0, u"set", f), RC_OK);
    EXPECT_EQ(items(), capable ? "6:\\a\\b\\c\\f" : "29:\\a 29:\\a\\b 29:\\a\\b\\c 6:\\a\\b\\c\\f");
  }
}

// A server query that keeps failing on the connection is asked again after
// each re-open, four times at most; the user's stop ends it at once.
TEST_F(SparseTreeTest, TheReopenLoopIsBounded) {
  // The server ends the connection at each query of the first directory.
  start("class std\nfault drop-at-query \\A 100\n", BA_REQ_SELECTIVE);
  opt->v.commrestartduration = 1;
  opt->v.commrestartinterval = 0;
  fileSpec* f = spec(u"\\a\\b\\c", u"\\f");
  Attrib a = read(f, PB_OP_BACKUP);
  int asked = objectQueries();
  EXPECT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &a, f), RC_TCP_FAILED);
  EXPECT_EQ(objectQueries() - asked, 1 + TL_REOPEN_TRIES) << "asked again after each re-open";
  EXPECT_EQ(items(), "");
  EXPECT_EQ(0, sessLock(sess, HAVELOCK)) << "the session's lock is given back";

  ASSERT_EQ(scReopenSession(sess, nullptr, nullptr), RC_OK);
  asked = objectQueries();
  seen.answerToReopen = RC_ABORT_BY_CLIENT;
  EXPECT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &a, f), RC_ABORT_BY_CLIENT);
  EXPECT_EQ(objectQueries() - asked, 1) << "not asked again once the user stopped";
}

// Of two items whose names differ only in case, the later stays on a
// case-insensitive file space; both stay on a case-sensitive one.
TEST_F(SparseTreeTest, DuplicatesGoByTheFileSpacesCaseRule) {
  start("class std\n", BA_REQ_SELECTIVE);
  tlSetSparseTree(list, 0);
  for (const int cs : {0, 1}) {
    SCOPED_TRACE(cs ? "case-sensitive" : "case-insensitive");
    tlAbort(list);
    fileSpec* first = spec(u"\\a\\b\\c", u"\\F");
    fileSpec* later = spec(u"\\a\\b\\c", u"\\f");
    fmSetFSCaseSensitivity(first, cs);
    fmSetFSCaseSensitivity(later, cs);
    Attrib a = read(spec(u"\\a\\b\\c", u"\\f"), PB_OP_BACKUP);
    Attrib b = a;
    b.fileSize = a.fileSize + 1;
    ASSERT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &a, first), RC_OK);
    ASSERT_EQ(tlInsert(list, TXN_BACKUP_FILE, &request, &b, later), RC_OK);
    ASSERT_EQ(tlMakeListUnique(list), RC_OK);
    if (cs == 0) {
      ASSERT_EQ(list->txnListCount, 1);
      auto* kept = static_cast<TBTxn*>(list->items->getData(list->items, list->items->getAt(list->items, 0)));
      EXPECT_EQ(kept->attrib.fileSize, b.fileSize) << "the later one stays";
    } else {
      EXPECT_EQ(items(), "1:\\a\\b\\c\\F 1:\\a\\b\\c\\f");
    }
  }
}

}  // namespace

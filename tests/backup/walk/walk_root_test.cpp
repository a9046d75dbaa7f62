// The file-space root and the base directory of a request against the
// stand-in: the root sent or skipped by its change, the copy mode and the
// frequency; an archive's root only when the server has none; a base that
// is a file refused.
#include "backup/walk/walk_root.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/standin_backup_fixture.h"
#include "backup/walk/compare.h"
#include "backup/walk/request_ctx.h"
#include "operation/inventory/dir_tree.h"

namespace {

using qeltest::narrow;

class WalkRootTest : public qeltest::BackupStandInTest {
 protected:
  void TearDown() override {
    if (ctx != nullptr) {
      dtDestroy(baTree(ctx));
      ctx->list = nullptr;  // the fixture's
      baFreeRequestCtx(ctx);
    }
    BackupStandInTest::TearDown();
  }
  // start() and a request context on the fixture's list, today being the
  // server's date.
  void begin(const std::string& config, int32_t requestType) {
    start(config, requestType);
    ctx = baCreateRequestCtx(sess, qeltest::Seen::callback, &seen, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    tlDestroy(ctx->list);
    ctx->list = list;
    tlSetSparseTree(list, 0);
    qsDateSetZero(&today);
    qsDateSetYear(&today, 2026);
    today.mon = 6;
    today.day = 30;
    sessSetDate(sess, sessAttrId::serverDateTime, &today);
  }
  // Every backup copy group of the active set takes the frequency and mode.
  void copyGroups(uint16_t frequency, uint8_t mode) {
    psPolicySetData* d = sess->policySet->policySetData(sess->policySet, nullptr);
    ASSERT_NE(d, nullptr);
    for (psMgmtClass* c = d->classes; c != nullptr; c = c->next)
      if (c->backupCG != nullptr) c->backupCG->frequency = frequency, c->backupCG->mode = mode;
    if (d->defaultClass != nullptr && d->defaultClass->backupCG != nullptr)
      d->defaultClass->backupCG->frequency = frequency, d->defaultClass->backupCG->mode = mode;
  }
  // A tree whose root carries the server's record of the local root,
  // backed up days ago, changed since or not.
  void serverRoot(int days, bool changed) {
    dtDestroy(baTree(ctx));
    ctx->dirTree = dtCreate(fsID, u"Q:", 0);
    ASSERT_NE(baTree(ctx), nullptr);
    Attrib a{};
    ASSERT_EQ(fioGetAttrib(spec(u"", u"\\"), &a), RC_OK);
    a.mcNum = 1;
    if (changed) a.dep.ftLastWriteTime += 10000000;
    qsDate january = today;
    january.mon = 1;
    january.day = 1;
    qsDateAddDays(&january, 180 - days, &a.backupDate);
    ASSERT_EQ(dtListSetRootAttrib(baTree(ctx), &a), RC_OK);
  }

  baRequestCtx* ctx = nullptr;
  qsDate today{};
};

TEST_F(WalkRootTest, AnIncrementalSendsTheRootByChangeModeAndFrequency) {
  begin("class std\n", BA_REQ_INCREMENTAL);
  captureTrace("INCR");
  struct Case {
    const char* what;
    bool known, changed;
    int days, frequency;
    uint8_t mode;
    std::string want;
    bool frequencyTraced;
  } cases[] = {
      {"unchanged, modified mode", true, false, 5, 1, 1, "", false},
      {"unchanged, modified mode, inside the frequency", true, false, 0, 1, 1, "", false},
      {"changed", true, true, 5, 1, 1, "2:\\", false},
      {"changed inside the frequency", true, true, 1, 3, 1, "", true},
      {"unchanged, absolute mode", true, false, 5, 1, 2, "2:\\", false},
      {"unchanged, absolute mode inside the frequency", true, false, 1, 3, 2, "", true},
      {"the server has no root", false, false, 0, 3, 1, "2:\\", false},
  };
  for (const Case& c : cases) {
    copyGroups(static_cast<uint16_t>(c.frequency), c.mode);
    if (c.known) {
      serverRoot(c.days, c.changed);
    } else {
      dtDestroy(baTree(ctx));
      ctx->dirTree = dtCreate(fsID, u"Q:", 0);
    }
    tlAbort(list);
    trace.clear();
    EXPECT_EQ(ProcRoot(nullptr, nullptr, ctx, &request, request.fileSpecP, BA_REQ_INCREMENTAL), RC_OK)
        << c.what;
    EXPECT_EQ(items(), c.want) << c.what;
    EXPECT_EQ(trace.count("ProcRoot(): skip"), c.frequencyTraced ? 1u : 0u) << c.what << trace.text();
    EXPECT_EQ(seen.codes.empty() ? 0 : seen.codes.front(), TL_CB_PROCESSED) << c.what;
    seen.codes.clear();
  }
}

TEST_F(WalkRootTest, AnArchiveSendsTheRootOnlyWhenTheServerHasNone) {
  // The server's first query of the root fails (its store cannot be read).
  begin("class std archive 30\nfault abort-query \\ 131 1\n", BA_REQ_ARCHIVE);
  const int asked = objectQueries();
  // Any answer but found or not found is the result.
  EXPECT_EQ(ProcRoot(nullptr, u"set", ctx, &request, request.fileSpecP, BA_REQ_ARCHIVE), 131);
  EXPECT_EQ(items(), "");
  // The server holds none.
  EXPECT_EQ(ProcRoot(nullptr, u"set", ctx, &request, request.fileSpecP, BA_REQ_ARCHIVE), RC_OK);
  EXPECT_EQ(items(), "29:\\");
  // It holds an archive copy of the root in another set: not this one's.
  tlAbort(list);
  backUpDirectory(u"", u"\\", u"other");
  EXPECT_EQ(ProcRoot(nullptr, u"set", ctx, &request, request.fileSpecP, BA_REQ_ARCHIVE), RC_OK);
  EXPECT_EQ(items(), "29:\\");
  // It holds one in this set.
  tlAbort(list);
  backUpDirectory(u"", u"\\", u"set");
  EXPECT_EQ(ProcRoot(nullptr, u"set", ctx, &request, request.fileSpecP, BA_REQ_ARCHIVE), RC_OK);
  EXPECT_EQ(items(), "");
  EXPECT_EQ(objectQueries() - asked, 4) << "one archive query a call";
}

TEST_F(WalkRootTest, TheBaseIsComparedAsADirectory) {
  begin("class std\n", BA_REQ_INCREMENTAL);
  int side = -1;
  // A base that is a file.
  fmSetHl(request.fileSpecP, u"\\a\\b\\c\\f");
  EXPECT_EQ(ProcBase(&side, ctx, &request, nullptr), RC_PATH_NOT_FOUND);
  EXPECT_EQ(items(), "");
  // A directory the server lacks is sent and known to the list.
  fmSetHl(request.fileSpecP, u"\\a\\b");
  EXPECT_EQ(ProcBase(&side, ctx, &request, nullptr), RC_OK);
  EXPECT_EQ(side, BA_SIDE_CLIENT);
  EXPECT_EQ(items(), "2:\\a\\b");
  EXPECT_EQ(narrow(request.fileSpecP->hl), "\\a\\b") << "the request's own spec is given back";
  // A selective request whose base cannot be read has nothing to do.
  fmSetHl(request.fileSpecP, u"\\gone");
  request.requestType = BA_REQ_SELECTIVE;
  tlAbort(list);
  EXPECT_EQ(ProcBase(&side, ctx, &request, nullptr), RC_OK);
  EXPECT_EQ(side, BA_SIDE_BOTH);
  EXPECT_EQ(items(), "");
}

}  // namespace

// A request's preparation against the stand-in: the name limits by the
// server's and the client's capabilities, over-long names refused before
// anything is registered, the INCLUDE.FS statement of one file space
// deciding its memory-efficient settings; and the dispatch of request
// types whose walks are not built.
#include "backup/control/request_prep.h"

#include <gtest/gtest.h>

#include <string>

#include "backup/control/request_dispatch.h"
#include "backup/standin_backup_fixture.h"
#include "backup/walk/request_ctx.h"
#include "common/trace/test_flags.h"
#include "common/util/fifo_queue.h"
#include "operation/progress/tasklet_status.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/opt_set.h"
#include "session/core/func_map.h"

namespace {

using qeltest::narrow;

// The callback's reports: code and return code.
struct Reports {
  std::vector<std::pair<int, int>> seen;
  static int callback(int code, void* data, void* user) {
    auto* r = static_cast<Reports*>(user);
    r->seen.emplace_back(code, data != nullptr && code == BCB_FAILED ? static_cast<TBTxn*>(data)->rc : 0);
    return RC_GO_ON;
  }
};

class RequestPrepTest : public qeltest::BackupStandInTest {
 protected:
  void TearDown() override {
    TF_DISABLELONGNAME.set = 0;
    TF_DISABLEUNICODEFLAG.set = 0;
    BackupStandInTest::TearDown();
  }
  // The server's capabilities: exactly the bits given.
  void serverHas(std::initializer_list<int> bits) {
    uint8_t map[16] = {};
    for (int b : bits) funcMapSet(map, b);
    sessSetServerFuncMap(sess, map);
  }
  Reports reports;
};

TEST_F(RequestPrepTest, NameLimitsFollowTheCapabilitiesOfBothSides) {
  start("class std\n", BA_REQ_INCREMENTAL);
  funcMapSet(sess->clientFuncMap, BA_CLIENT_FUNC_LONG_PATHS);
  struct Case {
    const char* what;
    std::initializer_list<int> server;
    int32_t requestType;
    bool disableLongName;
    uint16_t name, path;
  } cases[] = {
      {"old server", {}, BA_REQ_INCREMENTAL, false, 256, 1024},
      {"long names", {BA_FUNC_LONG_NAMES}, BA_REQ_INCREMENTAL, false, 512, 1024},
      {"long paths", {BA_FUNC_LONG_NAMES, BA_FUNC_LONG_PATHS}, BA_REQ_INCREMENTAL, false, 512, 8192},
      {"long paths without long names", {BA_FUNC_LONG_PATHS}, BA_REQ_INCREMENTAL, false, 256, 1024},
      {"an archive", {BA_FUNC_LONG_NAMES, BA_FUNC_LONG_PATHS}, BA_REQ_ARCHIVE, false, 512, 1024},
      {"the test setting", {BA_FUNC_LONG_NAMES, BA_FUNC_LONG_PATHS}, BA_REQ_INCREMENTAL, true, 512, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serverHas(c.server);
    TF_DISABLELONGNAME.set = c.disableLongName ? 1 : 0;
    request.requestType = c.requestType;
    ASSERT_EQ(baSetNameLimits(&request, sess), RC_OK);
    EXPECT_EQ(request.maxNameChars, c.name);
    EXPECT_EQ(request.maxPathChars, c.path);
  }
  // Without the client's own long-path capability.
  sessClearClientFuncBit(sess, BA_CLIENT_FUNC_LONG_PATHS);
  serverHas({BA_FUNC_LONG_NAMES, BA_FUNC_LONG_PATHS});
  TF_DISABLELONGNAME.set = 0;
  request.requestType = BA_REQ_INCREMENTAL;
  ASSERT_EQ(baSetNameLimits(&request, sess), RC_OK);
  EXPECT_EQ(request.maxPathChars, 1024);
}

TEST_F(RequestPrepTest, OverLongNamesAreReportedAndNothingIsPrepared) {
  start("class std\n", BA_REQ_INCREMENTAL);
  funcMapSet(sess->clientFuncMap, BA_CLIENT_FUNC_LONG_PATHS);
  // The registration of the file space is refused (the test setting).
  TF_DISABLEUNICODEFLAG.set = 1;
  const std::u16string name300 = u"\\" + std::u16string(300, u'n');
  const std::u16string path2000 = u"\\" + std::u16string(1999, u'p');
  struct Case {
    const char* what;
    std::initializer_list<int> server;
    int32_t requestType;
    std::u16string hl, ll;
    int reported;  // 0: nothing of the names
  } cases[] = {
      {"a 300-character name on an old server", {}, BA_REQ_INCREMENTAL, u"", name300, RC_NAME_TOO_LONG},
      {"the same name with long names", {BA_FUNC_LONG_NAMES}, BA_REQ_INCREMENTAL, u"", name300, 0},
      {"a 2,000-character path with long paths", {BA_FUNC_LONG_NAMES, BA_FUNC_LONG_PATHS},
       BA_REQ_INCREMENTAL, path2000, u"\\f", 0},
      {"the same path in an archive", {BA_FUNC_LONG_NAMES, BA_FUNC_LONG_PATHS}, BA_REQ_ARCHIVE,
       path2000, u"\\f", RC_FULL_NAME_TOO_LONG},
      {"both too long: the name wins", {}, BA_REQ_INCREMENTAL, path2000, name300, RC_NAME_TOO_LONG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reports.seen.clear();
    serverHas(c.server);
    request.requestType = c.requestType;
    ASSERT_EQ(fmSetHl(request.fileSpecP, c.hl.c_str()), RC_OK);
    ASSERT_EQ(fmSetLl(request.fileSpecP, c.ll.c_str()), RC_OK);
    EXPECT_EQ(baPrepareRequest(sess, &request, nullptr, Reports::callback, &reports), RC_GO_ON);
    ASSERT_EQ(reports.seen.size(), 1u);
    EXPECT_EQ(reports.seen[0].first, BCB_FAILED);
    // A name that fits goes on to the registration, which is refused here:
    // what is reported tells which step stopped it.
    EXPECT_EQ(reports.seen[0].second, c.reported != 0 ? c.reported : RC_UNICODE_DISABLED);
    EXPECT_EQ(sessLock(sess, HAVELOCK), 0) << "the session's lock is given back";
  }
}

TEST_F(RequestPrepTest, AnIncludeFsStatementSetsTheDiskCacheOfItsFileSpaceOnly) {
  start("class std\n", BA_REQ_INCREMENTAL);
  ASSERT_EQ(0, optSetOptionByName(opt, "q: memoryefficientbackup=diskcachemethod", "INCLUDE.FS", 1, 1,
                                  OPT_SRC_FILE));
  ASSERT_NE(baHandleFileSpaceInclExcl(opt, request.fileSpecP), nullptr);
  fileSpec* other = spec(u"", u"");
  ASSERT_EQ(fmSetFs(other, u"R:"), RC_OK);
  EXPECT_EQ(baHandleFileSpaceInclExcl(opt, other), nullptr);

  // The preparation takes the statement's settings for Q: (after its
  // registration failed: they are taken in any case) and, without a
  // location, the file space's own name.
  TF_DISABLEUNICODEFLAG.set = 1;
  request.useDiskCache = 0;
  request.filesInTreeState = 1;
  EXPECT_EQ(baPrepareRequest(sess, &request, nullptr, Reports::callback, &reports), RC_GO_ON);
  EXPECT_EQ(request.useDiskCache, 1);
  EXPECT_EQ(request.filesInTreeState, 2);
  EXPECT_EQ(narrow(request.diskCacheLocation), "Q:");
  // Any other request type never uses the cache.
  request.requestType = BA_REQ_SELECTIVE;
  request.useDiskCache = 1;
  EXPECT_EQ(baPrepareRequest(sess, &request, nullptr, Reports::callback, &reports), RC_GO_ON);
  EXPECT_EQ(request.useDiskCache, 0);
}

TEST_F(RequestPrepTest, ARequestTypeWithoutItsWalkIsReportedAndRecorded) {
  // A type no walk takes.
  constexpr int32_t kTypeWithoutWalk = 5;
  start("class std\n", kTypeWithoutWalk);
  baRequestCtx* ctx = baCreateRequestCtx(sess, Reports::callback, &reports, nullptr, nullptr);
  ASSERT_NE(ctx, nullptr);
  fifoQueue* q = fifoQCreate();
  tlSetTxnQueue(ctx->list, q);
  ASSERT_EQ(tlReset(ctx->list, 0), RC_OK);
  EXPECT_EQ(baProcessRequest(ctx, &request), RC_GO_ON);
  ASSERT_EQ(reports.seen.size(), 1u);
  EXPECT_EQ(reports.seen[0], std::make_pair(static_cast<int>(BCB_FAILED), static_cast<int>(RC_NOT_BUILT)));
  // The request is closed on the list: its last transaction carries the
  // recorded code to the completion.
  void* e = nullptr;
  ASSERT_EQ(fifoQcount(q), 1);
  ASSERT_EQ(fifoQFlushing(q, &e), 0);
  auto* last = static_cast<txnSpec*>(e);
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->fsi, nullptr);
  EXPECT_EQ(last->fsi->result, RC_NOT_BUILT);
  EXPECT_EQ(last->fsi->lastFlag, 1);
  EXPECT_EQ(request.requestEndMark, 1);
  baPostProcessTxnSpec(e, RC_OK);
  baFreeRequestCtx(ctx);
  fifoQDestroy(q);
}

}  // namespace

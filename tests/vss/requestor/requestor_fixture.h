// A requestor's world: C: (the system drive) and D: are private
// directories, the registry is a private one, the shadow-copy stand-in is
// present with two writers, the file layer is started (so its VSS entry
// points are the stand-in's), the thread has COM, and the trace (flag VSS)
// goes to a private file so that the reports can be read.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "fileio/volume/fs_startup.h"
#include "fileio/volume/fs_state.h"
#include "host/com.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"
#include "support/fake_vss.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"
#include "vss/records/exclude_cache.h"
#include "vss/requestor/vss_requestor.h"

namespace qeltest {

class RequestorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    psThreadInit(1);
    // Once: every call makes the pools' lock anew.
    static const bool pools = (mpInit(), true);
    (void)pools;
  }
  RequestorTest() : vss_(root_.path()), registry_(root_.path() + "/registry") {}
  void SetUp() override {
    // Started under the default volumes, which hold the temporary directory.
    ASSERT_EQ(fioInitFsState(), 0);
    table_.clear();
    table_.setDrive(u'C', c_.path());
    table_.setDrive(u'D', d_.path());
    host::setVolumes(&table_);
    host::setRegistry(&registry_);
    vss_.addWriter(FakeVss::writer(u"System Writer", 1));
    vss_.addWriter(FakeVss::writer(u"Registry Writer", 2));
    trTerm();
    ASSERT_EQ(trInit(0, 0, nullptr), 0);
    trace_.open("VSS");
    // The reports' texts come from the message repository.
    nlsCreateObject(nullptr, 0);
    const char* build = std::getenv("QEL_BUILD_DIR");
    ASSERT_EQ(nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                               (std::string(build != nullptr ? build : ".") + "/generated").c_str(),
                               nullptr),
              0);
    liveObjects_ = host::comLiveObjects();
    liveStrings_ = host::comLiveStrings();
  }
  void TearDown() override {
    req_.reset();
    EXPECT_EQ(liveObjects_, host::comLiveObjects()) << "COM objects left";
    EXPECT_EQ(liveStrings_, host::comLiveStrings()) << "BSTRs left";
    vssDeleteExcludeCache();
    fioTermFsState();
    nlsTerm();
    nlsFreeObject();
    trTerm();
    host::setRegistry(nullptr);
    host::setVolumes(nullptr);
  }

  VssRequestor& req() {
    if (!req_) req_ = std::make_unique<VssRequestor>();
    return *req_;
  }
  host::VssService& svc() { return vss_.service(); }
  std::vector<std::string> calls() { return vss_.service().callNames(); }
  std::string traced() { return trace_.text(); }
  // The Linux path of a name on C: ("qelm.sys/xml.state").
  std::string onC(const std::string& rel) const { return c_.path() + "/" + rel; }
  std::string onD(const std::string& rel) const { return d_.path() + "/" + rel; }

  TempDir root_, c_, d_;
  ComThread com_;
  FakeVss vss_;
  host::FileRegistry registry_;
  host::VolumeTable table_;
  TraceFile trace_{root_};
  std::unique_ptr<VssRequestor> req_;
  int64_t liveObjects_ = 0;
  int64_t liveStrings_ = 0;
};

}  // namespace qeltest

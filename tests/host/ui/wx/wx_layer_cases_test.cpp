// The layer's cases on the wx backend, under Xvfb: the same table the
// recording backend passes, with real wxWidgets windows and events.
#include <gtest/gtest.h>

#include <memory>

#include "host/ui/backend.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"
#include "layer_cases.h"

namespace uitest {
namespace {

class LayerCasesWx : public ::testing::TestWithParam<LayerCase> {
 protected:
  void SetUp() override {
    // Taken before TestApp is made, so an assertion raised during its construction also fails the
    // case.
    assertions_ = host::ui::wxAssertionCount();
    app_ = std::make_unique<TestApp>();
  }
  void TearDown() override {
    // Events still queued are handled while app_ exists, not after its reset.
    host::ui::wxBackend().driver().runPending();
    app_.reset();
  }
  int assertions_ = 0;
  std::unique_ptr<TestApp> app_;
};

TEST_P(LayerCasesWx, Wx) {
  host::ui::Driver& d = host::ui::wxBackend().driver();
  GetParam().run(d);
  d.runPending();
  // A case must use up the scripts it queued; a leftover means an expected interaction never came.
  EXPECT_EQ(0, d.unusedScripts());
  EXPECT_EQ(assertions_, host::ui::wxAssertionCount()) << "wxWidgets asserted";
}

INSTANTIATE_TEST_SUITE_P(Layer, LayerCasesWx, ::testing::ValuesIn(layerCases()),
                         [](const ::testing::TestParamInfo<LayerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace uitest

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no display, so it is answered before wxWidgets starts and works
  // without Xvfb.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  // The backend is unset before wxWidgets stops, so the layer no longer points at it during
  // shutdown.
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}

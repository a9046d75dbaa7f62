// The layer's cases on the recording backend.
#include <gtest/gtest.h>

#include <memory>

#include "host/ui/backend.h"
#include "host/ui/recording/recording_backend.h"
#include "layer_cases.h"

namespace uitest {
namespace {

using host::ui::RecordingBackend;

// Each case gets a fresh backend and application, so scripts and windows cannot carry over between
// cases.
class LayerCases : public ::testing::TestWithParam<LayerCase> {
 protected:
  void SetUp() override {
    host::ui::setBackend(&backend_);
    app_ = std::make_unique<TestApp>();
  }
  void TearDown() override {
    // The application is destroyed while the backend it was built under is still installed.
    app_.reset();
    host::ui::setBackend(nullptr);
  }
  RecordingBackend backend_;
  std::unique_ptr<TestApp> app_;
};

TEST_P(LayerCases, Recording) {
  // The backend is also the driver, so the checks below read the object the case acted on.
  GetParam().run(backend_);
  EXPECT_EQ(0, backend_.unusedScripts());
  EXPECT_EQ(0, backend_.unscripted()) << "a modal run or box went without its script";
  EXPECT_TRUE(backend_.topLevels().empty()) << "a case left a window behind";
}

INSTANTIATE_TEST_SUITE_P(Layer, LayerCases, ::testing::ValuesIn(layerCases()),
                         [](const ::testing::TestParamInfo<LayerCase>& info) {
                           // GoogleTest needs these names unique and made of letters, digits or
                           // underscores.
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace uitest

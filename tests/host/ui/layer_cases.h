// The table of window-layer cases that every backend must pass alike: the
// recording backend headless (layer_cases_test.cpp) and the wx backend
// under Xvfb (wx/wx_layer_cases_test.cpp). A case makes its windows from
// the test bundle (tests/data/host/ui/qsc30tst), acts as the user through
// the driver and reads the windows back through the layer.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/ui/application.h"
#include "host/ui/driver.h"

namespace uitest {

struct LayerCase {
  const char* name;
  void (*run)(host::ui::Driver& driver);
};

const std::vector<LayerCase>& layerCases();
inline void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.name; }

// The application a case runs in: the test bundle in force and its "#"
// labels resolved from a small table (9001 "Remember", 9002 "Second",
// 9003 "Fo&ur").
class TestApp : public host::ui::Application {
 public:
  TestApp();
  ~TestApp() override;
};

// The test bundle's directory (holding qsc30tst).
std::string testBundleDir();

}  // namespace uitest

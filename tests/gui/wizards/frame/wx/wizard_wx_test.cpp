// The wizard frame on the wx backend, under Xvfb: a three-page wizard
// clicked through to Finish, with pictures of the exterior page (the
// watermark behind it) and of an interior page (the header band across
// its top) written into the build directory (wizard-frame-watermark.png,
// wizard-frame-header.png) and looked at pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/ui/backend.h"
#include "host/ui/driver.h"
#include "host/ui/png_image.h"
#include "host/ui/wx/wx_backend.h"
#include "wizard_fixture.h"

namespace {

using host::ui::Window;

std::string picturePath(const char* name) {
  const char* build = std::getenv("QEL_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/" + name;
}

// The colour at a point of a picture, as 0xRRGGBB.
uint32_t colourAt(const std::string& path, int x, int y) {
  host::ui::RgbaImage image;
  std::string error;
  if (!host::ui::readPng(path, &image, &error)) return 0xFFFFFFFF;
  if (x >= image.width || y >= image.height) return 0xFFFFFFFF;
  const uint8_t* p = image.at(x, y);
  return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// Each test takes one picture, its process's first: under Xvfb a later
// picture can show windows as the first one found them.
TEST(WizardFrameWx, TheExteriorPageHasTheWatermarkBehindIt) {
  wizframe::FrameApp app;
  host::ui::Driver& d = host::ui::wxBackend().driver();
  wizframe::TestWizard w;
  wizframe::ThreePages p(&w);
  const std::string picture = picturePath("wizard-frame-watermark.png");
  d.scriptModal([&](Window& sheet) {
    d.runPending();
    EXPECT_EQ(sheet.text(), u"Client Setup");
    EXPECT_EQ(w.getActivePage(), &p.a);
    d.passTime(200);
    ASSERT_TRUE(host::ui::backend().capture(p.a, picture));
    d.click(sheet, host::ui::kIdCancel);
  });
  EXPECT_EQ(w.runWizard(), kWizardCancelled);
  d.runPending();
  EXPECT_EQ(0, d.unusedScripts());
  // The watermark (amber) fills the page.
  EXPECT_EQ(colourAt(picture, 2, 2), 0xC08020u);
  EXPECT_EQ(colourAt(picture, 2, 120), 0xC08020u);
}

TEST(WizardFrameWx, ThreePagesClickedThroughTheInteriorOneWithItsHeader) {
  wizframe::FrameApp app;
  host::ui::Driver& d = host::ui::wxBackend().driver();
  wizframe::TestWizard w;
  wizframe::ThreePages p(&w);
  const std::string picture = picturePath("wizard-frame-header.png");
  d.scriptModal([&](Window& sheet) {
    d.runPending();
    d.click(sheet, host::ui::kIdWizNext);
    d.runPending();
    EXPECT_EQ(w.getActivePage(), &p.b);
    EXPECT_TRUE(sheet.item(host::ui::kIdWizBack)->isEnabled());
    d.passTime(200);
    ASSERT_TRUE(host::ui::backend().capture(p.b, picture));
    d.click(sheet, host::ui::kIdWizNext);
    d.runPending();
    EXPECT_EQ(w.getActivePage(), &p.c);
    d.click(sheet, host::ui::kIdWizBack);
    d.runPending();
    EXPECT_EQ(w.getActivePage(), &p.b);
    d.click(sheet, host::ui::kIdWizNext);
    d.runPending();
    EXPECT_TRUE(sheet.item(host::ui::kIdWizFinish)->isEnabled());
    d.click(sheet, host::ui::kIdWizFinish);
  });
  EXPECT_EQ(w.runWizard(), kWizardFinished);
  d.runPending();
  EXPECT_EQ(0, d.unusedScripts());
  EXPECT_EQ(w.finishes, 1);
  // The header (blue) is a band of its height (40) across the page's top;
  // below it the page has its own colour.
  EXPECT_EQ(colourAt(picture, 2, 2), 0x2040A0u);
  EXPECT_EQ(colourAt(picture, 2, 36), 0x2040A0u);
  EXPECT_NE(colourAt(picture, 2, 60), 0x2040A0u);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}

// The about box and the splash on the wx backend: every text of template
// 100 within the window, none clipped or lying over another; pictures of
// both in screenshots/qelgui of the build directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "gui/shell/about_dialog.h"
#include "gui/shell/gui_messages.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/bundle.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"

namespace {

// Shows the about box and the splash with the real texts and bundle and requires checkLayout to
// report nothing for either. The build directory, taken from QEL_BUILD_DIR or else the current
// directory, supplies the messages and the bundle and receives the pictures. SetUp opens the
// repository before the windows ask for texts, and TearDown releases things in the reverse
// direction.
std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

class AboutLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    nlsCreateObject(nullptr, 0);
    ASSERT_EQ(0, nlOpenRepository(nullptr, "qscenu.txt", kNlsDefaultCacheLimit,
                                  (buildDir() + "/generated").c_str(), nullptr));
    app_ = std::make_unique<host::ui::Application>();
    std::string error;
    auto bundle = host::ui::Bundle::open(buildDir() + "/bin", "enu", &error);
    ASSERT_NE(nullptr, bundle) << error;
    app_->setResources(std::move(bundle));
    // Window texts are looked up through guiGetMessage, so TearDown removes this resolver before
    // it ends the message repository.
    host::ui::setTextResolver([](unsigned msg) { return std::u16string(guiGetMessage(msg)); });
    shots_ = buildDir() + "/screenshots/qelgui";
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    host::ui::backend().driver().runPending();
    host::ui::setTextResolver(nullptr);
    app_.reset();
    nlsTerm();
    nlsFreeObject();
    // Leaves a fresh message object behind in place of the freed one.
    nlsCreateObject(nullptr, 0);
  }
  void look(host::ui::Window& w, const std::string& name) {
    // Time has to pass first, so that the widgets are laid out and painted when the picture is
    // taken.
    host::ui::backend().driver().passTime(200);
    EXPECT_TRUE(host::ui::backend().capture(w, shots_ + "/" + name + ".png"));
    EXPECT_EQ(std::vector<std::string>(), host::ui::checkLayout(w)) << name;
  }
  std::unique_ptr<host::ui::Application> app_;
  std::string shots_;
};

TEST_F(AboutLayout, TheAboutBoxAndTheSplash) {
  host::ui::Driver& d = host::ui::backend().driver();
  bool shown = false;
  d.scriptModal([&](host::ui::Window& about) {
    shown = true;
    look(about, "about_layout");
    d.clickAt(about, {10, 10});
  });
  // Argument 1 runs the box modally: the script's click ends it and no window is returned.
  // Argument 0 returns the splash, which stays open until closeSplash.
  EXPECT_EQ(nullptr, openAboutWindow(1));
  EXPECT_TRUE(shown);
  DAboutDialog* splash = openAboutWindow(0);
  ASSERT_NE(nullptr, splash);
  splash->setStatusText(u"Initializing...");
  splash->fillAboutTexts();
  look(*splash, "splash_layout");
  EXPECT_EQ(1, splash->closeSplash());
}

}  // namespace

// qelgui, the backup-archive client's GUI, on the wxWidgets backend.
//
// For a run nobody watches (the demo, the tests under Xvfb):
//   QEL_UI_SHOTS=DIR  once the main window is up: DIR/splash.png (taken as
//                     the splash shows "Initializing..."), DIR/frame.png,
//                     DIR/about.png (Help, About) and DIR/preferences.png
//                     (Edit, Preferences, then Cancel), then the main
//                     window's close box; a box nobody can answer takes its
//                     harmless button
//   QEL_UI_BOXES=A,B  the first message boxes answer A, B, ... (1 OK, 2
//                     Cancel, 6 Yes, 7 No), the later ones as above
//   QEL_UI_LOG=FILE   the window layer's log of what windows were made and
//                     shown, a line per call
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gui/shell/about_dialog.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qel_application.h"
#include "host/ui/backend.h"
#include "host/ui/call_log.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"

namespace {

// The application; with QEL_UI_SHOTS it takes its pictures once idle.
class QelGuiApp : public DQelApplication {
 public:
  bool onIdle() override {
    bool more = DQelApplication::onIdle();
    if (shots_.empty() || shot_) return more;
    // The display is given a moment to draw the new main window.
    if (++idles_ < kIdlesBeforeShots) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return true;
    }
    shot_ = true;
    takeShots();
    return more;
  }
  void setShots(std::string dir) { shots_ = std::move(dir); }
  const std::string& shots() const { return shots_; }

 private:
  void takeShots() {
    host::ui::Backend& b = host::ui::backend();
    host::ui::Driver& d = b.driver();
    DMainFrame* frame = mainFrame();
    if (frame == nullptr) return;
    report(b.capture(*frame, shots_ + "/frame.png"), "frame.png");
    // The operations the gate greys as the run found them.
    uint32_t disabled = 0;
    for (const auto& [bit, command] : guiOperationCommands())
      if (isOperationDisabled(static_cast<int>(bit)) != 0) disabled |= bit;
    std::printf("operations disabled 0x%05x\n", disabled);
    std::fflush(stdout);
    d.scriptModal([this, &b, &d](host::ui::Window& about) {
      report(b.capture(about, shots_ + "/about.png"), "about.png");
      d.clickAt(about, {10, 10});
    });
    d.chooseMenu(*frame, ID_APP_ABOUT);
    d.scriptModal([this, &b, &d](host::ui::Window& sheet) {
      report(b.capture(sheet, shots_ + "/preferences.png"), "preferences.png");
      d.click(sheet, host::ui::kIdCancel);
    });
    d.chooseMenu(*frame, CMD_PREFERENCES);
    d.closeBox(*frame);
  }
  void report(bool ok, const char* name) {
    std::printf("%s %s/%s\n", ok ? "screenshot" : "no screenshot", shots_.c_str(), name);
    std::fflush(stdout);
  }
  static constexpr int kIdlesBeforeShots = 25;
  std::string shots_;
  bool shot_ = false;
  int idles_ = 0;
};

// The program's one application object, made before main runs.
QelGuiApp theApp;

}  // namespace

int main(int argc, char** argv) {
  host::ui::setBackend(&host::ui::wxBackend());
  if (const char* log = std::getenv("QEL_UI_LOG"); log != nullptr && *log != '\0')
    host::ui::setCallLogFile(log);
  if (const char* boxes = std::getenv("QEL_UI_BOXES"); boxes != nullptr) {
    for (const char* p = boxes; *p != '\0';) {
      char* end = nullptr;
      long answer = std::strtol(p, &end, 10);
      if (end == p) break;
      host::ui::backend().driver().scriptBox(static_cast<int>(answer));
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (const char* dir = std::getenv("QEL_UI_SHOTS"); dir != nullptr && *dir != '\0') {
    theApp.setShots(dir);
    host::ui::setWxAutomated(true);
    DQelApplication::setSplashObserver([](DAboutDialog& splash) {
      static bool taken = false;
      if (taken) return;
      taken = true;
      bool ok = host::ui::backend().capture(splash, theApp.shots() + "/splash.png");
      std::printf("%s %s/splash.png\n", ok ? "screenshot" : "no screenshot", theApp.shots().c_str());
      std::fflush(stdout);
    });
  }
  return theApp.run(argc, argv);
}

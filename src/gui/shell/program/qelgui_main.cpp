// qelgui, the backup-archive client's GUI, on the wxWidgets backend.
//
// For a run nobody watches (the demo, the tests under Xvfb):
//   QEL_UI_SHOTS=DIR  once the main window is up: DIR/splash.png (taken as
//                     the splash shows "Initializing..."), DIR/frame.png,
//                     DIR/trace.png (the trace window, where the trace
//                     goes to CONSOLE), DIR/about.png (Help, About) and
//                     DIR/preferences.png (Edit, Preferences, then
//                     Cancel), then the main
//                     window's close box; a box nobody can answer takes its
//                     harmless button
//   QEL_UI_BOXES=A,B  the first message boxes answer A, B, ... (1 OK, 2
//                     Cancel, 6 Yes, 7 No), the later ones as above
//   QEL_UI_LOG=FILE   the window layer's log of what windows were made and
//                     shown, a line per call
//   QEL_UI_DIALOGS=D;D;...  the first modal dialogs (the sign-on's among
//                     them) are answered in order, each D a list of items
//                     separated by commas: ID=TEXT types TEXT key by key into
//                     the control ID, ID? prints "text TEMPLATE ID TEXT",
//                     title? "title TEMPLATE TEXT";
//                     then, with QEL_UI_SHOTS, DIR/dialog-N-TEMPLATE.png and
//                     OK (the item "cancel": Cancel)
//   QEL_UI_COMMANDS=C,C,...  menu commands chosen once the main window is
//                     up, before the pictures of the about box
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/controllers/app_controller.h"
#include "gui/controllers/hub_controller.h"
#include "gui/controllers/trace_controller.h"
#include "gui/shell/about_dialog.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/hub_view.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qel_application.h"
#include "gui/shell/trace_window.h"
#include "host/ui/backend.h"
#include "host/ui/call_log.h"
#include "host/ui/dialog.h"
#include "host/ui/driver.h"
#include "host/ui/wx/wx_backend.h"
#include "host/utf.h"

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
  void setCommands(std::vector<int> commands) { commands_ = std::move(commands); }
  const std::string& shots() const { return shots_; }

 private:
  void takeShots() {
    host::ui::Backend& b = host::ui::backend();
    host::ui::Driver& d = b.driver();
    DMainFrame* frame = mainFrame();
    if (frame == nullptr) return;
    report(b.capture(*frame, shots_ + "/frame.png"), "frame.png");
    reportHub(d, *frame);
    // The trace window, where the trace goes to CONSOLE.
    if (DcgTraceController* trace = guiPointers().traceController)
      if (DTraceWindow* w = trace->window()) {
        d.runPending();
        report(b.capture(*w, shots_ + "/trace.png"), "trace.png");
      }
    for (int command : commands_) d.chooseMenu(*frame, command);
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
  // The hub as the run found it: its buttons, then its size once the main
  // window is larger than the picture.
  void reportHub(host::ui::Driver& d, DMainFrame& frame) {
    auto* controller = dynamic_cast<DcgApplicationController*>(this->controller());
    DcgHubController* hub = controller != nullptr ? controller->hub() : nullptr;
    DHubNormalView* view = hub != nullptr ? hub->cgGetCurrentHubView() : nullptr;
    if (view == nullptr) return;
    for (const HubButton& button : hubButtons()) {
      host::ui::Window* w = view->item(button.id);
      std::printf("hub button %d %s\n", button.id, w != nullptr && w->isEnabled() ? "enabled" : "disabled");
    }
    const host::ui::Rect r = frame.rect();
    frame.setPos(0, 0, r.width + 240, r.height + 160, host::ui::kPosNoMove | host::ui::kPosNoZOrder);
    d.passTime(200);
    const host::ui::Rect v = view->clientRect();
    const host::ui::Rect f = view->parentFrame() != nullptr ? view->parentFrame()->clientRect() : host::ui::Rect{};
    std::printf("hub view %dx%d in %dx%d\n", v.width, v.height, f.width, f.height);
    report(host::ui::backend().capture(frame, shots_ + "/hub-larger.png"), "hub-larger.png");
    frame.setPos(0, 0, r.width, r.height, host::ui::kPosNoMove | host::ui::kPosNoZOrder);
    d.passTime(100);
  }
  void report(bool ok, const char* name) {
    std::printf("%s %s/%s\n", ok ? "screenshot" : "no screenshot", shots_.c_str(), name);
    std::fflush(stdout);
  }
  static constexpr int kIdlesBeforeShots = 25;
  std::string shots_;
  std::vector<int> commands_;
  bool shot_ = false;
  int idles_ = 0;
};

// The program's one application object, made before main runs.
QelGuiApp theApp;

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(by, at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The answer of the n-th modal dialog (QEL_UI_DIALOGS).
void scriptDialog(int n, const std::string& entry) {
  host::ui::backend().driver().scriptModal([n, entry](host::ui::Window& w) {
    host::ui::Backend& b = host::ui::backend();
    host::ui::Driver& d = b.driver();
    auto* dialog = dynamic_cast<host::ui::Dialog*>(&w);
    const int templateId = dialog != nullptr ? dialog->templateId() : 0;
    d.runPending();
    bool cancel = false;
    for (const std::string& item : split(entry, ',')) {
      if (item == "cancel") {
        cancel = true;
      } else if (size_t eq = item.find('='); eq != std::string::npos) {
        const int id = std::atoi(item.substr(0, eq).c_str());
        const bool ok = d.typeKeys(w, id, host::toUtf16(item.substr(eq + 1)));
        std::printf("typed %d %d %s\n", templateId, id, ok ? "ok" : "failed");
      } else if (item == "title?") {
        std::printf("title %d %s\n", templateId, host::toUtf8(w.text()).c_str());
      } else if (!item.empty() && item.back() == '?') {
        const int id = std::atoi(item.c_str());
        host::ui::Window* c = w.item(id);
        std::printf("text %d %d %s\n", templateId, id, c != nullptr ? host::toUtf8(c->text()).c_str() : "(none)");
      }
    }
    if (!theApp.shots().empty()) {
      const std::string name = "dialog-" + std::to_string(n) + "-" + std::to_string(templateId) + ".png";
      const bool ok = b.capture(w, theApp.shots() + "/" + name);
      std::printf("%s %s/%s\n", ok ? "screenshot" : "no screenshot", theApp.shots().c_str(), name.c_str());
    }
    std::fflush(stdout);
    d.click(w, cancel ? host::ui::kIdCancel : host::ui::kIdOk);
  });
}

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
  if (const char* dialogs = std::getenv("QEL_UI_DIALOGS"); dialogs != nullptr && *dialogs != '\0') {
    int n = 0;
    for (const std::string& entry : split(dialogs, ';')) scriptDialog(++n, entry);
  }
  if (const char* commands = std::getenv("QEL_UI_COMMANDS"); commands != nullptr) {
    std::vector<int> list;
    for (const std::string& c : split(commands, ','))
      if (!c.empty()) list.push_back(std::atoi(c.c_str()));
    theApp.setCommands(std::move(list));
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

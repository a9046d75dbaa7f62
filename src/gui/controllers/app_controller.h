// The application controller: the owner of every other controller. It
// receives the informs of the application object, of the menu and of the
// hub (show the hub, open an operation window, run the preferences editor
// or the setup wizard, show the connection information, change the
// password, log on as another node, ...), makes or finds the controller
// each needs and sends it the start inform; the windows' controllers tell
// it when their windows close.
//
// An inform that opens something first checks the session (none: the
// setup wizard runs instead; one that cannot be made usable: its message
// and its code). While one such inform is handled (busy), another that
// arrives from a modal window it shows is only traced.
//
// A controller that tells it its window closed while that controller is
// still handling an inform (the restore window's 3005, say) is let go at
// once but deleted only once its handler has returned.
//
// The windows whose controllers are not built yet answer 131 and show its
// message; setMaker gives a kind its controller.
//
// GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/string/qschar.h"
#include "gui/controllers/base_controller.h"
#include "gui/controllers/hub_controller.h"

namespace host::ui {
class Application;
class Window;
}  // namespace host::ui

struct Sess;
class DcgPreferencesController;

class DcgApplicationController : public DcgBaseController {
 public:
  // The kept controllers besides the hub's and the preferences'.
  enum Kind : int {
    kBackup,
    kArchive,
    kRestore,
    kRetrieve,
    kArchiveDelete,
    kBackupDelete,
    kAuthorisation,
    kMgmtClass,
    kFilespaceDelete,
    kPreview,
    kKindCount,
  };
  // What a controller is made with: this controller, the application, the
  // current hub view (may be null) and the current session.
  struct MakeArgs {
    DcgApplicationController* parent;
    host::ui::Application* application;
    host::ui::Window* hubView;
    Sess* session;
  };
  using Maker = std::function<DcgBaseController*(const MakeArgs&)>;

  // The session services the informs run; each defaults to the client's
  // own (CheckAndSwitchSession, scShowConnectionInfo, scChangePassword,
  // scNewLogon, psForceReboot, fioSetExcludeSystemFiles).
  struct Services {
    std::function<int(Sess*, int requery, int force)> checkSession;
    std::function<int(Sess*)> showConnectionInfo;
    std::function<int(Sess*)> changePassword;
    std::function<int(Sess*)> newLogon;
    std::function<int()> reboot;
    std::function<void(int)> excludeSystemFiles;
  };

  explicit DcgApplicationController(host::ui::Application* owner);
  // Deletes the kept controllers (the hub's first); the preferences
  // controller goes with its 3025.
  ~DcgApplicationController() override;

  // 0 unless the inform's row says otherwise: 3011 answers 101 when the
  // user cancelled and 984 when the editor ended on an options-file error
  // or could not open or write the files (the program is to end); 3024
  // 101 when cancelled; a session that cannot be made usable its code; a
  // window not built yet 131.
  int cgListenToInforms(uint32_t inform, intptr_t data) override;

  // The node and owner whose stored data the windows work on: mode 1 puts
  // the kept names into the session (string attributes 38 and 39); mode 0
  // asks (message 5146) whether to go back to the session's own node and
  // owner when the kept ones differ: 0, or -1 when the user declined.
  int cgSetUpFromNodeOwner(int mode);

  void setMaker(Kind kind, Maker maker);
  void setServices(Services services);
  // How the hub controller makes the hub view (tests); none: the
  // application's openView.
  void setHubOpener(DcgHubController::ViewOpener opener) { hubOpener_ = std::move(opener); }

  host::ui::Application* owner() const { return owner_; }
  DcgBaseController* kept(Kind kind) const { return kept_[kind].get(); }
  DcgHubController* hub() const { return hub_.get(); }
  bool busy() const { return busy_ != 0; }

 private:
  int handle(uint16_t inform, intptr_t data);
  bool checkSessionFirst(uint16_t inform, intptr_t data, int* rc);
  // The controller of the kind, made when absent; null (131 shown) when
  // it is not built.
  DcgBaseController* findOrMake(Kind kind);
  // An inform to a controller, which may close itself meanwhile.
  int send(DcgBaseController* c, uint32_t inform, intptr_t data);
  // Lets the kept controller go: deleted now, or after its handler when
  // it is running.
  void release(std::unique_ptr<DcgBaseController> c);
  void releaseKind(Kind kind) { release(std::move(kept_[kind])); }
  void hideHub();
  void showHub();
  int runPreferences(uint32_t start);
  Sess* session() const;
  MakeArgs makeArgs();

  host::ui::Application* owner_;
  std::unique_ptr<DcgHubController> hub_;
  std::unique_ptr<DcgBaseController> kept_[kKindCount];
  std::unique_ptr<DcgPreferencesController> preferences_;
  Maker makers_[kKindCount];
  Services services_;
  DcgHubController::ViewOpener hubOpener_;
  int32_t busy_ = 0;
  std::vector<DcgBaseController*> running_;
  std::vector<std::unique_ptr<DcgBaseController>> released_;
};

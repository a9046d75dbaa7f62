/*
 * Turns numbered informs into work: each inform is cut to 16 bits, may have its session checked,
 * and then picks one row of a large switch. A row that opens something typically settles the node
 * and owner, finds or makes its controller and sends it a start inform, while the matching closed
 * inform releases that controller and usually shows the hub again. Rows share a busy flag, which
 * keeps a second opening from starting inside the first, and a stack of running controllers, which
 * delays deletion of one that is released from within its own handler. Everything hangs off the
 * session held by the application state, which is looked up afresh for every inform.
 */
#include "gui/controllers/app_controller.h"

#include <algorithm>
#include <string>

#include "common/nls/msg_box.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "gui/controllers/backup_controller.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/controllers/inform_ids.h"
#include "gui/controllers/preferences_controller.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/hub_view.h"
#include "host/ui/application.h"
#include "host/ui/frame.h"
#include "platform/os_util.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_auth.h"
#include "session/signon/sc_check.h"
#include "session/signon/sc_signon.h"

namespace {

// Archive delete and backup delete each test one of the two attributes; filespace delete is
// refused only when both hold this value.
constexpr uint8_t kDeleteRefused = 2;            // byte attributes 13 and 14
constexpr int kFuncExcludeSystemFiles = 15;      // the server capability bit

// The informs that need a usable session before their row runs.
constexpr uint16_t kSessionInforms[] = {3002, 3004, 3006, 3008, 3012, 3014, 3016, 3018, 3020,
                                        3021, 3022, 3023, 3026, 3030, 3033, 3035, 3802, 4000};

void trace(const char* text) { TRACE(TR_COMGUI, "cgListenToInforms(): %s\n", text); }

void showRcMessage(int rc) {
  qsMessageBoxMsg(static_cast<unsigned>(guiRcToMessage(rc)), QS_BOX_ERROR, nullptr);
}

// Null counts as an empty string, so a name that was never set equals one that was set to nothing.
bool same(const qsChar* a, const qsChar* b) {
  return std::u16string(a != nullptr ? a : u"") == std::u16string(b != nullptr ? b : u"");
}

}  // namespace

// Fills in the default services and a maker for the backup kind only. The other kinds start with
// an empty maker, which findOrMake answers with an error box until setMaker supplies one. A maker
// returns a plain pointer whose ownership passes to findOrMake.
DcgApplicationController::DcgApplicationController(host::ui::Application* owner) : owner_(owner) {
  services_.checkSession = CheckAndSwitchSession;
  services_.showConnectionInfo = scShowConnectionInfo;
  services_.changePassword = [](Sess* s) { return scChangePassword(s, nullptr, nullptr); };
  services_.newLogon = scNewLogon;
  services_.reboot = psForceReboot;
  services_.excludeSystemFiles = fioSetExcludeSystemFiles;
  makers_[kBackup] = [](const MakeArgs& a) -> DcgBaseController* {
    return new DcgBackupController(a.parent, a.application, a.hubView, a.session);
  };
}

// The order is spelled out because members would otherwise be destroyed in reverse order of
// declaration, which would leave the hub controller until after the kept ones. Here it goes first,
// while the controllers and services are still in place.
DcgApplicationController::~DcgApplicationController() {
  hub_.reset();
  for (Kind k : {kBackup, kArchive, kRestore, kRetrieve, kArchiveDelete, kBackupDelete,
                 kAuthorisation, kMgmtClass})
    kept_[k].reset();
  kept_[kFilespaceDelete].reset();
  kept_[kPreview].reset();
  preferences_.reset();
  released_.clear();
}

void DcgApplicationController::setMaker(Kind kind, Maker maker) { makers_[kind] = std::move(maker); }

// Members left empty in the argument keep the service that was in force before the call, so a
// caller can replace just one. Passing only a reboot function, for instance, leaves the other five
// as they were, and no call site has to test for an empty function.
void DcgApplicationController::setServices(Services services) {
  Services keep = services_;
  services_ = std::move(services);
  if (!services_.checkSession) services_.checkSession = keep.checkSession;
  if (!services_.showConnectionInfo) services_.showConnectionInfo = keep.showConnectionInfo;
  if (!services_.changePassword) services_.changePassword = keep.changePassword;
  if (!services_.newLogon) services_.newLogon = keep.newLogon;
  if (!services_.reboot) services_.reboot = keep.reboot;
  if (!services_.excludeSystemFiles) services_.excludeSystemFiles = keep.excludeSystemFiles;
}

// Null when there is no application state yet or when the state holds no session; callers have to
// allow for both.
Sess* DcgApplicationController::session() const {
  DcgAppState* state = guiPointers().appState;
  return state != nullptr ? state->getSession() : nullptr;
}

// The values are read at the moment a controller is made. A kept controller that is found again
// does not get new ones, since findOrMake returns it before calling this.
DcgApplicationController::MakeArgs DcgApplicationController::makeArgs() {
  host::ui::Window* view = hub_ != nullptr ? hub_->cgGetCurrentHubView() : nullptr;
  return MakeArgs{this, owner_, view, session()};
}

// Returns 0 to let the caller go on and -1 to stop it. Without a state or a session there is
// nothing to compare or copy, and the answer is 0. Mode 1 asks nothing and always ends in 0; any
// other value takes the comparing path.
int DcgApplicationController::cgSetUpFromNodeOwner(int mode) {
  DcgAppState* state = guiPointers().appState;
  Sess* s = session();
  if (state == nullptr || s == nullptr) return 0;
  if (mode == 1) {
    sessSetString(s, sessAttrId::fromNode, state->nodeName() != nullptr ? state->nodeName() : u"");
    sessSetString(s, sessAttrId::fromOwner, state->ownerName() != nullptr ? state->ownerName() : u"");
    return 0;
  }
  // Own copies with null turned into empty text, so the names used after the question do not
  // depend on pointers into the session.
  const std::u16string node = sessGetString(s, sessAttrId::node) != nullptr ? sessGetString(s, sessAttrId::node) : u"";
  const std::u16string own = sessGetString(s, sessAttrId::owner) != nullptr ? sessGetString(s, sessAttrId::owner) : u"";
  // Both names must match to skip the question. With kept node A, session node B and equal owners,
  // the user is asked.
  if (same(state->nodeName(), node.c_str()) && same(state->ownerName(), own.c_str())) return 0;
  if (!qsMessageBoxMsg(MSG_GUI_NODE_OWNER_DIFFERS, QS_BOX_YES_NO, nullptr)) return -1;
  // After a yes the session's from names and the application state get the same pair, so the two
  // agree on whose data is shown. A no has already returned and leaves both untouched.
  sessSetString(s, sessAttrId::fromNode, node.c_str());
  sessSetString(s, sessAttrId::fromOwner, own.c_str());
  state->setNodeOwner(node.c_str(), own.c_str());
  return 0;
}

// The slot in kept_ owns the result; callers only borrow it. On failure, either no maker or a
// maker that returned null, the box is shown here, so callers just return the code without a
// message of their own.
DcgBaseController* DcgApplicationController::findOrMake(Kind kind) {
  if (kept_[kind] != nullptr) return kept_[kind].get();
  DcgBaseController* c = makers_[kind] ? makers_[kind](makeArgs()) : nullptr;
  if (c == nullptr) {
    showRcMessage(RC_SYSTEM_ERROR);
    return nullptr;
  }
  kept_[kind].reset(c);
  return c;
}

// Records the controller as running for the length of the call, so that release can tell whether
// it may delete it. If the restore controller reports its own closing from inside this call,
// releaseKind empties its slot and release parks it in released_; it is deleted below once the
// handler has returned. Callers must therefore not use the pointer after this returns.
int DcgApplicationController::send(DcgBaseController* c, uint32_t inform, intptr_t data) {
  running_.push_back(c);
  const int rc = c->cgListenToInforms(inform, data);
  running_.pop_back();
  // What let go while it ran goes now that it has returned (and is not
  // running further out).
  for (auto it = released_.begin(); it != released_.end();) {
    // Looks through the whole stack because sends nest: a controller entered twice is still listed
    // after the inner call pops its entry, and it stays parked until the outer one ends.
    if (std::find(running_.begin(), running_.end(), it->get()) == running_.end()) it = released_.erase(it);
    else ++it;
  }
  return rc;
}

// Takes ownership in every case. A controller that is not running is destroyed when the parameter
// goes out of scope at the end; a running one moves to released_ for send to delete. Null is
// accepted, so a closed inform for an already empty slot does nothing.
void DcgApplicationController::release(std::unique_ptr<DcgBaseController> c) {
  if (c == nullptr) return;
  if (std::find(running_.begin(), running_.end(), c.get()) != running_.end())
    released_.push_back(std::move(c));
}

void DcgApplicationController::hideHub() {
  if (hub_ == nullptr) return;
  if (DHubNormalView* v = hub_->cgGetCurrentHubView()) v->hideWindow();
}

void DcgApplicationController::showHub() {
  if (hub_ == nullptr) return;
  if (DHubNormalView* v = hub_->cgGetCurrentHubView()) {
    v->showWindow();
    v->bringToTop();
  }
}

// The start inform chooses what the one preferences controller runs: the editor or the setup
// wizard. The controller is reused until INFORM_PREFERENCES_OVER moves it out of preferences_,
// which can happen during the send; the next run then makes a new one.
int DcgApplicationController::runPreferences(uint32_t start) {
  if (preferences_ == nullptr) {
    host::ui::Window* parent = hub_ != nullptr ? hub_->cgGetCurrentHubView() : nullptr;
    // With no hub view, as when the wizard runs before the hub exists, the application's main
    // window becomes the parent.
    if (parent == nullptr && owner_ != nullptr) parent = owner_->mainWindow();
    preferences_ = std::make_unique<DcgPreferencesController>(this, owner_, parent);
  }
  return send(preferences_.get(), start, 0);
}

// Returns true when the inform has been answered here, with the answer in *rc, and false when its
// row should still run.
bool DcgApplicationController::checkSessionFirst(uint16_t inform, intptr_t data, int* rc) {
  // An inform that arrives while another is being handled skips the check and goes to its row,
  // where the busy test limits a guarded row to its trace.
  if (busy_ != 0) return false;
  if (std::find(std::begin(kSessionInforms), std::end(kSessionInforms), inform) == std::end(kSessionInforms))
    return false;
  // Held through the session check, so that an inform arriving during it neither starts a second
  // check nor opens a window.
  busy_ = 1;
  Sess* s = session();
  if (s == nullptr) {
    TRACE(TR_COMGUI, "cgListenToInforms(): No session found.  Possibly bad options file \n");
    TRACE(TR_COMGUI, "cgListenToInforms(): Initiating setup wizard \n");
    // Must be cleared before the call below: the wizard's row is itself guarded and would only
    // trace if the flag were still set.
    busy_ = 0;
    handle(INFORM_SETUP_WIZARD, data);
    *rc = 0;
    return true;
  }
  const int checked = services_.checkSession(s, 1, 1);
  busy_ = 0;
  if (checked != 0) {
    showRcMessage(checked);
    *rc = checked;
    return true;
  }
  return false;
}

// The entry point for all informs. Only the low 16 bits select the row, so 0x00010BBA is handled
// as 0x0BBA, which is 3002.
int DcgApplicationController::cgListenToInforms(uint32_t inform, intptr_t data) {
  TRACE(TR_ENTER, "cgListenToInforms(): Entering\n");
  const uint16_t id = static_cast<uint16_t>(inform & 0xFFFF);
  int rc = 0;
  if (!checkSessionFirst(id, data, &rc)) rc = handle(id, data);
  TRACE(TR_ENTER, "cgListenToInforms(): Exiting with rc = %d\n", rc);
  return rc;
}

// The inform's data is not used by any row. Rows that open something call guarded first and then
// hold a Guard; rows for closed windows do neither, because they must release their controller and
// bring back the hub even when they arrive while the opening row is still busy.
int DcgApplicationController::handle(uint16_t inform, intptr_t) {
  // The guard of a row that opens something: while busy only the row's
  // trace; otherwise busy for the row's work.
  struct Guard {
    // A plain flag and not a count: an inner Guard would clear the flag of the outer one when it
    // ends. Make one only after guarded has returned true.
    explicit Guard(int32_t& b) : busy(b) { busy = 1; }
    ~Guard() { busy = 0; }
    int32_t& busy;
  };
  // Traces in either case and returns whether the row may go on.
  auto guarded = [this](const char* text) {
    trace(text);
    return busy_ == 0;
  };
  Sess* s = session();
  switch (inform) {
    case INFORM_SHOW_HUB: {
      if (!guarded("Preparing to display normal hub view")) return 0;
      Guard g(busy_);
      // Kept until INFORM_DESTROY_HUB; a later show inform reuses the same hub controller.
      if (hub_ == nullptr) hub_ = std::make_unique<DcgHubController>(this, hubOpener_);
      hub_->cgListenToInforms(INFORM_HUB_SHOW, reinterpret_cast<intptr_t>(owner_));
      return 0;
    }
    case INFORM_DESTROY_HUB:
      trace("Destroying normal hub view. ");
      hub_.reset();
      return 0;
    case INFORM_OPEN_BACKUP: {
      if (!guarded("Preparing to display backup window")) return 0;
      {
        // The inner block ends the busy state before the file layer is told. A declined node
        // question falls through to that step, whereas a missing controller returns before
        // reaching it.
        Guard g(busy_);
        if (cgSetUpFromNodeOwner(0) == 0) {
          if (DcgBaseController* c = findOrMake(kBackup)) {
            send(c, INFORM_BACKUP_START, 0);
            hideHub();
          } else {
            return RC_SYSTEM_ERROR;
          }
        }
      }
      // Whether or not the window opened, the file layer learns whether
      // the server wants the protected system files left out.
      services_.excludeSystemFiles(s != nullptr && sessTestFuncMap(s, kFuncExcludeSystemFiles) ? 1 : 0);
      return 0;
    }
    case INFORM_BACKUP_CLOSED:
      trace("Destroying backup window");
      releaseKind(kBackup);
      showHub();
      return 0;
    case INFORM_OPEN_RESTORE: {
      if (!guarded("Preparing to display restore window")) return 0;
      Guard g(busy_);
      // Mode 1 puts the kept node and owner into the session without asking, so the window works
      // on the data of the node chosen earlier.
      if (cgSetUpFromNodeOwner(1) != 0) return 0;
      DcgBaseController* c = findOrMake(kRestore);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_START, 0);
      hideHub();
      return 0;
    }
    case INFORM_RESTORE_CLOSED:
      trace("Destroying restore window");
      releaseKind(kRestore);
      showHub();
      return 0;
    case INFORM_OPEN_ARCHIVE: {
      if (!guarded("Preparing to display archive window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      DcgBaseController* c = findOrMake(kArchive);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      // Hidden before the send, so that a closed inform arriving during it can show the hub again
      // without a later hide undoing that. Any non-zero answer means the hub has to come back
      // here.
      hideHub();
      if (send(c, INFORM_ARCHIVE_START, 0) != 0) showHub();
      return 0;
    }
    case INFORM_ARCHIVE_CLOSED:
      trace("Destroying archive window");
      releaseKind(kArchive);
      showHub();
      return 0;
    case INFORM_OPEN_RETRIEVE: {
      if (!guarded("Preparing to display retrieve window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(1) != 0) return 0;
      DcgBaseController* c = findOrMake(kRetrieve);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      hideHub();
      send(c, INFORM_START, 0);
      return 0;
    }
    case INFORM_RETRIEVE_CLOSED:
      trace("Destroying retrieve window");
      releaseKind(kRetrieve);
      showHub();
      return 0;
    case INFORM_GETTING_STARTED:
      // Nothing sends it: the window it named is not made anywhere.
      trace("Displaying getting started window");
      return 0;
    case INFORM_PREFERENCES: {
      if (!guarded("Preparing to display preferences window.")) return 0;
      Guard g(busy_);
      const int rc = runPreferences(INFORM_RUN_PREFERENCES);
      // The caller sees three outcomes: cancelled, a file error or 0. The two file errors are
      // merged into one code, and any other result of the editor counts as 0.
      if (rc == RC_ABORT_BY_CLIENT) return RC_ABORT_BY_CLIENT;
      if (rc == RC_PREFS_FILE_ERROR || rc == RC_PREFS_NOT_WRITABLE) return RC_PREFS_FILE_ERROR;
      return 0;
    }
    case INFORM_ARCHIVE_DELETE: {
      if (!guarded("Preparing to display archive delete window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(1) != 0) return 0;
      // Tested before the controller is made, so a refusal leaves nothing to release and the hub
      // stays visible. Without a session the test is skipped.
      if (s != nullptr && sessGetUint8(s, sessAttrId::archDel) == kDeleteRefused) {
        qsMessageBoxMsg(MSG_GUI_ARCHIVE_DELETE_REFUSED, QS_BOX_ERROR, nullptr);
        return 0;
      }
      DcgBaseController* c = findOrMake(kArchiveDelete);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_START, 0);
      hideHub();
      return 0;
    }
    case INFORM_ARCHIVE_DELETE_CLOSED:
      trace("Destroying archive delete window");
      releaseKind(kArchiveDelete);
      showHub();
      return 0;
    case INFORM_AUTHORISATION: {
      // This test comes ahead of the busy test, so its message appears even while another row is
      // at work.
      if (s != nullptr && sessGetUint32(s, sessAttrId::proxyActive) != 0) {
        qsMessageBoxMsg(MSG_GUI_PROXY_SESSION, QS_BOX_ERROR, nullptr);
        return 0;
      }
      if (!guarded("Preparing to display Authorization window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      DcgBaseController* c = findOrMake(kAuthorisation);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_AUTHORISATION_START, 0);
      return 0;
    }
    case INFORM_AUTHORISATION_CLOSED:
      trace("Destroying Authorization view.");
      releaseKind(kAuthorisation);
      return 0;
    case INFORM_FILESPACE_DELETE: {
      if (!guarded("Preparing to display filespace delete window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      // One permitted kind of delete is enough to go on: with archDel at 2 and backDel at any
      // other value the window still opens.
      if (s != nullptr && sessGetUint8(s, sessAttrId::archDel) == kDeleteRefused &&
          sessGetUint8(s, sessAttrId::backDel) == kDeleteRefused) {
        qsMessageBoxMsg(MSG_GUI_FILESPACE_DELETE_REFUSED, QS_BOX_ERROR, nullptr);
        return 0;
      }
      // Not kept: made for the one run.
      DcgBaseController* c = findOrMake(kFilespaceDelete);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_START, 0);
      // The send has returned, so the controller is normally deleted right here, and the next
      // request makes a new one. The hub was never hidden, which is why the closed row below only
      // traces.
      releaseKind(kFilespaceDelete);
      return 0;
    }
    case INFORM_FILESPACE_DELETE_CLOSED:
      trace("Destroying filespace delete view.");
      return 0;
    case INFORM_POLICY_INFORMATION: {
      if (!guarded("Preparing to display policy info window.")) return 0;
      Guard g(busy_);
      DcgBaseController* c = findOrMake(kMgmtClass);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_START, 0);
      hideHub();
      return 0;
    }
    case INFORM_POLICY_INFORMATION_CLOSED:
      trace("Destroying plicy info view.");
      releaseKind(kMgmtClass);
      showHub();
      return 0;
    case INFORM_CONNECTION_INFORMATION: {
      if (!guarded("Preparing to display connection info window.")) return 0;
      Guard g(busy_);
      if (s != nullptr) services_.showConnectionInfo(s);
      return 0;
    }
    case INFORM_CHANGE_PASSWORD: {
      if (!guarded("Preparing to display change password window.")) return 0;
      Guard g(busy_);
      const int rc = s != nullptr ? services_.changePassword(s) : 0;
      if (rc != 0) showRcMessage(rc);
      return 0;
    }
    // Both informs share the kept backup controller and differ only in the trace text and the
    // start inform sent.
    case INFORM_DOMAIN_BACKUP:
    case INFORM_DOMAIN_IMAGE_BACKUP: {
      const bool image = inform == INFORM_DOMAIN_IMAGE_BACKUP;
      if (!guarded(image ? "Initiating domain backup image" : "Initiating domain backup")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      DcgBaseController* c = findOrMake(kBackup);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      hideHub();
      send(c, image ? INFORM_BACKUP_DOMAIN_IMAGE : INFORM_BACKUP_DOMAIN, 0);
      return 0;
    }
    case INFORM_LOGON_AS_ANOTHER: {
      if (!guarded("Preparing to display logon new logon window.")) return 0;
      Guard g(busy_);
      if (s == nullptr) return 0;
      const int rc = services_.newLogon(s);
      if (rc != 0) {
        showRcMessage(rc);
      } else if (DcgAppState* state = guiPointers().appState) {
        state->setNodeOwner(sessGetString(s, sessAttrId::node), sessGetString(s, sessAttrId::fromOwner));
      }
      return 0;
    }
    case INFORM_SETUP_WIZARD: {
      if (!guarded("Preparing to display setup wizard window.")) return 0;
      Guard g(busy_);
      // Only a cancel is passed on; every other result becomes 0. checkSessionFirst also reaches
      // this row when there is no session.
      return runPreferences(INFORM_START) == RC_ABORT_BY_CLIENT ? RC_ABORT_BY_CLIENT : 0;
    }
    case INFORM_PREFERENCES_OVER:
      trace("Destroying setup wizard view.");
      // When this arrives from within the preferences controller's own run, release parks it and
      // send deletes it afterwards. The member is empty from here on either way.
      release(std::move(preferences_));
      return 0;
    case INFORM_RECOVERY_IMAGE_BACKUP: {
      if (!guarded("Preparing to display disaster recovery backup image window.")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      DcgBaseController* c = findOrMake(kBackup);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_BACKUP_RECOVERY_IMAGE, 0);
      return 0;
    }
    case INFORM_RECOVERY_IMAGE_RESTORE: {
      if (!guarded("Preparing to display disaster recovery restore image window.")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      DcgBaseController* c = findOrMake(kRestore);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_RESTORE_RECOVERY_IMAGE, 0);
      return 0;
    }
    // Neither guarded nor dependent on a session in this row, so it goes through even while
    // another row is busy.
    case INFORM_REBOOT:
      trace("Preparing to reboot machine");
      services_.reboot();
      return 0;
    case INFORM_ASR_DISKETTE: {
      if (!guarded("Preparing to Create ASR Diskette")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(1) != 0) return 0;
      DcgBaseController* c = findOrMake(kRestore);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_RESTORE_ASR_DISKETTE, 0);
      return 0;
    }
    // Does the same as the closing of a restore window, since the diskette command runs on the
    // kept restore controller.
    case INFORM_ASR_CANCELLED:
      trace("Cancel ASR Disk command. Destroying restore window");
      releaseKind(kRestore);
      showHub();
      return 0;
    case INFORM_HIDE_HUB:
      hideHub();
      return 0;
    case INFORM_BACKUP_DELETE: {
      if (!guarded("Preparing to display backup delete window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(1) != 0) return 0;
      if (s != nullptr && sessGetUint8(s, sessAttrId::backDel) == kDeleteRefused) {
        qsMessageBoxMsg(MSG_GUI_BACKUP_DELETE_REFUSED, QS_BOX_ERROR, nullptr);
        return 0;
      }
      DcgBaseController* c = findOrMake(kBackupDelete);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_START, 0);
      hideHub();
      return 0;
    }
    case INFORM_BACKUP_DELETE_CLOSED:
      trace("Destroying backup delete window");
      releaseKind(kBackupDelete);
      showHub();
      return 0;
    case INFORM_INCLEXCL_PREVIEW: {
      if (!guarded("Preparing to display preview dialog.")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(1) != 0) return 0;
      DcgBaseController* c = findOrMake(kPreview);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_START, 0);
      // Made for a single run, like the filespace delete controller: emptying the slot makes the
      // next preview start with a new one.
      releaseKind(kPreview);
      return 0;
    }
    case INFORM_SET_USER: {
      if (s != nullptr && sessGetUint32(s, sessAttrId::proxyActive) != 0) {
        qsMessageBoxMsg(MSG_GUI_PROXY_SESSION, QS_BOX_ERROR, nullptr);
        return 0;
      }
      if (!guarded("Preparing to display set user window")) return 0;
      Guard g(busy_);
      // The same kept controller as for INFORM_AUTHORISATION; only the inform sent differs. If one
      // is already there it is reused.
      DcgBaseController* c = findOrMake(kAuthorisation);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      send(c, INFORM_SET_USER, 0);
      // The session takes the node and owner the window chose.
      cgSetUpFromNodeOwner(1);
      return 0;
    }
    case INFORM_RESTARTABLE_RESTORE: {
      if (!guarded("Preparing to display restartable restore window")) return 0;
      Guard g(busy_);
      if (cgSetUpFromNodeOwner(0) != 0) return 0;
      DcgBaseController* c = findOrMake(kRestore);
      if (c == nullptr) return RC_SYSTEM_ERROR;
      hideHub();
      // Only -1 brings the hub back here; after any other answer it stays hidden until the restore
      // controller reports its closing.
      if (send(c, INFORM_RESTORE_RESTARTABLE, 0) == -1) showHub();
      return 0;
    }
    // An inform without a row is answered with 0, so the sender cannot tell it from one that was
    // handled.
    default:
      return 0;
  }
}

/*
 * Takes the GUI from process start to its end and answers which operations the menus may offer.
 * initInstance() builds things in a fixed order: language bundle, templates, main frame,
 * controller, client core, message repository, settings, and then the first informs to the
 * controller. Menu commands mostly reach the controller through inform(). There are two ways down:
 * exitInstance() for an orderly end that returns an exit code, and appExit(), which tears down the
 * same objects and leaves the process at once. Both set the pointers they delete to null, so later
 * clean-up finds nothing to do twice.
 */
#include "gui/shell/qel_application.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "client/client_init.h"
#include "client/client_listener.h"
#include "common/nls/msg_box.h"
#include "common/string/str_funcs.h"
#include "common/util/mem.h"
#include "common/util/profile.h"
#include "common/util/rc.h"
#include "gui/controllers/app_controller.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/about_dialog.h"
#include "gui/shell/app_state.h"
#include "gui/shell/crash_handler.h"
#include "gui/shell/gui_args.h"
#include "gui/shell/gui_commands.h"
#include "gui/shell/gui_init.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/gui_pump.h"
#include "gui/shell/gui_util.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/template_table.h"
#include "host/crash_signals.h"
#include "host/file_system.h"
#include "host/ui/bundle.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/opt_manager.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"
#include "platform/anchor.h"
#include "platform/clm_checks.h"
#include "session/core/sess.h"

using namespace host::ui;

namespace {

constexpr int kClientGui = 2;
// The unknown state makes isOperationDisabled() ask the node check; the other two are its stored
// answer.
constexpr int32_t kImageCheckUnknown = 0, kImageCheckDisabled = 1, kImageCheckAllowed = 2;
// The key of an operations mask (the server address and ".OPERATIONS")
// fits a buffer of this many characters.
constexpr size_t kOperationsKeyChars = 128;
constexpr char16_t kOperationsSuffix[] = u".OPERATIONS";

// Held outside the object because the setters are static. A controller factory has to be set
// before initInstance() creates the controller; later it has no effect on that run.
DQelApplication::SplashObserver g_splashObserver;
DQelApplication::ControllerFactory g_controllerFactory;

// A kind without a case of its own is shown as an information box.
BoxKind boxKindOf(int kind) {
  switch (kind) {
    case QS_BOX_ERROR: return BoxKind::kError;
    case QS_BOX_RETRY_CANCEL: return BoxKind::kRetryCancel;
    case QS_BOX_YES_NO: return BoxKind::kYesNo;
    default: return BoxKind::kInformation;
  }
}

// Without an application nothing can be shown, and the caller gets Cancel as if the user had
// declined.
int showBox(const qsChar* text, const qsChar* caption, int kind) {
  Application* a = app();
  if (a == nullptr) return QS_BUTTON_CANCEL;
  return a->messageBox(text != nullptr ? text : u"", caption != nullptr ? caption : u"",
                       boxKindOf(kind));
}

// A label of the bundle by message number: the text without its line end.
std::u16string labelText(unsigned msgNum) {
  std::u16string t = guiGetMessage(msgNum);
  while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r')) t.pop_back();
  return t;
}

// Shifts only A to Z, so 'J' (74) becomes 'j' (106); bytes of multibyte characters stay as they
// are and the locale plays no part.
std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string programDir() {
  char dir[4096];
  uint32_t err = 0;
  if (host::programDirectory(dir, sizeof dir, &err) == 0) return std::string();
  return dir;
}

}  // namespace

DQelApplication::DQelApplication() { psInitGuiCrashHandler(); }

// After exitInstance() the settings and controller are already null and these steps do nothing.
// Otherwise the settings are closed without being flushed. The shared pointer is cleared only if
// it still names this object.
DQelApplication::~DQelApplication() {
  closeSettings(false);
  delete controller_;
  controller_ = nullptr;
  psEndGuiCrashHandler();
  for (char* c : argvCopies_) MEM_FREE(c);
  if (guiPointers().app == this) guiPointers().app = nullptr;
}

void DQelApplication::setSplashObserver(SplashObserver observer) {
  g_splashObserver = std::move(observer);
}

// Before the controller exists, and after it was deleted, each inform answers RC_SYSTEM_ERROR.
int DQelApplication::inform(uint32_t id, intptr_t data) {
  return controller_ != nullptr ? controller_->cgListenToInforms(id, data) : RC_SYSTEM_ERROR;
}

void DQelApplication::setControllerFactory(ControllerFactory factory) {
  g_controllerFactory = std::move(factory);
}

void DQelApplication::observeSplash(DAboutDialog& splash) {
  if (g_splashObserver) g_splashObserver(splash);
}

// The code is lowered first, so "DEU" is looked for as "deu". An invalid code becomes "enu" at
// once; a valid one whose bundle does not open gets a second try with "enu". On failure the result
// is null and *used is left untouched, so the caller must test the bundle before using the code.
std::unique_ptr<Bundle> DQelApplication::openLanguageBundle(const std::string& dir,
                                                            const std::string& code,
                                                            std::string* used) {
  std::string want = lowerAscii(code);
  if (!Bundle::validCode(want)) want = "enu";
  std::string error;
  std::unique_ptr<Bundle> b = Bundle::open(dir, want, &error);
  if (!b && want != "enu") {
    want = "enu";
    b = Bundle::open(dir, want, &error);
  }
  if (b && used != nullptr) *used = want;
  return b;
}

// Answers 1 with the bundle installed, or 0 after telling the user. A null or empty optionsFile is
// passed on as a null path. The code stored in language_ is the one really opened, which may be
// the "enu" fallback, and the help file and repository names are built from it.
int DQelApplication::loadLanguageDll(const qsChar* optionsFile) {
  char code[16] = {};
  std::string path = optionsFile != nullptr ? host::toUtf8(optionsFile) : std::string();
  optGetLanguageFromFile(code, path.empty() ? nullptr : path.c_str());
  std::string used;
  std::unique_ptr<Bundle> b = openLanguageBundle(programDir(), code, &used);
  if (!b) {
    // The text is written out here because no bundle could be opened to take it from.
    std::u16string text = u"Failed loading language DLL (" + host::toUtf16(Bundle::nameFor("enu")) +
                          u").\nPlease make sure the DLL is installed correctly.";
    messageBox(text, u"", BoxKind::kError);
    return 0;
  }
  language_ = used;
  setResources(std::move(b));
  // Kept before the name is replaced, since exitInstance() and appExit() put it back. With "enu"
  // the new name is "qschenu.hlp".
  savedHelpFile_ = helpFile();
  setHelpFile(u"qsch" + host::toUtf16(language_) + u".hlp");
  return 1;
}

DocTemplate* DQelApplication::docTemplate(int index) const {
  return index >= 0 && index < static_cast<int>(templates_.size()) ? templates_[index] : nullptr;
}

void DQelApplication::registerCommands() {
  // Builds a handler that sends one inform, with the application's address or 0 as its data. The
  // controller is looked up when the command runs, which is why the commands can be registered
  // before it exists.
  auto informOf = [this](uint32_t id, bool withApp) {
    return [this, id, withApp] { inform(id, withApp ? reinterpret_cast<intptr_t>(this) : 0); };
  };
  addCommand(ID_APP_ABOUT, [] { openAboutWindow(1); });
  addCommand(ID_APP_EXIT, [this] {
    if (FrameWindow* f = mainWindow()) f->handleClose();
  });
  addCommand(CMD_PREFERENCES, informOf(INFORM_PREFERENCES, true));
  addUpdate(CMD_PREFERENCES, [](CommandState& s) { s.enabled = true; });
  addCommand(CMD_SETUP_WIZARD, informOf(INFORM_SETUP_WIZARD, true));
  addCommand(CMD_FILESPACE_DELETE, informOf(INFORM_FILESPACE_DELETE, false));
  addCommand(CMD_AUTHORISATION, informOf(INFORM_AUTHORISATION, false));
  addCommand(CMD_ARCHIVE_DELETE, informOf(INFORM_ARCHIVE_DELETE, false));
  addCommand(CMD_BACKUP_DELETE, informOf(INFORM_BACKUP_DELETE, false));
  addCommand(CMD_CHANGE_PASSWORD, informOf(INFORM_CHANGE_PASSWORD, true));
  addCommand(CMD_LOGON_AS_ANOTHER, informOf(INFORM_LOGON_AS_ANOTHER, true));
  // Only ever takes the command away; when the operation is allowed the state is left as it came.
  addUpdate(CMD_LOGON_AS_ANOTHER, [this](CommandState& s) {
    if (isOperationDisabled(static_cast<int>(OP_LOGON_AS_ANOTHER)) != 0) s.enabled = false;
  });
  addCommand(CMD_POLICY_INFORMATION, informOf(INFORM_POLICY_INFORMATION, true));
  addCommand(CMD_SET_USER, informOf(INFORM_SET_USER, true));
  addCommand(CMD_INCLEXCL_PREVIEW, informOf(INFORM_INCLEXCL_PREVIEW, true));
  addCommand(CMD_CONNECTION_INFORMATION, informOf(INFORM_CONNECTION_INFORMATION, true));
}

// False means the start is over: either a step failed, or the run was only meant to correct the
// options or the setup wizard was cancelled. Objects made up to that point stay in their members
// for the later clean-up.
bool DQelApplication::initInstance() {
  // The window layer's links to the core: boxes, labels, the pump.
  qsSetMessageBoxHandler(showBox);
  setTextResolver(labelText);
  guiRegisterPump();
  registerCommands();
  // 1, 2. The core's early start; the arguments copied (a password among
  // them wiped where the process's arguments show it).
  if (qsPreInit(kClientGui, nullptr) != 0) return false;
  for (int i = 0; i < argc(); ++i) {
    const char* a = argv()[i] != nullptr ? argv()[i] : "";
    size_t n = std::strlen(a);
    // Twice the length plus two bytes: "abc" gets 8 bytes, of which the text and its terminator
    // fill 4.
    auto* copy = static_cast<char*>(MEM_ALLOC(n * 2 + 2));
    if (copy == nullptr) appExit(102);
    std::memcpy(copy, a, n + 1);
    argvCopies_.push_back(copy);
  }
  // The closing null makes the list look like an argv; it is not an argument, so the client start
  // below passes size() - 1 as the count.
  argvCopies_.push_back(nullptr);
  // Must follow the copying, or the client would be started with wiped passwords.
  guiWipePasswordArguments(argc(), argv());
  // 3. The language bundle.
  if (loadLanguageDll(u"") == 0) return false;
  // 5. The bold font of the headings.
  boldFont_ = Font{20, 8, 700, u"", language_ == "jpn" ? 128 : 0};
  // 6. The document templates.
  for (const GuiTemplateRow& row : guiTemplateTable())
    templates_.push_back(addDocTemplate(std::make_unique<DocTemplate>(row.resourceId, row.frame, row.view)));
  // 7. The main frame.
  auto* frame = new DMainFrame(this);
  if (!frame->loadFrame(IDR_MAINFRAME, kMainFrameStyle)) {
    // mainFrame_ does not hold the frame yet, so it has to be deleted here.
    delete frame;
    return false;
  }
  mainFrame_ = frame;
  setMainWindow(frame);
  // 8. The application controller.
  controller_ = g_controllerFactory ? g_controllerFactory(*this) : new DcgApplicationController(this);
  guiPointers().app = this;
  // 9. The client behind the splash.
  const int result = qsGuiInit(static_cast<int>(argvCopies_.size()) - 1, argvCopies_.data(), nullptr);
  // The core's start took SIGTERM and SIGHUP for its console: they end the
  // GUI through appExit(0) again.
  reclaimTerminationSignals();
  // 10. The message repository of the bundle's language.
  switchRepository();
  // 11, 12.
  const bool setup = result == GUI_INIT_SETUP;
  const bool correction = result == GUI_INIT_OPTIONS_ERROR;
  openSettings();
  // 14. The main window, its menu in the texts of the repository now open.
  frame->localiseMenu();
  frame->show(kSwShowNormal);
  frame->setTitle(guiGetMessage(MSG_GUI_TITLE));
  frame->invalidate();
  // 15-17. The first informs.
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  inform(INFORM_SHOW_HUB, self);
  if (setup) {
    // 101 is the user's cancel, and without a finished setup the GUI does not go on.
    if (inform(INFORM_SETUP_WIZARD, self) == 101) return false;
  } else if (correction) {
    // The options are read at start, so corrected ones need a new run: the start ends here
    // whatever the preferences answer, and the restart message appears only for 0 or 101.
    int rc = inform(INFORM_PREFERENCES, self);
    if (rc == 0 || rc == 101) qsMessageBoxMsg(MSG_GUI_RESTART_FOR_OPTIONS, QS_BOX_INFO, nullptr);
    return false;
  }
  return true;
}

// The settings are written and the controller deleted while the client core is still up. The
// handlers for boxes and labels go after qsGuiTerm(), and the bundle is held in a local until the
// function returns.
int DQelApplication::exitInstance() {
  closeSettings(true);
  delete controller_;
  controller_ = nullptr;
  qsGuiTerm();
  setHelpFile(savedHelpFile_);
  guiUnregisterPump();
  qsSetMessageBoxHandler(nullptr);
  setTextResolver(nullptr);
  std::unique_ptr<Bundle> gone = setResources(nullptr);
  return exitCode_;
}

void DQelApplication::onEndSession() { appExit(0); }

// Does not return. The window goes before the controller, and the session before the client core
// that it runs on. _exit() runs no destructors and flushes no streams, hence the explicit clean-up
// and the fflush() before it.
void DQelApplication::appExit(int code) {
  ignoreTerminationSignals();
  exitCode_ = code;
  if (settings_ != nullptr) settings_->flush();
  if (FrameWindow* f = mainWindow(); f != nullptr && f->exists()) {
    f->show(kSwHide);
    f->destroy();
  }
  closeSettings(false);
  delete controller_;
  controller_ = nullptr;
  if (DcgAppState* state = guiPointers().appState) {
    if (Sess* sess = state->getSession()) {
      sessClose(sess);
      sessTerminate(sess);
      sessRelease(&sess);
      // The state must not keep a pointer to the session just released.
      state->setSession(nullptr);
    }
  }
  if (optStruct* o = optGetGlobalOptions(); o != nullptr && o->v.qeltracelisten)
    qsStopTraceListener();
  deleteDocTemplates();
  templates_.clear();
  qsClientTermAll();
  ignoreTerminationSignals();
  setHelpFile(savedHelpFile_);
  setResources(nullptr);
  std::fflush(nullptr);
  _exit(code);
}

// Makes the message repository match the bundle's language, which can differ from the options'
// language after a fallback. Does nothing when the client is not initialised, or has no options or
// options manager.
void DQelApplication::switchRepository() {
  if (!qsClientInitialised()) return;
  optStruct* o = optGetGlobalOptions();
  DccAnchor* anchor = dccAnchorGet();
  auto* om = anchor != nullptr
                 ? static_cast<optMgr*>(anchor->getData(DCC_ANCHOR_OPTIONS_MANAGER))
                 : nullptr;
  if (o == nullptr || om == nullptr) return;
  const std::u16string name = u"qsc" + host::toUtf16(lowerAscii(language_)) + u".txt";
  const std::u16string current = o->v.language;
  // Compares only the end of the path, so "C:\client\qscenu.txt" already matches "qscenu.txt". The
  // length test comes first because the start position would otherwise wrap below zero.
  if (current.size() >= name.size() &&
      current.compare(current.size() - name.size(), name.size(), name) == 0)
    return;
  std::u16string code = host::toUtf16(language_);
  StrnCpy(o->languageCode, code.c_str(), OPT_LANGUAGE_CODE_CHARS - 1);
  std::u16string path = name;
  if (o->optionsDir[0] != 0) path = std::u16string(o->optionsDir) + u"\\" + name;
  // The count is in characters, not bytes, and leaves the last one for the terminator.
  StrnCpy(o->v.language, path.c_str(), sizeof o->v.language / sizeof(qsChar) - 1);
  qsChar message[512] = {};
  optMgrOpenRepository(om, message, 512);
}

void DQelApplication::openSettings() {
  std::string cwd;
  settingsPath_.clear();
  if (host::currentDirectory(&cwd) == 0) {
    std::u16string dir = host::volumes().toWindows(cwd);
    // A root such as "C:\" already ends in a backslash and gives "C:\qel.ini"; "C:\work" gets one
    // and gives "C:\work\qel.ini".
    if (!dir.empty()) settingsPath_ = dir + (dir.back() == u'\\' ? u"" : u"\\") + u"qel.ini";
  }
  // Without a usable current directory the profile has no file behind it, but settings_ is still
  // set.
  settings_ = settingsPath_.empty() ? new TextProfile() : new TextProfile(settingsPath_.c_str());
}

// Can be called repeatedly, as the pointer is null after the first time. With write false, changes
// not flushed earlier are not flushed here.
void DQelApplication::closeSettings(bool write) {
  if (settings_ == nullptr) return;
  if (write) settings_->flush();
  settings_->close();
  delete settings_;
  settings_ = nullptr;
}

// Answers 1 for disabled and 0 for allowed, and the first rule that refuses decides. Without
// settings everything is allowed, the other rules included. A mask of 6 under the server's key
// refuses bits 2 and 4 but not bit 1.
int guiOperationDisabled(TextProfile* settings, const qsChar* serverAddress, bool localBackupSet,
                         int bit, const std::function<bool()>& imageRefused) {
  if (settings == nullptr) return 0;
  if (serverAddress != nullptr) {
    // The suffix has 11 characters and the whole key must stay below 128, so an address of up to
    // 116 characters can have a mask.
    std::u16string key = serverAddress;
    key += kOperationsSuffix;
    int32_t mask = 0;
    // A key that does not fit its buffer stands for no mask.
    if (key.size() < kOperationsKeyChars && settings->getInt(key.c_str(), &mask) != 0 &&
        (mask & bit) != 0)
      return 1;
  }
  // With a local backup set only restore and getting started remain.
  if (localBackupSet && bit != static_cast<int>(OP_RESTORE) &&
      bit != static_cast<int>(OP_GETTING_STARTED))
    return 1;
  // Asked last, so the callback runs only when neither the mask nor the local backup set has
  // already refused.
  if (bit == static_cast<int>(OP_IMAGE_BACKUP) && imageRefused) return imageRefused() ? 1 : 0;
  return 0;
}

// Collects what guiOperationDisabled() needs from the session, or from the global options when
// there is no session. In that case the address stays null and no mask is looked up.
int DQelApplication::isOperationDisabled(int bit) {
  DcgAppState* state = guiPointers().appState;
  Sess* sess = state != nullptr ? state->getSession() : nullptr;
  const qsChar* address = sess != nullptr && !sessIsUninitialised(sess)
                              ? sessGetString(sess, sessAttrId::commAddress)
                              : nullptr;
  optStruct* o = sess != nullptr ? sessGetOptions(sess) : optGetGlobalOptions();
  // Over TCP/IP the session keeps no address of its own: the server's is
  // the options' one.
  if (sess != nullptr && !sessIsUninitialised(sess) && (address == nullptr || address[0] == 0))
    address = o != nullptr ? o->v.tcpserveraddress : u"";
  const bool local = o != nullptr && o->v.localbackupset != 0;
  return guiOperationDisabled(settings_, address, local, bit, [this, sess] {
    // Without a main frame there is nowhere to keep the answer, and image backup is not refused.
    if (mainFrame_ == nullptr) return false;
    // The node check is asked once; the main frame keeps its answer.
    if (mainFrame_->imageCheck() == kImageCheckUnknown)
      mainFrame_->setImageCheck(clmCheckNodeType(16, 2, sess) != 0 ? kImageCheckDisabled
                                                                   : kImageCheckAllowed);
    return mainFrame_->imageCheck() == kImageCheckDisabled;
  });
}

// Returns null when there is no template, main frame or document, or when the window layer gives
// no view. isKind goes to the window layer's openView() with the template and document.
View* DQelApplication::openView(DocTemplate* t, const std::function<bool(View&)>& isKind) {
  if (t == nullptr || mainFrame_ == nullptr) return nullptr;
  // Every window shows the hub's document: the active child's, else the
  // hub template's first.
  Document* doc = nullptr;
  if (MdiChildFrame* child = mainFrame_->mdiActive())
    if (View* v = child->activeView()) doc = v->document();
  if (doc == nullptr) {
    DocTemplate* hub = docTemplate(TEMPLATE_HUB);
    // A new document is made only when the hub template has none yet.
    doc = hub != nullptr && !hub->documents().empty() ? hub->documents().front().get()
                                                      : (hub != nullptr ? hub->newDocument() : nullptr);
  }
  if (doc == nullptr) return nullptr;
  doc->setTitle(u"");
  View* v = host::ui::openView(*t, *doc, *mainFrame_, isKind);
  if (v == nullptr) return nullptr;
  // The operation windows open maximised.
  const int maximised[] = {TEMPLATE_BACKUP, TEMPLATE_RESTORE, TEMPLATE_ARCHIVE,
                           TEMPLATE_RETRIEVE, TEMPLATE_BACKUP_DELETE, TEMPLATE_ARCHIVE_DELETE};
  for (int index : maximised) {
    // Compares template pointers, not indexes, because the caller passes only the template; an
    // index outside the table gives null, which cannot equal t here.
    if (docTemplate(index) == t) {
      if (MdiChildFrame* f = v->parentFrame()) f->setMaximizedPlacement(f->clientRect());
    }
  }
  return v;
}

// For callers without the application at hand. With one registered, its appExit() ends the
// process, so the lines after it serve only the time before registration or after the application
// is gone.
void appExit(int code) {
  if (DQelApplication* a = guiPointers().app) a->appExit(code);
  std::fflush(nullptr);
  _exit(code);
}

// Asks the window layer for the application instead of guiPointers(), which is filled in only once
// the controller exists. An application of another class counts as not Japanese.
bool guiLanguageIsJapanese() {
  auto* a = dynamic_cast<DQelApplication*>(host::ui::app());
  return a != nullptr && lowerAscii(a->languageCode()) == "jpn";
}

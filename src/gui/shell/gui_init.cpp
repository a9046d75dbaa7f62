#include "gui/shell/gui_init.h"

#include <cstring>
#include <new>
#include <string>

#include "client/client_init.h"
#include "client/client_modules.h"
#include "common/nls/msg_box.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/controllers/trace_controller.h"
#include "gui/prefs/prefs_error_dialog.h"
#include "gui/shell/about_dialog.h"
#include "gui/shell/app_state.h"
#include "gui/shell/gui_args.h"
#include "gui/shell/gui_login.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/main_frame.h"
#include "gui/shell/qel_application.h"
#include "gui/shell/wait_cursor.h"
#include "host/system_facts.h"
#include "host/threads.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_manager.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"
#include "platform/anchor.h"
#include "platform/gui_hooks.h"
#include "platform/thread_manager.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "session/signon/sess_login.h"

const char16_t kGuiLowMemoryQuestion[] =
    u"Memory is running low (allocation failure).  Do you wish to abort the program?";
const char16_t kGuiMemoryExitText[] =
    u"Memory is running low (allocation failure). Program will exit.";
const char16_t kGuiMemoryCaption[] = u"Backup/Archive Client";

namespace {

constexpr int kClientGui = 2;
constexpr uint8_t kGuiSessionType = 4;         // session byte attribute 19
constexpr uint32_t kGuiUseridRequested = 1;    // session attribute 55
constexpr int32_t kVerbose = 4;                // the VERBOSE value of QUIET/VERBOSE
constexpr int kErrorOutput = 6;                // the repository's error-box entry

// The init block lives as long as the process: the core keeps pointers to
// its arguments.
qsInitBlock g_block;
// The repository opened again after a failed start, for the GUI's texts.
bool g_ownRepository = false;

int infoOutput(const qsChar* text) {
  qsInfoBox(text);
  return 0;
}

int errorOutput(const qsChar* text) {
  qsErrorBox(text);
  return 0;
}

int commandLineHook(int argc, char** argv, optStruct*) { return qsGuiParseArgs(argc, argv); }

void setWaitCursor(int on) {
  if (DCursor* c = getWaitCursor()) c->setWaitCursor(on);
}

std::u16string trimmedMessage(unsigned msgNum) {
  qsChar* text = nullptr;
  nlMessageW(&text, msgNum);
  std::u16string t = text != nullptr ? text : u"";
  nlFreeW(text);
  while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r')) t.pop_back();
  return t;
}

// The messages stay for the GUI after a start the core gave up (its end
// closed them): the windows, the boxes and the editors name their texts.
void reopenRepository() {
  if (nlsIsInitialised()) return;
  nlsOpenRecord rec{};
  if (nlsInit("qscenu.txt", 10, nullptr, 0, 0, 0, 0, &rec, nullptr) == 0) g_ownRepository = true;
}

// The options the setup wizard or the preferences editor works on after a
// start the core gave up (its end took its own block and the service
// tables with it): a GUI client block naming the options file of the start
// (the OPTFILE argument, else QEL_CONFIG, else the default one).
optStruct* g_standalone = nullptr;
optStruct* g_standaloneBlock = nullptr;

void keepStandaloneOptions(int argc, char** argv) {
  if (optGetGlobalOptions() != nullptr || g_standalone != nullptr) return;
  qsRegisterServiceTables();
  auto* block = new (std::nothrow) optStruct();
  if (block == nullptr) return;
  optStruct* o = optInitClient(block, kClientGui);
  if (o == nullptr || o->initialised != 1) {
    delete block;
    return;
  }
  char path[OPT_PATH_BYTES] = {};
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* eq = a != nullptr && a[0] == '-' ? std::strchr(a, '=') : nullptr;
    if (eq == nullptr) continue;
    std::string keyword(a + 1, static_cast<size_t>(eq - a - 1));
    for (char& c : keyword)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (guiKeywordIs(keyword.c_str(), "OPTFILE")) std::snprintf(path, sizeof path, "%s", eq + 1);
  }
  // Opening it records its name in the block; it may not exist yet.
  if (FILE* f = optOpenUserOptionFile(o, path, "r")) std::fclose(f);
  optSetDefaultLogNames(o);
  optSetGlobalOptions(o);
  g_standalone = o;
  g_standaloneBlock = block;
}

void freeStandaloneOptions() {
  if (g_standalone == nullptr) return;
  if (optGetGlobalOptions() == g_standalone) optSetGlobalOptions(nullptr);
  optDeleteOptions(g_standalone);
  delete g_standaloneBlock;
  g_standalone = g_standaloneBlock = nullptr;
}

// The sign-on and what its failures mean to the GUI.
int signOn(Sess* sess, optStruct* o) {
  int rc = checkSession(sess, 1);
  if (rc == 0) return 0;
  const unsigned msg = static_cast<unsigned>(guiRcToMessage(rc));
  switch (rc) {
    case 101:
    case 136:
    case 137:
      qsMessageBoxMsg(msg, QS_BOX_ERROR, nullptr);
      return rc;
    case 78:
      setWaitCursor(0);
      qsMessageBoxMsg(msg, QS_BOX_ERROR, nullptr);
      appExit(-1);
    case 965:
      setWaitCursor(0);
      qsMessageBoxMsg(msg, QS_BOX_INFO, nullptr);
      appExit(-1);
    default:
      break;
  }
  // Any other failure: the user may go on with local backup sets only.
  qsChar* why = nullptr;
  nlMessageW(&why, msg);
  qsChar* question = nullptr;
  if (why != nullptr) {
    std::u16string one = why;
    while (!one.empty() && (one.back() == u'\n' || one.back() == u'\r')) one.pop_back();
    nlMessageW(&question, MSG_GUI_LOCAL_ONLY_QUESTION, one.c_str());
  }
  nlFreeW(why);
  if (question == nullptr) return rc;
  setWaitCursor(0);
  bool yes = qsMessageBox(question, QS_BOX_YES_NO, nullptr);
  nlFreeW(question);
  if (!yes) appExit(-1);
  o->v.localbackupset = 1;
  return 0;
}

}  // namespace

int qsGuiInit(int argc, char** argv, const qsChar* optionsFile) {
  GuiPointers& p = guiPointers();
  // 1-3. The state, the memory hooks, the message outputs.
  if (p.appState == nullptr) p.appState = new (std::nothrow) DcgAppState;
  getWaitCursor();
  memSetOutOfMemoryQuery(qsGuiLowMemoryQuery);
  memSetOutOfMemoryExit(qsGuiOutOfMemory);
  for (int severity = 0; severity < kNlsCallbackCount; ++severity)
    nlsSetOutputCallback(severity, severity <= 3 ? infoOutput : errorOutput);

  // The sign-on's prompts are the GUI's dialogs; the trace directed to
  // CONSOLE goes to the trace window (the trace state made first, so that
  // the callback is in place before the options open the trace).
  sessSetLoginCallback(gsgLogin);
  if (p.app != nullptr && p.app->mainFrame() != nullptr) gsgLoginSetWindow(p.app->mainFrame()->handle());
  trInit(kClientGui, host::currentThreadId(), trThreadTag);
  if (p.traceController == nullptr) p.traceController = new (std::nothrow) DcgTraceController;
  if (p.traceController != nullptr) trSetCallback(cgTraceCallbackInterface, p.traceController);

  // 4. The splash.
  DAboutDialog* splash = openAboutWindow(0);
  psPumpGuiMessages(1);
  if (splash != nullptr) splash->setStatusText(u"Initializing...");

  // 5. The core.
  qsHostHooks hooks{};
  hooks.fatalMemory = [] { qsGuiMemoryExit(); };
  hooks.commandLine = commandLineHook;
  hooks.onOptionsError = qsGuiShowOptionError;
  qsSetHostHooks(&hooks);
  std::memset(&g_block, 0, sizeof g_block);
  g_block.clientType = kClientGui;
  g_block.argc = argc;
  g_block.argv = argv;
  g_block.encryptionWanted = 1;
  g_block.optionsFile = optionsFile != nullptr && optionsFile[0] != 0 ? optionsFile : nullptr;
  bool setup = false, optionsError = false;
  if (qsClientInit(&g_block) != 0) {
    const int detail = g_block.rc;
    if (detail == 406 || detail == 420) {
      setup = true;
    } else if ((detail == 109 || detail == 148 || detail == 400 || detail == 410) &&
               g_block.optionsRead) {
      optionsError = true;
    } else {
      if (!g_block.messageIssued && g_block.message[0] != '\0') {
        std::u16string text = host::toUtf16(g_block.message);
        if (nlsOutputCallback out = nlsGetOutputCallback(kErrorOutput)) out(text.c_str());
      }
      if (splash != nullptr) splash->closeSplash();
      qsGuiInitFail(detail);
    }
    reopenRepository();
    keepStandaloneOptions(argc, argv);
  }

  // 6. The privileges of backup and restore, where the process holds them.
  host::enablePrivilege(host::Privilege::kSecurity);
  host::enablePrivilege(host::Privilege::kBackup);
  host::enablePrivilege(host::Privilege::kRestore);

  // 7. The splash's texts.
  if (splash != nullptr) splash->fillAboutTexts();

  int result = setup ? GUI_INIT_SETUP : optionsError ? GUI_INIT_OPTIONS_ERROR : 0;
  // A start the core gave up has no session: the setup wizard or the
  // preferences editor runs on the options alone.
  if (qsClientInitialised()) {
    // 8, 9. The option block of the GUI thread, verbose.
    DccAnchor* anchor = dccAnchorGet();
    auto* tm = static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER));
    auto* om = static_cast<optMgr*>(anchor->getData(DCC_ANCHOR_OPTIONS_MANAGER));
    optStruct* o = optMgrGetOptions(om);
    tm->setSpecific(tm, 1, o);
    o->v.verbose = kVerbose;
    // 10-12. The session.
    if (splash != nullptr) splash->setStatusText(std::u16string(guiGetMessage(MSG_GUI_SIGNING_ON)));
    setWaitCursor(1);
    Sess* sess = new_Session(o, 1);
    if (sess == nullptr) {
      setWaitCursor(0);
      if (splash != nullptr) splash->closeSplash();
      qsMessageBoxMsg(MSG_GUI_NO_SESSION, QS_BOX_ERROR, nullptr);
      appExit(-1);
    }
    sessSetUint8(sess, sessAttrId::sessType, kGuiSessionType);
    sessSetString(sess, sessAttrId::owner, u"");
    sessSetUint32(sess, sessAttrId::useridRequested, kGuiUseridRequested);
    if (p.appState != nullptr) p.appState->setSession(sess);
    // 13, 14. The sign-on, unless setup or the options come first.
    if (!setup && !optionsError) {
      result = signOn(sess, o);
      if (p.appState != nullptr)
        p.appState->setNodeOwner(sessGetString(sess, sessAttrId::node),
                                 sessGetString(sess, sessAttrId::owner));
    }
  }
  // 15.
  if (splash != nullptr) splash->closeSplash();
  setWaitCursor(0);
  return result;
}

int qsGuiTerm() {
  GuiPointers& p = guiPointers();
  if (p.appState != nullptr) {
    if (Sess* sess = p.appState->getSession()) {
      sessClose(sess);
      sessTerminate(sess);
      sessRelease(&sess);
      p.appState->setSession(nullptr);
    }
  }
  qsClientTermAll();
  freeStandaloneOptions();
  if (g_ownRepository) {
    nlsTerm();
    g_ownRepository = false;
  }
  memSetOutOfMemoryQuery(nullptr);
  memSetOutOfMemoryExit(nullptr);
  delete p.appState;
  p.appState = nullptr;
  delete p.waitCursor;
  p.waitCursor = nullptr;
  trSetCallback(nullptr, nullptr);
  delete p.traceController;
  p.traceController = nullptr;
  sessSetLoginCallback(nullptr);
  gsgLoginSetWindow(0);
  return 0;
}

void qsGuiInitFail(int rc) {
  const bool told = rc == 400 || (rc >= 610 && rc <= 612) || rc == -303 ||
                    (rc >= 4600 && rc <= 4606);
  if (!told) qsMessageBoxMsg(static_cast<unsigned>(guiRcToMessage(rc)), QS_BOX_ERROR, nullptr);
  appExit(rc);
}

void qsGuiShowOptionError(optErrObj* err) {
  if (err == nullptr) return;
  setWaitCursor(0);
  std::u16string file = err->fileName;
  // A Linux path from the root is whole already (the qualifier would put
  // the current directory before it).
  if (!file.empty() && file[0] != u'/') {
    char qualified[8192] = {};
    std::string narrow = host::toUtf8(file);
    std::strncpy(qualified, narrow.c_str(), sizeof qualified - 1);
    // (Left as it is when it cannot be qualified.)
    if (psQualifyFileName(qualified, sizeof qualified, narrow.c_str()) == 0)
      file = host::toUtf16(qualified);
  }
  const int rc = err->rc;
  const unsigned msg = static_cast<unsigned>(guiRcToMessage(rc));
  auto box = [](qsChar* text) {
    if (text != nullptr) qsErrorBox(text);
    nlFreeW(text);
  };
  qsChar* text = nullptr;
  if (rc == 401 || rc == 406) {
    box(nlMessageW(&text, msg, file.c_str()));
    return;
  }
  if (rc == 421 || (rc >= 4600 && rc <= 4605)) {
    box(nlMessageW(&text, msg));
    return;
  }
  if (rc == 4606) {
    box(nlMessageW(&text, msg, 0));
    return;
  }
  std::u16string heading;
  if (rc == 420) {
    qsChar* logged = nullptr;
    nlLogMessageW(&logged, MSG_GUI_OPTION_LINE, err->optionName, file.c_str(), err->lineNumber,
                  err->line);
    nlFreeW(logged);
    heading = trimmedMessage(MSG_GUI_OPTIONS_ERROR);
  } else {
    heading = trimmedMessage(msg);
  }
  std::u16string line = host::toUtf16(std::to_string(err->lineNumber));
  runPreferencesErrorDialog(file.c_str(), err->optionName, err->line, heading.c_str(), line.c_str());
}

int qsGuiLowMemoryQuery() {
  return qsMessageBox(kGuiLowMemoryQuestion, QS_BOX_YES_NO, nullptr) ? 2 : 1;
}

void qsGuiOutOfMemory() { appExit(102); }

void qsGuiMemoryExit() {
  qsMessageBox(kGuiMemoryExitText, QS_BOX_ERROR, kGuiMemoryCaption);
  appExit(102);
}

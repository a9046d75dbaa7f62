#include "client/client_init.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/client_listener.h"
#include "client/client_modules.h"
#include "client/client_services.h"
#include "client/options_error_report.h"
#include "common/nls/crash_diag.h"
#include "common/nls/logs.h"
#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/string/env_vars.h"
#include "common/string/str_funcs.h"
#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/util/client_util.h"
#include "common/util/global_rc.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "common/util/sys_error_text.h"
#include "comm/crypt/crypt_aes.h"
#include "fileio/volume/fs_state.h"
#include "host/file_system.h"
#include "host/threads.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_manager.h"
#include "options/opt_names.h"
#include "options/opt_process.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "options/option_ids.h"
#include "platform/anchor.h"
#include "platform/event_log.h"
#include "platform/pi_registry.h"
#include "platform/ps_thread.h"
#include "platform/sys_info.h"
#include "platform/thread_manager.h"
#include "platform/thread_specific.h"

namespace {

enum : int {
  CT_CL_BACKUP = 0, CT_CL_ADMIN = 1, CT_GUI = 2, CT_ODBC = 3, CT_API = 4, CT_CL_HSM = 5,
  CT_ACCEPTOR = 6, CT_WEB = 7, CT_JAVA_GUI = 12,
};

constexpr uint8_t kSourceApplication = 8;
constexpr uint32_t kMaxPath = 8192;

qsHostHooks gHooks{};
optMgr* gOptMgr = nullptr;
thrdMgr* gThreadMgr = nullptr;
bool gInitialised = false;
bool gGuiStart = false;
char* gJavaTempArg = nullptr;
std::vector<std::string> gTempObjects;

void fatalMemory() {
  if (gHooks.fatalMemory != nullptr) gHooks.fatalMemory();
}

// Fails the call with rc (and whether a message went out).
int fail(qsInitBlock* b, int rc, int issued) {
  if (rc != 0) b->rc = rc;
  if (issued) b->messageIssued = 1;
  return -1;
}

void setBlockMessage(qsInitBlock* b, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n >= sizeof(b->message)) n = sizeof(b->message) - 1;
  if (n) std::memcpy(b->message, text, n);
  b->message[n] = '\0';
}

// Message 1107 with the argument: into the block's message and shown.
void reportBadArgument(qsInitBlock* b, const char* argument) {
  char* text = nullptr;
  nlMessage(&text, 1107, argument);
  setBlockMessage(b, text);
  nlFree(text);
  nlprintf(1107, argument);
}

// The init block of the start in progress (null outside qsClientInit).
qsInitBlock* gStartBlock = nullptr;

// An options error goes to the host when it shows such errors itself (the
// GUI's dialog); otherwise the client core issues its message, and the
// start's block carries the text for the caller.
void reportOptionsError(optErrObj* err, int rc) {
  if (err == nullptr) return;
  if (gHooks.onOptionsError != nullptr) {
    gHooks.onOptionsError(err);
    return;
  }
  qsInitBlock* b = gStartBlock;
  optStruct* o = gOptMgr != nullptr ? optMgrGetOptions(gOptMgr) : nullptr;
  qsIssueOptionsError(err, rc, o, b != nullptr ? b->message : nullptr,
                      b != nullptr ? sizeof b->message : 0);
}

// The options manager's report of a file it could not process.
void reportManagerOptionsError(optErrObj* err) {
  if (err != nullptr) reportOptionsError(err, err->rc);
}

std::string narrow(const qsChar* s) { return s ? host::toUtf8(s) : std::string(); }

// utOpenLogFile's failure as the client return code.
int logOpenRc(const logFileRec* rec) {
  return rec->lastError == 9 ? RC_LOG_BAD_FILE : RC_LOG_OPEN_FAILED;
}

int openErrorAndAuditLogs(qsInitBlock* b, optStruct* o) {
  const optValues& v = o->v;
  utSetLogParms(nlErrorLogRec(), v.errorlogmax, "qelerlog.pru", v.errorlogretention,
                o->errorLogRetMode ? o->errorLogRetMode : 'D', 0, 0);
  utSetLogParms(nlSchedLogRec(), v.schedlogmax, "qelsched.pru", v.schedlogretention,
                o->schedLogRetMode ? o->schedLogRetMode : 'D', 0, 0);
  utSetLogParms(nlAuditLogRec(), 0, "qelerlog.pru", kLogNeverPrune, 'D',
                static_cast<uint32_t>(v.auditlogging), 1);
  if (utOpenLogFile(nlErrorLogRec(), v.errorlogname) == nullptr)
    return fail(b, logOpenRc(nlErrorLogRec()), 1);
  // Crash reports go beside the error log.
  std::string logDir = nlErrorLogRec()->fileName;
  size_t slash = logDir.rfind('/');
  DiagSetReportDirectory(slash == std::string::npos ? nullptr : logDir.substr(0, slash).c_str());
  if (optIsAuditLogging(o)) {
    // A failed audit-log open is reported like the error log's, never as
    // success with no return code.
    if (utOpenLogFile(nlAuditLogRec(), v.auditlogname) == nullptr)
      return fail(b, logOpenRc(nlAuditLogRec()), 1);
    qsChar* text = nullptr;
    nlMessageW(&text, 13381, 6, 1, 5, 0, " ");
    if (text != nullptr) nlAuditLogWriteW(text);
    nlFreeW(text);
  }
  return 0;
}

void copySettingsToFacade(optStruct* o) {
  ClientUtil* util = qsGetClientUtil();
  if (util == nullptr) return;
  util->setText(CU_TEXT_LANGUAGE, narrow(o->v.language).c_str());
  util->setText(CU_TEXT_REPOSITORY, narrow(o->languageCode).c_str());
  util->setText(CU_TEXT_DIRECTORY, narrow(o->optionsDir).c_str());
  util->setText(CU_TEXT_ERROR_LOG, narrow(o->v.errorlogname).c_str());
  util->setText(CU_TEXT_SCHED_LOG, narrow(o->v.schedlogname).c_str());
  util->setText(CU_TEXT_TRACE_FILE, trGetFileName());
  util->setText(CU_TEXT_TRACE_FLAGS, narrow(o->v.traceflags).c_str());
}

// Message 1520 to the system event log as a warning: a log that failed to
// write, with the error number and its system text.
void reportLogWriteError(const logFileRec* log) {
  psErrorText sys;
  const qsChar* sysText = sys.get(static_cast<uint32_t>(log->lastError));
  qsChar* text = nullptr;
  const std::string sysTextMb = host::toUtf8(sysText ? sysText : u"");
  nlMessageW(&text, 1520, log->lastError, sysTextMb.c_str());
  if (text != nullptr) psReportEvent(text, 1, 0);
  nlFreeW(text);
}

}  // namespace

qsArgOption qsArgOptionTable[] = {
    {OPT_ID_OPTFILE, nullptr},        {OPT_ID_SERVERNAME, nullptr},
    {OPT_ID_TRACEFILE, nullptr},      {OPT_ID_TRACEFLAGS, nullptr},
    {OPT_ID_TRACEMAX, nullptr},       {OPT_ID_TRACESEGSIZE, nullptr},
    {OPT_ID_TESTFLAGS, nullptr},      {OPT_ID_ERRORLOGNAME, nullptr},
    {OPT_ID_ERRORLOGRETENTION, nullptr}, {OPT_ID_ERRORLOGMAX, nullptr},
    {OPT_ID_SCHEDLOGNAME, nullptr},   {OPT_ID_SCHEDLOGRETENTION, nullptr},
    {OPT_ID_AUDITLOGGING, nullptr},   {OPT_ID_AUDITLOGNAME, nullptr},
    {OPT_ID_SCHEDLOGMAX, nullptr},    {OPT_ID_ASRMODE, nullptr},
    {OPT_ID_LANGUAGE, nullptr},       {OPT_ID_ASNODENAME, nullptr},
    {OPT_ID_END, nullptr},
};

void qsSetHostHooks(const qsHostHooks* hooks) { gHooks = hooks ? *hooks : qsHostHooks{}; }

bool qsClientInitialised() { return gInitialised; }

void qsFreeArgOptions(qsArgOption* table) {
  for (qsArgOption* row = table; row->id != OPT_ID_END; ++row) {
    if (row->value != nullptr) MEM_FREE(row->value);
    row->value = nullptr;
  }
}

int qsPrescanArgs(qsInitBlock* b, qsArgOption* table, int strict) {
  optStruct* o = gOptMgr ? optMgrGetOptions(gOptMgr) : nullptr;
  if (o == nullptr) return -1;
  for (int i = 1; i < b->argc; ++i) {
    const char* arg = b->argv[i];
    if (arg == nullptr || arg[0] != '-') continue;
    std::string text(arg + 1);
    size_t eq = text.find('=');
    std::string name = eq == std::string::npos ? text : text.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    int id = optLookupName(o, name.c_str());
    if (id < 0) id = -id;
    qsArgOption* row = nullptr;
    for (qsArgOption* r = table; r->id != OPT_ID_END; ++r)
      if (r->id == id) row = r;
    if (id == OPT_ID_END) {
      // Not strict, an argument that is no option is left to the host's
      // command line; without one, nothing would ever read it.
      if (!strict && gHooks.commandLine != nullptr) continue;
      reportBadArgument(b, arg);
      b->rc = -1;
      b->messageIssued = 1;
      return -1;
    }
    if (row == nullptr) continue;
    std::string stored = value.find(' ') != std::string::npos ? "\"" + value + "\"" : value;
    if (row->value != nullptr) MEM_FREE(row->value);
    row->value = StrDupTo(static_cast<const char*>(nullptr), stored.c_str());
    int rc = optSetOptionAllSources(o, stored.c_str(), name.c_str(), 0, 1, kSourceApplication);
    if (rc != 0) {
      reportBadArgument(b, arg);
      b->rc = rc;
      b->messageIssued = 1;
      return -1;
    }
    if (id == OPT_ID_ERRORLOGNAME) o->errorLogNameSet = 1;
    if (id == OPT_ID_AUDITLOGNAME) o->auditLogNameSet = 1;
    if (id == OPT_ID_SCHEDLOGNAME) o->schedLogNameSet = 1;
    if (id == OPT_ID_SERVERNAME) o->serverNameFixed = 1;
  }
  return 0;
}

void qsAddTempObject(const char* path) {
  if (path != nullptr && *path) gTempObjects.emplace_back(path);
}

int qsRemoveQlnTempFilesOrDirs() {
  TRACE(TR_ENTER, "qsRemoveQlnTempFilesOrDirs(): enter.\n");
  constexpr int kRetries = 20;
  constexpr uint32_t kBusyWaitMs = 1000;
  for (const std::string& path : gTempObjects) {
    host::FileSystem& fs = host::fileSystem();
    struct stat st {};
    bool dir = fs.lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
    for (int retry = 0;; ++retry) {
      uint32_t rc = dir ? fs.removeDir(path) : fs.remove(path);
      // 32: the object is in use by another process.
      if (rc != 32 || retry >= kRetries) break;
      psThreadDelay(kBusyWaitMs);
      TRACE(TR_UTIL, "qsRemoveQlnTempFilesOrDirs(): retry #%d.\n", retry + 1);
    }
  }
  gTempObjects.clear();
  return 0;
}

int qsInitUtilModules(const void* nlsParms, int mode) {
  mpInit();
  GlobalrC::instance();
  nlsCreateObject(static_cast<const nlsOutputCallback*>(nlsParms), mode);
  return 0;
}

int qsPreInit(int clientType, const void* nlsParms) {
  switch (clientType) {
    case CT_CL_BACKUP: case CT_CL_ADMIN: case CT_GUI: case CT_ACCEPTOR: case CT_WEB:
    case CT_JAVA_GUI:
      psThreadInit(1);
      break;
    case CT_ODBC: case CT_CL_HSM:
      psThreadInit(0);
      break;
    default:
      return -1;
  }
  int rc = qsInitUtilModules(nlsParms, 1);
  if (rc != 0) return rc;
  qsReadEnvVars(nullptr);
  return 0;
}

namespace {

bool gInitAttempted = false;

int clientInitSteps(qsInitBlock* b);

}  // namespace

int qsClientInit(qsInitBlock* b) {
  if (b == nullptr) return -1;
  gInitAttempted = true;
  gStartBlock = b;
  int rc = clientInitSteps(b);
  gStartBlock = nullptr;
  // A failed start leaves nothing half-started: what was brought up is
  // ended again (a later qsClientTerm then finds nothing to do). The block
  // keeps the return code and the message for the caller.
  if (rc != 0) qsClientTerm(1, 1);
  return rc;
}

namespace {

int clientInitSteps(qsInitBlock* b) {
  b->rc = 0;
  b->optionsRead = 0;
  b->messageIssued = 0;
  // 1. The file subsystem's state. (The arguments reach the process
  // environment record in step 11: the record takes them, and enables the
  // privileges, only while it holds none yet.)
  fioGetFsState();
  // 2, 3. The host's pre-initialisation, then the trace state.
  if (gHooks.preInit != nullptr && gHooks.preInit() != 0) {
    fatalMemory();
    return fail(b, RC_NO_MEMORY, 1);
  }
  if (trInit(b->clientType, host::currentThreadId(), trThreadTag) != 0) {
    fatalMemory();
    return fail(b, RC_NO_MEMORY, 1);
  }
  // The layers' service tables, before the file subsystem and the options
  // call through them.
  qsRegisterServiceTables();
  // 4. By client type.
  switch (b->clientType) {
    case CT_GUI: gGuiStart = true; break;
    case CT_ACCEPTOR: case CT_WEB: case CT_JAVA_GUI: trNoConsoleOutput(); break;
    case CT_CL_BACKUP: case CT_CL_ADMIN: case CT_ODBC: case CT_CL_HSM: break;
    default: return -1;
  }
  // 5. The file subsystem.
  if (int rc = fioInitFsState(); rc != 0) return fail(b, rc, 0);
  // 6. The options manager.
  gOptMgr = optMgrCreate(b->clientType, gHooks.afterOptions, reportManagerOptionsError);
  if (gOptMgr == nullptr) {
    fatalMemory();
    return fail(b, RC_NO_MEMORY, 1);
  }
  optStruct* o = optMgrGetOptions(gOptMgr);
  // 7. The message repository (from QEL_DIR when set).
  {
    nlsOpenRecord rec{};
    int rc = nlsInit("qscenu.txt", 10, nullptr, 0, 0, 0, 0, &rec, nullptr);
    if (rc != 0) {
      setBlockMessage(b, rec.errorText);
      return fail(b, rc, 1);
    }
    b->optionsRead = 1;
  }
  // 8. The dash options of the command line.
  if (qsPrescanArgs(b, qsArgOptionTable, b->clientType == CT_ACCEPTOR) != 0) return -1;
  // 9. The options file's name.
  const char* optFile = qsArgOptionTable[0].value;
  if (optFile != nullptr && *optFile) {
    optMgrSetOptionsFile(gOptMgr, host::toUtf16(optFile).c_str());
  } else if (b->optionsFile != nullptr && b->optionsFile[0] != 0) {
    optMgrSetOptionsFile(gOptMgr, b->optionsFile);
  }
  // 10. Thread-specific data, the thread manager, the anchor.
  if (pkTSD_Init() != 0) return fail(b, RC_NO_MEMORY, 0);
  thrdCleanupFn cleanups[THRDMGR_KEYS] = {};
  if (b->threadMgrParms != nullptr)
    std::memcpy(cleanups, b->threadMgrParms, sizeof(cleanups));
  gThreadMgr = thrdMgrCreate(cleanups);
  if (gThreadMgr == nullptr) return fail(b, RC_NO_MEMORY, 0);
  auto* anchor = new (std::nothrow) DccAnchor;
  if (anchor == nullptr) return fail(b, RC_NO_MEMORY, 0);
  dccAnchorSet(anchor);
  b->anchor = anchor;
  anchor->setData(DCC_ANCHOR_THREAD_MANAGER, gThreadMgr);
  anchor->setData(DCC_ANCHOR_OPTIONS_MANAGER, gOptMgr);
  // 11. The process environment.
  if (int rc = psInitSysInfo(b->argc, b->argv, 1, nullptr); rc != 0) return fail(b, rc, 1);
  // 12. The error object; the Java GUI's temporary-file argument.
  optErrObj* err = new_OptErrObj();
  if (err == nullptr) return fail(b, RC_NO_MEMORY, 0);
  if (b->clientType == CT_JAVA_GUI) {
    for (int i = 5; i < b->argc; ++i) {
      if (b->argv[i] == nullptr || std::strstr(b->argv[i], ".tmp") == nullptr) continue;
      StrnCpy(err->tempFileName, b->argv[i], OPT_ERR_TMPFILE_CHARS - 1);
      if (gJavaTempArg != nullptr) MEM_FREE(gJavaTempArg);
      gJavaTempArg = StrDupTo(static_cast<const char*>(nullptr), b->argv[i]);
    }
  }
  // 13. The options-file prescan with the trace file.
  int rc = optPrescanAndOpenTrace(o, gOptMgr->optionsFile, err);
  if (rc == 406) {
    if (b->clientType != CT_GUI) {
      static qsChar missing[OPT_ERR_FILE_CHARS];
      StrnCpy(missing, err->fileName, OPT_ERR_FILE_CHARS - 1);
      b->optionsFile = missing;
      b->rc = rc;
      b->messageIssued = 1;
      reportOptionsError(err, rc);
    } else {
      b->optionsFile = o->optionsFilePath;
      optErrClear(err);
      if (int done = optAddAutoExcludes(o, err); done != 0) {
        int errRc = err->rc ? err->rc : done;
        delete_OptErrObj(err);
        return fail(b, errRc, 1);
      }
    }
  } else if (rc != 0) {
    if (rc != 426) reportOptionsError(err, rc);
    delete_OptErrObj(err);
    return fail(b, rc, 1);
  }
  delete_OptErrObj(err);
  // 14, 15. The language of the repository; the facade.
  TRACE(TR_ENTER, "Just did prescan for trace and log info.\n");
  {
    qsChar second[QS_INIT_MSG_BYTES] = {};
    const int opened = optMgrOpenRepository(gOptMgr, second, QS_INIT_MSG_BYTES);
    b->optionsRead = 1;
    // A language that is missing falls back to English (0), one that is
    // damaged is told (message issued); without the English repository no
    // repository is open at all, and a client without its messages has
    // not started.
    if (opened != 0) b->messageIssued = 1;
    if (opened == RC_NLS_OPEN_FAILED || opened == RC_NO_MEMORY) {
      setBlockMessage(b, narrow(second).c_str());
      return fail(b, opened, 1);
    }
  }
  if (qsGetClientUtil() == nullptr) qsSetClientUtil(new (std::nothrow) ClientUtil);
  // 16. The system options file.
  optPrescanSysOptFile(o);
  // 17. Conflicting log options.
  if (o->v.errorlogmax != 0 && o->v.errorlogretention != kLogNeverPrune)
    return fail(b, RC_OPT_LOG_MAX_AND_RETAIN, 0);
  if (o->v.schedlogmax != 0 && o->v.schedlogretention != kLogNeverPrune)
    return fail(b, RC_OPT_SCHEDLOG_MAX_AND_RETAIN, 0);
  // 18, 19. The logs.
  if (openErrorAndAuditLogs(b, o) != 0) return -1;
  // 20. A start error of the file subsystem.
  // A library that is not there at all (-303) is traced and start-up goes
  // on: on this platform the optional Windows libraries are absent by
  // design, and what needs one answers that it is missing when used. A
  // library found with entry points missing is logged and ends the call.
  if (FileSubsysState* fs = fioGetFsState(); fs->failedLibRc != 0) {
    std::string name = narrow(fs->failedLibName);
    if (fs->failedLibRc == -303) {
      TRACE(TR_GENERAL, "qsClientInit(): the optional library %s is not present.\n",
            name.c_str());
    } else {
      char* text = nullptr;
      nlMessage(&text, 1404, name.c_str());
      if (text != nullptr) nlErrorLogWrite(text);
      nlFree(text);
      return fail(b, fs->failedLibRc, 1);
    }
  }
  // 21. A waiting message goes to the error log.
  if (b->message[0] != '\0') {
    nlErrorLogWrite(b->message);
    b->message[0] = '\0';
  }
  // 22. The option block to the thread manager; the plug-ins; the modules.
  pkTSD_SetMainOptionBlock(o);  // the main block is never a thread cleanup's to free
  gThreadMgr->setSpecific(gThreadMgr, 1, o);
  if (b->clientType != CT_CL_ADMIN) PiLoadPlugins();
  qsInitModules();
  // 23. The options files in full.
  // A missing options file already reported by the prescan (a command-line
  // client goes on without one) is not a failure here either.
  if (int done = optMgrProcessAndNotify(gOptMgr, o, 1); done != 0) {
    if (!(done == 406 && b->rc == 406)) return fail(b, done, 1);
  }
  // 24. The host's command line.
  if (gHooks.commandLine != nullptr) {
    if (int done = gHooks.commandLine(b->argc, b->argv, o); done != 0) return fail(b, done, 1);
  }
  // 25. Completing the option block.
  {
    optErrObj* err2 = new_OptErrObj();
    if (err2 == nullptr) return fail(b, RC_NO_MEMORY, 0);
    int done = b->clientType == CT_CL_ADMIN ? optUseAdminPort(o) : optAddAutoExcludes(o, err2);
    if (done != 0) {
      psInitSysInfo(b->argc, b->argv, 1, nullptr);
      bool passOn = done == 424 || done == 425 || (done >= 4600 && done <= 4606);
      reportOptionsError(err2, done);
      delete_OptErrObj(err2);
      return fail(b, passOn ? done : RC_OPT_INVALID, 1);
    }
    delete_OptErrObj(err2);
  }
  // 26. The host's post-options hook.
  if (gHooks.postOptions != nullptr) {
    if (int done = gHooks.postOptions(o); done != 0) return done;
  }
  // 27. Instrumentation.
  if (TF_INSTRUMENT.set && TF_INSTRUMENT.value != 0)
    instrInit(narrow(o->v.errorlogname).c_str(), static_cast<uint16_t>(TF_INSTRUMENT.value),
              TF_INSTRLOG.set);
  // 28. The crypto library.
  if (b->encryptionWanted == 1 && o->v.encryptiontype == 1) {
    if (int done = qcrGlobalInit(); done != 0) return fail(b, done, 0);
  }
  // 29. The process environment again, the system information, the file
  // subsystem's second stage.
  psInitSysInfo(b->argc, b->argv, 1, nullptr);
  psGetSysInfo();
  fioRefreshFsState();
  // 30. The command-line values.
  qsFreeArgOptions(qsArgOptionTable);
  // 31. The trace-control listener.
  if (b->clientType != CT_ACCEPTOR && b->clientType != CT_CL_ADMIN) {
    if (o->v.qeltracelisten) {
      TRACE(TR_UTIL, "Starting listenForTraceNotification thread.\n");
      qsStartTraceListener(gThreadMgr);
    } else {
      TRACE(TR_UTIL, "listenForTraceNotification thread will not be started.\n");
    }
  }
  // 32. The facade's settings.
  copySettingsToFacade(o);
  TRACE(TR_GENERAL, "Max Path: %d\n", static_cast<int>(kMaxPath));
  gInitialised = true;
  return 0;
}

}  // namespace

int qsClientTerm(int endModules, int earlyUnload) {
  if (!gInitAttempted && !qsModulesStarted()) return 0;  // nothing to end
  gInitAttempted = false;
  qsRemoveQlnTempFilesOrDirs();
  DccAnchor* anchor = dccAnchorGet();
  if (anchor != nullptr) {
    qsStopTraceListener();
    if (earlyUnload) PiTerminateAll();
    auto* om = static_cast<optMgr*>(anchor->getData(DCC_ANCHOR_OPTIONS_MANAGER));
    auto* tm = static_cast<thrdMgr*>(anchor->getData(DCC_ANCHOR_THREAD_MANAGER));
    logFileRec* logs[] = {nlErrorLogRec(), nlSchedLogRec(), nlAuditLogRec()};
    for (logFileRec* log : logs)
      if (log->lastError != 0) reportLogWriteError(log);
    if (om != nullptr && tm != nullptr) {
      if (vsIsServerRunning()) vsStopServer();
      tm->terminateOthers(tm);
      pkTSD_CallCleanUps();
      if (!pkTSD_AnyThread()) TRACE(TR_THREAD, "TSD clean, i is %d\n", 0);
      else psThreadDelay(1000);
      pkTSD_FinalClean();
    }
  }
  if (!earlyUnload) PiTerminateAll();
  qsUnregisterServiceTables();
  if (gThreadMgr != nullptr) {
    thrdMgrDestroy(gThreadMgr);
    psTermConsoleHandler();
  }
  gThreadMgr = nullptr;
  dccAnchorSet(nullptr);
  delete anchor;
  fioTermFsState();
  if (gOptMgr != nullptr) {
    optStruct* o = optMgrGetOptions(gOptMgr);
    if (optGetGlobalOptions() == o) optSetGlobalOptions(nullptr);
    pkTSD_SetMainOptionBlock(nullptr);
    optMgrFreeOptions(o);
    optMgrFree(gOptMgr);
    gOptMgr = nullptr;
  }
  qsFreeEnvVars(nullptr);
  qsFreeArgOptions(qsArgOptionTable);
  if (gJavaTempArg != nullptr) MEM_FREE(gJavaTempArg);
  gJavaTempArg = nullptr;
  instrTerm();
  trClose(1);
  trTerm();
  nlsTerm();
  if (gHooks.end != nullptr) gHooks.end();
  utCloseLogFile(nlErrorLogRec());
  utCloseLogFile(nlSchedLogRec());
  utCloseLogFile(nlAuditLogRec());
  delete qsGetClientUtil();
  qsSetClientUtil(nullptr);
  if (endModules) qsTermModules();
  gInitialised = false;
  gGuiStart = false;
  return 0;
}

int qsClientTermAll() { return qsClientTerm(1, 1); }

/*
 * Collects facts about the machine, the system and the user in one process-wide record, filled on
 * the first psGetSysInfo and handed out by pointer. Start-up code may put the arguments and
 * privileges into the record earlier, and the fill preserves them. Each psGetSysInfo call also
 * runs the options hook, if one is set, over the record. The first call made while general tracing
 * is active writes the formatted record to the trace.
 */
#include "platform/sys_info.h"

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "platform/machine_guid.h"
#include "platform/os_version.h"
#include "platform/sid_text.h"

// Answers of the directory services on a domain controller (system state).
int isDomainControllerReadOnly();
int isNtdsOnline();

namespace {

// Static storage starts zeroed, and psInitSysInfo takes argc 0 with a null argv to mean "not set
// yet". Callers receive this object's address, so it is changed in place and never replaced.
psSysInfo gInfo;
std::atomic<bool> gFilled{false};
std::atomic<bool> gDumped{false};
std::atomic<psSysInfoOptionsHook> gOptionsHook{nullptr};
std::mutex gFillMutex;
// Separate from gFillMutex, so running the hook does not hold up a thread that only checks or
// performs the fill.
std::mutex gHookMutex;

// Cuts the text to the array and always terminates it: an array of 16 takes 15 units of a 20-unit
// string.
template <size_t N>
void copyWide(qsChar (&dest)[N], const std::u16string& src) {
  size_t n = src.size() < N - 1 ? src.size() : N - 1;
  for (size_t i = 0; i < n; ++i) dest[i] = src[i];
  dest[n] = 0;
}

// Called with gFillMutex held. The memset supplies the default for each field that is not set
// further down, such as the domain controller group on other machines.
void fill(psSysInfo* s) {
  int argc = s->argc;
  char** argv = s->argv;
  uint8_t privileges = s->privileges;
  std::memset(s, 0, sizeof *s);
  s->argc = argc;  // psSetArgs / psInitSysInfo may have run first
  s->argv = argv;
  s->privileges = privileges;
  s->processorType = psGetProcessorType();
  copyWide(s->szComputerName, host::computerName());
  copyWide(s->szUserName, host::userName());
  qsChar* sid = nullptr;
  // On failure the SID text stays empty and the fill goes on. On success the string belongs to
  // this function and is freed once copied.
  if (psGetUserSidText(&sid) == 0 && sid) {
    copyWide(s->szUserSid, std::u16string(sid));
    memFree(sid, MEM_SRC_FILE, __LINE__);
  }
  s->isSystemSupported = 1;
  s->bRunningAsAdministrator = host::isAdministrator();
  s->bRunningAsLocalSystemAcct = host::isLocalSystem();
  s->bRunningWinNT = psRunningWinNT();
  s->bRunningWin2000 = psRunningWin2000();
  s->bRunningWin2002 = psRunningWin2002();
  s->bRunningDotNET = psRunningDotNET();
  // Must precede the lines that read it back: the VSS and WinPE fields here and isADDSRunning
  // below.
  s->bRunningVista = psRunningVista();
  s->bRunningVistaWorkstation = psRunningVistaWorkstation();
  s->bSupportVssAsr = s->bRunningVista;
  s->bRunningWinPEMode = s->bRunningVista ? psRunningWinPE() : 0;
  s->wProductType = psGetProductType();
  // Type 2 is a domain controller.
  if (s->wProductType == 2) {
    s->isDomainController = 1;
    s->bSupportTombstoneReanimation = 1;
    s->bSupportIADRestore = psRunningVistaDomainController();
    s->bReadOnlyDC = isDomainControllerReadOnly();
    // The service state is asked for only on a server from Vista on; an older domain controller is
    // reported as running.
    s->isADDSRunning = (s->bRunningVista && !s->bRunningVistaWorkstation) ? isNtdsOnline() : 1;
  }
  std::u16string sys = host::systemDirectory();
  copyWide(s->szSystemDir, sys);
  copyWide(s->szSfpCatRootDir, sys + u"\\CatRoot");
  copyWide(s->szDllCacheDir, sys + u"\\DllCache");
  if (psIsWin2000OrLater()) s->wSuiteMask = psGetSuiteMask();
  psGetOsVersion(&s->wMajor, &s->wMinor);
  char level[16];
  // The minor number gets two digits: 6 and 1 become "6.01", 10 and 0 become "10.00".
  std::snprintf(level, sizeof level, "%d.%02d", s->wMajor, s->wMinor);
  copyWide(s->osLevel, host::toUtf16(level));
  s->guidStatus = psGetMachineGuid(s->guid);
  s->wServicePackMajor = psGetServicePackMajor();
  s->wServicePackMinor = psGetServicePackMinor();
  psGetServicePackText(s->szServicePack);
  s->bServerServiceRunning = 0;  // no "lanmanserver" service here
}

const char* yesNo(bool b) { return b ? "yes" : "no"; }
const char* trueFalse(int b) { return b ? "true" : "false"; }

// Fills the label up to column - 1 so that the value starts at that column, counted from 1:
// "wMajor:" with column 34 gets 26 blanks. A label that is already longer is left whole.
std::string padded(const char* label, size_t column) {
  std::string s = label;
  if (s.size() < column - 1) s.resize(column - 1, ' ');
  return s;
}

}  // namespace

void psSetSysInfoOptionsHook(psSysInfoOptionsHook hook) { gOptionsHook.store(hook); }
psSysInfoOptionsHook psSysInfoOptionsHookInForce() { return gOptionsHook.load(); }

// Keeps the pointer, not a copy, so argv must outlive the record. No lock is taken, so it belongs
// in start-up, before other threads use the record.
void psSetArgs(int argc, char** argv) {
  gInfo.argc = argc;
  gInfo.argv = argv;
}

psSysInfo* psGetSysInfo() {
  // Once the record is filled, callers pass without the fill lock. This acquire pairs with the
  // release store below, so a thread that sees true also sees the filled fields.
  if (!gFilled.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(gFillMutex);
    // Tested again because another thread may have finished the fill while this one waited for the
    // lock.
    if (!gFilled.load(std::memory_order_relaxed)) {
      fill(&gInfo);
      gFilled.store(true, std::memory_order_release);
    }
  }
  // Loaded once into a local, so a hook removed meanwhile cannot turn null between the test and
  // the call.
  if (psSysInfoOptionsHook hook = gOptionsHook.load()) {
    // One refresh at a time: threads call this concurrently.
    std::lock_guard<std::mutex> lock(gHookMutex);
    // The hook must not call psGetSysInfo itself: gHookMutex is held here and is not recursive.
    hook(&gInfo);
  }
  // While tracing is off gDumped stays false, so the dump comes later, when tracing is on. The
  // exchange lets just one of several threads write it.
  if (!gDumped.load() && TR_GENERAL && trIsActive() && !gDumped.exchange(true)) psDumpSysInfo();
  return &gInfo;
}

// Unlike the fill, this also drops the arguments and privileges. Pointers handed out earlier stay
// valid but show zeros until the next psGetSysInfo fills the record again.
void psResetSysInfo() {
  std::lock_guard<std::mutex> lock(gFillMutex);
  std::memset(&gInfo, 0, sizeof gInfo);
  gFilled.store(false);
  gDumped.store(false);
}

// The existence of the MiniNT key is the whole test; its contents are not read.
int psRunningWinPE() {
  return host::registry().openKey(host::RegHive::LocalMachine, u"System\\CurrentControlSet\\Control\\MiniNT",
                                  false) == 0;
}

int psInitSysInfo(int argc, char** argv, int hasOptionBlock, int* initFailed) {
  // Uses the record directly, because psGetSysInfo would start the full fill.
  psSysInfo* s = &gInfo;
  if (s->argc == 0 && s->argv == nullptr) {
    if (hasOptionBlock) {
      s->argc = argc;
      s->argv = argv;
    }
    if (psRunningWinNT()) {
      struct {
        host::Privilege p;
        uint8_t bit;
      } const order[] = {{host::Privilege::kSecurity, PS_PRIV_SECURITY},
                         {host::Privilege::kBackup, PS_PRIV_BACKUP},
                         {host::Privilege::kRestore, PS_PRIV_RESTORE},
                         {host::Privilege::kDebug, PS_PRIV_DEBUG}};
      for (const auto& o : order) {
        // Bits are only added, so repeating the loop while the arguments are still unset does no
        // harm.
        if (host::privilegeHeld(o.p)) s->privileges |= o.bit;
      }
    }
  }
  // From Vista on, both backup and restore are required; one missing is enough to fail. The
  // security and debug privileges are recorded but not demanded.
  if (psRunningVista() && ((s->privileges & PS_PRIV_BACKUP) == 0 || (s->privileges & PS_PRIV_RESTORE) == 0)) {
    nlprintf(MSG_PRIVILEGE_MISSING);
    if (initFailed) *initFailed = 1;
    return -1;
  }
  if (psRunningVista() && psRunningWinPE()) TF_LOCALQCR.set = 1;
  return 0;
}

void psFormatSysInfo(const psSysInfo& s, std::vector<std::string>* lines) {
  lines->clear();
  auto add = [lines](std::string text) { lines->push_back(std::move(text)); };
  // Plain values line up at column 34, the yes/no lines of sub at column 40, which leaves room for
  // the longer indented names.
  auto val = [&](const char* label, const std::string& value) { add(padded(label, 34) + value); };
  auto sub = [&](const char* label, bool on) { add(padded(label, 40) + yesNo(on)); };
  auto num = [](const char* fmt, unsigned v) {
    char b[32];
    std::snprintf(b, sizeof b, fmt, v);
    return std::string(b);
  };
  const std::string dashes(80, '-');
  add("GLOBAL SYSTEM INFORMATION");
  add(dashes);
  const char* proc = s.processorType == 1 ? "Intel 32" : s.processorType == 2 ? "AMD 64"
                     : s.processorType == 3 ? "Itanium 64" : "unknown";
  val("processorType:", proc);
  val("szComputerName:", host::toUtf8(s.szComputerName));
  val("szUserName:", host::toUtf8(s.szUserName));
  val("szUserSid:", host::toUtf8(s.szUserSid));
  add("");
  val("bRunningAsAdministrator:", trueFalse(s.bRunningAsAdministrator));
  val("bRunningAsService:", trueFalse(s.bRunningAsService));
  val("bRunningAsLocalSystemAcct:", trueFalse(s.bRunningAsLocalSystemAcct));
  val("bRunningWinPEMode:", trueFalse(s.bRunningWinPEMode));
  add("");
  val("bRunningWinNT:", trueFalse(s.bRunningWinNT));
  val("bRunningWin2000:", trueFalse(s.bRunningWin2000));
  val("bRunningWin2002:", trueFalse(s.bRunningWin2002));
  val("bRunningDotNET:", trueFalse(s.bRunningDotNET));
  val("bRunningVista:", trueFalse(s.bRunningVista));
  val("bSupportVssAsr:", trueFalse(s.bSupportVssAsr));
  val("isDomainController:", trueFalse(s.isDomainController));
  // Printed only where the fill has set them; elsewhere their zeros would read as real answers.
  if (s.isDomainController) {
    val("isADDSRunning:", trueFalse(s.isADDSRunning));
    val("bReadOnlyDC:", trueFalse(s.bReadOnlyDC));
  }
  val("bSupportTombstoneReanimation:", trueFalse(s.bSupportTombstoneReanimation));
  val("bSupportIADRestore:", trueFalse(s.bSupportIADRestore));
  add("");
  val("wMajor:", num("%u", s.wMajor));
  val("wMinor:", num("%u", s.wMinor));
  add("");
  val("szServicePack:", host::toUtf8(s.szServicePack));
  val("wServicePackMajor:", num("%u", s.wServicePackMajor));
  val("wServicePackMinor:", num("%u", s.wServicePackMinor));
  add("");
  val("osLevel:", host::toUtf8(s.osLevel));
  val("osLevelNumber:", num("%u", static_cast<unsigned>(s.osLevelNumber)));
  add("");
  val("wProductType:", num("0x%04x", s.wProductType));
  add("");
  sub("   VER_NT_WORKSTATION:", s.wProductType == 1);
  sub("   VER_NT_SERVER:", s.wProductType == 3);
  sub("   VER_NT_DOMAIN_CONTROLLER:", s.wProductType == 2);
  add("");
  val("wSuiteMask:", num("0x%04x", s.wSuiteMask));
  add("");
  // The mask is tested bit by bit, so several lines can say yes: 0x0012 marks ENTERPRISE and
  // TERMINAL.
  sub("   VER_SUITE_BACKOFFICE:", s.wSuiteMask & 0x0004);
  sub("   VER_SUITE_BLADE:", s.wSuiteMask & 0x0400);
  sub("   VER_SUITE_DATACENTER:", s.wSuiteMask & 0x0080);
  sub("   VER_SUITE_ENTERPRISE:", s.wSuiteMask & 0x0002);
  sub("   VER_SUITE_PERSONAL:", s.wSuiteMask & 0x0200);
  sub("   VER_SUITE_SMALLBUSINESS:", s.wSuiteMask & 0x0001);
  sub("   VER_SUITE_SMALLBUSINESS_RESTRICTED:", s.wSuiteMask & 0x0020);
  sub("   VER_SUITE_TERMINAL:", s.wSuiteMask & 0x0010);
  add("");
  val("szSystemDir:", host::toUtf8(s.szSystemDir));
  val("szDllCacheDir:", host::toUtf8(s.szDllCacheDir));
  val("szSfpCatRootDir:", host::toUtf8(s.szSfpCatRootDir));
  add("");
  add("privileges mask:                     " + num("0x%02x", s.privileges));
  add("");
  sub("   SE_BACKUP_NAME privilege:", s.privileges & PS_PRIV_BACKUP);
  sub("   SE_RESTORE_NAME privilege:", s.privileges & PS_PRIV_RESTORE);
  sub("   SE_SECURITY_NAME privilege:", s.privileges & PS_PRIV_SECURITY);
  sub("   SE_DEBUG_NAME privilege:", s.privileges & PS_PRIV_DEBUG);
  add("");
  val("isSystemSupported:", trueFalse(s.isSystemSupported));
  val("isAfsSupported:", trueFalse(s.isAfsSupported));
  val("isDfsSupported:", trueFalse(s.isDfsSupported));
  add("");
  // A null locale argument only queries the current setting and changes nothing.
  const char* locale = std::setlocale(LC_ALL, nullptr);
  val("current locale:", locale ? locale : "");
  add("");
  std::string guid;
  for (int i = 0; i < 16; ++i) guid += num("%02x ", s.guid[i]);
  // Each byte added two digits and a blank; removing the last blank leaves 47 characters.
  guid.pop_back();
  val("guid:", guid);
  val("guidStatus:", num("%d", s.guidStatus));
  add("");
  val("argc:", num("%d", static_cast<unsigned>(s.argc)));
  // A count without a vector prints no arguments, and a null entry prints as ''.
  for (int i = 0; i < s.argc && s.argv; ++i) {
    add("argv[" + std::to_string(i) + "]:" + std::string(25, ' ') + "'" + (s.argv[i] ? s.argv[i] : "") + "'");
  }
  add(dashes);
}

void psDumpSysInfo() {
  std::vector<std::string> lines;
  // Reads gInfo directly, since psGetSysInfo is the function that calls this one.
  psFormatSysInfo(gInfo, &lines);
  // The line is passed as an argument, not as the format, so a percent sign in a path or argument
  // prints as it is.
  for (const auto& l : lines) trPrintf("osutl", __LINE__, "%s\n", l.c_str());
}

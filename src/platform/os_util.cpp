/*
 * Carries out operating-system services through the host layer: shell commands, renames queued for
 * the next reboot, code-page conversion and registry lookups. A file replacement is queued as two
 * entries, a removal and a rename, by one of two routes chosen from the system version; one route
 * edits the registry list right here. The conversions work in local buffers and copy to the caller
 * only after the length check, so a failed conversion leaves the caller's text as it was.
 */
#include "platform/os_util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/string/code_pages.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/byte_order.h"
#include "host/error_text.h"
#include "host/process.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

constexpr size_t kMaxMultiByte = 8193;
constexpr size_t kMaxWide = 8192;

std::string narrow(const qsChar* s) { return s ? host::toUtf8(s) : std::string("NULL"); }

}  // namespace

// The status starts at -1, which is what the caller sees unless runShell sets it. Mode 1 without
// an output pointer takes the last branch, which waits but captures nothing.
int psCmdExecute(const char* command, int mode, char** output) {
  if (!command) return -1;
  int status = -1;
  if (mode == 1 && output) {
    *output = nullptr;
    std::string errText;
    uint32_t rc = host::runShell(command, &status, &errText);
    if (rc != 0) {
      TRACE(TR_GENERAL, "psCmdExecute unable to get status for %s\n", command);
      return status;
    }
    // The two extra bytes are terminators: 3 bytes of error text take a 5-byte block with zeros at
    // 3 and 4.
    auto* block = static_cast<char*>(memAlloc(errText.size() + 2, MEM_SRC_FILE, __LINE__));
    if (!block) {
      TRACE(TR_GENERAL, "psCmdExecute malloc failure\n");
      return status;
    }
    std::memcpy(block, errText.data(), errText.size());
    block[errText.size()] = 0;
    block[errText.size() + 1] = 0;
    *output = block;
    return status;
  }
  if (mode == 0) {
    const char* comspec = std::getenv("ComSpec");
    std::string program = comspec ? comspec : "";
    if (program.empty() || host::startProcess({program, "-c", command}) != 0) {
      return PS_CMD_START_FAILED;
    }
    // Zero only says that the interpreter started; the command's own exit status is not reported
    // in this mode.
    return 0;
  }
  host::runShell(command, &status, nullptr);
  return status;
}

qsChar* psGetComputerName(qsChar* dest) {
  if (!dest) return dest;
  std::u16string name = host::computerName();
  // A 20-character name is cut to 15, with the terminator in dest[15].
  size_t n = name.size() < 15 ? name.size() : 15;
  for (size_t i = 0; i < n; ++i) dest[i] = name[i];
  dest[n] = 0;
  return dest;
}

int psIsAdminGroupMember() { return host::isAdministrator() ? 1 : 0; }

void psRebootMachine() {
  TRLOGW(TR_ERROR, u"psRebootMachine(): ExitWindowsEx failed: %d\n",
         static_cast<int>(host::kErrNotSupported));
}

int psForceReboot() { return -1; }

// Checks and converts both names before touching the registry, so a bad name leaves the list as it
// was. Then it reads the whole list, adds one pair and writes it back.
int qelMoveFileExWin2000(const qsChar* existing, const qsChar* newName, uint32_t* err) {
  uint32_t dummy = 0;
  if (!err) err = &dummy;
  *err = 0;
  TRACE(TR_ENTER, "qelMoveFileExWin2000 enter\n");
  if (!existing) {
    *err = host::kErrInvalidParameter;
    return 0;
  }
  qsChar from[UC_LONG_PATH_BUFFER];
  qsChar to[UC_LONG_PATH_BUFFER];
  // Stays empty when newName is null, since the loop skips null names; an empty second string asks
  // for removal instead of a rename.
  to[0] = 0;
  const qsChar* names[2] = {existing, newName};
  qsChar* forms[2] = {from, to};
  for (int i = 0; i < 2; ++i) {
    if (!names[i]) continue;
    size_t len = 0;
    while (names[i][len]) ++len;
    if (len > UC_MAX_PATH) {
      *err = host::kErrFilenameExceedRange;
      return 0;
    }
    if (ucMakeLongPath(names[i], forms[i]) != 0) {
      *err = host::kErrNotEnoughMemory;
      return 0;
    }
    if (forms[i][0] != u'\\' || forms[i][1] != u'\\') {
      TRACE(TR_LOGREPLACEONREBOOT, "qelMoveFileExWin2000: there is not prefix\n");
      *err = host::kErrInvalidParameter;
      return 0;
    }
    forms[i][1] = u'?';
  }
  host::Registry& reg = host::registry();
  // The Session Manager key always exists on a real system.
  uint32_t rc = reg.createKey(host::RegHive::LocalMachine, UC_SESSION_MANAGER_KEY);
  if (rc != 0) {
    TRACE(TR_LOGREPLACEONREBOOT, "qelMoveFileExWin2000: RegOpenPathEx failed with %d\n", static_cast<int>(rc));
    *err = rc;
    return 0;
  }
  host::RegValue value;
  rc = reg.getValue(host::RegHive::LocalMachine, UC_SESSION_MANAGER_KEY, UC_PENDING_RENAMES_VALUE, &value);
  if (rc == host::kErrFileNotFound) {
    // No value yet means nothing is queued, so this pair starts the list.
    value.data.clear();
  } else if (rc != 0) {
    TRACE(TR_LOGREPLACEONREBOOT, "qelMoveFileExWin2000: getRegValue failed with %d\n", static_cast<int>(rc));
    *err = rc;
    return 0;
  }
  std::vector<uint8_t> data = value.data;
  if (data.size() % 2) data.pop_back();
  // Cuts the list's closing null so that the new pair follows the last string. Only one character
  // goes, because the last string may itself be empty: a removal stored as a, 0, 0, 0 must become
  // a, 0, 0.
  if (data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0) data.resize(data.size() - 2);
  auto append = [&data](const qsChar* s) {
    for (; *s; ++s) appendU16LE(&data, *s);
    data.push_back(0);
    data.push_back(0);
  };
  append(from);
  append(to);
  // The closing null of the whole list, in place of the one cut above.
  data.push_back(0);
  data.push_back(0);
  host::RegValue out;
  out.type = host::kRegMultiSz;
  out.data = std::move(data);
  rc = reg.setValue(host::RegHive::LocalMachine, UC_SESSION_MANAGER_KEY, UC_PENDING_RENAMES_VALUE, out);
  if (rc != 0) {
    TRACE(TR_LOGREPLACEONREBOOT, "qelMoveFileExWin2000: RegSetValueExW failed with %d\n", static_cast<int>(rc));
    *err = rc;
    return 0;
  }
  return 1;
}

int psReplaceOnReboot(const qsChar* target, const qsChar* source) {
  std::string t = narrow(target), s = narrow(source);
  TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot(): Replace '%s' -> '%s' at system reboot\n", s.c_str(), t.c_str());
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  uint32_t err = 0;
  if (!psRunningWinNT()) {
    // No "wininit.ini" rename list here: the short names cannot be had.
    TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot(): getting short path name\n");
    return TransWin32RC(host::kErrNotSupported, u"psReplaceOnReboot(): GetShortPathName", 0);
  }
  // Version 5.0, Windows 2000, edits the registry list directly; other NT versions go through
  // uc_MoveFileEx.
  if (major == 5 && minor == 0) {
    // The list is worked through in order, so the removal must be queued before the rename; the
    // other way round, the newly placed file would be deleted.
    if (!qelMoveFileExWin2000(target, nullptr, &err)) {
      TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot(): qelMoveFileExWin2000() failed: %dsrc(%s) dest(NULL)\n",
            static_cast<int>(err), t.c_str());
      return TransWin32RC(err, u"psReplaceOnReboot():qelMoveFileExWin2000", 0);
    }
    if (!qelMoveFileExWin2000(source, target, &err)) {
      TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot(): qelMoveFileExWin2000() failed: %dsrc(%s) dest(%s)\n",
            static_cast<int>(err), s.c_str(), t.c_str());
      return TransWin32RC(err, u"psReplaceOnReboot():qelMoveFileExWin2000", 0);
    }
  } else {
    if (!uc_MoveFileEx(target, nullptr, UC_MOVEFILE_DELAY_UNTIL_REBOOT, &err)) {
      TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot():MoveFileEx() failed: %dsrc(%s) dest(NULL)\n",
            static_cast<int>(err), t.c_str());
      return TransWin32RC(err, u"psReplaceOnReboot(): MoveFileEx", 0);
    }
    if (!uc_MoveFileEx(source, target, UC_MOVEFILE_DELAY_UNTIL_REBOOT, &err)) {
      TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot():MoveFileEx() failed: %dsrc(%s) dest(%s)\n",
            static_cast<int>(err), s.c_str(), t.c_str());
      return TransWin32RC(err, u"psReplaceOnReboot(): MoveFileEx", 0);
    }
  }
  TRACE(TR_LOGREPLACEONREBOOT, "psReplaceOnReboot(): '%s' will be replaced at system reboot\n", t.c_str());
  return 0;
}

namespace {
unsigned effectivePage(unsigned codePage) {
  if (codePage == 0) return psGetAnsiCodePage();
  if (codePage == 1) return psGetOemCodePage();
  return codePage;
}

// The format must take the number first and the wide text second.
void logConversionFailure(const qsChar* format, uint32_t code) {
  std::u16string text = host::win32ErrorText(code);
  trLogPrintfW(__FILE__, __LINE__, TR_ERROR, format, code, text.c_str());
}
}  // namespace

int psWideToMultiByte(unsigned codePage, const qsChar* text, char* dest, int* count) {
  if (count) *count = 0;
  // Tested before dest, so empty text gives 0 even with a null dest. This is also the one case in
  // which a terminator is written.
  if (!text || !*text) {
    if (dest) dest[0] = 0;
    return 0;
  }
  if (!dest) return -1;
  // Larger than the limit on purpose: text somewhat over 8,193 bytes still converts here and is
  // then refused by the count below, before anything reaches dest.
  std::vector<char> buf(4 * kMaxMultiByte + 4);
  long n = WideToCodePage(effectivePage(codePage), text, buf.data(), buf.size());
  uint32_t code = n < 0 ? uint32_t{host::kErrInvalidParameter} : 0u;
  if (code == 0 && static_cast<size_t>(n) > kMaxMultiByte) code = host::kErrInsufficientBuffer;
  if (code != 0) {
    logConversionFailure(u"WideCharToMultiByte returned error = %u, reason: %s\n", code);
    return -1;
  }
  std::memcpy(dest, buf.data(), static_cast<size_t>(n));
  if (count) *count = static_cast<int>(n);
  return static_cast<int>(n);
}

int psMultiByteToWide(unsigned codePage, qsChar* dest, const char* text, int length) {
  if (!dest) return -1;
  if (length <= 0 || !text) {
    dest[0] = 0;
    return 0;
  }
  std::string src(text, static_cast<size_t>(length));
  // Text ends at its first zero byte even when length goes on: length 5 over "ab", zero, "cd"
  // converts 2 bytes.
  if (src.find('\0') != std::string::npos) src.resize(src.find('\0'));
  std::vector<qsChar> buf(src.size() + 2);
  long n = CodePageToWide(effectivePage(codePage), src.c_str(), buf.data(), buf.size());
  uint32_t code = n < 0 ? uint32_t{host::kErrInvalidParameter} : 0u;
  if (code == 0 && static_cast<size_t>(n) > kMaxWide) code = host::kErrInsufficientBuffer;
  if (code != 0) {
    logConversionFailure(u"MultiByteToWideChar returned error = %u, reason: %s\n", code);
    return -1;
  }
  std::memcpy(dest, buf.data(), static_cast<size_t>(n) * sizeof(qsChar));
  // n can be as much as 8,192, hence the room for 8,193 characters in dest.
  dest[n] = 0;
  return static_cast<int>(n);
}

int psCheckUtf8NameLength(const qsChar* name) {
  if (!name) return 0;
  long bytes = qstr::WideToMb(nullptr, name, 0);
  // 247 bytes plus 8 is 255 and passes; 248 gives 256 and fails. A name that cannot be converted
  // is not reported as too long.
  if (bytes < 0 || bytes + 8 <= 255) return 0;
  return PS_NAME_TOO_LONG_UTF8;
}

int psGetInstallPath(int kind, qsChar* dest, size_t size) {
  if (!dest || size == 0) return 0;
  // Emptied first, so each later return of 0 leaves an empty string.
  dest[0] = 0;
  std::u16string path;
  if (kind == 1) {
    if (host::regGetString(host::RegHive::LocalMachine, u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\BackupClient",
                           u"Path", &path) != 0) {
      return 0;
    }
    if (!path.empty() && path.back() != u'\\') path += u'\\';
  } else if (kind == 0) {
    if (host::regGetString(host::RegHive::LocalMachine, u"SOFTWARE\\OZI\\QELM\\CurrentVersion\\Odbc", u"Path",
                           &path) != 0) {
      return 0;
    }
    // Must come before back(), which needs a non-empty string, and before "odbc" is added, which
    // would hide the missing path from the check below.
    if (path.empty()) return 0;
    if (path.back() != u'\\') path += u'\\';
    path += u"odbc";
  } else {
    return 0;
  }
  // The terminator counts too: a path of 10 characters needs a size of at least 11.
  if (path.empty() || path.size() + 1 > size) return 0;
  for (size_t i = 0; i < path.size(); ++i) dest[i] = path[i];
  dest[path.size()] = 0;
  return 1;
}

int psIsProcessRunning(uint32_t pid) { return host::processRunning(pid) ? 1 : 0; }

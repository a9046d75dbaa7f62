/*
 * Empties and rebuilds a staging directory, then saves event logs into it as files.
 * BackupEventLogSysObj drives the run: NTmkEventLogDirPath comes first because it deletes whatever
 * the directory held, and then either the logs listed in the registry or a fixed set of three is
 * worked through. For a log from the registry, makeEventLogFileName gives the base name,
 * uniqueName settles clashes and backupEventLogFile writes the copy. A log that fails is reported
 * and the loop goes on, whereas a failure to prepare the directory or to list the logs ends the
 * run.
 */
#include "sysstate/objects/event_log_backup.h"

#include <set>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/dir_path.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/event_log_files.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/system_drive.h"

namespace {

// NTmkEventLogDirPath overwrites the drive letter, so only the colon and the path after it matter
// here.
constexpr const qsChar* kStagingRoot = u"x:\\qelm.sys";
constexpr const qsChar* kEventLogRoot = u"\\EventLog";

std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

// The result serves as a key for comparing names; the file keeps the spelling it had.
std::u16string folded(const std::u16string& s) {
  std::u16string out = s;
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<qsChar>(c + 32);
  }
  return out;
}

void reportFailure(const std::u16string& what) {
  const std::string text = "Backup of the event log '" + utf8(what) + "' failed.";
  trNlLogPrintf(__FILE__, __LINE__, TR_EVENTLOG, MSG_FUNCTION_FAILED, "backupEventLogFile", text.c_str(),
                static_cast<int>(RC_EVENTLOG_NOT_SAVED), __FILE__, __LINE__);
}

// The name in the staging directory for base: base itself, or, when a log
// of this run took it, "<stem>(<n>)<ext>" with the first free n.
std::u16string uniqueName(const std::u16string& base, std::set<std::u16string>* used) {
  std::u16string name = base;
  // A name whose only dot comes first has no extension here: a second ".evt" becomes ".evt(2)".
  const size_t dot = base.find_last_of(u'.');
  const std::u16string stem = dot == std::u16string::npos || dot == 0 ? base : base.substr(0, dot);
  const std::u16string ext = dot == std::u16string::npos || dot == 0 ? u"" : base.substr(dot);
  // With "App.evt" taken, "APP.EVT" becomes "APP(2).EVT". The name made is recorded too, so a
  // later log really called "App(2).evt" gets "App(2)(2).evt".
  for (unsigned n = 2; used->count(folded(name)) != 0; ++n) {
    name = stem + u"(" + host::toUtf16(std::to_string(n)) + u")" + ext;
  }
  used->insert(folded(name));
  return name;
}

}  // namespace

int NTmkEventLogDirPath(const qsChar* sysRoot, const qsChar* logRoot, std::u16string* path) {
  if (sysRoot == nullptr || logRoot == nullptr || path == nullptr) return RC_INVALID_PARM;
  std::u16string dir = std::u16string(sysRoot) + logRoot;
  // The letter is replaced by position, so the joined text must have its colon second and
  // something after it.
  if (dir.size() < 3 || dir[1] != u':') return RC_INVALID_PARM;
  dir[0] = psGetSystemDrive();
  *path = dir;
  // Copies left by an earlier run must go, or they would be backed up along with the new ones.
  int rc = psFileRemoveDirTree(dir.c_str());
  if (rc != RC_OK) {
    TRACEW(TR_EVENTLOG, u"NTmkEventLogDirPath(): removing '%s': rc = %d\n", dir.c_str(), rc);
    return rc;
  }
  // On drive C, "C:\qelm.sys\EventLog" is split into "C:" and "\qelm.sys\EventLog"; the last part
  // of the spec stays empty because the whole path is a directory.
  const std::u16string fs = dir.substr(0, 2);
  const std::u16string hl = dir.substr(2);
  fileSpec* spec = fmNewFileSpec(fs.c_str(), hl.c_str(), u"");
  if (spec == nullptr) return RC_NO_MEMORY;
  std::vector<qsChar> errorPath(FIO_MKDIR_PATH_MAX + 1, 0);
  rc = fioMkDirPath(spec, errorPath.data());
  fmDeleteFileSpec(spec);
  if (rc != RC_OK) TRACEW(TR_EVENTLOG, u"NTmkEventLogDirPath(): making '%s': rc = %d\n", dir.c_str(), rc);
  return rc;
}

int makeEventLogFileName(const std::u16string& logName, std::u16string* name) {
  const std::u16string key = std::u16string(EVENTLOG_KEY) + u"\\" + logName;
  // Opening the key first keeps two cases apart: a key that cannot be opened is an error, while a
  // missing "File" value gets its own code, which the caller treats as a log to skip.
  if (host::registry().openKey(host::RegHive::LocalMachine, key, false) != host::kErrSuccess) {
    return RC_SYSTEM_ERROR;
  }
  host::RegValue value;
  const uint32_t rc = host::registry().getValue(host::RegHive::LocalMachine, key, u"File", &value);
  if (rc == host::kErrFileNotFound) return RC_FILE_NOT_FOUND;
  if (rc != host::kErrSuccess) return RC_SYSTEM_ERROR;
  if (value.type != host::kRegSz && value.type != host::kRegExpandSz) return RC_SYSTEM_ERROR;
  std::u16string file = host::regDecodeString(value);
  // The base name stays inside the staging directory: "/" separates names
  // in this system's paths as "\" does.
  const size_t cut = file.find_last_of(u"\\/");
  // "%SystemRoot%\System32\Config\App.evt" gives "App.evt"; a value without a separator is kept
  // whole.
  if (cut != std::u16string::npos) file.erase(0, cut + 1);
  // A value ending in a separator leaves an empty name, and "." or ".." would name a directory
  // instead of a file.
  if (file.empty() || file == u"." || file == u"..") return RC_SYSTEM_ERROR;
  *name = file;
  return RC_OK;
}

uint32_t backupEventLogFile(const std::u16string& file, const std::u16string& logName) {
  std::string linux;
  if (uint32_t rc = host::clientPathToLinux(file, &linux)) return rc;
  struct stat st;
  // lstat does not follow a symbolic link, so a link left under this name is itself found and
  // removed. Finding nothing there is no error.
  uint32_t rc = host::fileSystem().lstat(linux, &st);
  if (rc == host::kErrSuccess) {
    rc = host::fileSystem().remove(linux);
    if (rc != host::kErrSuccess) return rc;
  } else if (rc != host::kErrFileNotFound && rc != host::kErrPathNotFound) {
    return rc;
  }
  rc = host::backupEventLog(logName, linux);
  if (rc == host::kErrPrivilegeNotHeld) {
    TRACEW(TR_EVENTLOG, u"Error processing event log: %s, ERROR_PRIVILEGE_NOT_HELD.\n", logName.c_str());
  }
  return rc;
}

int BackupEventLogSysObj(uint32_t selection, std::u16string* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  const host::WindowsVersion version = host::windowsVersion();
  if (version.major >= 5) selection = EVENTLOG_ALL;
  std::u16string dir;
  int rc = NTmkEventLogDirPath(kStagingRoot, kEventLogRoot, &dir);
  if (rc != RC_OK) return rc;
  // The separator lets file names be appended directly. The path is handed out before any log is
  // saved, so the caller has the directory even when some logs fail.
  dir += u"\\";
  *path = dir;
  int result = RC_OK;

  // The three single bits add up to this value (0x2000000 + 0x4000000 + 0x8000000 = 0xE000000), so
  // selecting all three also lists the logs from the registry.
  if (selection == EVENTLOG_ALL) {
    std::vector<std::u16string> logs;
    if (host::registry().listSubkeys(host::RegHive::LocalMachine, EVENTLOG_KEY, &logs) != host::kErrSuccess) {
      TRACE(TR_EVENTLOG, "BackupEventLogSysObj(): the Eventlog key cannot be read\n");
      return RC_SYSTEM_ERROR;
    }
    std::set<std::u16string> used;
    for (const auto& log : logs) {
      std::u16string base;
      rc = makeEventLogFileName(log, &base);
      // A log without a file is no failure and leaves the result as it is.
      if (rc == RC_FILE_NOT_FOUND) {
        TRACEW(TR_EVENTLOG, u"BackupEventLogSysObj(): %s has no log file: skipped\n", log.c_str());
        continue;
      }
      if (rc != RC_OK) {
        reportFailure(log);
        result = RC_EVENTLOG_NOT_SAVED;
        continue;
      }
      // The name stays taken even if saving then fails, so a later log with the same base name
      // gets the next number.
      const std::u16string file = dir + uniqueName(base, &used);
      if (backupEventLogFile(file, log) != host::kErrSuccess) {
        reportFailure(file);
        result = RC_EVENTLOG_NOT_SAVED;
      }
    }
    return result;
  }

  struct Single {
    uint32_t bit;
    const qsChar* name;
  };
  // These names differ from one another and the directory is new, so no check for clashes is
  // needed.
  const Single singles[] = {{EVENTLOG_SYSTEM, u"SYSTEM"},
                            {EVENTLOG_APPLICATION, u"APPLICATION"},
                            {EVENTLOG_SECURITY, u"SECURITY"}};
  std::u16string last;
  for (const auto& s : singles) {
    if ((selection & s.bit) == 0) continue;
    const std::u16string file = dir + s.name + u".evt";
    last = s.name;
    if (backupEventLogFile(file, s.name) != host::kErrSuccess) {
      reportFailure(file);
      result = RC_EVENTLOG_NOT_SAVED;
    }
  }
  // After a failure, or when none of the three bits is set, the directory stays in the path.
  if (result == RC_OK && !last.empty()) *path = dir + last + u".evt";
  return result;
}

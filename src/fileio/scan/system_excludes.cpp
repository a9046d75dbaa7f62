/*
 * Builds the EXCLUDE statements for files that this Windows machine should leave out of a backup,
 * from fixed names, three registry keys and the Windows version. psGetSystemExcludeList runs the
 * steps in order and hands each finished statement to a receiver callback, which then owns the
 * text. ListBuilder is the common path: it allocates the statement, traces it and passes it on.
 * Most steps stop the run at their first error code, while a single unreadable registry value or
 * entry is passed over. fioBuildSystemExcludeList wraps this with a receiver that copies the
 * statements into a vector of strings.
 */
#include "fileio/scan/system_excludes.h"

#include <cstring>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/names/fs_text.h"
#include "host/registry.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "options/opt_fs_services.h"
#include "platform/system_drive.h"

const qsChar* const PS_FILES_NOT_TO_BACKUP_KEY =
    u"SYSTEM\\CurrentControlSet\\Control\\BackupRestore\\FilesNotToBackup";
// A value's name here is a hive's registry path, such as \REGISTRY\MACHINE\SYSTEM, and its data is
// the hive's file under a device path. registryHives filters on the name and takes the file from
// the data.
const qsChar* const PS_HIVE_LIST_KEY = u"System\\CurrentControlSet\\Control\\hivelist";
const qsChar* const PS_NTMS_KEY = u"SYSTEM\\CurrentControlSet\\Control\\NTMS";

namespace {

// The tracked allocator's tag of the statements.
constexpr const char* kTag = "psfssub";
constexpr int kSysObjVssFiles = 14;

// These are complete patterns for any drive and any depth, so they go straight to give() and not
// through psMakeExcludeLine.
const char* const kReservedNames[] = {
    "*:\\...\\lpt1", "*:\\...\\com1", "*:\\...\\lpt2", "*:\\...\\com2", "*:\\...\\lpt3",
    "*:\\...\\com3", "*:\\...\\lpt4", "*:\\...\\com4", "*:\\...\\lpt5", "*:\\...\\com5",
    "*:\\...\\lpt6", "*:\\...\\com6", "*:\\...\\lpt7", "*:\\...\\com7", "*:\\...\\lpt8",
    "*:\\...\\com8", "*:\\...\\lpt9", "*:\\...\\com9", "*:\\...\\con",  "*:\\...\\aux",
    "*:\\...\\prn",  "*:\\...\\nul",  "*:\\...\\clock$",
};

// Copies the text with its terminator into tracked memory, because the receiver releases it with
// memFree. Returns null when there is no memory.
char* allocText(const std::string& text) {
  auto* out = static_cast<char*>(memAlloc(text.size() + 1, kTag, __LINE__));
  if (out != nullptr) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// keyword "pattern"
std::string statementOf(const char* keyword, const std::string& pattern) {
  return std::string(keyword) + " \"" + pattern + "\"";
}

struct ListBuilder {
  psExcludeReceiver* receiver;

  int give(const char* keyword, const std::string& pattern) {
    char* s = allocText(statementOf(keyword, pattern));
    if (s == nullptr) return RC_NO_MEMORY;
    // The trace has to come before take(): the receiver owns the text from then on and may already
    // have freed it on return, as takeIntoVector does.
    TRACE(TR_FILEOPS, "psGetSystemExcludeList: %s\n", s);
    receiver->take(receiver, s);
    return RC_OK;
  }
  int give(const char* keyword, const std::u16string& pattern) {
    return give(keyword, host::toUtf8(pattern));
  }
  // An entry of a Windows list through psMakeExcludeLine; 102 ends the
  // list, another failure is reported and passed.
  int giveEntry(const std::u16string& entry, const std::u16string& key,
                const std::u16string& value) {
    char* s = nullptr;
    int rc = psMakeExcludeLine(entry.c_str(), &s);
    if (rc == RC_NO_MEMORY) return rc;
    if (rc != RC_OK) {
      char text[64];
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(rc));
      report(std::string("HKEY_LOCAL_MACHINE\\") + host::toUtf8(key) + "\\" +
             host::toUtf8(value) + " = '" + host::toUtf8(entry) + "'. RC = " + text);
      // Success is returned so that one malformed entry, for example "temp/s" without a backslash,
      // does not cost the caller the rest of its list.
      return RC_OK;
    }
    TRACE(TR_FILEOPS, "psGetSystemExcludeList: %s\n", s);
    receiver->take(receiver, s);
    return RC_OK;
  }

  // Static, so that listNames can report without a builder. The message text is allocated by
  // nlLogMessage and released here.
  static void report(const std::string& where) {
    char* message = nullptr;
    nlLogMessage(&message, MSG_FS_SYSTEM_EXCLUDE_FAILED, where.c_str());
    TRACE(TR_FILEOPS, "psGetSystemExcludeList: %s\n", where.c_str());
    nlFree(message);
  }
};

bool versionAtLeast(uint16_t wantMajor, uint16_t wantMinor) {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  // The minor number counts only when the majors are equal: 6.0 passes a test for 5.2 although its
  // minor is lower.
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

std::u16string systemDirectory() { return host::systemDirectory(); }

// The system directory's parent ("C:\Windows").
std::u16string windowsDirectory() {
  std::u16string sys = systemDirectory();
  size_t slash = sys.find_last_of(u'\\');
  // A last backslash before index 3 is the one after the drive, as in "C:\Windows" (index 2).
  // Cutting there would leave a bare "C:", so the path is returned whole.
  return slash == std::u16string::npos || slash < 3 ? sys : sys.substr(0, slash);
}

bool containsNoCase(const std::u16string& text, const char16_t* word) {
  return fsText::upper(text).find(fsText::upper(word)) != std::u16string::npos;
}

// The value names of a registry list. 0 with the names (none for a
// missing key, traced with the list's label); 109 for any other failure,
// reported with errorFormat.
int listNames(const std::u16string& key, const char* label, const char* errorFormat,
              std::vector<std::u16string>* names) {
  // errorFormat must hold exactly one %d, which receives the registry error. A failure other than
  // a missing key ends the whole list, since both callers return the code at once.
  host::Registry& reg = host::registry();
  names->clear();
  uint32_t err = reg.openKey(host::RegHive::LocalMachine, key, false);
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
    TRACE(TR_FILEOPS, "psGetSystemExcludeList RegOpenKeyEx(%s)failed with rc = %d. Skipped.\n",
          label, static_cast<int>(err));
    return RC_OK;
  }
  if (err == 0) err = reg.listValues(host::RegHive::LocalMachine, key, names);
  if (err != 0) {
    char text[96];
    std::snprintf(text, sizeof text, errorFormat, static_cast<int>(err));
    ListBuilder::report(text);
    return RC_INVALID_PARM;
  }
  return RC_OK;
}

// Step 4: FilesNotToBackup.
int filesNotToBackup(ListBuilder& out) {
  host::Registry& reg = host::registry();
  const std::u16string key = PS_FILES_NOT_TO_BACKUP_KEY;
  std::vector<std::u16string> names;
  if (int rc = listNames(key, "FilesNotToBackup", "FilesNotToBackup: RegOpenKeyEx = %d", &names)) {
    return rc;
  }
  uint32_t err = 0;
  for (const std::u16string& name : names) {
    TRACEW(TR_FILEOPS, u"psGetSystemExcludeList FilesNotToBackup->Value: '%s'\n", name.c_str());
    host::RegValue value;
    err = reg.getValue(host::RegHive::LocalMachine, key, name, &value);
    if (err != 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(err));
      ListBuilder::report("HKEY_LOCAL_MACHINE\\" + host::toUtf8(key) + "\\" +
                          host::toUtf8(name) + ". RC = " + text);
      // Only lack of memory ends the loop; a value that fails in another way is reported and the
      // next one is tried.
      if (err == host::kErrNotEnoughMemory) return RC_NO_MEMORY;
      continue;
    }
    if (value.type != host::kRegMultiSz) {
      TRACE(TR_FILEOPS, "psGetSystemExcludeList-FilesNotToBackupdata type %u is not supported\n",
            value.type);
      continue;
    }
    const std::vector<std::u16string> entries = host::regDecodeMultiString(value);
    if (entries.empty()) {
      TRACE(TR_FILEOPS,
            "psGetSystemExcludeList-FilesNotToBackup value is zero-length string. Skipped.\n");
      continue;
    }
    for (const std::u16string& entry : entries) {
      TRACEW(TR_FILEOPS, u"psGetSystemExcludeList FilesNotToBackup->value data: '%s'\n",
             entry.c_str());
      if (int rc = out.giveEntry(entry, key, name)) return rc;
    }
  }
  return RC_OK;
}

// Step 5: the registry hives under the Windows directory, and their logs.
int registryHives(ListBuilder& out) {
  host::Registry& reg = host::registry();
  const std::u16string key = PS_HIVE_LIST_KEY;
  const bool dotNet = versionAtLeast(5, 2);
  const std::u16string windows = windowsDirectory();
  // The drive is dropped because the hive list names files by device, not by letter: "C:\Windows"
  // becomes "\WINDOWS", to be searched for in the upper-cased path.
  const std::u16string pattern = fsText::upper(windows.size() > 2 ? windows.substr(2) : windows);
  std::vector<std::u16string> names;
  if (int rc = listNames(key, "HiveList", "RegOpenKeyEx(HiveList) = %d", &names)) return rc;
  for (const std::u16string& name : names) {
    const bool user = containsNoCase(name, u"USER");
    const bool machine = containsNoCase(name, u"MACHINE");
    // User hives are taken on every version, machine hives only before 5.2. A name with neither
    // word is ignored.
    if (!(user || (!dotNet && machine))) continue;
    host::RegValue value;
    if (reg.getValue(host::RegHive::LocalMachine, key, name, &value) != 0) continue;
    const std::u16string path = fsText::upper(host::regDecodeString(value));
    if (path.empty()) continue;
    const size_t at = path.find(pattern);
    if (pattern.empty() || at == std::u16string::npos) continue;
    // What follows the Windows directory is put behind the real one. With "C:\Windows", the data
    // "\Device\HarddiskVolume1\Windows\System32\Config\Default" gives
    // "C:\Windows\SYSTEM32\CONFIG\DEFAULT", and the same with ".log" further down.
    const std::u16string rest = path.substr(at + pattern.size());
    const std::u16string hive = windows + rest;
    if (int rc = out.giveEntry(hive, key, name)) return rc;
    // Before 5.2 the system hive also gets a statement for its ".alt" file. The comparison ignores
    // case because rest was upper-cased above.
    if (!dotNet && fsText::equalNoCase(rest, u"\\system32\\config\\system")) {
      if (int rc = out.giveEntry(hive + u".alt", key, name)) return rc;
    }
    if (int rc = out.giveEntry(hive + u".log", key, name)) return rc;
  }
  return RC_OK;
}

// Step 7: the removable-storage database.
int removableStorage(ListBuilder& out) {
  host::Registry& reg = host::registry();
  std::u16string dir;
  uint32_t err = reg.openKey(host::RegHive::LocalMachine, PS_NTMS_KEY, false);
  if (err != 0) {
    TRACE(TR_FILEOPS,
          "psGetSystemExcludeList RegOpenKeyEx(NtmsData)failed with rc = %d. Skipped.\n",
          static_cast<int>(err));
  } else if (host::regGetString(host::RegHive::LocalMachine, PS_NTMS_KEY, u"NtmsData", &dir) !=
             0) {
    dir.clear();
  }
  // A missing key, an unreadable value and an empty one all end here, with the database looked for
  // under the system directory.
  if (dir.empty()) dir = systemDirectory();
  return out.give("EXCLUDE", dir + u"\\NtmsData\\...\\*");
}

}  // namespace

// Turns one entry into an EXCLUDE statement the caller must free; *statement stays null on
// failure. A trailing "/s" means subdirectories too, so "\..." is put before the last name:
// "\Temp\* /s" becomes "*:\Temp\...\*".
int psMakeExcludeLine(const qsChar* entry, char** statement) {
  *statement = nullptr;
  std::u16string text = fsText::of(entry);
  std::u16string pattern;
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, u"/s") == 0) {
    const size_t slash = text.find_last_of(u'\\');
    if (slash == std::u16string::npos) return RC_INVALID_PARM;
    std::u16string tail = text.substr(slash);
    // Drops three characters, the separator and "/s": "\* /s" shrinks to "\*".
    tail.resize(tail.size() >= 3 ? tail.size() - 3 : 0);
    pattern = text.substr(0, slash) + u"\\..." + tail;
  } else {
    pattern = text;
  }
  // An entry that starts at the root names no drive and is made to match all of them. One with a
  // drive, like the hives from registryHives, is kept as it is.
  if (!pattern.empty() && pattern[0] == u'\\') pattern = u"*:" + pattern;
  *statement = allocText(statementOf("EXCLUDE", host::toUtf8(pattern)));
  return *statement == nullptr ? RC_NO_MEMORY : RC_OK;
}

// On an early return the statements already handed over stay with the receiver, so an error code
// can come with a partly delivered list.
int psGetSystemExcludeList(psExcludeReceiver* receiver) {
  if (receiver == nullptr || receiver->take == nullptr) return RC_INVALID_PARM;
  ListBuilder out{receiver};

  // 1. Reserved device names.
  if (TF_RESERVEDFILENAMESBACKUP.set) {
    for (const char* name : kReservedNames) {
      if (int rc = out.give("EXCLUDE", std::string(name))) return rc;
    }
  }
  // 2. The system-object files of the VSS writers.
  if (versionAtLeast(5, 2)) {
    std::vector<fioSysObjFileEntry> entries;
    int rc = fioListSysObjFiles(kSysObjVssFiles, &entries);
    // A failed scan is only traced; the later steps do not depend on it.
    if (rc != RC_OK) {
      TRACE(TR_FILEOPS, "psGetSystemExcludeList: system-object file scan %d gave rc %d. Skipped.\n",
            kSysObjVssFiles, rc);
    }
    for (const fioSysObjFileEntry& e : entries) {
      if (int r = out.give(e.isDirectory ? "EXCLUDE.DIR" : "EXCLUDE", e.name)) return r;
    }
  }
  // 3. Nothing more before Windows 2000.
  if (!psIsWin2000OrLater()) return RC_NOT_SUPPORTED;
  // 4, 5. The registry's lists.
  if (int rc = filesNotToBackup(out)) return rc;
  if (int rc = registryHives(out)) return rc;
  // 6. The IIS metabase.
  if (!versionAtLeast(5, 2)) {
    for (const char16_t* name : {u"metabase.bin", u"metabase.xml", u"mbschema.xml"}) {
      if (int rc = out.give("EXCLUDE", systemDirectory() + u"\\inetsrv" + u"\\" + name)) return rc;
    }
  }
  // 7. The removable-storage database.
  if (int rc = removableStorage(out)) return rc;
  // 8. The staging directory on the system drive.
  std::u16string staging = u"x:\\qelm.sys";
  // Overwrites the placeholder letter, so system drive C gives "C:\qelm.sys".
  staging[0] = psGetSystemDrive();
  if (int rc = out.give("EXCLUDE.DIR", staging)) return rc;
  // 9. The HSM bookkeeping files.
  for (const char* name : {"\\qelrecon.bin", "\\qelthreshmig.bin"}) {
    // Each name needs two statements, one for EXCLUDE and one for EXCLUDE.ARCHIVE.
    if (int rc = out.give("EXCLUDE", std::string(name))) return rc;
    if (int rc = out.give("EXCLUDE.ARCHIVE", std::string(name))) return rc;
  }
  // 10. The WMI real-time backup directory.
  if (versionAtLeast(6, 0)) {
    if (int rc = out.give("EXCLUDE.DIR", systemDirectory() + u"\\LogFiles\\WMI\\RtBackup")) {
      return rc;
    }
  }
  return RC_OK;
}

namespace {

struct VectorReceiver {
  // Must stay the first member: takeIntoVector casts the base pointer back to the whole struct.
  psExcludeReceiver base;
  std::vector<std::string>* list;
  bool failed;
};

void takeIntoVector(psExcludeReceiver* self, char* statement) {
  auto* r = reinterpret_cast<VectorReceiver*>(self);
  // An exception must not pass through the callback's caller, and the statement has to be freed
  // either way. The failure is therefore only noted here and read at the end.
  try {
    r->list->emplace_back(statement);
  } catch (...) {
    r->failed = true;
  }
  memFree(statement, kTag, __LINE__);
}

}  // namespace

// Appends to the list without clearing it. A failed copy outranks the builder's own code, because
// the builder cannot see that a statement was lost.
int fioBuildSystemExcludeList(std::vector<std::string>* list) {
  if (list == nullptr) return RC_INVALID_PARM;
  VectorReceiver r{{takeIntoVector}, list, false};
  int rc = psGetSystemExcludeList(&r.base);
  return r.failed ? RC_NO_MEMORY : rc;
}

int fioListSysObjFiles(int kind, std::vector<fioSysObjFileEntry>* entries) {
  if (entries == nullptr) return RC_INVALID_PARM;
  entries->clear();
  // Without the system-state layer's scanner the scan starts nothing and
  // lists nothing, as on a machine without the feature.
  void* scan = fioObjScanBegin(kind);
  if (scan == nullptr) return RC_OK;
  // The entry record of these scanners is the system-state layer's; it is
  // not read here yet.
  EndSystemFileScan(scan, kind);
  TRACE(TR_FS, "fioListSysObjFiles(%d): the scanner's entries are not read yet\n", kind);
  return RC_NOT_BUILT;
}

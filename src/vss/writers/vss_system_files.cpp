/*
 * Turns constant tables of base directory, subdirectory and name into vssFileEntry rows, and
 * applies two rules about writer names. The Windows release is read once by
 * vssCurrentWindowsRelease and passed in by the caller, so the row builders look at no machine
 * state and give the same rows for the same release. Rows hold names and patterns only; nothing
 * here touches the disk. The two name functions are separate from the tables and depend on the
 * VSSFILTERWRITER test flag or on the writer name lookups.
 */
#include "vss/writers/vss_system_files.h"

#include <iterator>

#include "common/trace/test_flags.h"
#include "platform/clm_checks.h"
#include "platform/os_version.h"
#include "vss/writers/vss_writer_components.h"

namespace {

enum class SysRowKind { kDirectory, kFile, kAllMatches };

struct SysFileRow {
  // One of the VSS_SYSFILE_ values. It ends up in vssFileEntry::kind, which is therefore the base
  // directory and not the SysRowKind below.
  uint8_t base;
  const char16_t* subdirectory;  // null: none
  const char16_t* name;
  SysRowKind kind;
};

const SysFileRow kMachineKeys[] = {
    {VSS_SYSFILE_SYSTEM_DRIVE, u"programdata\\Microsoft\\Crypto\\RSA\\MachineKeys", u"*", SysRowKind::kDirectory},
    {VSS_SYSFILE_SYSTEM_DIR, nullptr, u"*.C7483456-A289-439d-8115-601632D005A0", SysRowKind::kAllMatches},
};
const SysFileRow kInetsrvConfig = {VSS_SYSFILE_SYSTEM_DIR, u"INETSRV\\config", u"*", SysRowKind::kDirectory};
const SysFileRow kFramework[] = {
    {VSS_SYSFILE_WINDOWS_DIR, u"assembly", u"*", SysRowKind::kDirectory},
    {VSS_SYSFILE_WINDOWS_DIR, u"Microsoft.Net\\Framework", u"*", SysRowKind::kDirectory},
    {VSS_SYSFILE_WINDOWS_DIR, u"Microsoft.Net\\Framework64", u"*", SysRowKind::kDirectory},
};
const SysFileRow kBootFiles[] = {
    {VSS_SYSFILE_SYSTEM_DRIVE, nullptr, u"boot.ini", SysRowKind::kFile},
    {VSS_SYSFILE_SYSTEM_DRIVE, nullptr, u"NTDETECT.COM", SysRowKind::kFile},
    {VSS_SYSFILE_SYSTEM_DRIVE, nullptr, u"ntldr", SysRowKind::kFile},
    {VSS_SYSFILE_SYSTEM_DRIVE, nullptr, u"BOOTSECT.DOS", SysRowKind::kFile},
    {VSS_SYSFILE_SYSTEM_DRIVE, nullptr, u"Ntbootdd.sys", SysRowKind::kFile},
};
const SysFileRow kProtect = {VSS_SYSFILE_SYSTEM_DIR_UNC, u"microsoft\\protect", u"*", SysRowKind::kDirectory};
const SysFileRow kMetabase = {VSS_SYSFILE_SYSTEM_DIR, u"INETSRV", u"metabase.bin", SysRowKind::kFile};
const SysFileRow kServicing[] = {
    {VSS_SYSFILE_WINDOWS_DIR, u"winsxs\\Temp\\PendingDeletes", u"*", SysRowKind::kDirectory},
    {VSS_SYSFILE_WINDOWS_DIR, u"winsxs\\Temp\\PendingRenames", u"*", SysRowKind::kDirectory},
};
// The two rows differ on purpose in kind: the system directory's tasks are taken recursively, the
// Windows directory's only as matches of the pattern.
const SysFileRow kTasks[] = {
    {VSS_SYSFILE_SYSTEM_DIR, u"tasks", u"*", SysRowKind::kDirectory},
    {VSS_SYSFILE_WINDOWS_DIR, u"tasks", u"*", SysRowKind::kAllMatches},
};
const SysFileRow kPerfCounters[] = {
    {VSS_SYSFILE_SYSTEM_DIR, nullptr, u"perf?00?.dat", SysRowKind::kAllMatches},
    {VSS_SYSFILE_SYSTEM_DIR, nullptr, u"perf?00?.bak", SysRowKind::kAllMatches},
    {VSS_SYSFILE_SYSTEM_DIR, nullptr, u"prf?0???.dat", SysRowKind::kAllMatches},
};

// The row kind becomes two flags of which at most one is set: kDirectory gives recursive,
// kAllMatches gives expand, kFile neither. The "boot.ini" row thus yields kind 3, fileSpec
// "boot.ini", both flags 0, and a path left at its default because the subdirectory is null.
vssFileEntry sysFileEntry(const SysFileRow& r) {
  vssFileEntry e;
  e.kind = r.base;
  if (r.subdirectory != nullptr) e.path = r.subdirectory;
  e.fileSpec = r.name;
  e.recursive = r.kind == SysRowKind::kDirectory ? 1 : 0;
  e.expand = r.kind == SysRowKind::kAllMatches ? 1 : 0;
  return e;
}

// N is deduced from the table, so a row can be added to a table without changing a count
// elsewhere.
template <size_t N>
void addSysRows(std::vector<vssFileEntry>* out, const SysFileRow (&rows)[N]) {
  for (const SysFileRow& r : rows) out->push_back(sysFileEntry(r));
}

}  // namespace

vssWindowsRelease vssCurrentWindowsRelease() {
  psGetOsVersion(nullptr, nullptr);
  vssWindowsRelease r;
  r.version6 = psIsOsVersionAbove5() != 0;
  r.workstation = psIsWorkstation() != 0;
  r.servicePack = psGetServicePackMajor();
  return r;
}

// Row counts by release: 7 below version 6 (five boot files, protect, metabase), 3 on a version 6
// server, 8 on a version 6 workstation at service pack 0 and 6 on one with a later service pack.
std::vector<vssFileEntry> vssSystemWriterFileRows(const vssWindowsRelease& release) {
  std::vector<vssFileEntry> out;
  const bool workstation6 = release.version6 && release.workstation;
  if (release.version6) {
    addSysRows(&out, kMachineKeys);
    if (workstation6) {
      if (release.servicePack == 0) out.push_back(sysFileEntry(kInetsrvConfig));
      addSysRows(&out, kFramework);
    }
  } else {
    addSysRows(&out, kBootFiles);
  }
  out.push_back(sysFileEntry(kProtect));
  if (!release.version6 || (workstation6 && release.servicePack == 0))
    out.push_back(sysFileEntry(kMetabase));
  return out;
}

// Below version 6 the result is empty, which callers take as nothing to add and not as an error.
std::vector<vssFileEntry> vssServicingFileRows(const vssWindowsRelease& release) {
  std::vector<vssFileEntry> out;
  if (release.version6) addSysRows(&out, kServicing);
  return out;
}

std::vector<vssFileEntry> vssTaskFileRows(const vssWindowsRelease& release) {
  std::vector<vssFileEntry> out;
  if (release.version6) addSysRows(&out, kTasks);
  return out;
}

std::vector<vssFileEntry> vssPerfCounterFileRows() {
  std::vector<vssFileEntry> out;
  addSysRows(&out, kPerfCounters);
  return out;
}

bool vssTestWriterFilterRejects(int usage, const qsChar* writerName) {
  if (!TF_VSSFILTERWRITER.set) return false;
  const int32_t v = TF_VSSFILTERWRITER.value;
  // With v = 1, usage 1 passes and usage 2 is filtered; with v = 4 both are. A usage other than 1
  // or 2 is filtered only by v = 0.
  const bool filtered = v == 0 || (usage == 1 && v != 1) || (usage == 2 && v != 2);
  // The && chain stops at the first mismatch, so a name shorter than three characters is not read
  // past its terminator.
  const bool testWriter = writerName != nullptr && writerName[0] == u'Q' && writerName[1] == u'L' &&
                          writerName[2] == u'N';
  return filtered && !testWriter;
}

std::u16string vssSystemWriterListName(int kind, const std::u16string& writerName) {
  qsChar mapped[64];
  // Any kind other than 1 goes to the service table. The size passed is in characters, not bytes,
  // and mapped is read only when the lookup succeeded.
  const bool found = kind == 1 ? clmGetBootableWriterObjName(mapped, std::size(mapped), writerName.c_str())
                               : clmGetServiceWriterObjName(mapped, std::size(mapped), writerName.c_str());
  return found ? std::u16string(mapped) : changeQLNTestWriterName(writerName);
}

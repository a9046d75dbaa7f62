/*
 * Translates between the names a file space can go by: drive paths, UNC names of x$ shares,
 * universal names of network drives, and the fixed names of system objects and the system state.
 * psGetUncName and psGetNonUncName work in opposite directions, and both ask clusterActive and
 * clusterName which host name stands for this machine. psIsValidLVPath and fsConvertFileSpecDrive
 * build on them to judge or rewrite a complete name. The system-object part maps type bits to
 * names and back through two tables and fills a fileSpec record from them. Nothing is cached here:
 * cluster state, options, the volume table and the registry are asked again on each call.
 */
#include "fileio/names/fs_names.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_services.h"
#include "fileio/names/fs_text.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volume_info.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/os_version.h"

using fsText::lower;
using fsText::of;

namespace {

bool clusterActive() { return fioIsClusterNodeActive() != 0; }

// The map holds one entry per letter counted from A, so 'd' is upper-cased and reads entry 3. The
// range check keeps the index within 0 to 25, and a missing map means that no drive belongs to the
// cluster.
bool clusterDisk(qsChar letter) {
  const FileSubsysState* st = fioGetFsState();
  qsChar up = CharToUpper(letter);
  if (st->clusterDiskMap == nullptr || up < u'A' || up > u'Z') return false;
  return st->clusterDiskMap[up - u'A'] != 0;
}

std::u16string clusterName() { return lower(fioGetClusterName()); }

// Each share is a multi-string value of this key, named like the share; psGetShareLocalPath reads
// it.
const char16_t kSharesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";
const char16_t kPolicyKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";

// A name with its leading delimiter, paired with a type that is a single bit.
struct SysObjName {
  const char16_t* name;
  int32_t type;
};
// Searched by name in psSysObjTypeByName. It has no entry for \ASR or \*, so these two names give
// type 0.
constexpr SysObjName kSysObjNames[] = {
    {u"\\CERTSRV", 0x10000}, {u"\\CLUSTERDB", 256}, {u"\\COMPDB", 0x8000},
    {u"\\EVENTLOG", 0x40000}, {u"\\FRS", 4096},     {u"\\NTDS", 512},
    {u"\\REGISTRY", 0x20000}, {u"\\RSM", 128},      {u"\\SYSFILES", 0x4000},
    {u"\\SYSVOL", 8192},      {u"\\WMI", 0x200000},
};
// Searched by type in psSetSysObjLl, and also the list of types psSetGroupLeader accepts. The cast
// on the last entry is needed because 0x80000000 does not fit a positive int32_t and would be
// refused as narrowing inside braces.
constexpr SysObjName kSysObjLl[] = {
    {u"\\RSM", 128},         {u"\\CLUSTERDB", 256},  {u"\\NTDS", 512},
    {u"\\ASR", 2048},        {u"\\FRS", 4096},       {u"\\SYSVOL", 8192},
    {u"\\SYSFILES", 0x4000}, {u"\\COMPDB", 0x8000},  {u"\\CERTSRV", 0x10000},
    {u"\\REGISTRY", 0x20000}, {u"\\EVENTLOG", 0x40000}, {u"\\WMI", 0x200000},
    {u"\\*", static_cast<int32_t>(0x80000000u)},
};

}  // namespace

void psLowerComputerName(qsChar out[16]) { fsText::copyOut(out, 16, fsText::computer()); }

// Sorts the input into drive path, UNC path or neither, builds the name in result, and writes it
// only once its length is known to fit. Some refusals of a UNC path still copy the input to out,
// so the return code, not an empty out, tells whether the translation worked.
int psGetUncName(qsChar* out, const qsChar* path) {
  if (out != nullptr) out[0] = 0;
  if (out == nullptr || path == nullptr || path[0] == 0) return RC_INVALID_PARM;
  std::u16string p(path);
  TRACEW(TR_FS, u"psGetUncName(): Enter with path '%s'\n", path);
  std::u16string result;
  if (fsText::isDrivePath(p)) {
    std::u16string host;
    const bool disksOnly = fioGetClusterDisksOnly() != 0;
    // With the disks-only setting the cluster name is used just for drives in the cluster's map;
    // without it, an active cluster lends its name to every drive.
    if ((disksOnly && clusterDisk(p[0])) || (!disksOnly && clusterActive())) {
      host = clusterName();
      TRACEW(TR_FS, u"psGetUncName(): Use cluster name <%s>\n", host.c_str());
    } else if (!fsText::asNodeName().empty()) {
      host = fsText::asNodeName();
      TRACEW(TR_FS, u"psGetUncName(): Use as node name <%s>\n", host.c_str());
    } else {
      host = fsText::computer();
      TRACEW(TR_FS, u"psGetUncName(): Use computer name <%s>\n", host.c_str());
    }
    // "C:" and "C:\" both give \\host\c$, since a path of up to three characters adds nothing.
    // "C:\Dir" appends from behind the colon and gives \\host\c$\Dir: host and letter are lowered,
    // the rest keeps its case.
    result = u"\\\\" + lower(host) + u"\\" + CharToLower(p[0]) + u"$";
    if (p.size() > 3) result += p.substr(2);
  } else if (fsText::isUncPath(p)) {
    // A UNC path needs rewriting only when the cluster name stands for all drives, that is on an
    // active cluster without the disks-only setting.
    if (!clusterActive() || fioGetClusterDisksOnly() != 0) {
      TRACEW(TR_FS, u"psGetUncName(): it is UNC name, return the input '%s'.\n", path);
      result = p;
    } else {
      size_t sep = p.find(u'\\', 2);
      std::u16string server = p.substr(2, sep == std::u16string::npos ? sep : sep - 2);
      // The server must be followed by a delimiter and have 1 to 15 characters; otherwise the
      // input is handed back together with the error.
      if (sep == std::u16string::npos || server.empty() || server.size() > 15) {
        fsText::copyOut(out, PS_UNC_NAME_CHARS, p);
        return RC_INVALID_PARM;
      }
      if (!fsText::equalNoCase(server, fsText::computer())) {
        TRACEW(TR_FS, u"psGetUncName(): UNC name for remote machine '%s', return the input.\n",
               path);
        result = p;
      } else {
        // The search starts at the delimiter behind the server, so a '$' in the server name does
        // not count. In \\host\c$\x the delimiter is at 6 and the '$' at 8, which is sep + 2:
        // exactly one character stands before it.
        size_t dollar = p.find(u'$', sep);
        if (dollar == std::u16string::npos) {
          result = p;
        } else if (dollar == sep + 2) {
          result = u"\\\\" + clusterName() + p.substr(sep);
          TRACEW(TR_FS, u"psGetUncName(): changed path '%s' to cluster path '%s'\n", path,
                 result.c_str());
        } else {
          fsText::copyOut(out, PS_UNC_NAME_CHARS, p);
          return RC_INVALID_PARM;
        }
      }
    }
  } else {
    return RC_INVALID_PARM;
  }
  // The limit leaves room for the terminator. out was cleared on entry and is still empty here.
  if (result.size() > PS_UNC_NAME_CHARS - 1) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_NAME_TOO_LONG, path);
    return 128;
  }
  fsText::copyOut(out, PS_UNC_NAME_CHARS, result);
  TRACEW(TR_FS, u"psGetUncName(): returns UNC name <%s>\n", out);
  return RC_OK;
}

// Cuts the server off an x$ name and reports separately whether that server was this machine. A
// foreign server is therefore no error: the drive form is still written, and the caller must look
// at *sameComputer before using it locally.
int psGetNonUncName(const qsChar* volume, qsChar* out, size_t outBytes, int* isSubdirectory,
                    int* sameComputer) {
  if (volume == nullptr || out == nullptr || isSubdirectory == nullptr ||
      sameComputer == nullptr) {
    return RC_NO_MEMORY;
  }
  *isSubdirectory = 0;
  *sameComputer = 1;
  // The size comes in bytes, while all checks below count characters including the terminator.
  const size_t chars = outBytes / sizeof(qsChar);
  if (chars == 0) return -1;
  out[0] = 0;
  std::u16string v(volume);
  TRACEW(TR_FS, u"psGetNonUncName(): entering vol == %s\n", volume);
  std::u16string result;
  if (fsText::isUncPath(v)) {
    size_t sep = v.find(u'\\', 2);
    // A name without any '$' passes through unchanged with *sameComputer still 1. psIsValidLVPath
    // notices this case by the missing colon.
    if (v.find(u'$') == std::u16string::npos) {
      result = v;
    } else if (sep == std::u16string::npos) {
      return 163;
    } else {
      std::u16string server = v.substr(2, sep - 2);
      std::u16string self;
      // On an active cluster, x$ paths carry the cluster name, so that is the name to compare the
      // server with.
      if (clusterActive()) {
        TRACEW(TR_FS, u"psGetNonUncName(): <%c> is a cluster disk\n",
               sep + 1 < v.size() ? v[sep + 1] : u'?');
        self = clusterName();
      } else {
        TRACEW(TR_FS, u"psGetNonUncName(): <%c> is NOT a cluster disk\n",
               sep + 1 < v.size() ? v[sep + 1] : u'?');
        self = fsText::computer();
      }
      if (!fsText::equalNoCase(server, self)) *sameComputer = 0;
      // Names built by psGetUncName may carry ASNODENAME as their host, so it counts as this
      // computer too.
      if (!fsText::asNodeName().empty() && fsText::equalNoCase(server, fsText::asNodeName())) {
        *sameComputer = 1;
      }
      size_t dollar = v.find(u'$', sep);
      if (dollar == sep + 2) {
        // \\host\c$\dir becomes "c", ":" and "\dir", joined to c:\dir; the letter keeps its case.
        result = std::u16string(1, v[sep + 1]) + u":" + v.substr(dollar + 1);
      } else {
        result = v;  // a share of another name stays as it is
      }
    }
  } else if (fsText::isDrivePath(v)) {
    result = v;
  } else {
    return -1;
  }
  // Anything longer than two characters has text behind "X:" and sets *isSubdirectory. A UNC text
  // left as it was sets it as well.
  if (result.size() < 2 || result.size() + 1 > chars) return -1;
  *isSubdirectory = result.size() > 2 ? 1 : 0;
  fsText::copyOut(out, chars, result);
  TRACEW(TR_FS, u"psGetNonUncName(): leaving vol = %s, name = %s\n", volume, out);
  return RC_OK;
}

// Swaps the server of another machine's x$ path for this computer's name. The 140 answers mean
// that there was nothing to convert; out is then empty, so the caller has to go on with its own
// input.
int psGetLocalUncName(const qsChar* uncPath, qsChar* out) {
  static const char kFn[] = "psGetLocalUncName";
  if (out != nullptr) out[0] = 0;
  if (uncPath == nullptr || uncPath[0] == 0 || out == nullptr) {
    FS_LOG_FAILURE(kFn, "No input string", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  std::u16string p(uncPath);
  if (!fsText::isUncPath(p)) {
    TRACE(TR_FS, "%s(): not a UNC format.\n", kFn);
    return 140;
  }
  size_t sep = p.find(u'\\', 2);
  if (sep == std::u16string::npos) {
    TRACE(TR_FS, "%s(): no dir delimiter found.\n", kFn);
    return 140;
  }
  // The share is the text between the delimiter behind the server and the next one, or up to the
  // end of the path when there is no further one.
  size_t end = p.find(u'\\', sep + 1);
  std::u16string share = p.substr(sep + 1, end == std::u16string::npos ? end : end - sep - 1);
  if (!fsText::isDriveShare(share)) {
    TRACE(TR_FS, "%s(): not a UNC drive spec.\n", kFn);
    return 140;
  }
  if (fsText::equalNoCase(p.substr(2, sep - 2), fsText::computer())) {
    TRACE(TR_FS, "%s(): already local machine.\n", kFn);
    return 140;
  }
  // Everything is lowered, directories included: \\Other\C$\Dir gives \\thishost\c$\dir.
  std::u16string result = lower(u"\\\\" + fsText::computer() + p.substr(sep));
  if (result.size() + 1 > PS_UNC_NAME_CHARS) return 128;
  fsText::copyOut(out, PS_UNC_NAME_CHARS, result);
  TRACEW(TR_FS, u"%hs(): converted '%s' to '%s'\n", kFn, uncPath, out);
  return RC_OK;
}

// Asks the volume table for the mount source of the drive. Trailing delimiters are removed so that
// callers can append a rest that begins with one; a name made of delimiters alone ends up empty
// and counts as not found.
int GetUniversalName(qsChar* out, qsChar letter, int scope) {
  (void)scope;  // connected and remembered connections are the same mounts here
  if (out != nullptr) out[0] = 0;
  TRACEW(TR_FS, u"GetUniversalName(%c): Entry.\n", letter);
  int type = 0;
  // Only the success of this query matters; the type itself is not used.
  if (!fsText::clientType(&type)) {
    TRACE(TR_FS, "GetUniversalName(): optGetClientType: RC=%d .\n", RC_INVALID_PARM);
    return 0;
  }
  std::u16string unc = host::driveUniversalName(CharToUpper(letter));
  while (!unc.empty() && unc.back() == u'\\') unc.pop_back();
  if (unc.empty() || out == nullptr) {
    TRACE(TR_FS, "GetUniversalName(): Resource name not found.\n");
    return 0;
  }
  fsText::copyOut(out, PS_UNC_NAME_CHARS, lower(unc));
  TRACEW(TR_FS, u"GetUniversalName(): UNC Name for '%c' = '%s' \n", letter, out);
  return 1;
}

// *name is set to null first, so it is null after a failure and owns a text only on success.
int GetDosDevTrueName(const qsChar* driveOrPath, qsChar** name) {
  if (name == nullptr) return RC_INVALID_PARM;
  *name = nullptr;
  std::u16string p = of(driveOrPath);
  if (!fsText::isDrivePath(p) || host::volumes().driveDir(p[0]).empty()) {
    TRACE(TR_FS, "dosDevTrueName(): QueryDosDevice: Win32 RC=%d\n",
          static_cast<int>(host::kErrFileNotFound));
    return RC_SYSTEM_ERROR;
  }
  // No drive here is a substitute or an alias of another device.
  *name = static_cast<qsChar*>(MEM_CALLOC(1, sizeof(qsChar)));
  return *name == nullptr ? RC_NO_MEMORY : RC_OK;
}

// Only the wanted name is lowered; the comparison itself is exact. An entry matches when its
// server equals the lower-case computer name and its share is stored in lower case.
int IsValidSharePath(const qsChar* share, uint32_t* error) {
  if (error != nullptr) *error = 0;
  std::u16string want = lower(of(share));
  const std::u16string self = fsText::computer();
  for (const auto& s : host::volumes().shareList()) {
    if (s.server == self && s.share == want) return 1;
  }
  if (error != nullptr) *error = 2310;  // the share does not exist
  TRACEW(TR_FS, u"IsValidSharePath(): NetShareGetInfo for %s, Win32 RC=%d\n", want.c_str(),
         2310);
  return 0;
}

// The registry value is a list of texts of the form key=value. For "Path=C:\data" the five
// characters of the prefix are cut and C:\data is returned; the first such entry wins.
int psGetShareLocalPath(qsChar* out, const qsChar* share) {
  if (out != nullptr) out[0] = 0;
  if (out == nullptr || share == nullptr) return 0;
  std::vector<std::u16string> texts;
  if (host::regGetMultiString(host::RegHive::LocalMachine, kSharesKey, share, &texts) != 0) {
    return 0;
  }
  for (const auto& t : texts) {
    if (!fsText::startsWithNoCase(t, u"Path=")) continue;
    fsText::copyOut(out, PS_UNC_NAME_CHARS, t.substr(5));
    return 1;
  }
  return 0;
}

int psIsDriveHiddenByPolicy(const fsStatInfo* stats) {
  if (stats == nullptr || !psRunningWin2000()) return 0;
  qsChar letter = CharToUpper(stats->driveLetter);
  if (letter < u'A' || letter > u'Z') return 0;
  uint32_t mask = 0;
  if (host::regGetDword(host::RegHive::CurrentUser, kPolicyKey, u"NoDrives", &mask) != 0) return 0;
  // Bit 0 stands for A, so D is bit 3 and a mask of 8 hides D alone. A policy value that cannot be
  // read hides nothing.
  return (mask >> (letter - u'A')) & 1u ? 1 : 0;
}

// The first two names must match exactly, with case; SystemState may stand anywhere in the name.
int psIsSystemObjectName(const qsChar* fsName) {
  std::u16string n = of(fsName);
  return n == u"SYSTEM OBJECT" || n == u"ASR" || n.find(u"SystemState") != std::u16string::npos
             ? 1
             : 0;
}

int32_t psSysObjTypeByName(const qsChar* objectName) {
  std::u16string n = of(objectName);
  for (const SysObjName& s : kSysObjNames) {
    if (fsText::equalNoCase(n, s.name)) return s.type;
  }
  return 0;
}

// A type missing from the table leaves the record's ll as it was.
void psSetSysObjLl(int32_t type, fileSpec* spec) {
  if (spec == nullptr) return;
  for (const SysObjName& s : kSysObjLl) {
    if (s.type == type) {
      fmSetLl(spec, s.name);
      return;
    }
  }
}

// Fills fs, hl and ll of the record for one system object. The type is checked before anything is
// written, so an answer of 0 leaves the record untouched.
int psSetGroupLeader(fileSpec* spec, int32_t type) {
  bool known = false;
  for (const SysObjName& s : kSysObjLl) known = known || s.type == type;
  if (spec == nullptr || !known) return 0;
  std::u16string hl;
  // 2048 is the type of the \ASR entry, which gets a file space of its own and the option's node
  // name as hl.
  if (type == 2048) {
    fmSetFs(spec, u"ASR");
    hl = u"\\" + fsText::optionNodeName();
  } else {
    fmSetFs(spec, u"SYSTEM OBJECT");
    // The machine name for hl comes from the option in ASR mode, else from the record's server
    // name, else from this computer.
    if (fsText::optionAsrMode()) {
      hl = u"\\" + fsText::optionComputerName();
      TRACEW(TR_FS, u"psSetGroupLeader(): ASR: hl = %s\n", hl.c_str());
    } else if (spec->serverName != nullptr && spec->serverName[0] != 0) {
      hl = u"\\" + std::u16string(spec->serverName);
    } else {
      hl = u"\\" + fsText::computer();
    }
  }
  fmSetHl(spec, fsText::upper(hl).c_str());
  // This must come before the next line, which reads ll back from the record to upper-case it.
  psSetSysObjLl(type, spec);
  fmSetLl(spec, fsText::upper(of(spec->ll)).c_str());
  fmSetSystemObjectType(spec, type);
  spec->bNoResolve = 1;
  return 1;
}

// Builds the name from the node, fixed component names and a label. The label is message text, so
// the resulting name can differ with the message language.
int psGetSystemStateFsName(qsChar* out) {
  if (out != nullptr) out[0] = 0;
  if (out == nullptr) return RC_NO_MEMORY;
  std::u16string node = fsText::optionComputerName();
  if (node.empty()) node = fsText::computer();
  std::u16string label = u"System State";
  // The trailing line end belongs to the message and would otherwise become part of the file-space
  // name. If no text comes back, the English label stays.
  if (TF_NLSSYSTEMSTATE.set) {
    qsChar* text = nullptr;
    nlMessageW(&text, MSG_FS_SYSTEM_STATE_LABEL);
    if (text != nullptr) {
      label = text;
      while (!label.empty() && (label.back() == u'\n' || label.back() == u'\r')) label.pop_back();
      nlFreeW(text);
    }
  }
  std::u16string name;
  int rc = fsBuildVssFsName(node, u"SystemState", u"NULL", label, u"SystemState", &name);
  if (rc != RC_OK) return rc;
  fsText::copyOut(out, PS_UNC_NAME_CHARS, name);
  return RC_OK;
}

// Builds the current system-state name and looks for its part from the first backslash on inside
// the given name, so what stands before that backslash need not agree. The cheap search for
// SystemState comes first and spares most other names the build.
int psIsSystemStateFsName(const qsChar* name) {
  std::u16string n = of(name);
  if (n.find(u"SystemState") == std::u16string::npos) return 0;
  std::u16string full(PS_UNC_NAME_CHARS, u'\0');
  if (psGetSystemStateFsName(full.data()) != RC_OK) return 0;
  // The string was sized as a raw buffer; it is cut at the terminator so that the search below
  // does not include the unused zeros.
  full.resize(std::char_traits<char16_t>::length(full.c_str()));
  size_t first = full.find(u'\\');
  if (first == std::u16string::npos) return 0;
  return n.find(full.substr(first)) != std::u16string::npos ? 1 : 0;
}

// Accepts a record only if its fs turns into a drive form on this machine and that drive or
// mounted directory is of the fixed type. 124 means a malformed or missing volume, 163 an unknown
// drive type, 4158 a volume of an unsuitable kind or place.
int psIsValidLVPath(void* ignored, fileSpec* spec) {
  (void)ignored;
  if (spec == nullptr) return RC_NO_MEMORY;
  std::u16string fs = of(spec->fs), hl = of(spec->hl), ll = of(spec->ll);
  // hl and ll may be empty or repeat fs, ignoring case; anything else names something below the
  // volume.
  if ((!hl.empty() && !fsText::equalNoCase(hl, fs)) || (!ll.empty() && !fsText::equalNoCase(ll, fs))) {
    TRACEW(TR_FS, u"psIsValidLVPath(): invalid hl/ll; fs = %s, hl = %s, ll = %s\n", fs.c_str(),
           hl.c_str(), ll.c_str());
    return 124;
  }
  qsChar local[PS_UNC_NAME_CHARS];
  int isMp = 0, same = 1;
  // The size is passed in bytes, as psGetNonUncName expects. Its own error codes are all turned
  // into 124.
  int rc = psGetNonUncName(spec->fs, local, sizeof local, &isMp, &same);
  if (rc != RC_OK) {
    TRACE(TR_FS, "psIsValidLVPath(): psGetNonUncName returned %d\n", rc);
    return 124;
  }
  TRACEW(TR_FS, u"psIsValidLVPath(): fs = %s, isMP = %hs sameCN = %hs\n", local,
         isMp ? "TRUE" : "FALSE", same ? "TRUE" : "FALSE");
  std::u16string form(local);
  // Without a colon the name is still a UNC text, so it named no x$ share.
  if (form.find(u':') == std::u16string::npos) {
    TRACE(TR_FS, "psIsValidLVPath(): psGetNonUncName() returned name without DRV_DELIMITER\n");
    return 4158;
  }
  if (!same) {
    TRACE(TR_FS, "psIsValidLVPath(): psGetNonUncName() unequal comp names\n");
    return 4158;
  }
  uint32_t type = host::driveTypeOf(form + u"\\");
  switch (type) {
    case host::kDriveFixed:
      return RC_OK;
    case host::kDriveNoRootDir:
      return 124;
    case host::kDriveUnknown:
      return 163;
    default:
      TRACEW(TR_FS, u"psIsValidLVPath():  (%s) uiDriveType = %d, rc = %d\n", local,
             static_cast<int>(type), 4158);
      return 4158;
  }
}

int psIsValidLVPathOf(fileSpec* spec) {
  if (spec == nullptr) return RC_NO_MEMORY;
  return psIsValidLVPath(nullptr, spec);
}

int psAddTempShare(const qsChar* server, int level, const void* shareInfo, uint32_t* paramError) {
  (void)server;
  (void)level;
  (void)shareInfo;
  if (paramError != nullptr) *paramError = host::kErrNotSupported;
  TRACE(TR_FS, "NetShareAdd 'QLN_TMP_SHARE' failed Win32Err %u parameter %u\n",
        static_cast<unsigned>(host::kErrNotSupported), 0u);
  return -1;
}

int psDeleteTempShare(const qsChar* server, const qsChar* shareName, uint32_t* error) {
  (void)server;
  (void)shareName;
  if (error != nullptr) *error = host::kErrNotSupported;
  TRACE(TR_FS, "NetShareDel'' failed. Win32Err %u \n", static_cast<unsigned>(host::kErrNotSupported));
  return -1;
}

int psIsFsCaseInsensitive(const qsChar* fsName) {
  (void)fsName;
  return TF_CASESENSITIVE.set ? 0 : 1;
}

int clearOutReturnZero(int32_t* out) {
  if (out != nullptr) *out = 0;
  return 0;
}

// Works in two directions: an x$ name of this machine's fixed drive becomes X:rest, and a path on
// a network drive becomes its upper-cased universal name. The answer is the length written; 0
// means no conversion, with out untouched, so the caller keeps the original name.
int fsConvertFileSpecDrive(const qsChar* name, qsChar* out, size_t outSize, qsChar dirSep) {
  if (name == nullptr || out == nullptr || outSize == 0) return 0;
  const std::u16string n(name);
  std::u16string converted;
  if (fsText::isUncPath(n)) {
    size_t sep = n.find(u'\\', 2);
    if (sep == std::u16string::npos) return 0;
    size_t end = n.find(u'\\', sep + 1);
    const std::u16string share = n.substr(sep + 1, end == std::u16string::npos ? end : end - sep - 1);
    if (!fsText::isDriveShare(share)) return 0;
    const qsChar letter = CharToUpper(share[0]);
    if (host::driveTypeOf(std::u16string{letter, u':', u'\\'}) != host::kDriveFixed) return 0;
    std::u16string unc(PS_UNC_NAME_CHARS, u'\0');
    const std::u16string drive{letter, u':'};
    // Instead of comparing the server directly, it builds the UNC name this machine would give the
    // drive, which covers the cluster name and ASNODENAME. For \\host\c$\dir, sep is 6 and the
    // first 9 characters, \\host\c$, are compared.
    if (psGetUncName(unc.data(), drive.c_str()) != RC_OK ||
        !fsText::equalNoCase(unc.c_str(), n.substr(0, sep + 3))) {
      return 0;
    }
    converted = drive + (end == std::u16string::npos ? u"" : n.substr(end));
  } else if (fsText::isDrivePath(n) &&
             host::driveTypeOf(std::u16string{n[0], u':', u'\\'}) == host::kDriveRemote) {
    std::u16string unc(PS_UNC_NAME_CHARS, u'\0');
    if (!GetUniversalName(unc.data(), n[0], PS_SCOPE_CONNECTED) &&
        !GetUniversalName(unc.data(), n[0], PS_SCOPE_REMEMBERED)) {
      return 0;
    }
    std::u16string rest = n.substr(2);
    converted = std::u16string(unc.c_str());
    if (rest.empty() || rest[0] != dirSep) converted += dirSep;
    converted = fsText::upper(converted + rest);
  } else {
    return 0;
  }
  // outSize counts characters here, unlike the byte count of psGetNonUncName.
  if (converted.size() + 1 > outSize) return 0;
  fsText::copyOut(out, outSize, converted);
  return static_cast<int>(converted.size());
}

// The parse of a local path into its canonical file-space name, and the
// small name and directory checks used around it.
#include <cstring>
#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/fs_text.h"
#include "fileio/links/dfs.h"
#include "fileio/names/operand_parse.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_state.h"
#include "host/volume_info.h"
#include "host/volume_paths.h"
#include "host/win_error.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"

using fsText::lower;

namespace {

// A null text is stored as an empty string. The field changes only once the copy is complete, so
// on RC_NO_MEMORY it keeps its former value. A replaced text is not freed here; its memory stays
// with the pool.
int setText(fsNameParts* parts, qsChar** field, const qsChar* text) {
  static const qsChar kEmpty[1] = {0};
  if (text == nullptr) text = kEmpty;
  size_t n = std::char_traits<char16_t>::length(text);
  // The extra character is the terminator, which the copy below takes along.
  auto* copy = static_cast<qsChar*>(mpAlloc(parts->memPool, (n + 1) * sizeof(qsChar)));
  if (copy == nullptr) return RC_NO_MEMORY;
  std::memcpy(copy, text, (n + 1) * sizeof(qsChar));
  *field = copy;
  return RC_OK;
}

// The lookup needs the root form of the drive, so C becomes "C:\" with its closing backslash.
uint32_t driveType(qsChar letter) {
  std::u16string root{letter, u':', u'\\'};
  return host::driveTypeOf(root);
}

bool isFixed(qsChar letter) { return driveType(letter) == host::kDriveFixed; }

// The drive types one parse asks for, each looked up once (a look reads
// the mount table and the device's attributes).
class DriveTypes {
 public:
  // Letters are compared exactly, so "c" and "C" take separate slots. Once four slots are filled,
  // a further letter is still answered correctly, but is looked up again on each call. The object
  // lives for one parse, so the next parse sees a changed mapping.
  uint32_t of(qsChar letter) {
    for (int i = 0; i < count_; ++i) {
      if (letters_[i] == letter) return types_[i];
    }
    const uint32_t type = driveType(letter);
    if (count_ < kKept) {
      letters_[count_] = letter;
      types_[count_++] = type;
    }
    return type;
  }

 private:
  static constexpr int kKept = 4;
  qsChar letters_[kKept] = {};
  uint32_t types_[kKept] = {};
  int count_ = 0;
};

// The volume path of the deepest existing directory on the way to path
// (an operand may name what does not exist yet). False when none has one.
bool volumePathOf(std::u16string path, std::u16string* volumePath) {
  // Only the two not-found codes shorten the path; another error ends the search. If "C:\A\B" and
  // its parents are missing, the lookups are "C:\A\B", "C:\A" and "C:\", and then the search gives
  // up.
  while (!path.empty()) {
    uint32_t rc = host::volumePathOf(path, volumePath);
    if (rc == 0) return true;
    if (rc != host::kErrFileNotFound && rc != host::kErrPathNotFound) return false;
    size_t cut = path.find_last_of(u'\\');
    if (cut == std::u16string::npos || cut + 1 >= path.size()) return false;
    // The backslash is kept when the cut reaches a drive root, since "C:" would mean the current
    // directory of the drive and not its root.
    path.resize(cut + 1 == 3 && path[1] == u':' ? cut + 1 : cut);
  }
  return false;
}

// What the parse found, stored into the record at the end.
struct Found {
  // The defaults describe a local name in UNC form without a drive letter. The branches of the
  // parse change only what differs, and an empty server later becomes the computer name.
  std::u16string canonical, rest, server, share;
  qsChar driveLetter = 0;
  int uncForm = 1, local = 1, mountPoint = 0, dfsKind = 0;
};

// "\\server\share..." split at its first two delimiters (lower case).
void splitUnc(const std::u16string& path, std::u16string* server, std::u16string* share,
              size_t* restPos) {
  parseSplitUncName(path.c_str() + 2, server, share, restPos);
  // The split started behind the two leading backslashes, so adding 2 turns its position back into
  // an index of the full path.
  if (restPos != nullptr) *restPos += 2;
}

}  // namespace

int fmSetPartsCanonical(fsNameParts* p, const qsChar* n) { return setText(p, &p->canonicalName, n); }
int fmSetPartsShare(fsNameParts* p, const qsChar* s) { return setText(p, &p->shareName, s); }
int fmSetPartsServer(fsNameParts* p, const qsChar* s) { return setText(p, &p->serverName, s); }
int fmSetPartsDriveLetter(fsNameParts* p, qsChar letter) {
  p->driveLetter = CharToUpper(letter);
  return RC_OK;
}
int fmSetPartsUncForm(fsNameParts* p, int32_t v) {
  p->bUncForm = v;
  return RC_OK;
}
int fmSetPartsLocal(fsNameParts* p, int32_t v) {
  p->bLocalFs = v;
  return RC_OK;
}
int fmSetPartsMountPoint(fsNameParts* p, int32_t v) {
  p->bMountPoint = v;
  return RC_OK;
}
int fmSetPartsDfsKind(fsNameParts* p, int32_t v) {
  p->dfsKind = v;
  return RC_OK;
}
int fmSetPartsNameType(fsNameParts* p, int32_t v) {
  p->nameType = v;
  return RC_OK;
}

// Turns a volume's path into server and share parts and finds where the rest of the path begins.
// Volume "C:\MNT\VOL\" with path "C:\MNT\VOL\a.txt" gives an empty server, share "c$\mnt\vol" if
// the volume folds names, restPos 10 and mount 1. The path has to begin with the volume path,
// because restPos comes from the volume's length alone and the text is not compared.
int psSplitVolumePath(const qsChar* volumePath, const qsChar* path, std::u16string* server,
                      std::u16string* share, size_t* restPos, int* mount,
                      std::u16string* dfsRoot, int* dfsKind) {
  server->clear();
  share->clear();
  dfsRoot->clear();
  *restPos = 0;
  *mount = 0;
  *dfsKind = 0;
  std::u16string vol = fsText::of(volumePath);
  // The closing backslash goes so that the rest of the path keeps its own leading one.
  if (!vol.empty() && vol.back() == u'\\') vol.pop_back();
  if (fsText::isDrivePath(vol)) {
    // The directory a volume is mounted on is a name of the volume that
    // holds it: folded only where that volume folds names (a mount point's
    // path on a native Linux file system is exact, and folded it names
    // nothing).
    const std::u16string dir = vol.substr(2);
    // A plain drive leaves an empty directory here, and the size test then spares the case lookup.
    const bool exact = dir.size() > 1 && fioNameIsCaseSensitive(vol.c_str()) != 0;
    *share = std::u16string(1, CharToLower(vol[0])) + u"$" + (exact ? dir : lower(dir));
  } else if (fsText::isUncPath(vol)) {
    vol = lower(vol);
    size_t sep = vol.find(u'\\', 2);
    *server = vol.substr(2, sep == std::u16string::npos ? sep : sep - 2);
    *share = sep == std::u16string::npos ? u"" : vol.substr(sep + 1);
  }
  std::u16string p = fsText::of(path);
  *restPos = vol.size() < p.size() ? vol.size() : p.size();
  // A share that still holds a backslash names a directory below the share root, which is how a
  // mounted volume is told from a plain "c$".
  if (share->find(u'\\') != std::u16string::npos) *mount = 1;
  // A drive path leaves the server empty and never gets here. An answer of 0 from IsMSDfsRoot is
  // what leads to the DFS resolution. restPos was limited to the length of the path, so the
  // pointer passed on stays inside the string.
  if (!server->empty() && !share->empty() && IsMSDfsRoot(*server, *share) == 0) {
    psResolveDfsPath(restPos, server->c_str(), dfsRoot, share->c_str(), path,
                     p.c_str() + *restPos, dfsKind);
  }
  return RC_OK;
}

// On entry restPos is the end of the share root in path; on return it is the end of the DFS root
// found. dfsKind becomes 1 when the path names the share root itself and 2 when the name was
// searched for below it. The root is returned in lower case.
int psResolveDfsPath(size_t* restPos, const qsChar* server, std::u16string* dfsRoot,
                     const qsChar* share, const qsChar* path, const qsChar* restOfPath,
                     int* dfsKind) {
  const std::u16string root = u"\\\\" + lower(fsText::of(server)) + u"\\" + lower(fsText::of(share));
  std::u16string full = root + lower(fsText::of(restOfPath));
  while (full.size() > root.size() && full.back() == u'\\') full.pop_back();
  const size_t pathChars = fsText::of(path).size();
  const size_t rootAt = *restPos;  // where the share root ends in path
  // Nothing but the share root is left, so the whole path counts as the root and its rest is
  // empty.
  if (full.size() <= root.size() + 1) {
    *dfsRoot = root;
    *restPos = pathChars;
    *dfsKind = 1;
    return RC_OK;
  }
  std::u16string candidate = full;
  // Each answer of 0 drops the last component and asks again; the first other answer keeps the
  // candidate as it is.
  for (;;) {
    fioDfsInfo info;
    if (GetDfsInfo(fsText::of(server), &info, candidate, fsText::of(share)) != 0) break;
    const size_t cut = candidate.rfind(u'\\');
    // A cut before the end of the root would remove the share name, so the candidate never gets
    // shorter than "\\server\share".
    if (cut == std::u16string::npos || cut < root.size()) break;
    candidate.resize(cut);
  }
  *dfsRoot = candidate;
  *restPos = rootAt + (candidate.size() - root.size());
  // With "\\srv\dfs" ending at 9 and the candidate "\\srv\dfs\link" 5 characters longer, the rest
  // begins at 14. The limit keeps a caller's substr within the path.
  if (*restPos > pathChars) *restPos = pathChars;
  *dfsKind = 2;
  TRACEW(TR_FS, u"psResolveDfsPath(): the DFS root of %s is %s\n", full.c_str(), candidate.c_str());
  return RC_OK;
}

// Splits path into the canonical file-space name and the rest below it, and stores the facts found
// in parts. A mounted volume is tried first, then a GlobalRoot volume, a drive path and a UNC
// path; other text becomes the canonical name unchanged. Both buffers must hold FM_CANONICAL_CHARS
// characters. Results collect in a local record and are written at the end, so a name that is too
// long leaves parts untouched.
int psParseFsName(const qsChar* path, qsChar* canonical, qsChar* rest, fsNameParts* parts) {
  DriveTypes types;
  // Cleared before the arguments are checked, so a refused call also leaves empty strings in the
  // buffers it was given.
  if (canonical != nullptr) canonical[0] = 0;
  if (rest != nullptr) rest[0] = 0;
  if (path == nullptr || canonical == nullptr || rest == nullptr || parts == nullptr) {
    return RC_INVALID_PARM;
  }
  const std::u16string p(path);
  const std::u16string computer = fsText::computer();
  const std::u16string asNode = lower(fsText::asNodeName());
  Found f;
  f.canonical = p;
  bool done = false;
  bool globalRoot = false;
  std::u16string volumePath;

  const bool isUnc = fsText::isUncPath(p);
  const bool isDrive = fsText::isDrivePath(p);
  std::u16string uncServer, uncShare;
  size_t uncRest = p.size();
  bool serverLocal = false;
  if (isUnc) {
    splitUnc(p, &uncServer, &uncShare, &uncRest);
    // This machine answers to its computer name, to the cluster name while a cluster node is
    // active, and to the asNode name when one is set.
    serverLocal = uncServer == computer ||
                  (fioIsClusterNodeActive() && uncServer == lower(fioGetClusterName())) ||
                  (!asNode.empty() && uncServer == asNode);
  }
  const bool networkDrive = isDrive && types.of(p[0]) == host::kDriveRemote;

  if (psRunningWin2000()) {
    // The volume that holds the path (through the local form of this
    // machine's drive shares).
    std::u16string lookup = p;
    // A drive share of this machine is looked up by its local path, so that a volume mounted below
    // it is found just as it is for a drive path. If the conversion fails, the path is looked up
    // as written.
    if (isUnc && serverLocal && fsText::isDriveShare(uncShare)) {
      std::unique_ptr<qsChar[]> local(new qsChar[FM_CANONICAL_CHARS]);
      int sub = 0, same = 1;
      if (psGetNonUncName(path, local.get(), FM_CANONICAL_CHARS * sizeof(qsChar), &sub, &same) ==
          RC_OK) {
        lookup = local.get();
      }
    }
    if (!volumePathOf(lookup, &volumePath)) volumePath.clear();
    globalRoot = fsText::startsWithNoCase(volumePath, u"\\\\?\\GlobalRoot");
    // A plain root such as "C:\" has 3 characters and cannot be a mounted directory, so only
    // longer volume paths are split.
    if (volumePath.size() > 3 && !globalRoot) {
      std::u16string server, share, dfsRoot;
      size_t restPos = 0;
      int mount = 0, dfsKind = 0;
      psSplitVolumePath(volumePath.c_str(), lookup.c_str(), &server, &share, &restPos, &mount,
                        &dfsRoot, &dfsKind);
      // Network drives and shares of other machines are left to the branches below, even if their
      // volume path names a directory.
      if (mount && ((isDrive && !networkDrive) || (isUnc && serverLocal &&
                                                   fsText::isDriveShare(uncShare)))) {
        // The asNode name comes first so that the file space is named after that node. A volume
        // path in drive form yields no server, and the computer name is then used.
        std::u16string host = !asNode.empty() ? asNode : (!server.empty() ? server : computer);
        std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
        std::u16string name = u"\\\\" + host + u"\\" + share;
        // If the conversion fails, the name put together here stands.
        if (psGetUncName(unc.get(), name.c_str()) == RC_OK) name = unc.get();
        f.canonical = name;
        // restPos counts characters of lookup, which can be the local form of a UNC path; the same
        // index in p could point elsewhere.
        f.rest = lookup.substr(restPos);
        f.server = host;
        f.share = share;
        f.mountPoint = 1;
        f.dfsKind = dfsKind;
        done = true;
      }
    }
  }

  if (!done && globalRoot) {
    f.canonical = volumePath;
    // Without its closing backslash the volume name has the length at which the rest of p begins,
    // and that rest keeps its leading backslash.
    if (!f.canonical.empty() && f.canonical.back() == u'\\') f.canonical.pop_back();
    f.rest = p.size() > f.canonical.size() ? p.substr(f.canonical.size()) : u"";
    f.uncForm = 0;
  } else if (!done && isDrive) {
    const qsChar letter = CharToUpper(p[0]);
    // Everything behind the colon is the rest: "C:\dir\a" gives "\dir\a", and a bare "C:" gives an
    // empty rest.
    f.rest = p.substr(2);
    f.driveLetter = letter;
    const uint32_t type = types.of(letter);
    if (type == host::kDriveFixed) {
      std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
      std::u16string drive{letter, u':'};
      f.canonical = psGetUncName(unc.get(), drive.c_str()) == RC_OK ? std::u16string(unc.get())
                                                                   : drive;
      f.share = std::u16string{CharToLower(letter), u'$'};
    } else if (type == host::kDriveRemote) {
      std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
      // A connected mapping is preferred, and a remembered one is used only if there is none.
      // Either one gives the canonical name as well as the server and share.
      if (GetUniversalName(unc.get(), letter, PS_SCOPE_CONNECTED) ||
          GetUniversalName(unc.get(), letter, PS_SCOPE_REMEMBERED)) {
        f.canonical = unc.get();
        parseSplitUncName(unc.get() + 2, &f.server, &f.share, nullptr);
      } else {
        // Without a known share the drive can only be named by its letter, so the UNC form is
        // switched off. It still counts as not local.
        f.uncForm = 0;
        f.canonical = std::u16string{letter, u':'};
      }
      f.local = 0;
    } else {
      // Drives that are neither fixed nor remote keep the letter form and stay local.
      f.uncForm = 0;
      f.canonical = std::u16string{letter, u':'};
    }
  } else if (!done && isUnc) {
    std::u16string server = uncServer;
    if (!asNode.empty() && server == asNode && p.find(server) == std::u16string::npos) {
      server = computer;
    }
    f.canonical = u"\\\\" + server + u"\\" + uncShare;
    f.server = server;
    f.share = uncShare;
    f.rest = p.substr(uncRest);
    if (!serverLocal) {
      // A share of another machine that is a DFS root names the DFS root
      // that holds the path.
      std::u16string splitServer, splitShare, dfsRoot;
      size_t restPos = 0;
      int mount = 0, dfsKind = 0;
      const std::u16string shareRoot = u"\\\\" + uncServer + u"\\" + uncShare;
      psSplitVolumePath(shareRoot.c_str(), p.c_str(), &splitServer, &splitShare, &restPos, &mount,
                        &dfsRoot, &dfsKind);
      // The kind stays 0 for an ordinary share, and the server and share split above then stand.
      if (dfsKind != 0) {
        f.canonical = dfsRoot;
        f.rest = p.substr(restPos);
        f.dfsKind = dfsKind;
      }
    }
    const bool drivesShare = fsText::isDriveShare(uncShare);
    if (!serverLocal && !fioIsClusterNodeActive()) {
      if (!asNode.empty() && uncServer == asNode && drivesShare &&
          types.of(uncShare[0]) == host::kDriveFixed) {
        f.driveLetter = CharToUpper(uncShare[0]);
      } else {
        // The registered file spaces that could name a longer part of the
        // path live in the restore engine's correspondence table, which the
        // local parse cannot reach from here: the share stands.
        f.local = 0;
      }
    } else if (fioIsClusterNodeActive()) {
      // On an active cluster node only a drive share of this machine gets a letter, and it stays
      // local unless that drive is itself a network drive. Other shares are marked as not local.
      if (drivesShare && serverLocal) {
        f.driveLetter = CharToUpper(uncShare[0]);
        if (types.of(f.driveLetter) == host::kDriveRemote) f.local = 0;
      } else {
        f.local = 0;
      }
    } else if (drivesShare && !IsValidSharePath(uncShare.c_str(), nullptr) &&
               types.of(uncShare[0]) == host::kDriveFixed) {
      f.driveLetter = CharToUpper(uncShare[0]);
    }
  } else if (!done) {
    // Neither a drive nor a UNC path: kept as written.
    f.uncForm = 0;
  }

  // The comparison leaves room for the terminator. It precedes the copies, so code 128 comes with
  // empty buffers and never with a cut name.
  if (f.canonical.size() >= FM_CANONICAL_CHARS || f.rest.size() >= FM_CANONICAL_CHARS) {
    return 128;
  }
  fsText::copyOut(canonical, FM_CANONICAL_CHARS, f.canonical);
  fsText::copyOut(rest, FM_CANONICAL_CHARS, f.rest);
  int rc = fmSetPartsCanonical(parts, canonical);
  if (rc == RC_OK) rc = fmSetPartsServer(parts, (f.server.empty() ? computer : f.server).c_str());
  // When no share was found, the record's share name is left as it was and is not emptied, so a
  // reused record keeps its former one.
  if (rc == RC_OK && !f.share.empty()) rc = fmSetPartsShare(parts, f.share.c_str());
  if (rc != RC_OK) return rc;
  // These setters only assign and cannot fail, so their results need no test.
  fmSetPartsDriveLetter(parts, f.driveLetter);
  fmSetPartsUncForm(parts, f.uncForm);
  fmSetPartsLocal(parts, f.local);
  fmSetPartsMountPoint(parts, f.mountPoint);
  return fmSetPartsDfsKind(parts, f.dfsKind);
}

// The server buffer must hold 16 characters. "\\alpha\data" gives "alpha", and "\\.\" at the start
// gives the computer name. Paths of 9 characters or fewer and server names longer than 14 are
// refused, with the buffer left empty.
int psGetUncServerName(const qsChar* uncPath, qsChar* server) {
  if (server != nullptr) server[0] = 0;
  std::u16string p = fsText::of(uncPath);
  if (server == nullptr || p.size() <= 9 || p[0] != u'\\' || p[1] != u'\\') {
    return RC_INVALID_PARM;
  }
  if (p[2] == u'.' && (p.size() == 3 || p[3] == u'\\')) {
    fsText::copyOut(server, 16, fsText::computer());
    return RC_OK;
  }
  size_t sep = p.find(u'\\', 2);
  std::u16string name = p.substr(2, sep == std::u16string::npos ? sep : sep - 2);
  if (name.empty() || name.size() > 14) return RC_INVALID_PARM;
  fsText::copyOut(server, 16, name);
  return RC_OK;
}

// Answers 1 when a directory search finds an entry. Other errors are traced but also answer 0, so
// 0 does not prove that the object is absent.
int psObjExists(const qsChar* path) {
  std::u16string p = fsText::of(path);
  TRACEW(TR_FS, u"psObjExists(%s): Entry.\n", p.c_str());
  if (p.empty()) return 0;
  // A search cannot find a drive root itself, so "C:" and "C:\" become "C:\*". A root with nothing
  // in it therefore counts as not existing.
  if (p.size() <= 3) p = std::u16string(1, p[0]) + u":\\*";
  ucFindData data;
  uint32_t err = 0;
  ucHandle h = uc_FindFirstFile(p.c_str(), &data, &err);
  bool found = h != UC_INVALID_HANDLE;
  if (found) {
    uc_FindClose(h);
  } else if (err != host::kErrFileNotFound && err != host::kErrNoMoreFiles) {
    TRLOGW(TR_FS, u"psObjExists(%s): FindFirstFile: Win32 RC=%d .\n", p.c_str(),
           static_cast<int>(err));
  }
  TRACE(TR_FS, "psObjExists(): returning %s .\n", found ? "True" : "False");
  return found ? 1 : 0;
}

int psIsValidFS(const qsChar* root) {
  std::u16string r = fsText::of(root);
  TRACEW(TR_FS, u"psIsValidFS(%s): Entry.\n", r.c_str());
  // Exactly "X:\" with a capital letter is accepted; "c:\" answers 0, so callers fold the case
  // first, as psIsFsLocal does.
  bool ok = r.size() == 3 && r[0] >= u'A' && r[0] <= u'Z' && r[1] == u':' && r[2] == u'\\' &&
            isFixed(r[0]);
  TRACE(TR_FS, "psIsValidFS(): returning %s .\n", ok ? "True" : "False");
  return ok ? 1 : 0;
}

// Tests the drive, not the object: a missing file on a fixed drive still answers 1. Another search
// error, such as a drive that cannot be read, answers 0.
int psIsFsLocal(const qsChar* path) {
  std::u16string p = fsText::upper(fsText::of(path));
  TRACEW(TR_FS, u"psIsFsLocal(%s): Entry.\n", p.c_str());
  bool ok = p.size() >= 3 && psIsValidFS(p.substr(0, 3).c_str());
  if (ok) {
    std::u16string search = p.size() == 3 ? p + u"*.*" : p;
    ucFindData data;
    uint32_t err = 0;
    ucHandle h = uc_FindFirstFile(search.c_str(), &data, &err);
    if (h != UC_INVALID_HANDLE) {
      uc_FindClose(h);
    } else if (err != host::kErrFileNotFound && err != host::kErrNoMoreFiles) {
      TRACE(TR_FS, "psIsFsLocal(): FindFirstFile: Win32 RC=%d .\n", static_cast<int>(err));
      ok = false;
    }
  }
  TRACE(TR_FS, "psIsFsLocal(): returning %s .\n", ok ? "True" : "False");
  return ok ? 1 : 0;
}

// Judges the form of the last component only and does not ask the file system. "PROGRA~1" matches;
// a name with a lower-case letter does not.
int psIsShortName(const qsChar* path) {
  std::u16string p = fsText::of(path);
  size_t slash = p.find_last_of(u'\\');
  std::u16string name = slash == std::u16string::npos ? p : p.substr(slash + 1);
  if (name != fsText::upper(name)) return 0;
  auto match = [&](const char16_t* pattern) {
    return parseMatchPattern(name.c_str(), name.size(), pattern,
                             std::char_traits<char16_t>::length(pattern), u'*', u'?', 0) == 1;
  };
  if (name.size() == 8) return match(u"??????~?") || match(u"???????~") ? 1 : 0;
  // Eight characters, a dot and one to three of extension make 10 to 12 in all. Nine would mean a
  // dot with nothing behind it, which is refused.
  if (name.size() >= 10 && name.size() <= 12) {
    return match(u"??????~?.?*") || match(u"???????~.?*") ? 1 : 0;
  }
  return 0;
}

// Creates the missing directories from the top down and stops at the first failure; those already
// made remain. For "C:\a\b" the loop makes "C:\a" and the last step makes "C:\a\b".
int psMakeDirectory(const qsChar* path) {
  if (path == nullptr) return 0;
  std::u16string p(path);
  TRACEW(TR_FS, u"psMakeDirectory(%s): Entry.\n", path);
  bool ok = true;
  if (uc_qelAccess(path, 0) != 0) {
    size_t start = 0;
    // The search starts behind the root, because "C:" is not a directory that can be created.
    if (fsText::isDrivePath(p)) start = (p.size() > 2 && p[2] == u'\\') ? 3 : 2;
    if (fsText::isUncPath(p)) {
      // The share root exists or nothing can be made below it.
      size_t server = p.find(u'\\', 2);
      size_t share = server == std::u16string::npos ? server : p.find(u'\\', server + 1);
      start = share == std::u16string::npos ? p.size() : share + 1;
    }
    auto create = [&](const std::u16string& dir) {
      uint32_t err = 0;
      // An existing parent is the normal case and counts as success, as does a directory that
      // someone else made in the meantime.
      if (uc_CreateDirectory(dir.c_str(), nullptr, &err) || err == host::kErrAlreadyExists) {
        return true;
      }
      TRLOGW(TR_FS, u"psMakeDirectory(): CreateDirectory(%s): Win32 rc=%d .\n", dir.c_str(),
             static_cast<int>(err));
      return false;
    };
    for (size_t i = p.find(u'\\', start); ok && i != std::u16string::npos;
         i = p.find(u'\\', i + 1)) {
      // A leading backslash would give an empty name, which is passed over.
      if (i > 0) ok = create(p.substr(0, i));
    }
    // A path that ends in a backslash had its last directory made by the loop already.
    if (ok && !p.empty() && p.back() != u'\\') ok = create(p);
  }
  TRACE(TR_FS, "psMakeDirectory(): returning %s .\n", ok ? "True" : "False");
  return ok ? 1 : 0;
}

qsChar psUpperDriveChar(qsChar c) { return CharToUpper(c); }

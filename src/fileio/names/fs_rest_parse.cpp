/*
 * Splits an operand into file-space name, canonical name and the rest behind it, using a caller's
 * table of known file spaces. psParseRestFsName tries the forms in a fixed order: system names,
 * names in braces, then UNC and drive paths, where a match in the table goes before plain
 * splitting. The path branches collect their result in a Found, which finish copies to the
 * caller's buffers and store passes on to the parts record. System and braced names write the
 * three texts only and leave the record alone. The table is loaded on demand, under a flag shared
 * with the caller.
 */
#include "fileio/names/fs_rest_parse.h"

#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/fs_text.h"
#include "fileio/names/operand_parse.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "host/volume_info.h"
#include "platform/os_version.h"

using fsText::lower;

namespace {

// The defaults describe a local UNC name that is neither a mount point nor DFS; each branch sets
// only what differs. An empty server stands for this computer and is filled in by store.
struct Found {
  std::u16string fsName, canonical, rest, server, share;
  qsChar driveLetter = 0;
  int uncForm = 1, local = 1, mountPoint = 0, dfsKind = 0;
};

uint32_t driveType(qsChar letter) { return host::driveTypeOf(std::u16string{letter, u':', u'\\'}); }

// Loads only while the flag is 1 and clears it on success, so the several calls within one parse
// load the table once. A failed load leaves the flag set, and a later call tries again.
int loadTable(psFsTable* table, const qsChar* filter, void* loadArg, int* loadFlag) {
  if (*loadFlag != 1 || table == nullptr || table->load == nullptr) return RC_OK;
  int rc = table->load(table->context, filter, loadArg);
  if (rc == RC_OK) *loadFlag = 0;
  return rc;
}

// *letter is written only on a match; the id and group the table reports are dropped.
bool findInTable(psFsTable* table, const std::u16string& name, std::u16string* stored,
                 qsChar* letter) {
  if (table == nullptr || table->find == nullptr) return false;
  uint32_t id = 0;
  uint8_t group = 0;
  qsChar l = 0;
  bool found = table->find(table->context, name, stored, &id, &group, &l);
  if (found && letter != nullptr) *letter = l;
  return found;
}

// The path must already be in lower case. An empty result means no match or a table without this
// function.
std::u16string longestPrefix(psFsTable* table, const std::u16string& lowerPath) {
  if (table == nullptr || table->longestPrefix == nullptr) return u"";
  return table->longestPrefix(table->context, lowerPath);
}

// The statistics' file-space name of drive X: (the name a removable
// volume's label gives it).
std::u16string driveFsName(qsChar letter) {
  // Every failure falls back to the plain "X:". The name is copied into a string before the spec
  // and the statistics are released.
  std::u16string drive{letter, u':'};
  fileSpec* spec = fmNewFileSpec(drive.c_str(), nullptr, nullptr);
  if (spec == nullptr) return drive;
  std::unique_ptr<fsStatInfo> stats(new fsStatInfo());
  std::u16string name = fioStatFS(spec, stats.get()) == RC_OK ? stats->fsName : drive;
  fmDeleteFileSpec(spec);
  return name;
}

// With ASNODENAME set the record is left as the caller passed it. An empty share is skipped, so a
// share already in the record stays.
void store(fsNameParts* parts, const Found& f, const std::u16string& computer) {
  if (!fsText::asNodeName().empty()) return;
  fmSetPartsServer(parts, (f.server.empty() ? computer : f.server).c_str());
  if (!f.share.empty()) fmSetPartsShare(parts, f.share.c_str());
  fmSetPartsDriveLetter(parts, f.driveLetter);
  fmSetPartsUncForm(parts, f.uncForm);
  fmSetPartsLocal(parts, f.local);
  fmSetPartsMountPoint(parts, f.mountPoint);
  fmSetPartsDfsKind(parts, f.dfsKind);
}

// The caller's fsName buffer must hold PARSE_COMPONENT_CHARS characters, the other two
// FM_CANONICAL_CHARS.
int finish(fsNameParts* parts, const Found& f, const std::u16string& computer, qsChar* fsName,
           qsChar* canonical, qsChar* rest) {
  fsText::copyOut(fsName, PARSE_COMPONENT_CHARS, f.fsName);
  fsText::copyOut(canonical, FM_CANONICAL_CHARS, f.canonical);
  fsText::copyOut(rest, FM_CANONICAL_CHARS, f.rest);
  store(parts, f, computer);
  return RC_OK;
}

}  // namespace

int psParseRestFsName(fsNameParts* parts, void* loadArg, psFsTable* table, const qsChar* filter,
                      const qsChar* operand, qsChar* fsName, qsChar* canonical, qsChar* rest,
                      int* loadFlag) {
  // A null flag is replaced by a local 0: the table is then searched as it is but not loaded.
  int noLoad = 0;
  if (loadFlag == nullptr) loadFlag = &noLoad;
  if (parts == nullptr || fsName == nullptr || canonical == nullptr || rest == nullptr) {
    return RC_INVALID_PARM;
  }
  fsName[0] = canonical[0] = rest[0] = 0;
  const std::u16string computer = fsText::computer();
  std::u16string op = fsText::of(operand);
  Found f;

  if (op == u"SYSTEM OBJECT" || op == u"SystemState" || psIsSystemStateFsName(op.c_str())) {
    f.fsName = f.canonical = op;
    f.rest = u"\\*";
    fsText::copyOut(fsName, PARSE_COMPONENT_CHARS, f.fsName);
    fsText::copyOut(canonical, FM_CANONICAL_CHARS, f.canonical);
    fsText::copyOut(rest, FM_CANONICAL_CHARS, f.rest);
    return RC_OK;
  }

  if (!op.empty() && op[0] == u'{') {
    // The chosen quote mark is removed everywhere, and the text keeps its case: {"My Disk"}\a
    // becomes {My Disk}\a. Without quotes the entire operand is upper-cased, the rest included,
    // unless the brace holds a UNC name.
    if (op.size() > 1 && (op[1] == u'\'' || op[1] == u'"')) {
      const qsChar mark = op[1];
      std::u16string stripped;
      for (qsChar c : op) {
        if (c != mark) stripped += c;
      }
      op = stripped;
    } else if (!(op.size() > 2 && op[1] == u'\\' && op[2] == u'\\')) {
      op = fsText::upper(op);
    }
    // In {VOL}:\DIR the brace closes at 4, so the name is the 3 characters from 1, VOL. The
    // optional colon is skipped and the rest is \DIR.
    size_t close = op.find(u'}');
    if (close == std::u16string::npos) return -1;
    f.fsName = op.substr(1, close - 1);
    size_t after = close + 1;
    if (after < op.size() && op[after] == u':') ++after;
    f.rest = op.substr(after);
    if (int rc = loadTable(table, filter, loadArg, loadFlag)) return rc;
    std::u16string stored;
    // A braced name must be known to the table; the table's stored text becomes the canonical
    // name.
    if (!findInTable(table, f.fsName, &stored, nullptr)) return -1;
    f.canonical = stored;
    fsText::copyOut(fsName, PARSE_COMPONENT_CHARS, f.fsName);
    fsText::copyOut(canonical, FM_CANONICAL_CHARS, f.canonical);
    fsText::copyOut(rest, FM_CANONICAL_CHARS, f.rest);
    return RC_OK;
  }

  const bool isUnc = fsText::isUncPath(op);
  const bool isDrive = fsText::isDrivePath(op);
  if (!isUnc && !isDrive) return -1;

  if (psRunningWin2000()) {
    if (int rc = loadTable(table, filter, loadArg, loadFlag)) return rc;
    std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
    if (int rc = psGetUncName(unc.get(), op.c_str())) return rc;
    const std::u16string lowerUnc = lower(unc.get());
    std::u16string best = longestPrefix(table, lowerUnc);
    // A prefix ending in '$' is just a drive share and is left to the general code below. Any
    // other prefix is taken as the file space itself.
    if (!best.empty() && best.back() != u'$') {
      f.fsName = f.canonical = lower(best);
      // The lowered UNC path only supplies the length of the rest. For C:\Mnt\Dir with the prefix
      // \\host\c$\mnt the rest is \dir, so the last 4 characters of the operand, \Dir, are taken.
      f.rest = lowerUnc.substr(best.size());
      // The operand's own spelling of the rest.
      if (op.size() >= f.rest.size()) f.rest = op.substr(op.size() - f.rest.size());
      if (isUnc) parseSplitUncName(f.fsName.c_str() + 2, &f.server, &f.share, nullptr);
      if (isDrive) f.driveLetter = CharToUpper(op[0]);
      return finish(parts, f, computer, fsName, canonical, rest);
    }
    // A volume mounted on a directory is registered under its own name.
    fsNameParts* local = fmNewFsNameParts(nullptr);
    if (local == nullptr) return RC_NO_MEMORY;
    std::unique_ptr<qsChar[]> localCanonical(new qsChar[FM_CANONICAL_CHARS]);
    std::unique_ptr<qsChar[]> localRest(new qsChar[FM_CANONICAL_CHARS]);
    std::u16string stored;
    // Both conditions are needed: the path lies on a mounted volume, and the table knows that
    // volume by its canonical name. Otherwise parsing goes on below as if nothing was found.
    if (psParseFsName(op.c_str(), localCanonical.get(), localRest.get(), local) == RC_OK &&
        local->bMountPoint && findInTable(table, localCanonical.get(), &stored, nullptr)) {
      // Server and share are copied into strings first, because the record that holds them is
      // freed before finish runs.
      f.fsName = f.canonical = localCanonical.get();
      f.rest = localRest.get();
      f.server = local->serverName;
      f.share = local->shareName;
      f.mountPoint = 1;
      fmDeleteFsNameParts(local);
      return finish(parts, f, computer, fsName, canonical, rest);
    }
    fmDeleteFsNameParts(local);
  }

  if (isUnc) {
    size_t restPos = 0;
    parseSplitUncName(op.c_str() + 2, &f.server, &f.share, &restPos);
    f.fsName = f.canonical = u"\\\\" + f.server + u"\\" + f.share;
    // restPos counts from behind the two leading backslashes, hence the 2 added here.
    f.rest = op.substr(restPos + 2);
    const bool thisMachine = f.server == computer;
    const bool drivesShare = fsText::isDriveShare(f.share);
    if (!thisMachine && !fioIsClusterNodeActive()) {
      f.local = 0;
      if (int rc = loadTable(table, filter, loadArg, loadFlag)) return rc;
      std::u16string stored;
      std::u16string found;
      // The complete operand is looked up before its longest known prefix. If neither is found,
      // the server and share split above stand.
      if (findInTable(table, op, &stored, nullptr)) {
        found = op;
      } else {
        found = longestPrefix(table, lower(op));
      }
      if (!found.empty()) {
        f.fsName = f.canonical = lower(found);
        // Cut by length from the operand rather than from the lowered text, so the rest keeps its
        // spelling.
        f.rest = op.size() > found.size() ? op.substr(found.size()) : u"";
        parseSplitUncName(f.fsName.c_str() + 2, &f.server, &f.share, nullptr);
      }
    } else if (fioIsClusterNodeActive()) {
      if (drivesShare) {
        f.driveLetter = CharToUpper(f.share[0]);
        if (driveType(f.driveLetter) == host::kDriveRemote) f.local = 0;
      }
    } else if (drivesShare && !IsValidSharePath(f.share.c_str(), nullptr) &&
               driveType(f.share[0]) == host::kDriveFixed) {
      // Only a fixed drive's share that the share list does not hold gets its letter here; in the
      // other cases the letter stays 0.
      f.driveLetter = CharToUpper(f.share[0]);
    }
    return finish(parts, f, computer, fsName, canonical, rest);
  }

  // X:rest
  const qsChar letter = CharToUpper(op[0]);
  f.rest = op.substr(2);
  f.driveLetter = letter;
  const uint32_t type = driveType(letter);
  std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
  const std::u16string drive{letter, u':'};
  // Drives of unknown type or without a root are named like fixed ones, so a drive that is absent
  // still gets its \\host\x$ name.
  if (type == host::kDriveFixed || type == host::kDriveUnknown || type == host::kDriveNoRootDir) {
    if (int rc = psGetUncName(unc.get(), drive.c_str())) return rc;
    f.fsName = f.canonical = unc.get();
    f.share = std::u16string{CharToLower(letter), u'$'};
  } else if (type == host::kDriveRemote &&
             (GetUniversalName(unc.get(), letter, PS_SCOPE_CONNECTED) ||
              GetUniversalName(unc.get(), letter, PS_SCOPE_REMEMBERED))) {
    f.local = 0;
    f.fsName = f.canonical = unc.get();
    parseSplitUncName(unc.get() + 2, &f.server, &f.share, nullptr);
  } else {
    // Reached by removable and similar drives, and by a network drive whose universal name was not
    // found; the latter is still marked as not local. The canonical name stays X:, while fsName
    // takes the name the statistics report.
    if (type == host::kDriveRemote) f.local = 0;
    f.uncForm = 0;
    f.canonical = drive;
    f.fsName = driveFsName(letter);
  }
  return finish(parts, f, computer, fsName, canonical, rest);
}

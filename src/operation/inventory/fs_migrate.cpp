// Renames of the server's file spaces whose names changed
// (fs_update.h: fsMigrateName, fsNameMigrateVMP).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_stat.h"
#include "host/utf.h"
#include "operation/inventory/corr_table.h"
#include "operation/inventory/fs_update.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/verbs/cu_event_log.h"
#include "session/verbs/cu_fs_verbs.h"

namespace {

std::string migrateText(const std::u16string& s) { return host::toUtf8(s); }

qsChar upperLetter(qsChar c) { return c >= u'a' && c <= u'z' ? static_cast<qsChar>(c - 32) : c; }

// The node's one file space of the name in one form: 0 with *e,
// RC_NOT_FOUND, 136 for a second reply, or the query's code.
int migrateQueryForm(Sess* sess, const qsChar* name, uint8_t utf8, cuFSQryEntry* e) {
  int rc = cuFSQry(sess, sessGetString(sess, sessAttrId::node), name, utf8);
  if (rc != 0) {
    TRACE(TR_FS, "fsMigrateName(): received error from cuFSQry() RC=%d .\n", rc);
    return rc;
  }
  rc = cuGetFSQryResp(sess, e);
  if (rc == RC_NOT_FOUND || rc == RC_FINISHED) return RC_NOT_FOUND;
  if (rc != 0) {
    TRACE(TR_FS, "fsMigrateName(): received error from cuFSQryResp() RC=%d .\n", rc);
    return rc;
  }
  cuFSQryEntry more;
  if (cuGetFSQryResp(sess, &more) != RC_FINISHED) {
    TRACE(TR_FS, "fsMigrateName(): received more than one response\n");
    return RC_UNEXPECTED_VERB;
  }
  return RC_OK;
}

// Multibyte form, then Unicode form on a Unicode-enabled session.
int migrateQuery(Sess* sess, const qsChar* name, cuFSQryEntry* e, bool* unicode) {
  *unicode = false;
  int rc = migrateQueryForm(sess, name, 0, e);
  if (rc == RC_NOT_FOUND && sessIsUtf8Tagged(sess) != 0) {
    rc = migrateQueryForm(sess, name, 1, e);
    *unicode = rc == RC_OK;
  }
  return rc;
}

// FSUpd of the file space's name: 0 or the verb's code, logged (1053 or
// 1054).
int renameFileSpace(Sess* sess, uint32_t fsID, const std::u16string& from, const std::u16string& to, bool unicode) {
  const int rc = cuFSUpd(sess, fsID, FS_UPD_NAME, to.c_str(), nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                         unicode ? 1 : 0);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_RENAME_FAILED, from.c_str(), to.c_str(), rc);
    return rc;
  }
  trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_RENAMED, from.c_str(), to.c_str());
  return RC_OK;
}

struct Match {
  uint32_t fsID = 0;
  std::u16string name;
  qsDate latest{};
};

// The latest of the three dates of a file space.
qsDate latestOf(ctObject* t, corrEntry* e) {
  qsDate d = t->ctGetBackStartDate(e);
  const qsDate complete = t->ctGetBackCompleteDate(e), image = t->ctGetIncrImageDate(e);
  if (qsDateCompare(&complete, &d) > 0) d = complete;
  if (qsDateCompare(&image, &d) > 0) d = image;
  return d;
}

// The n-th "_save_" name of a file space: after the name, or for the
// system state after its "SystemState" component, so that the saved copy
// no longer reads as the system state.
std::u16string saveName(const std::u16string& name, bool systemState, int n) {
  char number[16];
  std::snprintf(number, sizeof number, "_save_%02d", n);
  const std::u16string tag(number, number + std::char_traits<char>::length(number));
  static const std::u16string kSystemState = u"SystemState";
  const size_t at = systemState ? name.find(kSystemState) : std::u16string::npos;
  if (at == std::u16string::npos) return name + tag;
  const size_t cut = at + kSystemState.size();
  return name.substr(0, cut) + tag + name.substr(cut);
}

// True when the server has no file space of the name (in Unicode form on
// a Unicode-enabled session); *rc the query's code otherwise.
bool nameFree(Sess* sess, const std::u16string& name, int* rc) {
  cuFSQryEntry e{};
  *rc = migrateQueryForm(sess, name.c_str(), sessIsUtf8Tagged(sess) != 0 ? 1 : 0, &e);
  if (*rc == RC_NOT_FOUND) {
    *rc = RC_OK;
    return true;
  }
  if (*rc == RC_OK) TRACE(TR_FS, "fsNameMigrateVMP(): filespace '%s' exists on the server.\n", migrateText(name).c_str());
  else trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_MIGRATE_QUERY_FAILED, name.c_str(), *rc);
  return false;
}

}  // namespace

int fsMigrateName(Sess* sess, fileSpec* spec, const fsStatInfo* info) {
  if (spec == nullptr || info == nullptr) return RC_INVALID_PARM;
  TRACE(TR_FS, "fsNameMigrate(%s): Entry.\n", host::toUtf8(spec->fs != nullptr ? spec->fs : u"").c_str());
  if (info->bNameMigrate == 0 || info->bNewFsName != 0 || info->migrateOldName[0] == 0) return RC_OK;
  const std::u16string oldName = info->migrateOldName;
  const std::u16string newName = spec->fs != nullptr ? spec->fs : u"";
  cuFSQryEntry old{};
  bool oldUnicode = false;
  int rc = migrateQuery(sess, oldName.c_str(), &old, &oldUnicode);
  if (rc == RC_NOT_FOUND) return RC_OK;
  if (rc != RC_OK) return rc;
  // The old file space was another volume's when its drive letter differs.
  const qsChar oldLetter = static_cast<qsChar>(old.infoLength > 7 ? old.info[7] : 0);
  if (oldLetter != 0 && info->driveLetter != 0 && upperLetter(oldLetter) != upperLetter(info->driveLetter)) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_RENAME_OTHER_DRIVE, oldName.c_str(), newName.c_str(), oldLetter,
                  info->driveLetter);
    return RC_OK;
  }
  cuFSQryEntry taken{};
  bool unused = false;
  rc = migrateQuery(sess, newName.c_str(), &taken, &unused);
  if (rc == RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_FS, MSG_FS_RENAME_NAME_TAKEN, oldName.c_str(), newName.c_str());
    return RC_OK;
  }
  if (rc != RC_NOT_FOUND) return rc;
  return renameFileSpace(sess, old.fsID, oldName, newName, oldUnicode);
}

int fsNameMigrateVMP(Sess* sess, fileSpec* spec, const fsStatInfo* info) {
  if (sess == nullptr || spec == nullptr || info == nullptr) return RC_INVALID_PARM;
  const std::u16string name = spec->fs != nullptr ? spec->fs : u"";
  TRACE(TR_FS, "fsNameMigrateVMP(%s): Entry.\n", migrateText(name).c_str());
  const bool systemState = info->fsType == FS_TYPE_VSS_SYSTEM_STATE;
  std::u16string lower = name;
  StrLwr(lower.data());
  if (!systemState && lower != name) {
    TRACE(TR_FS, "Exiting fsNameMigrateVMP(): filespace name '%s' is not lower case.\n", migrateText(name).c_str());
    return RC_OK;
  }
  // 1. The node's file spaces as the server holds them now.
  ctObject* table = new_CorrSTable(sessGetString(sess, sessAttrId::node), nullptr, 0, 0, nullptr, 0);
  if (table == nullptr) {
    TRACE(TR_FS, "Exiting fsNameMigrateVMP(): No memory, rc=%d.\n", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  int rc = table->ctGetTable(sess);
  if (rc != RC_OK) {
    TRACE(TR_FS, "Exiting fsNameMigrateVMP(): can not obtain server filespaces, rc=%d.\n", rc);
    delete_CorrSTable(table);
    return rc;
  }
  // 2. Those named alike but for case.
  std::vector<Match> matches;
  int exact = -1, newest = -1;
  table->ctLock();
  for (corrEntry* e = table->ctGetNextEntry(nullptr); e != nullptr; e = table->ctGetNextEntry(e)) {
    if (e->fsName == nullptr || StriCmp(e->fsName, name.c_str()) != 0) continue;
    Match m;
    m.fsID = e->fsID;
    m.name = e->fsName;
    m.latest = latestOf(table, e);
    if (m.name == name) exact = static_cast<int>(matches.size());
    if (newest < 0 || qsDateCompare(&m.latest, &matches[static_cast<size_t>(newest)].latest) > 0)
      newest = static_cast<int>(matches.size());
    matches.push_back(std::move(m));
  }
  table->ctUnlock();
  delete_CorrSTable(table);
  TRACE(TR_FS,
        "fsNameMigrateVMP(): found %d matched filespaces, lower cased filespace is '%s' (FSID=%d), the most recently "
        "backed up filespace is '%s' (FSID=%d).\n",
        static_cast<int>(matches.size()), exact >= 0 ? migrateText(matches[exact].name).c_str() : "",
        exact >= 0 ? static_cast<int>(matches[exact].fsID) : 0,
        newest >= 0 ? migrateText(matches[newest].name).c_str() : "",
        newest >= 0 ? static_cast<int>(matches[newest].fsID) : 0);
  // 3. The one spelled alike stays; without it, the most recently backed
  // up one takes the name. Every other one is saved under a name of its
  // own.
  const int keeper = exact >= 0 ? exact : newest;
  int counter = 1;
  for (int i = 0; i < static_cast<int>(matches.size()) && rc == RC_OK; ++i) {
    if (i == exact) continue;
    const Match& m = matches[static_cast<size_t>(i)];
    std::u16string target;
    if (i == keeper || matches.size() == 1) {
      target = name;
      if (!nameFree(sess, target, &rc)) continue;
    } else {
      for (;; ++counter) {
        target = saveName(name, systemState, counter);
        if (nameFree(sess, target, &rc)) break;
        if (rc != RC_OK) break;
      }
      ++counter;
      if (rc != RC_OK) break;
    }
    TRACE(TR_FS, "fsNameMigrateVMP(): trying to rename fs '%s' (FSID=%d) to '%s'.\n", migrateText(m.name).c_str(),
          static_cast<int>(m.fsID), migrateText(target).c_str());
    rc = renameFileSpace(sess, m.fsID, m.name, target, sessIsUtf8Tagged(sess) != 0);
    if (rc == RC_OK) cuLogEvent(EVENT_TO_SERVER, sess, MSG_FS_RENAMED_EVENT, m.name.c_str(), target.c_str());
  }
  TRACE(TR_FS, "Exiting fsNameMigrateVMP(), rc = %d.\n", rc);
  return rc;
}

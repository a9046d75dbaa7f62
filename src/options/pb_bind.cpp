// Management-class binding: the rule engine over the include-exclude lists
// and the binding of files and directories.
#include "common/nls/msg_numbers.h"
#include "options/pb_bind.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/ie_list.h"
#include "options/mx_pattern.h"
#include "options/opt_fs_services.h"
#include "options/policy_set.h"
#include "options/policy_set_internal.h"
#include "platform/sys_info.h"

namespace {


// A character set chosen on the first call of its user and kept.
class Latch {
 public:
  // The set, and the case flag for this call's object name when patterns
  // are to be matched (matched: the caller has any; else 0, not asked).
  // known: the name's case rule where the caller knows it, else -1.
  const mxMatchChars& get(int operationKind, const qsChar* name, int* caseFlag, bool matched = true,
                          int known = -1) {
    bool firstNas = false;
    // Double-checked: the acquire load pairs with the release store below, so a thread that sees
    // set_ true also sees chars_ filled. The second test, under the mutex, keeps a thread that
    // waited there from filling it again.
    if (!set_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!set_.load(std::memory_order_relaxed)) {
        firstNas = operationKind == PB_OP_NAS;
        // The operation kind of the call that fills the set decides for later calls too, whatever
        // their own kind, until reset.
        mxSetMatchChars(firstNas ? MX_KIND_NAS : MX_KIND_LOCAL_WINDOWS, &chars_);
        set_.store(true, std::memory_order_release);
      }
    }
    *caseFlag = firstNas || !matched ? 0 : known >= 0 ? known : (optFs().fsIsCaseSensitive(name) != 0 ? 1 : 0);
    return chars_;
  }
  void reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the flag is cleared. chars_ keeps its old content until the next get fills it again for
    // its own operation kind.
    set_.store(false, std::memory_order_release);
  }

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;
  mxMatchChars chars_{};
};

// One latch each for IncludeObj, pbGetIEFilePattern and pbGetIEDirPattern, so the first call of
// one does not settle the set for the others.
Latch gIncludeLatch;
Latch gFilePatternLatch;
Latch gDirPatternLatch;

std::string mb(const qsChar* w) { return psMbText(w); }

// Pattern text of an entry for traces and reports.
std::string patternText(const InclExclEntry* e) {
  // The entry's own text is preferred; without it the text is rebuilt from the pattern, and a
  // pattern that cannot be turned into text gives an empty string.
  if (e->rawText != nullptr) return mb(e->rawText);
  qsChar text[IE_PATTERN_TEXT_CHARS];
  if (mxPatternToText(e->pattern, text, sizeof text) != 0) return std::string();
  return mb(text);
}

std::string className(const psMgmtClass* mc) {
  return mc != nullptr && mc->name != nullptr ? mb(mc->name) : std::string("not specified");
}

void traceDecision(const char* verb, const qsChar* name, const InclExclEntry* e,
                   const psMgmtClass* mc) {
  char type[16];
  char kind[32];
  mxIETypeName(e->modeIE, type, sizeof type);
  mxIEFuncName(e->funcIE, kind, sizeof kind);
  // The class is printed for includes only; for an exclude the callers pass null.
  if (e->modeIE == IE_INCLUDE)
    trPrintf(__FILE__, __LINE__, "File '%s' is %s by pattern '%s %s %s', mc='%s'\n",
             mb(name).c_str(), verb, type, kind, patternText(e).c_str(), className(mc).c_str());
  else
    trPrintf(__FILE__, __LINE__, "File '%s' is %s by pattern '%s %s %s'\n", mb(name).c_str(),
             verb, type, kind, patternText(e).c_str());
}

// The character set of local names (name kind 22), made once.
const mxMatchChars& localChars() {
  // A function-local static is built by the first caller while other threads wait, so this set
  // needs no latch. pbResetMatchLatches does not touch it.
  static const mxMatchChars chars = [] {
    mxMatchChars c{};
    mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &c);
    return c;
  }();
  return chars;
}

// Both ends belong to the range. The tests built on this rest on the numeric order of the PB_OP_
// constants, so a new kind numbered inside a range joins it.
bool between(int v, int lo, int hi) { return v >= lo && v <= hi; }
bool isImageOp(int op) { return op == PB_OP_IMAGE || op == PB_OP_IMAGE2 || op == PB_OP_IMAGE3; }
bool isBackupOp(int op) { return between(op, PB_OP_BACKUP, PB_OP_BACKUP2); }
bool isGroupOp(int op) { return between(op, PB_OP_GROUP_FIRST, PB_OP_GROUP_LAST); }

// Tells whether an exclude of this function kind counts for the operation. A plain exclude
// (FUNC_IE_ALL) does not reach archive or image operations, while includeFits lets a plain include
// hold for archive as well. Changing one of the two tables does not change the other.
bool excludeFits(uint8_t kind, int op) {
  switch (kind) {
    case FUNC_IE_ALL: return op != PB_OP_ARCHIVE && !isImageOp(op);
    case FUNC_IE_BACKUP:
    case FUNC_IE_FILE:
    case FUNC_IE_FILE_BACKUP: return op == PB_OP_BACKUP || op == PB_OP_BACKUP_BACKMC;
    case FUNC_IE_ARCHIVE: return op == PB_OP_ARCHIVE;
    case FUNC_IE_HSM:
    case FUNC_IE_FILE_SPACEMGMT: return op == PB_OP_SPACEMGMT;
    case FUNC_IE_NAS: return op == PB_OP_NAS;
    case FUNC_IE_IMAGE: return isImageOp(op);
    default: return false;
  }
}

bool includeFits(uint8_t kind, int op) {
  switch (kind) {
    case FUNC_IE_ALL: return !isImageOp(op);
    case FUNC_IE_BACKUP:
    // Group operations appear here but not in excludeFits, because IncludeObj settles a matching
    // exclude for them before it asks that function.
    case FUNC_IE_FILE: return op == PB_OP_BACKUP || op == PB_OP_BACKUP_BACKMC || isGroupOp(op);
    case FUNC_IE_ARCHIVE: return op == PB_OP_ARCHIVE;
    case FUNC_IE_NAS: return op == PB_OP_NAS;
    case FUNC_IE_IMAGE: return isImageOp(op);
    // Symlink, system state and system object entries end here and decide nothing by this route;
    // symlinkEntry and the system branches of IncludeObj look for them.
    default: return false;
  }
}

bool isSystemState(uint32_t type) {
  return type == PB_SYSSTATE_2048 || type == PB_SYSSTATE_4000000 || type == PB_SYSSTATE_8000000;
}

bool runningDotNet() {
  const psSysInfo* info = psGetSysInfo();
  return info != nullptr && info->bRunningDotNET != 0;
}

InclExclEntry* fileList(PolicySetObj* ps, uint8_t fsType) {
  return ps->getFileList(ps, fsType == PB_FS_TYPE_7 ? PS_LIST_FS7_FILE : PS_LIST_FILE);
}

bool isSymlink(uint16_t attrFlags) { return (attrFlags & PB_ATTR_KIND_MASK) == PB_ATTR_SYMLINK; }

// The first ATTRIBUTE.SYMLINK entry that matches, for backup kinds.
const InclExclEntry* symlinkEntry(const InclExclEntry* head, int op, uint16_t attrFlags,
                                  const qsChar* name, size_t length, const mxMatchChars& chars,
                                  int caseFlag) {
  // For anything but a symbolic link in a backup the answer is null, and the callers go on to
  // their ordinary scan.
  if (!isSymlink(attrFlags) || !isBackupOp(op)) return nullptr;
  for (const InclExclEntry* e = head; e != nullptr; e = e->next)
    if (e->funcIE == FUNC_IE_SYMLINK &&
        ieMatchPattern(e->pattern, e->prepared, name, length, chars, caseFlag))
      return e;
  return nullptr;
}

void copyOut(qsChar* out, size_t chars, const std::string& text) {
  if (out == nullptr || chars == 0) return;
  // Limited to chars - 1 so that the terminator has a place; a result of 0 or less leaves an empty
  // string.
  const long n = qstr::MbToWide(out, text.c_str(), chars - 1);
  out[n > 0 ? static_cast<size_t>(n) : 0] = 0;
}

// Changes only a to z, so the result does not depend on the locale. It is used on type and
// function names, while pattern text keeps its case.
std::string upper(const char* s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

// Makes the next call on each of the three routes choose its character set anew.
void pbResetMatchLatches() {
  gIncludeLatch.reset();
  gFilePatternLatch.reset();
  gDirPatternLatch.reset();
}

// The first entry in list order that matches the object and fits the operation decides; without
// one the object is implicitly included with the default class. *classOut is null after an
// exclusion. *sourceOut is written for every answer except PB_IMPLICIT_INCLUDE, so a caller that
// reads it must set it beforehand, as pbFileBind does with 0.
uint32_t IncludeObj(uint32_t* sourceOut, uint8_t fsType, int op, PolicySetObj* ps,
                    uint32_t sysType, const qsChar* name, psMgmtClass** classOut,
                    uint16_t attrFlags, int bypassExclude, int knownCaseFlag) {
  TRACE(TR_INCLEXCL, "IncludeObj: File system type is %d\n", fsType);
  *classOut = nullptr;
  int caseFlag = 0;
  const InclExclEntry* head = fileList(ps, fsType);
  // With an empty list nothing will be matched, so the latch is told not to ask the file layer for
  // the name's case rule.
  const mxMatchChars& chars = gIncludeLatch.get(op, name, &caseFlag, head != nullptr, knownCaseFlag);
  const size_t length = StrLen(name);  // once for the whole list

  // Symlink entries are tried before the ordinary scan, so a matching one wins wherever it stands
  // in the list.
  if (const InclExclEntry* e = symlinkEntry(head, op, attrFlags, name, length, chars, caseFlag)) {
    *sourceOut = e->sourceIndex;
    if (e->modeIE == IE_INCLUDE) {
      *classOut = e->boundClass;
      // The trace class is tested here so that the strings for the message are not built while it
      // is off.
      if (TR_INCLEXCL) traceDecision("included", name, e, e->boundClass);
      return PB_INCLUDED;
    }
    if (TR_INCLEXCL) traceDecision("excluded", name, e, nullptr);
    return PB_EXCLUDED;
  }

  for (const InclExclEntry* e = head; e != nullptr; e = e->next) {
    // Objects of type PB_SYSOBJ_NONE are matched by name. The system branches below go by function
    // kind and object id, and use the name for the trace only. The two PLAIN types match no
    // branch, so they leave the loop as implicitly included.
    if (sysType == PB_SYSOBJ_NONE) {
      if (!ieMatchPattern(e->pattern, e->prepared, name, length, chars, caseFlag)) continue;
      if (e->modeIE == IE_EXCLUDE) {
        // For a group operation or with bypassExclude, the first matching exclude, whatever its
        // function kind, ends the scan as an implicit include. An include further down the list,
        // with a class of its own, is then not reached.
        if (isGroupOp(op) || bypassExclude) {
          *classOut = psDefaultClass(ps);
          if (bypassExclude) TRACE(TR_INCLEXCL, "bypassExclude enabled exclude will be ignored\n");
          else TRACE(TR_INCLEXCL, "Group object '%s' is implicitly included, mc='%s'\n",
                     mb(name).c_str(), className(*classOut).c_str());
          return PB_IMPLICIT_INCLUDE;
        }
        if (excludeFits(e->funcIE, op)) {
          // On a virtual file system an exclude from the system source does not decide by itself.
          // The rest of the list is searched for a matching exclude from the option file or the
          // server; if there is one it is honoured, with its own source, and if not the file is
          // implicitly included. Later includes are not considered.
          if ((attrFlags & PB_ATTR_VIRTUAL_FS) == PB_ATTR_VIRTUAL_FS && e->sourceIndex == IE_SRC_SYSTEM) {
            TRACE(TR_INCLEXCL, "Backup VM: found OS dictated EXCLUDE, will try to search opt file\n");
            for (const InclExclEntry* u = e->next; u != nullptr; u = u->next) {
              if (u->modeIE != IE_EXCLUDE ||
                  (u->sourceIndex != IE_SRC_OPTFILE && u->sourceIndex != IE_SRC_SERVER) ||
                  !ieMatchPattern(u->pattern, u->prepared, name, length, chars, caseFlag))
                continue;
              TRACE(TR_INCLEXCL, "Found %s %s in %s list, will honor\n", "EXCLUDE",
                    patternText(u).c_str(), u->sourceIndex == IE_SRC_OPTFILE ? "OPTFILE" : "SERVER");
              *sourceOut = u->sourceIndex;
              return PB_EXCLUDED;
            }
            *classOut = psDefaultClass(ps);
            TRACE(TR_INCLEXCL, "Include file '%s', it's from virtual FS\n", mb(name).c_str());
            return PB_IMPLICIT_INCLUDE;
          }
          *sourceOut = e->sourceIndex;
          if (TR_INCLEXCL) traceDecision("excluded", name, e, nullptr);
          return PB_EXCLUDED;
        }
        // excludeFits has no case for this kind, so it is handled here, where space management
        // gets an answer distinct from an explicit exclude.
        if (e->funcIE == FUNC_IE_HSM_IMPL && op == PB_OP_SPACEMGMT) {
          *sourceOut = e->sourceIndex;
          TRACE(TR_INCLEXCL, "File '%s' implicitly excluded.\n", mb(name).c_str());
          return PB_IMPLICIT_EXCLUDE;
        }
        // A matching exclude meant for another operation decides nothing: FUNC_IE_ARCHIVE during
        // PB_OP_BACKUP does not fit, and the scan goes on to the next entry.
        continue;
      }
      if (includeFits(e->funcIE, op)) {
        *sourceOut = e->sourceIndex;
        *classOut = e->boundClass;
        if (TR_INCLEXCL) traceDecision("included", name, e, e->boundClass);
        return PB_INCLUDED;
      }
    } else if (isSystemState(sysType) && runningDotNet()) {
      // Reached only while bRunningDotNET is set; otherwise a system state type falls to the next
      // branch and is matched there as a system object by its id.
      if (e->modeIE == IE_INCLUDE && e->funcIE == FUNC_IE_SYSTEMSTATE) {
        *sourceOut = e->sourceIndex;
        *classOut = e->boundClass;
        TRACE(TR_INCLEXCL, "System state '%s(%#8.8x)' is exlicitly included, mc='%s'\n",
              mb(name).c_str(), sysType, className(e->boundClass).c_str());
        return PB_INCLUDED;
      }
    } else if (sysType != PB_SYSOBJ_PLAIN_32 && sysType != PB_SYSOBJ_PLAIN_64) {
      // IE_SYSOBJ_ALL covers all types that get to this branch, any other id only its own.
      // Excludes have no effect on system objects here.
      if (e->modeIE == IE_INCLUDE && e->funcIE == FUNC_IE_SYSTEMOBJECT &&
          (e->objectId == IE_SYSOBJ_ALL || e->objectId == sysType)) {
        *sourceOut = e->sourceIndex;
        *classOut = e->boundClass;
        TRACE(TR_INCLEXCL, "System object '%s(%#8.8x)' is explicitly included, mc='%s'\n",
              mb(name).c_str(), sysType, className(e->boundClass).c_str());
        return PB_INCLUDED;
      }
    }
  }
  *classOut = psDefaultClass(ps);
  TRACE(TR_INCLEXCL, "File '%s' implicitly included.\n", mb(name).c_str());
  return PB_IMPLICIT_INCLUDE;
}

namespace {

// 0 stands both for no class and for a class without a backup copy group.
uint32_t backupCgNumber(const psMgmtClass* mc) {
  return mc != nullptr && mc->backupCG != nullptr ? mc->backupCG->number : 0;
}
// The entry's case rule as its caller knew it (0 or 1), else -1.
int knownCase(const pbBindEntry& e) { return e.caseKnown == 1 || e.caseKnown == 2 ? e.caseKnown - 1 : -1; }
uint32_t archiveCgNumber(const psMgmtClass* mc) {
  return mc != nullptr && mc->archiveCG != nullptr ? mc->archiveCG->number : 0;
}
// Null when the policy set has no record for the option or the record holds no class, so callers
// need just one test.
psMgmtClass* optionClass(PolicySetObj* ps, int type) {
  psClassOption* o = ps->getClassOption(ps, type);
  return o != nullptr ? o->mc : nullptr;
}

}  // namespace

// Works in three steps: IncludeObj gives the state and a class, the switch fills in the numbers
// the operation needs, and IncludeSizeObj may replace the class by size. An exclusion is told
// through entry->state and not through the return code, which is RC_OK on every path.
int pbFileBind(PolicySetObj* ps, const qsChar* name, pbBindEntry* entry, int op,
               uint32_t sysType, int bypassExclude) {
  psMgmtClass* mc = nullptr;
  uint32_t source = 0;
  uint32_t state = IncludeObj(&source, entry->fsType, op, ps, sysType, name, &mc,
                              entry->attr.attrFlags, bypassExclude, knownCase(*entry));
  // An implicit include is stored without a source, since no list entry decided it.
  entry->state = state == PB_IMPLICIT_INCLUDE ? state : mxStateWord(state, source);

  if (TF_EXCLUDESIZE.set) {
    // The value counts units of 1,048,576 bytes: 5 gives 5,242,880, and a file of exactly that
    // size stays in. A value of 0 or less gives a limit of 0, which excludes every file that is
    // not empty.
    const uint64_t limit = static_cast<uint64_t>(TF_EXCLUDESIZE.value > 0 ? TF_EXCLUDESIZE.value : 0) * 1048576u;
    if (entry->attr.size > limit) {
      state = PB_EXCLUDED;
      // Clears only the bits under the mask and leaves the rest of the word. The local state is
      // set as well because the exclusion test below reads that and not the entry.
      entry->state &= ~static_cast<uint32_t>(PB_STATE_MASK);
    }
  }
  const bool excluded = pbIsExcludedState(state);
  // IncludeObj gives no class for an exclusion, and a size exclusion may come with the class of an
  // include; both get the default class here.
  if (excluded) mc = psDefaultClass(ps);

  entry->attr.mcNum = 0;
  entry->attr.cgNum = 0;
  switch (op) {
    // This case and the archive case fill in the numbers even for an excluded object; the other
    // cases leave them at 0. A class set through the option takes the place of the one from the
    // include list.
    case PB_OP_BACKUP_BACKMC:
      if (psMgmtClass* back = optionClass(ps, PS_MC_BACKMC)) mc = back;
      entry->attr.mcNum = mc != nullptr ? mc->number : 0;
      entry->attr.cgNum = backupCgNumber(mc);
      break;
    case PB_OP_ARCHIVE:
    case PB_OP_ARCHIVE2:
      if (psMgmtClass* arch = optionClass(ps, PS_MC_ARCHMC)) mc = arch;
      entry->attr.mcNum = mc != nullptr ? mc->number : 0;
      entry->attr.cgNum = archiveCgNumber(mc);
      break;
    case PB_OP_SPACEMGMT:
    case PB_OP_IMAGE:
    case PB_OP_IMAGE3:
      // cgNum stays 0 for these operations; only the class is recorded.
      if (!excluded) entry->attr.mcNum = mc != nullptr ? mc->number : 0;
      break;
    default:
      if (!excluded) {
        entry->attr.mcNum = mc != nullptr ? mc->number : 0;
        entry->attr.cgNum = backupCgNumber(mc);
      }
      break;
  }
  entry->attr.mc = mc;
  // Has to come after the switch, because a size match overwrites mc, mcNum and cgNum. It does not
  // touch the state, so an excluded file stays excluded.
  return IncludeSizeObj(ps, name, entry, op);
}

int IncludeSizeObj(PolicySetObj* ps, const qsChar* name, pbBindEntry* entry, int op) {
  if (!between(op, PB_OP_BACKUP, PB_OP_ARCHIVE)) return RC_OK;
  const InclExclEntry* sizeList = ps->getSizeList(ps);
  if (sizeList == nullptr) return RC_OK;
  const mxMatchChars& chars = localChars();
  // A caseKnown of 1 gives flag 0, 2 gives flag 1, and anything else gives -1, on which the file
  // layer is asked.
  const int known = knownCase(*entry);
  const int caseFlag = known >= 0 ? known : optFs().fsIsCaseSensitive(name) != 0 ? 1 : 0;
  const size_t length = StrLen(name);
  for (const InclExclEntry* e = sizeList; e != nullptr; e = e->next) {
    // The entry's size is the smallest it applies to: with 1000, a file of 1000 bytes qualifies
    // and one of 999 does not. The pattern match comes last, after the cheaper tests.
    if (e->boundClass == nullptr || entry->attr.size < e->size ||
        !ieMatchPattern(e->pattern, e->prepared, name, length, chars, caseFlag))
      continue;
    psMgmtClass* mc = e->boundClass;
    const bool archive = op == PB_OP_ARCHIVE;
    // A class can be bound only if it has the copy group for this operation. If it lacks that, a
    // message is logged and the next size entry gets its turn, so the first usable match wins.
    if (archive ? mc->archiveCG != nullptr : mc->backupCG != nullptr) {
      entry->attr.mc = mc;
      entry->attr.mcNum = mc->number;
      entry->attr.cgNum = archive ? mc->archiveCG->number : mc->backupCG->number;
      TRACE(TR_INCLEXCL, "%s(): Binding file '%s' to mgmtclass '%s' based on file size.\n",
            "IncludeSizeObj", mb(name).c_str(), className(mc).c_str());
      return RC_OK;
    }
    char* text = nullptr;
    nlLogMessage(&text, MSG_IE_MC_BIND, mb(name).c_str(), className(mc).c_str(), "INCLUDE.SIZE");
    if (text != nullptr) {
      TRACE(TR_INCLEXCL, "%s", text);
      nlFree(text);
    }
  }
  return RC_OK;
}

// Binds by class option alone, without a look at any pattern list: PS_MC_ARCHDIR for both archive
// kinds, PS_MC_DIRMC for the rest. When no class is set, the entry is marked excluded with both
// numbers at 0.
uint32_t pbBindCopyGroup(PolicySetObj* ps, pbBindEntry* entry, int op) {
  const bool archive = op == PB_OP_ARCHIVE || op == PB_OP_ARCHIVE2;
  psMgmtClass* mc = optionClass(ps, archive ? PS_MC_ARCHDIR : PS_MC_DIRMC);
  entry->attr.mc = mc;
  if (mc == nullptr) {
    entry->attr.mcNum = 0;
    entry->attr.cgNum = 0;
    entry->state = PB_EXCLUDED;
    return PB_EXCLUDED;
  }
  entry->attr.mcNum = mc->number;
  // A class without the copy group gives 0 here, yet the entry counts as included; pbIsObjExcluded
  // tests for the missing group later, for the operations it covers.
  entry->attr.cgNum = archive ? archiveCgNumber(mc) : backupCgNumber(mc);
  entry->state = PB_IMPLICIT_INCLUDE;
  return PB_IMPLICIT_INCLUDE;
}

uint32_t pbBindDirObject(PolicySetObj* ps, const qsChar* dirName, pbBindEntry* entry, int op,
                         uint32_t sysType) {
  // Archived directories are not checked against the directory exclude list.
  if (op == PB_OP_ARCHIVE || op == PB_OP_ARCHIVE2) return pbBindCopyGroup(ps, entry, op);
  psMgmtClass* mc = optionClass(ps, PS_MC_DIRMC);
  entry->attr.mc = mc;
  if (mc == nullptr) {
    entry->attr.mcNum = 0;
    entry->attr.cgNum = 0;
    entry->state = PB_EXCLUDED;
    return PB_EXCLUDED;
  }
  entry->attr.mcNum = mc->number;
  entry->attr.cgNum = backupCgNumber(mc);
  uint32_t source = 0;
  // The class and numbers set above stay in the entry even if the directory turns out to be
  // excluded, so readers must go by the state.
  const uint32_t state = pbCheckDirExclude(ps, dirName, entry->fsType, sysType, &source);
  // The source is merged in only for an exclusion, the one case in which pbCheckDirExclude writes
  // it.
  entry->state = state == PB_EXCLUDED ? mxStateWord(state, source) : state;
  return state;
}

uint32_t pbCheckDirExclude(PolicySetObj* ps, const qsChar* dirName, uint8_t fsType,
                           uint32_t sysType, uint32_t* sourceOut) {
  // Directory excludes apply to ordinary objects and the two PLAIN types; any other system type is
  // answered before a list is fetched.
  if (sysType != PB_SYSOBJ_NONE && sysType != PB_SYSOBJ_PLAIN_32 && sysType != PB_SYSOBJ_PLAIN_64)
    return PB_DIR_NOT_EXCLUDED;
  const DirExclEntry* head = ps->getDirList(ps, fsType == PB_FS_TYPE_7 ? PS_LIST_FS7_DIR : PS_LIST_DIR);
  // Leaving here on an empty list saves the case query to the file layer below.
  if (head == nullptr) return PB_DIR_NOT_EXCLUDED;
  const mxMatchChars& chars = localChars();
  const int caseFlag = optFs().fsIsCaseSensitive(dirName) != 0 ? 1 : 0;
  const size_t length = StrLen(dirName);
  for (const DirExclEntry* d = head; d != nullptr; d = d->next) {
    // Only the given name is tried, not its parents, and the first match decides. *sourceOut is
    // left alone when nothing matches.
    if (ieMatchPattern(d->pattern, d->prepared, dirName, length, chars, caseFlag)) {
      *sourceOut = d->sourceIndex;
      return PB_EXCLUDED;
    }
  }
  return PB_DIR_NOT_EXCLUDED;
}

// Besides the recorded state, a class without the copy group that the operation needs makes the
// object excluded. A null entry, or an entry that is not marked excluded and has no class, answers
// 0.
int pbIsObjExcluded(const pbBindEntry* entry, int op) {
  if (entry == nullptr) return 0;
  if (pbIsExcludedState(pbState(entry->state))) return 1;
  const psMgmtClass* mc = entry->attr.mc;
  if (mc == nullptr) return 0;
  if ((isBackupOp(op) || isImageOp(op) || isGroupOp(op) || op == PB_OP_32) && mc->backupCG == nullptr)
    return 1;
  if (op == PB_OP_ARCHIVE && mc->archiveCG == nullptr) return 1;
  return 0;
}

// Finds the entry to report for a name: 1 with the text and source filled in, or 0 with both
// untouched. It selects by mxFuncAppliesToOp and leaves out the group, bypass and virtual file
// system rules of IncludeObj, so the two can give different answers for the same file.
int pbGetIEFilePattern(PolicySetObj* ps, const qsChar* name, int op, uint8_t fsType,
                       uint16_t attrFlags, qsChar* textOut, size_t textChars, uint32_t* sourceOut) {
  TRACE(TR_INCLEXCL, "pbGetIEFilePattern(): Getting pattern for object '%s' \n", mb(name).c_str());
  int caseFlag = 0;
  const mxMatchChars& chars = gFilePatternLatch.get(op, name, &caseFlag);
  const InclExclEntry* head = fileList(ps, fsType);
  char type[16];
  char kind[32];
  const size_t length = StrLen(name);
  if (const InclExclEntry* e = symlinkEntry(head, op, attrFlags, name, length, chars, caseFlag)) {
    mxIETypeName(e->modeIE, type, sizeof type);
    mxIEFuncName(e->funcIE, kind, sizeof kind);
    // The names are joined with blanks as they come, unlike the upper-case form with a quoted
    // pattern used for ordinary entries below.
    copyOut(textOut, textChars, std::string(type) + " " + kind + " " + patternText(e));
    *sourceOut = e->sourceIndex;
    return 1;
  }
  TRACE(TR_INCLEXCL, "=== File: %s ===\n", mb(name).c_str());
  for (const InclExclEntry* e = head; e != nullptr; e = e->next) {
    TRACE(TR_INCLEXCL, "   Comparing pattern: %s\n", patternText(e).c_str());
    if (!ieMatchPattern(e->pattern, e->prepared, name, length, chars, caseFlag) ||
        !mxFuncAppliesToOp(op, e->funcIE))
      continue;
    mxIETypeName(e->modeIE, type, sizeof type);
    std::string text = upper(type);
    // Only these four kinds add a dot and the function name; other entries show the type alone
    // before the pattern.
    if (e->funcIE == FUNC_IE_ARCHIVE || e->funcIE == FUNC_IE_BACKUP || e->funcIE == FUNC_IE_FILE ||
        e->funcIE == FUNC_IE_FILE_BACKUP)
      text += "." + upper(mxIEFuncName(e->funcIE, kind, sizeof kind));
    text += " \"" + patternText(e) + "\"";
    copyOut(textOut, textChars, text);
    *sourceOut = e->sourceIndex;
    TRACE(TR_INCLEXCL, "File '%s' is %sd by pattern '%s', mc='%s'\n", mb(name).c_str(),
          e->modeIE == IE_INCLUDE ? "include" : "exclude", text.c_str(), className(e->boundClass).c_str());
    return 1;
  }
  return 0;
}

// Answers 1 for the first directory exclude that matches, else 0 with the outputs untouched. op
// matters only when this call is the one that fills the latch; it does not filter the entries.
int pbGetIEDirPattern(PolicySetObj* ps, const qsChar* name, int op, uint8_t fsType,
                      uint16_t attrFlags, qsChar* textOut, size_t textChars, uint32_t* sourceOut) {
  (void)attrFlags;
  TRACE(TR_INCLEXCL, "pbGetIEDirPattern: fsType is %d\n", fsType);
  int caseFlag = 0;
  const mxMatchChars& chars = gDirPatternLatch.get(op, name, &caseFlag);
  const DirExclEntry* head = ps->getDirList(ps, fsType == PB_FS_TYPE_7 ? PS_LIST_FS7_DIR : PS_LIST_DIR);
  const size_t length = StrLen(name);
  for (const DirExclEntry* d = head; d != nullptr; d = d->next) {
    std::string pattern;
    // This text is for the trace and the report only. If it cannot be made it stays empty, and
    // matching still works because it uses d->pattern.
    if (d->text != nullptr) pattern = mb(d->text);
    else {
      qsChar text[IE_PATTERN_TEXT_CHARS];
      if (mxPatternToText(d->pattern, text, sizeof text) == 0) pattern = mb(text);
    }
    TRACE(TR_INCLEXCL, "Checking pattern %s for match...\n", pattern.c_str());
    if (!ieMatchPattern(d->pattern, d->prepared, name, length, chars, caseFlag)) continue;
    copyOut(textOut, textChars, "EXCLUDE.DIR \"" + pattern + "\"");
    *sourceOut = d->sourceIndex;
    TRACE(TR_INCLEXCL, "Directory '%s' explicitly excluded by pattern '%s'\n", mb(name).c_str(),
          pattern.c_str());
    return 1;
  }
  return 0;
}

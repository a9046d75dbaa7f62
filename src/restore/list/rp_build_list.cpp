// The restore list from the server's answers.
#include "restore/list/rp_build_list.h"

#include "cache/subfile/subfile_restore_list.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cache/subfile/subfile_restore_list.h"
#include "common/nls/dates.h"
#include "common/string/char_funcs.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/stream/hl_open.h"
#include "operation/inventory/dir_tree.h"
#include "options/ie_list.h"
#include "options/opt_struct.h"
#include "restore/control/rest_obj.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "session/core/sess.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"

namespace {

constexpr qsChar kDelim = u'\\';
// The object type a query for group leaders asks for.
constexpr uint8_t kObjGroupLeaders = 251;

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

std::u16string_view view(const qsChar* s) { return s != nullptr ? std::u16string_view(s) : std::u16string_view(); }

// The components of a path, as views of its text.
using Parts = std::vector<std::u16string_view>;

// A server path of the form "\a\b" (or empty) as its checked components:
// false when one of them is not a plain name (an empty one included).
bool checkedPath(std::u16string_view path, Parts* out) {
  out->clear();
  if (path.empty()) return true;
  if (path[0] != kDelim) return false;
  for (size_t at = 1;;) {
    const size_t next = path.find(kDelim, at);
    const size_t end = next == std::u16string_view::npos ? path.size() : next;
    const std::u16string_view c = path.substr(at, end - at);
    if (!rpIsPlainComponent(c)) return false;
    out->push_back(c);
    if (next == std::u16string_view::npos) return true;
    at = next + 1;
  }
}

// base and the parts from `from` on, each after a delimiter.
std::u16string joined(std::u16string_view base, const Parts& parts, Parts::const_iterator from) {
  while (!base.empty() && base.back() == kDelim) base.remove_suffix(1);
  size_t size = base.size();
  for (auto p = from; p != parts.end(); ++p) size += 1 + p->size();
  std::u16string out;
  out.reserve(size);
  out += base;
  for (auto p = from; p != parts.end(); ++p) {
    out += kDelim;
    out += *p;
  }
  return out;
}

int refuse(const qsChar* hl, const qsChar* ll) {
  TRACEW(TR_RESTORE, u"rpBuildOneFile(): the server's name '%s%s' is not a plain path below the destination: the object is refused\n",
         hl != nullptr ? hl : u"", ll != nullptr ? ll : u"");
  return RC_INVALID_NAME;
}

bool under(const std::u16string& path, const std::u16string& base) {
  std::u16string b = base;
  while (!b.empty() && b.back() == kDelim) b.pop_back();
  return path.size() >= b.size() && path.compare(0, b.size(), b) == 0 &&
         (path.size() == b.size() || path[b.size()] == kDelim);
}

}  // namespace

bool rpIsPlainComponent(std::u16string_view c) {
  if (c.empty() || c == u"." || c == u"..") return false;
  for (qsChar ch : c)
    if (ch == 0 || ch == u'/' || ch == kDelim || ch == u':') return false;
  return true;
}

int rpBuildOneFile(const fileSpec* destBase, const RestoreSpec* spec, const qsChar* hl,
                   const qsChar* ll, const qsChar* selectionHl, rpDestName* out) {
  const std::u16string_view objHl = view(hl), objLl = view(ll);
  Parts hlParts, llParts;
  // The low-level name is one component after its delimiter.
  if (!checkedPath(objHl, &hlParts) || !checkedPath(objLl, &llParts) || llParts.size() > 1)
    return refuse(hl, ll);
  const auto lowLevel = [&] {
    return llParts.empty() ? std::u16string() : kDelim + std::u16string(llParts[0]);
  };
  out->singleObject = false;
  if (destBase == nullptr) {
    out->hl = joined(u"", hlParts, hlParts.begin());
    out->ll = lowLevel();
    out->singleObject = spec != nullptr && spec->dirFlagA == 0 && spec->procSubDirs == 0;
  } else if (!cuIsEmpty(destBase->ll)) {
    // The destination names the object itself.
    out->hl = text(destBase->hl);
    out->ll = text(destBase->ll);
    out->singleObject = true;
  } else {
    const uint32_t preserve = spec != nullptr ? spec->preservePath : RS_PRESERVE_PARTIAL;
    const bool tree = spec != nullptr && (spec->dirFlagA != 0 || spec->procSubDirs != 0);
    size_t skip = hlParts.size();  // none kept
    if (preserve == RS_PRESERVE_COMPLETE) {
      skip = 0;
    } else if (tree) {
      // What lies below the selection (preservePath 3: below its first
      // component as well).
      Parts selParts;
      checkedPath(view(selectionHl), &selParts);
      skip = 0;
      while (skip < selParts.size() && skip < hlParts.size() && selParts[skip] == hlParts[skip]) ++skip;
      if (preserve == RS_PRESERVE_NO_BASE && skip < hlParts.size()) ++skip;
    } else {
      out->singleObject = true;
    }
    out->hl = joined(view(destBase->hl), hlParts, hlParts.begin() + static_cast<std::ptrdiff_t>(skip));
    out->ll = lowLevel();
    if (!under(out->hl, text(destBase->hl))) return refuse(hl, ll);
  }
  if (out->hl.size() + out->ll.size() > RP_MAX_DEST_CHARS) {
    TRACEW(TR_RESTORE,
           u"rpBuildOneFile(): If restored to the designated destination, the object '%s%s%s' would exceed a maximum allowed length. Skipping object ...\n",
           destBase != nullptr && destBase->fs != nullptr ? destBase->fs : u"", hl != nullptr ? hl : u"",
           ll != nullptr ? ll : u"");
    return RC_FULL_NAME_TOO_LONG;
  }
  return RC_OK;
}

namespace {

bool isRootName(const qsChar* hl, const qsChar* ll) {
  return cuIsEmpty(hl) && (cuIsEmpty(ll) || (ll[0] == kDelim && ll[1] == 0));
}

// True when path (components joined by the delimiter) lies strictly below dir.
bool strictlyBelow(const std::u16string& path, const std::u16string& dir) {
  std::u16string d = dir;
  while (!d.empty() && d.back() == kDelim) d.pop_back();
  return path.size() > d.size() + 1 && path.compare(0, d.size(), d) == 0 && path[d.size()] == kDelim;
}

}  // namespace

bool rcRestoreThisDir(const RestoreSpec* spec, const qsChar* hl, const qsChar* ll) {
  const bool elsewhere = spec != nullptr && spec->destSpec != nullptr;
  if (isRootName(hl, ll)) return !elsewhere;
  if (!elsewhere) return true;
  const bool caseSensitive = spec->srcSpec != nullptr && fmGetbIsCaseSensitive(spec->srcSpec) != 0;
  auto folded = [caseSensitive](std::u16string t) {
    if (!caseSensitive)
      for (qsChar& c : t) c = CharToUpper(c);
    return t;
  };
  const std::u16string full = text(hl) + text(ll);
  // One object restored elsewhere: that object, none of the directories
  // above it (each would land in the destination under its own name).
  if (spec->singleObject != 0) {
    if (spec->srcSpec == nullptr) return true;
    return folded(full) == folded(text(spec->srcSpec->hl) + text(spec->srcSpec->ll));
  }
  if (spec->preservePath == RS_PRESERVE_COMPLETE) return true;
  const std::u16string selection = spec->srcSpec != nullptr ? text(spec->srcSpec->hl) : std::u16string();
  if (selection.empty()) return !full.empty();
  return strictlyBelow(folded(full), folded(selection));
}

int rpHasRestoreStatements(Sess* sess) {
  optStruct* opt = sess != nullptr ? sess->options : nullptr;
  const ieListSet* set = opt != nullptr ? mxGetIEListSet(opt) : nullptr;
  return set != nullptr && set->restoreExclude != 0 ? 1 : 0;
}

int rpCheckRestoreExclude(Sess* sess, const fileSpec* spec, const qsChar* hl, const qsChar* ll, Attrib* attrib) {
  if (!rpHasRestoreStatements(sess)) {
    if (attrib != nullptr) attrib->attrFlags = (attrib->attrFlags & ~7u) | 3u;
    return RC_OK;
  }
  if (spec == nullptr || hl == nullptr || ll == nullptr || attrib == nullptr) {
    nlprintf(MSG_UNKNOWN_ERROR, __FILE__, __LINE__, "incorrect parameters.");
    return -1;
  }
  // The name the statements are written for: the local form of a share's
  // name ("\\host\q$" is "q:"), then the object's names.
  std::u16string name = text(spec->fs);
  std::vector<qsChar> local(RP_MAX_DEST_CHARS + 1);
  int below = 0, sameComputer = 0;
  if (name.size() > 2 && name[0] == kDelim && name[1] == kDelim &&
      psGetNonUncName(name.c_str(), local.data(), local.size() * sizeof(qsChar), &below, &sameComputer) == RC_OK) {
    name = local.data();
    // A drive letter is the same in either case.
    if (name.size() >= 2 && name[1] == u':') name[0] = CharToUpper(name[0]);
  }
  name += text(hl);
  name += text(ll);
  ieListSet* set = mxGetIEListSet(sess->options);
  const int match = mxMatchIEList(set, set->fileInExList, name.c_str(), FUNC_IE_RESTORE, fmGetbIsCaseSensitive(spec));
  attrib->attrFlags = (attrib->attrFlags & ~7u) | (match == IE_EXCLUDE ? 0u : 3u);
  return RC_OK;
}

namespace {

struct Answer {
  std::vector<qsChar> hl = std::vector<qsChar>(CU_QRY_HL_CHARS);
  std::vector<qsChar> ll = std::vector<qsChar>(CU_QRY_LL_CHARS);
  Attrib attrib{};
  ServerAttrib info{};
  uint32_t fsID = 0;
  int caseSensitive = 0;
};

void freeGroups(ServerAttrib* info) {
  if (info->groups != nullptr) MEM_FREE(info->groups);
  info->groups = nullptr;
  info->groupCount = 0;
}

int nextAnswer(Sess* sess, int kind, int utf8, Answer* a) {
  freeGroups(&a->info);
  std::memset(&a->attrib, 0, sizeof a->attrib);
  std::memset(&a->info, 0, sizeof a->info);
  // An answer whose attributes cannot be read comes back too (122), to
  // be told of.
  if (kind == 1)
    return fioGetArchQryResp(sess, &a->fsID, a->hl.data(), a->ll.data(), &a->attrib, &a->info, nullptr, utf8,
                             nullptr, true);
  return fioGetBackQryResp(sess, &a->fsID, a->hl.data(), a->ll.data(), &a->attrib, nullptr, &a->info, utf8,
                           &a->caseSensitive, nullptr, 0, nullptr, nullptr, nullptr, true);
}

bool beforeDate(const uint8_t d[7], const qsDate& bound) { return std::memcmp(d, &bound, 7) < 0; }
bool afterDate(const uint8_t d[7], const qsDate& bound) { return std::memcmp(d, &bound, 7) > 0; }

// The destination of the answer on the local disk exists: its attributes.
bool destExists(const fileSpec* query, const rpDestName& dest, Attrib* local) {
  fileSpec* s = fmFileSpecDup(query);
  if (s == nullptr) return false;
  fmSetHl(s, dest.hl.c_str());
  fmSetLl(s, dest.ll.c_str());
  const bool exists = fioGetAttrib(s, local) == RC_OK && (local->type & ATTRIB_KIND_MASK) != 0 &&
                      local->type != ATTRIB_TYPE_NOT_FOUND;
  fmDeleteFileSpec(s);
  return exists;
}

// Reports a skipped or refused answer: the status record names it.
int reportAnswer(RestObj* obj, const fileSpec* base, const rpDestName* dest, const Answer& a, int msgType, int rc) {
  fileSpec* s = fmFileSpecDup(base);
  if (s != nullptr) {
    fmSetHl(s, dest != nullptr ? dest->hl.c_str() : a.hl.data());
    fmSetLl(s, dest != nullptr ? dest->ll.c_str() : a.ll.data());
  }
  obj->statusInfo->destSpec = s;
  const int answer = rsNotify(obj, msgType, rc);
  obj->statusInfo->destSpec = nullptr;
  if (s != nullptr) fmDeleteFileSpec(s);
  return answer;
}

}  // namespace

namespace {

// The one directory a directory pass asks for. Its name goes to the
// server as a pattern (a "*" or "?" of a directory's own name is a
// wildcard there, and an empty high-level name matches any), so the
// answers may name other objects: only the asked directory is kept.
struct AskedDir {
  std::u16string hl, ll;
  bool caseSensitive = false;
};

bool sameName(const std::u16string& a, const qsChar* b, bool caseSensitive) {
  const std::u16string t = text(b);
  if (a.size() != t.size()) return false;
  if (caseSensitive) return a == t;
  for (size_t i = 0; i < a.size(); ++i)
    if (CharToUpper(a[i]) != CharToUpper(t[i])) return false;
  return true;
}

bool isAskedFor(const AskedDir& asked, const Answer& a) {
  if ((a.attrib.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR) return false;
  if (isRootName(asked.hl.c_str(), asked.ll.c_str())) return isRootName(a.hl.data(), a.ll.data());
  return sameName(asked.hl, a.hl.data(), asked.caseSensitive) && sameName(asked.ll, a.ll.data(), asked.caseSensitive);
}

int getAnswers(RestObj* obj, RestoreSpec* spec, const fileSpec* query, int kind, const AskedDir* asked);

// A subfile delta comes back with the base it was made against: the pair
// goes into the restore object's subfile list and the base into the
// restore list as a second entry, named as the delta (the file they make).
// Without a list the delta stays alone and is refused when it arrives.
int addSubfileBase(RestObj* obj, RestoreSpec* spec, const rpNewEntry& delta, const Answer& a) {
  dcListObj* list = obj->dcList;
  if (list == nullptr || a.info.groupObjId == 0) return RC_OK;
  dcRestoreEntry pair{};
  pair.objectId = a.info.objId;
  pair.baseObjectId = a.info.groupObjId;
  std::memcpy(pair.baseRestoreOrder, a.info.baseRestoreOrder.w, sizeof pair.baseRestoreOrder);
  int rc = list->addListItem(list, &pair, &a.attrib, 0, 0);
  if (rc != RC_OK) return rc;
  TRACEW(TR_RESTORE, u"Adding BASE file to restore list:\n   '%s%s' base id %llu\n", a.hl.data(), a.ll.data(),
         static_cast<unsigned long long>(a.info.groupObjId));
  rpNewEntry base = delta;
  base.base = 1;
  return rpAddEntry(obj, spec, &base);
}

}  // namespace

int GetFiles2RestoreRetrieve(RestObj* obj, RestoreSpec* spec, const fileSpec* query, int kind) {
  return getAnswers(obj, spec, query, kind, nullptr);
}

namespace {

int getAnswers(RestObj* obj, RestoreSpec* spec, const fileSpec* query, int kind, const AskedDir* asked) {
  Sess* sess = obj->sessP;
  const fileSpec* destBase = spec->destSpec;
  const fileSpec* local = destBase != nullptr ? destBase : query;
  const qsChar* selectionHl = spec->srcSpec != nullptr ? spec->srcSpec->hl : nullptr;
  const uint8_t replaceMode = obj->globalData != nullptr ? obj->globalData->replaceFile.load() : uint8_t{RS_REPLACE_PROMPT};
  const bool tree = spec->useDirTree != 0 && obj->dirTreeP != nullptr;
  Answer a;
  // The rule the file space's names are stored under: names as spelled
  // stay the server's own.
  a.caseSensitive = fmGetbIsCaseSensitive(query) == 1 ? 1 : 0;
  uint32_t answers = 0;
  bool any = false;
  int rc;
  while ((rc = nextAnswer(sess, kind, query->groupFlag, &a)) == RC_OK || rc == RC_BAD_VERSION) {
    ++answers;
    if (answers % RP_PROGRESS_EVERY == 0) {
      if (rsNotify(obj, RS_MSG_FILES_PROCESSED, 0, answers) == RS_ANSWER_STOP) {
        freeGroups(&a.info);
        cuRecvUntilEndTxn(sess);
        return RC_ABORT_BY_CLIENT;
      }
    }
    if (rc == RC_BAD_VERSION) {
      // Attributes this client cannot read: the object cannot be restored
      // (nor acted on); it is told of once, by the pass over all objects,
      // by its source names as the server gives them (the case their
      // attributes would give back is not known, nor where it would go).
      rc = RC_OK;
      if (asked != nullptr) continue;
      spec->objectsFound = 1;
      any = true;
      RestStatusInfo* si = obj->statusInfo;
      si->srcFs = query->fs;
      si->srcHl = a.hl.data();
      si->srcLl = a.ll.data();
      const int answer = reportAnswer(obj, query, nullptr, a, RS_MSG_FAILED, RC_BAD_VERSION);
      si->srcFs = si->srcHl = si->srcLl = nullptr;
      if (answer == RS_ANSWER_STOP) {
        freeGroups(&a.info);
        cuRecvUntilEndTxn(sess);
        return RC_ABORT_BY_CLIENT;
      }
      continue;
    }
    if (asked != nullptr && !isAskedFor(*asked, a)) {
      TRACEW(TR_RESTORE, u"Skipping %s%s: not the directory asked for\n", a.hl.data(), a.ll.data());
      continue;
    }
    if (kind != 1 && ((spec->fromDateSet != 0 && beforeDate(a.info.insDate, spec->fromDate)) ||
                      (spec->toDateSet != 0 && afterDate(a.info.insDate, spec->toDate))))
      continue;
    if (kind == 13 && (a.attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR && spec->delVersions != 2) continue;
    if (rpCheckRestoreExclude(sess, query, a.hl.data(), a.ll.data(), &a.attrib) != RC_OK) {
      freeGroups(&a.info);
      cuRecvUntilEndTxn(sess);
      return RC_INVALID_PARM;
    }
    const bool isDir = (a.attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
    if (isDir && !rcRestoreThisDir(spec, a.hl.data(), a.ll.data())) {
      TRACEW(TR_RESTORE, u"Skipping unneeded dir %s%s\n", a.hl.data(), a.ll.data());
      continue;
    }
    rpDestName dest;
    int built = RC_OK;
    if (isRootName(a.hl.data(), a.ll.data())) {
      // Only the root directory restored in place has the root for its
      // destination (one restored elsewhere was skipped above); anything
      // else named so has no place below a destination nor in place.
      if (isDir && destBase == nullptr) {
        dest.hl.clear();
        dest.ll = std::u16string(1, kDelim);
      } else {
        built = refuse(a.hl.data(), a.ll.data());
      }
    } else {
      built = rpBuildOneFile(destBase, spec, a.hl.data(), a.ll.data(), selectionHl, &dest);
    }
    if (built != RC_OK) {
      const int answer = reportAnswer(obj, local, nullptr, a, RS_MSG_FAILED, built);
      if (answer == RS_ANSWER_STOP) {
        freeGroups(&a.info);
        cuRecvUntilEndTxn(sess);
        return RC_ABORT_BY_CLIENT;
      }
      continue;
    }
    const bool isFile = (a.attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE ||
                        (a.attrib.type & ATTRIB_KIND_MASK) == 4 || (a.attrib.type & 0x100) != 0;
    if (isFile && (spec->restoreIfNewer != 0 || (replaceMode == RS_REPLACE_NO && kind != 8))) {
      Attrib there{};
      if (destExists(local, dest, &there) &&
          (spec->restoreIfNewer == 0 || !fioIsModifiedLater(&a.attrib, &there))) {
        spec->objectsFound = 1;
        any = true;
        if (reportAnswer(obj, local, &dest, a, RS_MSG_FILE_EXISTS, RC_FILE_EXISTS) == RS_ANSWER_STOP) {
          freeGroups(&a.info);
          cuRecvUntilEndTxn(sess);
          return RC_ABORT_BY_CLIENT;
        }
        continue;
      }
    }
    rpNewEntry e{};
    e.fsID = a.fsID;
    e.fs = query->fs;
    e.hl = a.hl.data();
    e.ll = a.ll.data();
    e.connection = query->connection;
    e.nameType = static_cast<uint8_t>(query->nameType);
    e.caseSensitive = a.caseSensitive;
    e.destFs = local->fs;
    e.destHl = dest.hl.c_str();
    e.destLl = dest.ll.c_str();
    e.attrib = &a.attrib;
    e.objInfo = &a.info;
    int added = rpAddEntry(obj, spec, &e);
    if (added == RC_OK && kind == 0 && a.info.objType == RL_OBJTYPE_DELTA) added = addSubfileBase(obj, spec, e, a);
    if (added != RC_OK) {
      freeGroups(&a.info);
      cuRecvUntilEndTxn(sess);
      return added;
    }
    spec->objectsFound = 1;
    any = true;
    // The directories above what is restored, for the tree pass.
    if (tree && (destBase == nullptr || spec->singleObject == 0) && !cuIsEmpty(a.hl.data()))
      (void)dtListAddDir(obj->dirTreeP, a.hl.data(), nullptr, nullptr, 0, 0);
  }
  freeGroups(&a.info);
  if (rc == RC_FINISHED) return any ? RC_OK : RC_NOT_FOUND;
  return rc;
}

}  // namespace

namespace {

// Sends the query of the operation for the name spec view.
int sendQuery(RestObj* obj, RestoreSpec* spec, const cuNameSpec& view, bool enhanced) {
  Sess* sess = obj->sessP;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  switch (spec->func) {
    case RS_FUNC_RESTORE:
    case RS_FUNC_BACKUP_EXPIRE:
    case RS_FUNC_BACKUP_DELETE:
    case RS_FUNC_GROUP_DELETE: {
      const qsDate* pit = spec->pitSet != 0 ? &spec->pitDate : nullptr;
      const uint64_t version = uint64_t{spec->objId[1]} << 32 | spec->objId[0];
      const uint8_t type = spec->func == RS_FUNC_GROUP_DELETE ? kObjGroupLeaders : obj->objType;
      if (enhanced || spec->func == RS_FUNC_GROUP_DELETE)
        return cuBackQryEnh(sess, spec->nodeName, &view, type, 0, 0, spec->owner, obj->objState, 1, pit, 0,
                            version, spec->backupSetToken);
      return cuBackQry(sess, spec->nodeName, &view, obj->objType, 0, 0, spec->owner, obj->objState, 1, pit, 0);
    }
    case RS_FUNC_RETRIEVE:
    case RS_FUNC_ARCHIVE_DELETE:
    case RS_FUNC_RETENTION_EVENT: {
      qsDate lo, hi, expLo, expHi;
      qsDateSetZero(&lo);
      qsDateSetMax(&hi);
      qsDateSetZero(&expLo);
      qsDateSetMax(&expHi);
      if (spec->fromDateSet != 0) lo = spec->fromDate;
      if (spec->toDateSet != 0) hi = spec->toDate;
      return cuArchQry(sess, spec->nodeName, &view, obj->objType, 0, 0, spec->owner,
                       spec->func == RS_FUNC_RETRIEVE ? 1 : 2, &lo, &hi, &expLo, &expHi, spec->descr);
    }
    default:
      return RC_SYSTEM_ERROR;
  }
}

// The parent of a path "\\a\\b" ("\\a"; "" for "\\a") and its last component ("\\b").
std::u16string parentOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(kDelim);
  return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}
std::u16string lastOf(const std::u16string& path) {
  const size_t cut = path.find_last_of(kDelim);
  return cut == std::u16string::npos ? kDelim + path : path.substr(cut);
}

bool wildcardedSpec(const fileSpec* s) {
  if (s == nullptr) return false;
  for (const qsChar* p : {s->hl, s->ll})
    for (; p != nullptr && *p != 0; ++p)
      if (*p == u'*' || *p == u'?') return true;
  return false;
}

int queryDir(RestObj* obj, RestoreSpec* spec, const std::u16string& hl, const std::u16string& ll, uint32_t nameType);

int queryOneDir(RestObj* obj, RestoreSpec* spec, const std::u16string& hl, const std::u16string& ll) {
  if (ll.size() < 2) return RC_OK;
  return queryDir(obj, spec, hl, ll, 0);
}

int queryKind(uint32_t func) {
  switch (func) {
    case RS_FUNC_RESTORE: return 0;
    case RS_FUNC_BACKUP_EXPIRE: return 8;
    case RS_FUNC_BACKUP_DELETE: return 13;
    default: return 1;
  }
}

}  // namespace

namespace {

// The group leaders a group delete's selection names, each added under
// the request's server file-space name. Only the active versions or those
// of a point in time are taken. 0, 2 (none) or the reader's error.
int addGroupLeaders(RestObj* obj, RestoreSpec* spec, const fileSpec* query) {
  Sess* sess = obj->sessP;
  const bool take = obj->objState == 1 || spec->pitSet != 0;
  const qsChar* fs = spec->serverFsName != nullptr ? spec->serverFsName : query->fs;
  Answer a;
  uint8_t leader = 0;
  bool any = false;
  int rc;
  for (;;) {
    freeGroups(&a.info);
    std::memset(&a.attrib, 0, sizeof a.attrib);
    std::memset(&a.info, 0, sizeof a.info);
    leader = 0;
    // A leader's attribute block is its backup's own (none a file's):
    // the answer is taken as the server gives it.
    cuQryBlocks blocks{};
    rc = cuGetBackQryResp(sess, &a.fsID, a.hl.data(), a.ll.data(), &blocks, &a.info, query->groupFlag, &leader, 0,
                          nullptr);
    if (rc != RC_OK) break;
    if (!take || leader == 0) continue;
    rpNewEntry e{};
    e.fsID = a.fsID;
    e.fs = fs;
    e.hl = a.hl.data();
    e.ll = a.ll.data();
    e.connection = query->connection;
    e.nameType = static_cast<uint8_t>(query->nameType);
    e.caseSensitive = fmGetbIsCaseSensitive(query) == 1 ? 1 : 0;
    e.destFs = fs;
    e.destHl = a.hl.data();
    e.destLl = a.ll.data();
    e.attrib = &a.attrib;
    e.objInfo = &a.info;
    const int added = rpAddEntry(obj, spec, &e);
    if (added != RC_OK) {
      freeGroups(&a.info);
      cuRecvUntilEndTxn(sess);
      return added;
    }
    spec->objectsFound = 1;
    any = true;
  }
  freeGroups(&a.info);
  if (rc == RC_FINISHED) return any ? RC_OK : RC_NOT_FOUND;
  return rc;
}

}  // namespace

int rpBuildRestList(RestObj* obj, RestoreSpec* spec) {
  if (spec->srcSpec == nullptr) return RC_SYSTEM_ERROR;
  const uint32_t func = spec->func;
  if (func == RS_FUNC_GROUP_DELETE) {
    fileSpec* query = fmFileSpecDup(spec->srcSpec);
    if (query == nullptr) return RC_NO_MEMORY;
    cuNameSpec view;
    fmGetNameSpec(query, &view);
    int rc = sendQuery(obj, spec, view, true);
    if (rc == RC_OK) rc = addGroupLeaders(obj, spec, query);
    fmDeleteFileSpec(query);
    return rc;
  }
  if (func != RS_FUNC_RESTORE && func != RS_FUNC_RETRIEVE && func != RS_FUNC_BACKUP_EXPIRE &&
      func != RS_FUNC_BACKUP_DELETE && func != RS_FUNC_ARCHIVE_DELETE && func != RS_FUNC_RETENTION_EVENT)
    return RC_OK;
  if (spec->procSubDirs != 0 && spec->filesOnly == 0 && spec->dirFlagB == 0) spec->useDirTree = 1;
  fileSpec* query = fmFileSpecDup(spec->srcSpec);
  if (query == nullptr) return RC_NO_MEMORY;
  const int kind = queryKind(func);
  bool found = false;
  // The selection itself.
  cuNameSpec view;
  fmGetNameSpec(query, &view);
  int rc = sendQuery(obj, spec, view, true);
  if (rc == RC_OK) rc = GetFiles2RestoreRetrieve(obj, spec, query, kind);
  if (rc == RC_OK) found = true;
  if (rc == RC_NOT_FOUND) rc = RC_OK;
  // Everything below it.
  const bool below = spec->procSubDirs != 0 && (func != RS_FUNC_ARCHIVE_DELETE || spec->dirsOnly == 0);
  if (rc == RC_OK && below) {
    std::u16string hl = text(query->hl) + kDelim + u"*";
    fmSetHl(query, hl.c_str());
    fmGetNameSpec(query, &view);
    const bool enhanced = func == RS_FUNC_RESTORE && spec->backupSetToken != 0;
    rc = sendQuery(obj, spec, view, enhanced || func == RS_FUNC_RESTORE);
    if (rc == RC_OK) rc = GetFiles2RestoreRetrieve(obj, spec, query, kind);
    if (rc == RC_OK) found = true;
    if (rc == RC_NOT_FOUND) rc = RC_OK;
  }
  fmDeleteFileSpec(query);
  if (rc != RC_OK) return rc;
  // The directories the restored objects need.
  const bool archiveParents = (func == RS_FUNC_ARCHIVE_DELETE || func == RS_FUNC_RETENTION_EVENT) &&
                              spec->dirFlagB != 0 && spec->procSubDirs != 0;
  if (!archiveParents) {
    const bool selectionHl = spec->srcSpec != nullptr && !cuIsEmpty(spec->srcSpec->hl);
    if (spec->subDirs != 0 && spec->filesOnly == 0 && (spec->dirFlagB == 0 || selectionHl))
      rc = rpQueryFsRoot(obj, spec);
    if (rc == RC_OK) {
      if (spec->useDirTree != 0 || spec->srcSpec->nameType == 6) {
        if (spec->filesOnly == 0 && selectionHl && obj->dirTreeP != nullptr)
          (void)dtListAddDir(obj->dirTreeP, spec->srcSpec->hl, nullptr, nullptr, 0, 0);
        rc = rpRestoreTreeDirs(obj, obj->dirTreeP, spec);
      } else if (func == RS_FUNC_RESTORE) {
        rc = rpAddMissingBackDirs(spec, obj);
      } else if (func == RS_FUNC_RETRIEVE) {
        rc = rpAddMissingArchDirs(spec, obj);
      }
    }
    if (rc != RC_OK) return rc;
    if (!found && wildcardedSpec(spec->srcSpec)) return RC_NOT_FOUND;
  } else {
    // The selection's parent directory, as an archive query of directories.
    rc = queryOneDir(obj, spec, parentOf(text(spec->srcSpec->hl)), lastOf(text(spec->srcSpec->hl)));
    if (rc != RC_OK) return rc;
  }
  return found || spec->objectsFound != 0 ? RC_OK : RC_NOT_FOUND;
}

namespace {

// Queries one directory (hl, ll) of the request's file space in the
// operation's form (directories only, the point in time or the dates) and
// adds the answer. 0 also when the server holds none.
int queryDir(RestObj* obj, RestoreSpec* spec, const std::u16string& hl, const std::u16string& ll, uint32_t nameType) {
  fileSpec* q = fmFileSpecDup(spec->srcSpec);
  if (q == nullptr) return RC_NO_MEMORY;
  fmSetHl(q, hl.c_str());
  fmSetLl(q, ll.c_str());
  if (nameType != 0) q->nameType = static_cast<int32_t>(nameType);
  cuNameSpec view;
  fmGetNameSpec(q, &view);
  const uint8_t savedType = obj->objType;
  obj->objType = 2;
  const uint32_t func = spec->func;
  if (func == RS_FUNC_RESTORE_NO_FS_PREP) spec->func = RS_FUNC_RESTORE;
  AskedDir asked;
  asked.hl = hl;
  asked.ll = ll;
  asked.caseSensitive = fmGetbIsCaseSensitive(q) != 0;
  int rc = sendQuery(obj, spec, view, spec->backupSetToken != 0);
  if (rc == RC_OK) rc = getAnswers(obj, spec, q, queryKind(spec->func), &asked);
  spec->func = func;
  obj->objType = savedType;
  fmDeleteFileSpec(q);
  return rc == RC_NOT_FOUND || rc == RC_FINISHED ? RC_OK : rc;
}

// Whether the destination of the directory hl, ll exists.
bool destDirExists(const RestoreSpec* spec, const std::u16string& hl, const std::u16string& ll) {
  rpDestName dest;
  if (rpBuildOneFile(spec->destSpec, spec, hl.c_str(), ll.c_str(), spec->srcSpec->hl, &dest) != RC_OK) return true;
  fileSpec* s = fmFileSpecDup(spec->destSpec != nullptr ? spec->destSpec : spec->srcSpec);
  if (s == nullptr) return true;
  fmSetHl(s, dest.hl.c_str());
  fmSetLl(s, dest.ll.c_str());
  const bool there = fioCheckFileAccess(s, FIO_ACCESS_EXIST) == RC_OK;
  fmDeleteFileSpec(s);
  return there;
}

// One pass of missing parents, from the selection upward.
int addMissingDirs(RestoreSpec* spec, RestObj* obj) {
  if (spec->filesOnly != 0 || spec->srcSpec == nullptr || cuIsEmpty(spec->srcSpec->hl)) return RC_OK;
  std::u16string path = text(spec->srcSpec->hl);
  while (!path.empty()) {
    const std::u16string hl = parentOf(path), ll = lastOf(path);
    if (ll.size() < 2) break;
    rpDestName dest;
    if (rpBuildOneFile(spec->destSpec, spec, hl.c_str(), ll.c_str(), spec->srcSpec->hl, &dest) != RC_OK) break;
    if (!rcRestoreThisDir(spec, hl.c_str(), ll.c_str())) break;
    if (!destDirExists(spec, hl, ll)) {
      const int rc = queryDir(obj, spec, hl, ll, 0);
      if (rc != RC_OK) return rc;
    }
    path = hl;
  }
  return RC_OK;
}

}  // namespace

int rpQueryFsRoot(RestObj* obj, RestoreSpec* spec) {
  if (spec->filesOnly != 0 || spec->srcSpec == nullptr) return RC_OK;
  const uint32_t saved = spec->preservePath;
  spec->preservePath = RS_PRESERVE_NO_BASE;
  const int rc = queryDir(obj, spec, u"", std::u16string(1, kDelim), 7);
  spec->preservePath = saved;
  return rc;
}

int rpRestoreTreeDirs(RestObj* obj, dirTree* tree, RestoreSpec* spec) {
  if (tree == nullptr || spec->filesOnly != 0) return RC_OK;
  // The directories the list restores already.
  std::vector<std::u16string> listed;
  for (uint32_t i = 0; i < obj->restList.count; ++i) {
    const RestListEntry* e = obj->restList.entries[i];
    if ((e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) listed.push_back(text(e->hl) + text(e->ll));
  }
  std::vector<std::u16string> dirs;
  const qsChar* path = nullptr;
  const Attrib* attrib = nullptr;
  int depth = 0;
  for (int rc = dtListNextEntry(tree, u"", &path, &attrib, &depth); rc == RC_OK;
       rc = dtListNextEntry(nullptr, nullptr, &path, &attrib, &depth))
    if (path != nullptr) dirs.push_back(path);
  for (const std::u16string& d : dirs) {
    if (std::find(listed.begin(), listed.end(), d) != listed.end()) continue;
    const std::u16string hl = parentOf(d), ll = lastOf(d);
    if (ll.size() < 2) continue;
    rpDestName dest;
    if (rpBuildOneFile(spec->destSpec, spec, hl.c_str(), ll.c_str(), spec->srcSpec->hl, &dest) != RC_OK) continue;
    if ((spec->srcSpec->nameType != 6 && !rcRestoreThisDir(spec, hl.c_str(), ll.c_str())) ||
        destDirExists(spec, hl, ll))
      continue;
    const int rc = queryDir(obj, spec, hl, ll, 0);
    if (rc != RC_OK) return rc;
    listed.push_back(d);
  }
  return RC_OK;
}

int rpAddMissingBackDirs(RestoreSpec* spec, RestObj* obj) { return addMissingDirs(spec, obj); }
int rpAddMissingArchDirs(RestoreSpec* spec, RestObj* obj) { return addMissingDirs(spec, obj); }

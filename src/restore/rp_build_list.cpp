// The restore list from the server's answers.
#include "restore/rp_build_list.h"

#include <cstring>
#include <vector>

#include "common/nls/dates.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "restore/rest_list.h"
#include "restore/rest_obj.h"
#include "restore/restore_spec.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"

namespace {

constexpr qsChar kDelim = u'\\';

// Splits text at the delimiter; empty pieces are kept (and refused later).
std::vector<std::u16string> components(const std::u16string& text) {
  std::vector<std::u16string> out;
  size_t at = 0;
  // The loop runs while at <= size, so a delimiter at the very end still yields one more, empty,
  // piece: "a\b" gives a and b, "a\" gives a and an empty piece, and an empty text gives one empty
  // piece.
  while (at <= text.size()) {
    const size_t next = text.find(kDelim, at);
    const size_t end = next == std::u16string::npos ? text.size() : next;
    out.push_back(text.substr(at, end - at));
    if (next == std::u16string::npos) break;
    at = next + 1;
  }
  return out;
}

std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// A server path of the form "\a\b" (or empty) as its checked components:
// false when one of them is not a plain name.
bool checkedPath(const std::u16string& path, std::vector<std::u16string>* out) {
  out->clear();
  if (path.empty()) return true;
  // The leading delimiter is required and cut off before the split; left in, it would yield an
  // empty first component and "\a" would be refused. The path "\" alone is refused, since what
  // follows the delimiter is one empty piece.
  if (path[0] != kDelim) return false;
  for (const std::u16string& c : components(path.substr(1))) {
    if (!rpIsPlainComponent(c)) return false;
    out->push_back(c);
  }
  return true;
}

std::u16string joined(const std::u16string& base, const std::vector<std::u16string>& parts) {
  // Trailing delimiters of the base go first because each part brings its own: "\dest\" with a and
  // b gives "\dest\a\b". With no parts, a base of "\" becomes empty.
  std::u16string out = base;
  while (!out.empty() && out.back() == kDelim) out.pop_back();
  for (const std::u16string& p : parts) out += kDelim + p;
  return out;
}

int refuse(const qsChar* hl, const qsChar* ll) {
  TRACEW(TR_RESTORE, u"rpBuildOneFile(): the server's name '%s%s' is not a plain path below the destination: the object is refused\n",
         hl != nullptr ? hl : u"", ll != nullptr ? ll : u"");
  return RC_INVALID_NAME;
}

// True when path is base or lies below it. The character after the prefix has to be a delimiter,
// or "\database" would count as below "\data". The comparison is case-sensitive.
bool under(const std::u16string& path, const std::u16string& base) {
  std::u16string b = base;
  while (!b.empty() && b.back() == kDelim) b.pop_back();
  return path.size() >= b.size() && path.compare(0, b.size(), b) == 0 &&
         (path.size() == b.size() || path[b.size()] == kDelim);
}

}  // namespace

// Accepts a name that adds exactly one level to a path. ".." would climb out of the destination, a
// slash or backslash would add levels, a colon can name a drive or a stream on Windows, and a zero
// character would cut the name short once it is passed on through c_str(). A name such as "..a"
// passes.
bool rpIsPlainComponent(const std::u16string& c) {
  if (c.empty() || c == u"." || c == u"..") return false;
  for (qsChar ch : c)
    if (ch == 0 || ch == u'/' || ch == kDelim || ch == u':') return false;
  return true;
}

// Maps the names the server sent to a destination in out. Without a destination the object keeps
// its own path; a destination with a low-level name is taken as it stands; a destination directory
// gets the part of the path that preservePath and the tree flags leave. On a return other than
// RC_OK, out may be partly filled.
int rpBuildOneFile(const fileSpec* destBase, const RestoreSpec* spec, const qsChar* hl,
                   const qsChar* ll, const qsChar* selectionHl, rpDestName* out) {
  const std::u16string objHl = text(hl), objLl = text(ll);
  std::vector<std::u16string> hlParts, llParts;
  // The low-level name is one component after its delimiter.
  if (!checkedPath(objHl, &hlParts) || !checkedPath(objLl, &llParts) || llParts.size() > 1)
    return refuse(hl, ll);
  out->singleObject = false;
  if (destBase == nullptr) {
    out->hl = joined(u"", hlParts);
    out->ll = llParts.empty() ? std::u16string() : kDelim + llParts[0];
    out->singleObject = spec != nullptr && spec->dirFlagA == 0 && spec->procSubDirs == 0;
  } else if (!cuIsEmpty(destBase->ll)) {
    // The destination names the object itself.
    out->hl = text(destBase->hl);
    // The server's names were checked above but have no part in this result, so every object built
    // with such a destination gets the same name.
    out->ll = text(destBase->ll);
    out->singleObject = true;
  } else {
    // A null spec means partial and no tree, so kept stays empty and the object lands directly in
    // the destination directory.
    const uint32_t preserve = spec != nullptr ? spec->preservePath : RS_PRESERVE_PARTIAL;
    const bool tree = spec != nullptr && (spec->dirFlagA != 0 || spec->procSubDirs != 0);
    std::vector<std::u16string> kept;
    if (preserve == RS_PRESERVE_COMPLETE) {
      kept = hlParts;
    } else if (tree) {
      // What lies below the selection (preservePath 3: below its first
      // component as well).
      std::vector<std::u16string> selParts;
      // The return value is not needed: on a failure selParts keeps the components before the
      // failing one. A selection "\docs\" fails on its empty last piece and still leaves docs to
      // be skipped.
      checkedPath(text(selectionHl), &selParts);
      // skip counts the leading components that the object shares with the selection. With
      // selection "\docs" and object path "\docs\work\a" it is 1 and "work\a" is kept;
      // RS_PRESERVE_NO_BASE raises it to 2 and leaves "a". The size test in that step keeps
      // begin() + skip within hlParts.
      size_t skip = 0;
      while (skip < selParts.size() && skip < hlParts.size() && selParts[skip] == hlParts[skip]) ++skip;
      if (preserve == RS_PRESERVE_NO_BASE && skip < hlParts.size()) ++skip;
      kept.assign(hlParts.begin() + static_cast<std::ptrdiff_t>(skip), hlParts.end());
    } else {
      out->singleObject = true;
    }
    out->hl = joined(text(destBase->hl), kept);
    out->ll = llParts.empty() ? std::u16string() : kDelim + llParts[0];
    // Tests the finished path as a whole: whatever the cases above kept, the result has to be the
    // destination directory or lie below it.
    if (!under(out->hl, text(destBase->hl))) return refuse(hl, ll);
  }
  // The limit counts the high-level and low-level names together, without fs; a sum of exactly
  // RP_MAX_DEST_CHARS still passes.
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

// Buffers for one answer, used again for each following one. No destructor frees info.groups, so a
// return from the receive loop has to go through freeGroups() first.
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
  // Has to come before the memset of info, which would wipe the groups pointer and lose the
  // memory.
  freeGroups(&a->info);
  std::memset(&a->attrib, 0, sizeof a->attrib);
  std::memset(&a->info, 0, sizeof a->info);
  // Kind 1 reads an archive answer, the other kinds a backup answer. The archive call does not
  // fill caseSensitive, so it stays 0 there.
  if (kind == 1)
    return fioGetArchQryResp(sess, &a->fsID, a->hl.data(), a->ll.data(), &a->attrib, &a->info, nullptr, utf8,
                             nullptr);
  return fioGetBackQryResp(sess, &a->fsID, a->hl.data(), a->ll.data(), &a->attrib, nullptr, &a->info, utf8,
                           &a->caseSensitive, nullptr, 0, nullptr, nullptr, nullptr);
}

// The first of the 7 bytes that differs decides, which is a date order as long as the larger units
// come first. Equal dates are neither before nor after, so both bounds are inclusive.
bool beforeDate(const uint8_t d[7], const qsDate& bound) { return std::memcmp(d, &bound, 7) < 0; }
bool afterDate(const uint8_t d[7], const qsDate& bound) { return std::memcmp(d, &bound, 7) > 0; }

// The destination of the answer on the local disk exists: its attributes.
bool destExists(const fileSpec* query, const rpDestName& dest, Attrib* local) {
  fileSpec* s = fmFileSpecDup(query);
  if (s == nullptr) return false;
  fmSetHl(s, dest.hl.c_str());
  fmSetLl(s, dest.ll.c_str());
  // RC_OK alone does not prove that the object is there: its type also has to carry a kind and
  // must differ from ATTRIB_TYPE_NOT_FOUND.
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
  // The spec is lent for the length of the call and taken back before it is deleted, so that no
  // later report meets a freed one. If the copy failed, the report goes out with a null destSpec.
  obj->statusInfo->destSpec = s;
  const int answer = rsNotify(obj, msgType, rc);
  obj->statusInfo->destSpec = nullptr;
  if (s != nullptr) fmDeleteFileSpec(s);
  return answer;
}

}  // namespace

// Reads the answers to the query that sendQuery() sent and adds an entry for each one that passes
// the filters. RC_OK means that an object was found, even if it is an existing file that is kept.
// The early returns for a stop or a failed rpAddEntry() first read up to the end of the
// transaction, so that leftover answers are not taken for those of the next request.
int GetFiles2RestoreRetrieve(RestObj* obj, RestoreSpec* spec, const fileSpec* query, int kind) {
  Sess* sess = obj->sessP;
  const fileSpec* destBase = spec->destSpec;
  const fileSpec* local = destBase != nullptr ? destBase : query;
  // rpBuildRestList() appends "\*" to the query's name for its second pass; srcSpec still holds
  // the selection as given, which is what rpBuildOneFile() compares with.
  const qsChar* selectionHl = spec->srcSpec != nullptr ? spec->srcSpec->hl : nullptr;
  const uint8_t replaceMode = obj->globalData != nullptr ? obj->globalData->replaceFile.load() : uint8_t{RS_REPLACE_PROMPT};
  Answer a;
  uint32_t answers = 0;
  bool any = false;
  int rc;
  while ((rc = nextAnswer(sess, kind, query->groupFlag, &a)) == RC_OK) {
    ++answers;
    if (answers % RP_PROGRESS_EVERY == 0) {
      if (rsNotify(obj, RS_MSG_FILES_PROCESSED, 0, answers) == RS_ANSWER_STOP) {
        freeGroups(&a.info);
        cuRecvUntilEndTxn(sess);
        return RC_ABORT_BY_CLIENT;
      }
    }
    // Archive queries carry the date range themselves, see sendQuery(). The backup queries are
    // sent without it, so it is applied here to the insert date. A skipped answer needs no
    // clean-up, since nextAnswer() frees its groups.
    if (kind != 1 && ((spec->fromDateSet != 0 && beforeDate(a.info.insDate, spec->fromDate)) ||
                      (spec->toDateSet != 0 && afterDate(a.info.insDate, spec->toDate))))
      continue;
    if (kind == 13 && (a.attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR && spec->delVersions != 2) continue;
    // No restore statements here: every answer is included.
    a.attrib.attrFlags = (a.attrib.attrFlags & ~7u) | 3u;
    rpDestName dest;
    const int built = rpBuildOneFile(destBase, spec, a.hl.data(), a.ll.data(), selectionHl, &dest);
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
    // Decided before the object enters the list, so that its data is not requested. With
    // restoreIfNewer set, an existing file is kept unless the server's is modified later; without
    // it, RS_REPLACE_NO keeps any existing file.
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
    // The pointers lead into a, dest and query. The next answer overwrites a, and dest ends with
    // this pass, so rpAddEntry() must be done with them when it returns.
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

namespace {

// Sends the query of the operation for the name spec view.
int sendQuery(RestObj* obj, RestoreSpec* spec, const cuNameSpec& view, bool enhanced) {
  Sess* sess = obj->sessP;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  switch (spec->func) {
    case RS_FUNC_RESTORE:
    case RS_FUNC_BACKUP_EXPIRE:
    case RS_FUNC_BACKUP_DELETE: {
      const qsDate* pit = spec->pitSet != 0 ? &spec->pitDate : nullptr;
      // objId[1] is the upper half: {5, 1} gives 0x100000005.
      const uint64_t version = uint64_t{spec->objId[1]} << 32 | spec->objId[0];
      if (enhanced)
        return cuBackQryEnh(sess, spec->nodeName, &view, obj->objType, 0, 0, spec->owner, obj->objState, 1, pit, 0,
                            version, spec->backupSetToken);
      return cuBackQry(sess, spec->nodeName, &view, obj->objType, 0, 0, spec->owner, obj->objState, 1, pit, 0);
    }
    case RS_FUNC_RETRIEVE:
    case RS_FUNC_ARCHIVE_DELETE:
    case RS_FUNC_RETENTION_EVENT: {
      qsDate lo, hi, expLo, expHi;
      // The bounds start as wide as they go, so a date that is not set excludes nothing. expLo and
      // expHi stay that wide.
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

// The kind steers GetFiles2RestoreRetrieve(): 1 reads archive answers, the others backup answers.
// Kind 8 is exempt from the replace rule there, and 13 drops directories unless delVersions is 2.
int queryKind(uint32_t func) {
  switch (func) {
    case RS_FUNC_RESTORE: return 0;
    case RS_FUNC_BACKUP_EXPIRE: return 8;
    case RS_FUNC_BACKUP_DELETE: return 13;
    default: return 1;
  }
}

}  // namespace

int rpBuildRestList(RestObj* obj, RestoreSpec* spec) {
  if (spec->srcSpec == nullptr) return RC_SYSTEM_ERROR;
  const uint32_t func = spec->func;
  if (func != RS_FUNC_RESTORE && func != RS_FUNC_RETRIEVE && func != RS_FUNC_BACKUP_EXPIRE &&
      func != RS_FUNC_BACKUP_DELETE && func != RS_FUNC_ARCHIVE_DELETE && func != RS_FUNC_RETENTION_EVENT)
    return RC_OK;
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
  // Nothing at the selection itself is no error yet, because the pass below it may still find
  // something; found decides at the end.
  if (rc == RC_NOT_FOUND) rc = RC_OK;
  // Everything below it.
  const bool below = spec->procSubDirs != 0 && (func != RS_FUNC_ARCHIVE_DELETE || spec->dirsOnly == 0);
  if (rc == RC_OK && below) {
    // "\docs" becomes "\docs\*", while the low-level name stays. view was made from the old name,
    // so it is built again before the query is sent.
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
  return found ? RC_OK : RC_NOT_FOUND;
}

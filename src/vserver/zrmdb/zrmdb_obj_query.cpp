// The objects database's queries: the walk over the file space or the
// directory the criteria name, the direct look-ups, the version list of an
// object and the member list of a group.
#include <cstring>
#include <new>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
#include "vserver/zrmdb/zrmdb_obj_internal.h"

using namespace zdbfmt;
using namespace zrmdb_obj;

namespace {

// How a directory or file name of the criteria is compared: kFully takes every name without
// looking at it, kNot wants the very same text, and kPartly runs the pattern match on upper-case
// copies. The state is worked out once per query and kept in the handle.
enum WildCard : int { kFully = 0, kPartly = 1, kNot = 2 };

// A walk stops after this many results; the next batch goes on after the
// last key it visited.
constexpr size_t kBatch = 1000;
// The walk callback returns this to break off a walk that has gathered enough results. walkBatch
// takes it as a pause and not as a failure, so it must stay distinct from the return codes in use.
constexpr int kBatchFull = 0x5A5A;

// An empty name counts as fully wild, so criteria that leave a name blank take every name. For
// example "\*" gives kFully, "\ab*" gives kPartly and "\abc" gives kNot.
int getWildCardState(const std::u16string& p) {
  if (p.empty() || p == u"*" || p == u"\\*" || p == u"*\\" || p == u"\\*\\") return kFully;
  for (size_t i = 1; i < p.size(); ++i)
    if (p[i] == u'*' || p[i] == u'?') return kPartly;
  return kNot;
}

// Works on its own copy because StrUpr changes the text in place; the caller's name keeps its
// case.
std::u16string upper(std::u16string s) {
  StrUpr(s.data());
  return s;
}

// "*" any run of characters, "?" one; both texts upper case.
bool wildMatch(std::u16string_view p, std::u16string_view s) {
  // One pass with a single point of return: star is the place of the last "*" in the pattern, mark
  // the place in the text up to which that "*" has run. Pattern "A*C" on "ABCC": the star first
  // runs over nothing, then over "B", matches the first "C" with text left over, and so runs on
  // over "BC" until the last "C" ends both.
  size_t pi = 0, si = 0, star = std::u16string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == u'?' || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == u'*') {
      star = pi++;
      mark = si;
    } else if (star != std::u16string_view::npos) {
      // Lets the last "*" take one character more and tries the rest of the pattern again from
      // there. Earlier stars need no second try, since the last one can take up whatever they
      // would have.
      pi = star + 1;
      si = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == u'*') ++pi;
  // Text used up is not enough: pattern left over after the trailing stars, as in "AB?" on "AB",
  // is no match.
  return pi == p.size();
}

// An exact name is compared with its case, a pattern without it. patternUpper is read for kPartly
// only, so it may stay empty in the other states.
bool matchName(int state, const std::u16string& pattern, const std::u16string& patternUpper,
               const std::u16string& name) {
  switch (state) {
    case kFully: return true;
    case kNot: return name == pattern;
    default: return wildMatch(patternUpper, upper(name));
  }
}

// chars is the size of the whole field with its closing zero, so a field of 256 takes at most 255
// characters and a longer name is cut. It must be at least 1, or chars - 1 wraps round.
void copyField(qsChar* to, size_t chars, const std::u16string& from) {
  size_t n = from.size() < chars - 1 ? from.size() : chars - 1;
  std::memcpy(to, from.data(), n * sizeof(qsChar));
  to[n] = 0;
}

// What the static callback gets through the user pointer of dbQuery. skipFirst is set only for a
// batch that resumes, where the walk starts at a key already visited.
struct Walk {
  ZrmDbObjectDatabase* db;
  ZrmDbObjQueryHandle* h;
  bool skipFirst;
};

}  // namespace

// Number 0 means no test on the management class. A class whose policy cannot be read counts as a
// match, so a failed look-up never hides an object from the query.
bool ZrmDbObjectDatabase::matchMC(const std::u16string& cls, const std::u16string& domain, uint32_t mcNum) {
  if (mcNum == 0) return true;
  uint8_t data[kNpPolicyDataSize];
  if (getPolicyInfo(domain, cls, u"", kNpClass, data) != 0) return true;
  return getU32LE(data + kPdMcNumber) == mcNum;
}

// Works as matchMC does, with the copy group's number. The class is needed too, because a copy
// group is looked up by domain, class and group together.
bool ZrmDbObjectDatabase::matchCG(const std::u16string& cg, const std::u16string& domain, uint32_t cgNum,
                                  const std::u16string& cls) {
  if (cgNum == 0) return true;
  uint8_t data[kNpPolicyDataSize];
  if (getPolicyInfo(domain, cls, cg, kNpCopyGroup, data) != 0) return true;
  return getU32LE(data + kPdCgNumber) == cgNum;
}

// Takes the body of an object record, not the whole record; the field offsets count from the
// record's start, hence kRhBody is taken off each. The state and type tests come first as they
// need only the bytes at hand, while the policy tests may read the database. State 0xFF accepts
// every state.
bool ZrmDbObjectDatabase::objQueryCompare(const uint8_t* o, const ZrmDbObjQueryCriteria& c) {
  const uint8_t state = o[kObState - kRhBody];
  if (c.objState != 0xFF && c.objState != state) return false;
  if (!zrmdbMatchObjectType(o[kObType - kRhBody], c.objTypeMask)) return false;
  const std::u16string domain = zrmdbGetText(o, kObDomain - kRhBody, kPolicyNameBytes);
  const std::u16string cls = zrmdbGetText(o, kObClass - kRhBody, kPolicyNameBytes);
  if (!matchMC(cls, domain, c.mcNum)) return false;
  return matchCG(zrmdbGetText(o, kObCopyGroup - kRhBody, kPolicyNameBytes), domain, c.cgNum, cls);
}

// Builds a result the caller owns, or returns null when memory runs out. The file-space data and
// the policy numbers are extras: where a look-up fails, the fields keep their initial values and
// the result is still returned.
ZrmDbObjQueryResult* ZrmDbObjectDatabase::allocQueryResult(const std::u16string& fs,
                                                           const std::u16string& dir,
                                                           const std::u16string& file,
                                                           const uint8_t* objData) {
  auto* r = new (std::nothrow) ZrmDbObjQueryResult;
  if (r == nullptr) return nullptr;
  try {
    r->fsName = fs;
    r->dirName = dir;
    r->fileName = file;
  } catch (...) {
    delete r;
    return nullptr;
  }
  // The source must hold kObDataSize bytes from the start of the record's body.
  std::memcpy(r->objData, objData, kObDataSize);
  uint8_t info[kFsInfoBlockSize];
  if (getFSInfo(fs, info) == 0) {
    r->fsId = getU32LE(info + kFiId);
    r->codePage = getU16LE(info + kFiCodePage);
  }
  // The policy is asked only when all three names are present. Class and copy group are separate
  // look-ups, so one number may be filled in while the other is not.
  const std::u16string domain = r->domain(), cls = r->mgmtClass(), cg = r->copyGroup();
  if (!domain.empty() && !cls.empty() && !cg.empty()) {
    uint8_t data[kNpPolicyDataSize];
    if (getPolicyInfo(domain, cls, u"", kNpClass, data) == 0) r->mcNum = getU32LE(data + kPdMcNumber);
    if (getPolicyInfo(domain, cls, cg, kNpCopyGroup, data) == 0) r->cgNum = getU32LE(data + kPdCgNumber);
  }
  return r;
}

// ---- the walk ----

int ZrmDbObjectDatabase::objectQueryCallback(const qsChar* key, const uint8_t* data, void* user) {
  // Called for the entries in key order; 0 goes on with the walk and any other value breaks it
  // off. Object entries are not judged by their own names but by the flags the last versions entry
  // before them left in the handle, so the order of the cases below matters.
  auto* w = static_cast<Walk*>(user);
  ZrmDbObjQueryHandle* h = w->h;
  // The key is compared before it is skipped: if the last visited entry was removed between two
  // batches, the walk starts at the next one, which must not be lost.
  if (w->skipFirst) {
    w->skipFirst = false;
    if (std::u16string_view(key) == h->lastKey) return 0;
  }
  // Noted before any test, so that a resumed walk also starts behind entries that gave no result.
  h->lastKey.assign(key);
  const uint32_t type = getU32LE(data + kRhType);
  if (type == kObjObjId) return RC_FINISHED;
  if (type != kObjFsStart && type != kObjVersions && type != kObjObject) return 0;
  std::u16string fs, dir, file;
  if (parseObjectKey(std::u16string_view(key), &fs, &dir, &file, nullptr, data + kRhKeyParts) != 0)
    return 0;
  // Entries of another file space are passed over until the wanted one has been seen; after that
  // the first foreign entry means its keys are used up.
  if (fs != h->fs) {
    if (h->fsFound) return RC_FINISHED;  // past the file space
    return 0;
  }
  if (type == kObjFsStart) {
    h->fsFound = true;
    // Every object of the file space is asked for: an object entry is
    // taken even where its versions entry is gone (a delete that stopped
    // part-way), so that the same delete done again finds it.
    if (h->dirState == kFully && h->fileState == kFully) h->dirMatched = h->fileMatched = true;
    return 0;
  }
  if (type == kObjVersions) {
    // Set here as well, because a walk that starts at an exact name, or meets names sorting before
    // the file space's own entry, reaches a versions entry first.
    h->fsFound = true;
    const bool dm = matchName(h->dirState, h->dir, h->dirUpper, dir);
    const bool fm = matchName(h->fileState, h->file, h->fileUpper, file);
    // Only an exact directory can end the walk here, as its entries lie together. With a pattern a
    // later directory may match again.
    if (!dm && h->dirMatched && h->dirState == kNot) return RC_FINISHED;  // past the directory
    // These stay valid for the object entries that follow, up to the next versions entry. As they
    // live in the handle, an object whose versions are split between two batches is carried on
    // correctly.
    h->dirMatched = dm;
    h->fileMatched = fm;
    return 0;
  }
  if (!(h->fsFound && h->dirMatched && h->fileMatched)) return 0;
  const uint8_t* o = data + kRhBody;
  const ZrmDbObjQueryCriteria& c = h->criteria;
  bool match;
  // With a group id the entry is tested by group, group type and object type alone; the state and
  // the policy numbers of the criteria play no part.
  if (c.groupId != 0) {
    match = getU64LE(o + (kObGroupId - kRhBody)) == c.groupId &&
            (c.groupType == 0xFF || c.groupType == o[kObGroupType - kRhBody]) &&
            zrmdbMatchObjectType(o[kObType - kRhBody], c.objTypeMask);
  } else {
    match = w->db->objQueryCompare(o, c);
  }
  if (!match) return 0;
  ZrmDbObjQueryResult* r = w->db->allocQueryResult(fs, dir, file, o);
  if (r == nullptr) return RC_NO_MEMORY;
  try {
    h->results.emplace_back(r);
  } catch (...) {
    // The queue does not own the result yet when its growth fails, so it is freed by hand.
    delete r;
    return RC_NO_MEMORY;
  }
  return h->results.size() >= kBatch ? kBatchFull : 0;
}

// Runs one batch under the lock and lets go of it between batches, so entries may change while a
// caller works through the results.
int ZrmDbObjectDatabase::walkBatch(ZrmDbObjQueryHandle* h) {
  ZrmDbLock g(&op_);
  Walk w{this, h, h->resuming};
  const std::u16string& from = h->resuming ? h->lastKey : h->startKey;
  int rc = dbQuery(objectQueryCallback, from.c_str(), &w);
  // walkDone stays false, so the next empty queue starts another batch. With 2500 matches the
  // batches give 1000, 1000 and 500; with exactly 2000 a third batch finds nothing and ends the
  // walk.
  if (rc == kBatchFull) {
    h->resuming = true;
    return 0;
  }
  h->walkDone = true;
  // The error is kept in the handle too, so that results queued before it are still handed out and
  // the error is reported after them.
  if (rc != 0) {
    h->error = rc;
    lastResult = rc;
  }
  return rc;
}

// Needs a file-space name or id, and changes the caller's criteria: it closes the name fields and
// fills in a missing file-space name. The handle returned must be given to ZrmDbObjDbQueryEnd; on
// failure the result is null and lastResult holds the reason.
ZrmDbObjQueryHandle* ZrmDbObjectDatabase::ZrmDbObjDbQueryBegin(ZrmDbObjQueryCriteria* c) {
  if (c == nullptr || (c->fsName[0] == 0 && c->fsId == 0)) {
    lastResult = -1;
    return nullptr;
  }
  // The look-ups and walkBatch called below take op_ again, so the lock has to allow nested use by
  // one thread.
  ZrmDbLock g(&op_);
  // The fields are read as zero-ended strings from here on, so the last element of each is closed
  // first.
  c->fsName[1024] = c->dirName[1024] = c->fileName[255] = 0;
  if (c->fsName[0] == 0) {
    std::u16string name;
    if (getFSName(c->fsId, &name) != 0) {
      lastResult = -1;
      return nullptr;
    }
    copyField(c->fsName, 1025, name);
  }
  auto* h = new (std::nothrow) ZrmDbObjQueryHandle;
  if (h == nullptr) {
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  h->criteria = *c;
  h->queryType = 8;
  h->fs = c->fsName;
  h->dir = c->dirName;
  h->file = c->fileName;
  h->dirState = getWildCardState(h->dir);
  h->fileState = getWildCardState(h->file);
  if (h->dirState == kPartly) h->dirUpper = upper(h->dir);
  if (h->fileState == kPartly) h->fileUpper = upper(h->file);
  const bool exact = h->dirState == kNot && h->fileState == kNot;
  // An exact directory starts at its own first key: at the object's versions
  // entry when the file name is exact too, else at the directory's first
  // entry, so that no name of it is passed over whatever the pattern.
  if (h->dirState == kNot) {
    if (exact) {
      buildObjectKey(h->fs, nullptr, &h->startKey, h->dir, h->file, 0);
    } else {
      h->startKey = std::u16string(kObjectKeyPrefix) + h->fs + kKeySep + h->dir + kKeySep;
    }
  } else {
    // Every key of the file space: names may sort before the file space's
    // own entry (directory "0"), as a Linux name beginning with '/' does.
    h->startKey = std::u16string(kObjectKeyPrefix) + h->fs + kKeySep;
  }
  // An object id can be answered by a direct read. Setting walkDone along with the one queued
  // result makes the next calls return it and then the end code, with no walk at all.
  if (c->objId != 0) {
    ZrmDbObjQueryResult* r = QueryObjectVersion(c->objId, nullptr, nullptr, nullptr, nullptr);
    if (r != nullptr && r->groupType() == c->groupType) {
      h->results.emplace_back(r);
      h->walkDone = true;
      lastResult = 0;
      return h;
    }
    delete r;
  } else if (exact && c->objState == kStateActive) {
    // For an exact name the versions entry already holds the active object's id, which saves the
    // walk. The compare still applies the rest of the criteria, such as type and policy numbers;
    // if it fails, the walk decides.
    ZrmDbObjQueryResult* r = QueryActiveObject(h->fs, h->dir, h->file);
    if (r != nullptr && objQueryCompare(r->objData, *c)) {
      h->results.emplace_back(r);
      h->walkDone = true;
      lastResult = 0;
      return h;
    }
    delete r;
  }
  // The first batch is read here, so a failing walk shows as a null handle and not only at the
  // first result. The code is fetched from the handle before the handle is deleted.
  if (walkBatch(h) != 0) {
    int rc = h->error;
    delete h;
    lastResult = rc;
    return nullptr;
  }
  lastResult = 0;
  return h;
}

// Returns 0 with a result that now belongs to the caller, RC_ZRMDB_QUERY_END when there are no
// more, the walk's error, or -1 for a null argument.
int ZrmDbObjectDatabase::ZrmDbObjDbGetNextQueryResult(ZrmDbObjQueryHandle* h, ZrmDbObjQueryResult** out) {
  if (h == nullptr || out == nullptr) return -1;
  *out = nullptr;
  // The return code may be dropped, as the last line reads the error from the handle once the
  // queue is empty.
  if (h->results.empty() && !h->walkDone) walkBatch(h);
  if (!h->results.empty()) {
    *out = h->results.front().release();
    h->results.pop_front();
    return 0;
  }
  return h->error != 0 ? h->error : RC_ZRMDB_QUERY_END;
}

// Results still queued go with the handle; those already handed out stay with their callers.
void ZrmDbObjectDatabase::ZrmDbObjDbQueryEnd(ZrmDbObjQueryHandle* h) { delete h; }

void ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(ZrmDbObjQueryResult* r) { delete r; }

// ---- direct look-ups ----

ZrmDbObjQueryResult* ZrmDbObjectDatabase::QueryObjectVersion(uint64_t id, std::u16string* objKey,
                                                             std::string* objRec, std::u16string* idKey,
                                                             std::string* idRec) {
  // Goes from the id to the object in steps: the id entry gives file-space id, directory and file,
  // the file-space id gives the name, and all of them with the id make the object's key. The four
  // out pointers may be null; they give both keys and both records as read.
  ZrmDbLock g(&op_);
  std::u16string ik;
  if (id == 0 || !buildOBJIDKey(&ik, id)) {
    lastResult = -1;
    return nullptr;
  }
  std::string ir;
  if (int rc = readRecord(ik, &ir); rc != 0) {
    lastResult = rc;
    return nullptr;
  }
  const std::u16string dir = zrmdbGetText(bytes(ir), kOiDir, kDirBytes);
  const std::u16string file = zrmdbGetText(bytes(ir), kOiFile, kFileBytes);
  std::u16string fs;
  if (int rc = getFSName(getU32LE(bytes(ir) + kOiFsId), &fs); rc != 0) {
    lastResult = rc;
    return nullptr;
  }
  std::u16string ok;
  if (!buildObjectKey(fs, nullptr, &ok, dir, file, id)) {
    lastResult = -1;
    return nullptr;
  }
  std::string orr;
  if (int rc = readRecord(ok, &orr); rc != 0) {
    lastResult = rc;
    return nullptr;
  }
  ZrmDbObjQueryResult* r = allocQueryResult(fs, dir, file, bytes(orr) + kRhBody);
  if (r == nullptr) {
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  // Copying the strings can run out of memory, and the result would leak without this. Some of the
  // outputs may be set by then, so they count only when a result is returned.
  try {
    if (objKey != nullptr) *objKey = ok;
    if (objRec != nullptr) *objRec = orr;
    if (idKey != nullptr) *idKey = ik;
    if (idRec != nullptr) *idRec = ir;
  } catch (...) {
    delete r;
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  lastResult = 0;
  return r;
}

int ZrmDbObjectDatabase::QueryObjectVersionInfo(const std::u16string& fs, const std::u16string& dir,
                                                const std::u16string& file, ZrmDbObjVersionInfo* info,
                                                std::u16string* key, std::string* rec) {
  // Reads the versions entry, the object key built with id 0. The return code and lastResult are
  // the same on every path.
  ZrmDbLock g(&op_);
  std::u16string k;
  if (!buildObjectKey(fs, nullptr, &k, dir, file, 0)) return lastResult = -1;
  std::string r;
  if (int rc = readRecord(k, &r); rc != 0) return lastResult = rc;
  if (info != nullptr) std::memcpy(info->bytes, bytes(r) + kVerInfo, kVerInfoSize);
  if (key != nullptr) *key = k;
  if (rec != nullptr) *rec = r;
  return lastResult = 0;
}

ZrmDbObjQueryResult* ZrmDbObjectDatabase::QueryActiveObject(const std::u16string& fs,
                                                            const std::u16string& dir,
                                                            const std::u16string& file) {
  ZrmDbObjVersionInfo info;
  if (QueryObjectVersionInfo(fs, dir, file, &info, nullptr, nullptr) != 0) return nullptr;
  // An object can have a versions entry and yet no active version; id 0 stands for that and is
  // reported as not found.
  if (info.activeId() == 0) {
    lastResult = RC_FILE_NOT_FOUND;
    return nullptr;
  }
  return QueryObjectVersion(info.activeId(), nullptr, nullptr, nullptr, nullptr);
}

// ---- lists ----

std::unique_ptr<ZrmDbVersionList> ZrmDbObjectDatabase::ZrmDbObjDbLoadObjectVersionList(
    const std::u16string& fs, const std::u16string& dir, const std::u16string& file,
    ZrmDbObjVersionInfo* info) {
  // Held until the list is complete, across all its batches, so the versions all come from one
  // state of the database as far as op_ guards it.
  ZrmDbLock g(&op_);
  ZrmDbObjVersionInfo vi;
  // An object without a versions entry ends here, with lastResult already set by the look-up.
  if (QueryObjectVersionInfo(fs, dir, file, &vi, nullptr, nullptr) != 0) return nullptr;
  if (info != nullptr) *info = vi;
  std::unique_ptr<ZrmDbVersionList> list(new (std::nothrow) ZrmDbVersionList);
  auto* h = new (std::nothrow) ZrmDbObjQueryHandle;
  if (!list || h == nullptr) {
    delete h;
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  // The object's own names, matched as they stand: a name that holds "*"
  // or "?" is no pattern here.
  copyField(h->criteria.fsName, 1025, fs);
  copyField(h->criteria.dirName, 1025, dir);
  copyField(h->criteria.fileName, 256, file);
  h->criteria.objState = 0xFF;
  h->criteria.objTypeMask = 0xFE;
  h->fs = fs;
  h->dir = dir;
  h->file = file;
  // Set by hand in place of ZrmDbObjDbQueryBegin, which would work out the states from the text of
  // the names.
  h->dirState = h->fileState = kNot;
  buildObjectKey(fs, nullptr, &h->startKey, dir, file, 0);
  int rc = 0;
  for (;;) {
    ZrmDbObjQueryResult* r = nullptr;
    rc = ZrmDbObjDbGetNextQueryResult(h, &r);
    if (rc != 0) break;
    try {
      list->emplace_back(r);
    } catch (...) {
      delete r;
      rc = RC_NO_MEMORY;
      break;
    }
  }
  delete h;
  // The end code is the only good way out of the loop. After any other the versions gathered so
  // far are dropped, so a caller never gets a partial list as if it were whole.
  if (rc != RC_ZRMDB_QUERY_END) {
    lastResult = rc;
    return nullptr;
  }
  lastResult = 0;
  return list;
}

// Loads one level and calls itself for members that lead groups. At level 0 the leader itself goes
// in first; deeper down it is already in the list above. If A has members B and C, and B leads D,
// the list is A, B and C at level 1, with D at level 2 in B's subList.
int ZrmDbObjectDatabase::loadMembers(std::unique_ptr<ZrmDbObjQueryResult> leader, uint16_t level,
                                     std::set<uint64_t>* seen, std::unique_ptr<ZrmDbGroupMemberList>* out) {
  const uint16_t thisLevel = static_cast<uint16_t>(level + 1);
  if (!leader->isLeader()) return -1;
  const uint64_t leaderId = leader->objId();
  std::unique_ptr<ZrmDbGroupMemberList> list(new (std::nothrow) ZrmDbGroupMemberList);
  if (!list) return RC_NO_MEMORY;
  // The set is shared by all levels, so an object appears once in the whole tree and groups that
  // contain each other cannot recurse without end.
  seen->insert(leaderId);
  // Copied, since the leader may be moved into the list just below.
  const std::u16string fs = leader->fsName;
  if (thisLevel == 1) {
    ZrmDbGroupMember m;
    m.result = std::move(leader);
    m.level = 1;
    list->push_back(std::move(m));
  }
  auto* h = new (std::nothrow) ZrmDbObjQueryHandle;
  if (h == nullptr) return RC_NO_MEMORY;
  copyField(h->criteria.fsName, 1025, fs);
  h->criteria.groupId = leaderId;
  h->criteria.objState = 0xFF;
  h->criteria.groupType = 0xFF;
  h->criteria.objTypeMask = 0xFE;
  h->fs = fs;
  h->dirState = h->fileState = kFully;
  buildObjectKey(fs, nullptr, &h->startKey, u"0", u"0", 0);
  int rc = 0;
  for (;;) {
    ZrmDbObjQueryResult* r = nullptr;
    rc = ZrmDbObjDbGetNextQueryResult(h, &r);
    if (rc != 0) break;
    // Owned at once, so that a duplicate passed over by the continue is freed.
    std::unique_ptr<ZrmDbObjQueryResult> owned(r);
    if (!seen->insert(owned->objId()).second) continue;  // already in this group
    ZrmDbGroupMember m;
    m.result = std::move(owned);
    m.level = thisLevel;
    list->push_back(std::move(m));
  }
  // Closed before the subgroups are loaded, so that nested calls do not keep a walk open at each
  // level.
  delete h;
  if (rc != RC_ZRMDB_QUERY_END) return rc;
  // A member that leads a group carries its own members; it is taken as
  // the walk found it (its id entry may be gone in a delete done again).
  for (ZrmDbGroupMember& m : *list) {
    if (m.level != thisLevel || !m.result->isLeader() || m.result->objId() == leaderId) continue;
    // The nested call takes its leader over, while this member must stay in the list, hence the
    // copy.
    std::unique_ptr<ZrmDbObjQueryResult> copy(new (std::nothrow) ZrmDbObjQueryResult(*m.result));
    if (!copy) return RC_NO_MEMORY;
    std::unique_ptr<ZrmDbGroupMemberList> sub;
    rc = loadMembers(std::move(copy), thisLevel, seen, &sub);
    if (rc != 0) return rc;
    m.subList = std::move(sub);
  }
  *out = std::move(list);
  return 0;
}

std::unique_ptr<ZrmDbGroupMemberList> ZrmDbObjectDatabase::LoadGroupMemberList(uint64_t leaderId,
                                                                              uint16_t level) {
  ZrmDbLock g(&op_);
  if (leaderId == 0) {
    lastResult = -1;
    return nullptr;
  }
  std::unique_ptr<ZrmDbObjQueryResult> leader(
      QueryObjectVersion(leaderId, nullptr, nullptr, nullptr, nullptr));
  if (!leader) {
    // Makes sure that a null list never comes with a lastResult of 0.
    if (lastResult == 0) lastResult = RC_FILE_NOT_FOUND;
    return nullptr;
  }
  std::set<uint64_t> seen;
  std::unique_ptr<ZrmDbGroupMemberList> list;
  int rc = loadMembers(std::move(leader), level, &seen, &list);
  lastResult = rc;
  return rc == 0 ? std::move(list) : nullptr;
}

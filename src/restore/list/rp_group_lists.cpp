/*
 * Builds restore lists for grouped backups by asking the server for one group at a time and
 * passing the members to GetFiles2RestoreRetrieve. rpBuildGroupedList picks a builder from the
 * request's operation and selection type. Queries go out through queryGroup; the answers are then
 * taken either by readAnswers, which keeps group entries in memory for further queries, or by
 * readMembers, which feeds the restore list. Builders change destSpec, sysStateFlags and
 * vssLists[0] in the request while they work and put them back before returning. The VSS layer's
 * callbacks sit in one table, gSvc, that gSvcLock guards when it is changed.
 */
#include "common/nls/msg_numbers.h"
#include "restore/list/rp_group_lists.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "fileio/names/operand_parse.h"
#include "restore/control/rest_obj.h"
#include "restore/list/rest_list.h"
#include "restore/list/restore_spec.h"
#include "restore/list/rp_build_list.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"

namespace {

// BackQryGroups values: the group type of these groups, the object types
// asked for (the group list, every member, the sub-groups), every state.
constexpr uint8_t kGroupTypePeer = 2;
// kObjSubGroups has a second use: rpBuildGroupList passes it to cuBackQryEnh as the object type
// when it looks up a group leader by name.
constexpr uint8_t kObjGroupList = 22, kObjEveryMember = 255, kObjSubGroups = 251, kObjAll = 254;
constexpr uint8_t kStateAny = 255;
// Messages: a required component with nothing to restore; a staging
// directory that does not parse.
// Nesting deeper than this is not followed (a loop of groups ends here).
constexpr int kMaxGroupDepth = 64;

std::mutex gSvcLock;
rpVssListServices gSvc;

// A null answer makes componentFiles skip vssGetNewTargetFiles, so component files can be listed
// from the server with no VSS layer registered.
void* noRmsList(RestoreSpec*, const rpGroupComponent*) { return nullptr; }
// Reached only when a registered vssGetRMSList returns a list while this member was left
// unregistered; componentFiles then stops with RC_NOT_BUILT.
int notBuiltTargets(RestoreSpec*, const rpGroupComponent*, void**) { return RC_NOT_BUILT; }
int notBuiltLocal(RestoreSpec*, const rpGroupComponentList*) { return RC_NOT_BUILT; }

rpVssListServices notBuilt() {
  rpVssListServices s;
  s.vssGetRMSList = noRmsList;
  s.vssGetNewTargetFiles = notBuiltTargets;
  s.vssGetLocalRestoreFiles = notBuiltLocal;
  return s;
}

// Fills the table during static initialization; being declared after gSvc, it runs after it. The
// builders call the members without a null test, so the table must hold callable functions from
// the start.
struct SvcInit {
  SvcInit() { gSvc = notBuilt(); }
} gSvcInit;

// For trace text only: each UTF-16 unit outside ASCII becomes '?', so a surrogate pair shows as
// two of them. The result must not be used as a name in a query.
std::string u8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}
// With lo, splits an object id for tracing: 0x0000000500000007 gives 5 and 7, shown as <5.7>.
uint32_t hi(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t lo(uint64_t id) { return static_cast<uint32_t>(id); }

// The high-level name of the writers' metadata group, with either
// delimiter in front.
bool isXmlGroup(const std::u16string& hl) {
  static const std::u16string kName = u"VSS_METADATA";
  // The length test comes first, so hl[0] and each hl[i + 1] below exist and an empty name is
  // refused. "\vss_metadata" has 13 characters and passes; a longer path that merely starts that
  // way does not.
  if (hl.size() != kName.size() + 1 || (hl[0] != u'\\' && hl[0] != u'/')) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    char16_t c = hl[i + 1];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c != kName[i]) return false;
  }
  return true;
}

// Substring search that folds only a-z, so other letters must match exactly. An empty part is
// found at position 0, even in an empty text.
bool containsNoCase(const std::u16string& text, const std::u16string& part) {
  auto up = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; };
  if (part.size() > text.size()) return false;
  for (size_t at = 0; at + part.size() <= text.size(); ++at) {
    size_t i = 0;
    while (i < part.size() && up(text[at + i]) == up(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

// One answer copied out of the response buffers so that it outlives the query. Here leader is a
// one-byte flag, not an id: callers pass over entries where it is 0 and use objId as the group
// leader of the next query.
struct GroupAnswer {
  uint32_t fsID = 0;
  std::u16string hl, ll;
  uint64_t objId = 0;
  uint8_t leader = 0, objState = 0;
  uint8_t insDate[7] = {};
};

// The answers of the query sent, read to their end: 0 (or 2 when the
// server had none) with them in *out, or the first error (the rest of
// the answers drained).
int readAnswers(Sess* sess, std::vector<GroupAnswer>* out) {
  // The buffers are reused for each answer. Copying through c_str() below stops at the terminator,
  // so the tail of a longer earlier name does not get into the next one.
  std::u16string hl(CU_QRY_HL_CHARS, u'\0'), ll(CU_QRY_LL_CHARS, u'\0');
  for (;;) {
    GroupAnswer a;
    cuQryBlocks blocks{};
    ServerAttrib sa{};
    const int rc = cuGetBackQryResp(sess, &a.fsID, hl.data(), ll.data(), &blocks, &sa, 0, &a.leader, 0, nullptr);
    if (rc == RC_OK) {
      a.hl = hl.c_str();
      a.ll = ll.c_str();
      a.objId = sa.objId;
      a.objState = sa.objState;
      std::memcpy(a.insDate, sa.insDate, sizeof a.insDate);
      out->push_back(a);
    }
    // Done on every pass, the last and failing ones included, and only after the id, state and
    // date have been copied out of sa.
    cuClearServerAttrib(&sa);
    if (rc == RC_OK) continue;
    // The result depends on whether out is empty, so callers pass a fresh vector. Two answers and
    // then RC_FINISHED give RC_OK with two entries; RC_FINISHED at once gives RC_NOT_FOUND.
    if (rc == RC_FINISHED) return out->empty() ? RC_NOT_FOUND : RC_OK;
    return rc;  // the list ended with it (2: nothing)
  }
}

uint32_t sourceFsID(const RestoreSpec* spec) { return spec->srcSpec != nullptr ? spec->srcSpec->fsID : 0; }

// BeginTxn and BackQryGroups for the members of the group.
int queryGroup(RestObj* obj, RestoreSpec* spec, uint32_t fsID, uint64_t leader, uint8_t objType,
               const cuNameSpec* hlSpec = nullptr) {
  // Each group query gets a transaction begun here. On any result but RC_OK there are no answers
  // to fetch, which is why callers read only after RC_OK.
  int rc = cuBeginTxn(obj->sessP);
  if (rc != RC_OK) return rc;
  return cuBackQryGroups(obj->sessP, spec->nodeName, spec->owner, fsID, kGroupTypePeer, leader, objType, kStateAny,
                         hlSpec, spec->backupSetToken);
}

// The copy of the request's source fileSpec the answers are read with.
struct QueryCopy {
  // Owned by this object and null when the request has no source. Working on a duplicate lets
  // rpBuildGroupList set another file-space name without touching the request's own srcSpec.
  fileSpec* q;
  explicit QueryCopy(const RestoreSpec* spec) : q(spec->srcSpec != nullptr ? fmFileSpecDup(spec->srcSpec) : nullptr) {}
  ~QueryCopy() {
    if (q != nullptr) fmDeleteFileSpec(q);
  }
  // A copied object would hold the same pointer, and the fileSpec would be deleted twice.
  QueryCopy(const QueryCopy&) = delete;
  QueryCopy& operator=(const QueryCopy&) = delete;
};

// GetFiles2RestoreRetrieve with the operation code as the query kind.
int readMembers(RestObj* obj, RestoreSpec* spec, const fileSpec* query) {
  return GetFiles2RestoreRetrieve(obj, spec, query, static_cast<int>(spec->func));
}

// Hands rc back unchanged, so a builder can trace its result and return it in one statement.
int exiting(const char* who, int rc) {
  TRACE(TR_RESTORE, "%s: Exiting, rc='%d'...\n", who, rc);
  return rc;
}

int componentFiles(RestObj* obj, RestoreSpec* spec, const rpGroupComponentList& components,
                   std::set<uint64_t>* walked, int depth);

// The rename list of one component's pass: the request's list is empty
// while the component is listed, a list of its own when its flags ask for
// one; the request's list is put back afterwards.
struct RenameList {
  RestoreSpec* spec;
  qsLinkedList* saved;
  // Tells a list that was not asked for from one that could not be created; in both cases
  // vssLists[0] is null.
  bool wanted;
  RenameList(RestoreSpec* s, bool want) : spec(s), saved(s->vssLists[0]), wanted(want) {
    spec->vssLists[0] = want ? qsListCreate(nullptr, 0) : nullptr;
  }
  ~RenameList() {
    // Destroys whatever list is in the slot at the end of the pass, except the request's own,
    // which goes back into the slot on the next line.
    if (spec->vssLists[0] != nullptr && spec->vssLists[0] != saved) qsListDestroy(spec->vssLists[0]);
    spec->vssLists[0] = saved;
  }
  RenameList(const RenameList&) = delete;
  RenameList& operator=(const RenameList&) = delete;
};

}  // namespace

void rpRegisterVssListServices(const rpVssListServices& services) {
  std::lock_guard<std::mutex> g(gSvcLock);
  // Members are merged one by one, so a layer may register just one service and the others stay
  // callable.
  if (services.vssGetRMSList != nullptr) gSvc.vssGetRMSList = services.vssGetRMSList;
  if (services.vssGetNewTargetFiles != nullptr) gSvc.vssGetNewTargetFiles = services.vssGetNewTargetFiles;
  if (services.vssGetLocalRestoreFiles != nullptr) gSvc.vssGetLocalRestoreFiles = services.vssGetLocalRestoreFiles;
}

void rpResetVssListServices() {
  std::lock_guard<std::mutex> g(gSvcLock);
  gSvc = notBuilt();
}

const rpVssListServices& rpNotBuiltVssListServices() {
  // A table separate from gSvc, so registrations do not change it.
  static const rpVssListServices kNotBuilt = notBuilt();
  return kNotBuilt;
}

const rpVssListServices& rpVssListSvc() {
  std::lock_guard<std::mutex> g(gSvcLock);
  return gSvc;
}

int rpBuildVssXmlFileList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source) {
  static const char* const who = "rpBuildVssXmlFileList";
  TRACE(TR_RESTORE, "%s: Entering...\n", who);
  if (obj == nullptr || obj->sessP == nullptr || spec == nullptr || spec->srcSpec == nullptr)
    return exiting(who, RC_INVALID_PARM);
  const uint32_t fsID = sourceFsID(spec);
  // A group id given by the caller skips the search below; 0 means the group must be found among
  // the sub-groups of the first component.
  uint64_t xmlGroup = source.vssGroupId;
  int rc;
  if (xmlGroup == 0) {
    if (source.components.empty()) {
      TRACE(TR_RESTORE, "%s(): XML file group not found.\n", who);
      return exiting(who, RC_NOT_FOUND);
    }
    // leader has three slots, so a snapKind of 0 to 2 selects its own and any other value, such as
    // 5, falls back to slot 0. The other builders choose the slot the same way.
    const uint64_t first = source.components.front().leader[spec->snapKind < 3 ? spec->snapKind : 0];
    std::vector<GroupAnswer> groups;
    rc = queryGroup(obj, spec, fsID, first, kObjSubGroups);
    if (rc == RC_OK) rc = readAnswers(obj->sessP, &groups);
    if (rc != RC_OK) return exiting(who, rc);
    // The loop does not stop at a match, so if several groups match, the last one answered is
    // used.
    for (const GroupAnswer& g : groups) {
      TRACE(TR_RESTORE, "%s(): FS=<%s>, HL=<%s>, LL=<%s>, obj ID=<%d.%d>, GroupLeader=<%d>\n", who,
            u8(spec->srcSpec->fs != nullptr ? spec->srcSpec->fs : u"").c_str(), u8(g.hl).c_str(), u8(g.ll).c_str(),
            static_cast<int>(hi(g.objId)), static_cast<int>(lo(g.objId)), int{g.leader});
      if (isXmlGroup(g.hl)) {
        TRACE(TR_RESTORE, "%s(): Found XML group.\n", who);
        xmlGroup = g.objId;
      }
    }
    if (xmlGroup == 0) {
      TRACE(TR_RESTORE, "%s(): XML file group not found.\n", who);
      return exiting(who, RC_NOT_FOUND);
    }
  }
  // The staging directory as the destination, parsed before anything is
  // asked so that no answer is left unread.
  fileSpec* staging = nullptr;
  if (!source.stagingDir.empty()) {
    std::u16string operand = source.stagingDir;
    const qsChar delim = spec->srcSpec->dirDelim != 0 ? spec->srcSpec->dirDelim : u'\\';
    // Adds the delimiter only where it is missing: "D:\stage" becomes "D:\stage\", while
    // "D:\stage\" stays as it is.
    if (operand.back() != delim) operand.push_back(delim);
    int prc = RC_OK;
    staging = parseBackOperand(operand.c_str(), &prc, 1);
    if (staging == nullptr) {
      trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_FUNCTION_FAILED, who, "parseBackOperand", prc,
                    __FILE__, __LINE__);
      TRACE(TR_RESTORE, "parseBackOperand for file '%s' failed.\n", u8(operand).c_str());
      // A null result with prc still RC_OK must not be returned as success, so RC_INVALID_PARM
      // takes its place.
      return exiting(who, prc != RC_OK ? prc : RC_INVALID_PARM);
    }
    // Empties the low-level name, leaving only the directory part in the destination.
    fmSetLl(staging, u"");
  }
  // The request's destination is replaced for both queries below. It has to be put back before
  // staging is deleted, or spec would keep a pointer to a freed fileSpec; a return added in
  // between would skip both steps.
  fileSpec* savedDest = spec->destSpec;
  if (staging != nullptr) spec->destSpec = staging;
  TRACE(TR_RESTORE, "%s(): XML file group <%d.%d>.\n", who, static_cast<int>(hi(xmlGroup)),
        static_cast<int>(lo(xmlGroup)));
  TRACE(TR_RESTORE, "%s(): The members of group <%d.%d> are \n", who, static_cast<int>(hi(xmlGroup)),
        static_cast<int>(lo(xmlGroup)));
  {
    QueryCopy query(spec);
    rc = queryGroup(obj, spec, fsID, xmlGroup, kObjGroupList);
    if (rc == RC_OK) rc = readMembers(obj, spec, query.q);
  }
  // Only an empty result leads to the second query. Any other error keeps its rc and goes straight
  // to the cleanup.
  if (rc == RC_NOT_FOUND) {
    // The older layout: the metadata files are the group's plain members.
    QueryCopy query(spec);
    rc = queryGroup(obj, spec, fsID, xmlGroup, kObjEveryMember);
    if (rc == RC_OK) rc = readMembers(obj, spec, query.q);
  }
  spec->destSpec = savedDest;
  if (staging != nullptr) fmDeleteFileSpec(staging);
  return exiting(who, rc);
}

namespace {

// Lists each component's own files, then gathers its sub-groups into a temporary component list
// and calls itself on that. The sub-group answers are read completely before the recursion,
// because the deeper level sends its queries on the same session. The walked set is shared by all
// levels of one request.
int componentFiles(RestObj* obj, RestoreSpec* spec, const rpGroupComponentList& components,
                   std::set<uint64_t>* walked, int depth) {
  static const char* const who = "rpBuildVssFileList";
  const size_t slot = spec->snapKind < 3 ? spec->snapKind : 0;
  // Each level saves the flags it found and restores them once after the loop, so failures inside
  // the loop use break, not return.
  const uint32_t savedFlags = spec->sysStateFlags;
  const uint32_t fsID = sourceFsID(spec);
  int rc = RC_OK;
  for (const rpGroupComponent& c : components) {
    const uint64_t id = c.leader[slot];
    // The id is recorded before its files are listed, so a group reached through two parents is
    // listed once and a cycle ends: if 7 holds 9 and 9 holds 7, the second visit to 7 is skipped.
    if (!walked->insert(id).second) continue;  // a group already listed
    TRACE(TR_RESTORE, "%s(): Getting files and groups for '%d.%d'.\n", who, static_cast<int>(hi(id)),
          static_cast<int>(lo(id)));
    spec->sysStateFlags = c.sysStateFlags;
    // Either bit of the mask is enough: flags of 0x20 give 0x20 & 0x28, which is not zero. The
    // object lives to the end of this pass, so continue and break also put the previous list back,
    // and a sub-group's pass returns the parent's list the same way.
    RenameList renames(spec, (c.sysStateFlags & RP_RENAME_LIST_FLAGS) != 0);
    if (renames.wanted && spec->vssLists[0] == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    const rpVssListServices& svc = rpVssListSvc();
    void* targets = nullptr;
    if (svc.vssGetRMSList(spec, &c) != nullptr) {
      rc = svc.vssGetNewTargetFiles(spec, &c, &targets);
      if (rc != RC_OK) {
        TRACE(TR_RESTORE, "%s(): vssGetNewTargetFiles() failed rc=%d\n", who, rc);
        break;
      }
    }
    {
      QueryCopy query(spec);
      rc = queryGroup(obj, spec, fsID, id, kObjEveryMember);
      if (rc == RC_OK) rc = readMembers(obj, spec, query.q);
    }
    // A component with no files is not a failure. A required one is logged, then rc is cleared so
    // that its sub-groups and the remaining components are still handled.
    if (rc == RC_NOT_FOUND) {
      if (c.required) trNlLogPrintf(__FILE__, __LINE__, TR_RESTORE, MSG_VSS_COMPONENT_EMPTY, c.name.c_str());
      rc = RC_OK;
    } else if (rc != RC_OK) {
      TRACE(TR_RESTORE, "%s(): GetFiles2RestoreRetrieve() failed rc=%d\n", who, rc);
      break;
    }
    // A component with a base group ends here; its sub-groups are not asked for.
    if (c.baseGroup != 0) continue;
    std::vector<GroupAnswer> groups;
    rc = queryGroup(obj, spec, fsID, id, kObjSubGroups);
    if (rc == RC_OK) rc = readAnswers(obj->sessP, &groups);
    if (rc == RC_NOT_FOUND) rc = RC_OK;
    if (rc != RC_OK) break;
    rpGroupComponentList sub;
    for (const GroupAnswer& g : groups) {
      if (g.leader == 0) continue;
      // The writers' metadata has its own builder, rpBuildVssXmlFileList, so its group is left out
      // of the component files.
      if (isXmlGroup(g.hl)) {
        TRACE(TR_RESTORE, "%s(): Skipping XML group.\n", who);
        continue;
      }
      rpGroupComponent s;
      // Only the slot in use is filled, which is enough because the whole recursion reads the same
      // snapKind. The defaults of the other fields matter too: required stays false, so an empty
      // sub-group is not logged, and baseGroup stays 0, so its own sub-groups are searched.
      s.leader[slot] = g.objId;
      s.name = g.hl + g.ll;
      // Inherited so that a sub-group gets the same rename-list treatment as its parent.
      s.sysStateFlags = c.sysStateFlags;
      sub.push_back(s);
      TRACE(TR_RESTORE, "%s(): Added group to the list.\n", who);
    }
    TRACE(TR_RESTORE, "%s(): Found '%d' subGroups\n", who, static_cast<int>(sub.size()));
    if (sub.empty()) continue;
    // The first call has depth 0. Groups at depth 64 still have their own files listed; only their
    // sub-groups are dropped, and rc stays RC_OK.
    if (depth >= kMaxGroupDepth) {
      TRACE(TR_RESTORE, "%s(): groups nested deeper than %d are not followed\n", who, kMaxGroupDepth);
      continue;
    }
    rc = componentFiles(obj, spec, sub, walked, depth + 1);
    if (rc == RC_NOT_FOUND) rc = RC_OK;
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "%s(): sub-groups failed rc=%d\n", who, rc);
      break;
    }
  }
  spec->sysStateFlags = savedFlags;
  return rc;
}

}  // namespace

int rpBuildVssFileList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source,
                       const rpGroupComponentList& components) {
  static const char* const who = "rpBuildVssFileList";
  TRACE(TR_RESTORE, "%s: Entering...\n", who);
  if (obj == nullptr || obj->sessP == nullptr || spec == nullptr || spec->srcSpec == nullptr)
    return exiting(who, RC_INVALID_PARM);
  if (components.empty()) {
    TRACE(TR_RESTORE, "%s(): No groups to restore.\n", who);
    return exiting(who, RC_NOT_FOUND);
  }
  // Without fileLevelCopy this kind returns RC_OK and adds nothing to the list here.
  if (spec->snapKind == 1) {
    // A local snapshot: the VSS layer gathers its files; nothing is asked.
    const int rc = source.fileLevelCopy ? rpVssListSvc().vssGetLocalRestoreFiles(spec, &components) : RC_OK;
    return exiting(who, rc);
  }
  std::set<uint64_t> walked;
  return exiting(who, componentFiles(obj, spec, components, &walked, 0));
}

// Unlike rpBuildVssFileList, asks only for each component's direct members: it does not go into
// sub-groups, makes no rename list and calls no VSS service.
int rpBuildVssComponentFileList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource&,
                                const rpGroupComponentList& components) {
  static const char* const who = "rpBuildVssComponentFileList";
  TRACE(TR_RESTORE, "%s: Entering...\n", who);
  if (obj == nullptr || obj->sessP == nullptr || spec == nullptr || spec->srcSpec == nullptr)
    return exiting(who, RC_INVALID_PARM);
  if (components.empty()) {
    TRACE(TR_RESTORE, "%s(): No groups to restore.\n", who);
    return exiting(who, RC_NOT_FOUND);
  }
  const size_t slot = spec->snapKind < 3 ? spec->snapKind : 0;
  int rc = RC_OK;
  for (const rpGroupComponent& c : components) {
    // Marks where this component's entries begin. With 40 entries before the query and 45 after
    // it, the filter below looks at 40 to 44 and leaves earlier components alone.
    const uint32_t before = obj->restList.count;
    {
      QueryCopy query(spec);
      rc = queryGroup(obj, spec, sourceFsID(spec), c.leader[slot], kObjEveryMember);
      if (rc == RC_OK) rc = readMembers(obj, spec, query.q);
    }
    if (rc == RC_NOT_FOUND) {
      // Cleared so that an empty component in last place does not become the result of the whole
      // call.
      rc = RC_OK;
      continue;
    }
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "%s(): GetFiles2RestoreRetrieve() failed rc=%d\n", who, rc);
      break;
    }
    // Matches the text anywhere in the component's name, in either case.
    if (!containsNoCase(c.name, u"NTDS")) continue;
    // A directory-database component: only its ntds.dit is kept.
    for (uint32_t i = before; i < obj->restList.count; ++i) {
      RestListEntry* e = obj->restList.entries[i];
      std::u16string ll = e->ll != nullptr ? e->ll : u"";
      const size_t cut = ll.find_last_of(u"\\/");
      if (cut != std::u16string::npos) ll.erase(0, cut + 1);
      // Eight characters that contain the eight-character name must equal it, ignoring case.
      // "\NTDS.DIT" is cut to "NTDS.DIT" and kept; "ntds.dit.bak" has 12 and is marked done.
      // Entries are marked, not removed, so the indexes and the count stay as they are. A null ll
      // counts as empty and is marked too.
      if (!(ll.size() == 8 && containsNoCase(ll, u"ntds.dit"))) e->done = 1;
    }
  }
  return exiting(who, rc);
}

// Works in three steps: find the leader's id, read its members into memory, then query each member
// that is itself a group and list its files. The members must be complete in memory first, since
// each member's query starts a new transaction on the same session.
int rpBuildGroupList(RestObj* obj, RestoreSpec* spec, const rpGroupListSource& source) {
  static const char* const who = "rpBuildGroupList";
  TRACE(TR_RESTORE, "%s: Entering...\n", who);
  if (obj == nullptr || obj->sessP == nullptr || spec == nullptr || spec->srcSpec == nullptr)
    return exiting(who, RC_INVALID_PARM);
  Sess* sess = obj->sessP;
  const uint32_t fsID = sourceFsID(spec);
  std::u16string leaderName = std::u16string(spec->srcSpec->hl != nullptr ? spec->srcSpec->hl : u"") +
                              (spec->srcSpec->ll != nullptr ? spec->srcSpec->ll : u"");
  uint64_t leader = 0;
  int rc;
  // Both conditions are needed; a group id without skipDirObjects is ignored here and the leader
  // is looked up by name.
  if (spec->skipDirObjects != 0 && source.vssGroupId != 0) {
    leader = source.vssGroupId;
  } else {
    cuNameSpec view;
    fmGetNameSpec(spec->srcSpec, &view);
    const qsDate* pit = spec->pitSet != 0 ? &spec->pitDate : nullptr;
    // objId[1] is the high half: {7, 5} gives 0x0000000500000007. The widening has to come before
    // the shift, because shifting a 32-bit value by 32 is undefined.
    const uint64_t version = uint64_t{spec->objId[1]} << 32 | spec->objId[0];
    std::vector<GroupAnswer> found;
    rc = cuBeginTxn(sess);
    if (rc == RC_OK)
      rc = cuBackQryEnh(sess, spec->nodeName, &view, kObjSubGroups, 0, 0, spec->owner, obj->objState, 1, pit, 0,
                        version, spec->backupSetToken);
    if (rc == RC_OK) rc = readAnswers(sess, &found);
    // RC_NOT_FOUND passes through, so that an empty answer and one with every version outside the
    // dates both end at the leader == 0 test.
    if (rc != RC_OK && rc != RC_NOT_FOUND) {
      std::printf("rpBuildGroupList: cuBackQryEnh failed with %d\n", rc);
      TRACE(TR_RESTORE, "rpBuildGroupList: cuBackQryEnh failed with %d\n", rc);
      return exiting(who, rc);
    }
    const uint8_t* latest = nullptr;
    // Versions outside the from/to dates are skipped; a date equal to either limit stays in. The
    // seven bytes are compared in order, which relies on the most significant part of the date
    // coming first.
    for (const GroupAnswer& g : found) {
      if ((spec->fromDateSet != 0 && std::memcmp(g.insDate, &spec->fromDate, 7) < 0) ||
          (spec->toDateSet != 0 && std::memcmp(g.insDate, &spec->toDate, 7) > 0))
        continue;
      TRACE(TR_RESTORE, "Group Leader is '%s' %c Id:%lu-%lu\n", u8(g.hl + g.ll).c_str(), g.objState == 1 ? 'A' : 'I',
            static_cast<unsigned long>(hi(g.objId)), static_cast<unsigned long>(lo(g.objId)));
      if (obj->objState != 1) {
        leader = g.objId;  // every version asked for: the last one answered
      } else if (latest == nullptr || std::memcmp(g.insDate, latest, 7) > 0) {
        leader = g.objId;
        // Points into found, which does not change during the loop. Since only a later date
        // replaces it, the first of two versions with equal dates is kept.
        latest = g.insDate;
      }
    }
    if (leader == 0) {
      TRACE(TR_RESTORE, "%s is NOT a group leader\n", u8(leaderName).c_str());
      return exiting(who, RC_NOT_FOUND);
    }
  }
  // The leader's members, every type.
  std::vector<GroupAnswer> members;
  rc = queryGroup(obj, spec, fsID, leader, kObjAll);
  if (rc == RC_OK) rc = readAnswers(sess, &members);
  if (rc != RC_OK) return exiting(who, rc);
  bool any = false;
  for (const GroupAnswer& m : members) {
    if (m.leader == 0) continue;
    const std::u16string name = m.hl + m.ll;
    cuNameSpec filter;
    const bool filtered = !source.groupFsFilter.empty();
    if (filtered) {
      // The filter is a case-sensitive prefix of the joined name: "\A" accepts "\A\x" and rejects
      // "\B\A".
      if (name.compare(0, source.groupFsFilter.size(), source.groupFsFilter) != 0) continue;
      filter.fsID = m.fsID;
      filter.hl = source.groupFsFilter.c_str();
      filter.dirDelim = spec->srcSpec->dirDelim;
    }
    // Uses the file space of the member, not that of the source, since the two may differ.
    rc = queryGroup(obj, spec, m.fsID, m.objId, kObjEveryMember, filtered ? &filter : nullptr);
    if (rc != RC_OK) {
      std::printf("rpBuildGroupList: QryGroups for FsID %d failed with %d\n", static_cast<int>(m.fsID), rc);
      TRACE(TR_RESTORE, "rpBuildGroupList: QryGroups for FsID %d failed with %d\n", static_cast<int>(m.fsID), rc);
      return exiting(who, rc);
    }
    TRACE(TR_RESTORE, "The members of group %s (%llu) are \n\n", u8(name).c_str(),
          static_cast<unsigned long long>(m.objId));
    QueryCopy query(spec);
    // Changes only this pass's copy; the next member starts from a fresh duplicate of the
    // request's source.
    if (query.q != nullptr) fmSetFs(query.q, name.c_str());
    rc = readMembers(obj, spec, query.q);
    // An empty member is passed over, and one member with files is enough for RC_OK at the end. An
    // error stops the loop, leaving what earlier members added in the list.
    if (rc == RC_NOT_FOUND) continue;
    if (rc != RC_OK) return exiting(who, rc);
    any = true;
  }
  return exiting(who, any ? RC_OK : RC_NOT_FOUND);
}

// Accepts a null request and answers false, whereas rpBuildGroupedList reads spec at once and
// needs a valid one.
bool rpIsGroupedRequest(const RestoreSpec* spec) {
  return spec != nullptr && (spec->func == RS_FUNC_VSS || spec->groupSource != nullptr);
}

int rpBuildGroupedList(RestObj* obj, RestoreSpec* spec) {
  // Stands in for a missing source. With no group id and no components, the three VSS builders
  // answer RC_NOT_FOUND, while rpBuildGroupList can still find the leader from srcSpec.
  static const rpGroupListSource kNone;
  const rpGroupListSource& source = spec->groupSource != nullptr ? *spec->groupSource : kNone;
  if (spec->func != RS_FUNC_VSS) return rpBuildGroupList(obj, spec, source);
  // Compares the whole value, not single bits, so a selection type that combines one of these with
  // other bits goes to the default builder.
  switch (spec->specType) {
    case RP_SEL_VSS_XML:
      return rpBuildVssXmlFileList(obj, spec, source);
    case RP_SEL_VSS_COMPONENT_FILES:
      return rpBuildVssComponentFileList(obj, spec, source, source.components);
    default:
      return rpBuildVssFileList(obj, spec, source, source.components);
  }
}

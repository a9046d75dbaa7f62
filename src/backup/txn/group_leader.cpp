// Server-side groups and group leaders (group_leader.h).
#include "backup/txn/group_leader.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "backup/txn/send_data.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/char_funcs.h"
#include "common/string/qschar.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/pk_thread.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_query_resp.h"
#include "session/verbs/cu_txn.h"

// Opens, fills, updates and closes backup groups on the server, each step as one or more
// transactions whose vote becomes the return code. beginGroup inserts a new leader under a
// temporary directory name, and baCloseGroupLeader renames it to the final one, so a leader still
// under the temporary name marks a group that was not finished. Each process keeps a record file
// of its open leaders, and beginGroup reads the records to tell another running process's leader
// from a leftover it may delete. The group table caches groups by name and holds its mutex across
// lookup and creation. grpStartOperation has to come before the first beginGroup of an operation,
// since it resets the shared leader list and the id limit for leftovers.
const qsChar GRP_TEMP_LEADER_SUFFIX[] = u"\\\\\\QLN_TEMP_GROUP_LEADER";

namespace {

// kQryStateAny also brings back inactive objects, which the leader and leftover queries ask for;
// the checks made while closing use kQryStateActive.
constexpr uint8_t kQryTypeGroups = 251, kQryTypeLeader = 20, kQryTypeEvery = 254;
constexpr uint8_t kQryStateActive = 1, kQryStateAny = 255;
constexpr uint16_t kUpdateObjInfo = 2;

uint32_t hi(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t lo(uint64_t id) { return static_cast<uint32_t>(id); }
// The high half comes first here, but parameter orders differ: beginGroup and GroupRecoveryProcess
// take the low half first, baCreateGroupLeader the high one. join(1, 2) is 4294967298. The
// widening must come before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t join(uint32_t h, uint32_t l) { return (uint64_t{h} << 32) | l; }
// Gives the halves the exact type that %lu expects in a variadic call.
unsigned long ul(uint32_t v) { return static_cast<unsigned long>(v); }

std::string mb(const qsChar* t) { return t != nullptr ? host::toUtf8(std::u16string(t)) : std::string(); }

// Turns a transaction's vote into a return code. On a commit the reason is ignored. An abort with
// reason 0 gets a code of its own, because returning the bare 0 would read as success.
int outcome(uint8_t vote, uint16_t reason) {
  if (vote == TXN_VOTE_COMMIT) return RC_OK;
  return reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_TXN_ABORT_NO_REASON);
}

// One answer of a backup or group query.
struct Answer {
  uint32_t fsID = 0;
  std::u16string hl, ll;
  // readAnswers frees and clears the group list in here, so an Answer owns no raw memory and can
  // be copied and moved freely.
  ServerAttrib sa{};
  uint8_t leader = 0;
  uint32_t mgmtClass = 0;
};

// Reads the answers up to the end of the list: 0 (the end), or the
// reader's code (an abort's reason 2, nothing found, is the end too).
int readAnswers(Sess* sess, std::vector<Answer>* out) {
  // The two name buffers are allocated once and reused for each answer; the names are copied into
  // the Answer before the next read overwrites them.
  std::vector<qsChar> hl(CU_QRY_HL_CHARS), ll(CU_QRY_LL_CHARS);
  for (;;) {
    Answer a;
    cuQryBlocks blocks{};
    // Empties both names first, so that a name the reader leaves untouched does not show the
    // previous answer's text.
    hl[0] = ll[0] = 0;
    const int rc = cuGetBackQryResp(sess, &a.fsID, hl.data(), ll.data(), &blocks, &a.sa, 0, &a.leader,
                                    0, nullptr);
    if (rc == RC_FINISHED || rc == RC_NOT_FOUND) {
      cuClearServerAttrib(&a.sa);
      return 0;
    }
    // A real error also ends the loop, but the answers read so far stay in *out. The callers look
    // at the list only when the code is 0.
    if (rc != RC_OK) {
      cuClearServerAttrib(&a.sa);
      return rc;
    }
    a.hl = hl.data();
    a.ll = ll.data();
    a.mgmtClass = blocks.mgmtClass;
    // Only the fixed fields are kept.
    if (a.sa.groups != nullptr) MEM_FREE(a.sa.groups);
    // Pointer and count are reset together after the free, so the stored answer neither points to
    // freed memory nor claims groups it no longer has.
    a.sa.groups = nullptr;
    a.sa.groupCount = 0;
    out->push_back(std::move(a));
  }
}

// The leader's object information: its attribute block and, on a file
// system whose names are not case-sensitive, the names' case maps; the
// names then travel upper-cased (*view points into upperHl and upperLl),
// as every object's of such a file system.
int leaderObjInfo(Sess* sess, const fileSpec* spec, const Attrib* attrib, uint8_t* info, size_t room,
                  size_t* length, cuNameSpec* view, std::u16string* upperHl, std::u16string* upperLl) {
  // The attribute block goes first and sets *length; the case masks are appended behind it in the
  // same buffer, so room must cover both.
  int rc = attribBlockEncode(attrib, info, room, length);
  fmGetNameSpec(spec, view);
  // If the masks cannot be appended, the view keeps the spec's own names and the result is still
  // RC_OK. Names are replaced only together with their masks, since upper-cased names alone would
  // lose the original case.
  if (rc == RC_OK && fmGetbIsCaseSensitive(spec) == 0 && sess->clientType != 4 &&
      sdAppendCaseMasks(spec->hl, spec->ll, info, room, length, upperHl, upperLl) == 0) {
    // The view now borrows from the caller's two strings, so they must stay alive and unchanged
    // until the server call that uses the view is done.
    view->hl = upperHl->c_str();
    view->ll = upperLl->c_str();
  }
  return rc;
}

// The spec's copy with the temporary directory name.
fileSpec* tempCopy(const fileSpec* spec) {
  // The caller owns the result and holds it in a SpecPtr. Null means that either the duplication
  // or the setting of the new name failed.
  fileSpec* copy = fmFileSpecDup(spec);
  if (copy == nullptr) return nullptr;
  // A null hl counts as empty. The suffix is appended to the directory part only, so file space
  // and ll stay those of the final leader, and the close can build the same temporary name again
  // from the same spec.
  const std::u16string hl = std::u16string(spec->hl != nullptr ? spec->hl : u"") + GRP_TEMP_LEADER_SUFFIX;
  if (fmSetHl(copy, hl.c_str()) != 0) {
    fmDeleteFileSpec(copy);
    return nullptr;
  }
  return copy;
}

// Lets unique_ptr release a spec through fmDeleteFileSpec, so the many early returns below need no
// cleanup of their own.
struct SpecDeleter {
  void operator()(fileSpec* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec, SpecDeleter>;

// ---- The leader records of the client's processes ----

// This process's open leaders (by their temporary full names; id 0 until
// the server gave one) and the first leader of the operation.
std::mutex gRecordLock;
// One leader this process has begun and not yet closed. While id is 0 the name is the only key,
// and it is what shields the leader from other processes.
struct OpenLeader {
  std::string name;
  uint64_t id = 0;
};
// Read and changed only with gRecordLock held; the record file is rewritten from it after a
// change.
std::vector<OpenLeader> gOpen;
// Atomic because recoverLeftovers reads it without taking gRecordLock. It stays 0 until the first
// leader of the operation has its id.
std::atomic<uint64_t> gFirstLeader{0};

// The directory that holds the record files: the options directory if set, else QEL_DIR, else the
// current directory, and "." when even that is unknown. Processes see each other's records only if
// they arrive at the same directory.
std::string clientDirectory() {
  std::u16string dir;
  const optStruct* opt = optGetGlobalOptions();
  if (opt != nullptr && opt->optionsDir[0] != 0) dir = opt->optionsDir;
  else if (const char* env = std::getenv("QEL_DIR"); env != nullptr && *env != 0) dir = host::toUtf16(env);
  std::string path;
  if (dir.empty()) {
    if (host::currentDirectory(&path) != 0) return ".";
    return path;
  }
  // Trailing slashes are then cut, so "/a/b//" becomes "/a/b"; the length test keeps a plain "/"
  // from becoming empty.
  host::clientPathToLinux(dir, &path);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Writes this process's record anew (removes it with nothing open). The
// caller holds gRecordLock. A record that cannot be written is traced:
// the leaders then stand unowned for other processes, as an earlier
// client's would.
void writeRecord() {
  // Each process has one file, named by its pid, so no two running processes write the same
  // record.
  const std::string path = grpLeaderRecordPath(static_cast<int>(getpid()));
  if (gOpen.empty()) {
    (void)host::fileSystem().remove(path);
    return;
  }
  std::vector<grpRecordLeader> leaders;
  for (const OpenLeader& l : gOpen) leaders.push_back({l.name, l.id});
  const std::string text = grpLeaderRecordText(leaders);
  // The three steps are chained through rc, so commit() is reached only after the whole text was
  // written. A failure is traced and not returned, and the group operation goes on.
  host::AtomicReplace r(path);
  uint32_t rc = r.begin();
  if (rc == RC_OK) rc = r.file()->writeAll(text);
  if (rc == RC_OK) rc = r.commit();
  if (rc != RC_OK) TRACE(TR_GROUPS, "the group leader record %s was not written: %u\n", path.c_str(), rc);
}

// Must run before the transaction that inserts the leader. The leader can exist on the server
// before this process learns its id, and during that time the "open" line is all that tells other
// processes it has an owner.
void recordOpening(const std::string& name) {
  std::lock_guard<std::mutex> g(gRecordLock);
  gOpen.push_back({name, 0});
  writeRecord();
}

// The opening of name got its id (0: it failed and is forgotten).
void recordOpened(const std::string& name, uint64_t id) {
  std::lock_guard<std::mutex> g(gRecordLock);
  for (auto it = gOpen.begin(); it != gOpen.end(); ++it) {
    // Entries that already have an id are passed over, because the same temporary name may stand
    // in the list more than once. The first one still waiting is taken.
    if (it->id != 0 || it->name != name) continue;
    // The erase invalidates the iterator, so the loop has to be left right after it.
    if (id == 0) gOpen.erase(it);
    else it->id = id;
    break;
  }
  if (id != 0) {
    // The exchange succeeds only while gFirstLeader is 0, so later leaders of the operation do not
    // move the limit. A failed exchange writes the current value into none, which is why it is a
    // throwaway local.
    uint64_t none = 0;
    gFirstLeader.compare_exchange_strong(none, id);
  }
  writeRecord();
}

// Matches by id alone. With an id this process did not open, nothing changes and the file is not
// rewritten.
void recordClosed(uint64_t id) {
  std::lock_guard<std::mutex> g(gRecordLock);
  for (auto it = gOpen.begin(); it != gOpen.end(); ++it)
    if (it->id == id) {
      gOpen.erase(it);
      writeRecord();
      return;
    }
}

// Signal 0 sends nothing and only checks that the process exists. EPERM means it exists but
// belongs to another user, so it counts as alive. The test for pid > 0 matters because kill()
// takes 0 and negative values as process groups.
bool processLives(long pid) { return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// What live processes of this client own: leader ids, and the names of
// leaders still being opened (their id not known yet). Records of dead
// processes are removed.
void liveOwners(std::set<uint64_t>* ids, std::set<std::string>* opening) {
  {
    // This process's own leaders come from memory, which is why its record file is skipped below.
    // The lock is released before the slower directory scan.
    std::lock_guard<std::mutex> g(gRecordLock);
    for (const OpenLeader& l : gOpen) {
      if (l.id != 0) ids->insert(l.id);
      else opening->insert(l.name);
    }
  }
  const std::string dir = clientDirectory();
  std::unique_ptr<host::DirReader> reader;
  // Without a readable directory the result holds only this process's own leaders.
  if (host::fileSystem().openDir(dir, &reader) != 0) return;
  const std::string prefix = GRP_LEADER_RECORD_PREFIX;
  const long self = static_cast<long>(getpid());
  for (std::string n; reader->next(&n) == 0;) {
    if (n.compare(0, prefix.size(), prefix) != 0) continue;
    // The rest of the file name must be a whole number. A prefix followed by "123" is accepted as
    // pid 123, while "123.tmp" fails on *end and a bare prefix fails because no digit was read.
    char* end = nullptr;
    const long pid = std::strtol(n.c_str() + prefix.size(), &end, 10);
    if (end == n.c_str() + prefix.size() || *end != 0 || pid == self) continue;
    const std::string path = dir + "/" + n;
    if (!processLives(pid)) {
      TRACE(TR_GROUPS, "the group leader record of process %ld, which has ended, is removed\n", pid);
      (void)host::fileSystem().remove(path);
      continue;
    }
    std::string text;
    if (host::readFile(path, &text) != 0) continue;
    grpReadLeaderRecord(text, ids, opening);
  }
}

std::string fullName(fileSpec* spec) {
  const qsChar* n = fmGetFullName(spec);
  return mb(n);
}

// The name message 1959 gives a leftover: the answer's ll, or the last
// part of the file-space name for a leader whose own ll ends in \null.
std::u16string leftoverName(const fileSpec* spec, const Answer& a) {
  // For a spec whose ll is \null and whose fs is \\host\data, the result is "data"; an fs without
  // any delimiter is used whole. The size test comes first so that the subtraction cannot wrap for
  // an ll shorter than the tail.
  const std::u16string ll = spec->ll != nullptr ? spec->ll : u"";
  const std::u16string tail = u"\\null";
  if (ll.size() >= tail.size() && ll.compare(ll.size() - tail.size(), tail.size(), tail) == 0) {
    const std::u16string fs = spec->fs != nullptr ? spec->fs : u"";
    const size_t cut = fs.find_last_of(u"\\/");
    return cut == std::u16string::npos ? fs : fs.substr(cut + 1);
  }
  return a.ll;
}

// Deletes the leftover temporary leaders of spec's name that were inserted
// before this operation's first group and that no live process owns.
void recoverLeftovers(Sess* sess, fileSpec* spec, uint64_t newGroup) {
  // Recovery is best effort: this function returns nothing, and a failure here or in the query
  // leaves the leftovers for a later beginGroup. The caller's new group is not affected.
  SpecPtr temp(tempCopy(spec));
  if (temp == nullptr) return;
  cuNameSpec view;
  fmGetNameSpec(temp.get(), &view);
  std::vector<Answer> found;
  int rc = cuBeginTxnEnhanced(sess, 0, 0);
  if (rc == RC_OK) rc = cuBackQry(sess, nullptr, &view, kQryTypeGroups, 0, 0, u"", kQryStateAny, 0, nullptr, 0);
  if (rc == RC_OK) rc = readAnswers(sess, &found);
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "beginGroup: the query for leftover leaders of %s failed with %d\n",
          fullName(spec).c_str(), rc);
    return;
  }
  std::set<uint64_t> owned;
  std::set<std::string> opening;
  liveOwners(&owned, &opening);
  // All answers were found under this one temporary name, so a single live process still opening a
  // leader of that name spares all of them: their ids cannot yet be told apart from its own.
  const std::string name = fullName(temp.get());
  // Relies on later leaders having higher ids. With a first leader 500 and a new group 520, the
  // answer 520 is skipped, 510 is kept as part of this operation, and 480 is a leftover unless a
  // live process owns it. If no first leader is recorded, the new group is the limit.
  const uint64_t first = gFirstLeader.load() != 0 ? gFirstLeader.load() : newGroup;
  std::vector<uint64_t> leftovers;
  for (const Answer& a : found) {
    const uint64_t id = a.sa.objId;
    if (id == 0 || id == newGroup) continue;
    if (id >= first || owned.count(id) != 0 || opening.count(name) != 0) {
      TRACE(TR_GROUPS, "beginGroup: temporary leader %lu-%lu belongs to a running operation, kept\n",
            ul(hi(id)), ul(lo(id)));
      continue;
    }
    const std::u16string shown = leftoverName(spec, a);
    nlfprintf(stderr, MSG_GROUP_LEFTOVER_LEADER, shown.c_str(), hi(id), lo(id));
    // Only collected here; the deletions follow in a second loop, each in a transaction of its
    // own.
    leftovers.push_back(id);
  }
  for (uint64_t id : leftovers) {
    // A leftover that cannot be deleted is reported to the user, and the loop goes on with the
    // next one.
    if ((rc = GroupRecoveryProcess(sess, lo(id), hi(id))) != 0)
      nlfprintf(stderr, MSG_GROUP_RECOVERY_FAILED, hi(id), lo(id), rc);
  }
}

}  // namespace

// Writes one line per leader, the id or the word "open", then a space and the name. The id
// 4294967298 with the name X gives "1-2 X". grpReadLeaderRecord parses this format, so the two
// must change together.
std::string grpLeaderRecordText(const std::vector<grpRecordLeader>& leaders) {
  std::string text;
  for (const grpRecordLeader& l : leaders) {
    // Two 32-bit halves take at most 10 digits each, so with the dash and the terminator 22
    // characters are enough.
    char id[40];
    if (l.id == 0) std::snprintf(id, sizeof id, "open");
    else std::snprintf(id, sizeof id, "%lu-%lu", ul(hi(l.id)), ul(lo(l.id)));
    text += std::string(id) + " " + l.name + "\n";
  }
  return text;
}

void grpReadLeaderRecord(const std::string& text, std::set<uint64_t>* ids, std::set<std::string>* opening) {
  size_t at = 0;
  while (at < text.size()) {
    size_t eol = text.find('\n', at);
    // A last line without a newline is still read; at then moves past the end of the text and the
    // loop stops.
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(at, eol - at);
    at = eol + 1;
    // Splits at the first space only, so a name that contains spaces comes back whole: "open a b"
    // gives the name "a b". Lines without a space are ignored.
    const size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    const std::string id = line.substr(0, sp);
    if (id == "open") {
      opening->insert(line.substr(sp + 1));
      continue;
    }
    // For a leader with a known id the name is dropped, since the id alone identifies it. A line
    // that does not hold two numbers adds nothing.
    unsigned long h = 0, l = 0;
    if (std::sscanf(id.c_str(), "%lu-%lu", &h, &l) == 2)
      ids->insert(join(static_cast<uint32_t>(h), static_cast<uint32_t>(l)));
  }
}

// liveOwners reads the pid back out of this name, so the prefix must be followed by the decimal
// pid and nothing else.
std::string grpLeaderRecordPath(int pid) {
  return clientDirectory() + "/" + GRP_LEADER_RECORD_PREFIX + std::to_string(pid);
}

void grpStartOperation() {
  std::lock_guard<std::mutex> g(gRecordLock);
  // Back to 0, so that the next leader opened sets the limit for leftovers again.
  gFirstLeader.store(0);
  // What an earlier operation of this process left open is a leftover now.
  gOpen.clear();
  // The list is empty now, so this removes the process's record file.
  writeRecord();
}

// Also takes a half-built entry, because deleting a null pointer does nothing. The names are
// released with delete[] to match copyText, the two structures with plain delete.
void grpFreeLeaderEntry(groupLeaderEntry* e) {
  if (e == nullptr) return;
  delete[] e->ll;
  delete[] e->hl;
  delete e->qryResult;
  delete e->attrib;
  delete e;
}

// ---- Opening a group ----

int beginGroup(Sess* sess, fileSpec* spec, const Attrib* attrib, uint32_t parentLo, uint32_t parentHi,
               uint64_t* groupId, uint8_t objType, qsLinkedList* queryList) {
  // With a parent, an existing subgroup of the right name is returned and nothing is created. In
  // the other cases a new leader is inserted under the temporary name, and the group stays open
  // until baCloseGroupLeader. *groupId is zeroed first, so it stays 0 on the error returns after
  // this check.
  if (sess == nullptr || spec == nullptr || attrib == nullptr || groupId == nullptr) return RC_INVALID_PARM;
  *groupId = 0;
  const uint64_t parent = join(parentHi, parentLo);
  int rc = RC_OK;
  if (parent != 0) {
    // 1. An existing subgroup of the parent named like the file space.
    std::vector<Answer> members;
    rc = cuBeginTxn(sess);
    if (rc == RC_OK)
      rc = cuBackQryGroups(sess, nullptr, nullptr, spec->fsID, GROUP_TYPE_PEER, parent, kQryTypeEvery,
                           kQryStateActive, nullptr, 0);
    if (rc == RC_OK) rc = readAnswers(sess, &members);
    if (rc != RC_OK) {
      TRACE(TR_GROUPS, "beginGroup: BackQryGroups failed with %d\n", rc);
      return rc;
    }
    // The answer's ll as the server keeps it: without the delimiter that
    // begins it, in the server's case.
    const qsChar* fs = spec->fs != nullptr ? spec->fs : u"";
    for (const Answer& m : members) {
      const qsChar* ll = m.ll.c_str();
      // Only one leading delimiter is skipped, so the answer \data is compared as "data" with the
      // file-space name.
      if (ll[0] == u'\\' || ll[0] == u'/') ++ll;
      if (StriCmp(ll, fs) != 0) continue;
      TRACE(TR_GROUPS, "beginGroup: Found existing subgroup %s Id:%lu-%lu\n", mb(m.ll.c_str()).c_str(),
            ul(hi(m.sa.objId)), ul(lo(m.sa.objId)));
      *groupId = m.sa.objId;
    }
    // Leaves before recordOpening, so a subgroup that is reused is not entered in this process's
    // record.
    if (*groupId != 0) return RC_OK;
  } else {
    // 2. The leader of this name, and its members when asked for.
    cuNameSpec view;
    fmGetNameSpec(spec, &view);
    std::vector<Answer> found;
    rc = cuBeginTxnEnhanced(sess, 0, 0);
    if (rc == RC_OK) rc = cuBackQry(sess, nullptr, &view, kQryTypeLeader, 0, 0, u"", kQryStateAny, 0, nullptr, 0);
    if (rc == RC_OK) rc = readAnswers(sess, &found);
    if (rc != RC_OK) return rc;
    uint64_t active = 0;
    for (const Answer& a : found) {
      TRACE(TR_GROUPS, "Active Group Leader is '%s' %c Id:%lu-%lu\n", mb(a.ll.c_str()).c_str(),
            a.sa.objState == 1 ? 'A' : 'I', ul(hi(a.sa.objId)), ul(lo(a.sa.objId)));
      // Only an answer with an id and the leader flag counts, and the last such answer wins. A
      // leader found here does not stop the new group from being opened; it only says whose
      // members go into queryList.
      if (a.sa.objId != 0 && a.leader != 0) active = a.sa.objId;
      else TRACE(TR_GROUPS, "%s is NOT a group leader\n", mb(a.ll.c_str()).c_str());
    }
    if (queryList != nullptr && active != 0) {
      grpQueryArgs q{};
      q.sess = sess;
      q.fsID = spec->fsID;
      q.groupIdLo = lo(active);
      q.groupIdHi = hi(active);
      q.result = queryList;
      if ((rc = baQueryGroupLeaders(&q)) != 0) return rc;
    }
  }

  // 4. The new group, its leader under the temporary name.
  SpecPtr temp(tempCopy(spec));
  if (temp == nullptr) return RC_NO_MEMORY;
  // The key under which the opening is recorded; recordOpened needs the identical string to find
  // its entry again.
  const std::string name = fullName(temp.get());
  // Room for the largest attribute block plus 2 KiB for the case masks that leaderObjInfo may
  // append.
  uint8_t info[attribblock::kMaxBlockThis + 2 * 1024];
  size_t infoLen = 0;
  cuNameSpec view;
  std::u16string upperHl, upperLl;
  // Done before recordOpening, so a failure here can return at once without leaving an entry
  // behind.
  if ((rc = leaderObjInfo(sess, temp.get(), attrib, info, sizeof info, &infoLen, &view, &upperHl, &upperLl)) != 0)
    return rc;
  // From here to recordOpened there must be no return. An "open" line left behind would make every
  // process keep the leftovers of this name for as long as this one runs.
  recordOpening(name);
  rc = cuBeginTxnEnhanced(sess, 0, 0);
  // The begin action carries group id 0 and no members; the object inserted next in the same
  // transaction becomes the leader.
  if (rc == RC_OK && (rc = cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr)) != 0)
    TRACE(TR_GROUPS, "GROUP_ACTION_BEGIN for %s failed with %d\n", name.c_str(), rc);
  if (rc == RC_OK &&
      (rc = cuBackIns(sess, &view, objType, attrib->mcNum, attrib->cgNum, sessGetString(sess, sessAttrId::owner),
                      info, static_cast<uint16_t>(infoLen), 0, 1, nullptr, nullptr, 0, nullptr, 0)) != 0)
    TRACE(TR_GROUPS, "BackInsEnh for %s failed with %d\n", name.c_str(), rc);
  uint8_t vote = TXN_VOTE_COMMIT, deferred = 0;
  uint16_t reason = 0, deferredReason = 0;
  uint64_t leader = 0;
  // The new leader's id is known only when the transaction ends, which is why the record had to
  // start with the name alone.
  if (rc == RC_OK) rc = cuEndTxnEnhanced(sess, &vote, &reason, &deferred, &deferredReason, &leader);
  if (rc == RC_OK && vote != TXN_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "BackInsEnh for %s failed with server error %d\n", name.c_str(), reason);
    rc = outcome(vote, reason);
  }
  // A commit without an id is treated as an error, because 0 means "no group" throughout this code
  // and could not be closed or assigned to.
  if (rc == RC_OK && leader == 0) rc = RC_PROTOCOL_VIOLATION;
  // Success and failure both pass through here: a valid id completes the entry, 0 removes it.
  recordOpened(name, rc == RC_OK ? leader : 0);
  if (rc != RC_OK) return rc;
  *groupId = leader;

  // 3. Groups of earlier operations that never got closed.
  if (parent == 0) recoverLeftovers(sess, spec, leader);
  return RC_OK;
}

int baCreateGroupLeader(Sess* sess, fileSpec* spec, const Attrib* attrib, uint32_t parentHi,
                        uint32_t parentLo, uint64_t* leaderId, uint8_t objType) {
  if (spec == nullptr) TRACE(TR_GROUPS, "baCreateGroupLeader(): fileSpec == NULL\n");
  if (sess == nullptr || spec == nullptr || attrib == nullptr || leaderId == nullptr) return RC_INVALID_PARM;
  *leaderId = 0;
  // If either number is missing, both are replaced by the default class and its backup copy group,
  // so that the two always belong together.
  uint32_t mgmtClass = attrib->mcNum;
  uint32_t copyGroup = attrib->cgNum;
  if (mgmtClass == 0 || copyGroup == 0) {
    psMgmtClass* mc = sess->policySet != nullptr ? psDefaultClass(sess->policySet) : nullptr;
    if (mc == nullptr || mc->backupCG == nullptr) {
      TRACE(TR_GROUPS, "baCreateGroupLeader(): no class to bind the leader to\n");
      return RC_INVALID_PARM;
    }
    mgmtClass = mc->number;
    copyGroup = mc->backupCG->number;
  }
  uint8_t block[attribblock::kMaxBlockThis];
  size_t length = 0;
  int rc = attribBlockEncode(attrib, block, sizeof block, &length);
  if (rc != RC_OK) return rc;
  // Here the leader is inserted under its own name, not the temporary one, so there is no rename
  // to follow and no entry in the process's record.
  cuNameSpec view;
  fmGetNameSpec(spec, &view);

  rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr);
  if (rc == RC_OK)
    rc = cuBackInsBasic(sess, &view, objType, mgmtClass, copyGroup, u"", block, static_cast<uint16_t>(length), 0, 0);
  if (rc != RC_OK) return rc;
  uint8_t vote = TXN_VOTE_COMMIT;
  uint16_t reason = 0;
  uint64_t leader = 0;
  rc = cuEndTxnEnhanced(sess, &vote, &reason, nullptr, nullptr, &leader);
  if (rc != RC_OK) return rc;
  if ((rc = outcome(vote, reason)) != 0) {
    TRACE(TR_GROUPS, "baCreateGroupLeader(): the server aborted the leader: vote %d reason %d\n", vote, reason);
    return rc;
  }
  if (leader == 0) return RC_PROTOCOL_VIOLATION;
  *leaderId = leader;

  // *leaderId is already set at this point. If the assignment to the parent fails, the caller gets
  // an error together with the id of a leader that does exist on the server.
  const uint64_t parent = join(parentHi, parentLo);
  if (parent == 0) return RC_OK;
  qsLinkedList* members = qsListCreate(nullptr, 0);
  if (members == nullptr) return RC_NO_MEMORY;
  // The list is handed this local's address, so the local has to outlive the list, which is
  // destroyed as soon as the group call returns.
  uint64_t member = leader;
  members->addLast(members, &member);
  rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, parent, members);
  qsListDestroy(members);
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "GROUP_ACTION_ASSIGNTO failed for %lu-%lu\n", ul(parentHi), ul(parentLo));
    return rc;
  }
  // The assignment is a second transaction, because the leader's id only became known when the
  // first one ended.
  uint8_t vote1 = TXN_VOTE_COMMIT, reason1 = 0;
  rc = cuEndTxn(sess, &vote1, &reason1);
  if (rc != RC_OK) return rc;
  if (vote1 != TXN_VOTE_COMMIT)
    TRACE(TR_GROUPS, "baCreateGroupLeader(): GROUP_ACTION_ASSIGNTO aborted by server: vote %d reason %d\n",
          vote1, reason1);
  return outcome(vote1, reason1);
}

// ---- Members ----

namespace {

// Shared by assigning and removing members: one transaction holding one group action. fn only
// names the caller in the trace. The member list is not freed here and stays with the caller.
int groupTransaction(Sess* sess, const char* fn, uint16_t action, uint8_t groupType, uint64_t groupId,
                     qsLinkedList* members) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "%s(): BeginTxn failed rc=%d\n", fn, rc);
    return rc;
  }
  if ((rc = cuGroupHandler(sess, action, groupType, groupId, members)) != 0) {
    TRACE(TR_GROUPS, "%s(): cuGroupHandler failed rc=%d\n", fn, rc);
    return rc;
  }
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK || vote != TXN_VOTE_COMMIT)
    TRACE(TR_GROUPS, "%s(): EndTxn failed rc=%d, vote=%d, reason=%d\n", fn, rc, vote, reason);
  // A failed call takes precedence, because vote and reason mean something only if the end of the
  // transaction was really answered.
  return rc != RC_OK ? rc : outcome(vote, reason);
}

}  // namespace

int baAssignMembersToGroup(Sess* sess, uint8_t groupType, uint64_t groupId, qsLinkedList* members) {
  if (sess == nullptr) return RC_INVALID_PARM;
  return groupTransaction(sess, "baAssignMembersToGroup", GROUP_ACTION_ASSIGNTO, groupType, groupId, members);
}

int baRemoveMemberFromGroup(Sess* sess, uint8_t groupType, uint64_t groupId, uint64_t memberId) {
  if (sess == nullptr) return RC_INVALID_PARM;
  qsLinkedList* list = qsListCreate(nullptr, 0);
  if (list == nullptr) {
    TRACE(TR_GROUPS, "baRemoveMemberFromGroup(): new_LinkedList() failed.\n");
    return RC_NO_MEMORY;
  }
  uint64_t member = memberId;
  // A failed append is caught before any transaction starts, so the server is never asked to
  // remove an empty list.
  int rc = list->addLast(list, &member) != nullptr ? 0 : RC_NO_MEMORY;
  if (rc == RC_OK) rc = groupTransaction(sess, "baRemoveMemberFromGroup", GROUP_ACTION_REMOVE, groupType, groupId, list);
  qsListDestroy(list);
  return rc;
}

// Stores the attributes again for a leader under the name in spec. It goes through leaderObjInfo
// like beginGroup, so on a file system that ignores case the name is upper-cased the same way and
// matches the stored object.
int baUpdateGroupLeader(Sess* sess, fileSpec* spec, uint8_t objType, const Attrib* attrib) {
  if (sess == nullptr || spec == nullptr || attrib == nullptr) return RC_INVALID_PARM;
  SpecPtr copy(fmFileSpecDup(spec));
  if (copy == nullptr) return RC_NO_MEMORY;
  uint8_t info[attribblock::kMaxBlockThis + 2 * 1024];
  size_t infoLen = 0;
  cuNameSpec view;
  std::u16string upperHl, upperLl;
  int rc = leaderObjInfo(sess, copy.get(), attrib, info, sizeof info, &infoLen, &view, &upperHl, &upperLl);
  if (rc != RC_OK) return rc;
  if ((rc = cuBeginTxn(sess)) != 0) return rc;
  if ((rc = cuBackUpd(sess, &view, objType, attrib->mcNum, nullptr, info, static_cast<uint16_t>(infoLen),
                      kUpdateObjInfo)) != 0)
    return rc;
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
  if (vote != TXN_VOTE_COMMIT)
    TRACE(TR_GROUPS, "%s(): cuBackuUpd: server returned '%d'\n", "baUpdateGroupLeader", reason);
  return outcome(vote, reason);
}

// ---- Closing ----

int baCloseGroupLeader(Sess* sess, fileSpec* spec, uint8_t objType, uint32_t groupIdLo, uint32_t groupIdHi,
                       uint32_t mgmtClass, uint32_t copyGroup) {
  // Runs up to four transactions in order: check the temporary leader, look up the final name,
  // rebind if needed, rename. An error ends the sequence, and steps already committed stay in
  // force.
  if (spec == nullptr) {
    TRACE(TR_GROUPS, "baCloseGroupLeader(): fileSpec == NULL\n");
    return RC_INVALID_PARM;
  }
  if (sess == nullptr) return RC_INVALID_PARM;
  const uint64_t group = join(groupIdHi, groupIdLo);
  // 2. The temporary leader must be this group's.
  SpecPtr temp(tempCopy(spec));
  if (temp == nullptr) return RC_NO_MEMORY;
  cuNameSpec tempView;
  fmGetNameSpec(temp.get(), &tempView);
  std::vector<Answer> found;
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuBackQry(sess, nullptr, &tempView, objType, 0, 0, u"", kQryStateActive, 0, nullptr, 0);
  if (rc == RC_OK) rc = readAnswers(sess, &found);
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "backup query for %s failed rc=%d \n", fullName(temp.get()).c_str(), rc);
    return rc;
  }
  // One answer with a different id is enough to refuse, since the rename works by name and would
  // move somebody else's leader. An empty list passes this check.
  for (const Answer& a : found)
    if (a.sa.objId != group) {
      TRACE(TR_GROUPS, "Temp group ID %lu-%lu does not match  %lu-%lu\n", ul(hi(a.sa.objId)),
            ul(lo(a.sa.objId)), ul(groupIdHi), ul(groupIdLo));
      return RC_GROUP_ID_MISMATCH;
    }
  // 3. A leader of the final name bound to another class is rebound.
  TRACE(TR_GROUPS, "baCloseGroupLeader(): Checking if rebind is needed\n");
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  found.clear();
  rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuBackQry(sess, nullptr, &view, objType, 0, 0, u"", kQryStateActive, 0, nullptr, 0);
  if (rc == RC_OK) rc = readAnswers(sess, &found);
  if (rc != RC_OK) return rc;
  // Uses the last answer's class. With no leader under the final name yet, stored is 0 and the
  // rebind is skipped.
  const uint32_t stored = found.empty() ? 0 : found.back().mgmtClass;
  if (stored != 0 && stored != mgmtClass) {
    TRACE(TR_GROUPS, "Mgmt class changed, prev='%d', new='%d', rebinding.\n", static_cast<int>(stored),
          static_cast<int>(mgmtClass));
    // The rebind is committed in its own transaction before the rename begins; if it is refused,
    // the leader keeps its temporary name.
    if ((rc = cuBeginTxn(sess)) != 0) return rc;
    if ((rc = cuBackRebind(sess, &view, objType, copyGroup, mgmtClass)) != 0) return rc;
    uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
    if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
    if (vote != TXN_VOTE_COMMIT) {
      TRACE(TR_GROUPS, "ba rebind group server error %d on rebind\n", reason);
      return outcome(vote, reason);
    }
  }
  // 4. The rename.
  if ((rc = cuBeginTxnEnhanced(sess, 0, 0)) != 0) return rc;
  TRACE(TR_GROUPS, "Renaming %s%s to %s%s\n", mb(temp->hl).c_str(), mb(temp->ll).c_str(), mb(spec->hl).c_str(),
        mb(spec->ll).c_str());
  // Only the directory part differs between the two names, as tempCopy changed nothing else. This
  // is the step that turns the open group into a finished one.
  if ((rc = cuBackRenameEnhanced(sess, spec->groupFlag, spec->fsID, objType, temp->hl, temp->ll, spec->hl,
                                 spec->ll, 1, u'\\', spec->bIsFSCaseSensitive)) != 0)
    return rc;
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) return rc;
  if (vote != TXN_VOTE_COMMIT) {
    TRACE(TR_GROUPS, "baCloseGroup server error %d on rename\n", reason);
    nlfprintf(stderr, MSG_GROUP_CLOSE_FAILED, static_cast<int>(outcome(vote, reason)));
    return outcome(vote, reason);
  }
  // Reached only after the rename was committed. If the close fails earlier, the entry stays and
  // keeps other processes from deleting the leader until this process ends or starts a new
  // operation.
  recordClosed(group);
  return RC_OK;
}

// Deletes one backup object by its id, not its name, so other leaders under the same temporary
// name are untouched. The low half of the id comes first.
int GroupRecoveryProcess(Sess* sess, uint32_t objIdLo, uint32_t objIdHi) {
  if (sess == nullptr) return RC_INVALID_PARM;
  int rc = checkSession(sess, 0);
  if (rc == RC_OK) rc = cuBeginTxn(sess);
  if (rc == RC_OK) rc = cuobjectDel(sess, REPOS_BACKUP, join(objIdHi, objIdLo));
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "GroupRecoveryProcess ObjDel error %d\n", rc);
    return rc;
  }
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != 0) {
    TRACE(TR_GROUPS, "GroupRecoveryProcess ObjDel error %d\n", rc);
    return rc;
  }
  if (vote != TXN_VOTE_COMMIT) TRACE(TR_GROUPS, "GroupGroupRecoveryProcess ObjDel error %d\n", reason);
  return outcome(vote, reason);
}

// ---- Queries ----

namespace {

// Returns a terminated copy made with new[], to be released with delete[], or null when memory is
// short.
qsChar* copyText(const std::u16string& t) {
  auto* p = new (std::nothrow) qsChar[t.size() + 1];
  if (p == nullptr) return nullptr;
  // copy() does not write a terminator, so the next line adds it in the extra element.
  t.copy(p, t.size());
  p[t.size()] = 0;
  return p;
}

}  // namespace

// Appends one heap-allocated groupLeaderEntry per member to q->result, in a form
// grpFreeLeaderEntry can release. Entries added before an error stay in the list, so the caller
// has to free them in that case too.
int baQueryGroupLeaders(grpQueryArgs* q) {
  if (q == nullptr || q->sess == nullptr || q->result == nullptr) return RC_INVALID_PARM;
  Sess* sess = q->sess;
  int rc = checkSession(sess, 0);
  if (rc == RC_OK) rc = cuBeginTxn(sess);
  const uint64_t group = join(q->groupIdHi, q->groupIdLo);
  if (rc == RC_OK)
    rc = cuBackQryGroups(sess, q->node, q->owner, q->fsID, GROUP_TYPE_PEER, group, kQryTypeEvery, kQryStateAny,
                         nullptr, 0);
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "baQueryGroupLeaders: cuBackQryGroups for %lu-%lu failed with %d\n", ul(q->groupIdHi),
          ul(q->groupIdLo), rc);
    return rc;
  }
  std::vector<qsChar> hl(CU_QRY_HL_CHARS), ll(CU_QRY_LL_CHARS);
  // Remembers that memory ran out while the loop keeps reading, so the server's answers are still
  // taken up to their end.
  int first = 0;
  for (;;) {
    uint32_t fsID = 0;
    Attrib attrib{};
    ServerAttrib sa{};
    uint8_t leader = 0;
    hl[0] = ll[0] = 0;
    rc = fioGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attrib, nullptr, &sa, 0, nullptr, &leader, 1,
                           nullptr, nullptr, nullptr);
    if (rc != RC_OK) {
      cuClearServerAttrib(&sa);
      break;
    }
    if (q->leadersOnly != 0 && leader == 0) {
      cuClearServerAttrib(&sa);
      continue;
    }
    TRACE(TR_GROUPS, "The group is '%s' %c Id:%lu-%lu GId:%lu-%lu\n", mb(ll.data()).c_str(),
          sa.objState == 1 ? 'A' : 'I', ul(hi(sa.objId)), ul(lo(sa.objId)), ul(q->groupIdHi), ul(q->groupIdLo));
    if (ll[0] == 0) {
      TRACE(TR_GROUPS, "Unexpected entry returned from cuGetBackQryResp");
      cuClearServerAttrib(&sa);
      continue;
    }
    auto* e = new (std::nothrow) groupLeaderEntry{};
    if (e != nullptr) {
      e->ll = copyText(ll.data());
      e->hl = hl[0] != 0 ? copyText(hl.data()) : nullptr;
      e->groupIdLo = q->groupIdLo;
      e->groupIdHi = q->groupIdHi;
      e->memberIdLo = lo(sa.objId);
      e->memberIdHi = hi(sa.objId);
      e->isGroupLeader = leader;
      // The copy is made before sa is cleared below. Its group pointer is nulled because the list
      // still belongs to sa, and two owners would free it twice.
      e->qryResult = new (std::nothrow) ServerAttrib(sa);
      if (e->qryResult != nullptr) {
        e->qryResult->groups = nullptr;  // not kept
        e->qryResult->groupCount = 0;
      }
      e->attrib = new (std::nothrow) Attrib(attrib);
    }
    cuClearServerAttrib(&sa);
    // The append is tested last, so only a complete entry gets into the list. Whatever fails, the
    // entry is then not in the list and can be freed here. A null hl counts as a failure only if
    // there was a name to copy.
    if (e == nullptr || e->ll == nullptr || e->qryResult == nullptr || e->attrib == nullptr ||
        (hl[0] != 0 && e->hl == nullptr) || q->result->addLast(q->result, e) == nullptr) {
      grpFreeLeaderEntry(e);
      if (first == 0) first = RC_NO_MEMORY;
    }
  }
  if (rc == RC_FINISHED || rc == RC_NOT_FOUND) rc = RC_OK;
  // A shortage of memory is reported ahead of the reader's final code, as otherwise an incomplete
  // list could pass for a full one.
  return first != 0 ? first : rc;
}

// ---- The file space's group table ----

groupTable* gtCreateTable() {
  auto* t = new (std::nothrow) groupTable{};
  if (t == nullptr) return nullptr;
  t->entries = qsListCreate(nullptr, 0);
  t->mutex = pkCreateMutex();
  // gtDestroyTable tests both members for null, so it can also take down a table that is only half
  // built.
  if (t->entries == nullptr || t->mutex == nullptr) {
    gtDestroyTable(t);
    return nullptr;
  }
  return t;
}

namespace {
void freeEntry(groupEntry_t* e) {
  if (e == nullptr) return;
  delete[] e->name;
  delete e;
}
}  // namespace

// The entries are freed while the list still exists, because the walk needs its nodes. The mutex
// is destroyed too, so no other thread may still be using the table.
void gtDestroyTable(groupTable* t) {
  if (t == nullptr) return;
  if (t->entries != nullptr) {
    for (qsListNode* n = t->entries->getNext(t->entries, nullptr); n != nullptr; n = t->entries->getNext(t->entries, n))
      freeEntry(static_cast<groupEntry_t*>(t->entries->getData(t->entries, n)));
    qsListDestroy(t->entries);
  }
  if (t->mutex != nullptr) pkDestroyMutex(t->mutex);
  delete t;
}

// Looks up by id if one is given and otherwise by name. It does not lock: gtCheckAddGroup holds
// the table's mutex around its call. The pointer returned still belongs to the table, so the
// caller must not free it.
groupEntry_t* gtFindGroup(groupTable* t, uint32_t idLo, uint32_t idHi, const qsChar* name) {
  if (t == nullptr || t->entries == nullptr) {
    TRACE(TR_GROUPS, "gtFindGroup(): no group table\n");
    return nullptr;
  }
  const uint64_t id = join(idHi, idLo);
  // With neither an id nor a name there is nothing to look for, which the user is told about; a
  // search that merely finds nothing returns null silently.
  if (id == 0 && (name == nullptr || name[0] == 0)) {
    nlfprintf(stderr, MSG_GROUP_NO_KEY);
    return nullptr;
  }
  for (qsListNode* n = t->entries->getNext(t->entries, nullptr); n != nullptr; n = t->entries->getNext(t->entries, n)) {
    auto* e = static_cast<groupEntry_t*>(t->entries->getData(t->entries, n));
    if (e == nullptr) continue;
    // A non-zero id decides alone, even if a name was passed as well.
    if (id != 0 ? join(e->groupIdHi, e->groupIdLo) == id : StriCmp(e->name, name) == 0) return e;
  }
  return nullptr;
}

int gtCheckAddGroup(Sess* sess, grpFsData* fsData, fileSpec* requestSpec, fileSpec* groupSpec, Attrib* attrib) {
  TRACE(TR_ENTER, "=========> Entering gtCheckAddGroup()\n");
  if (sess == nullptr || fsData == nullptr || fsData->table == nullptr || requestSpec == nullptr ||
      groupSpec == nullptr || attrib == nullptr)
    return RC_INVALID_PARM;
  groupTable* t = fsData->table;
  // Held through the server calls until the entry is in the table. Otherwise two threads could
  // both miss the same name and open the group twice. Each return below therefore has to release
  // it.
  int rc = pkAcquireMutex(t->mutex);
  if (rc != RC_OK) return rc;
  const qsChar* ll = groupSpec->ll != nullptr ? groupSpec->ll : u"";
  // Drops one leading backslash, so \DATA is kept and looked up as "DATA".
  const std::u16string name = ll[0] == u'\\' ? ll + 1 : ll;
  // Both fileSpecs take the group (their group-id fields) and the file
  // space's id.
  auto place = [&](uint64_t group) {
    for (fileSpec* s : {requestSpec, groupSpec}) {
      s->groupIdHi = hi(group);
      s->groupIdLo = lo(group);
      fmSetFsID(s, fsData->fsID);
    }
  };
  // A hit needs no server call: both specs get the stored id and the attributes are left as they
  // were.
  if (groupEntry_t* e = gtFindGroup(t, 0, 0, name.c_str())) {
    place(join(e->groupIdHi, e->groupIdLo));
    TRACE(TR_GROUPS, "Found group %s in table, ID %lu-%lu\n", mb(name.c_str()).c_str(), ul(e->groupIdHi),
          ul(e->groupIdLo));
    pkReleaseMutex(t->mutex);
    return RC_OK;
  }
  // Overwrites the class and copy group in the caller's attributes, so that the new leader is
  // bound the way the file space is.
  attrib->mcNum = fsData->mgmtClass;
  attrib->cgNum = fsData->copyGroup;
  uint64_t group = 0;
  rc = beginGroup(sess, groupSpec, attrib, fsData->parentIdLo, fsData->parentIdHi, &group, OBJ_TYPE_DIRECTORY,
                  nullptr);
  if (rc != RC_OK) {
    TRACE(TR_GROUPS, "beginGroup for %s failed with %d\n", mb(name.c_str()).c_str(), rc);
    pkReleaseMutex(t->mutex);
    return rc;
  }
  auto* e = new (std::nothrow) groupEntry_t{};
  if (e == nullptr) {
    TRACE(TR_GROUPS, "New groupEntry_t failed\n");
    pkReleaseMutex(t->mutex);
    return RC_NO_MEMORY;
  }
  e->name = copyText(name);
  // valid records whether the name could be copied; without a name the entry could not be found by
  // later lookups, so it is dropped below.
  e->valid = e->name != nullptr ? 1 : 0;
  e->parentIdHi = fsData->parentIdHi;
  e->parentIdLo = fsData->parentIdLo;
  e->groupIdHi = hi(group);
  e->groupIdLo = lo(group);
  if (e->valid == 0) {
    freeEntry(e);
    pkReleaseMutex(t->mutex);
    return -1;
  }
  const uint64_t parent = join(fsData->parentIdHi, fsData->parentIdLo);
  if (parent != 0) {
    qsLinkedList* list = qsListCreate(nullptr, 0);
    // The missing list is turned into an error code here, and the steps that follow run only on
    // RC_OK, so a null list is never used.
    rc = list == nullptr ? RC_NO_MEMORY : checkSession(sess, 0);
    // Has to stay alive as long as the list that holds its address, hence its place outside the
    // inner steps.
    uint64_t member = group;
    if (rc == RC_OK && list->addLast(list, &member) == nullptr) rc = RC_NO_MEMORY;
    if (rc == RC_OK) rc = cuBeginTxn(sess);
    if (rc == RC_OK && (rc = cuGroupHandler(sess, GROUP_ACTION_ASSIGNTO, GROUP_TYPE_PEER, parent, list)) != 0)
      TRACE(TR_GROUPS, "GROUP_ACTION_ASSIGNTO failed for %lu-%lu\n", ul(hi(parent)), ul(lo(parent)));
    if (rc == RC_OK) {
      uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
      rc = cuEndTxn(sess, &vote, &reason);
      if (rc == RC_OK && vote != TXN_VOTE_COMMIT) {
        TRACE(TR_GROUPS, "GROUP_ACTION_ASSIGNTO server error %d\n", reason);
        rc = outcome(vote, reason);
      }
    }
    if (list != nullptr) qsListDestroy(list);
    if (rc != RC_OK) {
      freeEntry(e);
      pkReleaseMutex(t->mutex);
      return rc;
    }
  }
  // The entry goes in only after the parent has accepted the group, so a failed assignment is not
  // cached and the next call for this name tries again.
  if (t->entries->addLast(t->entries, e) == nullptr) {
    freeEntry(e);
    pkReleaseMutex(t->mutex);
    return RC_NO_MEMORY;
  }
  // The specs receive the id last, so on the error returns above their group fields are unchanged
  // by this function.
  place(group);
  TRACE(TR_GROUPS, "filespac member group id for %s is %lu-%lu\n", mb(name.c_str()).c_str(), ul(hi(group)),
        ul(lo(group)));
  pkReleaseMutex(t->mutex);
  return RC_OK;
}

// Builds the name a group leader has: the file space, an optional directory, and the group name in
// upper case behind a backslash, so "data" becomes \DATA. If one of the setters fails, the parts
// set before it remain in spec.
int grpSetGroupFileSpec(fileSpec* spec, const qsChar* fsName, const qsChar* dirName, const qsChar* groupName) {
  if (spec == nullptr || fsName == nullptr || groupName == nullptr) return RC_INVALID_PARM;
  std::u16string ll = u"\\" + std::u16string(groupName);
  for (char16_t& c : ll) c = CharToUpper(c);
  int rc = fmSetFs(spec, fsName);
  if (rc == RC_OK) rc = fmSetHl(spec, dirName != nullptr ? dirName : u"");
  if (rc == RC_OK) rc = fmSetLl(spec, ll.c_str());
  return rc;
}

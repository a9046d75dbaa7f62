// Server-side groups: a group leader (an ordinary backed-up object whose
// id is the group's id) and its members. Opening a group (beginGroup)
// stores its leader under a temporary name (the leader's directory name
// followed by GRP_TEMP_LEADER_SUFFIX) until baCloseGroupLeader renames it
// to its final name; a temporary leader still on the server at a later
// beginGroup marks a group an interrupted operation never closed.
//
// Leftover temporary leaders are deleted only when they were inserted
// before this operation's first group (their object id is lower: the
// server never gives an id twice and gives them rising) and no live
// process of this client owns them. Each process records the leaders it
// opens in the client directory (GRP_LEADER_RECORD_PREFIX + pid, one
// line per leader: "open <name>" before the insert, "<hi>-<lo> <name>"
// once the server gave the id), and forgets each at its close; the record
// goes when the process has none open.
//
// Every function runs on the thread that holds the session (the caller's).
// Traces go under GROUPS. Ids are printed as high-low ("%lu-%lu").
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/string/qschar.h"

struct Sess;
struct fileSpec;
struct Attrib;
struct ServerAttrib;
struct pkMutex;
struct qsLinkedList;

// The temporary leader's directory suffix: three backslashes and
// QLN_TEMP_GROUP_LEADER.
extern const qsChar GRP_TEMP_LEADER_SUFFIX[];
// The name of a process's leader record in the client directory, before
// its pid.
constexpr char GRP_LEADER_RECORD_PREFIX[] = "qlngrpldr.";

// One member a group query found (baQueryGroupLeaders). Every pointer is
// owned by the entry; grpFreeLeaderEntry frees them and it.
struct groupLeaderEntry {
  qsChar* ll;             // the member's low-level name
  qsChar* hl;             // its high-level name, or null
  uint32_t groupIdLo, groupIdHi;
  uint32_t memberIdLo, memberIdHi;
  uint8_t isGroupLeader;  // the member itself leads a group
  ServerAttrib* qryResult;
  Attrib* attrib;
};
void grpFreeLeaderEntry(groupLeaderEntry* entry);

// One group of a file space's group table.
struct groupEntry_t {
  qsChar* name;
  uint32_t parentIdHi, parentIdLo;
  uint32_t groupIdHi, groupIdLo;
  int32_t valid;  // 1 when the name was copied
};

// A file space's group table: its entries (groupEntry_t*) under its mutex.
struct groupTable {
  qsLinkedList* entries;
  pkMutex* mutex;
};
// A new empty table; null without memory.
groupTable* gtCreateTable();
void gtDestroyTable(groupTable* table);

// What gtCheckAddGroup needs of the request's file space: its table, its
// id, the parent group of its groups and the class and copy group its
// groups are bound to.
struct grpFsData {
  groupTable* table;
  uint32_t fsID;
  uint32_t parentIdHi, parentIdLo;
  uint32_t mgmtClass, copyGroup;
};

// The arguments of baQueryGroupLeaders. node and owner may be null.
struct grpQueryArgs {
  Sess* sess;
  const qsChar* node;
  const qsChar* owner;
  uint32_t fsID;
  uint32_t groupIdLo, groupIdHi;
  uint8_t nameType;
  void* queryContext;
  uint8_t limit;
  qsLinkedList* result;   // receives groupLeaderEntry*
  int32_t leadersOnly;
  uint8_t queryOption;
};

// Opens a group led by spec and gives its id. With a parent id (either
// half non-zero) an existing subgroup of that parent named like the
// leader's file space is taken instead. Without one, a query list (may be
// null) receives the members of an existing leader of that name, and
// leftover temporary leaders are deleted (see the file comment) once the
// new group is open; a failing delete is reported (message 1974) and the
// others go on. 0, 109, the failing verb's code, or the server's reason.
int beginGroup(Sess* sess, fileSpec* spec, const Attrib* attrib, uint32_t parentLo,
               uint32_t parentHi, uint64_t* groupId, uint8_t objType, qsLinkedList* queryList);

// Inserts the object named by spec in a transaction of its own that begins
// a peer group, so that it leads that group, and stores the id the server
// gave it in *leaderId; when a parent id (high and low halves) is given it
// then joins that group in a second transaction (GROUP_ACTION_ASSIGNTO).
// The object is bound to the attribute record's class and copy group, or
// to the default class of the session's policy set when the record has
// none. 0; 109 for a null argument or no class to bind to; 102; the code
// of a failing verb; the server's abort reason (RC_TXN_ABORT_NO_REASON
// without one). The caller holds the session.
int baCreateGroupLeader(Sess* sess, fileSpec* spec, const Attrib* attrib, uint32_t parentHi,
                        uint32_t parentLo, uint64_t* leaderId, uint8_t objType);

// Each in a transaction of its own (ASSIGNTO with the list of uint64_t
// ids; REMOVE of one id). 0, the first failing code, the server's reason;
// 102 when the remove's list cannot be made.
int baAssignMembersToGroup(Sess* sess, uint8_t groupType, uint64_t groupId, qsLinkedList* members);
int baRemoveMemberFromGroup(Sess* sess, uint8_t groupType, uint64_t groupId, uint64_t memberId);

// Replaces the stored leader's attributes (its object information).
int baUpdateGroupLeader(Sess* sess, fileSpec* spec, uint8_t objType, const Attrib* attrib);

// Closes the group: its temporary leader (which must carry groupId, else
// 990 and nothing renamed) is renamed to its final name, after the final
// name's stored leader was rebound when its class differs from mgmtClass.
// 109 for a missing spec; the verbs' codes; the server's reason (message
// 1975 for a refused rename).
int baCloseGroupLeader(Sess* sess, fileSpec* spec, uint8_t objType, uint32_t groupIdLo,
                       uint32_t groupIdHi, uint32_t mgmtClass, uint32_t copyGroup);

// Deletes one stored object (a leftover temporary leader) by its id.
int GroupRecoveryProcess(Sess* sess, uint32_t objIdLo, uint32_t objIdHi);

// Appends one groupLeaderEntry per member of the group to args->result.
int baQueryGroupLeaders(grpQueryArgs* args);

// The group of groupSpec (its ll a backslash and the group name) in the
// file space's table, made (begun, assigned to the file space's parent
// group, added to the table) when it is not there; requestSpec and
// groupSpec take its id and parent id and the file space's id. A name in
// the table sends nothing. 0, the lock's code, beginGroup's, 102, -1 for
// an entry whose name could not be copied, the verbs' codes.
int gtCheckAddGroup(Sess* sess, grpFsData* fsData, fileSpec* requestSpec, fileSpec* groupSpec,
                    Attrib* attrib);

// The entry of the id (when not 0) or else of the name (ignoring case);
// none for an empty table, or for a zero id without a name (message
// 20630). The caller holds the table's mutex.
groupEntry_t* gtFindGroup(groupTable* table, uint32_t idLo, uint32_t idHi, const qsChar* name);

// A group's fileSpec: the file space, the directory (empty when null),
// and the ll backslash + the group name, upper-cased.
int grpSetGroupFileSpec(fileSpec* spec, const qsChar* fsName, const qsChar* dirName,
                        const qsChar* groupName);

// Starts an operation: leftovers are judged against its first group from
// now on (without a call, the process's first group is the bound), and the
// groups an earlier operation of this process left open count as
// leftovers.
void grpStartOperation();

// The leader record of a process: its path.
std::string grpLeaderRecordPath(int pid);

// A leader a record names: its temporary full name and its id (0 while it
// is being opened).
struct grpRecordLeader {
  std::string name;
  uint64_t id;
};
// A record's text: a line per leader, "open <name>" or "<hi>-<lo> <name>".
std::string grpLeaderRecordText(const std::vector<grpRecordLeader>& leaders);
// What a record's text says: the ids of its leaders and the names of those
// being opened, added to the sets. Lines of another form are passed over.
void grpReadLeaderRecord(const std::string& text, std::set<uint64_t>* ids, std::set<std::string>* opening);

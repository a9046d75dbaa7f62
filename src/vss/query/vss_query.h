// The VSS backups the server keeps, read back as query entries: what the
// GUI's server tree shows, what a restore picks a component from (by the
// entry's request string, vss_request_str.h) and what the local policy
// manager reconciles its snapshot backups with.
//
// On the server a VSS backup is a tree of groups (object type 20): a
// top-level leader per backup of a VSS file space, a member leader per
// writer component below it (further members below those), a
// "\VSS_METADATA" member with the backup documents and a backup-state
// member whose high-level name begins "\BACKUP_STATE". A backup whose group
// is still open (its leader under the temporary name) is never listed.
//
// Every function sends its own BeginTxn and query and reads the replies to
// their end (121 or 2 end a list well); the caller holds the session.
// Failures are reported as message 5250 and traced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"
#include "session/verbs/cu_query_resp.h"

class ctObject;
struct Sess;
struct fileSpec;
struct vssWriterComponent_t;

// Entry types besides the backup types 38..43 of a backup entry.
enum : int32_t {
  VSS_ENTRY_GROUP = 7,   // a group leader (object type 20)
  VSS_ENTRY_OBJECT = 9,  // any other object
};

// Object types of VSS backups' objects on the server, and the query's
// selectors.
enum : uint8_t {
  VSS_OBJ_GROUP_LEADER = 20,
  VSS_OBJ_GROUP_OWN = 23,      // a backup's own object (managed capacity, say)
  VSS_QRY_ANY_VSS_OBJECT = 251,
  VSS_QRY_STATE_ACTIVE = 1,
  VSS_QRY_STATE_ALL = 0xFF,
  VSS_QRY_DEST_ANY = 0,        // local and server backups alike
};

// One object found on the server.
struct vssQueryRespEntry {
  std::u16string fsName;  // the file space of the queried name
  uint32_t fsId = 0;
  uint16_t objType = 0;
  std::u16string hl, ll;
  uint32_t copyGroupId = 0, mgmtClassId = 0;
  uint64_t objId = 0;
  uint32_t restoreOrder[5] = {};
  uint8_t activeState = 0;
  qsDate insertDate{}, expirationDate{};
  uint64_t size = 0;      // a backup entry: its backup-state object's
  uint8_t objKind = 0;    // the low three bits of the record's type
  uint8_t groupType = 0;
  uint64_t groupId = 0;   // the group the reply told it in; 0 top level
  uint8_t isGroupLeader = 0;
  std::u16string mgmtClassName;  // empty when the class is unknown
  uint8_t backupDest = 0;        // backup entries: 1 local, 2 server
  std::u16string displayString;
  std::u16string requestString;  // empty for the metadata, state and type-23 entries
  int32_t entryType = VSS_ENTRY_OBJECT;
  int32_t selectable = 0;        // the group block's flags have 0x2000
  qsDate backupDate{};           // the group block's date (a backup: its state object's)
  uint8_t groupInfoByte = 0;     // byte 16 of the group block
  uint16_t groupFlags = 0;       // bytes 18..19
  uint32_t groupInfoWord = 0;    // bytes 20..23
  ServerAttrib serverAttr{};     // the reply's server fields (no group list)
  Attrib attrib{};
};

// What a backup entry takes from its backup-state member.
struct vssBackupStateInfo {
  bool found = false;
  qsDate backupDate{};
  uint64_t size = 0;
  uint8_t groupInfoByte = 0;
  uint16_t groupFlags = 0;
  uint32_t groupInfoWord = 0;
};

// An entry for one reply. The group block is read from the record's
// dependent part when it is the 24-byte block (version 201); otherwise its
// fields stay zero. entryType 7 for object type 20, else 9. Never fails.
void VssCreateQueryRespEntry(const qsChar* hl, const qsChar* ll, const fileSpec* spec,
                             const ServerAttrib* sAttr, const Attrib* attrib, uint8_t isGroupLeader,
                             vssQueryRespEntry* entry);

// The backups of one VSS file space (spec's file space). activeState 1
// active versions, 0xFF all (a non-zero pitDate asks for all); destination
// 1 "LOCAL" or 2 "QLN" backups, another value both; useSpecNames: spec's
// own names instead of "\" dest "*" hl and "\*". The file-space id is
// spec's, else found by name in corr. Appends one entry per top-level
// leader, with its display and request strings and the destination and
// backup type of its group name. 0; 2 for a file space the server does
// not have; 109; a verb's or reply's code.
int vssQueryBackup(const qsChar* request, const fileSpec* spec, uint8_t activeState,
                   const qsDate* pitDate, uint8_t objType, uint8_t destination, ctObject* corr,
                   std::vector<vssQueryRespEntry>* out, Sess* sess, uint32_t passThrough,
                   int useSpecNames);

// The members of group groupId that lead groups themselves. request is the
// request string of the group (its fields 1 to 3 name the file space).
// Without metadata the "\VSS_METADATA", backup-state and type-23 members
// are left out; with stateInfo (may be null) the backup-state member's
// block is kept there. A component member's request string is request,
// "^" and its id; the others have none. filter (may be null) narrows the
// members by high-level name. 0; 2 ("Missing top-level group info") for a
// request without its three names; 109; a verb's or reply's code.
int vssQueryGroupMembers(const qsChar* request, uint64_t groupId, ctObject* corr,
                         std::vector<vssQueryRespEntry>* out, Sess* sess, int metadata,
                         vssBackupStateInfo* stateInfo, const fileSpec* filter, uint32_t fsId,
                         uint32_t passThrough);

// The GUI's query: with a group id, that group's members; without, the
// backups of the file space (the local repository reconciled first unless
// ASRMODE is on), each given the date, size and block fields of its own
// backup-state member (cleared for each backup: a backup without one keeps
// none of the one before). out must be empty. 0, 109, the queries' codes.
int vssHandleAllQuery(const qsChar* request, const fileSpec* spec, uint8_t activeState,
                      const qsDate* pitDate, uint8_t objType, uint8_t destination, uint64_t groupId,
                      std::vector<vssQueryRespEntry>* out, Sess* sess, int metadata, ctObject* corr,
                      uint32_t passThrough, int useSpecNames);

// One writer-component entry per VSS file space of corr whose writer and
// component names equal the filters (an empty filter takes any). 0, 109,
// or the file-space parse's code.
int vssQueryFS(std::vector<vssWriterComponent_t>* out, const qsChar* writerFilter,
               const qsChar* componentFilter, ctObject* corr, Sess* sess);

// The active group leader (object type 20) of spec: spec's names become
// the leader's, *groupId its id (0 when there is none) and *copyGroup its
// copy group; the last leader answered wins. 0 or a verb's code.
int vssFindBackup(Sess* sess, fileSpec* spec, uint32_t* copyGroup, uint64_t* groupId,
                  uint32_t passThrough);

// The group id and backup date of component componentName of the "Bootable"
// member of the active server backup of fsName (hl its high-level name).
// 0 with *groupId 0 when none is found; the queries' codes.
int vssQueryForGroup(Sess* sess, const qsChar* fsName, const qsChar* hl, const qsChar* componentName,
                     uint64_t* groupId, qsDate* date, ctObject* corr, uint32_t passThrough,
                     int useSpecNames);

// The local policy manager's question which VSS backups the server holds:
// per VSS file space of the node, a name record ("\*" component,
// "\" caption, or the last backup's low-level name); one empty
// record when the node has none. The caller frees the records
// (fmDeleteFileSpec). 0, 102, 109, or the table's or a query's code.
int vssQueryBackupsCallback(Sess* sess, std::vector<fileSpec*>* specs);

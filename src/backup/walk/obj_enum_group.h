// The groups of an object-enumeration backup (the VSS writers' components
// and the system state's objects): each group is an object set whose
// members the backup enumerates (obj_enum.h). Before a group is sent, its
// members are compared with what the server holds of the group from an
// earlier backup; a group none of whose members changed is not sent: the
// group the server holds is made a member of the parent group in place of
// the group leader this backup created for it.
//
// Thread-safety: the producer thread of the request context.
#pragma once

#include <string>

#include <cstdint>

#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"

struct backupSpec;
struct fileSpec;
struct qsLinkedList;
struct baRequestCtx;
struct hlServerList;
struct objEnumSet;

// One group of an object-enumeration backup, as the VSS backup builds it.
struct baEnumGroup {
  // Borrowed: the members; its name is the group's, and its
  // alternate-volume-scan flag names them on the snapshot volumes.
  objEnumSet* set;
  uint32_t leaderIdHi, leaderIdLo;    // the leader this backup created (the members' group id)
  uint32_t parentIdHi, parentIdLo;    // the parent group
  uint32_t serverIdHi, serverIdLo;    // the group as the server holds it from an earlier backup
  int32_t continueOnErrors;           // a member that cannot be read is passed over
  int32_t missingTolerated;           // a member may be missing on disk
  uint8_t memberByte;                 // the backup destination, copied into each member's file spec (its group flag)
  int32_t relinked;                   // set once the server's group took the leader's place
  // What the object-enumeration backup (obj_enum_backup.h) reads.
  int32_t groupCheck;                 // sent only when a member changed (DoesBackupGroupNeeded)
  int32_t namesAsEnumerated;          // members keep their own file space
  int32_t leaderBinding;              // members take the request's system-object binding, not the rules'
  uint64_t byteTotal;                 // the members' bytes, added up as they are queued
};

// What the group test counts.
struct baGroupCounters {
  uint32_t examined;
};

// Status sub-event of the group test's start, and the callback answer
// that stands for "go on" after a re-link is reported.
constexpr int32_t BA_GROUP_CHECK_SUBEVENT = 40;
// A member whose attributes cannot be read (not for its absence).
constexpr int RC_GROUP_MEMBER_UNREADABLE = 920;

// Whether the group must be backed up (*needed 1: a member changed; the
// caller sends it). serverList is the group's server object list handed to
// the comparison. When nothing changed, the group is re-linked (see
// above), the record marked re-linked and its leader reported (callback
// 96). 0; 109 for a missing argument; the enumeration's or a member's
// failure (104 for a missing member the group does not tolerate, 920 for
// one that cannot be read), unless the group continues on errors; the
// session's or a group verb's code.
int DoesBackupGroupNeeded(const hlServerList* serverList, baGroupCounters* counters, baRequestCtx* ctx,
                          backupSpec* request, baEnumGroup* group, int* needed);

// A group member's file spec from its enumerated name (a snapshot's name
// when the group is named on the snapshot volumes): read through that
// name, sent in the request's file space, with the request's system-object
// type and group file space and the leader's id as its group. Null with
// *rc.
fileSpec* baEnumMemberSpec(const std::u16string& name, const baEnumGroup* group, const backupSpec* request,
                           int* rc);

// A file with more names registered in the request's hard-link list (its
// other names, as psIsHardLink records them): 0; 144 when the file was met
// before under another of its names; psIsHardLink's failure. A null list
// registers nothing.
int baRegisterHardLink(fileSpec* spec, qsLinkedList* list);
// Message 14251 (the group's name, the member) to the output and to the
// server's activity log.
void baReportMissingMember(baRequestCtx* ctx, const baEnumGroup* group, const qsChar* member);

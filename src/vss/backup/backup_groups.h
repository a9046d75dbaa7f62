// The groups of a VSS backup request on the server once its data is sent:
// the final sizes of the component groups (vssUpdateGroups), the close of
// the top groups (vssCloseGroups), and the group of a component the engine
// re-assigns to the previous backup (vssGetGroupInfoForComponent).
//
// A group is named by its component's file space, the group-leader names
// of vssVssComponentLeaderNames and the file-space id, with the group flag;
// every operation passes object type 20. Update and close hold the
// session's lock for their whole walk, so that no verb of another thread
// comes between their group verbs.
#pragma once

#include <cstdint>
#include <string>

#include "common/nls/dates.h"

class VssRequestor;
struct Attrib;
struct Sess;
struct fileSpec;
struct vssComponent_t;

// The group-leader names of the component for destination d on date (the
// component's level stands for the blank date: a full backup's leaders keep
// one name from backup to backup). The writer name is given for
// system-state components only.
void vssComponentLeaderNames(const vssComponent_t& component, const qsDate& date, uint8_t destination,
                             std::u16string* hl, std::u16string* ll);

// Adds each component's enumeration requests' bytes to its own bytes (a
// request the engine re-linked to the previous backup's group puts that
// group in the component's place), adds up the totals of each component and
// those below it, and updates every leader not re-linked: size = its
// total, the group block's flags updated (bit 0 cleared, bit 1 set); a top
// component's update goes to its backup-state object, after which message
// 14941 goes to the server. Then commits the local snapshot registrations
// unless local snapshot management is off. A failed update is reported and
// the others go on. 0; 109 without a request list, a session or the
// request; 0 at once for a null requestor or one that exports its set.
int vssUpdateGroups(VssRequestor* requestor, uint8_t handle, Sess* sess);

// Closes the top groups of the destinations asked for (bits 1 local, 2
// server). A failed close is reported and the others go on. 0; 102; 109.
int vssCloseGroups(VssRequestor* requestor, uint8_t handle, uint8_t destinations, Sess* sess);

// The group of the component whose enumeration request has leader id
// (low, high): *spec (the caller frees it) names it with the previous
// backup's date, *attrib gets the component's kept record of that
// destination. 0 with nothing filled when no component has it; 102; 109.
int vssGetGroupInfoForComponent(VssRequestor* requestor, uint8_t handle, Sess* sess, uint32_t leaderLo,
                                uint32_t leaderHi, fileSpec** spec, Attrib* attrib);
// The same over every request of the requestor (the engine's group test
// knows the leader, not its request). 0 with *spec; 2 when no request has
// the leader; 102; 109 for a null argument.
int vssGroupLeaderOfRequestor(VssRequestor* requestor, uint32_t leaderHi, uint32_t leaderLo, fileSpec** spec,
                              Attrib* attrib);

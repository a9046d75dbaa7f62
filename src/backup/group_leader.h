// A group leader object of the backup engine's own making: one object
// (of the caller's object type, with the caller's attribute record) that
// leads a group of its own, optionally put into a parent group.
#pragma once

#include <cstdint>

struct Sess;
struct fileSpec;
struct Attrib;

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

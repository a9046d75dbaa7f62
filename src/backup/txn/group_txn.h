// Group transactions of the consumer: lists whose objects travel as one
// group on the server (type PEER).
//   - A group list (its unlimited flag set, a leader named): its members go
//     in one server transaction opened with GroupHandler OPEN (an item that
//     carries a group id joins that group with ADD instead), and before the
//     vote the group is closed by sending its leader with the transaction's
//     byte count (sendGroupLeaderAttribs). The limits never split it.
//   - A group-transaction list: its first item, the leader, stands for the
//     system files that up to four system-file scans find at send time
//     (PFtxnGroupLoop).
//   - Object ids queued by the sparse-tree solver are assigned to their
//     leader once the list is sent (GroupAssign), in batches the server's
//     transaction group limit allows.
// Everything runs on the consumer's thread, with its session; the group
// verbs go through the consumer's transaction (session/backup_txn.h).
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct txnConCtx;
struct txnSpec;
struct TBTxn;
struct fileSpec;
struct Attrib;

// The record a system-file scan fills for each file (the caller owns it
// and passes the same one on every call): the entry's category, its full
// name (an empty one is a sentinel the caller skips), the fileSpec and
// Attrib the caller provides for the scanners that fill them, whether the
// name stands for a whole tree, and the object's private data.
struct sysScanEntry {
  uint8_t category;
  qsChar name[8193];
  fileSpec* spec;
  Attrib* attrib;
  int32_t wholeTree;
  void* privData;
};

// The most members one scan adds.
constexpr int32_t GRP_SCAN_MAX_MEMBERS = 255;
// Leader items that reached this many tries fail their whole group.
constexpr int32_t GRP_LEADER_MAX_RETRIES = 5;

// Sends the current group-transaction list (ctx->current); answers as
// PFtxnItemLoop does.
int PFtxnGroupLoop(txnConCtx* ctx);
// Appends to the list one item per file of the scan: a copy of the leader
// item with its own fileSpec in the list's pool and the scan's Attrib,
// bound as the leader is. 104 when the scan cannot start, 102, else 0 with
// *count (at most GRP_SCAN_MAX_MEMBERS).
int addSystemFileMembers(txnSpec* list, const TBTxn* leader, uint8_t scanType, int32_t* count);
// Closes the group open in the consumer's transaction (ctx->txn) and sends
// its leader (object type 11) with the byte count as its size. 0 or the
// failing verb's code.
int sendGroupLeaderAttribs(txnConCtx* ctx, fileSpec* leaderSpec, Attrib* leaderAttrib, uint64_t bytes);
// The group verb that opens a group list's server transaction for the
// item: ADD to the item's group, or OPEN (ctx->groupOpen set). Nothing for
// other lists. 0 or the verb's code.
int grpOpenServerTxn(txnConCtx* ctx, txnSpec* list, const TBTxn* item);
// Assigns the list's queued object ids to their leader, each batch in a
// transaction of its own. 0, or the code the failed batch was reported
// with.
int GroupAssign(txnConCtx* ctx, txnSpec* list);

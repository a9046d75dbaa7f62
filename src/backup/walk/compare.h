// The comparison that decides, for each object a backup walk meets, what the
// server receives: the object's data (a backup), a new attribute record (an
// update), a new management class (a rebinding), the removal of its active
// version (an expiry), or nothing. One local object is paired with the
// server's record of the same name; the request's file-name pattern, the
// bound copy group's frequency and mode, the file layer's attribute verdict
// and the migrated-file rules decide, and the result goes on the request's
// transaction list as an item.
//
//   CompareIncr      incremental (the server's record at hand)
//   ComparePartIncr  incremental by date (the server is not consulted)
//   CompareSel       selective and archive (every matching object goes)
//   CompareFile      one named file of a group, outside a walk
//
// The request's file spec names the directory (fs and hl); the comparison
// works on a copy of it that takes the object's name as ll.
//
// Problem codes of an object's type word never stop a walk: they are
// reported (callback 66 with the code's return code) and counted as
// failures of the request. A status answer other than 140 ends the
// comparison with that answer; transaction-list failures are returned.
//
// Thread-safety: the producer thread of the request context only.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"

struct Attrib;
struct backupSpec;
struct baRequestCtx;
struct hlServerList;
struct fileSpec;
struct psMgmtClass;
struct PolicySetObj;

// Side codes for the walk's merge of the local and the server's lists.
enum : int {
  BA_SIDE_SERVER = 0,  // the server's entry is used up (server only)
  BA_SIDE_BOTH = 1,
  BA_SIDE_CLIENT = 2,  // the local entry is used up (client only)
};

// Listing kinds of CompareIncr.
enum : int { BA_LIST_DIRS = 1, BA_LIST_FILES = 2 };

// Fields of the type word of an Attrib.
enum : uint16_t {
  BA_CLASS_MASK = 0x38,
  BA_CLASS_PLAIN = 8,
  BA_CLASS_16 = 16,
  BA_CLASS_24 = 24,
  BA_CLASS_32 = 32,
  BA_CLASS_40 = 40,
  BA_CLASS_48 = 48,
  BA_PROBLEM_MASK = 0xF000,
  BA_PROBLEM_TOO_LONG = 0x1000,  // 119
  BA_PROBLEM_INVALID = 0x2000,   // 935
  BA_PROBLEM_UNREADABLE = 0x4000,  // 438
  BA_PROBLEM_UNWRITABLE = 0x8000,  // 439
  BA_TYPE_BIT7 = 0x80,
};

// Copy mode of a copy group that sends every object.
constexpr uint8_t BA_MODE_ABSOLUTE = 2;

// Days from the server record's backup date to the server's date at
// sign-on (0 when the backup date is later).
uint32_t baDaysSinceBackup(const Attrib* serverAttrib, const qsDate* serverDate);
// Binds a directory's attribute record to its copy group (binding kind as
// the options layer numbers them: 0 backup, 3 archive, ...); a system
// object binds through the file rules by its access name.
void baBindDirectory(PolicySetObj* policySet, fileSpec* spec, Attrib* attrib, int kind);
// Reports the object through the request context's callback with the code
// (66 failed or skipped, 68 examined, ...) and the return code; default
// attributes for a null record. The callback's answer.
int baReportObject(baRequestCtx* ctx, int code, fileSpec* spec, const Attrib* attrib, int rc);
// One more failed object of the request context's current request.
void baCountFailure(baRequestCtx* ctx);
// The return code of the type word's problem bits (0 when none).
int baProblemRc(uint16_t type);

int CompareIncr(Attrib* clientAttrib, const qsChar* serverName, baRequestCtx* ctx,
                backupSpec* request, const qsChar* clientName, Attrib* serverAttrib,
                int caseSensitive, int listingKind, int* side, uint32_t serverIdHi,
                uint32_t serverIdLo);
int ComparePartIncr(const qsDate* lastIncrDate, int* side, baRequestCtx* ctx, backupSpec* request,
                    const qsChar* clientName, Attrib* clientAttrib, int caseSensitive);
int CompareSel(int* side, baRequestCtx* ctx, Attrib* clientAttrib, backupSpec* request,
               const qsChar* clientName, int caseSensitive);
// serverList: the group's preloaded server list (null: none, every member
// is new); the DISABLEGETSERVERLIST test setting asks the server instead.
// *changed 1 when the file must be sent.
int CompareFile(int* changed, const hlServerList* serverList, baRequestCtx* ctx, fileSpec* spec,
                uint32_t groupIdHi, uint32_t groupIdLo, Attrib* clientAttrib);

// The object as the item type of its class and kind (spec null: the
// request's): the list's answer (144 counts as 0), or 140 when the class
// has no backup item type.
int baQueueForBackup(fileSpec* spec, backupSpec* request, Attrib* clientAttrib,
                     baRequestCtx* ctx);
// The server's active version expired; a record whose class has no backup
// copy group is first rebound (directories to the directory class, others
// to the default class, else the grace-period class). A record of class
// number 0 is left alone.
int baQueueExpire(baRequestCtx* ctx, backupSpec* request, Attrib* serverAttrib, fileSpec* spec);
// 1 when the name matches the context's file-name pattern ('*' and '?';
// without regard to case on a case-insensitive file space); 1 without a
// pattern.
int baMatchFilePattern(const qsChar* name, baRequestCtx* ctx, int caseSensitive);
// Expires the server's files of a directory (asked of the server) and then,
// when every one went, the directory itself.
int baExpireDirByQuery(baRequestCtx* ctx, backupSpec* request, Attrib* serverAttrib,
                       fileSpec* spec);

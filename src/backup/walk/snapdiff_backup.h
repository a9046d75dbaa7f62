// Snapshot-difference backup (request type 44): the snapshot layer lists
// the objects that changed between two snapshots of the file space in a
// snapshot-difference database; this driver reads the database and
// processes only those objects. Created and modified objects are compared
// and sent, deleted ones expired, and a directory created or deleted as a
// whole is handed to the selective or the incremental walk in one piece, so
// that the entries the database reports inside it are skipped.
//
// The database belongs to the snapshot layer, which lies above this
// library: it is reached through baSnapDiffServices, registered by the
// client; unregistered, the database cannot be had (RC_NOT_BUILT) and the
// request takes the path of a snapshot difference that cannot be used,
// with its reason recorded.
//
// Thread-safety: the producer thread of the request context only.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct backupSpec;
struct baRequestCtx;
struct fileSpec;
struct Sess;

// Change actions of an entry.
enum : uint8_t {
  BA_SNAPDIFF_CREATE = 0,
  BA_SNAPDIFF_MODIFY = 1,
  BA_SNAPDIFF_DELETE = 2,
  BA_SNAPDIFF_OTHER = 3,
};
// Object types of an entry.
enum : uint8_t {
  BA_SNAPDIFF_FILE = 1,
  BA_SNAPDIFF_DIR = 2,
  BA_SNAPDIFF_SYMLINK = 5,
};
// Entry flag: the database's name filter refused the entry.
constexpr uint8_t BA_SNAPDIFF_NAME_FILTERED = 0x1;

// Results of the database's creation besides 0 and the failures.
enum : int {
  BA_SNAPDIFF_NO_SNAPSHOT = 652,  // no snapshot taken: goes on as 0
  BA_SNAPDIFF_NOT_FOR_FS = 6129,  // the file space takes no snapshot difference
};

// One entry of the database. The path names the object below its file
// space and begins with the delimiter ("\dir\file").
struct baSnapDiffEntry {
  uint8_t action;
  uint8_t objectType;
  uint8_t flags;
};

// The per-entry callback of a database query: 0 to go on, else the
// failure that ends the query.
using baSnapDiffEntryFn = int (*)(const qsChar* path, const baSnapDiffEntry* entry, void* walkData);

struct baSnapDiffServices {
  // Creates the request's database (the snapshot difference of its file
  // space) on the producer of ctx: 0 or 652 with *db (null when the
  // difference gave nothing to process), 6129, or the reason-giving
  // failure; the reasons why the difference cannot be used are recorded
  // with baSetSnapDiffReason. A file space without a base yet answers 0
  // with the request's type turned to 0: it is walked whole.
  int (*performSnapDiff)(baRequestCtx* ctx, backupSpec* request, void** db) = nullptr;
  // Calls fn for every entry of the database in its order: 0, or the
  // first failure of fn (or of the database).
  int (*query)(void* db, baSnapDiffEntryFn fn, void* walkData) = nullptr;
  // Closes the database and deletes it.
  void (*closeAndDelete)(void* db) = nullptr;
  // The end of a request whose snapshot difference registered a new base
  // in a server correspondence table (performSnapDiff leaves the table in
  // the request's FuncSpecInfo::corrTable and the base it replaced in
  // FuncSpecInfo::snapshotInfo, which this frees). Succeeded: the new base
  // goes to the server with the file space's information, for its next
  // snapshot difference (the session locked by the caller); 0 or the
  // update's code. Failed: the table gets the replaced base back and
  // nothing is sent (sess may be null); 0.
  int (*updateBase)(Sess* sess, void* table, const fileSpec* spec, void* replaced, int failed) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("performSnapDiff", &baSnapDiffServices::performSnapDiff);
    f("query", &baSnapDiffServices::query);
    f("closeAndDelete", &baSnapDiffServices::closeAndDelete);
    f("updateBase", &baSnapDiffServices::updateBase);
  }
};
// Takes the table's non-null members; null resets every member.
void baRegisterSnapDiffServices(const baSnapDiffServices* services);
const baSnapDiffServices& baSnapDiffSvc();
const baSnapDiffServices& baNotBuiltSnapDiffServices();

// The reason recorded when the database cannot be had at all.
extern const qsChar BA_SNAPDIFF_REASON_NO_DATABASE[];

// Records why the snapshot-difference method is not used, unless a reason
// is recorded already: the first one stays.
void baSetSnapDiffReason(backupSpec* request, const qsChar* reason);

// The request type 44 as the dispatch runs it: the database created and
// processed, or, when the snapshot layer turned the request into an
// incremental (no base snapshot yet, or the plug-in asked for it), the
// whole file space walked incrementally. 0 (also when there was nothing
// to process), 140 for a file
// space that takes no snapshot difference, -1 when the difference cannot
// be used (its reason handed to the operation's status), or the code that
// stops the operation.
int baSnapDiffRequest(baRequestCtx* ctx, backupSpec* request);

// Processes the request's database (none: 0), ends the transaction list
// and deletes the database.
int ProcessSnapDiffDB(baRequestCtx* ctx, backupSpec* request, void* db);

// One entry of the database with its redundancy test (walkData is the
// query's walk record).
int baSnapDiffCallBack(const qsChar* path, const baSnapDiffEntry* entry, void* walkData);

// One entry, the request's file spec naming it (hl its directory, ll its
// name). 0, or the failure that ends the query.
int ProcessSnapEntry(backupSpec* request, baRequestCtx* ctx, const baSnapDiffEntry* entry);

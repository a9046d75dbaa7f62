/*
 * Adapts the change database to the backup engine's function table: the engine holds the database
 * as an opaque pointer, which query and closeAndDelete cast back, so it must point to a
 * SnapdiffDB.
 */
#include "snapshot/snapdiff_services.h"

#include "backup/walk/snapdiff_backup.h"
#include "common/util/rc.h"
#include "snapshot/snapdiff_db.h"
#include "snapshot/snapdiff_db_format.h"
#include "snapshot/snapdiff_nas.h"

namespace {

// Carries the engine's callback and its data through the query's single user pointer; it lives on
// query's stack, so it must not be kept afterwards.
struct EntryWalk {
  baSnapDiffEntryFn fn;
  void* walkData;
};

uint8_t actionOf(uint32_t action) {
  switch (action) {
    case SNAPDIFF_CREATED: return BA_SNAPDIFF_CREATE;
    case SNAPDIFF_MODIFIED: return BA_SNAPDIFF_MODIFY;
    case SNAPDIFF_DELETED: return BA_SNAPDIFF_DELETE;
    // An unlisted action still reaches the callback, as OTHER.
    default: return BA_SNAPDIFF_OTHER;
  }
}

int entryOf(const qsChar* name, const snapdiffChange* c, void* user) {
  auto* w = static_cast<EntryWalk*>(user);
  // A name the plug-in marks as holding characters outside 7-bit ASCII is
  // one its name filter refused.
  const baSnapDiffEntry entry{actionOf(c->action), c->objectType,
                              static_cast<uint8_t>((c->flags & sdfmt::kFlagExtendedChars) != 0
                                                       ? BA_SNAPDIFF_NAME_FILTERED
                                                       : 0)};
  // The entry is a local, so the callback must copy what it keeps.
  return w->fn(name, &entry, w->walkData);
}

int query(void* db, baSnapDiffEntryFn fn, void* walkData) {
  if (db == nullptr || fn == nullptr) return RC_INVALID_PARM;
  EntryWalk w{fn, walkData};
  return static_cast<SnapdiffDB*>(db)->SnapdiffDBQuery(entryOf, &w, SNAPDIFF_QUERY_ENTIRE);
}

void closeAndDelete(void* db) {
  auto* d = static_cast<SnapdiffDB*>(db);
  // Null is a no-op, for requests without a database.
  if (d == nullptr) return;
  d->SnapdiffDBClose(SNAPDIFF_CLOSE_DELETE);
  delete d;
}

}  // namespace

void snapdiffFillServices(baSnapDiffServices* s) {
  s->performSnapDiff = baSnapDiffPerform;
  s->updateBase = baSnapDiffUpdateBase;
  s->query = query;
  s->closeAndDelete = closeAndDelete;
}
